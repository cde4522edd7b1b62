// The option popovers over real settings documents: opening stores and
// marks nothing, each control stores its own setting, and the previews show
// what the document's rules give.
#include <QCheckBox>
#include <QComboBox>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTextLayout>

#include "document/DocumentFixture.h"
#include "document/codeSigningSettings.h"
#include "document/packagingSettings.h"
#include "document/versionNumberSettings.h"
#include "panes/OptionPopovers.h"

namespace {

// Settings editors are put over a document that was just saved, so a later statusEdited points to
// a control the test has moved. The tests set values on the controls, then compare what the
// document stores with what the editor displays. Two of the editors come from shared(), whose
// instance goes away after closePopover() once deferred deletes have run, so the tests close what
// they open; the version editor is created and deleted by its own test. SetUp rebuilds the
// document and the anchor widget that the popovers are shown against.
class OptionPopoversTest : public DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        doc = open(makeApp(QStringLiteral("Popover.app"), QStringLiteral("com.example.popover")));
        ASSERT_NE(doc, nullptr);
        ASSERT_NE(doc->codesigning(), nullptr);
        ASSERT_NE(doc->packaging(), nullptr);
        ASSERT_NE(doc->versionNumber(), nullptr);
        // Saving comes last, after the three settings objects have been asked for, so the tests
        // start from statusSaved whatever opening the document and fetching those objects did to
        // it.
        ASSERT_TRUE(doc->Save());
        anchor = std::make_unique<QWidget>();
        anchor->resize(25, 19);
        anchor->show();
    }
    void TearDown() override {
        // The widget goes before the base fixture takes down its own state. The document is a
        // plain member and lives on until the fixture object itself is destroyed.
        anchor.reset();
        DocumentFixture::TearDown();
    }
    // The application's version numbers, as its Info.plist would give them.
    void setVersions(const QString& shortVersion, const QString& bundleVersion) {
        // The change is made on a copy that then replaces the bundle's dictionary. It exists in
        // memory alone: the Info.plist on disk keeps its old numbers, and an open editor has to be
        // made to read the new ones.
        auto info = doc->applicationBundle->infoDictionary->mutableCopy();
        info->value(QStringLiteral("CFBundleShortVersionString"), fw::Variant(shortVersion));
        info->value(QStringLiteral("CFBundleVersion"), fw::Variant(bundleVersion));
        doc->applicationBundle->infoDictionary = info;
    }
    // Joins the three columns with bars so that a whole preview can be compared as one list. A
    // heading has empty second and third columns and therefore reads "Plist Entries||". Child
    // items would not be seen, as the loop walks the top level.
    static QStringList previewRows(versionPreviewList* list) {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            auto* item = list->topLevelItem(i);
            out << item->text(0) + QLatin1Char('|') + item->text(1) + QLatin1Char('|') + item->text(2);
        }
        return out;
    }
    void shot(QWidget* popover, const QString& name) {
        // Pending layout and paint events have to run first, or the picture could show the popover
        // as it was before the last change.
        QCoreApplication::processEvents();
        popover->grab().save(testsupport::screenshotPath(name));
    }

    std::shared_ptr<crateloomDocument> doc;
    std::unique_ptr<QWidget> anchor;
};

