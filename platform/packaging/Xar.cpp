/*
 * Builds xar archives and reads them back, checking lengths, offsets and SHA-1 digests on the way.
 * On the writing side the add calls collect members and hand out heap offsets in call order.
 * write() then makes the XML table, compresses, hashes and optionally signs it, and puts out
 * header, table, checksum, signature and member data in that order. On the reading side open()
 * parses the table into raw entries, checks them against the file and turns heap-relative offsets
 * into absolute ones. The member readers rely on those checked ranges and compare the digests of
 * both the archived and the extracted bytes.
 */
#include "packaging/Xar.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QTimeZone>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>

#include "packaging/Bytes.h"

#include <zlib.h>

namespace packaging {

namespace {

constexpr const char* kZlibEncoding = "application/x-gzip";  // xar's name for zlib
constexpr const char* kStoredEncoding = "application/octet-stream";

// The comparison ignores case, and an unknown name gives nullopt, which makes digestOf refuse the
// checksum. Names other than SHA-1 are recognised here, but open() still turns such members down.
std::optional<QCryptographicHash::Algorithm> hashNamed(const QString& style) {
    const QString s = style.toLower();
    if (s == QLatin1String("sha1"))
        return QCryptographicHash::Sha1;
    if (s == QLatin1String("sha256"))
        return QCryptographicHash::Sha256;
    if (s == QLatin1String("sha512"))
        return QCryptographicHash::Sha512;
    if (s == QLatin1String("md5"))
        return QCryptographicHash::Md5;
    return std::nullopt;
}

// UTC keeps the text independent of the machine's time zone: 0 gives 1970-01-01T00:00:00Z.
QString isoTime(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

// Copies a whole file onto the end of fd.
fw::Expected<void> appendFile(int fd, const QString& source, std::uint64_t expected) {
    auto opened = fw::openRegularFile(source);
    if (opened.error)
        return fw::failure(*opened.error);
    const auto changed = [&] { return fw::failure(QStringLiteral("%1 changed while the archive was written").arg(source)); };
    // By now the table of contents is on disk with this size in it, and the offsets of later
    // members build on it, so a file of another size cannot go in.
    if (std::uint64_t(opened.size) != expected)
        return changed();
    const fw::RangeCopy kernel = fw::copyFileRange(opened.fd.get(), fd, -1, off_t(expected));
    // The loop below handles just the remainder: if 10 MiB were expected and the range copy failed
    // after 4 MiB, left is 6 MiB.
    std::uint64_t left = expected - kernel.copied;
    if (!kernel.error) {
        // A copy that ended without an error yet fell short means the source ran out early, so it
        // shrank after the size check.
        if (left)
            return changed();
        return {};
    }
    // Across file systems or where the call is missing: plain copying.
    std::vector<char> buffer(1 << 20);
    while (left) {
        const ssize_t got = fw::readFully(opened.fd.get(), buffer.data(), std::size_t(std::min<std::uint64_t>(left, buffer.size())));
        if (got <= 0) {
            // A read of 0 bytes is an early end of file and sets no errno, so EIO stands in for
            // the reason.
            const int code = got < 0 ? errno : EIO;
            return fw::failure(code, QStringLiteral("%1: %2").arg(source, QString::fromLocal8Bit(std::strerror(code))));
        }
        if (!fw::writeFully(fd, buffer.data(), std::size_t(got))) {
            const int code = errno;
            return fw::failure(code, QString::fromLocal8Bit(std::strerror(code)));
        }
        left -= std::uint64_t(got);
    }
    return {};
}

}  // namespace

// Folders take no heap space. A member enters the table through the folder named by the part of
// its path before the last slash, so that folder has to be added too, before or after the member.
// Add a folder path once, since each folder entry writes out the children of its path.
void XarWriter::addFolder(const QString& path, std::uint32_t mode) {
    Member m;
    m.path = path;
    m.folder = true;
    m.mode = mode;
    m_members.push_back(std::move(m));
}

// Compression happens right here, because the heap offset of the next member depends on the
// archived size. If the first member shrinks from 300 to 100 bytes, the second one starts at
// offset 100.
void XarWriter::addData(const QString& path, const QByteArray& contents, bool compress, std::uint32_t mode) {
    Member m;
    m.path = path;
    m.mode = mode;
    m.compressed = compress;
    m.archived = compress ? zlibCompress(contents) : contents;
    m.extractedSize = std::uint64_t(contents.size());
    m.archivedSha1 = sha1(m.archived);
    // Without compression the archived and extracted bytes are the same, so one digest serves for
    // both.
    m.extractedSha1 = compress ? sha1(contents) : m.archivedSha1;
    m.heapOffset = m_heapUsed;
    m_heapUsed += std::uint64_t(m.archived.size());
    m_members.push_back(std::move(m));
}

// The file is not opened until write(), so it must stay in place and keep exactly size bytes until
// then. The digest has to be the raw SHA-1 of its contents, not hex: it goes into the table for
// both the archived and the extracted form. A non-empty source is also what tells write() to copy
// from disk instead of from m.archived.
void XarWriter::addStoredFile(const QString& path, const QString& source, std::uint64_t size, const QByteArray& digest,
                              std::uint32_t mode) {
    Member m;
    m.path = path;
    m.mode = mode;
    m.source = source;
    m.extractedSize = size;
    m.archivedSha1 = digest;
    m.extractedSha1 = digest;
    m.heapOffset = m_heapUsed;
    m_heapUsed += size;
    m_members.push_back(std::move(m));
}

// Member offsets count from the first byte after the checksum and signature, while the table needs
// them from the start of the heap, so heapDataStart is added to each. With a 20-byte checksum and
// a 256-byte signature, a member at offset 100 is listed at 376.
QByteArray XarWriter::tableOfContents(std::uint64_t heapDataStart) const {
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(1);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("xar"));
    w.writeStartElement(QStringLiteral("toc"));
    w.writeTextElement(QStringLiteral("creation-time"), isoTime(m_mtime));
    w.writeStartElement(QStringLiteral("checksum"));
    w.writeAttribute(QStringLiteral("style"), QStringLiteral("sha1"));
    // The checksum opens the heap and the signature follows it directly. write() appends them in
    // that order, so these offsets and that code must change together.
    w.writeTextElement(QStringLiteral("offset"), QStringLiteral("0"));
    w.writeTextElement(QStringLiteral("size"), QString::number(kSha1Size));
    w.writeEndElement();
    if (m_signer) {
        w.writeStartElement(QStringLiteral("signature"));
        w.writeAttribute(QStringLiteral("style"), QStringLiteral("RSA"));
        w.writeTextElement(QStringLiteral("offset"), QString::number(kSha1Size));
        // The signature is made over the checksum of this very table, so it does not exist yet.
        // Its size has to be known beforehand, and write() checks that the finished signature
        // keeps to it.
        w.writeTextElement(QStringLiteral("size"), QString::number(m_signer->signatureSize()));
        w.writeStartElement(QStringLiteral("KeyInfo"));
        w.writeDefaultNamespace(QStringLiteral("http://www.w3.org/2000/09/xmldsig#"));
        w.writeStartElement(QStringLiteral("X509Data"));
        for (const QByteArray& der : m_signer->certificates())
            w.writeTextElement(QStringLiteral("X509Certificate"), QString::fromLatin1(der.toBase64()));
        w.writeEndElement();
        w.writeEndElement();
        w.writeEndElement();
    }

