#pragma once
// Core Foundation's bundles of the stand-in, and the data symbols that the
// stand-in frameworks export (their string constants).
#include <QString>

#include "macos/CoreGraphics.h"
#include "macos/Foundation.h"

namespace macos {

class NSURL;

using CFAllocatorRef = const void*;
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

class CFBundle : public Object {
    MACOS_CLASS(CFBundle)
public:
    const QString& path() const { return m_path; }
    // The bundle's name without its extension ("Security").
    QString name() const;
    QString description() const override;

private:
    friend CFBundle* CFBundleCreate(CFAllocatorRef, const NSURL*);
    explicit CFBundle(QString path) : m_path(std::move(path)) {}
    QString m_path;
};
using CFBundleRef = CFBundle*;

// +1 bundle of the folder the file URL names (a local path), the same
// object for every call on the same folder; nullptr when there is no folder.
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, const NSURL* url);
void CFRelease(const Object* object); // nil does nothing

// The address of a data symbol that the bundle's framework exports, nullptr
// when it exports none of that name. A string constant's address holds its
// NSString, which lives for the process; a CGFloat constant's (AppKit's
// font weights) its CGFloat.
void* CFBundleGetDataPointerForName(CFBundleRef bundle, const NSString* symbolName);

// The same table by names: the value of a string constant that the named
// stand-in framework ("Security", "AppKit", "Foundation", the umbrella
// "Cocoa") exports; nullptr when it exports none.
NSString* exportedStringConstant(const QString& framework, const QString& symbol);

} // namespace macos
