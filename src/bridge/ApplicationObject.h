#pragma once
// What the bridge and the services need of the application object, which
// lies above them (the `App` accessor): its bundle identifier, its data
// folder, its version fields and its frontmost document window. The
// application shell registers its object at start-up; until then, and in
// tests, a default answers for the program.
#include <QString>
#include <cstdint>
#include <memory>

#include "framework/FileHandle.h"

class QWidget;

// The version fields the build gives the application.
struct ApplicationVersion {
    QString shortVersion;
    int32_t major = 0;
    int32_t minor = 0;
    int32_t bug = 0;
    int32_t nonRelease = 0;
};

class ApplicationObject {
public:
    static constexpr const char* kDefaultBundleIdentifier = "com.crateloom.Crateloom";

    virtual ~ApplicationObject() = default;

    // The running application's bundle identifier.
    virtual QString bundleIdentifier() const = 0;
    // The program's data folder: Halyard2015::applicationSupport with creation.
    virtual fw::FileRef dataFolder() const;
    // The program's caches folder: Halyard2015::programFolder of the caches, with creation.
    virtual fw::FileRef cachesFolder() const;
    virtual ApplicationVersion version() const = 0;
    // The frontmost document window (visible ones only when asked); nullptr for none.
    virtual QWidget* firstDocWindow(bool visibleOnly) const = 0;

    // Whether a text can name one file or folder inside another: not empty,
    // not "." or "..", no path separator and no zero character.
    static bool isSingleName(const QString& name);
};

// The default: the running application's identifier when it has a usable
// one, else kDefaultBundleIdentifier; the version of the Qt application; no
// document windows.
class DefaultApplicationObject : public ApplicationObject {
public:
    QString bundleIdentifier() const override;
    ApplicationVersion version() const override;
    QWidget* firstDocWindow(bool visibleOnly) const override;
};

// The single application object: the registered one, else the default.
const ApplicationObject& App();
std::shared_ptr<const ApplicationObject> currentApplicationObject();
// The shell registers its object at start-up; nullptr goes back to the default.
void registerApplicationObject(std::shared_ptr<const ApplicationObject> app);
