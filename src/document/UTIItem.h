#pragma once
// One uniform type identifier declaration of a document ("UTTypeDeclarations"
// holds them): an Info.plist declaration plus the document's own marker
// "isImportable". The setters change the declaration and its tag
// UTTypeTagSpecification in place, so both must be changeable.
#include <QString>
#include <memory>

#include "document/SettingsView.h"
#include "framework/FileHandle.h"

class UTIItem : public SettingsView {
public:
    using SettingsView::SettingsView;

    // A new item holding the system's declaration of the file's type (by the
    // extension of its name alone), changeable throughout; nil when the
    // system declares no such type.
    static std::shared_ptr<UTIItem> createFromFile(const fw::FileRef& file);

    // nil when absent or neither an array nor a text; a text reads as a one-element array.
    static NSArrayRef getArrayValue(const NSDictionary& d, const QString& key);
    // One element is stored as itself, none or several as the array; nil removes.
    static void setArrayValue(NSDictionary& d, const QString& key, const NSArrayRef& values);

    QString typeDescription() const { return textValue(QStringLiteral("UTTypeDescription")); }
    void typeDescription(const QString& v) { storeText(QStringLiteral("UTTypeDescription"), v); }
    QString Identifier() const { return textValue(QStringLiteral("UTTypeIdentifier")); }
    void Identifier(const QString& v) { storeText(QStringLiteral("UTTypeIdentifier"), v); }
    QString ReferenceURL() const { return textValue(QStringLiteral("UTTypeReferenceURL")); }
    void ReferenceURL(const QString& v) { storeTextUnlessEmpty(QStringLiteral("UTTypeReferenceURL"), v); }
    NSDictionaryRef tagSpecification() const { return dictionaryValue(QStringLiteral("UTTypeTagSpecification")); }
    void tagSpecification(const NSDictionaryRef& d) { storeObject(QStringLiteral("UTTypeTagSpecification"), d); }
    NSArrayRef conformsTo() const { return getArrayValue(*this, QStringLiteral("UTTypeConformsTo")); }
    void conformsTo(const NSArrayRef& v) { setArrayValue(*this, QStringLiteral("UTTypeConformsTo"), v); }
    QString iconFile() const { return textValue(QStringLiteral("UTTypeIconFile")); }
    void iconFile(const QString& v) { storeTextUnlessEmpty(QStringLiteral("UTTypeIconFile"), v); }
    NSArrayRef OSTypes() const { return tag(QStringLiteral("com.apple.ostype")); }
    void OSTypes(const NSArrayRef& v) { setList(QStringLiteral("com.apple.ostype"), v); }
    NSArrayRef MIMETypes() const { return tag(QStringLiteral("public.mime-type")); }
    void MIMETypes(const NSArrayRef& v) { setList(QStringLiteral("public.mime-type"), v); }
    NSArrayRef Extensions() const { return tag(QStringLiteral("public.filename-extension")); }
    void Extensions(const NSArrayRef& v);
    bool isImportable() const { return boolValue(QStringLiteral("isImportable"), false); }
    void isImportable(bool v) { storeBoolUnlessDefault(QStringLiteral("isImportable"), v, false); }
    NSArrayRef pasteboardTypes() const { return tag(QStringLiteral("com.apple.nspboard-type")); }
    void pasteboardTypes(const NSArrayRef& v) { setList(QStringLiteral("com.apple.nspboard-type"), v); }

private:
    NSArrayRef tag(const QString& key) const;
    // The UTTypeTagSpecification dictionary, made empty first when the declaration has none.
    NSDictionaryRef ensuredTags();
    void setList(const QString& key, const NSArrayRef& v);
};

// The declarations of a document's list, as the Info.plist takes them.
namespace UTIDeclarations {
// The exported declarations themselves (not copies); nil when none.
NSArrayRef exported(const NSArrayRef& declarations);
// Changeable copies of the imported ones without their marker; nil when none.
NSArrayRef imported(const NSArrayRef& declarations);
// The items of the application's Contents/Resources whose extension is
// extension (letter case ignored), in the folder's order; empty without one.
std::vector<fw::FileRef> resourceItemsFromExtensions(const fw::FileRef& application, const QString& extension);
} // namespace UTIDeclarations
