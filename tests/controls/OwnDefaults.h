#pragma once
// The user defaults of the controls' test program stay in a folder of its
// own, set before the first test runs.
#include <QTemporaryDir>
#include <QtGlobal>

#include "support/XdgFolders.h"

namespace controlstests {

inline QTemporaryDir& configDir() {
    static QTemporaryDir dir;
    return dir;
}
inline testsupport::PrivateXdgFolders& ownFolders() {
    static testsupport::PrivateXdgFolders folders(configDir().path());
    return folders;
}
inline const bool kConfigSet = (ownFolders(), true);

} // namespace controlstests
