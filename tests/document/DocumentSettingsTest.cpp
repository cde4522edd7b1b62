// The top-level settings of the document: defaults, storing rules, which
// setters mark the document as edited, and the views over sub-dictionaries.
#include "document/DocumentFixture.h"
#include "document/codeSigningSettings.h"
#include "document/helpSettings.h"
#include "document/otherOptions.h"

namespace {

// Each test gets its own document, opened in SetUp from a newly made app with the identifier
// com.example.tool. The base SetUp has to run first, because makeApp and open belong to that
// fixture. The fatal assertion on the document keeps a test body from running with a null pointer.
class DocumentSettings : public DocumentFixture {
protected:
    std::shared_ptr<crateloomDocument> doc;
    void SetUp() override {
        DocumentFixture::SetUp();
        doc = open(makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool")));
        ASSERT_TRUE(doc);
    }
    bool edited() const { return doc->status() == TWDocument::statusEdited; }
    // Saves before it reads, so the result is what reached the disk and not the state in memory.
    // The save also clears the edit mark, so a test has to ask edited() before it calls this.
    NSDictionaryRef root() {
        doc->Save();
        return readPlist(dataPath(QStringLiteral("com.example.tool/mainDataFile.plist")));
    }
};

TEST_F(DocumentSettings, StoringRulesAndEditMarks) {
    // True is the default and is kept as a missing key: setting true writes nothing, while false
    // has to be written to be told apart from it.
    EXPECT_TRUE(doc->resetPermissions());
    doc->setResetPermissions(true);
    EXPECT_FALSE(root()->hasKey(QStringLiteral("resetPermissions")));
    doc->setResetPermissions(false);
    EXPECT_TRUE(root()->hasKey(QStringLiteral("resetPermissions")));
    EXPECT_FALSE(doc->resetPermissions());

    // UTIAction: 0 removes, an equal value is not stored again, and only a change marks the document.
    doc->setUTIAction(0);
    // Removing a key that was never there is no change, so the mark stays off.
    EXPECT_FALSE(edited());
    doc->setUTIAction(2);
    EXPECT_TRUE(edited());
    // The save clears the mark left by the first setUTIAction(2). Without it the next check could
    // not show that the equal value left the document alone.
    doc->Save();
    doc->setUTIAction(2);
    EXPECT_FALSE(edited());
    doc->setUTIAction(0);
    EXPECT_TRUE(edited());
    EXPECT_FALSE(root()->hasKey(QStringLiteral("UTIAction")));

    // "others" is stored only while it holds an entry.
    auto options = std::make_shared<otherOptions>();
    doc->setOthers(options);
    // The options object is still empty here, so nothing was stored and the getter gives null
    // instead of an empty view.
    EXPECT_FALSE(doc->others());
    options->removeACLs(true);
    doc->setOthers(options);
    ASSERT_TRUE(doc->others());
    EXPECT_TRUE(doc->others()->removeACLs());

    // Arrays: nil removes.
    auto schemes = NSArray::make();
    doc->setURlAliases(schemes);
    // An empty array is stored and read back, unlike an empty "others". Only null takes the key
    // away.
    EXPECT_TRUE(doc->URlAliases());
    doc->setURlAliases(nullptr);
    EXPECT_FALSE(doc->URlAliases());
}

TEST_F(DocumentSettings, ViewsWrapTheStoredDictionariesAndHelpIsCached) {
    auto a = doc->codesigning();
    auto b = doc->codesigning();
    ASSERT_TRUE(a && b);
    // Each call builds a new view object, but both wrap the same stored dictionary, so the
    // identity written through a is read through b.
    EXPECT_NE(a, b);
    a->signingIdentity(QStringLiteral("Mac Developer: Me"));
    EXPECT_EQ(b->signingIdentity(), QStringLiteral("Mac Developer: Me"));
    EXPECT_TRUE(doc->isForTheAppStore());
    // Help is the exception among the views: repeated calls return one object.
    EXPECT_EQ(doc->help(), doc->help());
    auto replacement = std::make_shared<helpSettings>();
    doc->setHelp(replacement);
    EXPECT_EQ(doc->help(), replacement);
    // setHelp has to replace both the cached object and the stored dictionary. Comparing the
    // handles shows that the two did not drift apart, which would send later edits to a dictionary
    // that is not saved.
    EXPECT_EQ(doc->settingsDictionary(QStringLiteral("help"))->Handle, replacement->Handle);
}

TEST_F(DocumentSettings, OlderSettingsAreImportedUnlessOptionIsHeld) {
    int imports = 0;
    // The import service is swapped for a counter, so the test sees whether reading asks for an
    // import without running one.
    document::services().importv2Settings = [&](crateloomDocument&) { ++imports; };
    const QString app = makeApp(QStringLiteral("New.app"), QStringLiteral("com.example.new"));
    read(app);
    EXPECT_EQ(imports, 1);
    dialogs.holdOptionKey(true);
    read(app);
    // The second read happens with the option key held and leaves the count at 1.
    EXPECT_EQ(imports, 1);
}

TEST_F(DocumentSettings, EverythingReadCanBeEditedInPlace) {
    // The data file must exist before open, since the document reads it then. It nests
    // dictionaries in a dictionary and in an array, because containers parsed from a property list
    // are unchangeable until the reader replaces them, and a write to one would throw.
    ASSERT_TRUE(writeFile(dataPath(QStringLiteral("com.example.deep/mainDataFile.plist")),
                          plist(QStringLiteral("<dict><key>docTypes</key><dict><key>Text</key><dict/></dict>"
                                               "<key>UTTypeDeclarations</key><array><dict/></array>"
                                               "<key>others</key><dict><key>manualControl</key><dict/></dict></dict>"))));
    auto deep = open(makeApp(QStringLiteral("Deep.app"), QStringLiteral("com.example.deep")));
    ASSERT_TRUE(deep);
    auto type = settings::dictionaryAt(deep->settingsDictionary(QStringLiteral("docTypes")), QStringLiteral("Text"));
    ASSERT_TRUE(type);
    EXPECT_NO_THROW(type->value(QStringLiteral("role"), int32_t(1)));
    // An array element comes back as a bare object, so it is wrapped as a dictionary before the
    // write is tried.
    auto uti = NSDictionary::make(deep->UTI()->objectAtIndex(0), true);
    EXPECT_NO_THROW(uti->value(QStringLiteral("UTTypeIdentifier"), QStringLiteral("com.example.text")));
    auto manual = settings::dictionaryAt(deep->settingsDictionary(QStringLiteral("others")), QStringLiteral("manualControl"));
    EXPECT_NO_THROW(manual->value(QStringLiteral("Contents/x"), fw::Variant(NSDictionary::make())));
    // The array itself has to accept new elements too, not just the dictionaries inside it.
    EXPECT_NO_THROW(deep->UTI()->addString(QStringLiteral("more")));
}

TEST_F(DocumentSettings, TwoDocumentsAnswerTheirOwnMinimumVersion) {
    auto other = open(makeApp(QStringLiteral("Other.app"), QStringLiteral("com.example.other"), fixtures::plainExecutable(),
                              {{QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("10.11.2")}}));
    // "10.11.2" gives minor 11. The fixture's document was opened without that entry and still
    // answers major 0 after the other one was read, so the version belongs to the document and is
    // not shared.
    EXPECT_EQ(other->minimumOSVersion().minor, 11);
    EXPECT_EQ(doc->minimumOSVersion().major, 0);
}

} // namespace

#include "document/CrateloomFiles.h"

namespace {

TEST(CrateloomFiles, TheZippedDataTypeIsRegisteredOnce) {
    CrateloomFiles::_Initialize();
    // The repeated call is the point of the test: a second registration would make the list lookup
    // below return two types.
    CrateloomFiles::_Initialize();
    const FileTypeRef zipped = CrateloomFiles::compressedCrateloomDataFile();
    ASSERT_TRUE(zipped);
    EXPECT_EQ(zipped->macType, QStringLiteral("CLDF"));
    // The type is found from the file name's extension, and the result must be the same registered
    // object that the accessor returns.
    EXPECT_EQ(FileTypeRegistry::typeForFile(fw::FileHandle::make(QStringLiteral("/x/Tool.CrateloomData"))), zipped);
    EXPECT_EQ(FileTypeRegistry::typesInList(QStringLiteral("Crateloom 3 Data;")).size(), 1);
    EXPECT_EQ(CrateloomFiles::crateloomDataFolder()->macCreator, QStringLiteral("MACS"));
    // The folder type can be reached through its accessor, but it is not entered in the registry
    // under its name.
    EXPECT_FALSE(FileTypeRegistry::typeNamed(QStringLiteral("Crateloom Data Folder")));
}

} // namespace
