/*
 * Checks the layout of a versioned framework and, unless asked only to check, repairs it in place.
 * validate first settles which version folder counts, then notes each problem as a text and each
 * possible repair as a code. If nothing rules a repair out, it runs the codes in the order they
 * were noted, which matters because later steps build on the folders and links of earlier ones.
 * The helpers look at an item itself, not at what a link leads to, so that a repair can tell a
 * link from real contents before it removes or moves anything.
 */
#include "executables/frameworkValidator2014r2.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bridge/FilesAndWorkspace.h"
#include "bridge/NSDictionary.h"
#include "bridge/NSFileManager.h"
#include "executables/CheckedStream.h"
#include "framework/SafeFiles.h"
#include "framework/SystemLog.h"
#include "macos/PropertyList.h"
#include "macos/Runtime.h"
#include "services/ShellProcess.h"

namespace frameworkValidator2014r2 {

namespace {

// The numbers only tell the repairs apart and give no order. They run as they were noted, so
// kResourcesFolder (3) comes before kResourcesLink (1) when both are needed.
enum RepairCode { kCurrentLink = 0, kResourcesLink = 1, kExecutableLink = 2, kResourcesFolder = 3, kPropertyList = 4, kClean = 5 };

const QStringList kNonStandard = {QStringLiteral("Headers"), QStringLiteral("PrivateHeaders"), QStringLiteral(".DS_Store")};

// lstat looks at the link itself, so a link whose destination is gone still counts as present.
// That matters because such a link also occupies the path and would make symlink fail.
bool lexists(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isLink(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isRealFolder(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRealFile(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Hidden and System bring in dot files and dangling links. Without them mergeInto would pass over
// such entries, and the rmdir that follows it would fail on a folder that is not empty.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
}

QString childPath(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

// Version folder names compared as people read them: "B" after "A", "10" after "9".
bool naturalLess(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Runs of digits are compared as numbers without converting them, so a long run cannot
        // overflow. Leading zeros go first, then the longer run is the greater, and runs of equal
        // length compare as text. For "10" and "9" that is two digits against one, so "9" comes
        // first.
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            QString da = a.mid(i, ei - i), db = b.mid(j, ej - j);
            while (da.size() > 1 && da.startsWith(QLatin1Char('0'))) da.remove(0, 1);
            while (db.size() > 1 && db.startsWith(QLatin1Char('0'))) db.remove(0, 1);
            if (da.size() != db.size())
                return da.size() < db.size();
            if (const int c = da.compare(db); c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (const int c = QString::compare(a.mid(i, 1), b.mid(j, 1), Qt::CaseInsensitive); c != 0)
            return c < 0;
        ++i;
        ++j;
    }
    // One name ran out first: "A" sorts before "A1". Names that still tie, such as "a" and "A" or
    // "01" and "1", are settled by the plain comparison below.
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    return a < b; // a total order, so the choice never depends on the folder's order
}

// The destination of a link as it is written, relative or not.
QByteArray linkText(const QString& path) {
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    return n < 0 ? QByteArray() : buffer.left(n);
}

bool sameFileContents(const QString& a, const QString& b) {
    QFile fa, fb;
    // openCheckedStream gives a true value on failure. A file that cannot be opened counts as
    // different, which keeps the callers from removing it as a mere copy.
    if (executables::openCheckedStream(a, fa) || executables::openCheckedStream(b, fb) || fa.size() != fb.size())
        return false;
    constexpr qint64 kChunk = 1 << 16;
    while (!fa.atEnd()) {
        const QByteArray ca = fa.read(kChunk), cb = fb.read(kChunk);
        // An empty block before the end means that reading failed. Without this test two failed
        // reads would compare equal and the loop could go on without end.
        if (ca != cb || ca.isEmpty())
            return false;
    }
    return true;
}

// True when both items are the same thing: links with the same destination,
// files with the same bytes, folders with the same entries throughout.
bool sameTree(const QString& a, const QString& b) {
    // A link never equals a real item, even one it leads to. Two links are compared as written, so
    // "A" and "./A" count as different.
    if (isLink(a) || isLink(b))
        return isLink(a) && isLink(b) && linkText(a) == linkText(b);
    if (isRealFile(a) && isRealFile(b))
        return sameFileContents(a, b);
    if (isRealFolder(a) && isRealFolder(b)) {
        QStringList ea = entriesOf(a), eb = entriesOf(b);
        // entriesOf gives its names in no set order, so both lists are sorted before they are
        // compared. Equal lists also mean that each name looked up below was seen in both folders.
        ea.sort();
        eb.sort();
        if (ea != eb)
            return false;
        return std::all_of(ea.cbegin(), ea.cend(),
                           [&](const QString& n) { return sameTree(childPath(a, n), childPath(b, n)); });
    }
    return false;
}

// Success is judged by whether the path is free afterwards, so an item that was already gone
// counts as removed.
bool removeItemAt(const QString& path) {
    NSFileManager::removeItem(fw::FileHandle::make(path));
    return !lexists(path);
}

// Clears the place of a link to come. A link goes; a real item goes only
// when it is a copy of `reference` (what the new link will lead to), since
// then nothing is lost. Anything else stays and the caller fails.
bool clearForLink(const QString& path, const QString& reference) {
    if (!lexists(path))
        return true;
    if (isLink(path) || (!reference.isEmpty() && sameTree(path, reference)))
        return removeItemAt(path);
    return false;
}

// Moves every entry of `source` into `destination`. An entry that is
// already there is dropped only when it is the same; folders are merged.
// Stops at the first conflict, leaving the rest where it was.
bool mergeInto(const QString& source, const QString& destination) {
    // The list of names is complete before the first move, so renaming entries out of the folder
    // does not disturb the loop.
    for (const QString& name : entriesOf(source)) {
        const QString from = childPath(source, name), to = childPath(destination, name);
        if (!lexists(to)) {
            if (!QDir().rename(from, to))
                return false;
        } else if (sameTree(from, to)) {
            if (!removeItemAt(from))
                return false;
        } else if (isRealFolder(from) && isRealFolder(to)) {
            // rmdir takes only an empty folder, so it also confirms that the inner merge left
            // nothing behind. Entries moved before a conflict stay in the destination.
            if (!mergeInto(from, to) || !QDir().rmdir(from))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// An empty text stands for a null dictionary, an absent key, a value of another kind and a lookup
// that throws. Callers can therefore treat all of these alike, as a value to be filled in.
QString textValue(const NSDictionaryRef& info, const QString& key) {
    if (!info)
        return QString();
    try {
        const fw::Variant v = info->lookup(key, QString());
        if (v.isText())
            return v.get<QString>();
        if (v.isNumber() || v.kind() == fw::Kind::Boolean)
            return v.toText();
    } catch (...) {
    }
    return QString();
}

// Stricter than textValue: for the number 3 that one gives "3", while this gives false. The
// difference is what lets a version stored as a number be found and rewritten as text.
bool isTextValue(const NSDictionaryRef& info, const QString& key) {
    try {
        return info && info->lookup(key, fw::Variant()).isText();
    } catch (...) {
        return false;
    }
}

struct Expected {
    QString key;
    QString value; // empty: any non-empty text
};

// The keys a repaired property list must hold, used both for the check and for the repair. A key
// added here needs its own branch in replacementValue, or it falls through to "6.0".
std::vector<Expected> expectedValues(const QString& n) {
    return {
        {QStringLiteral("CFBundleName"), n},
        {QStringLiteral("CFBundleExecutable"), n},
        {QStringLiteral("CFBundleIdentifier"), {}},
        {QStringLiteral("CFBundleVersion"), {}},
        {QStringLiteral("CFBundleSignature"), {}},
        {QStringLiteral("CFBundlePackageType"), QStringLiteral("FMWK")},
        {QStringLiteral("CFBundleInfoDictionaryVersion"), QStringLiteral("6.0")},
    };
}

bool valueIsAsExpected(const NSDictionaryRef& info, const Expected& e) {
    const QString actual = textValue(info, e.key);
    // The bundle version must be a text: tools reject a number there.
    if (e.key == QLatin1String("CFBundleVersion") && !isTextValue(info, e.key))
        return false;
    // Letter case is ignored, so "fmwk" passes for "FMWK". Where no value is prescribed, whatever
    // text is there is kept as long as it is not empty.
    return e.value.isEmpty() ? !actual.isEmpty() : actual.compare(e.value, Qt::CaseInsensitive) == 0;
}

QString replacementValue(const NSDictionaryRef& info, const QString& key, const QString& n) {
    if (key == QLatin1String("CFBundleName") || key == QLatin1String("CFBundleExecutable"))
        return n;
    if (key == QLatin1String("CFBundleIdentifier"))
        return QStringLiteral("com.tallowick.frameworkValidator2014r2.") + identifierFor(n);
    if (key == QLatin1String("CFBundleVersion")) {
        const QString existing = textValue(info, key); // a number keeps its value, as text
        return existing.isEmpty() ? QStringLiteral("1") : existing;
    }
    // "Example" gives "Exam"; a name of fewer than four characters is used whole.
    if (key == QLatin1String("CFBundleSignature"))
        return n.left(4);
    if (key == QLatin1String("CFBundlePackageType"))
        return QStringLiteral("FMWK");
    return QStringLiteral("6.0");
}

// A null dictionary yields empty texts, so it too needs an update.
bool propertyListNeedsUpdate(const NSDictionaryRef& info, const QString& n) {
    const auto expected = expectedValues(n);
    return std::any_of(expected.cbegin(), expected.cend(), [&](const Expected& e) { return !valueIsAsExpected(info, e); });
}

// The framework is outside input: its property list is read only when it is
// a regular file (a pipe would block, a link lead elsewhere).
NSDictionaryRef readPropertyList(const QString& plistPath) {
    if (!isRealFile(plistPath))
        return nullptr;
    return NSDictionary::dictionaryWithContentsOfFolderItem(fw::FileHandle::make(plistPath));
}

bool updatePropertyList(const QString& plistPath, const QString& n) {
    // Never through a link: one put there since the check is left alone.
    if (isLink(plistPath) || isLink(QFileInfo(plistPath).path()))
        return false;
    // The changes go into a mutable copy, not the dictionary that was read. If nothing could be
    // read, an empty dictionary takes its place and the loop below fills in all the expected keys.
    NSDictionaryRef info;
    if (const NSDictionaryRef read = readPropertyList(plistPath))
        info = read->mutableCopy();
    if (!info)
        info = NSDictionary::make();
    // Values that pass the check are not touched, and keys outside the expected list survive the
    // repair.
    for (const Expected& e : expectedValues(n))
        if (!valueIsAsExpected(info, e))
            info->value(e.key, fw::Variant(replacementValue(info, e.key, n)));
    // This key is not among the expected values, so its absence alone never starts a repair; it is
    // filled in when one happens anyway.
    if (textValue(info, QStringLiteral("CFBundleGetInfoString")).isEmpty())
        info->value(QStringLiteral("CFBundleGetInfoString"), fw::Variant(QStringLiteral("Fixed by Crateloom")));
    // Saved atomically: the new file replaces whatever is at the path and
    // never writes through it.
    QByteArray xml;
    if (!macos::NSPropertyListSerialization::xmlBytes(info->Handle, xml))
        return false;
    // saveAtomically reports failure with a true value, hence the negation.
    return !fw::saveAtomically(plistPath, xml);
}

// Removes the access-control lists in the framework, which would keep the
// repairs from writing. Only its output is of interest, for the log.
void removeAccessControlLists(const QString& frameworkPath) {
    ShellProcess shell;
    shell.execute(QStringLiteral("/bin/chmod"), {QStringLiteral("-RN"), frameworkPath});
    const QString output = shell.result().trimmed();
    if (!output.isEmpty())
        fw::systemLog(QStringLiteral("frameworkValidator2014r2.validate: ") + output);
}

// The folder that "Versions/Current" leads to, when it is a link to a
// folder directly inside Versions; empty otherwise. A destination outside
// Versions is not taken, so no repair ever writes outside the framework.
QString versionThroughCurrent(const QString& versions) {
    const QString current = childPath(versions, QStringLiteral("Current"));
    // A real folder named Current is not accepted here. The caller then searches by name instead
    // and notes the link for repair.
    if (!isLink(current))
        return QString();
    const fw::FileRef target = Halyard2015::resolveAlias(fw::FileHandle::make(current));
    if (!target || target->isAlias() || !isRealFolder(target->nativePath()))
        return QString();
    // Both sides are made canonical, so a link somewhere above the framework does not spoil the
    // comparison. A target of Versions/A has Versions as its parent and passes;
    // Versions/A/Resources has Versions/A and is turned down.
    const QString canonicalTarget = QDir(target->nativePath()).canonicalPath();
    const QString canonicalVersions = QDir(versions).canonicalPath();
    const QString name = QDir(canonicalTarget).dirName();
    if (canonicalTarget.isEmpty() || QDir::cleanPath(canonicalTarget + QStringLiteral("/..")) != canonicalVersions
        || name == QLatin1String("Current") || !isRealFolder(childPath(versions, name)))
        return QString();
    return childPath(versions, name);
}

// The last real folder of Versions, by name, that holds the executable.
QString searchVersionFolder(const QString& versions, const QString& n) {
    QStringList names = entriesOf(versions);
    std::sort(names.begin(), names.end(), naturalLess);
    // Walking the sorted names backwards takes the newest version first: with A, B and C, where C
    // lacks the executable, the answer is B. Current is skipped because it is the place for a
    // link, not a version of its own.
    for (auto it = names.crbegin(); it != names.crend(); ++it) {
        if (*it == QLatin1String("Current"))
            continue;
        const QString candidate = childPath(versions, *it);
        if (isRealFolder(candidate) && lexists(childPath(candidate, n)))
            return candidate;
    }
    return QString();
}

} // namespace

// Everything but ASCII letters, digits, "-" and "." turns into "-", one for each QChar: "My Kit"
// gives "My-Kit". An empty name gives "framework", so the identifier never ends in a bare dot for
// want of a name.
QString identifierFor(const QString& name) {
    QString id;
    for (const QChar c : name) {
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('.');
        id += allowed ? c : QLatin1Char('-');
    }
    return id.isEmpty() ? QStringLiteral("framework") : id;
}

// symlink does not replace an existing item but fails, so callers clear the path first. It also
// does not need the destination to exist, which means success here says nothing about where the
// link leads.
bool createSymLinkAtPath(const QString& path, const QString& destination) {
    // The destination is written as given: a relative one stays relative.
    return ::symlink(QFile::encodeName(destination).constData(), QFile::encodeName(path).constData()) == 0;
}

// True only for an alias that leads to an existing item which is not an alias itself. The item is
// looked up again through its parent by name, so one without a parent gives false.
bool validateAlias(const fw::FileRef& item) {
    if (!item || !item->exists() || !item->isAlias())
        return false;
    const fw::FileRef parent = item->parent();
    const fw::FileRef same = parent ? parent->child(item->name()) : nullptr;
    if (!same)
        return false;
    const fw::FileRef target = Halyard2015::resolveAlias(same);
    return target && target->exists() && !target->isAlias();
}

// An empty text means the folder is fine; otherwise the result is the problem in words, which
// validate puts straight into its message.
QString validateFolder(const fw::FileRef& item) {
    if (!item)
        return QStringLiteral("Important folder is missing, cannot fix.");
    if (!item->exists())
        return item->name() + QStringLiteral(" is missing, may not be able to fix.");
    if (!item->isFolder())
        return QStringLiteral("There is a file where \"") + item->name() + QStringLiteral("\" should be.");
    return QString();
}

frameworkStatus validate(const fw::FileRef& framework, bool checkOnly, QString& message) {
    macos::AutoreleasePool pool;
    if (!framework || !framework->exists() || !framework->isFolder() || !framework->isReadable()) {
        message = QStringLiteral("Can't read framework");
        return broken;
    }
    const QString root = framework->nativePath();
    // The text before the first dot: "Example.framework" gives "Example". This name is expected of
    // the executable, its link and two property list values.
    const QString n = framework->name().section(QLatin1Char('.'), 0, 0);

    const QString executableLink = childPath(root, n);
    const QString resourcesLink = childPath(root, QStringLiteral("Resources"));
    // Versions must be a real folder of the framework: one reached through
    // a link could lead the repairs outside it.
    const QString versions = childPath(root, QStringLiteral("Versions"));

    QString versionFolder;
    bool foundThroughCurrent = false;
    // Without a name there is no executable to look for: childPath would yield the folder itself,
    // and a version folder would seem to hold it.
    if (!n.isEmpty() && isRealFolder(versions)) {
        versionFolder = versionThroughCurrent(versions);
        foundThroughCurrent = !versionFolder.isEmpty();
        if (!foundThroughCurrent)
            versionFolder = searchVersionFolder(versions, n);
    }
    if (versionFolder.isEmpty()) {
        message = QStringLiteral("Can't find current version folder");
        return broken;
    }
    const QString currentLink = childPath(versions, QStringLiteral("Current"));
    const QString versionResources = childPath(versionFolder, QStringLiteral("Resources"));
    const QString versionExecutable = childPath(versionFolder, n);
    const QString infoPlist = childPath(versionResources, QStringLiteral("Info.plist"));

    QStringList texts;
    std::vector<int> codes;
    int status = valid;
    // Broken is final: a later problem that could be repaired must not lower it, because the
    // repairs start only when the status is not broken.
    auto fixableNow = [&] {
        if (status != broken)
            status = fixable;
    };

    const QString versionProblem = validateFolder(fw::FileHandle::make(versionFolder));
    if (!versionProblem.isEmpty()) {
        texts << versionProblem;
        status = broken;
    } else {
        // The link is also noted when the version folder came from the search by name, since
        // Current then did not lead to a usable version.
        if (!foundThroughCurrent || !validateAlias(fw::FileHandle::make(currentLink))) {
            texts << QStringLiteral("The current alias is missing");
            codes.push_back(kCurrentLink);
            fixableNow();
        }
        const QString resourcesProblem = validateFolder(fw::FileHandle::make(versionResources));
        if (isLink(versionResources)) {
            // The repairs would write and remove through it, wherever it leads.
            texts << QStringLiteral("\"Resources\" in the version folder is a link, cannot fix.");
            status = broken;
        } else if (!resourcesProblem.isEmpty()) {
            // The folder is noted before its link, because the link step may move contents into
            // that folder. The link is noted without testing it, as it has nothing valid to lead
            // to yet.
            texts << resourcesProblem;
            codes.push_back(kResourcesFolder);
            codes.push_back(kResourcesLink);
            fixableNow();
        } else if (!validateAlias(fw::FileHandle::make(resourcesLink))) {
            texts << QStringLiteral("The resources alias is missing");
            codes.push_back(kResourcesLink);
            fixableNow();
        }
    }

    // This is tested even after a version folder problem, so that the message names everything
    // found. Codes noted on the way do no harm, because a broken status returns before the
    // repairs.
    if (!lexists(versionExecutable)) {
        texts << QStringLiteral("The executable file cannot be found.");
        status = broken;
    } else if (!validateAlias(fw::FileHandle::make(executableLink))) {
        texts << QStringLiteral("The executable alias is missing");
        codes.push_back(kExecutableLink);
        fixableNow();
    }

    const bool resourcesIsFolder = isRealFolder(versionResources);
    if (isLink(versionResources)) {
        // Reported above; nothing in it is looked at.
    } else if (!resourcesIsFolder || !lexists(infoPlist)) {
        texts << QStringLiteral("The property list file is missing");
        codes.push_back(kPropertyList);
        fixableNow();
    } else if (isLink(infoPlist)) {
        texts << QStringLiteral("The property list file is a link, cannot fix.");
        status = broken;
    } else {
        const NSDictionaryRef info = readPropertyList(infoPlist);
        // A list that cannot be read and one without entries are treated alike: both are filled
        // from the expected values.
        if (!info || info->count() == 0) {
            texts << QStringLiteral("The property list file is mangled");
            codes.push_back(kPropertyList);
            fixableNow();
        } else if (propertyListNeedsUpdate(info, n)) {
            texts << QStringLiteral("Some of the property list data needs updating");
            codes.push_back(kPropertyList);
            fixableNow();
        }
    }

    // One hit is enough, since the clean step goes through all the names itself. The framework's
    // root and the version's Resources are searched; a Headers folder directly in the version
    // folder is left alone.
    for (const QString& name : kNonStandard) {
        if (lexists(childPath(root, name)) || (resourcesIsFolder && lexists(childPath(versionResources, name)))) {
            codes.push_back(kClean);
            texts << QStringLiteral("Need to clean non-standard files in framework");
            fixableNow();
            break;
        }
    }

    if (!framework->isWriteable()) {
        texts << QStringLiteral("Cannot modify the framework as it's locked.");
        status = broken;
    }

    // An empty list of codes at this point means that nothing was wrong, so the status is still
    // valid and the message empty.
    if (checkOnly || status == broken || codes.empty()) {
        message = texts.join(QLatin1Char('\n'));
        return frameworkStatus(status);
    }

    // From here on the message tells what was done, not what was found.
    texts.clear();
    removeAccessControlLists(root);

    int result = fixed;
    // One failure makes the final result broken for good, but the steps after it still run and
    // report their own outcome.
    auto report = [&](bool ok, const char* success, const char* failure) {
        if (ok) {
            texts << QString::fromUtf8(success);
        } else {
            texts << QString::fromUtf8(failure);
            result = broken;
        }
    };
    const QString versionName = QDir(versionFolder).dirName();
    for (const int code : codes) {
        switch (code) {
        case kCurrentLink:
            // The destination is the bare folder name, such as "B", read relative to Versions, so
            // the framework can be moved without breaking the link. A real folder in the way is
            // removed only when it equals the version folder throughout.
            report(clearForLink(currentLink, versionFolder) && createSymLinkAtPath(currentLink, versionName),
                   "Created Current Alias", "Failed to create the Current Alias");
            break;
        case kResourcesLink: {
            bool ok = true;
            if (lexists(resourcesLink) && !isLink(resourcesLink)) {
                // A real folder holds the framework's resources: they move
                // into the version folder, so the link leads to them.
                ok = isRealFolder(resourcesLink) && isRealFolder(versionResources)
                    && mergeInto(resourcesLink, versionResources) && QDir().rmdir(resourcesLink);
                if (ok)
                    texts << QStringLiteral("Moved the folder in the way of the Resources Alias into the version folder");
            } else if (lexists(resourcesLink)) {
                // Asked before the removal, since afterwards there is no link left to follow.
                const bool leadsToFolder = fw::FileHandle::make(resourcesLink)->isFolder();
                ok = removeItemAt(resourcesLink);
                if (ok)
                    texts << (leadsToFolder ? QStringLiteral("Deleted folder in the way of the Resources Alias")
                                            : QStringLiteral("Deleted file in the way of the Resources Alias"));
            }
            report(ok && createSymLinkAtPath(resourcesLink, QStringLiteral("Versions/Current/Resources")),
                   "Created Resources Alias", "Failed to create the Resources Alias");
            break;
        }
        case kExecutableLink:
            // The link goes through Current and so follows it to another version later. A real
            // file in its place is removed only when its bytes match the version's executable.
            report(clearForLink(executableLink, versionExecutable)
                       && createSymLinkAtPath(executableLink, QStringLiteral("Versions/Current/") + n),
                   "Created Executable Alias", "Failed to create the Executable Alias");
            break;
        case kResourcesFolder:
            // The result of mkdir is not needed: the test below decides, and it fails if a file
            // stands in the way.
            QDir().mkdir(versionResources);
            report(isRealFolder(versionResources), "Created a Resources folder.", "Failed to create the Resources folder.");
            break;
        case kPropertyList:
            // The folder is tested again because an earlier step may have failed to create it.
            report(isRealFolder(versionResources) && updatePropertyList(infoPlist, n), "Update the property list file.",
                   "Failed to update the property list file.");
            break;
        case kClean:
            // This comes last, after a merge may have brought such items from the root's Resources
            // into the version's. Both places are therefore looked at afresh for each name.
            for (const QString& name : kNonStandard) {
                if (lexists(childPath(root, name)))
                    removeItemAt(childPath(root, name));
                if (isRealFolder(versionResources) && lexists(childPath(versionResources, name)))
                    removeItemAt(childPath(versionResources, name));
            }
            break;
        }
    }
    message = texts.join(QLatin1Char('\n'));
    return frameworkStatus(result);
}

} // namespace frameworkValidator2014r2
