/*
 * Turns an application bundle on disk into a tree of report nodes. scan resets the per-scan state,
 * hands the bundle to scanFile and stores the node that comes back. scanFile decides by kind and
 * extension whether an item earns a node, applies the bundle rules to bundle folders, and then has
 * walk go through a folder's contents, which leads back to scanFile for the entries. Nodes travel
 * upward by value, so a folder without a node passes its finds to the nearest ancestor that has
 * one. The paths in scannedFiles tie the steps together: the bundle rules enter a main executable
 * there before the walk starts, which keeps the walk from reporting it again.
 */
#include "executables/AppScanner2014r2NTV.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/FilesAndWorkspace.h"
#include "executables/MachO.h"
#include "executables/frameworkValidator2014r2.h"
#include "macos/Runtime.h"
#include "services/TWBundle.h"

const QString AppScanner2014r2NTV::kSparkleIdentifier = QStringLiteral("org.sparkle-project.Sparkle");

namespace {

// Compared with an extension already in lower case, so entries must be lower case too. A folder
// with another extension gets no node, but its contents are still walked.
const QStringList kBundleExtensions = {QStringLiteral("app"), QStringLiteral("framework"), QStringLiteral("plugin"),
                                       QStringLiteral("xpc"), QStringLiteral("docktileplugin"), QStringLiteral("bundle")};
// These get a node whether or not their executable bit is set, and are not read as code.
const QStringList kScriptExtensions = {QStringLiteral("applescript"), QStringLiteral("scpt"), QStringLiteral("html"),
                                       QStringLiteral("php"), QStringLiteral("js"), QStringLiteral("htm")};
// An item with one of these extensions skips both the test of the executable bit and the look at
// its first bytes, so a ".png" marked executable gives no node.
const QStringList kDataExtensions = {
    QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("png"),   QStringLiteral("txt"),
    QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("rtf"),   QStringLiteral("rtfd"),
    QStringLiteral("nib"), QStringLiteral("xml"),  QStringLiteral("h"),     QStringLiteral("plist"),
    QStringLiteral("gif"), QStringLiteral("icns"), QStringLiteral("css"),   QStringLiteral("strings")};

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

} // namespace

// lstat describes the link itself where stat would describe its target, so a link to a folder is a
// Link here and not a Folder.
AppScanner2014r2NTV::ItemKind AppScanner2014r2NTV::kindOf(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        return ItemKind::Missing;
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        // The second look only tells a loop from other links. A link whose target is gone fails
        // with ENOENT, not ELOOP, and stays a plain Link. errno is read only after stat has
        // failed, when it has a meaning.
        return ::stat(native.constData(), &target) != 0 && errno == ELOOP ? ItemKind::LoopingLink : ItemKind::Link;
    }
    if (S_ISDIR(st.st_mode))
        return ItemKind::Folder;
    return S_ISREG(st.st_mode) ? ItemKind::File : ItemKind::Other;
}

// Why the item cannot be examined at all; empty when it can. Such an item
// cannot be signed either, so it becomes a finding of its own instead of
// vanishing from the report. Pipes, sockets and devices count as
// unreadable: opening one could block the scan for ever.
QString AppScanner2014r2NTV::unreadableReason(const QString& path, ItemKind kind) {
    const QString name = QFileInfo(path).fileName();
    const QByteArray native = QFile::encodeName(path);
    switch (kind) {
    case ItemKind::LoopingLink:
        return QStringLiteral("The symbolic link ") + quoted(name) + QStringLiteral(" leads round in a loop.");
    case ItemKind::File:
        return ::access(native.constData(), R_OK) == 0 ? QString()
                                                        : QStringLiteral("The file ") + quoted(name) + QStringLiteral(" cannot be read.");
    case ItemKind::Folder:
        // A folder needs both permissions: reading lists its names, and search (the X bit) lets
        // the walk reach the entries behind them.
        return ::access(native.constData(), R_OK | X_OK) == 0
            ? QString()
            : QStringLiteral("The folder ") + quoted(name) + QStringLiteral(" cannot be read.");
    case ItemKind::Other:
        return QStringLiteral("The file ") + quoted(name) + QStringLiteral(" cannot be read.");
    // Neither kind is a finding here: scanFile returns on a missing item before asking for a
    // reason, and walk passes over plain links.
    case ItemKind::Missing:
    case ItemKind::Link:
        break;
    }
    return QString();
}

void AppScanner2014r2NTV::addFileToIgnoreList(const fw::FileRef& file) {
    if (!file)
        return;
    // Written to both sets: mIgnored seeds the set of each later scan, while scannedFiles takes
    // effect at once. The key is the native path as walk spells it, so another spelling of the
    // same item would not match.
    mIgnored.insert(file->nativePath(), true);
    scannedFiles.insert(file->nativePath(), true);
}

