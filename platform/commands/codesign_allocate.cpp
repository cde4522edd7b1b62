// codesign_allocate: makes room for a code signature in Mach-O files.
//
//   codesign_allocate -i input [-a arch size]... [-A cputype subtype size]... -o output
//   codesign_allocate -i input -r -o output        # removes the signature
//
// Each named architecture gets an LC_CODE_SIGNATURE of `size` bytes at the
// end of its __LINKEDIT (zero-filled); slices not named are left as they are.
#include "signing/MachO.h"

#include "framework/SafeFiles.h"

#include <QFile>

#include <cstdio>
#include <map>

using namespace signing;

namespace {

void complain(const QString& text) {
    const QByteArray bytes = "codesign_allocate: " + text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

int usage() {
    std::fputs("usage: codesign_allocate -i input [[-a <arch> <size>]... [-A <cputype> <cpusubtype> <size>]... "
               "| -r] -o output\n",
               stderr);
    return 2;
}

// Base 0 lets the prefix choose the base: "4096" and "0x1000" both give 4096, while "010" gives 8.
// When the text doesn't parse, out becomes 0, so callers have to go by the result and not by out.
bool number(const char* text, uint64_t& out) {
    bool ok = false;
    out = QByteArray(text).toULongLong(&ok, 0);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QString input, output;
    bool remove = false;
    // A subtype of -1 stands for any subtype of that CPU type. Naming the same key twice keeps the
    // last size.
    std::map<std::pair<uint32_t, int64_t>, uint32_t> sizes; // (cputype, subtype or -1) to size
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "-i" && i + 1 < argc) {
            input = QFile::decodeName(argv[++i]);
        } else if (arg == "-o" && i + 1 < argc) {
            output = QFile::decodeName(argv[++i]);
        } else if (arg == "-r") {
            remove = true;
        } else if (arg == "-a" && i + 2 < argc) {
            auto arch = architectureByName(QString::fromUtf8(argv[++i]));
            uint64_t size = 0;
            // The cap keeps the size within 31 bits, so the narrowing to uint32_t below loses
            // nothing.
            if (!arch || !number(argv[++i], size) || size > 0x7fffffff)
                return usage();
            sizes[{arch->first, -1}] = uint32_t(size);
        } else if (arg == "-A" && i + 3 < argc) {
            uint64_t type = 0, subtype = 0, size = 0;
            if (!number(argv[i + 1], type) || !number(argv[i + 2], subtype) || !number(argv[i + 3], size) ||
                size > 0x7fffffff)
                return usage();
            i += 3;
            // The top byte of a subtype holds capability flags, not the subtype itself. It is
            // masked off here and again in the lookup, so 0x80000002 and 2 name the same slice.
            sizes[{uint32_t(type), int64_t(subtype & 0x00ffffff)}] = uint32_t(size);
        } else {
            return usage();
        }
    }
    // The last test is true when -r and sizes are both given or both absent; exactly one of the
    // two must be asked for. With -r alone it compares true with false and goes on.
    if (input.isEmpty() || output.isEmpty() || (remove == !sizes.empty()))
        return usage();
    const fw::CheckedRead read = fw::readRegularFile(input, qint64(4) << 30);
    if (read.error) {
        complain(read.error->message);
        return 1;
    }
    auto container = parseContainer(read.data);
    if (!container) {
        complain(input + QStringLiteral(": ") + container.message());
        return 1;
    }
    const MachOFile& file = *container;
    std::vector<QByteArray> images;
    for (const Slice& slice : file.slices) {
        // The image is a copy, so growing or shrinking it leaves read.data alone and the offsets
        // of the later slices stay right.
        QByteArray image = read.data.mid(qsizetype(slice.offset), qsizetype(slice.size));
        fw::Expected<void> done;
        if (remove) {
            done = removeSignature(image);
        } else {
            auto exact = sizes.find({slice.cpuType, int64_t(slice.cpuSubtype & 0x00ffffff)});
            auto any = sizes.find({slice.cpuType, -1});
            // A size given for the exact subtype wins over one given for the whole CPU type. With
            // neither, done keeps its initial state, which counts as success, and the slice is
            // passed on unchanged.
            const auto chosen = exact != sizes.end() ? exact : any;
            if (chosen != sizes.end()) {
                done = allocateSignature(image, chosen->second);
                // The image now ends where the signature goes; the room is zero-filled.
                if (done)
                    image.resize(image.size() + qsizetype(chosen->second), '\0');
            }
        }
        // One failing slice ends the run before the output is opened, so no partly processed file
        // is written.
        if (!done) {
            complain(QStringLiteral("%1 (%2): %3").arg(input, architectureName(slice.cpuType, slice.cpuSubtype), done.message()));
            return 1;
        }
        images.push_back(image);
    }
    // A thin file is written as its single image, without a fat header; front() needs at least one
    // slice in the container.
    const QByteArray bytes = file.fat ? buildFat(file.slices, images, file.fat64) : images.front();
    const auto mode = QFile(input).permissions();
    // Of the input's permissions only the owner's execute bit counts. It is read before the output
    // is opened, which matters when both paths name the same file.
    fw::AtomicFile out(output, (mode & QFileDevice::ExeOwner) ? mode_t(0755) : mode_t(0644));
    if (!out.open() || !out.write(bytes) || !out.commit()) {
        complain(out.error() ? out.error()->message : output + QStringLiteral(": cannot write"));
        return 1;
    }
    return 0;
}
