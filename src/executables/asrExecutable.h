#pragma once
// One node of the executables report: a bundle, an executable or library in
// it, or a script. It holds the report lines and the findings for its item;
// findings of blocking children are carried up to the parent.
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "executables/archBits.h"
#include "framework/FileHandle.h"

class asrExecutable {
public:
    enum architectureActions { kArchitectureNone = 0 };
    enum UUIDAction { kUUIDPresent = 0, kUUIDWillAdd = 1, kUUIDCannotAdd = 2 };
    enum bundleAction { kBundleSound = 0, kBundleWillRepair = 1, kBundleBroken = 2 };

    // Severity of a finding: 0 cannot be code-signed, 1 the App Store would
    // reject it, 2 the wrapping run deals with it.
    using Finding = std::pair<QString, int>;

    asrExecutable(const fw::FileRef& file, const QString& pathInParent, bool readExecutable);

    fw::FileRef file;
    QStringList information;
    std::vector<asrExecutable> item;
    QString type;
    QString displayPath;
    int architectureStatus = kArchitectureNone;
    int UUIDStatus = kUUIDPresent;
    bool hasBadPath = false;
    bool usesQuickTime = false;
    bool rejectedCode = false;
    int bundleStatus = kBundleSound;
    std::optional<archBits> architectures;
    bool isCarbonOnly = false;
    QString relativePath;
    bool hasPowerPC = false;
    bool privateFramework = false;
    bool isClassicApp = false;

    std::optional<Finding> errorMessage() const;
    void addItem(asrExecutable child);
    bool appStoreAccepted() const;
    bool canCodeSign() const;
};
