#pragma once
// What the services need of the application object, which lies above them:
// its bundle identifier and its data folder. The application shell registers
// its own at start-up; until then a default answers with the program's fixed
// identifier.
#include <QString>
#include <memory>

#include "framework/FileHandle.h"

class ApplicationInfo {
public:
    virtual ~ApplicationInfo() = default;

    // The running application's bundle identifier; empty when it has none.
    virtual QString bundleIdentifier() const = 0;
    // The program's data folder, created when missing; nullptr when it
    // cannot be made.
    virtual fw::FileRef dataFolder() const = 0;

    // The registered provider, else the default.
    static std::shared_ptr<const ApplicationInfo> current();
    // nullptr goes back to the default.
    static void setCurrent(std::shared_ptr<const ApplicationInfo> info);

    // The folder named by the identifier in the user's data location,
    // created when missing. An identifier that cannot name one folder (empty,
    // "." or "..", or holding a path separator) gives nullptr, as does a
    // folder that cannot be created; both are logged.
    static fw::FileRef dataFolderFor(const QString& identifier);
};

// The program's own answers before the shell has registered anything.
class DefaultApplicationInfo : public ApplicationInfo {
public:
    static constexpr const char* kBundleIdentifier = "com.crateloom.Crateloom";

    QString bundleIdentifier() const override;
    fw::FileRef dataFolder() const override;
};
