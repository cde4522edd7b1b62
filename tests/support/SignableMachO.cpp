/*
 * Builds small Mach-O images byte by byte and assembles them into application bundles on disk. An
 * image is written front to back: header, load commands, padding, pseudo-random code, then
 * link-edit data. The sizes and offsets in the commands are worked out beforehand and must match
 * the bytes appended later. The bundle writer varies file type and seed to get a distinct binary
 * for each piece of nested code, and a separate walk lists a bundle's files in a stable order.
 */
#include "support/SignableMachO.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cstring>

namespace fixtures {

namespace {

// Appends the value in the host's byte order, which on a little-endian machine is the order Intel
// and arm64 images use.
void put32(QByteArray& b, quint32 v) { b.append(reinterpret_cast<const char*>(&v), 4); }
void put64(QByteArray& b, quint64 v) { b.append(reinterpret_cast<const char*>(&v), 8); }
// Mach-O names fill a fixed 16-byte field padded with zeros; a name of exactly 16 characters has
// no terminator.
void name16(QByteArray& b, const char* name) {
    char buffer[16] = {};
    std::strncpy(buffer, name, sizeof buffer);
    b.append(buffer, 16);
}

// Writes one LC_SEGMENT_64 command. Its size already counts nsects section records of 80 bytes, so
// the caller must append exactly that many straight after: one section gives 72 + 80 = 152.
void segment(QByteArray& b, const char* name, quint64 vmaddr, quint64 vmsize, quint64 fileoff, quint64 filesize,
             quint32 prot, quint32 nsects) {
    put32(b, 0x19);
    put32(b, 72 + 80 * nsects);
    name16(b, name);
    put64(b, vmaddr);
    put64(b, vmsize);
    put64(b, fileoff);
    put64(b, filesize);
    // The same protection serves as the maximum and the initial one.
    put32(b, prot);
    put32(b, prot);
    put32(b, nsects);
    put32(b, 0);
}

// Creates the parent folders first, so callers can write a bundle's files in any order. A short
// write counts as failure, and the execute bits are added to the permissions the file already has.
bool write(const QString& path, const QByteArray& bytes, bool executable) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return !executable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                               QFileDevice::ExeOther);
}

// The values go into the XML unescaped, so they must not contain characters such as & or <.
// Passing all three to one arg call keeps a "%2" inside a value from being replaced in turn.
QByteArray infoPlist(const QString& executable, const QString& identifier, const QString& type) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n<dict>\n"
                          "\t<key>CFBundleExecutable</key>\n\t<string>%1</string>\n"
                          "\t<key>CFBundleIdentifier</key>\n\t<string>%2</string>\n"
                          "\t<key>CFBundlePackageType</key>\n\t<string>%3</string>\n"
                          "\t<key>CFBundleShortVersionString</key>\n\t<string>1.0</string>\n"
                          "</dict>\n</plist>\n")
        .arg(executable, identifier, type)
        .toUtf8();
}

} // namespace

