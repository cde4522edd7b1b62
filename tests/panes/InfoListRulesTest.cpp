/*
 * Checks how the stored plist arrays and dictionaries of an application turn into the flat text
 * the Info pane's lists show, and back. The helpers parse a piece of plist XML, take one array out
 * of it and flatten arrays to string lists, so that one comparison covers a whole array. The URL
 * tests go from stored array to rows and back again, with the row's source dictionary as the link
 * between the two directions. The UTI tests write text fields into an item, read them back, and
 * build declarations from document types, including badly formed ones.
 */
#include <gtest/gtest.h>

#include "bridge/Halyard2015.h"
#include "document/SettingsView.h"
#include "document/UTIItem.h"
#include "panes/InfoListRules.h"

namespace {

// The body goes in unescaped, so it must be well-formed key and value pairs, with special
// characters already written as entities.
NSDictionaryRef plistDict(const QString& body) {
    return NSDictionary::dictionaryWithString(
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>") + body +
        QStringLiteral("</dict></plist>"));
}
// The body has to parse, since the dictionary is dereferenced here, and its array has to sit under
// the key "a".
NSArrayRef arrayIn(const QString& body) { return SettingsView::arrayIn(*plistDict(body), QStringLiteral("a")); }
// A missing array becomes the one-element list "<nil>", so a comparison can tell nil from an array
// that is present but empty.
QStringList texts(const NSArrayRef& a) { return a ? SettingsView::textsIn(*a) : QStringList{QStringLiteral("<nil>")}; }

TEST(URLRows, ShownAndWrittenBack) {
    const NSArrayRef stored = arrayIn(QStringLiteral(
        "<key>a</key><array>"
        "<dict><key>CFBundleURLName</key><string>Example</string><key>CFBundleTypeRole</key><string>Viewer</string>"
        "<key>CFBundleURLSchemes</key><array><string>exa</string><string>exb</string></array>"
        "<key>CFBundleURLIconFile</key><string>u.icns</string></dict>"
        "<string>not a dictionary</string>"
        "<dict><key>CFBundleURLName</key><integer>7</integer></dict>"
        "</array>"));
    // The string in the middle makes no row, so three stored elements give two rows and row 1
    // comes from array index 2. The integer 7 used as a name is shown as the text "7".
    QList<infoLists::URLRow> rows = infoLists::urlRowsFromArray(stored);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].name, QStringLiteral("Example"));
    EXPECT_EQ(rows[0].role, QStringLiteral("Viewer"));
    EXPECT_EQ(rows[0].schemes, QStringLiteral("exa, exb"));
    // Without role or schemes the entry still shows, with empty cells.
    EXPECT_EQ(rows[1].name, QStringLiteral("7"));
    EXPECT_EQ(rows[1].role, QString());

    // The null source marks an entry that isn't stored yet. Its scheme cell holds blanks, which
    // must lead to no scheme key at all rather than an empty array.
    rows.append({QStringLiteral("New"), QStringLiteral("Editor"), QStringLiteral("  "), nullptr});
    // The two old rows and the string that has no row make three elements, and the new row is
    // appended at index 3, hence a count of four.
    const NSArrayRef built = infoLists::urlArrayFromRows(rows, stored);
    ASSERT_EQ(built->count(), 4);
    NSDictionaryRef first = infoLists::dictionaryAt(*built, 0);
    EXPECT_EQ(texts(SettingsView::arrayIn(*first, QStringLiteral("CFBundleURLSchemes"))),
              (QStringList{QStringLiteral("exa"), QStringLiteral("exb")}));
    // The icon file has no place in a row, so finding it here shows that keys the list doesn't
    // display are carried over when the row is written.
    EXPECT_EQ(SettingsView::textIn(*first, QStringLiteral("CFBundleURLIconFile")), QStringLiteral("u.icns"));
    EXPECT_EQ(infoLists::dictionaryAt(*built, 1), nullptr); // the odd element kept in its place
    NSDictionaryRef added = infoLists::dictionaryAt(*built, 3);
    EXPECT_FALSE(added->hasKey(QStringLiteral("CFBundleURLSchemes")));
    EXPECT_EQ(SettingsView::textIn(*added, QStringLiteral("CFBundleURLName")), QStringLiteral("New"));
    // This row began with a null source, so building the array has also set it to the new
    // dictionary. The rows are therefore changed by the call, not just read.
    EXPECT_EQ(rows[2].source->Handle, added->Handle);

    // A removed row's entry goes; nothing left gives nil.
    QList<infoLists::URLRow> none;
    EXPECT_EQ(infoLists::urlArrayFromRows(none, nullptr), nullptr);
}