    // Members nest under their folders, as the format has it.
    std::map<QString, std::vector<std::size_t>> children;
    // Groups member indices by the path of their folder: "a/b/c" goes under "a/b", and a name
    // without a slash goes under the empty key, where the top-level loop starts.
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        const QString& p = m_members[i].path;
        const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
        children[slash < 0 ? QString() : p.left(slash)].push_back(i);
    }
    std::size_t nextId = 1;
    // A std::function, because the lambda calls itself for nested members. Ids are given out as
    // elements open, so a folder has a lower id than what it holds.
    std::function<void(std::size_t)> writeMember = [&](std::size_t index) {
        const Member& m = m_members[index];
        w.writeStartElement(QStringLiteral("file"));
        w.writeAttribute(QStringLiteral("id"), QString::number(nextId++));
        if (!m.folder) {
            w.writeStartElement(QStringLiteral("data"));
            // A file stored from disk leaves m.archived empty, so its length comes from the
            // declared size instead.
            w.writeTextElement(QStringLiteral("length"), QString::number(m.source.isEmpty() ? m.archived.size() : qint64(m.extractedSize)));
            w.writeTextElement(QStringLiteral("offset"), QString::number(heapDataStart + m.heapOffset));
            w.writeTextElement(QStringLiteral("size"), QString::number(m.extractedSize));
            w.writeEmptyElement(QStringLiteral("encoding"));
            w.writeAttribute(QStringLiteral("style"), QLatin1String(m.compressed ? kZlibEncoding : kStoredEncoding));
            w.writeStartElement(QStringLiteral("extracted-checksum"));
            w.writeAttribute(QStringLiteral("style"), QStringLiteral("sha1"));
            w.writeCharacters(QString::fromLatin1(m.extractedSha1.toHex()));
            w.writeEndElement();
            w.writeStartElement(QStringLiteral("archived-checksum"));
            w.writeAttribute(QStringLiteral("style"), QStringLiteral("sha1"));
            w.writeCharacters(QString::fromLatin1(m.archivedSha1.toHex()));
            w.writeEndElement();
            w.writeEndElement();
        }
        const QString time = isoTime(m_mtime);
        w.writeTextElement(QStringLiteral("ctime"), time);
        w.writeTextElement(QStringLiteral("mtime"), time);
        w.writeTextElement(QStringLiteral("atime"), time);
        w.writeTextElement(QStringLiteral("group"), QStringLiteral("wheel"));
        w.writeTextElement(QStringLiteral("gid"), QStringLiteral("0"));
        w.writeTextElement(QStringLiteral("user"), QStringLiteral("root"));
        w.writeTextElement(QStringLiteral("uid"), QStringLiteral("0"));
        // The mask drops the file-type bits and the rest is printed in octal with a leading zero:
        // 0100644 becomes "0644". open() reads the text back in base 8.
        w.writeTextElement(QStringLiteral("mode"), QStringLiteral("0%1").arg(m.mode & 07777, 0, 8));
        w.writeTextElement(QStringLiteral("type"), m.folder ? QStringLiteral("directory") : QStringLiteral("file"));
        w.writeTextElement(QStringLiteral("name"), m.path.section(QLatin1Char('/'), -1));
        // Looking up a folder without members inserts an empty list into the map. That is harmless
        // to the loops still running further out, since std::map keeps references to its other
        // entries valid.
        if (m.folder)
            for (std::size_t child : children[m.path])
                writeMember(child);
        w.writeEndElement();
    };
    for (std::size_t top : children[QString()])
        writeMember(top);
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return xml;
}

