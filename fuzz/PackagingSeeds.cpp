// Writes a well-formed xar archive, Bom or UDIF image (chosen at build
// time) into the folder given as the first argument, as a fuzzer's
// starting corpus.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "packaging/Bom.h"
#include "packaging/Bytes.h"
#include "packaging/Udif.h"
#include "packaging/Xar.h"

namespace {

[[maybe_unused]] QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray seed(const QString& scratch) {
#if defined(SEED_XAR)
    packaging::XarWriter w;
    w.addData(QStringLiteral("Distribution"), QByteArray("<installer-gui-script/>"), true);
    w.addFolder(QStringLiteral("A.pkg"));
    w.addData(QStringLiteral("A.pkg/Payload"), QByteArray(300, 'p'), false);
    // A seed that could not be written is an empty one: the fuzzer still runs.
    (void)w.write(scratch + QStringLiteral("/seed"));
    return readAll(scratch + QStringLiteral("/seed"));
#elif defined(SEED_BOM)
    (void)scratch;
    return packaging::writeBom({{QStringLiteral("."), packaging::BomEntry::Folder, 040755, 0, 80, 0, 0, 0, {}},
                                {QStringLiteral("./A.app"), packaging::BomEntry::Folder, 040755, 0, 80, 0, 0, 0, {}},
                                {QStringLiteral("./A.app/f"), packaging::BomEntry::File, 0100644, 0, 80, 0, 5, 7, {}},
                                {QStringLiteral("./A.app/l"), packaging::BomEntry::Link, 0120755, 0, 80, 0, 1, 3, "f"},
                                // What a hostile package's Bom says: a set-user-ID
                                // program, a path through a link, a path that climbs out.
                                {QStringLiteral("./A.app/s"), packaging::BomEntry::File, 0104755, 0, 0, 0, 5, 7, {}},
                                {QStringLiteral("./A.app/l/x"), packaging::BomEntry::File, 0100777, 0, 80, 0, 1, 3, {}},
                                {QStringLiteral("./../../escape"), packaging::BomEntry::File, 0100777, 0, 80, 0, 1, 3, {}}});
#else
    QByteArray raw(64 * 1024, '\0');
    for (int i = 0; i < 4096; ++i)
        raw[i] = char(i * 37);
    QFile out(scratch + QStringLiteral("/raw"));
    out.open(QIODevice::WriteOnly);
    out.write(raw);
    out.close();
    packaging::UdifWriteOptions options;
    options.chunkSectors = 16;
    (void)packaging::writeUdif(scratch + QStringLiteral("/raw"), scratch + QStringLiteral("/seed"), options);
    return readAll(scratch + QStringLiteral("/seed"));
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    QTemporaryDir scratch;
    QFile out(folder + QStringLiteral("/seed-0"));
    if (!out.open(QIODevice::WriteOnly) || out.write(seed(scratch.path())) <= 0)
        return 1;
    return 0;
}
