// A new user's road through the General and Other panes: the settings are
// made in the window, survive a save and a reopening, and a wrap with the
// run's real steps writes what the panes showed.
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLineEdit>
#include <QRadioButton>
#include <QTextEdit>

#include "controls/SmallControls.h"
#include "document/SigningServices.h"
#include "document/codeSigningSettings.h"
#include "document/packagingSettings.h"
#include "editor/EditorFixture.h"
#include "nativeui/ImageWell.h"
#include "panes/GeneralPaneRegistration.h"
#include "panes/GeneralPaneServices.h"
#include "panes/OptionPopovers.h"
#include "panes/generalPane.h"
#include "panes/otherOptionsInterface.h"
#include "support/GeneratedApp.h"
#include "support/IconFixtures.h"
#include "support/WrapJob.h"
#include "bridge/NSLocale.h"
#include "document/DocumentSettings.h"

namespace {

// Takes one document from the controls of the window to the files of a finished wrap. The fixture
// replaces two of the shared pane services, so that the category list is known and the icon review
// needs no user, and puts the former ones back afterwards. The test edits a generated app's
// settings, saves, drops the document, opens it anew and compares the controls. The wrap then runs
// from a snapshot of that reopened document, so a setting lost in the saved file would be missing
// from the output too.
class GeneralEndToEnd : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        // The copy has to be taken before the assignments below, which change the shared services
        // in place.
        saved = panes::generalPaneServices();
        panes::generalPaneServices().categoryRows = [] {
            // Each row pairs the title the pop-up shows with the identifier behind it: the test
            // picks "Developer Tools" and finds the identifier in the wrapped Info.plist.
            return QList<std::pair<QString, QString>>{
                {QStringLiteral("None"), QString()},
                {QStringLiteral("Developer Tools"), QStringLiteral("public.app-category.developer-tools")}};
        };
        panes::generalPaneServices().reviewIcon = [](const std::shared_ptr<iconGen>& family, QWidget*) { return family; };
        panes::registerGeneralPane();
        identities = std::make_unique<fixtures::WrapIdentities>(temp.filePath(QStringLiteral("identities")));
    }
    void TearDown() override {
        panes::generalPaneServices() = saved;
        // The identities were made in a folder under temp, so they go before the base fixture is
        // torn down.
        identities.reset();
        EditorFixture::TearDown();
    }
    panes::GeneralPaneServices saved;
    std::unique_ptr<fixtures::WrapIdentities> identities;
};