// The table, its checksum and the signature are finished before the target is opened, so a signer
// that fails leaves the target untouched.
fw::Expected<void> XarWriter::write(const QString& target) const {
    const std::uint64_t heapDataStart = kSha1Size + (m_signer ? m_signer->signatureSize() : 0);
    const QByteArray xml = tableOfContents(heapDataStart);
    const QByteArray toc = zlibCompress(xml);
    // The digest covers the compressed table, not the XML, and open() compares the same bytes.
    const QByteArray checksum = sha1(toc);
    QByteArray signature;
    if (m_signer) {
        const fw::Expected<QByteArray> made = m_signer->sign(checksum);
        if (!made)
            return fw::failure(made.error());
        // The table already lists member offsets that allow for signatureSize() bytes. A signature
        // one byte longer would shift every member's data by one against its entry.
        if (std::size_t(made->size()) != m_signer->signatureSize())
            return fw::failure(QStringLiteral("the signature has an unexpected size"));
        signature = *made;
    }

    QByteArray head;
    // The fields take 4 + 2 + 2 + 8 + 8 + 4 = 28 bytes. Their order and widths must match what
    // open() reads, with the compressed length of the table ahead of the expanded one.
    put32(head, kXarMagic);
    put16(head, kXarHeaderSize);
    put16(head, 1);
    put64(head, std::uint64_t(toc.size()));
    put64(head, std::uint64_t(xml.size()));
    put32(head, kXarChecksumSha1);
    head += toc;
    head += checksum;
    head += signature;

    fw::AtomicFile file(target, 0644);
    if (!file.open() || !file.write(head))
        return fw::failure(*file.error());
    // Data has to go out in the order the members were added, because that is how their heap
    // offsets were assigned. Sorting or skipping here would break the table.
    for (const Member& m : m_members) {
        if (m.folder)
            continue;
        if (m.source.isEmpty()) {
            if (!file.write(m.archived))
                return fw::failure(*file.error());
        } else if (auto appended = appendFile(file.fd(), m.source, m.extractedSize); !appended) {
            return appended;
        }
    }
    if (!file.commit())
        return fw::failure(*file.error());
    return {};
}

