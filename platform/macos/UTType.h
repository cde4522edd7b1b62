#pragma once
// Core Services' uniform type identifiers of the stand-in: a table of the
// types the system meets (bundles, pictures, archives, property lists, disk
// images, installer packages, texts), their filename extensions, their
// conformance tree and their descriptions. Unknown extensions get a dynamic
// "dyn." identifier, as Core Services makes one.
#include <QString>

#include "macos/Runtime.h"

namespace macos {

extern const QString kUTTagClassFilenameExtension; // "public.filename-extension"

// The preferred identifier for a tag; for an unknown extension a "dyn."
// identifier that is the same for the same extension. conformingTo narrows the
// choice (empty: none).
QString UTTypeCreatePreferredIdentifierForTag(const QString& tagClass, const QString& tag,
                                              const QString& conformingTo = {});
// True when the type equals conformsTo or lies under it in the tree.
bool UTTypeConformsTo(const QString& uti, const QString& conformsTo);
// The description shown for the type ("PNG image"); empty when there is none.
QString UTTypeCopyDescription(const QString& uti);
// Whether folders with this extension are packages (bundles shown as one item).
bool UTTypeIsPackageExtension(const QString& extension);
// The system's declaration of a type the table knows, as an Info.plist
// declaration: "UTTypeIdentifier", "UTTypeDescription", "UTTypeConformsTo"
// and "UTTypeTagSpecification" with its filename extensions. An immutable
// NSDictionary the caller owns (+1); nullptr for types the table does not
// know, dynamic ones included.
id UTTypeCopyDeclaration(const QString& uti);

} // namespace macos
