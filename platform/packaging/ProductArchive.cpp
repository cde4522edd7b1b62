/*
 * Builds an installer package from a bundle or other item and opens such packages for reading.
 * When building, the payload goes to an unnamed scratch file first, because the XML documents and
 * the Bom need its sizes, counts and entries; the facts from Info.plist give both documents the
 * same identifier and version. When opening, the Distribution, or a lone PackageInfo, yields the
 * folders to look up, and each must have its PackageInfo and Payload. Opening only looks the
 * payload up; payloadCopy streams it out when a caller asks.
 */
#include "packaging/ProductArchive.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "framework/Descriptors.h"
#include "packaging/Bom.h"
#include "packaging/Payload.h"
#include "framework/Plist.h"

namespace packaging {

namespace {

// 16 MiB, the most that is read of an Info.plist, a Distribution or a PackageInfo. The payload has
// its own limit, kPayloadLimit.
constexpr std::uint64_t kDocumentLimit = 16u << 20;

// The caller must have checked that dict is a dictionary. For a missing key the lookup gives null,
// which is handed to plistString as it is.
QString plistText(plist_t dict, const char* key) {
    return fw::plistString(plist_dict_get_item(dict, key));
}

// What the documents say of the item.
struct BundleFacts {
    QString identifier, shortVersion, version, name;  // name: the item's file name
};

// An item need not be a bundle: when Info.plist can't be read, or its root isn't a dictionary, the
// result holds the file name alone, and packageIdentifier and packageVersion supply the rest.
BundleFacts bundleFacts(const QString& item) {
    BundleFacts facts;
    facts.name = QFileInfo(item).fileName();
    const auto read = fw::readRegularFile(item + QStringLiteral("/Contents/Info.plist"), kDocumentLimit);
    if (read.error)
        return facts;
    const fw::PlistNode owner = fw::plistFromMemory(read.data);
    plist_t root = owner.get();
    if (root && plist_get_node_type(root) == PLIST_DICT) {
        facts.identifier = plistText(root, "CFBundleIdentifier");
        facts.shortVersion = plistText(root, "CFBundleShortVersionString");
        facts.version = plistText(root, "CFBundleVersion");
    }
    return facts;
}

// Falls back to the file name without its last suffix and without spaces: "My Tool 2.1.app" ends
// in "MyTool2.1". Both documents call this, so the ids that tie them together stay equal.
QString packageIdentifier(const BundleFacts& b) {
    if (!b.identifier.isEmpty())
        return b.identifier;
    return QStringLiteral("com.crateloom.pkg.") + QFileInfo(b.name).completeBaseName().remove(QLatin1Char(' '));
}

QString packageVersion(const BundleFacts& b) {
    return !b.shortVersion.isEmpty() ? b.shortVersion : !b.version.isEmpty() ? b.version : QStringLiteral("0");
}

// An empty version is left out here, not replaced by "0" as in packageVersion. The path is the
// bare name in the Distribution, but starts with "./" in PackageInfo, like the payload's entries.
void writeBundle(QXmlStreamWriter& w, const BundleFacts& b, const QString& path) {
    w.writeEmptyElement(QStringLiteral("bundle"));
    if (!b.shortVersion.isEmpty())
        w.writeAttribute(QStringLiteral("CFBundleShortVersionString"), b.shortVersion);
    if (!b.version.isEmpty())
        w.writeAttribute(QStringLiteral("CFBundleVersion"), b.version);
    w.writeAttribute(QStringLiteral("id"), packageIdentifier(b));
    w.writeAttribute(QStringLiteral("path"), path);
}

// An anonymous file beside the output, for the payload until it is copied
// into the archive; it vanishes with the process whatever happens.
fw::Expected<fw::UniqueFd> scratchFile(const QString& folder) {
    // O_TMPFILE gives a file without a name. Not every file system supports it, so when the
    // output's folder fails the system's temporary folder is tried.
    fw::UniqueFd fd(::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd.valid())
        fd.reset(::open(QFile::encodeName(QDir::tempPath()).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        // errno is kept at once, since the string calls below may change it. It belongs to the
        // second attempt, the one in the temporary folder.
        const int error = errno;
        return fw::failure(error, QStringLiteral("cannot make a temporary file: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    return fd;
}

// The id joins the parts: the outline's line names a choice, the choice refers to a pkg-ref, and
// the last pkg-ref names the package's folder. Attributes go to the element begun last, and an
// empty element takes no writeEndElement, so the order of the calls is the structure.
QByteArray distributionDocument(const BundleFacts& b, const QString& packageFolder, quint64 installKBytes) {
    const QString id = packageIdentifier(b);
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(4);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("installer-gui-script"));
    w.writeAttribute(QStringLiteral("minSpecVersion"), QStringLiteral("2"));
    w.writeStartElement(QStringLiteral("pkg-ref"));
    w.writeAttribute(QStringLiteral("id"), id);
    w.writeStartElement(QStringLiteral("bundle-version"));
    writeBundle(w, b, b.name);
    w.writeEndElement();
    w.writeEndElement();
    w.writeEmptyElement(QStringLiteral("product"));
    w.writeAttribute(QStringLiteral("id"), id);
    w.writeAttribute(QStringLiteral("version"), packageVersion(b));
    w.writeTextElement(QStringLiteral("title"), QFileInfo(b.name).completeBaseName());
    w.writeEmptyElement(QStringLiteral("options"));
    w.writeAttribute(QStringLiteral("customize"), QStringLiteral("never"));
    w.writeAttribute(QStringLiteral("require-scripts"), QStringLiteral("false"));
    w.writeAttribute(QStringLiteral("hostArchitectures"), QStringLiteral("x86_64,arm64"));
    w.writeStartElement(QStringLiteral("choices-outline"));
    w.writeStartElement(QStringLiteral("line"));
    w.writeAttribute(QStringLiteral("choice"), QStringLiteral("default"));
    w.writeEmptyElement(QStringLiteral("line"));
    w.writeAttribute(QStringLiteral("choice"), id);
    w.writeEndElement();
    w.writeEndElement();
    w.writeEmptyElement(QStringLiteral("choice"));
    w.writeAttribute(QStringLiteral("id"), QStringLiteral("default"));
    w.writeStartElement(QStringLiteral("choice"));
    w.writeAttribute(QStringLiteral("id"), id);
    w.writeAttribute(QStringLiteral("visible"), QStringLiteral("false"));
    w.writeEmptyElement(QStringLiteral("pkg-ref"));
    w.writeAttribute(QStringLiteral("id"), id);
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("pkg-ref"));
    w.writeAttribute(QStringLiteral("id"), id);
    w.writeAttribute(QStringLiteral("version"), packageVersion(b));
    w.writeAttribute(QStringLiteral("onConclusion"), QStringLiteral("none"));
    w.writeAttribute(QStringLiteral("installKBytes"), QString::number(installKBytes));
    // The text is a reference into the archive, percent-encoded: the folder "My Tool.pkg" becomes
    // "#My%20Tool.pkg". ProductArchive::open looks for the leading '#' and decodes the rest.
    w.writeCharacters(QLatin1Char('#') + QString::fromLatin1(QUrl::toPercentEncoding(packageFolder)));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return xml;
}

QByteArray packageInfoDocument(const BundleFacts& b, const QString& installLocation, std::size_t files,
                               quint64 installKBytes) {
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(4);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("pkg-info"));
    w.writeAttribute(QStringLiteral("overwrite-permissions"), QStringLiteral("true"));
    w.writeAttribute(QStringLiteral("relocatable"), QStringLiteral("false"));
    w.writeAttribute(QStringLiteral("identifier"), packageIdentifier(b));
    w.writeAttribute(QStringLiteral("postinstall-action"), QStringLiteral("none"));
    w.writeAttribute(QStringLiteral("version"), packageVersion(b));
    w.writeAttribute(QStringLiteral("format-version"), QStringLiteral("2"));
    w.writeAttribute(QStringLiteral("install-location"), installLocation);
    w.writeAttribute(QStringLiteral("auth"), QStringLiteral("root"));
    w.writeEmptyElement(QStringLiteral("payload"));
    w.writeAttribute(QStringLiteral("numberOfFiles"), QString::number(files));
    w.writeAttribute(QStringLiteral("installKBytes"), QString::number(installKBytes));
    writeBundle(w, b, QStringLiteral("./") + b.name);
    w.writeStartElement(QStringLiteral("bundle-version"));
    w.writeEmptyElement(QStringLiteral("bundle"));
    w.writeAttribute(QStringLiteral("id"), packageIdentifier(b));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return xml;
}

}  // namespace

fw::Expected<void> buildProduct(const ProductRequest& request) {
    const QFileInfo component(request.component);
    if (!component.exists())
        return fw::failure(QStringLiteral("%1 does not exist").arg(request.component));
    const QFileInfo output(request.output);
    if (!output.absoluteDir().exists())
        return fw::failure(QStringLiteral("the folder %1 does not exist").arg(output.absolutePath()));
    const BundleFacts facts = bundleFacts(component.absoluteFilePath());

    fw::Expected<fw::UniqueFd> made = scratchFile(output.absolutePath());
    if (!made)
        return fw::failure(made.error());
    // scratch must stay open until xar.write has returned: the payload has no name and is reached
    // only through this descriptor.
    const fw::UniqueFd scratch = std::move(made).value();
    // The payload comes before the documents, which need its size and entry count, and before the
    // Bom, which is made from its entries.
    const auto payload = writePayload(component.absoluteFilePath(), scratch.get());
    if (!payload)
        return fw::failure(payload.error());
    // Rounded up to whole KiB: 2049 bytes give (2049 + 1023) / 1024 = 3, and an item without
    // content gives 0.
    const quint64 kbytes = (payload->installBytes + 1023) / 1024;
    // "My Tool.app" gives "My Tool.pkg". The same string must name the xar folder and the
    // Distribution's reference, or the package can't be found on opening.
    const QString folder = QFileInfo(facts.name).completeBaseName() + QStringLiteral(".pkg");

    XarWriter xar;
    xar.setModificationTime(QDateTime::currentSecsSinceEpoch());
    xar.setSigner(request.signer);
    xar.addData(QStringLiteral("Distribution"), distributionDocument(facts, folder, kbytes), true);
    xar.addFolder(folder);
    xar.addData(folder + QStringLiteral("/Bom"), writeBom(payload->entries), true);
    xar.addData(folder + QStringLiteral("/PackageInfo"),
                packageInfoDocument(facts, request.installLocation, payload->fileCount, kbytes), true);
    // Opening the descriptor's /proc path gives a new file position at the start, while scratch
    // itself stands at the end of what was written.
    xar.addStoredFile(folder + QStringLiteral("/Payload"), QStringLiteral("/proc/self/fd/%1").arg(scratch.get()),
                      payload->archiveSize, payload->sha1);
    return xar.write(output.absoluteFilePath());
}

fw::Expected<ProductArchive> ProductArchive::open(const QString& path) {
    auto source = FileSource::open(path);
    if (!source)
        return fw::failure(source.error());
    return open(std::shared_ptr<const ByteSource>(*source));
}

fw::Expected<ProductArchive> ProductArchive::open(std::shared_ptr<const ByteSource> source) {
    auto xar = XarArchive::open(source);
    if (!xar)
        return fw::failure(xar.error());
    ProductArchive product;
    product.m_source = source;
    // The archive is moved to its final place before any member is looked up, because the
    // components keep the pointers that find returns. Copies of a ProductArchive share this one
    // XarArchive.
    product.m_xar = std::make_shared<XarArchive>(std::move(*xar));
    const XarArchive& archive = *product.m_xar;

    // The component packages the Distribution names; an archive without one
    // is itself a component package (PackageInfo at its top).
    QStringList folders;
    if (const XarMember* distribution = archive.find(QStringLiteral("Distribution"))) {
        auto text = archive.readMember(*distribution, kDocumentLimit);
        if (!text)
            return fw::failure(text.error());
        QXmlStreamReader reader(*text);
        // atEnd also turns true on an error, so malformed XML leaves the loop and is caught by
        // hasError below.
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (reader.name() == QLatin1String("title")) {
                product.m_title = reader.readElementText().trimmed();
            } else if (reader.name() == QLatin1String("pkg-ref")) {
                // A pkg-ref may hold child elements, such as the bundle-version that
                // distributionDocument writes; without SkipChildElements they would raise an
                // error. A reference whose text doesn't start with '#' names no folder and is
                // passed over.
                const QString ref = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                if (ref.startsWith(QLatin1Char('#'))) {
                    const QString folder = QUrl::fromPercentEncoding(ref.mid(1).toUtf8());
                    // Checked after decoding, so an encoded slash ("%2F") counts too. The name
                    // becomes the prefix of member names and must be one plain path component.
                    if (folder.isEmpty() || folder.contains(QLatin1Char('/')) || folder == QLatin1String("..") ||
                        folder == QLatin1String(".")) {
                        return fw::failure(QStringLiteral("the Distribution names an invalid package \"%1\"").arg(folder));
                    }
                    if (!folders.contains(folder))
                        folders << folder;
                }
            }
        }
        if (reader.hasError()) {
            return fw::failure(QStringLiteral("the Distribution is not well-formed XML"));
        }
    } else if (archive.find(QStringLiteral("PackageInfo"))) {
        // Stands for the top of the archive: folder.isEmpty() then leaves the prefix off.
        folders << QString();
    }
    if (folders.isEmpty()) {
        return fw::failure(QStringLiteral("the archive holds no installer package"));
    }
    for (const QString& folder : folders) {
        const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
        ComponentPackage c;
        c.folder = folder;
        const XarMember* info = archive.find(prefix + QStringLiteral("PackageInfo"));
        c.payload = archive.find(prefix + QStringLiteral("Payload"));
        if (!info || !c.payload || !c.payload->hasData) {
            return fw::failure(QStringLiteral("the package %1 has no PackageInfo or Payload").arg(folder));
        }
        auto text = archive.readMember(*info, kDocumentLimit);
        if (!text)
            return fw::failure(text.error());
        QXmlStreamReader reader(*text);
        while (!reader.atEnd()) {
            // Only the first pkg-info counts; its attributes hold all that is needed, and the text
            // after it isn't parsed.
            if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("pkg-info")) {
                const auto a = reader.attributes();
                c.identifier = a.value(QStringLiteral("identifier")).toString();
                c.version = a.value(QStringLiteral("version")).toString();
                c.installLocation = a.value(QStringLiteral("install-location")).toString();
                break;
            }
        }
        // Also catches a document without a pkg-info, which leaves the identifier empty. An empty
        // version is accepted.
        if (reader.hasError() || c.identifier.isEmpty()) {
            return fw::failure(QStringLiteral("the PackageInfo of %1 is damaged").arg(folder));
        }
        if (c.installLocation.isEmpty())
            c.installLocation = QStringLiteral("/");
        product.m_components.push_back(std::move(c));
    }
    return product;
}

fw::Expected<std::shared_ptr<FileSource>> ProductArchive::payloadCopy(const ComponentPackage& component,
                                                                      std::uint64_t limit) const {
    if (!component.payload)
        return fw::failure(QStringLiteral("the package %1 has no Payload").arg(component.folder));
    fw::UniqueFd copy(::open(QFile::encodeName(QDir::tempPath()).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!copy.valid())
        return fw::failure(QStringLiteral("a temporary file cannot be made (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    const int fd = copy.get();
    // The lambda takes the bare descriptor, so copy must keep it open until the streaming is over.
    if (fw::Expected<void> copied = m_xar->streamMember(
            *component.payload, limit, [fd](const char* data, std::size_t size) { return fw::writeFully(fd, data, size); });
        !copied)
        return fw::failure(copied.message());
    // This second opening has its own position, at the start. It must happen while copy is still
    // open, because the file has no name to open it by.
    return FileSource::open(QStringLiteral("/proc/self/fd/%1").arg(fd));
}

}  // namespace packaging
