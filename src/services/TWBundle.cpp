/*
 * Examines a folder as a macOS bundle and keeps what it finds. The constructor does the work in a
 * fixed order: it picks the layout from the name's extension, locates and reads Info.plist, then
 * compares the package type and checks the executable and the identifier. Problems are put in
 * error, and most of them end the examination, so fields found before that point stay set and
 * later ones stay empty. The accessors read the kept dictionary on demand and give empty text when
 * there is none.
 */
#include "services/TWBundle.h"
#include "framework/Localized.h"

#include <QCoreApplication>

#include "bridge/ApplicationObject.h"
#include "framework/Exceptions.h"
#include "framework/SafeFiles.h"
#include "macos/Bundle.h"
#include "macos/PropertyList.h"
#include "macos/Runtime.h"

namespace {

QString caption(const char* key, const char* english) {
    // The installed translators are those of the user's language.
    return fw::localizedText("TWBundle", key, QString::fromUtf8(english));
}

using fw::replaceFirst;

// The text of an Info.plist entry: texts as they are, numbers and Booleans
// in their text form, anything else (and any failure) empty.
QString plistText(const NSDictionaryRef& info, const char* key) {
    // Covers a bundle whose examination ended before its Info.plist was read, so the accessors can
    // be called on it all the same.
    if (!info)
        return QString();
    try {
        const fw::Variant v = info->lookup(QString::fromLatin1(key), QString());
        if (v.isText())
            return v.get<QString>();
        // A version written as the number 12 rather than as text still reads as "12".
        if (v.isNumber() || v.kind() == fw::Kind::Boolean)
            return v.toText();
    } catch (...) {
    }
    return QString();
}

enum class Layout { Contents, Framework, Unlisted };

} // namespace

const QString TWBundle::kContentsFolderNotFound = QStringLiteral("Contents Folder not found.");
const QString TWBundle::kMissingBundleIdentifier = QStringLiteral("Missing bundle identifier");
// The placeholders in angle brackets must be spelled exactly as the constructor's replaceFirst
// calls spell them, or the message shows the placeholder instead of the name.
const QString TWBundle::kInvalidBundleIdentifier = QStringLiteral("The bundle identifier \"<bundleID>\" is not valid.");
const QString TWBundle::kInvalidExecutableName = QStringLiteral("The executable name \"<fileName>\" is not valid.");

// These captions are functions, so the text is looked up at each call rather than fixed when the
// program loads.
QString TWBundle::kerrorNotABandle(const QString&) {
    return caption("TWBundle.kerrorNotABandle", "This file is not a bundle.");
}
QString TWBundle::kerrorUnhandledBundleType(const QString&) {
    return caption("TWBundle.kerrorUnhandledBundleType", "Unable to understand the bundle from this file.");
}
QString TWBundle::kErrorPlistMissing(const QString&) {
    return caption("TWBundle.kErrorPlistMissing", "\"Info.plist\" is missing.");
}
QString TWBundle::kErrorPlistPermissionsWrong(const QString&) {
    return caption("TWBundle.kErrorPlistPermissionsWrong", "Unable to read the \"Info.plist\" file.");
}
QString TWBundle::kerrorplistfailed(const QString&) {
    return caption("TWBundle.kerrorplistfailed", "Failed to open the plist file.");
}
QString TWBundle::kerrorIncorrectPackageType(const QString&) {
    return caption("TWBundle.kerrorIncorrectPackageType", "The Package Type doesn't match the file extension.");
}
QString TWBundle::kerrorExecutablePermissionsAreWrong(const QString&) {
    return caption("TWBundle.kerrorExecutablePermissionsAreWrong", "The permissions are wrong on the executable file.");
}
QString TWBundle::kErrorExecutableFileNotFound(const QString&) {
    // A translation has to keep "<fileName>" as it is, since the constructor puts the executable's
    // name in after the lookup.
    return caption("TWBundle.kErrorExecutableFileNotFound", "The executable file  \"<fileName>\" wasn't found.");
}
QString TWBundle::kErrorResourcesFolderNotFound(const QString&) {
    return caption("TWBundle.kErrorResourcesFolderNotFound", "The Resources Folder isn't found.");
}

