/*
 * Reads a Bramblet script line by line and carries what it recognises into an open document.
 * importBrambletScript first loads the text and stops with a message if that fails. It then
 * matches the lines against fixed markers and prefixes, with splitLines, prefixValue and
 * readPlistEntry doing the text work, and remembers the document identifier it meets. That
 * identifier names the folder under dataRoot() from which the entitlements and icon are copied. A
 * failure in this last part is reported, but the settings already taken over stay, and the editor
 * is refreshed and the document marked as changed.
 */
#include "buildscripts/BrambletImport.h"

#include <cerrno>
#include <QDir>
#include <QFileInfo>

#include "bridge/ApplicationObject.h"
#include "bridge/FilesAndWorkspace.h"
#include "bridge/NSDictionary.h"
#include "buildscripts/BrambletReader.h"
#include "docframework/DialogService.h"
#include "document/codeSigningSettings.h"
#include "document/crateloomDocument.h"
#include "document/documentTypeContainer.h"
#include "document/helpSettings.h"
#include "document/packagingSettings.h"
#include "document/scriptEditor.h"
#include "document/versionNumberSettings.h"
#include "framework/SafeFiles.h"

namespace bramblet {

namespace {

// Size limits in bytes handed to readRegularFile: 16 MiB for the script, and 64 MiB for an
// entitlements or icon file.
constexpr qint64 kMaxScript = 16 * 1024 * 1024;
constexpr qint64 kMaxDataFile = 64 * 1024 * 1024;

// Holds the folder given to setDataRoot. Being a local static it is created on first use, and
// empty means the default root.
QString& rootOverride() {
    static QString r;
    return r;
}

QString shortPath(const QString& path) { return Halyard2015::shortpath(path); }

void message(const QString& text) { docframework::dialogs().showMessageBox(text, nullptr); }

// Reads a shell-form path: a backslash takes the next character as it is.
QString fromShellForm(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

// Copies source over target in one step; the error text, or empty.
QString replaceFile(const QString& source, const QString& target) {
    // The source is read in full before the target is touched, so a failed read leaves the old
    // target as it was.
    fw::CheckedRead read = fw::readRegularFile(source, kMaxDataFile);
    if (read.error)
        return read.error->message;
    if (auto e = fw::saveAtomically(target, read.data))
        return e->message;
    return {};
}

} // namespace

QString dataRoot() {
    // Looked up on each call, so a new override counts from the next import on.
    if (!rootOverride().isEmpty())
        return rootOverride();
    return QDir::homePath() + QStringLiteral("/Library/Containers/com.tallowick.bramblet/Data/Library/Application Support/"
                                             "com.tallowick.bramblet");
}

void setDataRoot(const QString& folder) { rootOverride() = folder; }

// The order matters: the lines must be read to the end before the data folder is looked up,
// because the identifier comes from one of them, and the editor is refreshed only when both parts
// are done.
void importBrambletScript(crateloomDocument& doc, const fw::FileRef& file) {
    const QString slashes(49, QLatin1Char('/'));
    for (const QString& l : {QString(), slashes, QStringLiteral("//  Importing an Bramblet Script"), slashes, QString()})
        doc.addLogMessage(l);

    QString error;
    QStringList lines;
    if (!file) {
        error = QStringLiteral("File is nil");
    } else if (!file->exists()) {
        error = QStringLiteral("The file \"") + file->name() + QStringLiteral("\" does not exist.");
    } else {
        fw::CheckedRead read = fw::readRegularFile(file->nativePath(), kMaxScript);
        // Missing permission gets a sentence the user can act on; other failures show the error
        // number and its message.
        if (read.error && (read.error->code == EACCES || read.error->code == EPERM)) {
            error = QStringLiteral("The file \"") + file->name() + QStringLiteral("\" cannot be opened, please check the permissions on the file.");
        } else if (read.error) {
            // Opened, or not a file one can read as text: the reader's number and words.
            error = QStringLiteral("An IOException occured while reading \"") + file->name() + QStringLiteral("\". ") +
                    QString::number(read.error->code) + QStringLiteral("  ") + read.error->message;
        } else {
            doc.addLogMessage(QStringLiteral("Path: ") + shortPath(file->nativePath()));
            lines = splitLines(read.data);
        }
    }
    // Up to here only the document's log has changed, so returning leaves the settings as they
    // were.
    if (!error.isEmpty()) {
        doc.addLogMessage(QStringLiteral("ERROR: ") + error);
        message(QStringLiteral("Unable to import the Bramblet script.\n\n") + error);
        return;
    }

    // State carried from line to line: whether the property list section is open, and the
    // identifier, which stays empty if no line gives one.
    bool inPlist = false;
    QString identifier;
    // Markers are compared as whole lines. A prefix test would mix up "// Begin Converting Version
    // Numbers" with the Hybrid marker, which starts with the same words.
    auto is = [](const QString& line, const char* marker) { return line.compare(QLatin1String(marker), Qt::CaseInsensitive) == 0; };
    auto begins = [](const QString& line, const char* prefix) { return line.startsWith(QLatin1String(prefix), Qt::CaseInsensitive); };
    // Creates the help settings on first need, so a script without usable help lines adds none to
    // the document.
    auto help = [&doc] {
        if (!doc.help())
            doc.setHelp(std::make_shared<helpSettings>());
        return doc.help();
    };
    for (const QString& raw : lines) {
        // Indentation is dropped, so markers are found at any depth. readPlistEntry also relies on
        // this, as it cuts off the last character of the line.
        const QString line = raw.trimmed();
        if (is(line, "// Begin Building Property List Entries")) {
            inPlist = true;
        } else if (is(line, "// End Building Property List Entries")) {
            inPlist = false;
        } else if (is(line, "// Begin cleaning up the permissions")) {
            // This marker and the next one set the same flag, so if a script holds both, the later
            // line wins.
            doc.setResetPermissions(true);
            doc.addLogMessage(QStringLiteral("Reset the entire application permissions"));
        } else if (is(line, "// Begin resetting the permissions on the Plist file only, as any modiifications via defaults can mess it up.")) {
            doc.setResetPermissions(false);
            doc.addLogMessage(QStringLiteral("Reset on the plist permissions"));
        } else if (is(line, "// Begin Converting Version Numbers")) {
            // Version, signing and packaging settings are changed only where the document has
            // them. The help, document type and property list settings are the ones created here
            // when absent.
            if (auto v = doc.versionNumber())
                v->format(1);
            doc.addLogMessage(QStringLiteral("Use the Apple preferred version number format."));
        } else if (is(line, "// Begin Converting Version Numbers to Hybrid format.")) {
            if (auto v = doc.versionNumber())
                v->format(0);
            doc.addLogMessage(QStringLiteral("Use the new \"Trimming\" for the version number."));
        } else if (is(line, "// - Add the 'stage' to the version number\"")) {
            if (auto v = doc.versionNumber())
                v->includeStage(true);
            doc.addLogMessage(QStringLiteral("Include the stage code in the Apple recommened verion number format."));
        } else if (is(line, "// Begin code signing the app with Sandboxing")) {
            if (auto s = doc.codesigning())
                s->sandbox(1);
            doc.addLogMessage(QStringLiteral("Sandboxed"));
        } else if (is(line, "// Build an Apple OS X Installer Package")) {
            if (auto p = doc.packaging())
                p->type(1);
            doc.addLogMessage(QStringLiteral("Make Installer"));
        } else if (is(line, "// Make the installer file name safe for online")) {
            if (auto p = doc.packaging())
                p->cleanFileName(true);
            doc.addLogMessage(QStringLiteral("Clean the installer file name"));
        } else if (begins(line, "const helpPath = \"")) {
            // prefixValue takes the quotes away first, then fromShellForm resolves the
            // backslashes, which gives a path that can be looked up on disk.
            const QString path = fromShellForm(prefixValue(line, QStringLiteral("const helpPath = \"")));
            const fw::FileRef item = path.isEmpty() ? nullptr : fw::FileHandle::make(path);
            // A path that is empty or no longer exists is passed over without a message, and the
            // help settings stay as they are.
            if (item && item->exists()) {
                auto b = std::make_shared<TWBookmark>(item, 0);
                // The bookmark is checked before help() is called, so one that fails neither
                // creates help settings nor replaces a bookmark already there.
                if (b->error.isEmpty()) {
                    help()->bookmark(b);
                    help()->foldername(item->name());
                } else {
                    message(QStringLiteral("There was an error while trying to restore the Help Path."));
                }
            }
        } else if (begins(line, "const helpIdentifer = \"")) {
            help()->identifier(prefixValue(line, QStringLiteral("const helpIdentifer = \"")));
        } else if (begins(line, "const appCodeSignature = ")) {
            const QString v = prefixValue(line, QStringLiteral("const appCodeSignature = "));
            if (auto s = doc.codesigning())
                s->signingIdentity(v);
            doc.addLogMessage(QStringLiteral("Uses Code Signature: ") + v);
        } else if (begins(line, "newDocTypeData.append ")) {
            // The value has fields parted by "|": "Sketch|Package" gives the document type Sketch
            // with isPackage set. Without a second field section() returns empty text, so the flag
            // is false.
            const QString v = prefixValue(line, QStringLiteral("newDocTypeData.append "));
            doc.addLogMessage(QStringLiteral("Imported Document Modifier: \"") + v + QLatin1Char('"'));
            if (!doc.docTypes())
                doc.setDocTypes(std::make_shared<documentTypeContainer>());
            auto settings = std::make_shared<documentTypeSettings>();
            settings->isPackage(v.section(QLatin1Char('|'), 1, 1).contains(QLatin1String("Package"), Qt::CaseInsensitive));
            doc.docTypes()->document(v.section(QLatin1Char('|'), 0, 0), settings);
        } else if (begins(line, "const documentUUID = ")) {
            // If several lines give an identifier the last one counts. It is trimmed because it
            // becomes a folder name.
            identifier = prefixValue(line, QStringLiteral("const documentUUID = ")).trimmed();
            doc.addLogMessage(QStringLiteral("Obtained Bramblet document UUID: ") + identifier);
        } else if (inPlist && begins(line, "plistEntries.append")) {
            // A line without a key gives no entry and is skipped. The dictionary is made with the
            // first real entry, so a script without any leaves plistValues() alone.
            if (const auto entry = readPlistEntry(line)) {
                if (!doc.plistValues())
                    doc.setPlistValues(NSDictionary::make());
                doc.plistValues()->value(entry->first, entry->second);
                doc.addLogMessage(QStringLiteral("Imported Plist Value \"") + entry->first + QStringLiteral("\"  \"") +
                                  entry->second.toText() + QStringLiteral("\"."));
            }
        }
    }

    // The data folder's entitlements and icon.
    error.clear();
    const QString folder = dataRoot() + QLatin1Char('/') + identifier;
    const QFileInfo info(folder);
    // The identifier comes from the script and becomes part of a path, so isSingleName has to
    // accept it before the folder's state matters. Reading files inside a folder takes the execute
    // permission as well as the read permission, hence both tests. The last test is for the
    // document's own data folder, where the copies go.
    if (!ApplicationObject::isSingleName(identifier)) {
        error = QStringLiteral("Unable to import Entitlements & Icon as we can't access the data folder.");
    } else if (!info.isDir()) {
        error = QStringLiteral("Unable to import Entitlements & Icon as the data folder doesn't exist. ") + shortPath(folder);
    } else if (!info.isReadable() || !info.isExecutable()) {
        error = QStringLiteral("Unable to import Entitlements & icon as we can't read from the data folder. ") + shortPath(folder);
    } else if (!doc.dataFolder()) {
        error = QStringLiteral("Trying to locate the Bramblet data folder, failed.");
    } else {
        doc.addLogMessage(QStringLiteral("Attemping to import from ") + shortPath(folder));
        const QString entitlements = folder + QStringLiteral("/sandbox.entitlements");
        if (!QFileInfo::exists(entitlements)) {
            error = QStringLiteral("Entitlements File doesn't exist ") + shortPath(entitlements);
        } else if (!QFileInfo(entitlements).isReadable()) {
            doc.addLogMessage(QStringLiteral("Entitlements File is unreadable ") + shortPath(entitlements));
        } else {
            // The copy replaces the very file the document reads its entitlements from.
            const fw::FileRef target = doc.entitlementsMainFile(false);
            // A null target is turned into an error text, so it takes the same way out as a failed
            // copy.
            const QString failed = target ? replaceFile(entitlements, target->nativePath()) : QStringLiteral("no data folder");
            if (failed.isEmpty()) {
                // Has to follow the copy: loaded earlier, the document would still hold the
                // entitlements of the replaced file.
                doc.loadEntitlementsFile();
                doc.addLogMessage(QStringLiteral("Imported ") + shortPath(entitlements));
            } else {
                error = QStringLiteral("Unable to copy the entitlements file: ") + failed;
            }
        }
        // The icon is tried whatever became of the entitlements, since neither copy needs the
        // other.
        const QString icon = folder + QStringLiteral("/applicationIcon.icns");
        if (!QFileInfo::exists(icon)) {
            error = QStringLiteral("Icon file doesn't exist ") + shortPath(icon);
        } else if (!QFileInfo(icon).isReadable()) {
            error = QStringLiteral("Icon file is not readable ") + shortPath(icon);
        } else {
            // Same steps as for the entitlements, but nothing is loaded again afterwards.
            const fw::FileRef target = doc.customIconFile(false);
            const QString failed = target ? replaceFile(icon, target->nativePath()) : QStringLiteral("no data folder");
            if (failed.isEmpty())
                doc.addLogMessage(QStringLiteral("Imported ") + shortPath(icon));
            else
                error = QStringLiteral("Unable to copy the icon file: ") + failed;
        }
    }
    // There is no return here: the settings read from the lines are already in the document and
    // still have to be shown and marked.
    if (!error.isEmpty()) {
        doc.addLogMessage(QStringLiteral("ERROR: ") + error);
        message(QStringLiteral("Failed to import the entitlements or application icon.\n\n") + error);
    }
    // The cast gives null when there is no window or it is of another kind; the import then counts
    // without a refresh.
    if (auto* editor = qobject_cast<scriptEditor*>(doc.window()))
        doc.displaySettings(editor);
    doc.markAsDirty();
}

} // namespace bramblet