TEST_F(OptionPopoversTest, CodeSigningOptionsShowDefaultsAndStoreEachChange) {
    // A QPointer turns null when its widget is destroyed, which is how the test later proves that
    // closing really deleted this instance.
    QPointer<codeSigningOptionsWindow> popover = codeSigningOptionsWindow::shared();
    EXPECT_EQ(codeSigningOptionsWindow::shared(), popover.data());
    popover->showWithDocument(doc, anchor.get());
    EXPECT_TRUE(popover->timestamp()->isChecked());
    EXPECT_FALSE(popover->useMavericks()->isChecked());
    EXPECT_TRUE(popover->useDebuggingIdentity()->isChecked());
    EXPECT_FALSE(popover->forceIdentifier()->isEnabled());
    EXPECT_EQ(popover->behavior(), Halyard2015::NSPopoverBehavior::SemiTransient);
    EXPECT_EQ(doc->status(), TWDocument::statusSaved);
    // The boxes above show their defaults while the settings hold no key at all, so a default is
    // something the popover displays, not something it writes.
    EXPECT_EQ(doc->codesigning()->count(), 0);

    popover->timestamp()->setChecked(false);
    // The raw value is read because the time stamp is on by default: switching it off must leave
    // an explicit 0, which a missing key could not express through timeStamp().
    EXPECT_EQ(doc->codesigning()->value(QStringLiteral("timeStamp")).toInt64(), 0);
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);
    popover->timestamp()->setChecked(true);
    EXPECT_TRUE(doc->codesigning()->timeStamp());
    popover->useMavericks()->setChecked(true);
    EXPECT_TRUE(doc->codesigning()->hasKey(QStringLiteral("useMavericks")));
    // The engine choice disables the time stamp box but leaves its tick alone, so the user's
    // choice is still there when the engine is switched back and the box is enabled again.
    EXPECT_FALSE(popover->timestamp()->isEnabled());
    EXPECT_TRUE(popover->timestamp()->isChecked());
    shot(popover, QStringLiteral("popover-code-signing-engine"));
    popover->useMavericks()->setChecked(false);
    EXPECT_FALSE(doc->codesigning()->hasKey(QStringLiteral("useMavericks")));
    EXPECT_TRUE(popover->timestamp()->isEnabled());
    // This option is on by default, so its key works the other way round from useMavericks:
    // unticking adds the key, and ticking again removes it.
    popover->useDebuggingIdentity()->setChecked(false);
    EXPECT_TRUE(doc->codesigning()->hasKey(QStringLiteral("useDebuggingIdentity")));
    popover->useDebuggingIdentity()->setChecked(true);
    EXPECT_FALSE(doc->codesigning()->hasKey(QStringLiteral("useDebuggingIdentity")));

    // A stored engine opens with the time stamp disabled.
    doc->codesigning()->useMavericks(true);
    popover->closePopover();
    // Deferred deletes are not carried out by an ordinary pass over the posted events at this
    // level, so they are requested by type. Without this line the old popover would still exist
    // and shared() below would not prove that a new one reads the stored engine.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(popover.isNull());
    auto* fresh = codeSigningOptionsWindow::shared();
    fresh->showWithDocument(doc, anchor.get());
    EXPECT_FALSE(fresh->timestamp()->isEnabled());
    fresh->closePopover();
}

