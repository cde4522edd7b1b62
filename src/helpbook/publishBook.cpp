#include "helpbook/publishBook.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/NSDictionary.h"
#include "bridge/NSLocale.h"
#include "framework/Exceptions.h"
#include "framework/Localized.h"
#include "framework/SafeFiles.h"
#include "framework/SystemLog.h"
#include "services/TWBookmark.h"
#include "services/TWShell.h"
#include "services/ditto.h"

namespace helpbook {

namespace {

// A book's icon larger than this is no icon.
constexpr qint64 kMaxIconBytes = 64 * 1024 * 1024;

struct UsableFolder {
    std::shared_ptr<TWBookmark> bookmark;
    QString language;
    QString sourcePath;
};

// The framework's text-to-number reading: the leading number of the text, 0
// when it starts with none.
double leadingNumber(const QString& text) {
    static const QRegularExpression number(QStringLiteral("^\\s*[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?"));
    const auto match = number.match(text);
    return match.hasMatch() ? match.captured(0).trimmed().toDouble() : 0.0;
}

QString numberText(double value) {
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    return QString::number(value, 'g', 15);
}

// Whether a link at folder (relative to the copy's root, "" at the root)
// whose text is target stays inside the copy.
bool linkStaysInside(const QStringList& folder, const QByteArray& target) {
    if (target.isEmpty() || target.startsWith('/'))
        return false;
    QStringList place = folder;
    for (const QByteArray& part : target.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (place.isEmpty())
                return false;
            place.removeLast();
        } else {
            place.append(QString::fromUtf8(part));
        }
    }
    return true;
}

// Removes from a fresh copy what may not ship: anything but regular files,
// folders and links that stay inside. Walks by folder descriptors and never
// follows a link. Each removal is reported against the source's path.
void pruneCopy(fw::UniqueFd folder, const QStringList& relative, const QString& sourceRoot, QStringList& lines, int depth) {
    const fw::FolderListing dir = fw::listFolder(std::move(folder));
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    const int fd = ::dirfd(dir.get());
    for (const std::string& name : names) {
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        QStringList here = relative;
        here.append(QString::fromUtf8(name.c_str()));
        bool keep = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
        if (S_ISLNK(st.st_mode)) {
            QByteArray target(4096, '\0');
            const ssize_t n = ::readlinkat(fd, name.c_str(), target.data(), size_t(target.size()));
            keep = n > 0 && n < target.size() && linkStaysInside(relative, target.left(n));
        }
        if (!keep) {
            if (S_ISDIR(st.st_mode))
                continue;
            ::unlinkat(fd, name.c_str(), 0);
            lines.append(kItemLeftOut + QLatin1Char('\t') + sourceRoot + QLatin1Char('/') + here.join(QLatin1Char('/')));
            continue;
        }
        if (S_ISDIR(st.st_mode))
            pruneCopy(fw::UniqueFd(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), here,
                      sourceRoot, lines, depth + 1);
    }
}

QString displayName(const fw::FileRef& file) { return file ? file->name() : QString(); }

// Whether inner lies inside (or is) outer, by their real paths.
bool isInside(const QString& inner, const QString& outer) {
    const QString a = QFileInfo(inner).canonicalFilePath().isEmpty() ? QDir::cleanPath(inner)
                                                                     : QFileInfo(inner).canonicalFilePath();
    const QString b = QFileInfo(outer).canonicalFilePath();
    if (b.isEmpty())
        return false;
    return a == b || b == QStringLiteral("/") || a.startsWith(b + QLatin1Char('/'));
}

} // namespace

bool isValidLanguageIdentifier(const QString& language) {
    // Anchored at both ends: "$" alone would let a final line break through into a folder name.
    static const QRegularExpression allowed(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.@-]+")));
    return language != QStringLiteral(".") && language != QStringLiteral("..") && allowed.match(language).hasMatch();
}

