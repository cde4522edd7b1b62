// Giving a thin 32-bit little-endian executable an LC_UUID command. The new
// command takes the place of 24 free bytes after the load commands, so the
// file keeps its length and every offset in it stays valid. The new content
// is saved atomically over the original: a reader, or a process killed at
// any moment, finds the old file or the new one, and no partial copy stays
// beside it (an executable inside a bundle would be shipped and signed).
#include <QCryptographicHash>
#include <QFile>

#include "executables/CheckedStream.h"
#include "executables/MachO.h"
#include "executables/MachOFormat.h"
#include "framework/SafeFiles.h"

using namespace machoformat;

namespace {

constexpr qint64 kCopyChunk = 1024 * 1024;

// The header and load commands of the file with `uuid` in its LC_UUID
// command (the existing one, or a new one in the free bytes after the
// commands), and how many bytes of the original they stand for.
struct PatchedHead {
    QByteArray bytes;
    qint64 replaces = 0;
};

std::optional<PatchedHead> patchedHead(QIODevice& original, const QByteArray& uuid, QString& error) {
    const qint64 length = original.size();
    QByteArray header = readAt(original, 0, kHeader32);
    if (header.size() < kHeader32 || word(header, 0, false) != 0xFEEDFACEu) {
        error = QStringLiteral("Injection cannot occur as the file is no 32-bit Intel executable.");
        return std::nullopt;
    }
    const quint32 ncmds = word(header, 16, false);
    const qint64 sizeofcmds = word(header, 20, false);
    if (sizeofcmds > kMaxCommandsSize || kHeader32 + sizeofcmds > length) {
        error = QStringLiteral("Injection cannot occur as the load commands run past the end of the file.");
        return std::nullopt;
    }
    QByteArray commands = readAt(original, kHeader32, sizeofcmds);
    if (commands.size() != sizeofcmds) {
        error = QStringLiteral("Injection cannot occur as the load commands cannot be read.");
        return std::nullopt;
    }
    bool found = false;
    qint64 pos = 0;
    for (quint32 i = 0; i < ncmds; ++i) {
        if (pos + 8 > sizeofcmds) {
            error = QStringLiteral("Injection cannot occur as the load commands are damaged.");
            return std::nullopt;
        }
        const quint32 cmd = word(commands, pos, false);
        const qint64 cmdsize = word(commands, pos + 4, false);
        if (cmdsize < 8 || pos + cmdsize > sizeofcmds) {
            error = QStringLiteral("Injection cannot occur as the load commands are damaged.");
            return std::nullopt;
        }
        if (cmd == LC_UUID) {
            if (cmdsize != kUUIDCommandSize) {
                error = QStringLiteral("Injection cannot occur as the file's UUID command is damaged.");
                return std::nullopt;
            }
            commands.replace(pos + 8, 16, uuid);
            found = true;
        }
        pos += cmdsize;
    }
    PatchedHead head;
    if (found) {
        head.bytes = header + commands;
        head.replaces = kHeader32 + sizeofcmds;
        return head;
    }
    // Only room that holds nothing may take the new command.
    const QByteArray room = readAt(original, kHeader32 + sizeofcmds, kUUIDCommandSize);
    if (room.size() != kUUIDCommandSize || room.count('\0') != kUUIDCommandSize) {
        error = QStringLiteral("Injection cannot occur as there are no 24 free bytes after the load commands.");
        return std::nullopt;
    }
    QByteArray command(kUUIDCommandSize, '\0');
    setWord(command, 0, LC_UUID);
    setWord(command, 4, quint32(kUUIDCommandSize));
    command.replace(8, 16, uuid);
    setWord(header, 16, ncmds + 1);
    setWord(header, 20, quint32(sizeofcmds + kUUIDCommandSize));
    head.bytes = header + commands + command;
    head.replaces = kHeader32 + sizeofcmds + kUUIDCommandSize;
    return head;
}

QString ioError(const QFileDevice& file) {
    return QStringLiteral("ERROR: ") + file.errorString() + QStringLiteral("  ") + QString::number(int(file.error()));
}

QString ioError(const fw::FileError& error) {
    return QStringLiteral("ERROR: ") + error.message + QStringLiteral("  ") + QString::number(error.code);
}

bool openExecutable(const QString& path, QFile& stream) { return !executables::openCheckedStream(path, stream); }

// Name-based UUID bits: version 3 (MD5) and the variant of RFC 4122.
QByteArray markAsUUID(QByteArray digest) {
    digest[6] = char((uchar(digest[6]) & 0x0F) | 0x30);
    digest[8] = char((uchar(digest[8]) & 0x3F) | 0x80);
    return digest;
}

} // namespace