void AppScanner2014r2NTV::scan(const fw::FileRef& bundle) {
    // Bridge calls on a worker thread autorelease into this pool.
    macos::AutoreleasePool pool;
    // Set before the first scanFile, because makeNode and walkPathOf measure paths against it.
    // With a null bundle the scan ends below with an empty report and zero counters.
    mApplicationBundle = bundle;
    executableReport.reset();
    isAppleApplication = 0;
    TotalFileScannedCount = 0;
    MachOScannedCount = 0;
    // Assigned, not cleared: the paths of the previous scan go, the ignored ones stay.
    scannedFiles = mIgnored;
    if (!bundle)
        return;

    Found found = scanFile(bundle, nullptr);
    // When the bundle has its own node, scanFile returns just that one, with all other finds
    // already attached beneath it.
    if (found.ownNode && found.nodes.size() == 1) {
        executableReport = std::move(found.nodes.front());
        return;
    }
    // The bundle gave no node of its own (its reader names no executable):
    // a plain node for it holds what was found, so no node is left without
    // a parent.
    asrExecutable root(bundle, QString(), false);
    // The same value makeNode gives the bundle: its path with itself cut off is empty.
    root.relativePath = QString();
    for (asrExecutable& node : found.nodes)
        root.addItem(std::move(node));
    executableReport = std::move(root);
}

// Cuts the base off the front and keeps the separator: with base "/A/X.app", "/A/X.app/Contents/b"
// becomes "/Contents/b". A path that does not start with the base comes back whole, and a null
// base gives an empty text.
QString AppScanner2014r2NTV::relativeTo(const QString& path, const fw::FileRef& base) const {
    if (!base)
        return QString();
    const QString basePath = base->nativePath();
    return path.startsWith(basePath, Qt::CaseInsensitive) ? path.mid(basePath.size()) : path;
}

// A node carries two relative paths: the constructor gets the one from the parent node's file,
// empty without a parent, and relativePath is measured from the application.
asrExecutable AppScanner2014r2NTV::makeNode(const fw::FileRef& file, const fw::FileRef& parentFile, bool readExecutable) const {
    asrExecutable node(file, parentFile ? relativeTo(file->nativePath(), parentFile) : QString(), readExecutable);
    node.relativePath = relativeTo(file->nativePath(), mApplicationBundle);
    return node;
}

// Resolves the links, then puts the result back on the application's own spelling. For "/A/X.app"
// with "F.framework/F" linking to "Versions/A/F", the result ends in "F.framework/Versions/A/F"
// and still starts with "/A/X.app", even if "/A" is itself a link. Without that last step the path
// would not match the keys in scannedFiles.
QString AppScanner2014r2NTV::walkPathOf(const fw::FileRef& file) const {
    const QString canonical = QFileInfo(file->nativePath()).canonicalFilePath();
    const QString application = QFileInfo(mApplicationBundle->nativePath()).canonicalFilePath();
    // canonicalFilePath is empty for an item that does not exist, such as the target of a dangling
    // link; the file then keeps its own path.
    if (canonical.isEmpty() || application.isEmpty())
        return file->nativePath();
    // The added slash keeps a neighbour such as "/A/X.app2" from counting as part of "/A/X.app".
    if (canonical.startsWith(application + QLatin1Char('/')))
        return mApplicationBundle->nativePath() + canonical.mid(application.size());
    return file->nativePath();
}

AppScanner2014r2NTV::Found AppScanner2014r2NTV::scanFile(const fw::FileRef& file, const fw::FileRef& parentFile) {
    return scanFile(file, parentFile, kindOf(file->nativePath()));
}