// ---------------------------------------------------------------- reading

namespace {

// One member as the table states it, before anything is checked. parent is an index into the list
// of entries, -1 at the top level. The optional numbers keep a missing or unreadable value apart
// from a real 0.
struct RawEntry {
    int parent = -1;
    QString name, type, encoding, archivedStyle, extractedStyle;
    QString mode;
    bool hasData = false;
    std::optional<std::uint64_t> length, offset, size;
    QString archivedHex, extractedHex;
};

// Surrounding white space is allowed. Text that is not wholly a number, or does not fit 64 bits,
// gives nullopt rather than 0.
std::optional<std::uint64_t> number(const QString& text, int base = 10) {
    bool ok = false;
    const std::uint64_t v = text.trimmed().toULongLong(&ok, base);
    return ok ? std::optional<std::uint64_t>(v) : std::nullopt;
}

// open() joins names with slashes into paths, so a name must be exactly one path segment: neither
// empty, nor a step to the same or the parent folder, nor holding a separator or a NUL.
bool validName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// fromHex skips characters that are not hex digits, so a length check alone would let 40 good
// digits with stray letters between them pass. Turning the bytes back into hex and comparing
// catches that; upper-case digits are still accepted.
std::optional<QByteArray> digestOf(const QString& hex, const QString& style) {
    const auto algorithm = hashNamed(style);
    if (!algorithm)
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromHex(hex.trimmed().toLatin1());
    if (bytes.size() != QCryptographicHash::hashLength(*algorithm) || bytes.toHex() != hex.trimmed().toLower().toLatin1())
        return std::nullopt;
    return bytes;
}

}  // namespace