QByteArray MachO::CreateUUID() {
    if (!binaryFile)
        return {};
    QFile stream;
    if (!openExecutable(binaryFile->nativePath(), stream))
        return {};
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!md5.addData(&stream))
        return {};
    return markAsUUID(md5.result());
}

bool MachO::InstallUUID() {
    if (!binaryFile) {
        Error = QStringLiteral("No file dimwit!");
        return false;
    }
    if (UUIDStatus != 0) {
        Error = QStringLiteral("It's not safe to patch the file \"") + binaryFile->nativePath() + QLatin1Char('"');
        return false;
    }
    // The UUID is the digest of the file as it reads with an all-zero UUID
    // command in place; it is computed without writing that state to disk.
    QFile original;
    if (!openExecutable(binaryFile->nativePath(), original)) {
        Error = QStringLiteral("Injection cannot occur as we cannot open the original file.");
        return false;
    }
    QString error;
    const std::optional<PatchedHead> head = patchedHead(original, QByteArray(16, '\0'), error);
    if (!head) {
        Error = error;
        return false;
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(head->bytes);
    if (!original.seek(head->replaces)) {
        Error = ioError(original);
        return false;
    }
    while (!original.atEnd()) {
        const QByteArray chunk = original.read(kCopyChunk);
        if (chunk.isEmpty()) {
            Error = ioError(original);
            return false;
        }
        md5.addData(chunk);
    }
    original.close();
    return insertUUID(markAsUUID(md5.result()));
}

bool MachO::insertUUID(const QByteArray& uuid) {
    if (uuid.size() != 16) {
        Error = QStringLiteral("Injection cannot occur as a UUID is 16 bytes long.");
        return false;
    }
    if (!binaryFile) {
        Error = QStringLiteral("Injection cannot occur as we cannot open the original file.");
        return false;
    }
    const QString path = binaryFile->nativePath();
    QFile original;
    if (!openExecutable(path, original)) {
        Error = QStringLiteral("Injection cannot occur as we cannot open the original file.");
        return false;
    }
    QString error;
    const std::optional<PatchedHead> head = patchedHead(original, uuid, error);
    if (!head) {
        Error = error;
        return false;
    }
    const qint64 length = original.size();

    // The AtomicFile discards what was not committed, so a failure leaves
    // nothing behind.
    auto fail = [this](const QString& text) {
        Error = text;
        return false;
    };
    // The new file keeps the original's permission bits.
    fw::AtomicFile replacement(path);
    if (!replacement.open()) {
        Error = QStringLiteral("Injection cannot occur because we cannot create the new binary file.");
        return false;
    }
    if (!replacement.write(head->bytes))
        return fail(ioError(*replacement.error()));
    if (!original.seek(head->replaces))
        return fail(ioError(original));
    qint64 written = head->bytes.size();
    while (!original.atEnd()) {
        const QByteArray chunk = original.read(kCopyChunk);
        if (chunk.isEmpty())
            return fail(ioError(original));
        if (!replacement.write(chunk))
            return fail(ioError(*replacement.error()));
        written += chunk.size();
    }
    if (written != length)
        return fail(QStringLiteral("Injection failed as the new binary file has the wrong length."));
    original.close();

    // The rename replaces the original in one step, and the folder is synced
    // so the new entry survives a crash.
    if (!replacement.commit())
        return fail(ioError(*replacement.error()));

    // The file has been replaced; make sure it reads as intended.
    binaryFile = fw::FileHandle::make(path);
    QFile check;
    if (!openExecutable(path, check) || check.read(head->bytes.size()) != head->bytes || check.size() != length) {
        Error = QStringLiteral("The file was replaced with the new binary file, but it does not read back as written.");
        return false;
    }
    return true;
}
