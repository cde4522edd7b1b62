// Writes the starting corpus of the signature and resource-seal fuzzers:
// an ad-hoc signed executable, its signature alone, a signed disk image,
// and a resource seal.
#include "signing/CodeResources.h"
#include "signing/CodeSigner.h"
#include "signing/MachO.h"

#include "support/SignableMachO.h"

#include <QDir>
#include <QFile>

#include <cstdio>

using namespace signing;

namespace {
// A short write counts as failure, and Truncate keeps a rerun from leaving an older, longer file's
// tail. The file closes on return, so main can have signFile work on the same path straight
// afterwards.
bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    // The name the program is started under picks the corpus: if argv[0] contains code_resources,
    // only the seal is written and the signing steps below never run.
    const bool resources = QString::fromLocal8Bit(argv[0]).contains(QStringLiteral("code_resources"));
    if (resources) {
        Seal seal;
        seal.rules = defaultRules();
        seal.rules2 = defaultRules2();
        SealEntry file;
        // SHA-1 digests have 20 bytes and SHA-256 digests 32. The same path goes into files2 with
        // both digests and into files with the SHA-1 one alone.
        file.sha1 = QByteArray(20, '\1');
        file.sha256 = QByteArray(32, '\2');
        seal.files2[QStringLiteral("Resources/a.txt")] = file;
        seal.files[QStringLiteral("Resources/a.txt")] = file.sha1;
        SealEntry link;
        link.kind = SealEntry::Kind::Symlink;
        link.symlinkTarget = QStringLiteral("a.txt");
        seal.files2[QStringLiteral("Resources/b")] = link;
        SealEntry nested;
        nested.kind = SealEntry::Kind::Nested;
        nested.cdHash = QByteArray(20, '\3');
        nested.requirement = QStringLiteral("cdhash H\"0303\"");
        seal.files2[QStringLiteral("Frameworks/K.framework")] = nested;
        return write(folder + QStringLiteral("/seal"), serializeSeal(seal)) ? 0 : 1;
    }
    // The executable is signed in place, as the signer signs any file.
    const QString executable = folder + QStringLiteral("/executable");
    // The order matters: signFile needs the executable on disk, and || skips it when the write
    // failed.
    if (!write(executable, fixtures::signableMachO()) ||
        signFile(executable, SigningOptions(), QStringLiteral("com.example.seed")).error)
        return 1;
    QFile signedFile(executable);
    if (!signedFile.open(QIODevice::ReadOnly))
        return 1;
    // Read only after signing, since the offset and size used to cut out the signature must
    // describe the signed bytes.
    const QByteArray signedBytes = signedFile.readAll();
    const auto parsed = parseMachO(signedBytes);
    if (!parsed)
        return 1;
    const MachOImage& image = *parsed;
    const QByteArray signature = signedBytes.mid(qsizetype(image.signatureOffset), qsizetype(image.signatureSize));
    // A UDIF trailer is the last 512 bytes of an image. Its big-endian header size sits in bytes 8
    // to 11, so a 2 in byte 10 gives 2 * 256 = 512.
    QByteArray koly(512, '\0');
    koly.replace(0, 4, "koly");
    koly[10] = 2;
    return write(folder + QStringLiteral("/signature"), signature) &&
                   write(folder + QStringLiteral("/image"), QByteArray(1000, 'd') + koly)
               ? 0
               : 1;
}
