// Every class of the stand-in is registered here, so that classes are known
// by name before any of them has been used.
#include "macos/AppKit.h"
#include "macos/Application.h"
#include "macos/AttributedString.h"
#include "macos/Bundle.h"
#include "macos/ByteCountFormatter.h"
#include "macos/CoreFoundation.h"
#include "macos/CoreGraphics.h"
#include "macos/CoreImage.h"
#include "macos/FileManager.h"
#include "macos/Graphics.h"
#include "macos/Locale.h"
#include "macos/Foundation.h"
#include "macos/NSDocument.h"
#include "macos/NSURL.h"
#include "macos/PropertyList.h"
#include "macos/UserDefaults.h"
#include "macos/Window.h"
#include "macos/Workspace.h"

namespace macos {

// Works purely through the side effect of the classObject() calls and returns nothing. It has to
// run before code looks a class up by name, since a class that nothing has used yet becomes known
// only through this list. A new class therefore needs an entry here as well as its own definition.
void registerBuiltinClasses() {
    // The array is just a place to evaluate the calls. Braced initialisers run left to right, so
    // Object comes first, and NSArray and NSAttributedString come before their mutable variants.
    // The pointers are dropped on return, and the cast to void below stops the compiler from
    // warning about an unused variable.
    const Class* classes[] = {
        Object::classObject(),   NSString::classObject(),     NSNumber::classObject(),
        NSBoolean::classObject(), NSNull::classObject(),      NSData::classObject(),
        NSDate::classObject(),   NSArray::classObject(),      NSMutableArray::classObject(),
        NSDictionary::classObject(), NSMutableDictionary::classObject(), NSError::classObject(),
        NSURL::classObject(), NSColorSpace::classObject(), NSColor::classObject(),
        NSPropertyListSerialization::classObject(),
        NSWorkspace::classObject(), NSByteCountFormatter::classObject(), NSDocument::classObject(),
        NSFileManager::classObject(),
        NSUserDefaults::classObject(), NSBundle::classObject(), NSRunningApplication::classObject(),
        NSApplication::classObject(), NSHelpManager::classObject(), NSWindow::classObject(),
        NSView::classObject(), NSScreen::classObject(),
        NSImage::classObject(), NSImageRep::classObject(), NSBitmapImageRep::classObject(), CGImage::classObject(), NSFont::classObject(), NSAttributedString::classObject(),
        NSGraphicsContext::classObject(), CGColor::classObject(), CGContext::classObject(),
        CIColor::classObject(), CFBundle::classObject(), NSLocale::classObject(),
        NSMutableAttributedString::classObject(), NSTextAttachment::classObject(),
        NSTextAttachmentCell::classObject(),
    };
    (void)classes;
}

} // namespace macos
