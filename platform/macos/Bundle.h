#pragma once
// Foundation's bundle class of the stand-in: a folder with the macOS bundle
// layout (Contents/Info.plist, Contents/Resources, Contents/MacOS; a
// framework keeps Resources/Info.plist at its top).
#include <QString>

#include "macos/Foundation.h"

namespace macos {

// The largest Info.plist a bundle's readers take: signing refuses a larger
// one, and a reader that took it would spend many times its size on the
// objects it holds before that refusal.
constexpr qsizetype kMaxInfoPlistBytes = qsizetype(8) << 20;

class NSBundle : public Object {
    MACOS_CLASS(NSBundle)
public:
    // The program's own bundle: the folder set with setMainBundlePath, else
    // $CRATELOOM_MAIN_BUNDLE, else the ".app" that holds the executable in
    // Contents/MacOS, else (a bare program, as on macOS) the executable's folder.
    static NSBundle* mainBundle();
    // Autoreleased; nullptr when the path names no folder.
    static NSBundle* bundleWithPath(const QString& path);
    // Tests and the shell choose the main bundle (empty: back to the default).
    static void setMainBundlePath(const QString& path);

    QString bundlePath() const { return m_path; }
    QString resourcePath() const;
    QString executablePath() const; // empty when the bundle names no executable
    // Read once; an empty dictionary when the bundle has no readable Info.plist.
    NSDictionary* infoDictionary() const;
    id objectForInfoDictionaryKey(const QString& key) const;
    // Empty (Cocoa's nil) when the Info.plist gives no text.
    QString bundleIdentifier() const;
    // The path of "name.type" in the Resources folder; empty when it is not there.
    QString pathForResource(const QString& name, const QString& type) const;

    QString description() const override;
    ~NSBundle() override;

private:
    explicit NSBundle(QString path);
    QString contentsPath() const;
    QString m_path;
    mutable NSDictionary* m_info = nullptr; // retained once read
};

} // namespace macos
