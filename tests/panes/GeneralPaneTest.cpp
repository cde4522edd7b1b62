// The General pane's handlers in the program's editor window over real
// settings documents: every edit lands under its key at once, and showing
// or refreshing a document stores and marks nothing.
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QElapsedTimer>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <sys/stat.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextEdit>

#include "controls/SmallControls.h"
#include "controls/TWBookmarkWell.h"
#include "document/SigningServices.h"
#include "document/codeSigningSettings.h"
#include "document/packagingSettings.h"
#include "editor/EditorFixture.h"
#include "icons/iconGen.h"
#include "macos/VolumeInfo.h"
#include "nativeui/Dotwell.h"
#include "nativeui/ImageWell.h"
#include "panes/GeneralPaneRegistration.h"
#include "panes/GeneralPaneServices.h"
#include "panes/generalPane.h"
#include "panes/otherOptionsInterface.h"
#include "panes/scriptButton.h"
#include "support/IconFixtures.h"

namespace {

// Gives each test an application opened in an editor window, with some pane services replaced: the
// category list is fixed, the icon review answers by itself, and the About hook records its
// options before it shows the standard panel. A test stores the result of openApp in doc, while
// openApp itself sets w; the helpers rely on both being set.
class GeneralPaneTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        // The services are one object shared by the whole program, so a copy is taken before
        // anything is replaced.
        savedServices = panes::generalPaneServices();
        // Fixed rows keep the test independent of the system's own category list. "None" carries
        // an empty value, which is how choosing it comes to mean no category.
        panes::generalPaneServices().categoryRows = [] {
            return QList<std::pair<QString, QString>>{{QStringLiteral("None"), QString()},
                                                      {QStringLiteral("-"), QString()},
                                                      {QStringLiteral("Business"), QStringLiteral("public.app-category.business")},
                                                      {QStringLiteral("Developer Tools"), QStringLiteral("public.app-category.developer-tools")}};
        };
        // Handing the family back accepts it and null declines it. reviewed also tells a test
        // whether the review was reached at all.
        panes::generalPaneServices().reviewIcon = [this](const std::shared_ptr<iconGen>& family, QWidget*) {
            reviewed = family;
            return reviewAnswer ? family : nullptr;
        };
        panes::generalPaneServices().showAboutPanel = [this](const panes::AboutPanelOptions& options, QWidget* parent) {
            about = options;
            panes::showStandardAboutPanel(options, parent);
        };
        panes::registerGeneralPane();
    }
    void TearDown() override {
        // The replaced services hold lambdas that capture this fixture, so they must be gone
        // before it is destroyed; a later call would reach a dead object.
        panes::generalPaneServices() = savedServices;
        EditorFixture::TearDown();
    }
    // Sets appPath and w but not doc: the caller has to assign the returned document, since
    // plist() reads it from there. The keys are passed to makeApp for the application being made.
    std::shared_ptr<crateloomDocument> openApp(const std::vector<std::pair<QString, QString>>& keys = {}) {
        appPath = makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool"), fixtures::plainExecutable(), keys);
        auto d = open(appPath);
        w = windowOf(d);
        return d;
    }
    generalPane* pane() const { return qobject_cast<generalPane*>(w->generalPane()); }
    // A missing key comes back as "<absent>", so a test can tell a removed key from one that holds
    // an empty string.
    QString plist(const char* key) const {
        auto v = doc->plistValues();
        return v && v->hasKey(QLatin1String(key)) ? v->value(QLatin1String(key)).toText() : QStringLiteral("<absent>");
    }
    // Goes through the pop-up as a choice would. The name must match a row exactly: findText gives
    // -1 for an unknown one, which clears the selection.
    void chooseCategory(const QString& name) {
        w->categorySelector()->setCurrentIndex(w->categorySelector()->findText(name));
    }

    panes::GeneralPaneServices savedServices;
    std::shared_ptr<crateloomDocument> doc;
    // Not owned here. After a reopen it must be fetched again with windowOf, because the new
    // document has its own window.
    scriptEditorWindow* w = nullptr;
    std::shared_ptr<iconGen> reviewed;
    bool reviewAnswer = true;
    // Empty until the About hook runs, so has_value() shows that a click really reached it.
    std::optional<panes::AboutPanelOptions> about;
};

