#pragma once
// Reads one executable (thin Mach-O in both word sizes and byte orders, fat
// files, and recognises the classic PEF format) for what the rest of the
// system needs: architectures, file type, linked libraries, UUID, signature.
// Only the headers and load commands are read, never the rest of the file.
// Every failure ends in `Error`; nothing is raised for bad input.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "executables/archBits.h"
#include "framework/FileHandle.h"
#include "framework/SafeFiles.h"

class QIODevice;

class MachO {
public:
    // One architecture record of a fat header. `offset` is the record's
    // offset plus 4: the position just past the slice's magic.
    struct universalChunk {
        qint32 cpuType = 0;
        qint32 cpuSubtype = 0;
        qint32 offset = 0;
        qint32 size = 0;
        qint32 alignment = 0;
    };

    // What one slice says about itself. A thin file has one slice; a fat file
    // one per record, and the properties of the reader take the worst of them.
    struct slice {
        qint64 offset = 0;
        qint64 size = 0;
        std::optional<archBits> architecture;
        bool bigEndian = false;
        bool SixtyFourBit = false;
        qint32 cpuType = 0;
        int Type = -1;
        QStringList Libraries;
        QString UUID;
        QByteArray codeSignature;
        QString Error;
    };

    QString UUID;
    std::optional<archBits> Architectures;
    QString byteOrder;
    QString Error;
    bool SixtyFourBit = false;
    QStringList Libraries;
    int Type = -1;
    int UUIDStatus = 2; // 0 no UUID, one can be added; 1 has one; 2 none, cannot add safely
    fw::FileRef binaryFile;
    QByteArray codeSignature;
    std::vector<universalChunk> chunks;
    std::vector<slice> slices;

    // Reads a file, or the main executable of a bundle folder. A nil file is
    // a programming error and raises the framework's nil-object exception.
    static MachO readfile(const fw::FileRef& file);

    void openFile(const fw::FileRef& file);
    bool isUniversal() const;
    bool hasLibrary(const QString& path) const;
    // The header was read, names an architecture, and nothing in the file
    // was found damaged (`Error` is empty).
    bool isValid() const;
    QString readableType() const;
    QString hasLibraryViaName(const QString& name) const;
    fw::FileRef libraryFile(const QString& installPath) const;

    // Whether a file's first bytes (eight are enough) begin a Mach-O or fat
    // file. A fat header must list fewer architectures than a Java class
    // file's version number, which follows the same magic.
    static bool looksLikeMachO(const QByteArray& head);
    // The same for a regular file, reading only its first bytes; false for
    // anything that can't be read.
    static bool looksLikeMachO(const fw::FileRef& file);

    static QString convertToString(const QByteArray& bytes);
    static QString readAsHex(QIODevice& stream, int count);
    static QByteArray convertToBinary(const QString& hex);

    // UUID insertion into a thin 32-bit little-endian file with room for it.
    bool InstallUUID();
    QByteArray CreateUUID();
    bool insertUUID(const QByteArray& uuid);

    // Reads an executable from an open device of known content (the file's
    // stream; memory for the fuzzer). `name` is used in error texts.
    void readDevice(QIODevice& device, const QString& name);
    // Reads the regular file that the checked open has open for file.
    void readOpened(const fw::FileRef& file, fw::CheckedOpen opened);

    static QString kUnknown();
    static QString kNoArchitecture();
    static QString kNotABundle();
    static QString kNotAnExecutableBundle();
    static QString kErrorIsaPEFFFile();

private:
    void readThin(QIODevice& device, qint64 length, bool bigEndian, bool is64);
    void readFat(QIODevice& device, qint64 length);
    // Reads the slice whose magic is at `start` and which ends at `end`.
    // `roomForUUID` tells whether 24 free bytes follow its load commands.
    slice readSlice(QIODevice& device, qint64 start, qint64 end, bool bigEndian, bool is64,
                    bool* roomForUUID);
};
