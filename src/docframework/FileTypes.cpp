/*
 * Builds the fixed file types and answers questions about them by name or by extension. Each set's
 * _Initialize passes its types to make, which puts one shared object both into the set's slot and
 * into the registry. Before that call the set's accessors answer null and look-ups by name don't
 * find its types. Filters and drop checks go from a text of names through typeNamed to the
 * registered types, then to their extensions. A mutex guards the registry's list, the state that
 * the sets and look-ups share.
 */
#include "docframework/FileTypes.h"

#include <QMutex>
#include <QStringList>

#include "docframework/TWDocumentController.h"

namespace {

QString withoutDots(QString text) { return text.remove(QLatin1Char('.')); }

struct Registry {
    QMutex lock;
    QList<FileTypeRef> types;
};
Registry& registry() {
    static Registry r;
    return r;
}

FileTypeRef make(FileTypeRef& slot, const char* name, const char* extensions, const char* macType,
                 const char* macCreator) {
    // A new object at each call: running a set's _Initialize twice would leave the slot on the
    // second object while look-ups by name still find the first.
    slot = std::make_shared<FileType>();
    slot->name = QString::fromUtf8(name);
    slot->extensions = QString::fromUtf8(extensions);
    slot->macType = QString::fromUtf8(macType);
    slot->macCreator = QString::fromUtf8(macCreator);
    FileTypeRegistry::registerFileType(slot);
    return slot;
}

} // namespace

