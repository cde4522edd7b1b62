/*
 * Runs the importer of older settings on a freshly opened document and checks both the report
 * window it returns and what reached the document. The fixture opens the application first; each
 * test then writes a settings file at the path looked up for com.example.tool and calls import().
 * One test takes a small well-formed file to a report without errors. The other feeds in values of
 * the wrong kind and files that cannot be parsed, which must end as error lines.
 */
#include <QTreeWidget>

#include "bridge/NSDictionary.h"
#include "buildscripts/OlderSettingsImport.h"
#include "controls/multiErrorDialog.h"
#include "document/DocumentFixture.h"
#include "document/otherOptions.h"
#include "support/Screenshots.h"

namespace {

class OlderSettingsImport : public DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        doc = open(makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool")));
        ASSERT_TRUE(doc);
    }
    // A body that starts as XML, as a plist or with the byte 0xFF is written untouched; anything
    // else is taken as the inside of the top-level dict and wrapped. Opening with WriteOnly
    // truncates, so a later call replaces the earlier file.
    void writeOld(const QByteArray& body) {
        const QString path = oldsettings::settingsFilePath(QStringLiteral("com.example.tool"));
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body.startsWith("<?xml") || body.startsWith("<plist") || body.startsWith("\xff") ? body
                : "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>");
    }
    // The unique_ptr takes over the raw pointer, so the report window goes away with it. A null
    // result, as when there is no older file, tests as false.
    std::unique_ptr<multiErrorDialog> import() { return std::unique_ptr<multiErrorDialog>(oldsettings::importv2Settings(*doc)); }
    std::shared_ptr<crateloomDocument> doc;
};

TEST_F(OlderSettingsImport, TheLeastFileImportsComplete) {
    EXPECT_FALSE(import()) << "no older file: no window";
    writeOld("<key>entitlements</key><dict><key>com.apple.security.app-sandbox</key><true/></dict>"
             "<key>fixPermissions</key><false/>");
    auto report = import();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->windowTitle(), QStringLiteral("Import Report"));
    EXPECT_EQ(report->itemsOf(QStringLiteral("Imported")),
              (QStringList{"Simple plist options.", "Code signing settings.", "App Sandbox settings.", "Permissions settings.",
                           "Version Number settings.", "Packaging settings."}));
    EXPECT_FALSE(report->hasGroup(QStringLiteral("Errors"))) << report->itemsOf(QStringLiteral("Errors")).join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(doc->resetPermissions());
    // The report lists the code signing step as imported although the file has no keys for it, and
    // the document still holds no signing settings.
    EXPECT_FALSE(doc->codesigning());
    ASSERT_TRUE(doc->mainEntitlements);
    EXPECT_TRUE(doc->mainEntitlements->value(QStringLiteral("com.apple.security.app-sandbox")).toBool());
    EXPECT_TRUE(QFileInfo::exists(doc->entitlementsMainFile(false)->nativePath()));
    report->grab().save(testsupport::screenshotPath(QStringLiteral("importReport-complete")));
}

TEST_F(OlderSettingsImport, BadValuesGiveErrorLinesNeverACrash) {
    writeOld("<key>fixPermissions</key><string>yes</string>"
             "<key>iconFile</key><string>/nowhere/icon.icns</string>"
             "<key>urls</key><array><dict><key>name</key><string>n</string><key>role</key><string>Viewer</string>"
             "<key>url</key><string> a , ,b </string></dict><string>bad</string></array>"
             "<key>resourcesList</key><dict><key>excludedItems</key><dict><key>..</key><true/><key>de.lproj</key><true/>"
             "<key></key><true/></dict></dict>"
             "<key>utis</key><dict/>");
    auto report = import();
    ASSERT_TRUE(report);
    const QStringList errors = report->itemsOf(QStringLiteral("Errors"));
    EXPECT_TRUE(errors.contains(QStringLiteral("The older settings' \"entitlements\" is missing or not of its kind.")));
    EXPECT_TRUE(errors.contains(QStringLiteral("The older settings' \"fixPermissions\" is missing or not of its kind.")));
    EXPECT_TRUE(errors.contains(QStringLiteral("Failed to import the old icon file.")));
    EXPECT_TRUE(errors.contains(QStringLiteral("The older settings' \"urls\" is missing or not of its kind.")));
    EXPECT_TRUE(errors.contains(QStringLiteral("The older settings' \"utis\" is missing or not of its kind.")));
    EXPECT_TRUE(errors.contains(QStringLiteral("The excluded item \"..\" is not a name inside the Resources folder.")));
    const auto list = doc->others()->manualControlList();
    ASSERT_TRUE(list);
    // Of the three excluded names, ".." is refused with an error line and the empty one adds no
    // entry, so de.lproj alone is left.
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->key(0).toText(), QStringLiteral("/Contents/Resources/de.lproj"));
    ASSERT_TRUE(doc->URlAliases());
    // The well-formed entry is kept even though the string beside it in the array gives an error
    // line.
    EXPECT_EQ(doc->URlAliases()->count(), 1);
    report->grab().save(testsupport::screenshotPath(QStringLiteral("importReport")));

    // A root that is an array, a file cut off inside a key, and bytes that are no XML. Each begins
    // with a prefix that writeOld passes through unwrapped.
    for (const QByteArray& garbage : {QByteArray("<plist><array/></plist>"), QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a"),
                                      QByteArray("\xff\xfe garbage")}) {
        writeOld(garbage);
        auto failed = import();
        ASSERT_TRUE(failed);
        ASSERT_EQ(failed->itemsOf(QStringLiteral("Errors")).size(), 1);
        EXPECT_TRUE(failed->itemsOf(QStringLiteral("Errors"))[0].startsWith(QLatin1String("Unable to read settings: ")));
    }
    EXPECT_TRUE(doc->others()) << "a file that can't be read leaves the document as it was";
}

} // namespace
