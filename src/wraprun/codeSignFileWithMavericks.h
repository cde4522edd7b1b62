#pragma once
// Signing the copy with one deep codesign call; a sandboxed copy in two, so
// nested code carries the helpers' entitlements and the copy its own.
#include <QString>

#include "framework/FileHandle.h"
#include "wraprun/RunContext.h"

namespace wraprun {

struct DeepSigningSettings {
    QString signingIdentity;
    bool useSandbox = false;
    bool useInhertiance = true;
    bool timeStamp = true;
    fw::FileRef mainEntitlements;      // nil when the document has no data folder
    fw::FileRef inheritedEntitlements;
};

void codeSignFileWithMavericks(RunContext& run, const fw::FileRef& item, const DeepSigningSettings& settings);

} // namespace wraprun