TEST_F(OptionPopoversTest, PackageNamingPreviewFollowsTheNamingRule) {
    setVersions(QStringLiteral("1.2"), QStringLiteral("12"));
    // Setting this directly on the settings object leaves the document's status alone, as the
    // statusSaved check below confirms. The statusEdited expected after the steps therefore comes
    // from the popover's controls.
    doc->versionNumber()->alwaysApply(false);
    auto* popover = packagingOptionsEditor::shared();
    popover->showWithDocument(doc, anchor.get());
    EXPECT_EQ(doc->packaging()->appVersionNumber(), QStringLiteral("1.2"));
    EXPECT_EQ(doc->status(), TWDocument::statusSaved);
    EXPECT_EQ(popover->Preview()->text(), packagingOptionsEditor::kSampleName());
    // The size is in UTF-8 bytes, not characters: an accented letter counts two and 大 counts
    // three. A sample damaged by a wrong source encoding would change the number.
    EXPECT_EQ(packagingOptionsEditor::kSampleName().toUtf8().size(), 28);
    // Every character of the sample is drawn from a font that has it, so
    // the preview shows no box (glyph 0) for any of them.
    {
        // The text is laid out a second time by hand because glyph indexes can be read only after
        // a line has been created. Glyph runs are split by font, so characters taken from a
        // fallback font are examined with that font's own indexes.
        QTextLayout layout(popover->Preview()->text(), popover->Preview()->font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        int glyphs = 0;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            glyphs += int(run.glyphIndexes().size());
            EXPECT_FALSE(run.glyphIndexes().contains(0)) << run.rawFont().familyName().toStdString();
        }
        // An empty layout would pass the loop above without checking anything, so a minimum number
        // of glyphs is required as well.
        EXPECT_GE(glyphs, 20);
        shot(popover, QStringLiteral("package-naming-sample"));
    }

    // The steps build on each other: each one starts from the controls as the step before left
    // them, so their order matters. Row 0 of the case menu gives "Mój_大_Mac_aplicación"; row 4
    // turns that into "mój_大_Mac_Aplicación", with a small first word and a capital on the last;
    // row 1 makes it all capitals. Two spaces as the replacement join the words with nothing
    // between them.
    struct Step {
        std::function<void()> act;
        QString preview;
    } steps[] = {
        {[&] { popover->fileNameFooter()->setText(QStringLiteral("-beta")); }, packagingOptionsEditor::kSampleName() + QStringLiteral("-beta")},
        {[&] { popover->fileNameFooter()->setText(QString()); popover->includeVersionNumber()->setChecked(true); },
         packagingOptionsEditor::kSampleName() + QStringLiteral(" 1.2")},
        {[&] {
             popover->includeVersionNumber()->setChecked(false);
             popover->replacementCharacter()->setText(QStringLiteral("_"));
             popover->namecase()->setCurrentIndex(1);
             popover->preserveAccented()->setChecked(true);
         },
         packagingOptionsEditor::kSampleName()}, // cleaning is off: the other controls change nothing yet
        {[&] { popover->cleanName()->setChecked(true); }, QString::fromUtf8("MÓJ_大_MAC_APLICACIÓN")},
        {[&] { popover->namecase()->setCurrentIndex(0); }, QString::fromUtf8("Mój_大_Mac_aplicación")},
        {[&] { popover->namecase()->setCurrentIndex(4); }, QString::fromUtf8("mój_大_Mac_Aplicación")},
        {[&] { popover->namecase()->setCurrentIndex(0); popover->replacementCharacter()->setText(QStringLiteral("  ")); },
         QString::fromUtf8("Mój大Macaplicación")},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(popover->Preview()->text(), step.preview);
    }
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);
    EXPECT_EQ(doc->packaging()->cleanReplacementCharacter(), QStringLiteral("  ")); // stored as typed

    // A fresh instance loads the stored settings without storing anything.
    popover->fileNameFooter()->setText(QStringLiteral("beta"));
    shot(popover, QStringLiteral("popover-package-naming"));
    popover->closePopover();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(doc->Save());
    // packaging() gives the live settings, so the number of keys from before has to be kept in a
    // copy; comparing the live object with itself would prove nothing.
    auto before = doc->packaging()->mutableCopy();
    auto* again = packagingOptionsEditor::shared();
    again->showWithDocument(doc, anchor.get());
    EXPECT_EQ(doc->status(), TWDocument::statusSaved);
    EXPECT_EQ(again->fileNameFooter()->text(), QStringLiteral("beta"));
    EXPECT_EQ(again->namecase()->currentIndex(), 0);
    EXPECT_EQ(doc->packaging()->allKeys().size(), before->allKeys().size());
    again->fileNameFooter()->setText(QStringLiteral("Beta")); // capitals alone are a change
    EXPECT_EQ(doc->packaging()->fileNameFooter(), QStringLiteral("Beta"));
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);
    again->closePopover();
}

