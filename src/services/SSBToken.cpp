/*
 * Pairs a retained URL with the answer to its access request, so that destruction ends the access
 * only if it was gained.
 */
#include "services/SSBToken.h"

#include "bridge/ObjCGuard.h"
#include "macos/NSURL.h"

SSBToken::SSBToken(macos::id url, const QString& name, bool gained) {
    if (url)
        URLRef = objcGuard([&] { return url->retain(); });
    accessGained = gained;
    methodName = name;
}

SSBToken::~SSBToken() {
    if (!URLRef)
        return;
    try {
        if (accessGained) {
            if (auto* u = macos::messageTarget<macos::NSURL>(URLRef, "stopAccessingSecurityScopedResource"))
                u->stopAccessingSecurityScopedResource();
        }
    } catch (const macos::NSException&) {
        // A destructor must not throw; the reference is released all the same.
    }
    // Released after the stop message, which still needs the URL, and outside the try so that an
    // exception can't skip it.
    URLRef->release();
    URLRef = nullptr;
}