fw::Expected<XarArchive> XarArchive::open(std::shared_ptr<const ByteSource> source, const XarLimits& limits) {
    auto headBytes = source->read(0, kXarHeaderSize, kXarHeaderSize);
    if (!headBytes) {
        return fw::failure(QStringLiteral("the file is too short to be a xar archive"));
    }
    ByteCursor head(*headBytes);
    const std::uint32_t magic = head.u32();
    const std::uint16_t headerSize = head.u16();
    const std::uint16_t version = head.u16();
    const std::uint64_t tocLength = head.u64();
    const std::uint64_t tocXmlLength = head.u64();
    const std::uint32_t checksumKind = head.u32();
    if (magic != kXarMagic) {
        return fw::failure(QStringLiteral("the file is not a xar archive"));
    }
    // A header longer than the known fields is accepted, since the table is read from headerSize
    // onwards and the extra bytes are skipped.
    if (headerSize < kXarHeaderSize || version != 1) {
        return fw::failure(QStringLiteral("the xar header is damaged"));
    }
    if (checksumKind != kXarChecksumSha1) {
        return fw::failure(QStringLiteral("the table of contents has no SHA-1 checksum"));
    }
    // Both lengths come from the file, so they are held against the limits before memory is spent
    // on reading or inflating.
    if (tocLength > limits.maxTocCompressed || tocXmlLength > limits.maxTocXml || !source->contains(headerSize, tocLength)) {
        return fw::failure(QStringLiteral("the table of contents is larger than the file allows"));
    }
    XarArchive archive;
    archive.m_source = source;
    // From here on, offsets in the table are relative to this point: a 28-byte header and a
    // 1000-byte compressed table put the heap at 1028.
    archive.m_heapStart = headerSize + tocLength;
    archive.m_tocCompressed = *source->read(headerSize, tocLength, tocLength);
    const auto xml = zlibInflate(archive.m_tocCompressed, std::size_t(limits.maxTocXml), std::size_t(tocXmlLength));
    if (!xml) {
        return fw::failure(QStringLiteral("the table of contents cannot be decompressed"));
    }

    // The table of contents, element by element.
    std::vector<RawEntry> raw;
    // Members whose element is still open, innermost last, as indices into raw. Pointers would not
    // do, because raw moves its entries as it grows.
    std::vector<int> fileStack;
    QStringList elements;
    std::vector<bool> opensMember;  // per open element: whether it began a member
    QString text;
    QString tocChecksumStyle;
    std::optional<std::uint64_t> tocChecksumOffset, tocChecksumSize;
    std::optional<XarSignatureInfo> signature;
    std::optional<std::uint64_t> sigOffset, sigSize;
    QXmlStreamReader reader(*xml);
    // Looks up the stack of open elements, where the current one is already on top. Within xar,
    // toc, file, data, length, the parent of length is "data" and parentIs("file", 2) holds too.
    // Too short a stack answers false.
    auto parentIs = [&](const char* name, int up = 1) {
        return elements.size() > up && elements[elements.size() - 1 - up] == QLatin1String(name);
    };
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = reader.name().toString();
            elements.push_back(name);
            opensMember.push_back(false);
            // Text gathered so far belongs to the enclosing element. Clearing it here and at each
            // end tag leaves a leaf element with its own characters alone.
            text.clear();
            if (elements.size() > limits.maxDepth * 2 + 8) {
                return fw::failure(QStringLiteral("the table of contents nests too deeply"));
            }
            const auto style = reader.attributes().value(QStringLiteral("style")).toString();
            if (name == QLatin1String("file") && (parentIs("toc") || parentIs("file"))) {
                if (raw.size() >= limits.maxMembers || int(fileStack.size()) >= limits.maxDepth) {
                    return fw::failure(QStringLiteral("the table of contents holds too many members"));
                }
                RawEntry entry;
                entry.parent = fileStack.empty() ? -1 : fileStack.back();
                raw.push_back(entry);
                fileStack.push_back(int(raw.size()) - 1);
                // The end tag pops fileStack by this mark, not by the element's name, so a "file"
                // element in some other place cannot pop a member it never pushed.
                opensMember.back() = true;
            } else if (!fileStack.empty() && parentIs("data") && parentIs("file", 2)) {
                if (name == QLatin1String("encoding"))
                    raw[std::size_t(fileStack.back())].encoding = style;
                else if (name == QLatin1String("archived-checksum"))
                    raw[std::size_t(fileStack.back())].archivedStyle = style;
                else if (name == QLatin1String("extracted-checksum"))
                    raw[std::size_t(fileStack.back())].extractedStyle = style;
            } else if (!fileStack.empty() && name == QLatin1String("data") && parentIs("file")) {
                raw[std::size_t(fileStack.back())].hasData = true;
            } else if (name == QLatin1String("checksum") && parentIs("toc")) {
                tocChecksumStyle = style;
            } else if (name == QLatin1String("signature") && parentIs("toc") && !signature) {
                signature = XarSignatureInfo{};
                signature->style = style;
            }
        } else if (token == QXmlStreamReader::Characters) {
            // Characters may arrive in several pieces and are joined. Once the text reaches 2^20
            // characters, further pieces are dropped.
            if (text.size() < (1 << 20))
                text += reader.text();
        } else if (token == QXmlStreamReader::EndElement) {
            const QString name = elements.isEmpty() ? QString() : elements.back();
            if (!opensMember.empty() && opensMember.back()) {
                fileStack.pop_back();
            } else if (!fileStack.empty() && parentIs("file")) {
                RawEntry& e = raw[std::size_t(fileStack.back())];
                // The name is kept exactly as written, since white space can be part of it, while
                // type and mode are trimmed.
                if (name == QLatin1String("name"))
                    e.name = text;
                else if (name == QLatin1String("type"))
                    e.type = text.trimmed();
                else if (name == QLatin1String("mode"))
                    e.mode = text.trimmed();
            } else if (!fileStack.empty() && parentIs("data") && parentIs("file", 2)) {
                RawEntry& e = raw[std::size_t(fileStack.back())];
                if (name == QLatin1String("length"))
                    e.length = number(text);
                else if (name == QLatin1String("offset"))
                    e.offset = number(text);
                else if (name == QLatin1String("size"))
                    e.size = number(text);
                else if (name == QLatin1String("archived-checksum"))
                    e.archivedHex = text;
                else if (name == QLatin1String("extracted-checksum"))
                    e.extractedHex = text;
            } else if (parentIs("checksum") && parentIs("toc", 2)) {
                if (name == QLatin1String("offset"))
                    tocChecksumOffset = number(text);
                else if (name == QLatin1String("size"))
                    tocChecksumSize = number(text);
            } else if (signature && parentIs("signature") && parentIs("toc", 2)) {
                if (name == QLatin1String("offset"))
                    sigOffset = number(text);
                else if (name == QLatin1String("size"))
                    sigSize = number(text);
            } else if (signature && name == QLatin1String("X509Certificate") && parentIs("X509Data")) {
                // Certificates past the sixteenth are dropped without an error.
                if (signature->certificates.size() < 16)
                    signature->certificates.push_back(QByteArray::fromBase64(text.toLatin1()));
            }
            // The element leaves the stack only after its text was assigned, because the parentIs
            // tests above count from it.
            if (!elements.isEmpty()) {
                elements.pop_back();
                opensMember.pop_back();
            }
            text.clear();
        }
    }
    if (reader.hasError()) {
        return fw::failure(QStringLiteral("the table of contents is not well-formed XML: %1").arg(reader.errorString()));
    }

    // The table's checksum, at the start of the heap.
    if (tocChecksumStyle.toLower() != QLatin1String("sha1") || tocChecksumSize != kSha1Size || !tocChecksumOffset) {
        return fw::failure(QStringLiteral("the table of contents names no SHA-1 checksum"));
    }
    // Checking the bare offset first keeps the sum with m_heapStart from wrapping around to a
    // small position that would look valid.
    if (*tocChecksumOffset > source->size()) {
        return fw::failure(QStringLiteral("the checksum lies outside the file"));
    }
    auto stored = source->read(archive.m_heapStart + *tocChecksumOffset, kSha1Size, kSha1Size);
    if (!stored) {
        return fw::failure(QStringLiteral("the checksum lies outside the file"));
    }
    archive.m_tocChecksum = *stored;
    // This check comes after the parsing because the table itself says where its checksum lies.
    if (sha1(archive.m_tocCompressed) != archive.m_tocChecksum) {
        return fw::failure(QStringLiteral("the table of contents does not match its checksum"));
    }
    if (signature) {
        // The offset gets the same check before it is added to the heap start, and the size is
        // capped at 64 KiB because signatureBytes() later reads the whole signature into memory.
        if (!sigOffset || !sigSize || *sigOffset > source->size() || *sigSize > 65536 ||
            !source->contains(archive.m_heapStart + *sigOffset, *sigSize)) {
            return fw::failure(QStringLiteral("the signature lies outside the file"));
        }
        signature->offset = archive.m_heapStart + *sigOffset;
        signature->size = *sigSize;
        archive.m_signature = signature;
    }

    // Members, with their paths and data ranges checked against the file.
    archive.m_members.reserve(raw.size());
    // Filled in the same order as raw. A parent's start tag comes before those of its children, so
    // its path is already there when a child needs it.
    std::vector<QString> paths(raw.size());
    // Members that claim the same bytes over and over would make every check
    // read the file many times: together they may not claim more than the heap.
    std::uint64_t claimed = 0;
    // The min keeps the subtraction at 0 instead of letting it wrap around.
    const std::uint64_t heapSize = source->size() - std::min(source->size(), archive.m_heapStart);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const RawEntry& e = raw[i];
        if (!validName(e.name)) {
            return fw::failure(QStringLiteral("the archive holds a member with an invalid name"));
        }
        paths[i] = e.parent < 0 ? e.name : paths[std::size_t(e.parent)] + QLatin1Char('/') + e.name;
        XarMember m;
        m.path = paths[i];
        m.folder = e.type == QLatin1String("directory");
        m.symlink = e.type == QLatin1String("symlink");
        // A missing or unreadable mode falls back to 0755 for folders and 0644 for the rest; of
        // "0100755" the mask leaves 0755.
        m.mode = std::uint32_t(number(e.mode, 8).value_or(m.folder ? 0755 : 0644) & 07777);
        // A file without a data element is accepted and keeps hasData false, so the readers treat
        // it as empty. Data listed for a folder is ignored.
        if (e.hasData && !m.folder) {
            if (!e.length || !e.offset || !e.size) {
                return fw::failure(QStringLiteral("%1: the member's data is not described").arg(m.path));
            }
            if (*e.offset > source->size() || !source->contains(archive.m_heapStart + *e.offset, *e.length)) {
                return fw::failure(QStringLiteral("%1: the member's data lies outside the file").arg(m.path));
            }
            const auto archived = digestOf(e.archivedHex, e.archivedStyle);
            const auto extracted = digestOf(e.extractedHex, e.extractedStyle);
            if (!archived || !extracted || hashNamed(e.archivedStyle) != QCryptographicHash::Sha1 ||
                hashNamed(e.extractedStyle) != QCryptographicHash::Sha1) {
                return fw::failure(QStringLiteral("%1: the member has no valid SHA-1 checksums").arg(m.path));
            }
            // With a heap of 1000 bytes, two members of 600 bytes each bring the sum to 1200 and
            // are refused, even if both ranges lie inside the file. The sum cannot wrap, as each
            // length has already been checked against the file.
            claimed += *e.length;
            if (claimed > heapSize) {
                return fw::failure(QStringLiteral("the members claim more data than the archive holds"));
            }
            m.hasData = true;
            m.offset = archive.m_heapStart + *e.offset;
            m.length = *e.length;
            m.size = *e.size;
            // A missing encoding counts as stored.
            if (e.encoding == QLatin1String(kZlibEncoding))
                m.zlib = true;
            else if (!e.encoding.isEmpty() && e.encoding != QLatin1String(kStoredEncoding)) {
                return fw::failure(QStringLiteral("%1: the member's encoding \"%2\" is not supported").arg(m.path, e.encoding));
            }
            if (!m.zlib && m.length != m.size) {
                return fw::failure(QStringLiteral("%1: a stored member's sizes differ").arg(m.path));
            }
            m.archivedSha1 = *archived;
            m.extractedSha1 = *extracted;
        }
        archive.m_members.push_back(std::move(m));
    }
    return archive;
}

