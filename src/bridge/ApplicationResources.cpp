#include "bridge/ApplicationResources.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include "bridge/ObjCGuard.h"
#include "framework/SystemLog.h"
#include "macos/Application.h"
#include "macos/Bundle.h"

namespace {
// The two caches are read and written from the main thread and from worker
// threads, which here run truly at once.
QMutex g_cacheMutex;
fw::FileRef g_resourcesFolder;
QString g_bundlePath;
// The pictures are read on the main thread only.
QImage g_highlightedRow;
QImage g_popupMenuIcon;
} // namespace

namespace Halyard2015 {

fw::FileRef applicationSupport(bool create) {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return nullptr;
    QString identifier = App().bundleIdentifier();
    if (!ApplicationObject::isSingleName(identifier)) {
        fw::systemLog(QStringLiteral("Halyard2015.applicationSupport the bundle identifier \"%1\" cannot name a "
                                     "folder; using %2")
                          .arg(identifier, QString::fromLatin1(ApplicationObject::kDefaultBundleIdentifier)));
        identifier = QString::fromLatin1(ApplicationObject::kDefaultBundleIdentifier);
    }
    const QString path = QDir(base).filePath(identifier);
    if (create && !QFileInfo(path).isDir()) {
        if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
            fw::systemLog(QStringLiteral("Halyard2015.applicationSupport unable to create ") + path);
    }
    return fw::FileHandle::make(path);
}

QString versionString(const ApplicationObject& app) {
    const ApplicationVersion v = app.version();
    if (!v.shortVersion.isEmpty())
        return QStringLiteral("%1 (%2)").arg(v.shortVersion).arg(v.major);
    if (v.bug > 0)
        return QStringLiteral("%1.%2.%3 (%4)").arg(v.major).arg(v.minor).arg(v.bug).arg(v.nonRelease);
    return QStringLiteral("%1.%2 (%3)").arg(v.major).arg(v.minor).arg(v.nonRelease);
}

QString architecture(const ApplicationObject&) { return QStringLiteral("i386"); }

macos::id sharedApplication() {
    return objcGuard([] { return static_cast<macos::id>(macos::NSApplication::sharedApplication()); });
}

} // namespace Halyard2015

namespace Halyard2014 {

fw::FileRef resources(const ApplicationObject&) {
    QMutexLocker lock(&g_cacheMutex);
    if (!g_resourcesFolder || !g_resourcesFolder->exists()) {
        const QString path = objcGuard([] { return macos::NSBundle::mainBundle()->resourcePath(); });
        g_resourcesFolder = fw::FileHandle::make(path);
    }
    return g_resourcesFolder;
}

QString bundlePath(const ApplicationObject&) {
    QMutexLocker lock(&g_cacheMutex);
    if (g_bundlePath.isEmpty())
        g_bundlePath = objcGuard([] { return macos::NSBundle::mainBundle()->bundlePath(); });
    return g_bundlePath;
}

QString helpBookName(const ApplicationObject&) {
    return objcGuard([] {
        macos::NSBundle* main = macos::NSBundle::mainBundle();
        if (!main || !main->infoDictionary())
            return QString();
        return macos::toQString(main->infoDictionary()->objectForKey(QStringLiteral("CFBundleHelpBookName")));
    });
}

void displayAnchor(const QString& anchor, const QString& bookName) {
    objcGuard([&] { (void)macos::NSHelpManager::sharedHelpManager()->openHelpAnchor(anchor, bookName); });
}

macos::id NSApplicationRef() { return Halyard2015::sharedApplication(); }

} // namespace Halyard2014

namespace {

// Opens the picture once; a failure leaves nothing held. Lists ask for
// their pictures at every cell they paint: a missing file is seen by one
// look, not by the reader's search through every format's extension.
QImage heldPicture(QImage& held, const char* name) {
    if (held.isNull()) {
        const fw::FileRef folder = Halyard2014::resources();
        const fw::FileRef file = folder ? folder->child(QString::fromLatin1(name)) : nullptr;
        QImage image;
        if (file && file->exists() && image.load(file->nativePath()))
            held = image;
    }
    return held;
}

} // namespace

QImage highlightedRow2x() { return heldPicture(g_highlightedRow, "highlightedRow@2x.png"); }

QImage popupMenuIcon() { return heldPicture(g_popupMenuIcon, "popupMenuIcon.png"); }

void forgetApplicationResources() {
    {
        QMutexLocker lock(&g_cacheMutex);
        g_resourcesFolder = nullptr;
        g_bundlePath.clear();
    }
    g_highlightedRow = QImage();
    g_popupMenuIcon = QImage();
}