// The cases fit a cut at a comma followed by a space, with the parts trimmed afterwards. So
// "exa,exb" stays one scheme, while "exa , ,exb" is cut after its first comma into "exa " and
// ",exb", and the second keeps its leading comma.
TEST(URLRows, SchemeSplitting) {
    struct Case {
        const char* cell;
        QStringList schemes;
    };
    const Case cases[] = {
        {"exa,exb", {QStringLiteral("exa,exb")}},
        {"  exa  ,  exb ", {QStringLiteral("exa"), QStringLiteral("exb")}},
        {"exa , ,exb", {QStringLiteral("exa"), QStringLiteral(",exb")}},
        {" exa , exb ", {QStringLiteral("exa"), QStringLiteral("exb")}},
        {"MyApp", {QStringLiteral("MyApp")}},
    };
    for (const Case& c : cases) {
        QList<infoLists::URLRow> rows{{QString(), QStringLiteral("Editor"), QString::fromLatin1(c.cell), nullptr}};
        const NSArrayRef built = infoLists::urlArrayFromRows(rows, nullptr);
        EXPECT_EQ(texts(SettingsView::arrayIn(*infoLists::dictionaryAt(*built, 0), QStringLiteral("CFBundleURLSchemes"))),
                  c.schemes)
            << c.cell;
    }
}

// The default is the name in lower case, reduced to characters a URL scheme may hold and starting
// with a letter. If nothing is left, "app" takes its place.
TEST(URLRows, DefaultScheme) {
    struct Case {
        const char* name;
        const char* scheme;
    };
    // In "My_App 2" the underscore and the space go but the digit stays, giving "myapp2"; in
    // "2Cool+Go.Now" the digit comes first and goes. Of "Ünï" the plain "n" remains, which is why
    // the names are decoded as UTF-8.
    for (const Case& c : {Case{"My_App 2", "myapp2"}, Case{"Big Tool", "bigtool"}, Case{"2Cool+Go.Now", "cool+go.now"},
                          Case{"___", "app"}, Case{"", "app"}, Case{"Ünï", "n"}})
        EXPECT_EQ(infoLists::defaultScheme(QString::fromUtf8(c.name)), QString::fromLatin1(c.scheme)) << c.name;
}