// Typed into the popover, a replacement collapses only its own repeats: the
// capital of "Mac" is no copy of "m", and "ab" takes no letters of the name.
TEST_F(OptionPopoversTest, PackageNamingKeepsTheNamesOwnLetters) {
    auto* popover = packagingOptionsEditor::shared();
    popover->showWithDocument(doc, anchor.get());
    QCoreApplication::processEvents();
    // The click lands near the left edge, on the check mark. A check box wider than its label does
    // not react in the empty space to the right, where the centre may lie.
    QTest::mouseClick(popover->cleanName(), Qt::LeftButton, {}, QPoint(8, popover->cleanName()->height() / 2));
    ASSERT_TRUE(popover->cleanName()->isChecked());
    // Accents are not preserved here, so "ó" becomes "o" and 大 drops out. The gaps on both sides
    // of it then meet: "_" leaves one underscore between "Moj" and "Mac", and "m" leaves one small
    // m before the capital M, which stays.
    const std::pair<const char*, const char*> typed[] = {
        {"m", "MojmMacmaplicacion"},
        {"ab", "MojabababababMacabaplicacion"},
        {"_", "Moj_Mac_aplicacion"},
    };
    for (const auto& [replacement, preview] : typed) {
        popover->replacementCharacter()->setFocus();
        // Selecting everything first makes the typed keys replace the previous text. Keys arrive
        // one at a time, so "ab" passes through "a" on its way; the preview is compared after the
        // last key.
        QTest::keyClick(popover->replacementCharacter(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(popover->replacementCharacter(), QString::fromLatin1(replacement));
        EXPECT_EQ(popover->Preview()->text(), QString::fromLatin1(preview)) << replacement;
        EXPECT_EQ(doc->packaging()->cleanReplacementCharacter(), QString::fromLatin1(replacement));
    }
    popover->replacementCharacter()->selectAll();
    QTest::keyClicks(popover->replacementCharacter(), QStringLiteral("m"));
    shot(popover, QStringLiteral("popover-package-naming-own-letters"));
    popover->closePopover();
}

TEST_F(OptionPopoversTest, VersionPreviewShowsWhatAWrapWrites) {
    QComboBox formatPopup;
    // The order of the entries matters: the row number is also the number of the format, so
    // vnFormat(1) must move this menu to row 1 and store format 1.
    formatPopup.addItems({versionNumberEditor::kAutoTrim(), versionNumberEditor::kAppleFormat()});
    setVersions(QString(), QStringLiteral("2.1.0.3.0"));
    auto* editor = new versionNumberEditor();
    editor->setParentWindow(doc, &formatPopup);
    EXPECT_EQ(doc->status(), TWDocument::statusSaved);
    EXPECT_TRUE(editor->vnFormat(0)->isChecked());
    EXPECT_FALSE(editor->addStageCode()->isEnabled());
    // Trim to three parts: the empty short version takes the bundle version.
    EXPECT_EQ(previewRows(editor->exampleBox()),
              (QStringList{"Finder \"Get Info\"|2.1.0|", "Apple About Box|Version 2.1.0 (2.1.0)|", "App Store|2.1.0 |False",
                           "Plist Entries||", "CFBundleShortVersionString|2.1.0 |", "CFBundleVersion|2.1.0 |"}));

    editor->vnFormat(1)->setChecked(true);
    EXPECT_EQ(doc->versionNumber()->format(), 1);
    EXPECT_EQ(formatPopup.currentIndex(), 1);
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);
    EXPECT_TRUE(editor->addStageCode()->isEnabled());
    editor->addStageCode()->setChecked(true);
    editor->additionalInformation()->setText(QStringLiteral("Preview"));
    EXPECT_EQ(doc->versionNumber()->additionalInfo(), QStringLiteral("Preview"));
    // value() returns an empty string for a missing row, so a preview that came out too short
    // fails the comparison instead of stopping the program.
    const QStringList rows = previewRows(editor->exampleBox());
    EXPECT_EQ(rows.value(1), QStringLiteral("Apple About Box|Version 2.1 Preview (2.1)|"));

    // Rules only for the App Store, an identity that is not one, a Xojo
    // application: the values pass as read, and the constants show them.
    doc->developedWith = crateloomDocument::toolXojo;
    // The constants are read from the five parts of the bundle version: 1.2.3.2.5 gives major 1,
    // minor 2, bug 3, stage 2, shown as "2 - Beta", and non-release 5. The short version stays
    // 1.2.3.
    setVersions(QStringLiteral("1.2.3"), QStringLiteral("1.2.3.2.5"));
    editor->alwaysApply()->setChecked(false);
    EXPECT_EQ(previewRows(editor->exampleBox()),
              (QStringList{"Finder \"Get Info\"|1.2.3|", "Apple About Box|Version 1.2.3 (1.2.3.2.5)|", "App Store|1.2.3 |True",
                           "Xojo Constants||", "app.shortVersion|1.2.3 |", "app.MajorVersion|1|", "app.MinorVersion|2|",
                           "app.BugVersion|3|", "app.StageCode|2 - Beta|", "app.NonReleaseVersion|5|", "Plist Entries||",
                           "CFBundleShortVersionString|1.2.3 |", "CFBundleVersion|1.2.3.2.5 |"}));
    editor->show();
    shot(editor, QStringLiteral("popover-version-numbers-xojo"));

    // No version numbers at all: the empty rows are flagged, never headings.
    setVersions(QString(), QString());
    // No control has changed since the numbers were replaced, so the preview is rebuilt by a
    // direct call.
    editor->updateVersionPreview();
    const QStringList empty = previewRows(editor->exampleBox());
    EXPECT_EQ(empty.value(0), QStringLiteral("Finder \"Get Info\"|--|"));
    EXPECT_EQ(empty.value(2), QStringLiteral("App Store| |True"));
    // The flags are compared exactly: the App Store row carries "True" and the plist row "true".
    EXPECT_EQ(empty.last(), QStringLiteral("CFBundleVersion| |true"));
    shot(editor, QStringLiteral("popover-version-numbers-flagged"));
    delete editor;
}

} // namespace
