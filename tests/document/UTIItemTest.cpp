/*
 * Verifies type declarations: how tags and other keys are stored, how a declaration is made from a
 * file name, and how a list is split into exported and imported ones. The tag setters write into
 * one nested dictionary, and their getters return arrays whether a single text or an array is
 * stored. The isImportable mark decides on which side of the split a declaration falls. The last
 * test looks up an app's resources by extension.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "bridge/Halyard2015.h"
#include "document/UTIItem.h"

namespace {

NSArrayRef texts(std::initializer_list<fw::Variant> v) { return NSArray::make(Halyard2015::NSArrayRef(v), true); }

TEST(UTIItem, TagRules) {
    UTIItem item;
    EXPECT_EQ(item.Extensions(), nullptr);
    // A single OSType or MIME type stays an array of one, unlike a single extension, which is
    // stored as plain text.
    item.OSTypes(texts({QStringLiteral("VIEW")}));
    auto tags = item.tagSpecification();
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(tags->allKeys(), QStringList{QStringLiteral("com.apple.ostype")});
    EXPECT_NE(SettingsView::arrayIn(*tags, QStringLiteral("com.apple.ostype")), nullptr); // one stays an array
    item.MIMETypes(texts({QStringLiteral("text/x-viewer")}));
    // tags was fetched before this key was set and still sees it, so it is the stored dictionary
    // and not a copy.
    EXPECT_NE(SettingsView::arrayIn(*tags, QStringLiteral("public.mime-type")), nullptr);

    item.Extensions(texts({QStringLiteral("view")}));
    EXPECT_EQ(SettingsView::textIn(*tags, QStringLiteral("public.filename-extension")), QStringLiteral("view"));
    ASSERT_NE(item.Extensions(), nullptr);
    // The stored value is a plain text, and the getter wraps it in an array so that callers handle
    // one form only.
    EXPECT_EQ(item.Extensions()->count(), 1);
    item.Extensions(texts({QStringLiteral("view"), QStringLiteral("vw")}));
    EXPECT_EQ(item.Extensions()->count(), 2);

    tags->value(QStringLiteral("com.apple.nspboard-type"), fw::Variant(int64_t(5)));
    EXPECT_EQ(item.pasteboardTypes(), nullptr); // a number is no tag list

    using Setter = void (UTIItem::*)(const NSArrayRef&);
    // Getter and setter share a name, so the cast is needed to pick the overload that takes an
    // array.
    for (Setter clear : {Setter(&UTIItem::OSTypes), Setter(&UTIItem::MIMETypes), Setter(&UTIItem::Extensions),
                         Setter(&UTIItem::pasteboardTypes)})
        (item.*clear)(nullptr);
    ASSERT_NE(item.tagSpecification(), nullptr);
    // Clearing every tag leaves an empty dictionary in place. The number under the pasteboard key
    // is removed too, although its getter reads it as null.
    EXPECT_EQ(item.tagSpecification()->count(), 0);
}

TEST(UTIItem, DeclarationKeys) {
    UTIItem item;
    // An empty description is kept as a key, whereas an empty icon name removes its key.
    item.typeDescription(QString());
    EXPECT_TRUE(item.hasKey(QStringLiteral("UTTypeDescription")));
    item.iconFile(QStringLiteral("Doc.icns"));
    item.iconFile(QString());
    EXPECT_FALSE(item.hasKey(QStringLiteral("UTTypeIconFile")));
    item.isImportable(true);
    EXPECT_TRUE(item.isImportable());
    item.isImportable(false);
    EXPECT_FALSE(item.hasKey(QStringLiteral("isImportable")));
    item.conformsTo(texts({QStringLiteral("public.data")}));
    // A single parent type is stored as text, just like a single extension, and is still read as
    // an array of one.
    EXPECT_EQ(item.textIn(item, QStringLiteral("UTTypeConformsTo")), QStringLiteral("public.data"));
    EXPECT_EQ(item.conformsTo()->count(), 1);

    // A declaration read from a file has unchangeable tags: they are replaced on change.
    auto read = NSDictionary::dictionaryWithString(QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>UTTypeTagSpecification</key>"
        "<dict><key>public.filename-extension</key><string>view</string></dict></dict></plist>"));
    // Only the outer dictionary becomes changeable by the copy. The MIME setter has to replace the
    // tag dictionary below it and carry the extension over.
    auto fileItem = SettingsView::over<UTIItem>(read->mutableCopy());
    fileItem->MIMETypes(texts({QStringLiteral("a/b")}));
    EXPECT_EQ(fileItem->Extensions()->stringAtIndex(0), QStringLiteral("view"));
    EXPECT_EQ(fileItem->MIMETypes()->stringAtIndex(0), QStringLiteral("a/b"));
}

TEST(UTIItem, CreateFromFile) {
    // No such file is needed: the name alone decides, and ".PNG" is matched without regard to
    // case.
    auto png = UTIItem::createFromFile(fw::FileHandle::make(QStringLiteral("/nowhere/Picture.PNG")));
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->Identifier(), QStringLiteral("public.png"));
    EXPECT_FALSE(png->isImportable());
    // The new item and its nested tags must both accept changes, or these setters would fail.
    png->Extensions(texts({QStringLiteral("png"), QStringLiteral("apng")})); // changeable throughout
    png->typeDescription(QStringLiteral("Picture"));
    EXPECT_EQ(png->Extensions()->count(), 2);
    // A name without a dot is its own extension.
    auto icns = UTIItem::createFromFile(fw::FileHandle::make(QStringLiteral("/x/icns")));
    ASSERT_NE(icns, nullptr);
    EXPECT_EQ(icns->Identifier(), QStringLiteral("com.apple.icns"));
    // An extension without a known type gives null, as does a null file.
    EXPECT_EQ(UTIItem::createFromFile(fw::FileHandle::make(QStringLiteral("/x/a.unknownthing"))), nullptr);
    EXPECT_EQ(UTIItem::createFromFile(nullptr), nullptr);
}

TEST(UTIDeclarations, ExportedAreStoredImportedAreCopies) {
    EXPECT_EQ(UTIDeclarations::exported(nullptr), nullptr);
    auto list = NSArray::make(nullptr, true);
    UTIItem a, b;
    a.Identifier(QStringLiteral("com.example.a"));
    b.Identifier(QStringLiteral("com.example.b"));
    b.isImportable(true);
    list->addObjectHandle(a.Handle);
    // An element that is no dictionary must be skipped without disturbing the declarations around
    // it.
    list->addString(QStringLiteral("junk"));
    list->addObjectHandle(b.Handle);
    // When nothing qualifies, the result is null and not an empty array.
    EXPECT_EQ(UTIDeclarations::imported(texts({QStringLiteral("x")})), nullptr);

    auto exported = UTIDeclarations::exported(list);
    ASSERT_NE(exported, nullptr);
    ASSERT_EQ(exported->count(), 1);
    // Exported declarations are the stored objects themselves, so a change to one reaches the
    // document's list.
    EXPECT_EQ(exported->objectAtIndex(0), a.Handle);
    auto imported = UTIDeclarations::imported(list);
    ASSERT_NE(imported, nullptr);
    ASSERT_EQ(imported->count(), 1);
    // The isImportable mark is left out of the imported result. This is done on a copy, so b keeps
    // its mark and is sorted the same way next time.
    EXPECT_NE(imported->objectAtIndex(0), b.Handle);
    UTIItem copy(imported->objectAtIndex(0), true);
    EXPECT_FALSE(copy.hasKey(QStringLiteral("isImportable")));
    EXPECT_EQ(copy.Identifier(), QStringLiteral("com.example.b"));
    EXPECT_TRUE(b.isImportable());

    auto onlyExported = NSArray::make(nullptr, true);
    onlyExported->addObjectHandle(a.Handle);
    EXPECT_EQ(UTIDeclarations::imported(onlyExported), nullptr);
}

TEST(UTIDeclarations, ResourceItemsByExtension) {
    QTemporaryDir tmp;
    const QString app = tmp.filePath(QStringLiteral("Viewer.app"));
    // Neither a missing app nor one without a Resources folder is an error: both give an empty
    // list.
    EXPECT_TRUE(UTIDeclarations::resourceItemsFromExtensions(fw::FileHandle::make(app), QStringLiteral("icns")).empty());
    QDir().mkpath(app + QStringLiteral("/Contents"));
    EXPECT_TRUE(UTIDeclarations::resourceItemsFromExtensions(fw::FileHandle::make(app), QStringLiteral("icns")).empty());
    QDir().mkpath(app + QStringLiteral("/Contents/Resources/en.lproj"));
    // "A.ICNS" matches despite its case, and "icns" counts as its own extension because it has no
    // dot. "c.icns.txt" is left out, since only the last extension is compared.
    for (const char* name : {"A.ICNS", "icns", "b.png", "c.icns.txt"}) {
        QFile f(app + QStringLiteral("/Contents/Resources/") + QString::fromLatin1(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QStringList names;
    for (const auto& f : UTIDeclarations::resourceItemsFromExtensions(fw::FileHandle::make(app), QStringLiteral("icns")))
        names << f->name();
    // The order of a directory listing is not fixed, so the names are sorted before they are
    // compared.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("A.ICNS"), QStringLiteral("icns")}));
    // Folders count as resources too: en.lproj is found by its extension.
    EXPECT_EQ(UTIDeclarations::resourceItemsFromExtensions(fw::FileHandle::make(app), QStringLiteral("lproj")).size(), 1u);
}

} // namespace