TEST_F(GeneralPaneTest, BasicSettingsLandUnderTheirKeysAndRefreshingMarksNothing) {
    doc = openApp({{QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("10.7.3")}});
    ASSERT_NE(w, nullptr);
    ASSERT_NE(pane(), nullptr) << "the registered binder serves the window";
    EXPECT_EQ(doc->status(), TWDocument::statusHasData);
    shot(w, QStringLiteral("general-fresh"));
    EXPECT_EQ(w->categorySelector()->itemText(0), QStringLiteral("None"));

    chooseCategory(QStringLiteral("Developer Tools"));
    EXPECT_EQ(plist("LSApplicationCategoryType"), QStringLiteral("public.app-category.developer-tools"));
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);
    // "None" takes the key out instead of storing its empty value.
    chooseCategory(QStringLiteral("None"));
    EXPECT_EQ(plist("LSApplicationCategoryType"), QStringLiteral("<absent>"));

    // The list offers only versions from the application's own minimum on.
    QStringList offered;
    for (int i = 0; i < w->minOS()->count(); ++i)
        offered << w->minOS()->itemText(i);
    // With a minimum of 10.7.3 the list starts at 10.7 and the exact version is slotted in before
    // 10.8. The later steps rely on this order: index 0 is "Don't Change" and index 1 is 10.7.
    EXPECT_EQ(offered.mid(0, 4), (QStringList{"Don't Change", "10.7", "10.7.3", "10.8"}));
    w->minOS()->setEditText(QStringLiteral(" 10.9 "));
    EXPECT_EQ(plist("LSMinimumSystemVersion"), QStringLiteral("10.9"));
    EXPECT_TRUE(w->MinOSWarning()->isHidden());
    w->minOS()->setCurrentIndex(1); // 10.7, below the application's 10.7.3
    EXPECT_EQ(plist("LSMinimumSystemVersion"), QStringLiteral("10.7"));
    EXPECT_FALSE(w->MinOSWarning()->isHidden());
    shot(w, QStringLiteral("general-min-os-warning"));
    // Going back to "Don't Change" has to undo both effects of the choice before it: the stored
    // key and the warning.
    w->minOS()->setCurrentIndex(0);
    EXPECT_EQ(plist("LSMinimumSystemVersion"), QStringLiteral("<absent>"));
    EXPECT_TRUE(w->MinOSWarning()->isHidden());

    // The text is stored just as typed, with outer spaces and the ${year} mark unexpanded. Only
    // the next value, which is nothing but spaces, removes the key.
    w->copyrightField()->setText(QStringLiteral("  © ${year} Example  "));
    EXPECT_EQ(plist("NSHumanReadableCopyright"), QStringLiteral("  © ${year} Example  "));
    w->copyrightField()->setText(QStringLiteral("   "));
    EXPECT_EQ(plist("NSHumanReadableCopyright"), QStringLiteral("<absent>"));
    w->retinaSupport()->setChecked(true);
    EXPECT_TRUE(doc->plistValues()->value(QStringLiteral("NSHighResolutionCapable")).toInt64());
    // Unchecking removes the key; it does not store a false value.
    w->retinaSupport()->setChecked(false);
    EXPECT_EQ(plist("NSHighResolutionCapable"), QStringLiteral("<absent>"));
    w->resetPermissionsOption(0)->setChecked(true);
    EXPECT_FALSE(doc->resetPermissions());
    w->resetPermissionsOption(1)->setChecked(true);
    EXPECT_TRUE(doc->resetPermissions());

    // Values stored elsewhere (the Info pane) show on refresh and mark nothing.
    doc->plistValues()->value(QStringLiteral("LSApplicationCategoryType"), fw::Variant(QStringLiteral("PUBLIC.app-category.business")));
    doc->plistValues()->value(QStringLiteral("NSHumanReadableCopyright"), fw::Variant(QStringLiteral("Example ${year}")));
    // Saving sets the status to saved, so a mark made by the refresh below would show up in the
    // last status check.
    ASSERT_TRUE(doc->Save());
    // Leaving for the Info pane and coming back makes the General pane read the document's values
    // again.
    w->setInterface(globalENums::Info, false);
    w->setInterface(globalENums::General, false);
    EXPECT_EQ(w->categorySelector()->currentText(), QStringLiteral("Business"));
    EXPECT_EQ(w->copyrightField()->text(), QStringLiteral("Example ${year}"));
    // The row is found without regard to case, yet the stored spelling stays "PUBLIC". Selecting
    // the row during a refresh must not write the list's own spelling back.
    EXPECT_EQ(plist("LSApplicationCategoryType"), QStringLiteral("PUBLIC.app-category.business"));
    EXPECT_EQ(doc->status(), TWDocument::statusSaved);
    shot(w, QStringLiteral("general-filled"));
}

