/*
 * Supplies the one object that answers for the running program, and lets the shell swap it at run
 * time. currentApplicationObject() reads the registered pointer under a mutex and falls back to a
 * lazily built default, and App() hands out a plain reference to the same object. Registration
 * moves the previous object to a retired list instead of dropping it, which is what keeps those
 * references valid.
 */
#include "bridge/ApplicationObject.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <vector>

#include "bridge/ApplicationResources.h"
#include "bridge/ObjCGuard.h"
#include "macos/Application.h"

namespace {
QMutex g_mutex;
// Read and replaced under g_mutex, as g_retired is; null means that the default answers.
std::shared_ptr<const ApplicationObject> g_registered;
// Objects replaced by a later registration stay alive, so that a reference
// App() gave out never dangles.
std::vector<std::shared_ptr<const ApplicationObject>> g_retired;

std::shared_ptr<const ApplicationObject> defaultObject() {
    // Built once, on first use, and held by this static, so a reference to the default outlives
    // the shared pointer returned here.
    static const auto object = std::make_shared<const DefaultApplicationObject>();
    return object;
}
} // namespace

bool ApplicationObject::isSingleName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

fw::FileRef ApplicationObject::dataFolder() const { return Halyard2015::applicationSupport(true); }

fw::FileRef ApplicationObject::cachesFolder() const {
    return Halyard2015::programFolder(Halyard2015::UserPlace::Caches, true);
}

QString DefaultApplicationObject::bundleIdentifier() const {
    const QString running =
        objcGuard([] { return macos::NSRunningApplication::currentApplication()->bundleIdentifier(); });
    // An empty identifier, or one such as "a/b", could not name a folder, so the fixed one stands
    // in.
    return isSingleName(running) ? running : QString::fromLatin1(kDefaultBundleIdentifier);
}

ApplicationVersion DefaultApplicationObject::version() const {
    ApplicationVersion v;
    const QString text = QCoreApplication::applicationVersion();
    const QStringList parts = text.split(QLatin1Char('.'));
    v.shortVersion = text;
    // "2.5.1" gives 2, 5 and 1. A missing part or one that isn't a plain number gives 0: "2.5b3"
    // has minor 0 and bug 0. nonRelease keeps its default of 0.
    v.major = parts.value(0).toInt();
    v.minor = parts.value(1).toInt();
    v.bug = parts.value(2).toInt();
    return v;
}

QWidget* DefaultApplicationObject::firstDocWindow(bool) const { return nullptr; }

std::shared_ptr<const ApplicationObject> currentApplicationObject() {
    QMutexLocker lock(&g_mutex);
    return g_registered ? g_registered : defaultObject();
}

const ApplicationObject& App() {
    // The temporary shared pointer ends here; g_registered, g_retired or the default's static
    // still holds the object.
    return *currentApplicationObject();
}

void registerApplicationObject(std::shared_ptr<const ApplicationObject> app) {
    QMutexLocker lock(&g_mutex);
    // Retire the old object before the assignment below drops the last pointer kept here.
    if (g_registered)
        g_retired.push_back(g_registered);
    g_registered = std::move(app);
}