QString helpLanguageOfLocale(const QString& localeIdentifier) {
    // "C.UTF-8", "POSIX@euro": the encoding and modifier don't make it a language.
    const QString bare = localeIdentifier.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    for (const char* posix : {"C", "POSIX", "en_US_POSIX"})
        if (bare.compare(QLatin1String(posix), Qt::CaseInsensitive) == 0)
            return QStringLiteral("en");
    return localeIdentifier;
}

QString currentHelpLanguage() {
    const NSLocaleRef locale = NSLocale::currentLocale();
    return helpLanguageOfLocale(locale ? locale->localeIdentifier() : QString());
}

QString languageFolderName(const QString& language) {
    return language.endsWith(QStringLiteral(".lproj"), Qt::CaseInsensitive) ? language
                                                                             : language + QStringLiteral(".lproj");
}

QString clearHelpCaches() {
    const QString caches = QDir::homePath() + QStringLiteral("/Library/Caches");
    QStringList problems;
    DIR* dir = ::opendir(QFile::encodeName(caches).constData());
    if (!dir)
        return {};
    std::vector<QString> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.startsWith(QStringLiteral("com.apple.help")))
            names.push_back(name);
    }
    ::closedir(dir);
    for (const QString& name : names)
        if (const auto err = fw::removeTree(caches + QLatin1Char('/') + name))
            problems.append(err->message);
    return problems.join(kEndOfLine);
}