TEST_F(GeneralPaneTest, IdentityStoresItsInstallerAndSetsTheAppStoreLook) {
    doc = openApp();
    ASSERT_NE(w, nullptr);
    const QString devID = QStringLiteral("Developer ID Application: Example Corp (T1)");
    w->codeSignIdentity()->setSigningIdentity(devID);
    EXPECT_EQ(doc->codesigning()->signingIdentity(), devID);
    // The installer identity is derived from the signing one: "Application" becomes "Installer",
    // and the part after the colon is kept, here "Example Corp (T1)".
    EXPECT_EQ(doc->codesigning()->installerIdentity(), QStringLiteral("Developer ID Installer: Example Corp (T1)"));
    EXPECT_TRUE(doc->entitlementsNeedSaving);
    EXPECT_FALSE(w->packing()->isHidden());
    EXPECT_TRUE(w->textLabel(11)->isHidden());
    w->codeSignIdentity()->setSigningIdentity(QStringLiteral("Mac Developer: Example Corp (T1)"));
    // This identity has no installer counterpart, so the one stored a moment ago must be cleared,
    // not left behind.
    EXPECT_EQ(doc->codesigning()->installerIdentity(), QString());
    // The pop-up and text label 11 take turns: one is hidden whenever the other shows.
    EXPECT_TRUE(w->packing()->isHidden());
    EXPECT_FALSE(w->textLabel(11)->isHidden());
    EXPECT_EQ(w->textLabel(11)->text(), QStringLiteral("Automatically enabled for the Mac App Store"));
    shot(w, QStringLiteral("general-app-store-identity"));
}

TEST_F(GeneralPaneTest, PackageTypeShowsTheDiskImageRowAndWellsStoreAtOnce) {
    doc = openApp();
    ASSERT_NE(w, nullptr);
    w->packing()->setCurrentIndex(4);
    // The pop-up's index is stored unchanged as the package type, so reordering its entries would
    // change what saved documents mean.
    EXPECT_EQ(doc->packaging()->type(), 4);
    EXPECT_FALSE(w->DMGCanvasOptions()->isHidden());
    EXPECT_FALSE(w->DMGCanvasHelp()->isHidden());
    w->DMGCanvasOptions()->setCurrentIndex(0);
    shot(w, QStringLiteral("general-dmg-link"));
    const QString tmpl = temp.filePath(QStringLiteral("Layout.dmgcanvas"));
    writeFile(tmpl, "template");
    // Calls the well's handler directly with a file, so no panel or drag is needed.
    pane()->DMGCanvasTemplate_take(fw::FileHandle::make(tmpl));
    EXPECT_NE(doc->packaging()->DMGCanvasTemplate(), nullptr);
    w->DMGCanvasOptions()->setCurrentIndex(1);
    shot(w, QStringLiteral("general-dmg-template"));
    // Another package type only hides the row. The template stays in the settings until it is
    // removed explicitly, as the next steps do.
    w->packing()->setCurrentIndex(2);
    EXPECT_TRUE(w->DMGCanvasOptions()->isHidden());
    EXPECT_NE(doc->packaging()->DMGCanvasTemplate(), nullptr) << "the template stays stored";
    // Starts as true so that the check after the call proves the handler itself set it to false.
    // The handler also removes the key from the packaging settings.
    bool keep = true;
    pane()->DMGCanvasTemplate_cancelRemove(keep);
    EXPECT_FALSE(keep);
    EXPECT_FALSE(doc->packaging()->hasKey(QStringLiteral("DMGCanvasTemplate")));

    // A destination folder is checked and stored; removing it clears the key.
    const QString folder = temp.filePath(QStringLiteral("out"));
    QDir().mkpath(folder);
    pane()->wrapToLocation_check(fw::FileHandle::make(folder));
    ASSERT_NE(doc->customWrapToLocation(), nullptr);
    pane()->wrapToLocation_cancelRemove(keep);
    EXPECT_EQ(doc->customWrapToLocation(), nullptr);
}

