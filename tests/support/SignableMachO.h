#pragma once
// Mach-O executables laid out like a linker's output (__PAGEZERO, __TEXT
// with a __text section, __LINKEDIT last), with deterministic content, for
// the signing tests; and application bundles made of them.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace fixtures {

struct SignableSpec {
    quint32 cpuType = 0x01000007; // x86_64; 0x0100000c for arm64; 7 for 32-bit Intel (no LC_UUID, room for one)
    quint32 fileType = 2;         // MH_EXECUTE; 6 for a dylib
    quint32 codeSize = 3 * 4096 + 100;
    quint32 linkeditSize = 512;
    bool roomForSignature = true; // false: the __text section follows the load commands directly
    quint32 seed = 1;
};
QByteArray signableMachO(const SignableSpec& spec = {});

// An application bundle: Contents/Info.plist, Contents/MacOS/<name>, a few
// resources (with a localized folder and a link), and when asked a
// framework, a plug-in, a helper tool in MacOS and a non-code file among the
// frameworks. Returns the bundle path.
struct AppSpec {
    QString name = QStringLiteral("Sample");
    QString identifier = QStringLiteral("com.example.sample");
    bool withNestedCode = true;
    quint32 cpuType = 0x01000007;
};
QString writeSignableApp(const QString& folder, const AppSpec& spec = {});
// The files of such a bundle that the seal covers or that hold code.
QStringList sealedFilesOf(const QString& bundle);

} // namespace fixtures
