#pragma once
// What a file URL's resource values tell of its volume (its root folder,
// support for access control lists and for symbolic links), the locked flag
// of an item, and the running applications of a bundle identifier. Each
// answer comes from a replaceable probe, so tests can describe any volume
// and any set of running programs.
#include <QString>
#include <functional>

namespace macos {

struct VolumeValues {
    bool found = false;         // false: the volume could not be had; error says why
    QString volumePath;         // the volume's root folder
    bool supportsExtendedSecurity = false;
    bool supportsSymbolicLinks = false;
    QString error;
};

// The volume of the item at path (which must exist).
VolumeValues volumeValues(const QString& path);
// True when the item carries the immutable attribute.
bool isLocked(const QString& path);
// How many processes run for the application with this identifier.
int runningApplicationsWithBundleIdentifier(const QString& bundleIdentifier);

struct VolumeProbes {
    std::function<VolumeValues(const QString&)> volume;
    std::function<bool(const QString&)> locked;
    std::function<int(const QString&)> running;
};
// The probes in use; a default-constructed member means the real one.
VolumeProbes& volumeProbes();

} // namespace macos