bool FileType::isFileType(const QString& extension) const {
    const QString wanted = withoutDots(extension).trimmed();
    // Splitting keeps empty parts, so an empty extension matches a type whose text is empty or
    // ends in a semicolon. For "dmg; udif" the items are "dmg" and " udif", and the trim below
    // lets "UDIF" match the second.
    const QStringList items = withoutDots(extensions).split(QLatin1Char(';'));
    for (const QString& item : items) {
        if (item.trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

namespace FileTypeRegistry {

void registerFileType(const FileTypeRef& type) {
    // Null is kept out because the look-ups dereference each entry without a check.
    if (!type)
        return;
    QMutexLocker guard(&registry().lock);
    registry().types.append(type);
}

// The list is copied under the lock and searched after its release, so a type registered meanwhile
// can't disturb a running loop. The types themselves are shared, not copied.
QList<FileTypeRef> registered() {
    QMutexLocker guard(&registry().lock);
    return registry().types;
}

FileTypeRef typeForFile(const fw::FileRef& file) {
    if (!file)
        return nullptr;
    const QString extension = TWDocumentController::fileExtension(file);
    for (const FileTypeRef& type : registered()) {
        if (type->isFileType(extension))
            return type;
    }
    return nullptr;
}

FileTypeRef typeNamed(const QString& name) {
    for (const FileTypeRef& type : registered()) {
        if (type->name.compare(name, Qt::CaseInsensitive) == 0)
            return type;
    }
    return nullptr;
}

// Keeps the order of the names and silently drops unknown ones. The semicolon that ends an All
// text yields no entry, as empty parts are skipped.
QList<FileTypeRef> typesInList(const QString& names) {
    QList<FileTypeRef> out;
    for (const QString& name : names.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (FileTypeRef type = typeNamed(name.trimmed()))
            out.append(type);
    }
    return out;
}

QString dialogFilter(const QString& names) {
    QStringList filters;
    for (const FileTypeRef& type : typesInList(names)) {
        QStringList patterns;
        // For Disk Image, "dmg; udif" gives *.dmg and *.udif, and the entry reads "Disk Image
        // (*.dmg *.udif)".
        for (const QString& item : withoutDots(type->extensions).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            patterns << QStringLiteral("*.") + item.trimmed();
        filters << type->name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    // Qt's file dialog separates its filters with two semicolons. When no name is known the text
    // is empty.
    return filters.join(QStringLiteral(";;"));
}

bool acceptsFile(const QStringList& typeNames, const QString& path) {
    // A name without a dot has no extension here (the registry's own look-up
    // takes the whole name then): "sh" is no bash script.
    QString name = path;
    // A folder's path may end in slashes: "/a/Foo.app/" becomes "/a/Foo.app", then "Foo.app", and
    // its extension is "app". The size test leaves a lone "/" standing.
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only a dot after the first character counts, so ".plist" has no extension, while "a.tar.gz"
    // has "gz".
    const QString extension = dot > 0 ? name.mid(dot + 1) : QString();
    for (const QString& entry : typeNames) {
        for (const QString& typeName : entry.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (typeName.trimmed() == QLatin1String("????"))
                return true;
            const FileTypeRef type = typeNamed(typeName.trimmed());
            // isFileType would match an empty extension against an empty item, hence the test
            // before it.
            if (type && !extension.isEmpty() && type->isFileType(extension))
                return true;
        }
    }
    return false;
}

} // namespace FileTypeRegistry

namespace supportedImageFiles {
namespace {
FileTypeRef pPng, pImageGif, pImageTiff, pImageJpeg2000Image, pPhotoshop, pWindowsBitmap, pJpeg;
}
void _Initialize() {
    make(pPng, "image/png", ".png", "PNGf", "ogle");
    make(pImageGif, "image/gif", ".gif", "GIFf", "prvw");
    make(pImageTiff, "image/tiff", ".jfx;.tif;.tiff", "TIFF", "????");
    make(pImageJpeg2000Image, "image/jpeg2000-image", ".jp2", "jp2 ", "ogle");
    make(pPhotoshop, "Photoshop", ".psd", "", "");
    make(pWindowsBitmap, "Windows Bitmap", ".bmp", "", "");
    make(pJpeg, "image/jpeg", ".jpg;.jpeg;.jpe", "JPEG", "ogle");
}
FileTypeRef Png() { return pPng; }
FileTypeRef Jpeg() { return pJpeg; }
// These names must match the ones given to make, letter case aside, since typesInList drops a name
// it can't find.
QString All() {
    return QStringLiteral("image/png;image/gif;image/tiff;image/jpeg2000-image;Photoshop;Windows Bitmap;");
}
} // namespace supportedImageFiles

namespace IconFiles {
namespace {
FileTypeRef pICNS, pICO;
}
void _Initialize() {
    make(pICNS, "Apple icon image", "icns", "", "");
    make(pICO, "Windows icon image", "ico", "", "");
}
FileTypeRef ICNS() { return pICNS; }
QString All() { return QStringLiteral("Apple icon image;Windows icon image;"); }
} // namespace IconFiles

namespace XojoFormats {
namespace {
FileTypeRef pxojo_script_file, pRealBasicScript;
}
void _Initialize() {
    make(pxojo_script_file, "Xojo Script", "xojo_script", "TEXT", "");
    make(pRealBasicScript, "Real Basic Script", ".rbs", "TEXT", "");
}
FileTypeRef xojo_script_file() { return pxojo_script_file; }
FileTypeRef RealBasicScript() { return pRealBasicScript; }
QString All() { return QStringLiteral("Xojo Script;Real Basic Script;"); }
} // namespace XojoFormats

namespace Otherformats {
namespace {
FileTypeRef pApplicationBundles, pZipFiles, pBeanieBabies, pProvisioningProfile, pAppleHelpBooks,
    pPropertyListFiles, pEntitlementFiles, pLogFile, pInstallerPackage, pBashScript, pDMGCanvasTemplate, pDMG,
    pPlainText;
}
void _Initialize() {
    make(pApplicationBundles, "Application", "app", "", "");
    make(pZipFiles, "Zip Files", "zip", "", "");
    make(pBeanieBabies, "Beanie Babies", ".beanies", "", "");
    make(pProvisioningProfile, "Provisioning Profile", "provisionprofile", "", "");
    make(pAppleHelpBooks, "Apple Help Book", "help", "", "");
    make(pPropertyListFiles, "Property List", "plist", "", "");
    make(pEntitlementFiles, "Entitlement File", "entitlements", "", "");
    make(pLogFile, "Log File", "log", "", "");
    make(pInstallerPackage, "Installer Package", "pkg", "", "");
    make(pBashScript, "Bash Script", "sh", "", "");
    make(pDMGCanvasTemplate, "DMG Canvas Template", "dmgcanvas", "", "");
    // The blank after the semicolon may stay, as isFileType and dialogFilter trim each item.
    make(pDMG, "Disk Image", "dmg; udif", "devi", "");
    // Reports saved as plain text; named by its MIME type, as the save
    // dialogs ask for it.
    make(pPlainText, "text/plain", "txt", "TEXT", "");
}
FileTypeRef ApplicationBundles() { return pApplicationBundles; }
FileTypeRef PropertyListFiles() { return pPropertyListFiles; }
FileTypeRef EntitlementFiles() { return pEntitlementFiles; }
FileTypeRef LogFile() { return pLogFile; }
FileTypeRef InstallerPackage() { return pInstallerPackage; }
FileTypeRef BashScript() { return pBashScript; }
FileTypeRef DMGCanvasTemplate() { return pDMGCanvasTemplate; }
FileTypeRef DMG() { return pDMG; }
FileTypeRef PlainText() { return pPlainText; }
} // namespace Otherformats