namespace {
// The 32-bit Intel form: LC_SEGMENT commands, a page of room after them.
void segment32(QByteArray& b, const char* name, quint32 vmaddr, quint32 vmsize, quint32 fileoff, quint32 filesize,
               quint32 prot, quint32 nsects) {
    // LC_SEGMENT has 32-bit addresses and sizes, hence 56 bytes for the command and 68 for each
    // section record: 124 with one section.
    put32(b, 0x1);
    put32(b, 56 + 68 * nsects);
    name16(b, name);
    for (quint32 v : {vmaddr, vmsize, fileoff, filesize, prot, prot, nsects, 0u})
        put32(b, v);
}

QByteArray signableMachO32(const SignableSpec& spec) {
    const quint32 page = 0x1000;
    // Rounds up to a whole page. With the default codeSize of 12388, 4096 + 12388 = 16484 becomes
    // 20480.
    const quint32 textEnd = (page + spec.codeSize + page - 1) & ~(page - 1);
    QByteArray b;
    // The 32-bit header is seven words, 28 bytes, with no reserved word at the end. The sixth word
    // is the total size of the three commands below and must change with them.
    for (quint32 v : {0xfeedfaceu, 7u, 3u, spec.fileType, 3u, 56u + 124u + 56u, 0x00200085u})
        put32(b, v);
    segment32(b, "__PAGEZERO", 0, 0x1000, 0, 0, 0, 0);
    segment32(b, "__TEXT", 0x1000, textEnd, 0, textEnd, 5, 1);
    name16(b, "__text");
    name16(b, "__TEXT");
    for (quint32 v : {0x1000u + page, spec.codeSize, page, 4u, 0u, 0u, 0x80000400u, 0u, 0u})
        put32(b, v);
    segment32(b, "__LINKEDIT", 0x1000 + textEnd, (spec.linkeditSize + page - 1) & ~(page - 1), textEnd,
              spec.linkeditSize, 1, 0);
    // Header and commands take 28 + 236 = 264 bytes; zeros fill the rest of the first page, so the
    // code starts at the offset its section record gives.
    b.resize(int(page), '\0');
    quint32 state = spec.seed * 2654435761u + 1;
    QByteArray code(int(spec.codeSize), '\0');
    for (char& c : code) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 24);
    }
    b += code;
    b.resize(int(textEnd), '\0');
    b += QByteArray(int(spec.linkeditSize), '\x5a');
    return b;
}
} // namespace

QByteArray signableMachO(const SignableSpec& spec) {
    // 32-bit Intel needs other command layouts and field widths, so it has a builder of its own,
    // which starts the code one page in whatever roomForSignature says.
    if (spec.cpuType == 7)
        return signableMachO32(spec);
    // arm64 uses 16 KB pages, so the default code ends at 16384 + 12388 = 28772 and __TEXT is
    // rounded up to 32768; with 4 KB pages it ends at 20480.
    const quint64 page = spec.cpuType == 0x0100000c ? 0x4000 : 0x1000;
    const quint32 headerAndCommands = 32 + 72 + 152 + 72;
    // Header and commands come to 328 bytes. With room, the code starts a page in and leaves a gap
    // where further load commands fit; without it, the code starts at byte 328 and the gap is
    // gone.
    const quint32 sectionOffset = spec.roomForSignature ? quint32(page) : headerAndCommands;
    const quint64 textEnd = (sectionOffset + spec.codeSize + page - 1) & ~(page - 1);
    QByteArray b;
    put32(b, 0xfeedfacf);
    put32(b, spec.cpuType);
    put32(b, spec.cpuType == 0x0100000c ? 0 : 3);
    put32(b, spec.fileType);
    put32(b, 3);
    put32(b, 72 + 152 + 72);
    put32(b, 0x00200085);
    put32(b, 0);
    segment(b, "__PAGEZERO", 0, 0x100000000ull, 0, 0, 0, 0);
    // __TEXT starts at file offset 0, so it also covers the header and the load commands. The
    // section's address below is the segment's plus sectionOffset, which keeps addresses and file
    // offsets in step.
    segment(b, "__TEXT", 0x100000000ull, textEnd, 0, textEnd, 5, 1);
    name16(b, "__text");
    name16(b, "__TEXT");
    put64(b, 0x100000000ull + sectionOffset);
    put64(b, spec.codeSize);
    put32(b, sectionOffset);
    put32(b, 4);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0x80000400);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    // Only the size in memory is rounded to pages. The size in the file stays exact, so this
    // segment ends where the file does: 20480 + 512 = 20992 bytes for the default spec.
    segment(b, "__LINKEDIT", 0x100000000ull + textEnd, (spec.linkeditSize + page - 1) & ~(page - 1), textEnd,
            spec.linkeditSize, 1, 0);
    // Changes nothing when there is no room for a signature, as b is then already 328 bytes long.
    b.resize(sectionOffset, '\0');
    // The code bytes depend on the seed alone: equal specs give identical files, while another
    // seed gives other code.
    quint32 state = spec.seed * 2654435761u + 1;
    QByteArray code(int(spec.codeSize), '\0');
    for (char& c : code) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // cycles.
        c = char(state >> 24);
    }
    b += code;
    b.resize(int(textEnd), '\0');
    QByteArray linkedit(int(spec.linkeditSize), '\x5a');
    b += linkedit;
    return b;
}

