// A published book ships with the next wrap: the real steps copy it into the
// application's Resources and name it in the Info.plist.
#include <QFileInfo>
#include <gtest/gtest.h>

#include "HelpBookFixture.h"
#include "document/DocumentSettings.h"
#include "helpbook/publishBook.h"
#include "support/GeneratedApp.h"
#include "support/WrapJob.h"

namespace {

// Publishes a help book and wraps a generated application with it, then inspects what landed on
// disk. publishBookTo writes the bundle, the wrap settings point to it through a bookmark, and the
// engine's output is checked for the copied index and two Info.plist entries. The order matters:
// the book is published before the bookmark to it is made.
class WrapWithHelpBook : public HelpBookFixture {};

TEST_F(WrapWithHelpBook, APublishedBookShipsWithTheWrap) {
    fixtures::WrapIdentities identities(path(QStringLiteral("identities")));
    const fixtures::GeneratedApp source = fixtures::generateApp(path(QStringLiteral("Source")));
    ASSERT_FALSE(source.path.isEmpty());
    auto m = manifest({{languageFolder(QStringLiteral("pages/en"), QStringLiteral("zeppelin")), QStringLiteral("en")}});
    const QString bundle = path(QStringLiteral("data/MyApp.help"));
    QString error;
    ASSERT_TRUE(helpbook::publishBookTo(*m, fw::FileHandle::make(bundle), error)) << error.toStdString();

    testsupport::PList settings = fixtures::wrapSettings(identities.signingIdentity(), fixtures::kPackageZip);
    // The strings given here come back in the Info.plist: foldername as CFBundleHelpBookFolder and
    // identifier as CFBundleHelpBookName. Change them together with the expectations below.
    settings.push_back({"help", testsupport::PList{{"bookmark", TWBookmark(fw::FileHandle::make(bundle), 0).saveData(0)},
                                                   {"identifier", QStringLiteral("com.example.app.help")},
                                                   {"foldername", QStringLiteral("MyApp.help")}}});
    auto engine = fixtures::wrapEngine(fixtures::wrapSnapshot(source.path, settings), path(QStringLiteral("out")));
    engine->runHere();
    const QString app = path(QStringLiteral("out/My App.app"));
    EXPECT_TRUE(QFileInfo(app + QStringLiteral("/Contents/Resources/MyApp.help/Contents/Resources/en.lproj/MyApp.helpindex")).isFile());
    const auto info = NSDictionary::dictionaryWithContentsOfFolderItem(fw::FileHandle::make(app + QStringLiteral("/Contents/Info.plist")));
    // Has to stop the test when the plist can't be read, because the lookups below dereference
    // info.
    ASSERT_TRUE(info);
    EXPECT_EQ(info->lookup(QStringLiteral("CFBundleHelpBookFolder"), {}).toText(), QStringLiteral("MyApp.help"));
    EXPECT_EQ(info->lookup(QStringLiteral("CFBundleHelpBookName"), {}).toText(), QStringLiteral("com.example.app.help"));
}

} // namespace