TEST(UTIRules, UpdateItemWritingRules) {
    UTIItem item;
    // Both keys are set beforehand and the fields below leave them unfilled, so their absence
    // after the update proves that it removes old values and doesn't merely skip them.
    item.ReferenceURL(QStringLiteral("http://example.com"));
    item.iconFile(QStringLiteral("Doc.icns"));
    infoLists::UTIFields f;
    // An empty description is still written, unlike the reference URL and the icon file, whose
    // keys disappear.
    f.description = QString();
    f.identifier = QStringLiteral("com.example.doc");
    // The double comma and the trailing one make empty parts, which are dropped, so two names
    // remain.
    f.conformsTo = QStringLiteral("public.image,, public.audio,");
    f.extensions = QStringLiteral("doc");
    f.mimeTypes = QStringLiteral("text/x-doc");
    // Commas with nothing between them give an empty array, whereas the blanks without a comma in
    // the next field give no key.
    f.pasteboardTypes = QStringLiteral(" , ,");
    f.osTypes = QStringLiteral("   ");
    f.owner = false;
    infoLists::updateItem(item, f);
    EXPECT_TRUE(item.hasKey(QStringLiteral("UTTypeDescription")));
    EXPECT_EQ(item.Identifier(), QStringLiteral("com.example.doc"));
    EXPECT_FALSE(item.hasKey(QStringLiteral("UTTypeReferenceURL")));
    EXPECT_FALSE(item.hasKey(QStringLiteral("UTTypeIconFile")));
    EXPECT_EQ(texts(item.conformsTo()), (QStringList{QStringLiteral("public.image"), QStringLiteral("public.audio")}));
    const NSDictionaryRef tags = item.tagSpecification();
    // A single extension reads back as plain text, while a single MIME type is stored as an array,
    // so code that reads the tags has to accept both shapes.
    EXPECT_EQ(SettingsView::textIn(*tags, QStringLiteral("public.filename-extension")), QStringLiteral("doc"));
    EXPECT_NE(SettingsView::arrayIn(*tags, QStringLiteral("public.mime-type")), nullptr); // one MIME type: an array
    const NSArrayRef pboard = SettingsView::arrayIn(*tags, QStringLiteral("com.apple.nspboard-type"));
    ASSERT_NE(pboard, nullptr);
    EXPECT_EQ(pboard->count(), 0); // commas only: an empty array
    EXPECT_FALSE(tags->hasKey(QStringLiteral("com.apple.ostype")));
    EXPECT_TRUE(item.isImportable());
    f.owner = true;
    // QStringLiteral takes its length from the literal, so the NUL is kept: 4 + 1 + 5 + 1 + 1
    // makes 12 characters. On writing, the newline becomes a space and the NUL is dropped.
    f.identifier = QStringLiteral("line\nbreak\0x").left(12);
    infoLists::updateItem(item, f);
    EXPECT_FALSE(item.hasKey(QStringLiteral("isImportable")));
    EXPECT_EQ(item.Identifier(), QStringLiteral("line breakx")); // one line, no NUL

    // Reading back gives tidied text, not what was typed: the stray commas are gone and the names
    // are joined by a comma and a space.
    const infoLists::UTIFields back = infoLists::fieldsFromItem(item);
    EXPECT_EQ(back.conformsTo, QStringLiteral("public.image, public.audio"));
    EXPECT_EQ(back.extensions, QStringLiteral("doc"));
    EXPECT_TRUE(back.owner);
}

TEST(UTIRules, ConformanceAppend) {
    // The end of the existing text decides the joint. After a comma, with or without a space, the
    // name follows directly; otherwise a comma and a space go first, even when the text is empty.
    // A name that is already there is added again.
    EXPECT_EQ(infoLists::appendConformance(QString(), QStringLiteral("public.data")), QStringLiteral(", public.data"));
    EXPECT_EQ(infoLists::appendConformance(QStringLiteral("a,"), QStringLiteral("b")), QStringLiteral("a,b"));
    EXPECT_EQ(infoLists::appendConformance(QStringLiteral("a, "), QStringLiteral("b")), QStringLiteral("a, b"));
    EXPECT_EQ(infoLists::appendConformance(QStringLiteral("a"), QStringLiteral("a")), QStringLiteral("a, a"));
    UTIItem item;
    infoLists::UTIFields f;
    // The leading comma that an empty field produces disappears on writing, because the empty part
    // before it is dropped.
    f.conformsTo = infoLists::appendConformance(QString(), QStringLiteral("public.data"));
    infoLists::updateItem(item, f);
    EXPECT_EQ(SettingsView::textIn(item, QStringLiteral("UTTypeConformsTo")), QStringLiteral("public.data"));
}