TEST_F(GeneralPaneTest, IconFromImagesAndICNSFiles) {
    // Pairs the largest side of a picture with the elements made from it. 1024 yields "ic10" as
    // well, while 1023 and 700 share one list because a picture is not enlarged to fill "ic10". 15
    // yields none at all.
    struct Case {
        int largest;
        QStringList elements;
    } cases[] = {
        {1024, {"ic10", "ic09", "ic14", "ic08", "ic13", "it32", "ic12", "il32", "ic11", "is32"}},
        {1023, {"ic09", "ic14", "ic08", "ic13", "it32", "ic12", "il32", "ic11", "is32"}},
        {700, {"ic09", "ic14", "ic08", "ic13", "it32", "ic12", "il32", "ic11", "is32"}},
        {15, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(panes::iconElementsFor(c.largest), c.elements) << c.largest;

    doc = openApp();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(doc->Save());
    // A 1024-pixel picture goes to the review and is written.
    const QString png = temp.filePath(QStringLiteral("icon.png"));
    ASSERT_TRUE(testsupport::writeFile(png, testsupport::pngOf(testsupport::photoLikePicture(1024, 1024))));
    w->setApplicationImage(fw::FileHandle::make(png));
    // Made and written on threads of their own; the well takes drops again after.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->ImageWell1()->isEnabled(); }, 60000));
    // Only valid after the wait above: until the well is enabled again, the icon may still be in
    // the making.
    ASSERT_NE(reviewed, nullptr);
    EXPECT_TRUE(reviewed->hasRepresentation(QStringLiteral("ic10")));
    EXPECT_TRUE(doc->hasValidIcon());
    // An icon made from a picture counts as an edit; the ICNS file linked further down does not.
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);
    EXPECT_TRUE(dialogs.shown().isEmpty());
    shot(w, QStringLiteral("general-icon"));

    // A small picture asks first; Cancel keeps the icon there is.
    const QByteArray before = readFile(doc->customIconFile(false)->nativePath());
    // One pixel short of 1024 on each side, the nearest size that still brings up the question.
    const QString small = temp.filePath(QStringLiteral("small.png"));
    ASSERT_TRUE(testsupport::writeFile(small, testsupport::pngOfSize(1023, 1023)));
    // Clears the family left by the first picture, which would otherwise look like a second
    // review.
    reviewed.reset();
    // The answer has to be set before the call, because the question comes up inside it.
    dialogs.answer(docframework::DialogButton::Cancel);
    w->setApplicationImage(fw::FileHandle::make(small));
    ASSERT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).size(), 1);
    EXPECT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).first().message.explanation.contains(QStringLiteral("(1023 x 1023)")), true);
    EXPECT_EQ(reviewed, nullptr);
    EXPECT_EQ(readFile(doc->customIconFile(false)->nativePath()), before);

    // Junk is refused with the sheet, and the icon stays.
    dialogs.clear();
    const QString junk = temp.filePath(QStringLiteral("junk.tiff"));
    // The name promises a TIFF, but the content is one byte repeated 4096 times, so the refusal
    // must come from reading the file and not from its suffix.
    writeFile(junk, QByteArray(4096, '\x7f'));
    w->setApplicationImage(fw::FileHandle::make(junk));
    ASSERT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).size(), 1);
    EXPECT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).first().message.message,
              QStringLiteral("Unable to create an icon from the file \"junk.tiff\"."));
    EXPECT_EQ(readFile(doc->customIconFile(false)->nativePath()), before);

    // An ICNS file is linked, not copied, and linking marks nothing.
    ASSERT_TRUE(doc->Save());
    // The upper-case suffix checks that ICNS files are recognised whatever their case.
    const QString icns = temp.filePath(QStringLiteral("Mine.ICNS"));
    ASSERT_TRUE(testsupport::writeFile(icns, testsupport::icnsOf({{"ic10", 1024}, {"ic09", 512}})));
    w->setApplicationImage(fw::FileHandle::make(icns));
    EXPECT_TRUE(doc->hasValidIcon());
    EXPECT_EQ(doc->status(), TWDocument::statusSaved);
    // The same call now leads to other bytes than before, which shows that the linked file has
    // taken the place of the made icon.
    EXPECT_NE(readFile(doc->customIconFile(false)->nativePath()), before);
    // Nothing with a ".new" suffix may be left beside the icon in use.
    EXPECT_FALSE(QFileInfo::exists(doc->customIconFile(false)->nativePath() + QStringLiteral(".new")));
    // The menu passes to the caller, who has to delete it.
    std::unique_ptr<QMenu> menu(pane()->buildIconMenu());
    QStringList items;
    for (QAction* a : menu->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items, (QStringList{"Choose a image file...", "-", "Show In Finder", "-", "Export as ICNS file...",
                                  "Preview Icon on Dock", "-", "Delete Icon"}));
    // The handler picks its action by the item's text, so this string must equal the one in the
    // menu above.
    pane()->iconMenuAction(QStringLiteral("Delete Icon"));
    EXPECT_FALSE(doc->hasValidIcon());
    EXPECT_TRUE(QFileInfo::exists(icns)) << "only the link goes";
}