// Paths are not checked for duplicates in open(), so the first match in table order wins. The
// pointer leads into m_members and is good only as long as the archive keeps that list.
const XarMember* XarArchive::find(const QString& path) const {
    for (const XarMember& m : m_members)
        if (m.path == path)
            return &m;
    return nullptr;
}

// Hands out the bytes as they are in the file; whether they fit the checksum and the certificates
// is not decided here.
fw::Expected<QByteArray> XarArchive::signatureBytes() const {
    if (!m_signature) {
        return fw::failure(QStringLiteral("the archive is not signed"));
    }
    auto bytes = m_source->read(m_signature->offset, m_signature->size, m_signature->size);
    if (!bytes)
        return fw::failure(QStringLiteral("the signature cannot be read"));
    return *bytes;
}

// Holds the whole member in memory, so limit applies to the archived and the extracted size alike.
// The archived digest is compared before inflating, so damaged input does not reach zlib. A member
// without data gives an empty array, not an error.
fw::Expected<QByteArray> XarArchive::readMember(const XarMember& m, std::uint64_t limit) const {
    if (!m.hasData)
        return QByteArray();
    if (m.length > limit || m.size > limit) {
        return fw::failure(QStringLiteral("%1 is larger than expected").arg(m.path));
    }
    auto archived = m_source->read(m.offset, m.length, limit);
    if (!archived) {
        return fw::failure(QStringLiteral("%1 cannot be read").arg(m.path));
    }
    if (sha1(*archived) != m.archivedSha1) {
        return fw::failure(QStringLiteral("%1 does not match its checksum").arg(m.path));
    }
    std::optional<QByteArray> extracted = archived;
    if (m.zlib)
        extracted = zlibInflate(*archived, std::size_t(limit), std::size_t(m.size));
    if (!extracted || sha1(*extracted) != m.extractedSha1) {
        return fw::failure(QStringLiteral("%1 does not match its checksum").arg(m.path));
    }
    return *extracted;
}

