/*
 * Finds a bundle's folder, reads its Info.plist once at construction and answers questions about
 * its resources, executable and identifier from the path and that dictionary. mainBundle builds
 * the program's bundle on first use and keeps it in a global that a mutex guards together with the
 * path override; setMainBundlePath drops it so that the next call builds a new one. Folder layouts
 * are looked up on disk at each call, while the dictionary stays as first read.
 */
#include "macos/Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include "macos/PropertyList.h"

namespace macos {

MACOS_DEFINE_CLASS(NSBundle, Object, "mainBundle", "bundleWithPath:", "bundlePath", "resourcePath",
                   "executablePath", "infoDictionary", "objectForInfoDictionaryKey:", "bundleIdentifier",
                   "pathForResource:ofType:")

namespace {
QMutex g_mainMutex;
QString g_mainOverride;
Strong g_main;

QString defaultMainBundlePath() {
    const QString env = qEnvironmentVariable("CRATELOOM_MAIN_BUNDLE");
    // A value that names no folder is passed over, and the default search goes on.
    if (!env.isEmpty() && QFileInfo(env).isDir())
        return QDir::cleanPath(QFileInfo(env).absoluteFilePath());
    // applicationDirPath needs an application object; before there is one the current folder
    // stands in.
    if (!QCoreApplication::instance())
        return QDir::currentPath();
    QDir dir(QCoreApplication::applicationDirPath());
    // <name>.app/Contents/MacOS/<program>
    if (dir.dirName() == QLatin1String("MacOS") && dir.cdUp() && dir.dirName() == QLatin1String("Contents") &&
        dir.cdUp() && dir.dirName().endsWith(QLatin1String(".app"), Qt::CaseInsensitive))
        return dir.absolutePath();
    // Asked anew, since the cdUp calls may have moved dir part of the way up.
    return QCoreApplication::applicationDirPath();
}

// A bundle is outside input: its Info.plist may be a pipe or a device, which
// the checked read refuses rather than waiting on.
NSDictionary* readInfoPlist(const QString& path) {
    id root = NSPropertyListSerialization::propertyListWithContentsOfFile(path, NSPropertyListSerialization::Immutable);
    // A root that isn't a dictionary gives null. The result is retained for the caller, who must
    // release it.
    auto* dict = dynamic_cast<NSDictionary*>(root);
    return dict ? static_cast<NSDictionary*>(dict->retain()) : nullptr;
}
} // namespace

NSBundle::NSBundle(QString path) : m_path(std::move(path)) {
    QString plist = contentsPath() + QStringLiteral("/Info.plist");
    if (!QFileInfo(plist).isFile() && QFileInfo(m_path + QStringLiteral("/Resources/Info.plist")).isFile())
        plist = m_path + QStringLiteral("/Resources/Info.plist");
    m_info = readInfoPlist(plist);
    // After this m_info is not null, which the lookups below rely on: they use it unchecked.
    if (!m_info)
        m_info = new NSDictionary();
}

NSBundle::~NSBundle() {
    if (m_info)
        m_info->release();
}

NSBundle* NSBundle::mainBundle() {
    QMutexLocker lock(&g_mainMutex);
    if (!g_main) {
        const QString path = g_mainOverride.isEmpty() ? defaultMainBundlePath() : g_mainOverride;
        g_main = Strong::adopt(new NSBundle(path));
    }
    // Retained and autoreleased, so that a thread keeps its bundle while the
    // main bundle is being replaced.
    return static_cast<NSBundle*>(g_main.get()->retain()->autorelease());
}

void NSBundle::setMainBundlePath(const QString& path) {
    QMutexLocker lock(&g_mainMutex);
    g_mainOverride = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    g_main = Strong();
}

NSBundle* NSBundle::bundleWithPath(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return nullptr;
    auto* b = new NSBundle(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    b->autorelease();
    return b;
}

// A bundle without a Contents folder, such as a framework, is its own contents folder.
QString NSBundle::contentsPath() const {
    const QString contents = m_path + QStringLiteral("/Contents");
    return QFileInfo(contents).isDir() ? contents : m_path;
}

QString NSBundle::resourcePath() const {
    const QString contents = m_path + QStringLiteral("/Contents");
    // With a Contents folder the answer is Contents/Resources whether or not that exists.
    if (QFileInfo(contents).isDir())
        return contents + QStringLiteral("/Resources");
    const QString resources = m_path + QStringLiteral("/Resources");
    return QFileInfo(resources).isDir() ? resources : m_path;
}

QString NSBundle::executablePath() const {
    const QString name = toQString(m_info->objectForKey(QStringLiteral("CFBundleExecutable")));
    // A name that is no single file name does not name a file of this bundle.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')))
        return QString();
    // "Tool" in "/A.app" gives "/A.app/Contents/MacOS/Tool", or "/A.app/Tool" without a Contents
    // folder. The file itself isn't checked.
    const QString contents = m_path + QStringLiteral("/Contents");
    const QString folder = QFileInfo(contents).isDir() ? contents + QStringLiteral("/MacOS") : m_path;
    return folder + QLatin1Char('/') + name;
}

NSDictionary* NSBundle::infoDictionary() const { return m_info; }

id NSBundle::objectForInfoDictionaryKey(const QString& key) const { return m_info->objectForKey(key); }

QString NSBundle::bundleIdentifier() const {
    return toQString(m_info->objectForKey(QStringLiteral("CFBundleIdentifier")));
}

// Slashes and ".." are refused, so the result lies directly in the resource folder. exists() also
// accepts a folder, so a resource may be one.
QString NSBundle::pathForResource(const QString& name, const QString& type) const {
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || type.contains(QLatin1Char('/')) ||
        name == QLatin1String(".."))
        return QString();
    const QString file = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    const QString path = resourcePath() + QLatin1Char('/') + file;
    return QFileInfo::exists(path) ? path : QString();
}

QString NSBundle::description() const {
    return QStringLiteral("NSBundle <%1>").arg(m_path);
}

} // namespace macos