TEST_F(GeneralPaneTest, AboutPreviewShowsThePaneAsItIsNow) {
    doc = openApp();
    ASSERT_NE(w, nullptr);
    // Two marks go in, and only the first, upper-case one is expected to be filled in. In 2025 the
    // panel would read "© 2025 Example, ${year}".
    w->copyrightField()->setText(QStringLiteral("© ${YEAR} Example, ${year}"));
    w->AboutBoxCredits()->setPlainText(QStringLiteral("Thanks to everyone."));
    // Saved first, so that the last status check shows the preview itself changed nothing.
    ASSERT_TRUE(doc->Save());
    w->rightSideOptions(1)->click();
    ASSERT_TRUE(about.has_value());
    EXPECT_EQ(about->ApplicationName, QStringLiteral("Tool.app"));
    EXPECT_EQ(about->Copyright, QStringLiteral("© %1 Example, ${year}").arg(QDate::currentDate().year()));
    EXPECT_TRUE(about->CreditsHtml.contains(QStringLiteral("Thanks to everyone.")));
    // The document's own pair is the reference, short version first. Swapping the two would put
    // the bundle version in the panel's ApplicationVersion.
    const auto [shortVersion, bundleVersion] = doc->versionNumberProcess();
    EXPECT_EQ(about->ApplicationVersion, shortVersion);
    EXPECT_EQ(about->Version, bundleVersion);
    EXPECT_EQ(doc->status(), TWDocument::statusSaved);
    if (QWidget* panel = w->findChild<QWidget*>(QStringLiteral("aboutPanel")))
        shot(panel, QStringLiteral("general-about-preview"));
}

// An icon family decodes its elements when they are used: the preview's
// icon is the last one that decodes, not a damaged one after it.
TEST_F(GeneralPaneTest, AboutPreviewTakesTheLastElementThatDecodes) {
    doc = openApp();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(doc->Save());
    // The icon file is written directly, without telling the open document, so the document is
    // reopened before the preview reads it.
    const QString icns = doc->customIconFile(true)->nativePath();
    ASSERT_TRUE(testsupport::writeFile(icns, testsupport::icnsOfOneGoodAmongDamaged(Qt::red, 3)));
    doc = reopen(doc);
    w = windowOf(doc);
    ASSERT_NE(w, nullptr);
    w->rightSideOptions(1)->click();
    ASSERT_TRUE(about.has_value());
    ASSERT_FALSE(about->ApplicationIcon.isNull());
    // Width and centre colour together identify the picture: 1024 wide and red at its middle means
    // the good element was used.
    EXPECT_EQ(about->ApplicationIcon.width(), 1024);
    EXPECT_EQ(about->ApplicationIcon.pixelColor(512, 512), QColor(Qt::red));
}

} // namespace