namespace {
// The Info.plist as a dictionary, read once and bounded as signing bounds
// it: a larger one is refused before it is read, and one that is a link is
// not followed out of the bundle (the scanner calls such a bundle broken).
// When it is no dictionary, reason says why (the reader's own words where
// it has them).
NSDictionaryRef readInfoDictionary(const QString& path, QString& reason) {
    // A failed read hands on the file layer's message through reason, which the constructor
    // appends to its own caption.
    const fw::CheckedRead file = fw::readRegularFile(path, macos::kMaxInfoPlistBytes, fw::FinalLink::Refuse);
    if (file.error) {
        reason = file.error->message;
        return nullptr;
    }
    const macos::AutoreleasePool pool;
    macos::NSError* problem = nullptr;
    macos::id root = macos::NSPropertyListSerialization::propertyListWithBytes(
        file.data, macos::NSPropertyListSerialization::Immutable, nullptr, &problem);
    // The parser's description is preferred; the fixed sentence stands in when there is no error
    // object or its description is empty.
    if (!root) {
        reason = problem && !problem->localizedDescription().isEmpty() ? problem->localizedDescription()
                                                                        : QStringLiteral("It is not a property list.");
        return nullptr;
    }
    // A property list may just as well have an array or a string at its top, and the lookups by
    // key need a dictionary.
    if (!root->isKindOfClass(macos::NSDictionary::classObject())) {
        reason = QStringLiteral("Its top level is not a dictionary.");
        return nullptr;
    }
    return NSDictionary::make(root, true);
}
} // namespace

