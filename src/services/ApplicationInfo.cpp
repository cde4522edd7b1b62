/*
 * Holds one process-wide provider behind a mutex and turns bundle identifiers into folders under
 * the user's generic data location, a step the default provider shares through dataFolderFor.
 */
#include "services/ApplicationInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include "framework/SystemLog.h"

namespace {
QMutex g_mutex;
// Returns a reference to the shared slot itself, so callers hold g_mutex while they use it.
std::shared_ptr<const ApplicationInfo>& registered() {
    static std::shared_ptr<const ApplicationInfo> info;
    return info;
}
} // namespace

std::shared_ptr<const ApplicationInfo> ApplicationInfo::current() {
    {
        // Test and copy share one lock, so setCurrent cannot empty the slot between them; the
        // returned copy keeps a replaced provider alive.
        QMutexLocker lock(&g_mutex);
        if (registered())
            return registered();
    }
    static const auto fallback = std::make_shared<const DefaultApplicationInfo>();
    return fallback;
}

void ApplicationInfo::setCurrent(std::shared_ptr<const ApplicationInfo> info) {
    QMutexLocker lock(&g_mutex);
    registered() = std::move(info);
}

fw::FileRef ApplicationInfo::dataFolderFor(const QString& identifier) {
    // The identifier must stay a single path component: "a/b" would nest and ".." would name the
    // parent of base, while "com.example" passes.
    if (identifier.isEmpty() || identifier == QLatin1String(".") || identifier == QLatin1String("..") ||
        identifier.contains(QLatin1Char('/')) || identifier.contains(QLatin1Char('\\')) ||
        identifier.contains(QChar(0))) {
        fw::systemLog(QStringLiteral("ApplicationInfo.dataFolder the bundle identifier \"") + identifier +
                      QStringLiteral("\" cannot name a folder"));
        return nullptr;
    }
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        fw::systemLog(QStringLiteral("ApplicationInfo.dataFolder there is no data location for this user"));
        return nullptr;
    }
    const QString path = QDir(base).filePath(identifier);
    // mkpath also succeeds when the folder already exists, so repeated calls are fine.
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir()) {
        fw::systemLog(QStringLiteral("ApplicationInfo.dataFolder unable to create ") + path);
        return nullptr;
    }
    return fw::FileHandle::make(path);
}

QString DefaultApplicationInfo::bundleIdentifier() const { return QString::fromLatin1(kBundleIdentifier); }

fw::FileRef DefaultApplicationInfo::dataFolder() const { return dataFolderFor(bundleIdentifier()); }