AppScanner2014r2NTV::Found AppScanner2014r2NTV::scanFile(const fw::FileRef& file, const fw::FileRef& parentFile,
                                                         ItemKind kind) {
    // Counts each item handed in, including those that turn out missing or unreadable.
    ++TotalFileScannedCount;
    const QString path = file->nativePath();
    Found found;
    if (kind == ItemKind::Missing) // gone while the walk ran
        return found;

    const QString reason = unreadableReason(path, kind);
    if (!reason.isEmpty()) {
        // Made without reading the file. The return below comes before the walk, so an unreadable
        // folder is one finding and its contents are not visited.
        asrExecutable node = makeNode(file, parentFile, false);
        node.information << QStringLiteral("Error: ") + reason;
        node.bundleStatus = asrExecutable::kBundleBroken;
        scannedFiles.insert(path, true);
        found.nodes.push_back(std::move(node));
        found.ownNode = true;
        return found;
    }

    const bool isFolder = kind == ItemKind::Folder;
    const QString extension = Halyard2015::nameExtension(file).toLower();
    std::optional<asrExecutable> node;

    // The test for a dot keeps a folder named just "app" from being taken for a bundle.
    if (isFolder && file->name().contains(QLatin1Char('.')) && kBundleExtensions.contains(extension)) {
        asrExecutable bundleNode = makeNode(file, parentFile, false);
        bool hasNode = true;
        // Runs before the folder is walked, so that the main executable is attached and marked as
        // visited first. If it clears hasNode, the bundle's node is dropped together with the
        // lines gathered on it.
        applyBundleRules(bundleNode, file, hasNode);
        if (hasNode)
            node = std::move(bundleNode);
    } else if (!isFolder && kind != ItemKind::Link) {
        if (extension == QLatin1String("dylib")) {
            // A library keeps its node even when no architecture could be read from it, unlike the
            // loadable modules further down.
            node = makeNode(file, parentFile, true);
            ++MachOScannedCount;
        } else if (kScriptExtensions.contains(extension)) {
            node = makeNode(file, parentFile, false);
        } else if (!kDataExtensions.contains(extension) && ::access(QFile::encodeName(path).constData(), X_OK) == 0) {
            // The executable bit as the file's URL would give it, asked of the
            // regular file the walk has just looked at: no URL to build and
            // no second look at the file for every item of the bundle.
            node = makeNode(file, parentFile, true);
            // An executable file without architectures, a shell script for example, is still
            // reported. Its node is built anew without reading, so nothing the attempt left on the
            // first one remains.
            if (node->architectures)
                ++MachOScannedCount;
            else
                node = makeNode(file, parentFile, false);
        } else if (!kDataExtensions.contains(extension) && MachO::looksLikeMachO(file)) {
            // Code without the executable bit (a loadable module such as a
            // ".node" add-on) is still code the wrap signs.
            node = makeNode(file, parentFile, true);
            // The first bytes only suggested code; when the full read finds no architecture, the
            // file has no executable bit to justify a node either.
            if (node->architectures)
                ++MachOScannedCount;
            else
                node.reset();
        }
    }

    if (isFolder) {
        // The children's paths are measured from the file whose node will hold them: this folder
        // if it has a node, otherwise the nearest one above it.
        std::vector<asrExecutable> inside = walk(file, node ? file : parentFile);
        if (node) {
            for (asrExecutable& child : inside)
                node->addItem(std::move(child));
        } else {
            found.nodes = std::move(inside);
        }
    }

    scannedFiles.insert(path, true);
    if (node) {
        found.nodes.clear();
        found.nodes.push_back(std::move(*node));
        // Tells scan that the single node is the item's own; a folder without a node may also
        // return exactly one, found inside it.
        found.ownNode = true;
    }
    return found;
}

std::vector<asrExecutable> AppScanner2014r2NTV::walk(const fw::FileRef& folder, const fw::FileRef& nodeFile) {
    // The listing below asks for hidden and system entries as well, since pipes, sockets and
    // devices count as system entries in Qt and would otherwise not become findings.
    std::vector<asrExecutable> found;
    // By name, so that a report does not depend on the order of the disk.
    const QStringList names = QDir(folder->nativePath())
                                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                             QDir::Name);
    for (const QString& name : names) {
        // Asked before each entry. At every level the loop just ends, so the nodes found so far
        // are still returned and attached to their parents.
        if (m_stop.load())
            break;
        const fw::FileRef entry = folder->child(name);
        if (!entry)
            continue;
        const ItemKind kind = kindOf(entry->nativePath());
        // Links are never followed; one that loops is reported by scanFile.
        if (kind == ItemKind::Missing || kind == ItemKind::Link)
            continue;
        // Passes over ignored items and the main executable that applyBundleRules has already
        // attached.
        if (scannedFiles.contains(entry->nativePath()))
            continue;
        Found inside = scanFile(entry, nodeFile, kind);
        for (asrExecutable& node : inside.nodes)
            found.push_back(std::move(node));
    }
    return found;
}