TWBundle::TWBundle(const fw::FileRef& file) {
    // A nil file is a caller's mistake and raises an exception, whereas a faulty bundle gives an
    // object with error set.
    if (!file)
        throw fw::NilObjectException(QStringLiteral("TWBundle: the bundle file is nil"));
    bundleFile = file;
    if (!file->isFolder()) {
        error = kerrorNotABandle();
        return;
    }

    const QString name = file->name();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Without a dot the whole name counts as the extension. "Tool.App" gives "app", and so does a
    // folder named just "App". Lower case is needed because the list and the comparisons below are
    // in lower case.
    const QString ext = (dot < 0 ? name : name.mid(dot + 1)).toLower();

    static const QStringList listed = {
        QStringLiteral("app"),         QStringLiteral("plugin"),         QStringLiteral("bundle"),
        QStringLiteral("xpc"),         QStringLiteral("qlgenerator"),    QStringLiteral("mdimporter"),
        QStringLiteral("docktileplugin"), QStringLiteral("help"),        QStringLiteral("webplugin"),
        QStringLiteral("prefpane"),    QStringLiteral("iabundle"),
    };

    fw::FileRef macOSFolder;
    // Stays empty for an extension that isn't known, which turns off the package type comparison
    // further down.
    QString expected;
    if (listed.contains(ext)) {
        const fw::FileRef contents = file->child(QStringLiteral("Contents"));
        if (!contents || !contents->exists()) {
            error = kContentsFolderNotFound;
            return;
        }
        // These are handles to where the items should be. Only the plist and the executable's
        // folder are tested for existence later; a missing Resources folder isn't reported here.
        ResourcesFolder = contents->child(QStringLiteral("Resources"));
        macOSFolder = contents->child(QStringLiteral("MacOS"));
        plistFile = contents->child(QStringLiteral("Info.plist"));
        // Three extensions have a package type of their own and the rest of the list shares one:
        // "Clock.prefPane" becomes "prefpane" and expects BNDL.
        if (ext == QLatin1String("app"))
            expected = QStringLiteral("APPL");
        else if (ext == QLatin1String("webplugin"))
            expected = QStringLiteral("WBPL");
        else if (ext == QLatin1String("xpc"))
            expected = QStringLiteral("XPC!");
        else
            expected = QStringLiteral("BNDL");
    } else if (ext == QLatin1String("framework")) {
        // A framework has its executable at the top of the bundle, so the bundle folder itself
        // plays the part of the MacOS folder: for "Kit.framework" with the executable name "Kit",
        // the file looked for is "Kit.framework/Kit". Its Info.plist lies inside Resources.
        macOSFolder = file;
        // The handle names the Resources item itself, a link as it is.
        ResourcesFolder = file->child(QStringLiteral("Resources"));
        plistFile = ResourcesFolder ? ResourcesFolder->child(QStringLiteral("Info.plist")) : nullptr;
        expected = QStringLiteral("FMWK");
    } else {
        // An unknown extension is accepted when the folder is laid out like a bundle. Contents
        // must be a real folder here, since the name gives no other hint.
        const fw::FileRef contents = file->child(QStringLiteral("Contents"));
        if (!contents || !contents->exists() || !contents->isFolder()) {
            error = kerrorUnhandledBundleType();
            return;
        }
        ResourcesFolder = contents->child(QStringLiteral("Resources"));
        macOSFolder = contents->child(QStringLiteral("MacOS"));
        plistFile = contents->child(QStringLiteral("Info.plist"));
    }

    // Missing and unreadable are told apart before the read, so each gets its own caption; what
    // fails after that is reported with the reader's reason.
    if (!plistFile || !plistFile->exists()) {
        error = kErrorPlistMissing();
        return;
    }
    if (!plistFile->isReadable()) {
        error = kErrorPlistPermissionsWrong();
        return;
    }
    QString reason;
    infoDictionary = readInfoDictionary(plistFile->nativePath(), reason);
    if (!infoDictionary) {
        // The reader's own reason says what is wrong with the file.
        error = kerrorplistfailed();
        if (!reason.isEmpty())
            error += QLatin1Char(' ') + reason;
        return;
    }

    // A mismatch doesn't end the examination, so the executable and identifier are still checked,
    // and a problem found there replaces this message. A plist with no package type reads as empty
    // text and so counts as a mismatch whenever a type is expected.
    if (!expected.isEmpty() && packageType().compare(expected, Qt::CaseInsensitive) != 0)
        error = kerrorIncorrectPackageType();

    // The raw texts: a name that could reach outside the bundle is a fault of
    // the bundle, reported, and never joined to a path.
    const QString executable = plistText(infoDictionary, "CFBundleExecutable");
    // A bundle that names no executable, or has no folder for one, skips this block without an
    // error, as a bundle may hold resources only.
    if (!executable.isEmpty() && macOSFolder && macOSFolder->exists()) {
        if (!macOSFolder->isReadable()) {
            error = kerrorExecutablePermissionsAreWrong();
            return;
        }
        // Must come before child() below, which is given the name as a path component.
        if (!ApplicationObject::isSingleName(executable)) {
            error = replaceFirst(kInvalidExecutableName, QStringLiteral("<fileName>"), executable);
            return;
        }
        executableFile = macOSFolder->child(executable);
        if (!executableFile || !executableFile->exists()) {
            // Cleared so that a non-null executableFile means the file existed when the bundle was
            // examined.
            executableFile = nullptr;
            error = replaceFirst(kErrorExecutableFileNotFound(), QStringLiteral("<fileName>"), executable);
            return;
        }
    }

    const QString identifier = plistText(infoDictionary, "CFBundleIdentifier");
    // An absent identifier and an invalid one give different messages, which is why the raw text
    // is used here: bundleIdentifier() returns empty text for both.
    if (identifier.isEmpty())
        error = kMissingBundleIdentifier;
    else if (!ApplicationObject::isSingleName(identifier))
        error = replaceFirst(kInvalidBundleIdentifier, QStringLiteral("<bundleID>"), identifier);
}

QString TWBundle::packageType() const { return plistText(infoDictionary, "CFBundlePackageType"); }

QString TWBundle::bundleIdentifier() const {
    const QString id = plistText(infoDictionary, "CFBundleIdentifier");
    return ApplicationObject::isSingleName(id) ? id : QString();
}

// The name is checked again at each call, since the dictionary keeps the raw entry even after the
// constructor has refused it.
QString TWBundle::executableName() const {
    const QString name = plistText(infoDictionary, "CFBundleExecutable");
    return ApplicationObject::isSingleName(name) ? name : QString();
}

QString TWBundle::versionString() const {
    const QString shortVersion = plistText(infoDictionary, "CFBundleShortVersionString");
    const QString version = plistText(infoDictionary, "CFBundleVersion");
    // With "1.2" as the short version and "34" as the build version the result is "1.2 (34)";
    // without a short version it is just "34".
    if (!shortVersion.isEmpty())
        return shortVersion + QStringLiteral(" (") + version + QLatin1Char(')');
    return version;
}