QString writeSignableApp(const QString& folder, const AppSpec& spec) {
    const QString app = QDir(folder).filePath(spec.name + QStringLiteral(".app"));
    const QString contents = app + QStringLiteral("/Contents");
    SignableSpec exe;
    exe.cpuType = spec.cpuType;
    write(contents + QStringLiteral("/Info.plist"), infoPlist(spec.name, spec.identifier, QStringLiteral("APPL")), false);
    write(contents + QStringLiteral("/PkgInfo"), "APPL????", false);
    write(contents + QStringLiteral("/MacOS/") + spec.name, signableMachO(exe), true);
    write(contents + QStringLiteral("/Resources/readme.txt"), "Read me.\n", false);
    write(contents + QStringLiteral("/Resources/en.lproj/Localizable.strings"), "\"a\" = \"b\";\n", false);
    write(contents + QStringLiteral("/Resources/Base.lproj/Main.nib"), QByteArray(3000, 'n'), false);
    // The link targets here and in the framework are relative, so the bundle can be moved or
    // copied whole.
    QFile::link(QStringLiteral("readme.txt"), contents + QStringLiteral("/Resources/readme link.txt"));
    if (spec.withNestedCode) {
        SignableSpec tool = exe;
        // Each nested binary has a seed of its own, so no two images in the bundle share the same
        // code.
        tool.seed = 2;
        write(contents + QStringLiteral("/MacOS/helper tool"), signableMachO(tool), true);
        const QString framework = contents + QStringLiteral("/Frameworks/Kit.framework");
        SignableSpec lib = exe;
        lib.fileType = 6;
        lib.seed = 3;
        write(framework + QStringLiteral("/Versions/A/Kit"), signableMachO(lib), true);
        write(framework + QStringLiteral("/Versions/A/Resources/Info.plist"),
              infoPlist(QStringLiteral("Kit"), spec.identifier + QStringLiteral(".kit"), QStringLiteral("FMWK")), false);
        write(framework + QStringLiteral("/Versions/A/Resources/kit.dat"), "kit data", false);
        // The framework's real files lie under Versions/A; Current points to A, and the top-level
        // links go through Current.
        QFile::link(QStringLiteral("A"), framework + QStringLiteral("/Versions/Current"));
        QFile::link(QStringLiteral("Versions/Current/Kit"), framework + QStringLiteral("/Kit"));
        QFile::link(QStringLiteral("Versions/Current/Resources"), framework + QStringLiteral("/Resources"));
        const QString plugin = contents + QStringLiteral("/PlugIns/Extra.plugin/Contents");
        SignableSpec plug = exe;
        plug.fileType = 8;
        plug.seed = 4;
        write(plugin + QStringLiteral("/MacOS/Extra"), signableMachO(plug), true);
        write(plugin + QStringLiteral("/Info.plist"),
              infoPlist(QStringLiteral("Extra"), spec.identifier + QStringLiteral(".extra"), QStringLiteral("BNDL")), false);
        write(contents + QStringLiteral("/Frameworks/notes.txt"), "not code", false);
    }
    return app;
}

QStringList sealedFilesOf(const QString& bundle) {
    QStringList files;
    // Links are neither listed nor followed, so the framework's binary appears once, under
    // Versions/A, and not again through Current or the top-level link.
    QDirIterator it(bundle, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // PkgInfo is left out of every seal.
        if (!path.contains(QStringLiteral("/_CodeSignature/")) && !path.endsWith(QStringLiteral("/Contents/PkgInfo")))
            files << path;
    }
    // QDirIterator promises no order, so sorting makes lists comparable between runs and machines.
    files.sort();
    return files;
}

} // namespace fixtures
