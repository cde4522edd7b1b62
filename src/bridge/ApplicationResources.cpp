#include "bridge/ApplicationResources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QSysInfo>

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

namespace {

// The child of `base` named by App()'s bundle identifier, or by the
// program's fixed one when that cannot name a folder.
fw::FileRef identifiedFolder(const QString& base, bool create, const char* caller) {
    if (base.isEmpty())
        return nullptr;
    QString identifier = App().bundleIdentifier();
    if (!ApplicationObject::isSingleName(identifier)) {
        fw::systemLog(QStringLiteral("Halyard2015.%1 the bundle identifier \"%2\" cannot name a folder; using %3")
                          .arg(QLatin1String(caller), identifier,
                               QString::fromLatin1(ApplicationObject::kDefaultBundleIdentifier)));
        identifier = QString::fromLatin1(ApplicationObject::kDefaultBundleIdentifier);
    }
    const QString path = QDir(base).filePath(identifier);
    if (create && !QFileInfo(path).isDir()) {
        if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
            fw::systemLog(QStringLiteral("Halyard2015.%1 unable to create ").arg(QLatin1String(caller)) + path);
    }
    return fw::FileHandle::make(path);
}

// A base directory as the XDG rules give it: the variable when it holds an
// absolute path, else the fallback under the home folder. (Qt of Debian 12
// knows no state location.)
QString xdgBase(const char* variable, const QString& fallback) {
    const QString set = qEnvironmentVariable(variable);
    if (set.startsWith(QLatin1Char('/')))
        return set;
    const QString home = QDir::homePath();
    return home.isEmpty() || home == QLatin1String("/") ? QString() : QDir(home).filePath(fallback);
}

} // namespace

fw::FileRef applicationSupport(bool create) {
    return identifiedFolder(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), create,
                            "applicationSupport");
}

fw::FileRef programFolder(UserPlace place, bool create) {
    if (place == UserPlace::Caches)
        return identifiedFolder(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation), create,
                                "programFolder");
    return identifiedFolder(xdgBase("XDG_STATE_HOME", QStringLiteral(".local/state")), create, "programFolder");
}

void moveFromDataFolder(const fw::FileRef& folder, const QStringList& names) {
    const fw::FileRef data = applicationSupport(false);
    if (!folder || !data || QDir::cleanPath(data->nativePath()) == QDir::cleanPath(folder->nativePath()))
        return;
    for (const QString& name : names) {
        const QString from = QDir(data->nativePath()).filePath(name);
        const QString to = QDir(folder->nativePath()).filePath(name);
        QFileInfo old(from);
        if (!old.isFile() || old.isSymLink() || QFileInfo(to).exists() || QFileInfo(to).isSymLink())
            continue;
        if (!QFileInfo(folder->nativePath()).isDir() && !QDir().mkpath(folder->nativePath())) {
            fw::systemLog(QStringLiteral("Halyard2015.moveFromDataFolder unable to create ") + folder->nativePath());
            return;
        }
        // Across file systems Qt copies, and removes the old file only once
        // the copy is whole.
        if (!QFile::rename(from, to))
            fw::systemLog(QStringLiteral("Halyard2015.moveFromDataFolder unable to move %1 to %2").arg(from, to));
    }
}

QString versionString(const ApplicationObject& app) {
    const ApplicationVersion v = app.version();
    if (!v.shortVersion.isEmpty())
        return QStringLiteral("%1 (%2)").arg(v.shortVersion).arg(v.major);
    if (v.bug > 0)
        return QStringLiteral("%1.%2.%3 (%4)").arg(v.major).arg(v.minor).arg(v.bug).arg(v.nonRelease);
    return QStringLiteral("%1.%2 (%3)").arg(v.major).arg(v.minor).arg(v.nonRelease);
}

QString architecture(const ApplicationObject&) {
    // The machine the program runs on, by the names the Mac gives its
    // processors ("x86_64", "arm64", "i386"): the diagnostic reports users
    // send name it, and a fixed name there would send support the wrong way.
    return QSysInfo::currentCpuArchitecture();
}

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