namespace {

TEST_F(GeneralPaneTest, CreditsLoadedFromTheDataFolderMarkNothing) {
    doc = openApp();
    ASSERT_NE(w, nullptr);
    w->AboutBoxCredits()->setPlainText(QStringLiteral("Made with care."));
    // The flag is raised by hand before saving, and the check of the credits file then proves that
    // the text reached the disk.
    doc->creditsChanged = true;
    ASSERT_TRUE(doc->Save());
    ASSERT_TRUE(QFileInfo::exists(doc->creditsFile(false)->nativePath()));
    doc = reopen(doc);
    w = windowOf(doc);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->AboutBoxCredits()->toPlainText().contains(QStringLiteral("Made with care.")));
    // Filling the field from the file must not pass for typing: the flag stays down and the status
    // is that of a freshly opened document.
    EXPECT_FALSE(doc->creditsChanged);
    EXPECT_EQ(doc->status(), TWDocument::statusHasData);
}

TEST_F(GeneralPaneTest, TheWindowHostsTheOtherPaneAndTheScriptButton) {
    doc = openApp();
    ASSERT_NE(w, nullptr);
    auto* others = qobject_cast<otherOptionsInterface*>(w->myOthers());
    ASSERT_NE(others, nullptr);
    w->setInterface(globalENums::Other, false);
    EXPECT_EQ(others->document(), doc);
    // The languages arrive some time after the pane is shown. The status is checked only once they
    // are there, so a mark made by the late loading would be noticed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return others->languagesLoaded(); }, 10000));
    EXPECT_EQ(doc->status(), TWDocument::statusHasData);
    shot(w, QStringLiteral("window-other-pane"));

    auto* button = qobject_cast<scriptButton*>(w->scriptButton1());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Xojo Script"));
    ASSERT_NE(button->scriptFile(), nullptr);
    EXPECT_EQ(button->scriptFile()->nativePath(), doc->xojoScriptFile()->nativePath());
    // Only the ".xojo_script" ending is dropped: "App.beta.xojo_script" keeps its inner dot, and a
    // name without a dot passes unchanged.
    struct {
        const char* display;
        const char* shown;
    } names[] = {{"My App.xojo_script", "My App"}, {"App.beta.xojo_script", "App.beta"}, {"NoDot", "NoDot"}};
    for (const auto& n : names)
        EXPECT_EQ(scriptPopover::shownName(QLatin1String(n.display)), QLatin1String(n.shown));
    // The distance counts per axis and in either direction. Moving 5 on both axes is no drag
    // although the two add up to 10, while 6 on a single axis is one.
    EXPECT_FALSE(scriptPopover::startsDrag({10, 10}, {15, 15}));
    EXPECT_TRUE(scriptPopover::startsDrag({10, 10}, {16, 10}));
    EXPECT_TRUE(scriptPopover::startsDrag({10, 10}, {10, 4}));
    // The popover as a press of the button fills it.
    auto* popover = new scriptPopover();
    // File and icon are set before the popover is shown, so the picture taken of it contains them.
    popover->file = button->scriptFile();
    popover->icon = Dotwell::iconForFile(button->scriptFile());
    popover->resize(160, 80);
    popover->show();
    shot(popover, QStringLiteral("script-popover"));
    popover->closePopover();
}

