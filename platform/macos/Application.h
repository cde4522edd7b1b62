#pragma once
// AppKit's application classes of the stand-in: the running application,
// the shared application object and the help manager.
#include <QString>
#include <QUrl>
#include <functional>

#include "macos/Foundation.h"

namespace macos {

class NSRunningApplication : public Object {
    MACOS_CLASS(NSRunningApplication)
public:
    static NSRunningApplication* currentApplication();
    // The main bundle's identifier; empty (nil) when it has none.
    QString bundleIdentifier() const;
    // "CFBundleDisplayName", else "CFBundleName" of the main bundle, else the
    // program's name.
    QString localizedName() const;
    QString bundlePath() const;
    int64_t processIdentifier() const;

private:
    NSRunningApplication() = default;
};

class NSApplication : public Object {
    MACOS_CLASS(NSApplication)
public:
    static NSApplication* sharedApplication();

private:
    NSApplication() = default;
};

// Opens pages of help books. A book is a ".help" bundle in the main bundle's
// Resources folder, named by its "HPDBookTitle" or "CFBundleIdentifier" (or by
// the main bundle's "CFBundleHelpBookFolder" when its "CFBundleHelpBookName"
// is the book asked for). The page that holds the anchor (an element with
// that name or id) opens in the desktop's browser at that anchor; without
// such a page, the book's start page opens.
class NSHelpManager : public Object {
    MACOS_CLASS(NSHelpManager)
public:
    static NSHelpManager* sharedHelpManager();
    // False when no book or page was found, or the desktop refused the page.
    bool openHelpAnchor(const QString& anchor, const QString& book) const;

    // Where help pages are opened (QDesktopServices by default); tests
    // capture the address instead. An empty function restores the default.
    using Opener = std::function<bool(const QUrl&)>;
    static void setPageOpener(Opener opener);

    // The page openHelpAnchor would open; empty when there is none.
    static QUrl helpPageURL(const QString& anchor, const QString& book);

private:
    NSHelpManager() = default;
};

} // namespace macos