void AppScanner2014r2NTV::applyBundleRules(asrExecutable& node, const fw::FileRef& folder, bool& hasNode) {
    const TWBundle reader(folder);
    bool childBroken = false;
    if (!reader.error.isEmpty()) {
        node.information << QStringLiteral("Error: ") + reader.error;
        // Only a wrong package type counts as something the repair can mend; other reader errors
        // mark the bundle as broken.
        node.bundleStatus = reader.error == TWBundle::kerrorIncorrectPackageType() ? asrExecutable::kBundleWillRepair
                                                                                   : asrExecutable::kBundleBroken;
    } else {
        const QString identifier = reader.bundleIdentifier();
        if (identifier.isEmpty()) {
            node.information << QStringLiteral("Error: No Bundle Identifier, add one and recompile.");
            node.bundleStatus = asrExecutable::kBundleBroken;
        } else {
            node.information << QStringLiteral("Identifier: ") + identifier;
        }
        if (reader.infoDictionary) {
            auto text = [&](const char* key) {
                // A key whose lookup throws yields an empty text, so one bad value costs a single
                // line of the report and not the scan.
                try {
                    const fw::Variant v = reader.infoDictionary->lookup(QString::fromLatin1(key), QString());
                    return v.isText() ? v.get<QString>() : v.isNil() ? QString() : v.toText();
                } catch (...) {
                    return QString();
                }
            };
            const QString shortVersion = text("CFBundleShortVersionString");
            const QString version = text("CFBundleVersion");
            // With short version "1.2" and version "345" the line reads "Version: 1.2 (345)";
            // without a short version it reads "Version: 345".
            node.information << (shortVersion.isEmpty()
                                     ? QStringLiteral("Version: ") + version
                                     : QStringLiteral("Version: ") + shortVersion + QStringLiteral(" (") + version + QLatin1Char(')'));
            if (reader.infoDictionary->hasKey(QStringLiteral("NSHumanReadableCopyright")))
                node.information << QStringLiteral("Copyright: ") + text("NSHumanReadableCopyright");
        }

        if (!reader.executableFile) {
            // No executable is named at all, so this folder earns no node and its contents go to
            // the parent's. A name whose file is missing is a different case: it is an error on
            // the bundle, reported below.
            hasNode = false;
            return;
        }

        if (!reader.executableFile->exists()) {
            node.information << QStringLiteral("Error: Executable File is missing ") + quoted(reader.executableName())
                    + QLatin1Char('.');
            node.bundleStatus = asrExecutable::kBundleBroken;
        } else {
            QString executablePath = walkPathOf(reader.executableFile);
            // A link to an item that already has its node keeps its own path,
            // so no two nodes share a relative path.
            if (scannedFiles.contains(executablePath))
                executablePath = reader.executableFile->nativePath();
            const fw::FileRef executable = fw::FileHandle::make(executablePath);
            const QString reason = unreadableReason(executablePath, kindOf(executablePath));
            asrExecutable child = makeNode(executable, folder, reason.isEmpty());
            if (!reason.isEmpty()) {
                child.information << QStringLiteral("Error: ") + reason;
                child.bundleStatus = asrExecutable::kBundleBroken;
                childBroken = true;
            }
            node.addItem(std::move(child));
            // Both spellings are entered, the one the walk will meet and the one the reader gave.
            scannedFiles.insert(executablePath, true);
            scannedFiles.insert(reader.executableFile->nativePath(), true);
            // No other child has been added yet, so the front item is the executable; its first
            // line is repeated on the bundle.
            if (!node.item.front().information.isEmpty())
                node.information << node.item.front().information.front();
            // Counted here because the walk will pass over the executable.
            ++MachOScannedCount;
        }

        if (identifier.compare(kSparkleIdentifier, Qt::CaseInsensitive) == 0) {
            node.information << QStringLiteral("Error: Sparkle cannot be used on the App Store.");
            node.rejectedCode = true;
        }

        // Ten characters is the length of "com.apple."; the closing dot keeps an identifier such
        // as "com.applesauce.x" out.
        const bool apple = identifier.left(10).compare(QLatin1String("com.apple."), Qt::CaseInsensitive) == 0;
        if (isAppleApplication == 0)
            isAppleApplication = apple ? 2 : 1;
        // The first bundle to get this far sets the mark for the whole scan, and an outer bundle
        // comes before those nested in it. Apple's identifiers are rejected only once the mark
        // says another maker's.
        if (isAppleApplication == 1 && apple) {
            node.information << QStringLiteral("Error: You can't ship an application with Apple's libraries inside!");
            node.rejectedCode = true;
        }

        if (reader.packageType().compare(QLatin1String("FMWK"), Qt::CaseInsensitive) == 0) {
            QString text;
            const int result = frameworkValidator2014r2::validate(folder, true, text);
            if (result == frameworkValidator2014r2::fixable || result == frameworkValidator2014r2::broken) {
                node.information << QStringLiteral("Error: ") + text;
                // Keeps the higher of the two status values, so the result depends on the numeric
                // order of the status constants.
                node.bundleStatus = std::max(node.bundleStatus, result == frameworkValidator2014r2::fixable
                                                                    ? int(asrExecutable::kBundleWillRepair)
                                                                    : int(asrExecutable::kBundleBroken));
            }
        }
    }

    // A damaged framework is left to the validator's repair; an executable
    // that cannot be read is not something the repair can mend.
    if (node.bundleStatus == asrExecutable::kBundleBroken && !childBroken
        && Halyard2015::nameExtension(folder).compare(QLatin1String("framework"), Qt::CaseInsensitive) == 0)
        node.bundleStatus = asrExecutable::kBundleWillRepair;
}