TEST_F(GeneralPaneTest, AnIdentityTheKeychainLacksIsReplacedAndLogged) {
    doc = openApp();
    ASSERT_NE(w, nullptr);
    // Goes straight to the settings and past the pop-up, to give a document that was saved with an
    // identity no longer present.
    doc->codesigning()->signingIdentity(QStringLiteral("Developer ID Application: Gone (T9)"));
    ASSERT_TRUE(doc->Save());
    // The display step: the pop-up shows another identity in its place.
    w->updatingInterface = true;
    // While updatingInterface is true, a change of the pop-up counts as display and not as the
    // user's choice. The replacement is still stored, but the status stays saved.
    w->codeSignIdentity()->setSigningIdentity(QStringLiteral("Developer ID Application: Here (T1)"));
    // Must be lowered again, or the user's later choices would also be taken for display.
    w->updatingInterface = false;
    EXPECT_EQ(doc->codesigning()->signingIdentity(), QStringLiteral("Developer ID Application: Here (T1)"));
    EXPECT_EQ(doc->status(), TWDocument::statusSaved);
    // The message names both identities, since the stored one has been overwritten by now.
    EXPECT_TRUE(messages(*doc).contains(QStringLiteral(
        "The signing identity \"Developer ID Application: Gone (T9)\" is not on this system; "
        "\"Developer ID Application: Here (T1)\" is used.")));
}

} // namespace

namespace {

TEST_F(GeneralPaneTest, HostileImagesEndInTheSheetWithoutBlocking) {
    doc = openApp();
    ASSERT_NE(w, nullptr);
    const QString lying = temp.filePath(QStringLiteral("lying.png"));
    // The file is tiny but claims 30000 x 30000 pixels. At four bytes a pixel that would take 3.6
    // billion bytes, so the claim must be refused before memory is set aside for it.
    ASSERT_TRUE(testsupport::writeFile(lying, testsupport::pngClaimingSize(16, 16, 30000, 30000)));
    const QString truncated = temp.filePath(QStringLiteral("truncated.png"));
    // Keeps the first 200 bytes: the file starts as a proper PNG and breaks off.
    ASSERT_TRUE(testsupport::writeFile(truncated, testsupport::pngOfSize(512, 512).left(200)));
    const QString pipe = temp.filePath(QStringLiteral("pipe.png"));
    // Opening a pipe for reading normally blocks until someone writes to it, and nobody does here.
    // The kind of file has to be checked before it is opened.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString folder = temp.filePath(QStringLiteral("folder.tiff"));
    QDir().mkpath(folder);
    for (const QString& path : {lying, truncated, pipe, folder}) {
        // Cleared for each path, so that exactly one message afterwards means one for this path.
        dialogs.clear();
        reviewed.reset();
        QElapsedTimer took;
        took.start();
        w->setApplicationImage(fw::FileHandle::make(path));
        // No wait is needed as for a good picture: the refusal and its sheet are expected by the
        // time the call returns.
        EXPECT_LT(took.elapsed(), 10000) << path.toStdString();
        EXPECT_EQ(reviewed, nullptr) << path.toStdString();
        ASSERT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).size(), 1) << path.toStdString();
        EXPECT_TRUE(dialogs.shownOf(DialogResponder::Shown::Message).first().message.message.startsWith(
            QStringLiteral("Unable to create an icon from the file")));
        EXPECT_FALSE(doc->hasValidIcon());
    }
}

} // namespace

