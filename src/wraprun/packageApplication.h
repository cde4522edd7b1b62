#pragma once
// The last step of a wrap that makes files: an installer package, a zip
// archive, a disk image, or an allowed pair of them.
#include <QString>
#include <QStringList>
#include <functional>

#include "framework/FileHandle.h"
#include "wraprun/RunContext.h"

namespace wraprun {

struct PackagingRequest {
    int type = 0;                 // 1 pkg, 2 zip, 3 pkg+zip, 4 dmg, 5 pkg+dmg
    bool buildingForMAS = false;  // the installer package alone
    QString baseName;             // the package name without extension
    QString installerIdentity;
    QString signingIdentity;
    bool timeStamp = true;
    fw::FileRef dmgTemplate;      // nil: none chosen
    bool templateChosen = false;  // a template is set, even when it no longer resolves
    // The copy's CFBundleShortVersionString and where it is stored in the
    // document: the run's write-back to the main thread, which owns the settings.
    QString versionNumber;
    std::function<void(const QString&)> storeVersionNumber;
};

void packageApplication(RunContext& run, const PackagingRequest& request);

// How many packages a request of the type makes (a store build: the
// installer package alone).
int productCount(int type, bool buildingForMAS);
// The file names the packages of that base name take in the destination.
QStringList packageFileNames(const QString& baseName);

} // namespace wraprun
