#pragma once
// A product archive ("flat package"): a xar archive holding a Distribution
// document and one component package, "<name>.pkg/" with its PackageInfo,
// Bom and Payload, as productbuild --component makes it and the installer
// reads it.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "packaging/Xar.h"

namespace packaging {

struct ProductRequest {
    QString component;        // the application bundle (or other item) to install
    QString installLocation;  // an absolute macOS path such as "/Applications"
    QString output;           // the .pkg to write
    const XarSigner* signer = nullptr;
};

// Writes the product atomically; the error sentence on failure.
fw::Expected<void> buildProduct(const ProductRequest& request);

struct ComponentPackage {
    QString folder;           // "<name>.pkg" inside the archive
    QString identifier, version;
    QString installLocation;  // from PackageInfo
    const XarMember* payload = nullptr;
};

// The parts of a product that the package tools read, with their
// checksums checked (the payload's when it is read).
class ProductArchive {
public:
    static fw::Expected<ProductArchive> open(const QString& path);
    static fw::Expected<ProductArchive> open(std::shared_ptr<const ByteSource> source);

    const XarArchive& xar() const { return *m_xar; }
    const std::vector<ComponentPackage>& components() const { return m_components; }
    const QString& title() const { return m_title; }
    const ByteSource& source() const { return *m_source; }

    // The most a payload may extract to, whatever its entry declares.
    static constexpr std::uint64_t kPayloadLimit = std::uint64_t(32) << 30;
    // A private copy of a component's payload as it extracts (decoded as the
    // archive's table of contents says, its checksums checked on the way),
    // in an anonymous temporary file: what is read or installed is what was
    // checked, and nothing is left behind.
    fw::Expected<std::shared_ptr<FileSource>> payloadCopy(const ComponentPackage& component,
                                                          std::uint64_t limit = kPayloadLimit) const;

private:
    std::shared_ptr<const ByteSource> m_source;
    std::shared_ptr<XarArchive> m_xar;
    std::vector<ComponentPackage> m_components;
    QString m_title;
};

}  // namespace packaging
