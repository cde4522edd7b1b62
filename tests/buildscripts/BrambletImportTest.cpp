/*
 * Runs the Bramblet import on small handmade scripts and checks both the document it changes and
 * the message boxes it raises. The reader tests need no document: they split lines and turn one
 * plist line into a key and a value. The import tests share a fixture that places the data root
 * inside the temporary folder, where the import looks for a folder named after the script's
 * documentUUID. The boxes pile up over a test, so the steps of the failure test depend on their
 * order.
 */
#include <sys/stat.h>

#include "bridge/NSDictionary.h"
#include "buildscripts/BrambletImport.h"
#include "buildscripts/BrambletReader.h"
#include "document/DocumentFixture.h"
#include "document/codeSigningSettings.h"
#include "document/documentTypeContainer.h"
#include "document/helpSettings.h"
#include "document/versionNumberSettings.h"

namespace {

TEST(BrambletReader, LinesAndValues) {
    // A carriage return, a newline and the pair of them each end one line. In the opposite order
    // they are two line ends, which is why an empty line stands between d and e.
    EXPECT_EQ(bramblet::splitLines("a\rb\nc\r\nd\n\re"), (QStringList{"a", "b", "c", "d", "", "e"}));
    struct Case {
        const char* line;
        fw::Variant value;
    };
    // Each line is a script literal holding shell text, so two levels of quoting are undone: a
    // doubled quote becomes one quote, then a backslash before a quote goes. An unreadable float
    // gives 0.0, an unknown type such as -date keeps its text, and a key without type or value
    // gets empty text.
    const std::vector<Case> cases = {
        {"plistEntries.append \"LSUIElement -bool YES\"", fw::Variant(true)},
        {"plistEntries.append \"A -bool true\"", fw::Variant(true)},
        {"plistEntries.append \"A -bool 1\"", fw::Variant(true)},
        {"plistEntries.append \"A -bool no\"", fw::Variant(false)},
        {"plistEntries.append \"A -int 3\"", fw::Variant(int64_t(3))},
        {"plistEntries.append \"A -float 2.5\"", fw::Variant(2.5)},
        {"plistEntries.append \"A -float x\"", fw::Variant(0.0)},
        {"plistEntries.append \"A -string \"\"10.9\"\"\"", fw::Variant(QStringLiteral("10.9"))},
        {"plistEntries.append \"A -string \"\"say \\\"\"hi\\\"\"\"\"\"", fw::Variant(QStringLiteral("say \"hi\""))},
        {"plistEntries.append \"A -string \"\"\"", fw::Variant(QString())},
        {"plistEntries.append \"A -date 2020\"", fw::Variant(QStringLiteral("2020"))},
        {"plistEntries.append \"A\"", fw::Variant(QString())},
    };
    for (const Case& c : cases) {
        const auto entry = bramblet::readPlistEntry(QString::fromUtf8(c.line));
        // The entry is read through below, so a line that gives none has to stop the test here.
        ASSERT_TRUE(entry) << c.line;
        EXPECT_TRUE(entry->second == c.value) << c.line << " gave " << entry->second.toText().toStdString();
    }
    // Without a key there is no entry at all, unlike the key "A" above, which gives an entry with
    // empty text.
    EXPECT_FALSE(bramblet::readPlistEntry(QStringLiteral("plistEntries.append \"")));
    EXPECT_FALSE(bramblet::readPlistEntry(QString()));
}

class BrambletImport : public DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        bramblet::setDataRoot(temp.filePath(QStringLiteral("bramblet")));
        doc = open(makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool")));
        // A fatal failure during set-up skips the test body, so the tests can use doc without
        // checking it.
        ASSERT_TRUE(doc);
    }
    void TearDown() override {
        // The data root is shared by the whole process, so it must not go on pointing into this
        // test's temporary folder.
        bramblet::setDataRoot({});
        DocumentFixture::TearDown();
    }
    // Makes the parent folders as needed and returns the full path. The file is closed on return,
    // so the import that follows finds the content complete.
    QString write(const QString& relative, const QByteArray& content) {
        const QString path = temp.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        // The fatal form of this check cannot be used in a function that returns a value.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    std::shared_ptr<crateloomDocument> doc;
};

TEST_F(BrambletImport, SettingsAndDataFolderFiles) {
    write(QStringLiteral("help/Tool Help.help/x"), "x");
    // The script holds the path in shell form, with a backslash before the space. The import has
    // to undo that to find the folder made above.
    const QString help = temp.filePath(QStringLiteral("help/Tool\\ Help.help"));
    // Line ends are mixed on purpose, and one marker has spaces around it and a small first
    // letter. Some settings are recognised by the comment lines of the script, not by its
    // statements. Plist lines count only between the Begin and End lines, and the bytes that are
    // not valid UTF-8 must not stop the lines after them from being read.
    const QByteArray script = "// Begin cleaning up the permissions\r\n"
                              "  // begin converting version numbers  \r"
                              "// - Add the 'stage' to the version number\"\n"
                              "const appCodeSignature = \"Developer ID Application: X\"\n"
                              "const helpPath = \"" + help.toUtf8() + "\"\n"
                              "newDocTypeData.append \"Doc|package;\"\n"
                              "plistEntries.append \"Outside -bool YES\"\n"
                              "// Begin Building Property List Entries\n"
                              "plistEntries.append \"LSUIElement -bool yes\"\n"
                              "plistEntries.append \"LSMinimumSystemVersion -string \"\"10.9\"\"\"\n"
                              "\x01\xff binary line\n"
                              "// End Building Property List Entries\n"
                              "const documentUUID = \"B-1\"\n";
    const QString file = write(QStringLiteral("script.xojo_script"), script);
    // The folder name B-1 is the documentUUID from the script's last line; the import finds both
    // files through it.
    write(QStringLiteral("bramblet/B-1/sandbox.entitlements"),
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>com.apple.security.app-sandbox</key><true/></dict></plist>");
    write(QStringLiteral("bramblet/B-1/applicationIcon.icns"), "icns");

    bramblet::importBrambletScript(*doc, fw::FileHandle::make(file));

    // The boxes are joined into the failure text, so an unexpected message can be read in the test
    // output.
    EXPECT_TRUE(dialogs.boxes().isEmpty()) << dialogs.boxes().join('|').toStdString();
    EXPECT_TRUE(doc->resetPermissions());
    EXPECT_EQ(doc->versionNumber()->format(), 1);
    EXPECT_TRUE(doc->versionNumber()->includeStage());
    EXPECT_EQ(doc->codesigning()->signingIdentity(), QStringLiteral("Developer ID Application: X"));
    EXPECT_EQ(doc->help()->foldername(), QStringLiteral("Tool Help.help"));
    EXPECT_TRUE(doc->docTypes()->document(QStringLiteral("Doc"))->isPackage());
    // This line has the right form but stands before the Begin line, so it must be ignored.
    EXPECT_FALSE(doc->plistValues()->hasKey(QStringLiteral("Outside")));
    EXPECT_TRUE(doc->plistValues()->value(QStringLiteral("LSUIElement")).toBool());
    EXPECT_EQ(doc->plistValues()->value(QStringLiteral("LSMinimumSystemVersion")).toText(), QStringLiteral("10.9"));
    ASSERT_TRUE(doc->mainEntitlements);
    EXPECT_TRUE(doc->mainEntitlements->value(QStringLiteral("com.apple.security.app-sandbox")).toBool());
    // The bytes are compared, not just the existence of the file, to show that the icon was really
    // copied.
    QFile icon(doc->customIconFile(false)->nativePath());
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    EXPECT_EQ(icon.readAll(), QByteArray("icns"));
    EXPECT_TRUE(doc->log().contains(QLatin1String("Obtained Bramblet document UUID: B-1")));
}

TEST_F(BrambletImport, FailuresAreReported) {
    // A missing script changes nothing.
    bramblet::importBrambletScript(*doc, fw::FileHandle::make(temp.filePath(QStringLiteral("none.rbs"))));
    // Boxes are never cleared here: each step expects one more than the last and reads the newest
    // by its index.
    ASSERT_EQ(dialogs.boxes().size(), 1);
    EXPECT_EQ(dialogs.boxes()[0], QStringLiteral("Unable to import the Bramblet script.\n\nThe file \"none.rbs\" does not exist."));

    // A file that can't be read whole gets the reader's number and words; a
    // pipe is refused without blocking.
    {
        QFile big(temp.filePath(QStringLiteral("big.rbs")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // Setting the length makes the file too big for the reader without writing 17 MB of
        // content. The enclosing block closes the file before the import opens it.
        ASSERT_TRUE(big.resize(qint64(17) * 1024 * 1024));
    }
    bramblet::importBrambletScript(*doc, fw::FileHandle::make(temp.filePath(QStringLiteral("big.rbs"))));
    ASSERT_EQ(dialogs.boxes().size(), 2);
    EXPECT_TRUE(dialogs.boxes()[1].startsWith(QStringLiteral("Unable to import the Bramblet script.\n\n"
                                                             "An IOException occured while reading \"big.rbs\". 27  ")))
        << dialogs.boxes()[1].toStdString();
    // Opening a pipe that has no writer normally waits until one appears, so a reader that did not
    // refuse it would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(temp.filePath(QStringLiteral("pipe.rbs"))).constData(), 0600), 0);
    bramblet::importBrambletScript(*doc, fw::FileHandle::make(temp.filePath(QStringLiteral("pipe.rbs"))));
    ASSERT_EQ(dialogs.boxes().size(), 3);
    EXPECT_TRUE(dialogs.boxes()[2].contains(QStringLiteral("An IOException occured while reading \"pipe.rbs\". ")))
        << dialogs.boxes()[2].toStdString();

    // An identifier that is not one name never reaches outside the data root.
    const QString file = write(QStringLiteral("s.rbs"), "const documentUUID = \"../escape\"");
    // The rejected identifier gives the same message as a data folder that can't be reached.
    bramblet::importBrambletScript(*doc, fw::FileHandle::make(file));
    ASSERT_EQ(dialogs.boxes().size(), 4);
    EXPECT_EQ(dialogs.boxes()[3], QStringLiteral("Failed to import the entitlements or application icon.\n\n"
                                                    "Unable to import Entitlements & Icon as we can't access the data folder."));

    // Missing entitlements, icon present: the icon comes, the message names the entitlements.
    write(QStringLiteral("bramblet/B-2/applicationIcon.icns"), "icns");
    const QString second = write(QStringLiteral("t.rbs"), "const documentUUID = \"B-2\"");
    // The B-2 folder holds only an icon, so this shows that a failure on the first file does not
    // keep the second from being copied.
    bramblet::importBrambletScript(*doc, fw::FileHandle::make(second));
    ASSERT_EQ(dialogs.boxes().size(), 5);
    EXPECT_TRUE(dialogs.boxes()[4].contains(QLatin1String("Entitlements File doesn't exist "))) << dialogs.boxes()[4].toStdString();
    EXPECT_TRUE(QFileInfo::exists(doc->customIconFile(false)->nativePath()));
}

} // namespace