// Works in pieces of at most 1 MiB, so memory use does not grow with the member. The digests are
// known only at the end: the sink has received the data by then, and must not treat it as good
// until this returns success. An empty sink means checking alone.
fw::Expected<void> XarArchive::streamMember(const XarMember& m, std::uint64_t limit,
                                            const std::function<bool(const char*, std::size_t)>& sink) const {
    if (!m.hasData)
        return {};
    // The archived length of a compressed member is not held against limit, since small or
    // incompressible data can grow a little under zlib and the input is never held as a whole.
    if (m.size > limit || (!m.zlib && m.length > limit))
        return fw::failure(QStringLiteral("%1 is larger than expected").arg(m.path));
    const auto damaged = [&m] { return fw::failure(QStringLiteral("%1 does not match its checksum").arg(m.path)); };
    Sha1Stream archivedHash, extractedHash;
    std::uint64_t extracted = 0;
    // Hashes and passes on one piece of extracted data. extracted never exceeds m.size, so the
    // subtraction cannot wrap: with a size of 10 and 8 bytes given, a piece of 3 is refused. n can
    // be 0 when input yields no output yet, so a sink must accept an empty piece.
    const auto give = [&](const char* data, std::size_t n) -> fw::Expected<void> {
        // Stored or inflated, never more than the table of contents declares.
        if (n > m.size - extracted)
            return fw::failure(QStringLiteral("%1 holds more than its declared size").arg(m.path));
        extracted += n;
        extractedHash.add(data, n);
        if (sink && !sink(data, n))
            return fw::failure(QStringLiteral("%1 could not be written").arg(m.path));
        return {};
    };
    std::vector<char> buffer(1 << 20);
    std::vector<char> inflated(m.zlib ? std::size_t(1 << 20) : 0);
    z_stream stream{};
    // zlib as xar writes it; a gzip header is taken too.
    if (m.zlib && inflateInit2(&stream, 15 + 32) != Z_OK)
        return fw::failure(QStringLiteral("%1 cannot be decompressed").arg(m.path));
    // Frees zlib's state on each of the returns below. For a stored member the pointer is null,
    // since no state was set up.
    struct End {
        z_stream* stream;
        ~End() {
            if (stream)
                inflateEnd(stream);
        }
    } end{m.zlib ? &stream : nullptr};
    int rc = Z_OK;
    for (std::uint64_t done = 0; done < m.length;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(buffer.size(), m.length - done));
        if (!m_source->readAt(m.offset + done, buffer.data(), n))
            return fw::failure(QStringLiteral("%1 cannot be read").arg(m.path));
        archivedHash.add(buffer.data(), n);
        done += n;
        if (!m.zlib) {
            if (fw::Expected<void> given = give(buffer.data(), n); !given)
                return given;
            continue;
        }
        if (rc == Z_STREAM_END)
            continue; // bytes after the stream's end are only checksummed
        stream.next_in = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_in = uInt(n);
        // Until this input is used up and the output it gives is all out.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(inflated.data());
            stream.avail_out = uInt(inflated.size());
            rc = inflate(&stream, Z_NO_FLUSH);
            // Z_BUF_ERROR is no failure here. If a call fills the output exactly while using up
            // the input, the loop runs once more, zlib can make no progress, and the untouched
            // output buffer then ends the loop with 0 bytes given.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return fw::failure(QStringLiteral("%1 cannot be decompressed").arg(m.path));
            if (fw::Expected<void> given = give(inflated.data(), inflated.size() - stream.avail_out); !given)
                return given;
        } while (rc != Z_STREAM_END && stream.avail_out == 0);
    }
    // Input that ends before the stream does leaves rc at something other than Z_STREAM_END. This
    // also covers a compressed member of length 0, for which the loop never ran.
    if (m.zlib && rc != Z_STREAM_END)
        return fw::failure(QStringLiteral("%1 cannot be decompressed").arg(m.path));
    // give() has ruled out too much data, so a difference here means too little.
    if (extracted != m.size)
        return damaged();
    if (archivedHash.result() != m.archivedSha1 || extractedHash.result() != m.extractedSha1)
        return damaged();
    return {};
}

// Stops at the first member that fails. The member's own size serves as the limit, so here the
// declared size is bound only by what the data really extracts to.
fw::Expected<void> XarArchive::verifyMembers() const {
    for (const XarMember& m : m_members) {
        if (!m.hasData)
            continue;
        // What a member extracts to is checked as it streams, never held.
        if (fw::Expected<void> streamed = streamMember(m, m.size, {}); !streamed)
            return streamed;
    }
    return {};
}

}  // namespace packaging