TEST(UTIRules, DeclarationFromDocumentType) {
    // The types are, in order: a complete one; a package whose content type is a plain string and
    // whose icon is empty; one with a number for a name and no content types; and one with an
    // array as its content type and a number as its extensions.
    const NSArrayRef types = arrayIn(QStringLiteral(
        "<key>a</key><array>"
        "<dict><key>CFBundleTypeName</key><string>My Doc</string><key>LSItemContentTypes</key>"
        "<array><string>com.example.my-app.doc</string><string>com.example.second</string></array>"
        "<key>CFBundleTypeExtensions</key><array><string>mydoc</string></array>"
        "<key>CFBundleTypeOSTypes</key><array><string>MYDC</string></array>"
        "<key>CFBundleTypeMIMETypes</key><array><string>application/x-mydoc</string><integer>3</integer></array>"
        "<key>CFBundleTypeIconFile</key><string>doc.icns</string><key>CFBundleTypeRole</key><string>Editor</string></dict>"
        "<dict><key>CFBundleTypeName</key><string>Pack</string><key>LSItemContentTypes</key><string>com.example.pack</string>"
        "<key>LSTypeIsPackage</key><true/><key>CFBundleTypeExtensions</key><array><string>p1</string><string>p2</string></array>"
        "<key>CFBundleTypeIconFile</key><string></string></dict>"
        "<dict><key>CFBundleTypeName</key><integer>4</integer><key>LSItemContentTypes</key><array/></dict>"
        "<dict><key>CFBundleTypeName</key><string>Odd</string><key>LSItemContentTypes</key><array><array/></array>"
        "<key>CFBundleTypeExtensions</key><integer>9</integer></dict>"
        "</array>"));
    // Two content types are listed, and the first becomes the identifier.
    auto first = infoLists::declarationFromDocumentType(*infoLists::dictionaryAt(*types, 0));
    EXPECT_EQ(first->Identifier(), QStringLiteral("com.example.my-app.doc"));
    EXPECT_EQ(first->typeDescription(), QStringLiteral("My Doc"));
    EXPECT_EQ(first->iconFile(), QStringLiteral("doc.icns"));
    EXPECT_EQ(texts(first->conformsTo()), (QStringList{QStringLiteral("public.item"), QStringLiteral("public.data")}));
    EXPECT_EQ(SettingsView::textIn(*first->tagSpecification(), QStringLiteral("public.filename-extension")),
              QStringLiteral("mydoc"));
    EXPECT_NE(SettingsView::arrayIn(*first->tagSpecification(), QStringLiteral("com.apple.ostype")), nullptr);
    EXPECT_EQ(texts(first->MIMETypes()), QStringList{QStringLiteral("application/x-mydoc")});
    EXPECT_FALSE(first->isImportable());
    // The role says how an application handles a document, so it isn't copied into a declaration
    // of the type.
    EXPECT_FALSE(first->hasKey(QStringLiteral("CFBundleTypeRole")));

    auto pack = infoLists::declarationFromDocumentType(*infoLists::dictionaryAt(*types, 1));
    EXPECT_EQ(pack->Identifier(), QStringLiteral("com.example.pack"));
    // A package gets four conformances where an ordinary document gets two.
    EXPECT_EQ(texts(pack->conformsTo()).size(), 4);
    EXPECT_EQ(texts(pack->Extensions()).size(), 2);
    // An empty icon name leaves the key out instead of storing an empty string.
    EXPECT_FALSE(pack->hasKey(QStringLiteral("UTTypeIconFile")));

    // Broken types: no name to offer, or no identifier to take.
    EXPECT_FALSE(infoLists::documentTypeName(infoLists::dictionaryAt(*types, 2)).has_value());
    EXPECT_FALSE(infoLists::firstContentType(*infoLists::dictionaryAt(*types, 2)).has_value());
    EXPECT_FALSE(infoLists::firstContentType(*infoLists::dictionaryAt(*types, 3)).has_value());
    // A declaration is built even without an identifier. The number stored as extensions gives
    // nil, not an empty list.
    auto odd = infoLists::declarationFromDocumentType(*infoLists::dictionaryAt(*types, 3));
    EXPECT_EQ(odd->Extensions(), nullptr);
    EXPECT_EQ(odd->typeDescription(), QStringLiteral("Odd"));

    auto other = infoLists::otherDeclaration(QStringLiteral("com.example.tool"));
    // The application's identifier gets a dot at its end, ready for a last part. An empty
    // identifier stays empty, so no lone dot appears.
    EXPECT_EQ(other->Identifier(), QStringLiteral("com.example.tool."));
    EXPECT_EQ(texts(other->conformsTo()), (QStringList{QStringLiteral("public.item"), QStringLiteral("public.data")}));
    EXPECT_EQ(infoLists::otherDeclaration(QString())->Identifier(), QString());
    EXPECT_EQ(infoLists::undeclaredTypeMessage(QStringLiteral("a.zzq"), QStringLiteral("dyn.a")),
              QStringLiteral("Unable to add UTI for the file \"a.zzq\".\n\nWas unable to obtain information on \"dyn.a\" "
                             "from the system."));
}

} // namespace