namespace {

TEST_F(GeneralPaneTest, ARefusedDestinationIsExplainedAndNotStored) {
    doc = openApp();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(doc->Save());
    // Makes the folder appear to lie on a disk without ACLs, whatever disk the test runs on.
    // Symbolic links are reported as supported, so the missing ACLs are the fault the message has
    // to name.
    macos::volumeProbes().volume = [](const QString&) {
        macos::VolumeValues v;
        v.found = true;
        v.volumePath = QStringLiteral("/Volumes/Old Disk");
        v.supportsExtendedSecurity = false;
        v.supportsSymbolicLinks = true;
        return v;
    };
    const QString folder = temp.filePath(QStringLiteral("out"));
    QDir().mkpath(folder);
    // The folder the panel will return is set first, as the panel runs inside the next call.
    dialogs.answerFolder(fw::FileHandle::make(folder));
    pane()->wrapToLocation_runOpenPanel();
    // The probes are shared by the program. They are reset before the assertions, because a failed
    // ASSERT leaves the test at once and would carry the pretended disk into later tests.
    macos::volumeProbes() = {};
    const auto shown = dialogs.shownOf(DialogResponder::Shown::Message);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().message.message, QStringLiteral("Crateloom doesn't think it can use the folder \"out\"."));
    // The disk is named by the last part of its volume path: "/Volumes/Old Disk" gives "Old Disk".
    EXPECT_EQ(shown.first().message.explanation,
              QStringLiteral("Error: The disk \"Old Disk\" doesn't appear to support ACLs."));
    EXPECT_EQ(doc->customWrapToLocation(), nullptr);
    EXPECT_EQ(doc->status(), TWDocument::statusSaved);
    // A file dropped on the well is no folder: nothing happens.
    QMimeData drop;
    const QString file = temp.filePath(QStringLiteral("file.txt"));
    writeFile(file, "x");
    drop.setUrls({QUrl::fromLocalFile(file)});
    pane()->wrapToLocation_DropObject(&drop);
    // The one message is still that of the refused folder; the dropped file has added none.
    EXPECT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).size(), 1);
    EXPECT_EQ(doc->status(), TWDocument::statusSaved);
}

} // namespace

namespace {

TEST_F(GeneralPaneTest, TheSymbolsButtonFollowsTheCopyrightFieldsFocus) {
    doc = openApp();
    ASSERT_NE(w, nullptr);
    QPushButton* symbols = w->rightSideOptions(5);
    EXPECT_FALSE(symbols->isEnabled());
    // Focus events are sent directly to the field, so the test does not depend on the system
    // making the window active.
    QFocusEvent in(QEvent::FocusIn);
    QCoreApplication::sendEvent(w->copyrightField(), &in);
    EXPECT_TRUE(symbols->isEnabled());
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(w->copyrightField(), &out);
    EXPECT_FALSE(symbols->isEnabled());
    // A symbol lands at the insertion point as the field's own edit.
    w->copyrightField()->setText(QStringLiteral("Example"));
    w->copyrightField()->setCursorPosition(0);
    // The menu holds up the call below until something is chosen, so the choice is scheduled
    // beforehand and runs while the menu is open. If no menu is up by then, the timer does
    // nothing.
    QTimer::singleShot(100, [] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            QAction* year = menu->actions().value(2);
            menu->setActiveAction(year);
            QTest::keyClick(menu, Qt::Key_Return);
        }
    });
    pane()->rightSideOptions_Action(symbols);
    // With the insertion point at 0 the symbol goes in front of "Example". The stored key follows
    // at once, as it does for typed text.
    EXPECT_EQ(w->copyrightField()->text(), QStringLiteral("${year}Example"));
    EXPECT_EQ(plist("NSHumanReadableCopyright"), QStringLiteral("${year}Example"));
}

// The option button beside the help-book well opens the well's own menu.
class CountingHelpWell : public editor::HelpWell {
public:
    using editor::HelpWell::HelpWell;
    void setDocument(const std::shared_ptr<crateloomDocument>& d) override { m_doc = d; }
    std::shared_ptr<crateloomDocument> document() const override { return m_doc.lock(); }
    void updateDisplay() override {}
    // Counts the request instead of opening a menu, so the test has nothing to dismiss.
    void showActionMenu() override { ++menus; }
    int menus = 0;

private:
    // Weak, so the well does not keep a closed document alive; document() then returns null.
    std::weak_ptr<crateloomDocument> m_doc;
};

TEST_F(GeneralPaneTest, TheHelpBookButtonOpensTheWellsMenu) {
    // Has to be registered before openApp, because the opened window is expected to contain this
    // well. The parent is passed on, which leaves deleting the well to the window.
    editor::registerHelpWell([](QWidget* parent) -> editor::HelpWell* { return new CountingHelpWell(parent); });
    doc = openApp();
    ASSERT_NE(w, nullptr);
    // The class has no Q_OBJECT macro, so qobject_cast cannot be used here.
    auto* well = dynamic_cast<CountingHelpWell*>(w->helpPath());
    ASSERT_NE(well, nullptr);
    w->rightSideOptions(4)->click();
    EXPECT_EQ(well->menus, 1);
}

} // namespace
