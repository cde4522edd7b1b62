/*
 * Maps macOS paths to local ones under a root folder and back. The root is looked up on each call:
 * the override first, then the environment, then the staged folder. The mutex guards only the
 * override.
 */
#include "macos/PlatformRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#ifndef CRATELOOM_DEFAULT_STAGE_ROOT
#define CRATELOOM_DEFAULT_STAGE_ROOT ""
#endif

namespace macos {

namespace {
QMutex g_mutex;
QString g_override;
bool g_hasOverride = false;

QString stagedRoot() {
    // The build stages "platform-root" in the build folder; the program lives
    // a level or two below it.
    if (QCoreApplication::instance()) {
        QDir dir(QCoreApplication::applicationDirPath());
        // Looks in the program's folder and up to three above it: from "/b/x/y" also "/b/x", "/b"
        // and "/".
        for (int up = 0; up < 4; ++up) {
            const QString candidate = dir.filePath(QStringLiteral("platform-root"));
            if (QFileInfo(candidate).isDir())
                return QDir::cleanPath(candidate);
            if (!dir.cdUp())
                break;
        }
    }
    const QString staged = qEnvironmentVariable("CRATELOOM_STAGED_ROOT");
    if (!staged.isEmpty())
        return QDir::cleanPath(staged);
    return QString::fromUtf8(CRATELOOM_DEFAULT_STAGE_ROOT);
}
} // namespace

void setPlatformRoot(const QString& root) {
    QMutexLocker lock(&g_mutex);
    g_override = root.isEmpty() ? QString() : QDir::cleanPath(root);
    g_hasOverride = !root.isEmpty();
}

QString platformRoot() {
    {
        // The inner block ends the lock before the environment and disk are consulted.
        QMutexLocker lock(&g_mutex);
        if (g_hasOverride)
            return g_override;
    }
    const QString env = qEnvironmentVariable("CRATELOOM_PLATFORM_ROOT");
    if (!env.isEmpty())
        return QDir::cleanPath(env);
    return stagedRoot();
}

QString platformPath(const QString& macPath) {
    const QString root = platformRoot();
    if (root.isEmpty() || !macPath.startsWith(QLatin1Char('/')))
        return macPath;
    // The added "/" keeps "/r/root2" from passing as a path under "/r/root".
    if (macPath == root || macPath.startsWith(root + QLatin1Char('/')))
        return macPath;
    return root + macPath;
}

QString macPathOf(const QString& localPath) {
    const QString root = platformRoot();
    if (root.isEmpty())
        return localPath;
    if (localPath == root)
        return QStringLiteral("/");
    // Cutting only the root's length keeps the slash: with root "/r", "/r/Applications" gives
    // "/Applications".
    if (localPath.startsWith(root + QLatin1Char('/')))
        return localPath.mid(root.size());
    return localPath;
}

} // namespace macos
