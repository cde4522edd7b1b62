// Build tool: writes "Sample Apple Script.app", the small application that
// the settings document signs in a dry run to test a signing identity. Its
// executable is a minimal Intel 64-bit Mach-O with the segments a signer
// expects (__PAGEZERO, __TEXT, __LINKEDIT), a UUID and libSystem linked.
//
// Usage: crateloom_sample_application <folder>   (the bundle is made inside it)
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QtEndian>
#include <cstdio>

namespace {

// Mach-O with this magic number is little-endian, so the value is converted rather than copied
// from memory: 0xfeedfacf is stored as the bytes cf fa ed fe on any host.
void put32(QByteArray& b, quint32 v) {
    char raw[4];
    qToLittleEndian(v, raw);
    b.append(raw, 4);
}
void put64(QByteArray& b, quint64 v) {
    char raw[8];
    qToLittleEndian(v, raw);
    b.append(raw, 8);
}
// A segment name fills a fixed field of 16 bytes. "__LINKEDIT" has 10 characters and gets six zero
// bytes; a name longer than 16 would be cut.
void putName(QByteArray& b, const char* name) {
    QByteArray n(name);
    n.resize(16, '\0');
    b.append(n);
}

// Builds a segment command without sections. Its length is fixed at 72: two 4-byte words, the
// 16-byte name, four 8-byte values and four more 4-byte words. Adding section records would mean
// changing both that size and nsects.
QByteArray segment(const char* name, quint64 vmaddr, quint64 vmsize, quint64 fileoff, quint64 filesize, quint32 prot) {
    QByteArray c;
    put32(c, 0x19); // LC_SEGMENT_64
    put32(c, 72);
    putName(c, name);
    put64(c, vmaddr);
    put64(c, vmsize);
    put64(c, fileoff);
    put64(c, filesize);
    put32(c, prot); // maxprot
    put32(c, prot); // initprot
    put32(c, 0);    // nsects
    put32(c, 0);    // flags
    return c;
}

QByteArray executable() {
    constexpr quint64 kPage = 0x1000;
    constexpr quint64 kBase = 0x100000000ULL;
    constexpr quint64 kLinkEditSize = 16;
    QByteArray commands;
    int ncmds = 0;
    // Reserves the 4 GB below kBase with no access and no file bytes, so a null pointer faults.
    commands += segment("__PAGEZERO", 0, kBase, 0, 0, 0), ++ncmds;
    // Maps the file from offset 0, so the header and load commands lie inside this segment; 5 is
    // read plus execute.
    commands += segment("__TEXT", kBase, kPage, 0, kPage, 5), ++ncmds;
    // Must stay the last segment and end where the file ends, because a signer appends the
    // signature there and enlarges it.
    commands += segment("__LINKEDIT", kBase + kPage, kPage, kPage, kLinkEditSize, 1), ++ncmds;
    {
        QByteArray c;
        put32(c, 0x1b); // LC_UUID
        put32(c, 24);
        c.append(QByteArray::fromHex("5a3c1e0b9d7f4a2e8c6b1d3f5e7a9c0b"));
        commands += c, ++ncmds;
    }
    {
        QByteArray c;
        const QByteArray path("/usr/lib/libSystem.B.dylib");
        // Room for the 24-byte fixed part, the path and its terminator, rounded up to a multiple
        // of 8. The path has 26 characters: 24 + 26 + 1 + 7 = 58, rounded down to 56.
        const quint32 size = quint32((24 + path.size() + 1 + 7) & ~7);
        put32(c, 0xc); // LC_LOAD_DYLIB
        put32(c, size);
        put32(c, 24);  // name offset
        put32(c, 2);   // timestamp
        put32(c, 0x05000000); // current version
        put32(c, 0x00010000); // compatibility version
        c.append(path);
        c.resize(size, '\0');
        commands += c, ++ncmds;
    }
    // The header comes after the commands are built because it states their number and total size,
    // here 5 and 3 * 72 + 24 + 56 = 296.
    QByteArray file;
    put32(file, 0xfeedfacf); // MH_MAGIC_64
    put32(file, 0x01000007); // CPU_TYPE_X86_64
    put32(file, 3);          // CPU_SUBTYPE_X86_64_ALL
    put32(file, 2);          // MH_EXECUTE
    put32(file, quint32(ncmds));
    put32(file, quint32(commands.size()));
    put32(file, 0x00200085); // NOUNDEFS | DYLDLINK | TWOLEVEL | PIE
    put32(file, 0);          // reserved
    file += commands;
    // Pads the 32 + 296 bytes to a full page so that the next append lands at __LINKEDIT's file
    // offset. The zeros also leave a signer space for its own load command. Commands beyond 4064
    // bytes would be cut off here.
    file.resize(qsizetype(kPage), '\0');
    file.append(QByteArray(qsizetype(kLinkEditSize), '\0'));
    return file;
}

// CFBundleExecutable must match the file name that main() writes under Contents/MacOS.
const char kInfoPlist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>applet</string>
	<key>CFBundleIdentifier</key>
	<string>com.crateloom.sample-apple-script</string>
	<key>CFBundleName</key>
	<string>Sample Apple Script</string>
	<key>CFBundlePackageType</key>
	<string>APPL</string>
	<key>CFBundleShortVersionString</key>
	<string>1.0</string>
	<key>CFBundleVersion</key>
	<string>1</string>
</dict>
</plist>
)";

// Stops at the first step that fails and returns false; a short write counts as a failure.
bool write(const QString& path, const QByteArray& bytes, QFile::Permissions permissions) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() &&
           f.setPermissions(permissions);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString bundle = QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("Sample Apple Script.app"));
    // Starts from an empty bundle, so a signature left from an earlier run cannot remain among the
    // new files.
    QDir(bundle).removeRecursively();
    const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions runnable = readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    // The order matters: QFile does not create folders, so both mkpath calls precede the writes.
    // The first failure ends the chain.
    if (!QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")) ||
        !QDir().mkpath(bundle + QStringLiteral("/Contents/Resources")) ||
        !write(bundle + QStringLiteral("/Contents/Info.plist"), kInfoPlist, readable) ||
        !write(bundle + QStringLiteral("/Contents/PkgInfo"), "APPLaplt", readable) ||
        !write(bundle + QStringLiteral("/Contents/MacOS/applet"), executable(), runnable)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(bundle));
        return 1;
    }
    return 0;
}
