#pragma once
// Application bundles for the bundle scanner and the framework validator:
// applications, plug-ins and helpers with Mach-O executables, and frameworks
// in the versioned layout or damaged in the ways the validator must see.
#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

namespace fixtures {

// A small Intel 64-bit executable with a UUID that links only libSystem.
QByteArray plainExecutable();

// An application-like bundle (.app, .plugin, .bundle, .xpc ...) with an
// identifier and a package type; returns the executable's path.
QString writeApplication(const QString& bundlePath, const QString& executableName, const QString& identifier,
                         const QByteArray& executable = plainExecutable(), const QString& packageType = QStringLiteral("APPL"),
                         const std::vector<std::pair<QString, QString>>& extraKeys = {});

// A framework <folder>/<name>.framework in the versioned layout
// (Versions/<version> with the executable and Resources/Info.plist,
// Versions/Current and the top-level links), or a damaged variant of it.
struct FrameworkLayout {
    QString version = QStringLiteral("A");
    QString identifier;                 // empty: "com.example." + name
    QByteArray executable = plainExecutable();
    bool executableInVersion = true;
    bool currentLink = true;
    bool executableLink = true;
    bool resourcesLink = true;
    bool resourcesInVersion = true;     // false: the version folder has no Resources
    bool flatResources = false;         // a real top-level Resources folder holding the Info.plist and the files
    bool infoPlist = true;
    // Entries of the Info.plist as (key, XML value); empty: the standard ones.
    std::vector<std::pair<QString, QString>> plistEntries;
    std::vector<std::pair<QString, QByteArray>> resourceFiles;
    bool headers = false;               // Headers in the version folder, with a top-level link
    bool dsStore = false;               // a .DS_Store at the top level
};
// The standard Info.plist entries of a framework named `name`.
std::vector<std::pair<QString, QString>> frameworkPlistEntries(const QString& name, const QString& identifier);
// Returns the framework's path.
QString writeFramework(const QString& folder, const QString& name, const FrameworkLayout& layout = {});
// A symbolic link whose destination is written as given.
bool makeLink(const QString& destination, const QString& linkPath);

} // namespace fixtures