bool publishBookTo(helpManifest& manifest, const fw::FileRef& folder, QString& error) {
    error.clear();
    if (!folder)
        throw fw::NilObjectException(QStringLiteral("helpManifest.publishBookTo folder = nil"));

    // 1. What a book can't be without.
    if (manifest.title().isEmpty()) {
        error = QStringLiteral("There is no name specified for the help book.");
        return false;
    }
    if (manifest.identifier().isEmpty()) {
        error = QStringLiteral("There is no identifier specified for the help book.");
        return false;
    }
    const QString indexPage = manifest.indexPage();
    if (indexPage.isEmpty()) {
        error = QStringLiteral("There is no index page specified for the help book.");
        return false;
    }
    const NSArrayRef contents = manifest.helpContents();
    if (!contents || contents->count() == 0) {
        error = QStringLiteral("There are no language folders specified for this help book.");
        return false;
    }

    // 2. The usable language folders, first of each language.
    QStringList lines;
    std::vector<UsableFolder> usable;
    QHash<QString, QString> languages; // lower-cased identifier to the first folder's name
    const QString bundlePath = folder->nativePath();
    const bool indexIsOneName = !indexPage.contains(QLatin1Char('/')) && indexPage != QStringLiteral(".") &&
                                indexPage != QStringLiteral("..");
    for (int64_t i = 0; i < contents->count(); ++i) {
        NSDictionary entry(contents->objectAtIndex(i), true);
        const QString language = SettingsView::textIn(entry, QStringLiteral("languageIdentifier"));
        if (!isValidLanguageIdentifier(language)) {
            // Shown on one line of the report: its line breaks and tabs are spelled out.
            QString shown = language;
            shown.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
            shown.replace(QLatin1Char('\r'), QStringLiteral("\\r")).replace(QLatin1Char('\t'), QStringLiteral("\\t"));
            lines.append(kLanguageNotValid + QLatin1Char('\t') + shown);
            continue;
        }
        auto bookmark = std::make_shared<TWBookmark>(SettingsView::textIn(entry, QStringLiteral("folder")));
        const SSBTokenRef token = bookmark->startAccessing(QStringLiteral("helpManifest.publishBookTo"), 0);
        const fw::FileRef source = bookmark->folderitemValue(0);
        if (!source) {
            lines.append(helpManifest::kErrorFolderMissing() + QLatin1Char('\t') + language);
            continue;
        }
        if (!source->exists() || !source->isFolder()) {
            lines.append(helpManifest::kErrorFolderDoesntExist() + QLatin1Char('\t') + source->nativePath());
            continue;
        }
        if (isInside(bundlePath, source->nativePath())) {
            // Copying it would copy the book into itself.
            lines.append(kFolderHoldsBook + QLatin1Char('\t') + source->nativePath());
            continue;
        }
        struct stat st;
        const QByteArray pagePath = QFile::encodeName(source->nativePath() + QLatin1Char('/') + indexPage);
        if (!indexIsOneName || ::lstat(pagePath.constData(), &st) != 0)
            lines.append(fw::replaceFirst(helpManifest::kErrorIndexPageMissing(), QStringLiteral("<pageName>"), indexPage) +
                         QLatin1Char('\t') + source->nativePath());
        const QString key = language.toLower();
        if (languages.contains(key)) {
            lines.append(helpManifest::kErrorDuplicateLanguage() + QLatin1Char('\t') + QLatin1Char('"') +
                         displayName(source) + QStringLiteral("\" and \"") + languages.value(key) + QLatin1Char('"'));
            continue;
        }
        languages.insert(key, displayName(source));
        usable.push_back({bookmark, language, source->nativePath()});
    }

    // 3. Nothing to publish: nothing touched.
    if (usable.empty()) {
        lines.append(QStringLiteral("There are no valid language folders."));
        error = lines.join(kEndOfLine);
        return false;
    }

    // 4-5. A fresh folder beside the destination.
    const QString bundleName = manifest.bundleName();
    const QString indexName = bundleName + QStringLiteral(".helpindex");
    const QString parent = folder->parent() ? folder->parent()->nativePath() : QString();
    // A staging folder that a killed publish leaves for the next one to
    // remove; whatever lies at its path when the publish ends goes (the new
    // pages when it failed, the old book when they replaced it).
    const fw::WorkFolder fresh(parent, QStringLiteral(".") + folder->name() + QStringLiteral(".new-"));
    const auto failInfoPlist = [&] {
        error = QStringLiteral("Unable to create the \"Info.plist\" file.");
        return false;
    };
    if (!fresh.valid())
        return failInfoPlist();
    const QString root = fresh.path();
    const QString resources = root + QStringLiteral("/Contents/Resources");
    QDir().mkpath(resources + QStringLiteral("/shrd"));

    // 6. The Info.plist, and the icon.
    auto info = NSDictionary::make();
    const auto put = [&](const char* key, const QString& value) { info->value(QLatin1String(key), fw::Variant(value)); };
    QString region = manifest.developmentRegion();
    if (region.isEmpty())
        region = currentHelpLanguage();
    put("CFBundleDevelopmentRegion", region);
    put("CFBundleIdentifier", manifest.identifier());
    put("CFBundleInfoDictionaryVersion", QStringLiteral("6.0"));
    put("CFBundlePackageType", QStringLiteral("BNDL"));
    put("CFBundleShortVersionString", manifest.versionString());
    put("CFBundleSignature", QStringLiteral("hbwr"));
    put("CFBundleVersion", manifest.build());
    put("HPDBookAccessPath", indexPage);
    put("HPDBookIndexPath", indexName);
    if (manifest.hasKey(QStringLiteral("HPDBookKBURL"))) {
        put("HPDBookKBProduct", bundleName.toLower());
        put("HPDBookKBURL", manifest.supportURL());
    }
    if (manifest.hasKey(QStringLiteral("HPDBookRemoteURL")))
        put("HPDBookRemoteURL", manifest.remoteURL());
    put("HPDBookTitle", manifest.title());
    put("HPDBookType", QStringLiteral("3"));
    if (const auto icon = manifest.icon(); !icon) {
        lines.append(QStringLiteral("There is no icon associated with the help book."));
    } else {
        const SSBTokenRef token = icon->startAccessing(QStringLiteral("helpManifest.publishBookTo"), 0);
        const fw::FileRef file = icon->folderitemValue(0);
        if (!file) {
            lines.append(QStringLiteral("The icon that was associated, cannot be found."));
        } else if (!file->exists()) {
            lines.append(QStringLiteral("The icon file \"") + displayName(file) + QStringLiteral("\" cannot be found."));
        } else {
            const fw::CheckedRead read = fw::readRegularFile(file->nativePath(), kMaxIconBytes);
            std::optional<fw::FileError> saved;
            if (!read.error)
                saved = fw::saveAtomically(resources + QStringLiteral("/shrd/") + file->name(), read.data);
            if (read.error || saved)
                lines.append(kIconNotUsable + QLatin1Char('\t') + (read.error ? read.error : saved)->message);
            else
                put("HPDBookIconPath", QStringLiteral("shrd/") + file->name());
        }
    }

    // 7. Without an Info.plist there is no book.
    if (!info->writeToFolderitem(fw::FileHandle::make(root + QStringLiteral("/Contents/Info.plist")), true))
        return failInfoPlist();

    // 8. The pages of each language and their index. The languages are
    // independent, so each copies and indexes on a thread of its own; the
    // run still waits for all of them, and the report keeps their order.
    struct LanguageWork {
        fw::FileRef source;
        QString destination;
        QString sourcePath;
        QStringList lines;
        QString copyLog;
        bool copied = false;
    };
    std::vector<LanguageWork> work;
    std::vector<SSBTokenRef> tokens;
    for (const UsableFolder& entry : usable) {
        tokens.push_back(entry.bookmark->startAccessing(QStringLiteral("helpManifest.publishBookTo"), 0));
        work.push_back({entry.bookmark->folderitemValue(0),
                        resources + QLatin1Char('/') + languageFolderName(entry.language), entry.sourcePath, {}, {}, false});
    }
    const auto copyAndIndex = [&indexName](LanguageWork& w) {
        ditto copier;
        QString output;
        const bool ok = w.source && copier.copyitem(w.source, fw::FileHandle::make(w.destination), output, true);
        if (!ok) {
            w.copyLog = QStringLiteral("helpManifest.publishBookTo copy error: ") + output + QStringLiteral(" command: ") +
                        copier.command;
            w.lines.append(output.trimmed());
        }
        fw::UniqueFd destination(::open(QFile::encodeName(w.destination).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (destination.valid()) {
            pruneCopy(std::move(destination), {}, w.sourcePath, w.lines, 0);
            w.copied = ok;
        }
        TWShell indexer;
        indexer.execute(QStringLiteral("/usr/bin/hiutil"),
                        {QStringLiteral("-Caf"), w.destination + QLatin1Char('/') + indexName, w.destination});
        const QString said = indexer.result().trimmed();
        if (!said.isEmpty())
            w.lines.append(said);
    };
    // Futures rather than QThreads: what each thread wrote is read once its
    // future is ready, an order a race checker sees; the end of a QThread
    // that another thread waits for happens inside Qt, out of its sight.
    std::vector<std::future<void>> threads;
    const size_t parallel = size_t(std::max(1, QThread::idealThreadCount()));
    for (size_t i = 0; i < work.size(); i += parallel) {
        for (size_t j = i; j < std::min(work.size(), i + parallel); ++j)
            threads.push_back(std::async(std::launch::async, [&copyAndIndex, &work, j] { copyAndIndex(work[j]); }));
        for (auto& t : threads)
            t.get();
        threads.clear();
    }
    int copied = 0;
    for (const LanguageWork& w : work) {
        if (!w.copyLog.isEmpty())
            fw::systemLog(w.copyLog);
        lines.append(w.lines);
        copied += w.copied ? 1 : 0;
    }
    if (copied == 0) {
        // A bundle without pages is no help book; the old one stays.
        error = lines.join(kEndOfLine);
        return false;
    }

    // 9. Help Viewer's caches would keep showing the old pages.
    if (const QString said = clearHelpCaches(); !said.isEmpty())
        lines.append(said);

    // The new bundle takes the old one's place in one step, so a kill at
    // any moment leaves a whole book; whatever was there goes as it lies.
    if (const auto failed = fw::exchangeInto(root, bundlePath)) {
        error = QStringLiteral("Unable to replace the help book: ") + QString::fromLocal8Bit(std::strerror(failed->code));
        return false;
    }

    // 10. The next publish is the next build.
    manifest.build(numberText(leadingNumber(manifest.build()) + 1));

    // 11.
    error = lines.join(kEndOfLine);
    return true;
}

} // namespace helpbook
