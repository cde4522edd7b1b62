#pragma once
// Signs one file or bundle with codesign under options set as properties,
// and keeps the outcome and the command line it ran.
#include <QString>

#include "framework/FileHandle.h"

namespace wraprun {

class codeSigner {
public:
    enum codesignStatus { bothPresent = 0, codesignMissing = 1, allocateMissing = 2 };

    virtual ~codeSigner() = default;
    virtual bool sign(const fw::FileRef& item);
    virtual void verify(const fw::FileRef&) {}
    virtual bool readidentity(const fw::FileRef&) { return false; }
    virtual bool readEntitlements(const fw::FileRef&) { return false; }

    static fw::FileRef codesign_executable();
    static fw::FileRef codesign_allocate();
    static QString codesignPath();
    static codesignStatus available();

    QString result;
    fw::FileRef entitlementsFile;
    bool deep = false;
    QString signingIdentitity;
    bool timeStamp = false;
    QString forceBundleIdentifier;
    QString lastCommand; // for display only: the tool runs with an argument vector
    bool dryrun = false;
    bool verbose = false;
};

} // namespace wraprun
