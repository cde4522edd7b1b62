#pragma once
// The user defaults of the controls' test program stay in a folder of its
// own, set before the first test runs.
#include <QTemporaryDir>
#include <QtGlobal>

namespace controlstests {

inline QTemporaryDir& configDir() {
    static QTemporaryDir dir;
    return dir;
}
inline const bool kConfigSet = [] {
    qputenv("XDG_CONFIG_HOME", configDir().path().toUtf8());
    return true;
}();

} // namespace controlstests