TEST_F(GeneralEndToEnd, SettingsMadeInThePanesReachTheWrappedCopy) {
    const fixtures::GeneratedApp source = fixtures::generateApp(temp.filePath(QStringLiteral("apps")));
    ASSERT_FALSE(source.path.isEmpty());
    // These two files are added before the document is opened, so the panes can list them; both
    // have to be absent from the wrapped copy.
    writeFile(source.path + QStringLiteral("/Contents/Resources/fr.lproj/Localizable.strings"), "\"hello\" = \"Salut\";\n");
    writeFile(source.path + QStringLiteral("/Contents/Resources/obsolete.dat"), "old");
    auto doc = open(source.path);
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_NE(w, nullptr);
    auto* pane = qobject_cast<generalPane*>(w->generalPane());
    ASSERT_NE(pane, nullptr);

    w->categorySelector()->setCurrentIndex(w->categorySelector()->findText(QStringLiteral("Developer Tools")));
    // The placeholder stays as typed in the field and in the saved document. The wrap is what puts
    // the year in, so the reopened field still shows ${year} while the plist holds the current
    // year.
    w->copyrightField()->setText(QStringLiteral("© ${year} Example"));
    w->codeSignIdentity()->setSigningIdentity(identities->signingIdentity());
    // This row is the one that makes the wrap leave the .zip file checked at the end.
    w->packing()->setCurrentIndex(2);
    auto* naming = packagingOptionsEditor::shared();
    naming->showWithDocument(doc, w->rightSideOptions(3));
    naming->fileNameFooter()->setText(QStringLiteral("-beta"));
    naming->closePopover();
    auto* versions = new versionNumberEditor();
    versions->setParentWindow(doc, w->versionNumberFormat());
    versions->vnFormat(1)->setChecked(true);
    // Taken once the format is chosen and kept as the expected result: first is compared with the
    // wrapped short version, second with the bundle version, after the format has gone through the
    // save and the reopening.
    const auto previewed = doc->versionNumberProcess();
    delete versions;
    const QString png = temp.filePath(QStringLiteral("icon.png"));
    ASSERT_TRUE(testsupport::writeFile(png, testsupport::pngOf(testsupport::photoLikePicture(1024, 1024))));
    w->setApplicationImage(fw::FileHandle::make(png));
    // The picture becomes an icon family in the background and the well is enabled again when that
    // is done; checking for a valid icon earlier could find none.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->ImageWell1()->isEnabled(); }, 60000));
    ASSERT_TRUE(doc->hasValidIcon());
    w->AboutBoxCredits()->setPlainText(QStringLiteral("With thanks."));
    doc->creditsChanged = true; // as typing in the area sets it

    w->setInterface(globalENums::Other, false);
    auto* others = qobject_cast<otherOptionsInterface*>(w->myOthers());
    ASSERT_NE(others, nullptr);
    // The language rows arrive later than the pane itself, so a search for the French row has to
    // wait for them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return others->languagesLoaded(); }, 10000));
    others->fileNameExtensions()->setText(QStringLiteral("txt"));
    others->fileNameExtensions_TextChange();
    // The list shows languages by their names in the user's locale, so the row is looked up by the
    // localised name and not by "fr.lproj".
    const QString french = NSLocale::currentLocale()->localizedName(QStringLiteral("fr.lproj"));
    QTreeWidgetItem* frRow = nullptr;
    for (int i = 0; i < others->allLanguages()->topLevelItemCount(); ++i)
        if (others->allLanguages()->topLevelItem(i)->text(0) == french)
            frRow = others->allLanguages()->topLevelItem(i);
    ASSERT_NE(frRow, nullptr);
    others->allLanguages()->setCellCheck(frRow, 0, true);
    // The check mark is set from code, so the action a click would cause is called by hand. A
    // checked language is one the wrap leaves out: fr.lproj goes and en.lproj stays.
    others->allLanguages_CellAction(frRow, 0);
    others->addManualItems({source.path + QStringLiteral("/Contents/Resources/obsolete.dat")});
    QAction* deleteItem = nullptr;
    for (QAction* a : others->actionMenu()->actions())
        if (a->text() == QLatin1String("Delete"))
            deleteItem = a;
    ASSERT_NE(deleteItem, nullptr);
    // Row 0 is the item just added, and column 1 holds the chosen action, which is read back from
    // the same cell after the reopening.
    others->manualControlListBox_cellMenuSelected(deleteItem, others->manualControlListBox()->topLevelItem(0), 1);
    ASSERT_TRUE(doc->Save());

    // Closed and opened again, every control shows the same.
    TWDocumentController::removeDocument(doc.get());
    doc.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    doc = open(source.path);
    w = windowOf(doc);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->categorySelector()->currentText(), QStringLiteral("Developer Tools"));
    EXPECT_EQ(w->copyrightField()->text(), QStringLiteral("© ${year} Example"));
    EXPECT_EQ(w->packing()->currentIndex(), 2);
    EXPECT_EQ(w->versionNumberFormat()->currentIndex(), 1);
    EXPECT_TRUE(w->AboutBoxCredits()->toPlainText().contains(QStringLiteral("With thanks.")));
    // Filling the controls from the file must not count as an edit.
    EXPECT_EQ(doc->status(), TWDocument::statusHasData);
    w->setInterface(globalENums::Other, false);
    others = qobject_cast<otherOptionsInterface*>(w->myOthers());
    ASSERT_TRUE(QTest::qWaitFor([&] { return others->languagesLoaded(); }, 10000));
    EXPECT_EQ(others->fileNameExtensions()->text(), QStringLiteral("txt"));
    EXPECT_EQ(others->manualControlListBox()->topLevelItem(0)->text(1), QStringLiteral("Delete"));

    // The wrap with the real steps.
    const QString destination = temp.filePath(QStringLiteral("out"));
    auto engine = fixtures::wrapEngine(doc->makeSnapshot(), destination);
    bool finished = false;
    // The direct connection runs the lambda within the emit, with no event loop needed, so the
    // flag is set by the time runHere() returns. It tells that the run ended, whatever its result;
    // the files below tell whether it worked.
    QObject::connect(engine.get(), &WrapEngine::finished, engine.get(), [&](bool, const QString&) { finished = true; },
                     Qt::DirectConnection);
    engine->runHere();
    ASSERT_TRUE(finished);
    const QString app = destination + QStringLiteral("/My App.app");
    const auto info = NSDictionary::dictionaryWithContentsOfFolderItem(fw::FileHandle::make(app + QStringLiteral("/Contents/Info.plist")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->lookup(QStringLiteral("LSApplicationCategoryType"), fw::Variant()).toText(),
              QStringLiteral("public.app-category.developer-tools"));
    EXPECT_EQ(info->lookup(QStringLiteral("NSHumanReadableCopyright"), fw::Variant()).toText(),
              QStringLiteral("© %1 Example").arg(QDate::currentDate().year()));
    EXPECT_EQ(info->lookup(QStringLiteral("CFBundleShortVersionString"), fw::Variant()).toText(), previewed.first);
    EXPECT_EQ(info->lookup(QStringLiteral("CFBundleVersion"), fw::Variant()).toText(), previewed.second);
    EXPECT_TRUE(QFileInfo::exists(app + QStringLiteral("/Contents/Resources/Credits.rtf")));
    EXPECT_FALSE(QFileInfo::exists(app + source.awkwardResource));
    EXPECT_FALSE(QFileInfo::exists(app + QStringLiteral("/Contents/Resources/fr.lproj")));
    EXPECT_TRUE(QFileInfo::exists(app + QStringLiteral("/Contents/Resources/en.lproj")));
    EXPECT_FALSE(QFileInfo::exists(app + QStringLiteral("/Contents/Resources/obsolete.dat")));
    const QString iconName = info->lookup(QStringLiteral("CFBundleIconFile"), fw::Variant()).toText();
    EXPECT_FALSE(iconName.isEmpty());
    // The name is asked of the packaging settings, so it follows the "-beta" footer set above.
    const QString zip = destination + QLatin1Char('/') + doc->packaging()->processThisName(QStringLiteral("My App")) +
                        QStringLiteral(".zip");
    EXPECT_TRUE(QFileInfo::exists(zip)) << zip.toStdString();
}

} // namespace
