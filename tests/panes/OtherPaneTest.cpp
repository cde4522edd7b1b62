// The Other pane over real settings documents: what it shows, what each
// control stores, and that showing a document stores and marks nothing.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QTest>
#include <QFileDialog>

#include <cstdio>
#include <unistd.h>

#include "bridge/NSLocale.h"
#include "controls/NSArrayEditor.h"
#include "controls/SmallControls.h"
#include "document/DocumentFixture.h"
#include "document/otherOptions.h"
#include "panes/LanguageScan.h"
#include "controls/TWBookmarkWell.h"
#include "panes/otherOptionsInterface.h"
#include "framework/SafeFiles.h"
#include "services/twNotificationCenter.h"
#include "support/FileDialogClicks.h"

namespace {

// Most tests write a small application bundle, open a document on it and bind a pane, then work
// the controls or call the pane's handlers and read the result back from the document's others()
// and its status. Binding waits for the language list, which may arrive after setDocument() has
// returned. The fixture's temporary folder and scripted dialogs are shared with the pane, so a
// test that changes how dialogs answer puts that back. One test at the end of the first group
// leaves the pane aside and runs the folder scan on a difficult tree.
class OtherPaneTest : public DocumentFixture {
protected:
    // An application with languages in its own resources, in a framework,
    // and a Base.lproj that is never listed.
    QString makeLocalizedApp() {
        const QString app = makeApp(QStringLiteral("Lingo.app"), QStringLiteral("com.example.lingo"));
        // The folders are chosen to collide: en.lproj and English.lproj have the same display
        // name, and BASE.LPROJ in a plug-in checks that Base is left out whatever its capitals.
        for (const char* folder : {"Contents/Resources/fr.lproj", "Contents/Resources/en.lproj",
                                   "Contents/Resources/Base.lproj",
                                   "Contents/Frameworks/Engine.framework/Resources/de.lproj",
                                   "Contents/Frameworks/Engine.framework/Resources/English.lproj",
                                   "Contents/PlugIns/P.plugin/Contents/Resources/BASE.LPROJ"})
            QDir().mkpath(app + QLatin1Char('/') + QLatin1String(folder));
        // This is a plain file, not a folder, and its extension is in capitals. It still counts as
        // a language row, so tests over this application expect a "notes" entry.
        writeFile(app + QStringLiteral("/Contents/Resources/notes.LPROJ"), "x");
        return app;
    }

    std::unique_ptr<otherOptionsInterface> bind(const std::shared_ptr<crateloomDocument>& doc) {
        auto pane = std::make_unique<otherOptionsInterface>();
        // The spy has to exist before setDocument(), or a signal sent early would be missed and
        // the wait would run its full ten seconds. When the languages are already loaded there is
        // nothing to wait for. A timeout is recorded as a failure, but the pane is still returned.
        QSignalSpy shown(pane.get(), &otherOptionsInterface::languagesShown);
        pane->setDocument(doc);
        if (!pane->languagesLoaded())
            EXPECT_TRUE(shown.wait(10000));
        return pane;
    }

    static QStringList rows(altRowListBox* list, int column = 0) {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->text(column);
        return out;
    }
    // Returns the first top-level row whose first column equals the text, or null. Callers that go
    // on to use the row have to check for null first.
    static QTreeWidgetItem* row(altRowListBox* list, const QString& text) {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0) == text)
                return list->topLevelItem(i);
        return nullptr;
    }
    // Display names depend on the locale the tests run under, so expected names are worked out by
    // the same lookup and not written as English words.
    static QString name(const QString& folder) { return NSLocale::currentLocale()->localizedName(folder); }
    // Clicks a language's check box as the list does: toggled, then reported.
    static void click(otherOptionsInterface& pane, const QString& display) {
        QTreeWidgetItem* item = row(pane.allLanguages(), display);
        ASSERT_NE(item, nullptr) << display.toStdString();
        // The tick is changed before the handler is called, so the handler sees the new state, as
        // it would after a real click. A missing row ends this helper alone; the calling test
        // carries on with a failure recorded.
        pane.allLanguages()->setCellCheck(item, 0, !pane.allLanguages()->cellCheck(item, 0));
        pane.allLanguages_CellAction(item, 0);
    }
    // A document without options or without stored languages gives an empty list. The keys are
    // sorted by character code, capitals first, so "English.lproj" comes before "en.lproj" in the
    // expected lists.
    static QStringList storedLanguages(const crateloomDocument& doc) {
        auto o = doc.others();
        auto l = o ? o->cleanTheseLanguages() : nullptr;
        QStringList keys = l ? l->allKeys() : QStringList();
        keys.sort();
        return keys;
    }
    static void choose(QComboBox* box, int row) {
        // Setting the row from code does not send activated(), which Qt keeps for a choice made by
        // the user, so the signal is sent by hand afterwards.
        box->setCurrentIndex(row);
        emit box->activated(row);
    }
};

TEST_F(OtherPaneTest, ShowingADocumentListsItsLanguagesAndStoresNothing) {
    auto doc = open(makeLocalizedApp());
    ASSERT_NE(doc, nullptr);
    auto others = std::make_shared<otherOptions>();
    auto stored = NSDictionary::make();
    stored->value(QStringLiteral("es.lproj"), fw::Variant(true)); // gone from the bundle since
    stored->value(QStringLiteral("FR.lproj"), fw::Variant(true)); // differs from the bundle's only in case
    others->cleanTheseLanguages(stored);
    others->cleanByFileExtensions(otherOptionsInterface::parseExtensions(QStringLiteral("bak, .svn")));
    others->cleanArchitecture(2);
    others->completedShowInFinder(true);
    doc->setOthers(others);
    // Saving after the options are in place makes the status taken next a baseline; a difference
    // at the end can then come only from showing the document.
    ASSERT_TRUE(doc->Save());
    const auto status = doc->status();

    auto pane = bind(doc);
    const QStringList shown = rows(pane->allLanguages());
    // The application's own languages first, in its folder's order; Base
    // never; the framework's and the stored one after, sorted.
    EXPECT_FALSE(shown.contains(name(QStringLiteral("Base.lproj"))));
    // Five rows come out of more folders: English.lproj joins en.lproj, both spellings of Base are
    // dropped, and the stored FR.lproj adds no row beside the bundle's fr.lproj.
    EXPECT_EQ(shown.size(), 5) << shown.join(QLatin1Char('|')).toStdString(); // English, French, German, Spanish, notes
    EXPECT_TRUE(shown.contains(name(QStringLiteral("notes.LPROJ"))));
    EXPECT_TRUE(shown.contains(name(QStringLiteral("es.lproj"))));
    EXPECT_TRUE(pane->allLanguages()->cellCheck(row(pane->allLanguages(), name(QStringLiteral("es.lproj"))), 0));
    // Stored folder names are matched with their capitals, so the stored "FR.lproj" does not tick
    // the row of "fr.lproj".
    EXPECT_FALSE(pane->allLanguages()->cellCheck(row(pane->allLanguages(), name(QStringLiteral("fr.lproj"))), 0));
    EXPECT_EQ(pane->fileNameExtensions()->text(), QStringLiteral("bak, .svn"));
    EXPECT_EQ(pane->architectureCleanup()->currentIndex(), 2);
    EXPECT_TRUE(pane->completeShowInFinder()->isChecked());
    // The extension field reports the text the pane set a period later; it is no edit.
    pane->fileNameExtensions_TextChange();
    // Gives work that the pane may have put off time to run, so a late store would show in the
    // status check.
    QTest::qWait(50);
    EXPECT_EQ(doc->status(), status);
    screenshot(pane.get(), QStringLiteral("other-pane-filled"));
}

TEST_F(OtherPaneTest, LanguagesSharingANameAreOneRowStandingForAllItsFolders) {
    auto doc = open(makeLocalizedApp());
    ASSERT_NE(doc, nullptr);
    auto pane = bind(doc);
    const QString english = name(QStringLiteral("en.lproj"));
    // The rest of the test rests on the two folders sharing a name; if the locale data named them
    // differently, it would stop here.
    ASSERT_EQ(english, name(QStringLiteral("English.lproj")));
    EXPECT_EQ(rows(pane->allLanguages()).count(english), 1);
    // One click on the shared row has to store both folder names, and the second click below has
    // to take both away again.
    click(*pane, english);
    EXPECT_EQ(storedLanguages(*doc), (QStringList{QStringLiteral("English.lproj"), QStringLiteral("en.lproj")}));
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);
    click(*pane, english);
    EXPECT_TRUE(storedLanguages(*doc).isEmpty());
    // The last language gone takes the key with it.
    EXPECT_FALSE(doc->others() && doc->others()->cleaning()->hasKey(QStringLiteral("cleanTheseLanguages")));
}

// The user's language comes from the environment at start-up, so the pane
// is shown by a copy of this program started under each locale; the copy
// prints the rows it shows.
TEST_F(OtherPaneTest, LanguagesAreNamedInTheUsersLanguage) {
    // The variable does two jobs: its presence tells this process that it is the started copy, and
    // its value becomes part of the screenshot's name. The copy returns at the end of this branch,
    // so it starts no further copies.
    const QByteArray childLocale = qgetenv("CRATELOOM_OTHER_PANE_LOCALE");
    if (!childLocale.isEmpty()) {
        auto doc = open(makeLocalizedApp());
        ASSERT_NE(doc, nullptr);
        auto pane = bind(doc);
        // The test framework prints to the same output, so a prefix marks the lines that the
        // parent is to pick out.
        for (const QString& shown : rows(pane->allLanguages()))
            std::printf("row:%s\n", shown.toUtf8().constData());
        std::fflush(stdout);
        pane->resize(520, 420);
        screenshot(pane.get(), QStringLiteral("other-pane-languages-") + QString::fromLatin1(childLocale));
        return;
    }
    const std::pair<const char*, QStringList> expected[] = {
        {"de_DE", {QStringLiteral("Englisch"), QString::fromUtf8("Französisch"), QStringLiteral("Deutsch")}},
        {"en_US", {QStringLiteral("English"), QStringLiteral("French"), QStringLiteral("German")}},
    };
    for (const auto& [locale, names] : expected) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString posix = QString::fromLatin1(locale) + QStringLiteral(".UTF-8");
        // LC_ALL overrides the other two, but all three are set so that nothing inherited from the
        // caller's environment disagrees.
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
            env.insert(QString::fromLatin1(variable), posix);
        // LANGUAGE can take precedence over the locale variables when a language is chosen, so an
        // inherited value could give both copies the same names.
        env.remove(QStringLiteral("LANGUAGE"));
        env.insert(QStringLiteral("CRATELOOM_OTHER_PANE_LOCALE"), QString::fromLatin1(locale));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The filter limits the copy to this one test. Its exit code is then the result of the
        // branch above and can be checked by the parent.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=OtherPaneTest.LanguagesAreNamedInTheUsersLanguage")});
        ASSERT_TRUE(child.waitForFinished(120000)) << locale;
        EXPECT_EQ(child.exitCode(), 0) << locale;
        QStringList shown;
        // Keeps the marked lines and cuts off the four characters of "row:", which leaves the
        // display name.
        for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("row:")))
                shown << line.mid(4);
        for (const QString& name : names)
            EXPECT_TRUE(shown.contains(name)) << locale << ": " << name.toStdString() << " not in "
                                              << shown.join(QLatin1Char('|')).toStdString();
        // The framework's English.lproj shares the row of en.lproj.
        EXPECT_EQ(shown.count(names.first()), 1) << locale;
        // English, French, German and "notes" make four. The Spanish row of the earlier test is
        // absent because this document has no stored languages.
        EXPECT_EQ(shown.size(), 4) << shown.join(QLatin1Char('|')).toStdString(); // and "notes"
    }
}

TEST_F(OtherPaneTest, OptionClickKeepsOnlyOneLanguageOrAllButOne) {
    auto doc = open(makeLocalizedApp());
    ASSERT_NE(doc, nullptr);
    auto pane = bind(doc);
    const QString french = name(QStringLiteral("fr.lproj"));
    // The held key is state in the fixture's dialogs, not a real key press, and it stays down
    // through both clicks until it is released at the end.
    dialogs.holdOptionKey(true);
    // Unchecked row with Option: every other language is checked, that one not.
    click(*pane, french);
    QStringList all = storedLanguages(*doc);
    EXPECT_FALSE(all.contains(QStringLiteral("fr.lproj")));
    EXPECT_TRUE(all.contains(QStringLiteral("de.lproj")));
    EXPECT_TRUE(all.contains(QStringLiteral("en.lproj")));
    EXPECT_FALSE(pane->allLanguages()->cellCheck(row(pane->allLanguages(), french), 0));
    // A checked row with Option: only that one stays.
    const QString german = name(QStringLiteral("de.lproj"));
    // The click before left German ticked. click() unticks it before reporting, yet with Option
    // held it must end up as the one stored language, so the handler cannot just store the ticks
    // it finds.
    click(*pane, german);
    EXPECT_EQ(storedLanguages(*doc), QStringList{QStringLiteral("de.lproj")});
    dialogs.holdOptionKey(false);
}

TEST_F(OtherPaneTest, ExtensionsAreParsedTrimmedAndKeptAsTyped) {
    // Entries are split at commas and trimmed, and empty ones are dropped. What remains is kept as
    // typed: " bak ,, .svn,DS_Store , bak" gives four entries, with the leading dot, the capitals
    // and the second "bak" intact.
    struct Case {
        const char* typed;
        QStringList stored;
    } cases[] = {
        {" , ,  ", {}},
        {"", {}},
        {" bak ,, .svn,DS_Store , bak", {"bak", ".svn", "DS_Store", "bak"}},
        {"Trash", {"Trash"}},
    };
    for (const auto& c : cases) {
        // Text without any entry may give no array at all, so a null result is compared as an
        // empty list.
        NSArrayRef parsed = otherOptionsInterface::parseExtensions(QLatin1String(c.typed));
        EXPECT_EQ(parsed ? SettingsView::textsIn(*parsed) : QStringList(), c.stored) << c.typed;
    }
    auto doc = open(makeApp(QStringLiteral("Plain.app"), QStringLiteral("com.example.plain")));
    ASSERT_NE(doc, nullptr);
    auto pane = bind(doc);
    pane->fileNameExtensions()->setText(QStringLiteral(" txt , .bak"));
    // The handler is called directly because the field itself reports a change only after a delay.
    pane->fileNameExtensions_TextChange();
    ASSERT_NE(doc->others(), nullptr);
    EXPECT_EQ(SettingsView::textsIn(*doc->others()->cleanByFileExtensions()), (QStringList{"txt", ".bak"}));
    // A lone comma holds no entry, so the stored extensions are removed, not replaced by an empty
    // array.
    pane->fileNameExtensions()->setText(QStringLiteral(" , "));
    pane->fileNameExtensions_TextChange();
    EXPECT_EQ(doc->others(), nullptr); // nothing else was stored, so "others" went too
}

TEST_F(OtherPaneTest, PopUpsStoreTheirRowAndShowNoRowForValuesOutsideThem) {
    auto doc = open(makeApp(QStringLiteral("Plain.app"), QStringLiteral("com.example.plain")));
    ASSERT_NE(doc, nullptr);
    auto others = std::make_shared<otherOptions>();
    // Neither -1 nor 7 is a row of its menu. The pane has to show no selection for them and leave
    // the stored numbers alone, or merely opening such a document would change it.
    others->cleanArchitecture(-1);
    others->cleanLanguageTarget(7);
    others->completedShowInFinder(true);
    doc->setOthers(others);
    ASSERT_TRUE(doc->Save());
    auto pane = bind(doc);
    EXPECT_EQ(pane->architectureCleanup()->currentIndex(), -1);
    EXPECT_EQ(pane->languageCleanup()->currentIndex(), -1);
    EXPECT_EQ(doc->others()->cleanArchitecture(), -1); // not rewritten by showing
    EXPECT_EQ(doc->status(), TWDocument::statusSaved);

    // Row 0 is the default of this menu, so choosing row 1 writes a key and going back to row 0
    // removes it again.
    choose(pane->extensionCleanup(), 1);
    EXPECT_EQ(doc->others()->cleanFileExtenstionsTarget(), 1);
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);
    choose(pane->extensionCleanup(), 0); // "Both" is stored by absence
    EXPECT_FALSE(doc->others()->cleaning()->hasKey(QStringLiteral("cleaningFileExtensionTarget")));
    choose(pane->architectureCleanup(), 3);
    EXPECT_EQ(doc->others()->cleanArchitecture(), 3);
    pane->disableUTIAutoFix()->setChecked(true);
    EXPECT_TRUE(doc->others()->disableUTIFixing());
    // The option was stored as true above, so unticking has a key to remove; a stored false would
    // fail the check that follows.
    pane->completeShowInFinder()->setChecked(false);
    EXPECT_FALSE(doc->others()->hasKey(QStringLiteral("completedShowInFinder")));
    // Names are matched without regard to capitals. An unknown name falls back to target 0, and a
    // number outside the list gives an empty name.
    EXPECT_EQ(otherOptionsInterface::stringToTarget(QStringLiteral("app store")), 1);
    EXPECT_EQ(otherOptionsInterface::stringToTarget(QStringLiteral("nonsense")), 0);
    EXPECT_EQ(otherOptionsInterface::targetAsString(5), QString());
}

TEST_F(OtherPaneTest, PerFileItemsMustLieInsideTheApplication) {
    const QString app = makeApp(QStringLiteral("My.app"), QStringLiteral("com.example.my"));
    // A sibling whose name only begins like the bundle's.
    const QString sibling = makeApp(QStringLiteral("My.apple"), QStringLiteral("com.example.apple"));
    writeFile(app + QStringLiteral("/Contents/Resources/data.bin"), "x");
    // The link lies inside the bundle while its target lies outside, so the result shows whether
    // an item is judged by its own place or by where it leads.
    ASSERT_EQ(::symlink("/etc", QFile::encodeName(app + QStringLiteral("/Contents/Resources/etc-link")).constData()), 0);
    auto doc = open(app);
    ASSERT_NE(doc, nullptr);
    auto pane = bind(doc);
    // The last path begins with the application's own path, but its three ".." steps climb from
    // Resources past My.app, and it ends in the sibling My.apple. Comparing the text of the paths
    // would let it through, so the steps must be resolved first. A link named as the item itself
    // must not be.
    const QStringList refused = pane->addManualItems(
        {app + QStringLiteral("/Contents/Resources/data.bin"), sibling + QStringLiteral("/Contents/Info.plist"),
         app + QStringLiteral("/Contents/Resources/etc-link"), QStringLiteral("/etc/passwd"),
         app + QStringLiteral("/Contents/Resources/../../../My.apple/Contents")});
    // Refusals come back in the order the items were given, named by their last component. One
    // refused item does not hold back the others: the two good ones are stored in the same call.
    EXPECT_EQ(refused, (QStringList{QStringLiteral("\"Info.plist\" is not inside the application."),
                                    QStringLiteral("\"passwd\" is not inside the application."),
                                    QStringLiteral("\"Contents\" is not inside the application.")}));
    auto list = doc->others()->manualControlList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 2);
    EXPECT_TRUE(list->hasKey(QStringLiteral("/Contents/Resources/data.bin")));
    EXPECT_TRUE(list->hasKey(QStringLiteral("/Contents/Resources/etc-link"))); // the link itself, not /etc
    // A newly added item starts with the action "None".
    EXPECT_EQ(rows(pane->manualControlListBox(), 1), (QStringList{"None", "None"}));
}

TEST_F(OtherPaneTest, ActionMenuStoresTheActionAndTheReportsEntriesSurvive) {
    const QString app = makeApp(QStringLiteral("Acts.app"), QStringLiteral("com.example.acts"));
    writeFile(app + QStringLiteral("/Contents/Resources/a.dylib"), "x");
    auto doc = open(app);
    ASSERT_NE(doc, nullptr);
    // Bound while the document has no cleaning options at all.
    auto pane = bind(doc);
    ASSERT_EQ(doc->others(), nullptr);
    // Meanwhile the Report pane stores an entry and says so.
    auto fromReport = std::make_shared<otherOptions>();
    auto entry = NSDictionary::make();
    entry->value(QStringLiteral("action"), fw::Variant(int64_t(4)));
    fromReport->setManualControl(QStringLiteral("/Contents/MacOS/Tool"), entry);
    // The variable gets a new dictionary here and the old one is not edited, so the entry already
    // stored for Tool keeps its number 4.
    entry = NSDictionary::make();
    // The action is text where a number is expected. Such an entry has to appear as "Unknown" and
    // must not be lost when the pane writes other entries later.
    entry->value(QStringLiteral("action"), fw::Variant(QStringLiteral("x")));
    fromReport->setManualControl(QStringLiteral("/Contents/odd"), entry);
    doc->setOthers(fromReport);
    // Replacing the options tells the pane nothing by itself; the notification makes it read them
    // again. It carries the document, so that a pane can tell whether it is the one concerned, and
    // the test waits because delivery may come later.
    twNotificationCenter::send(QString::fromLatin1(otherOptionsInterface::kNotificationName),
                               fw::Variant(std::make_shared<crateloomDocumentSender>(doc)), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->manualControlListBox()->topLevelItemCount() == 2; }, 5000));
    EXPECT_TRUE(rows(pane->manualControlListBox(), 1).contains(QStringLiteral("Unknown")));

    pane->addManualItems({app + QStringLiteral("/Contents/Resources/a.dylib")});
    QTreeWidgetItem* added = row(pane->manualControlListBox(), QStringLiteral("/Contents/Resources/a.dylib"));
    ASSERT_NE(added, nullptr);
    QAction* deleteMAS = nullptr;
    for (QAction* a : pane->actionMenu()->actions())
        if (a->text() == QLatin1String("Delete MAS"))
            deleteMAS = a;
    ASSERT_NE(deleteMAS, nullptr);
    // The handler is called as if the entry had been picked in column 1 of the new row. It must
    // update the row's text and also store the action's tag, which is 2 for "Delete MAS".
    pane->manualControlListBox_cellMenuSelected(deleteMAS, added, 1);
    EXPECT_EQ(added->text(1), QStringLiteral("Delete MAS"));
    auto list = doc->others()->manualControlList();
    ASSERT_EQ(list->count(), 2); // the unreadable entry is not a list member, yet it stays stored
    EXPECT_NE(doc->others()->manualControl(QStringLiteral("/Contents/odd")), nullptr);
    EXPECT_EQ(list->value(QStringLiteral("/Contents/Resources/a.dylib")).dictionary()->value(QStringLiteral("action")).toInt64(), 2);
    // Storing an action for the new item must leave the one set elsewhere unchanged: Tool keeps 4.
    EXPECT_EQ(list->value(QStringLiteral("/Contents/MacOS/Tool")).dictionary()->value(QStringLiteral("action")).toInt64(), 4);

    // The menu's captions, separators and tags in their order.
    QStringList menu;
    // Captions and tags are checked together because the tag is what gets stored. A caption joined
    // to the wrong number would give documents another action than the one picked.
    for (QAction* a : pane->actionMenu()->actions())
        menu << (a->isSeparator() ? QStringLiteral("-") : a->text() + QLatin1Char('=') + a->data().toString());
    EXPECT_EQ(menu, (QStringList{"None=0", "-", "Ignore=1", "Not executable=4", "-", "Delete=7", "Delete MAS=2",
                                 "Delete Other=3", "-", "Requires Identity=9"}));

    // A notification for another document changes nothing.
    auto other = open(makeApp(QStringLiteral("Other.app"), QStringLiteral("com.example.other")));
    // Emptying the widget leaves the stored entries alone. If the pane wrongly reacted to the
    // other document's notification, it would fill the list again and the count would show it.
    pane->manualControlListBox()->clear();
    // The handler is called directly, so there is no delivery to wait for before checking that
    // nothing happened.
    pane->notificationReceived(QString::fromLatin1(otherOptionsInterface::kNotificationName), fw::Variant(std::make_shared<crateloomDocumentSender>(other)), nullptr);
    EXPECT_EQ(pane->manualControlListBox()->topLevelItemCount(), 0);
    // Fills the list from the document again, which the removal below needs: it works on the
    // selected rows.
    pane->updateManualControlList();

    // Removing every row removes "manualControl".
    pane->manualControlListBox()->selectAll();
    EXPECT_TRUE(pane->manualListControl()->removeEnabled());
    pane->manualListControl_removeSelected();
    EXPECT_EQ(pane->manualControlListBox()->topLevelItemCount(), 0);
    // The entry with the unreadable action had a row too and goes with the rest. With no option
    // left, the whole settings object is dropped.
    EXPECT_EQ(doc->others(), nullptr);
}

TEST_F(OtherPaneTest, ActionMenuOpenOverACell) {
    const QString app = makeApp(QStringLiteral("Shot.app"), QStringLiteral("com.example.shot"));
    QDir().mkpath(app + QStringLiteral("/Contents/Frameworks/Engine.framework"));
    auto doc = open(app);
    ASSERT_NE(doc, nullptr);
    auto pane = bind(doc);
    pane->addManualItems({app + QStringLiteral("/Contents/Frameworks/Engine.framework"), app + QStringLiteral("/Contents/Info.plist")});
    pane->show();
    screenshot(pane.get(), QStringLiteral("other-pane-per-file"));
    QTreeWidgetItem* item = pane->manualControlListBox()->topLevelItem(0);
    QImage shot;
    // ShowMenuInCell() does not return while the menu is open, so the picture has to be taken from
    // a timer that was started before the call.
    QTimer::singleShot(200, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            shot = pane->grab().toImage();
            // The menu is a window of its own and does not appear in the pane's picture. It is
            // painted over it at the position it has on screen, converted to the pane's
            // coordinates.
            QPainter p(&shot);
            p.drawPixmap(pane->mapFromGlobal(popup->pos()), popup->grab());
            p.end();
            // Closing the menu is what lets the blocked call return.
            popup->close();
        }
    });
    pane->manualControlListBox()->ShowMenuInCell(pane->actionMenu(), item, 1, 2, 2);
    // The image stays null when no menu was open as the timer fired, so this is also the check
    // that the menu appeared.
    ASSERT_FALSE(shot.isNull());
    shot.save(testsupport::screenshotPath(QStringLiteral("other-pane-action-menu")));
}

// "Select File..." through the real button, menu and panel: the panel is a
// sheet on the pane's window and opens in the bundle's Contents, wherever
// the last panel was left.
TEST_F(OtherPaneTest, SelectFileOpensASheetInTheBundlesContents) {
    const QString app = makeApp(QStringLiteral("Sheet.app"), QStringLiteral("com.example.sheet"));
    writeFile(app + QStringLiteral("/Contents/Resources/chosen.bin"), "x");
    auto doc = open(app);
    ASSERT_NE(doc, nullptr);
    auto pane = bind(doc);
    pane->resize(600, 600);
    pane->move(0, -300); // room for the menu under the bar
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    // The Qt panel itself, not the scripted answers.
    docframework::setDialogService(nullptr);
    // The destructor puts the scripted dialogs back however the test ends, including the early
    // return of a failed ASSERT. Otherwise later tests would open real panels.
    struct Restore {
        DialogResponder* responder;
        ~Restore() { docframework::setDialogService(responder); }
    } restore{&dialogs};

    QString startedIn;
    QWidget* parent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    bool menuSeen = false;
    QPoint menuAt;
    QTimer poll;
    poll.setInterval(20);
    // The click on the add button runs the menu and then the panel inside nested event loops, so
    // the test body is stuck until both are done. This timer plays the user: it finds whichever of
    // the two is open at the moment and operates it.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions())
                if (a->text() == QLatin1String("Select File...")) {
                    menuSeen = true;
                    menuAt = menu->pos();
                    menu->setActiveAction(a);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            // A menu without the wanted entry is closed, so the click can return and menuSeen
            // stays false.
            menu->close();
            return;
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* panel = qobject_cast<QFileDialog*>(w);
            if (!panel || !panel->isVisible())
                continue;
            // Choosing the file may itself let events run, so polling stops first and this
            // function is not entered again for the same panel.
            poll.stop();
            // The temporary folder may be reached through links, so both this path and the
            // expected one are compared in their resolved form.
            startedIn = QDir(panel->directory()).canonicalPath();
            parent = panel->parentWidget();
            modality = panel->windowModality();
            panel->resize(640, 420);
            panel->grab().save(testsupport::screenshotPath(QStringLiteral("other-pane-select-file-panel")));
            EXPECT_TRUE(testsupport::chooseInFileDialog(panel, {QStringLiteral("Resources"), QStringLiteral("chosen.bin")}));
            return;
        }
    });
    poll.start();
    QTimer guard; // a panel left open is closed, so a fault fails instead of hanging
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                d->reject();
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    guard.start(15000);
    QToolButton* add = pane->manualListControl()->addButton();
    // By the time this returns, the menu and the panel have been opened and closed and the chosen
    // file has been handed to the pane, so the results can be checked at once.
    QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center());
    poll.stop();

    EXPECT_TRUE(menuSeen);
    QWidget* bar = pane->manualListControl();
    EXPECT_EQ(menuAt, bar->mapToGlobal(QPoint(0, bar->height()))); // just under the bar, at its left
    EXPECT_EQ(startedIn, QDir(app + QStringLiteral("/Contents")).canonicalPath());
    EXPECT_EQ(parent, pane->window());
    EXPECT_EQ(modality, Qt::WindowModal);
    auto list = doc->others() ? doc->others()->manualControlList() : nullptr;
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->hasKey(QStringLiteral("/Contents/Resources/chosen.bin")));
}

TEST(LanguageScan, NeverFollowsLinksAndSurvivesHostileTrees) {
    QTemporaryDir temp;
    const QString root = temp.filePath(QStringLiteral("B.app"));
    // One match lies inside another, which checks that the scan reports a matching folder and
    // still looks into it.
    QDir().mkpath(root + QStringLiteral("/Contents/Resources/en.lproj/nested.lproj"));
    QDir().mkpath(root + QStringLiteral("/locked/fr.lproj"));
    ::symlink("..", QFile::encodeName(root + QStringLiteral("/Contents/loop")).constData());
    ::symlink("/", QFile::encodeName(root + QStringLiteral("/Contents/root.lproj")).constData());
    ::mkfifo(QFile::encodeName(root + QStringLiteral("/Contents/pipe.lproj")).constData(), 0600);
    // 5,000 nested folders: bounded by the path length, never by the stack.
    QString deep = root + QStringLiteral("/deep");
    QByteArray path = QFile::encodeName(deep);
    ::mkdir(path.constData(), 0700);
    // Changing into each folder keeps the names passed to the system short. The full path would
    // grow to about 10,000 characters, more than the 4,096 bytes that Linux accepts in one call.
    for (int i = 0; i < 5000; ++i) {
        if (::chdir(path.constData()) != 0)
            break;
        path = "d";
        ::mkdir("d", 0700);
    }
    ::chdir("/");
    ::chmod(QFile::encodeName(root + QStringLiteral("/locked")).constData(), 0);
    // The locked folder has no permissions during the scan and gets them back right after it, so
    // that it can be deleted.
    const panes::ExtensionScan scan = panes::findItemsWithExtension(root, QStringLiteral("lproj"));
    ::chmod(QFile::encodeName(root + QStringLiteral("/locked")).constData(), 0700);
    QStringList names;
    for (const QString& p : scan.paths)
        names << p.mid(root.size());
    names.sort();
    // The pipe and the link to "/" are reported because their own names match, but neither is
    // entered: opening the pipe could block, and following the link would walk the whole disk.
    QStringList expected{"/Contents/Resources/en.lproj", "/Contents/Resources/en.lproj/nested.lproj",
                         "/Contents/pipe.lproj", "/Contents/root.lproj"};
    if (::geteuid() == 0) // root reads the locked folder all the same
        expected << "/locked/fr.lproj";
    // Both lists are sorted because the order in which a folder returns its entries is up to the
    // file system.
    expected.sort();
    EXPECT_EQ(names, expected);
    // The preorder: a match comes before what lies inside it.
    EXPECT_LT(scan.paths.indexOf(root + QStringLiteral("/Contents/Resources/en.lproj")),
              scan.paths.indexOf(root + QStringLiteral("/Contents/Resources/en.lproj/nested.lproj")));
    // The flag is set before the scan begins, so the result has to say that it was cancelled
    // instead of passing for a finished scan.
    std::atomic_bool cancel{true};
    EXPECT_TRUE(panes::findItemsWithExtension(root, QStringLiteral("lproj"), &cancel).cancelled);
    // Clean up the deep tree (QTemporaryDir can't with such paths).
    fw::removeTree(root);
}

} // namespace

#include "docframework/FileTypes.h"
#include "support/DragDrop.h"

namespace {

// The completion-script well takes bash scripts only, by drag and by the
// panel: anything else would run after every wrap.
TEST_F(OtherPaneTest, TheScriptWellTakesBashScriptsOnly) {
    // A static local is initialised once per process, so running the test repeatedly does not
    // register the file types again.
    static const bool registered = [] {
        Otherformats::_Initialize();
        return true;
    }();
    (void)registered;
    auto doc = open(makeApp(QStringLiteral("Script.app"), QStringLiteral("com.example.script")));
    auto pane = bind(doc);
    pane->resize(600, 751);
    pane->show();
    QApplication::processEvents();
    // The refused drags must not touch the document, and a saved status is what makes that
    // visible.
    ASSERT_TRUE(doc->Save());
    TWBookmarkWell* well = pane->bashScript();
    // Three names probe the rule: another extension, a file called "sh" with no extension at all,
    // and ".SH" in capitals, which must be accepted.
    const QString notes = temp.filePath(QStringLiteral("notes.txt"));
    const QString bare = temp.filePath(QStringLiteral("sh"));
    const QString script = temp.filePath(QStringLiteral("Done.SH"));
    for (const QString& path : {notes, bare, script})
        writeFile(path, "echo done\n");

    // Asks the document again on each call, since its options can appear, be replaced or vanish
    // between steps. A pointer kept from earlier could show an old state.
    auto stored = [&] { return doc->others() ? doc->others()->bashScript() : nullptr; };
    for (const QString& path : {notes, bare}) {
        // The drag is turned away as it enters, before anything is dropped, so the pointer already
        // shows that the well will not take the file.
        EXPECT_FALSE(testsupport::dragFilesOnto(well, {path}).entered) << path.toStdString();
        EXPECT_EQ(stored(), nullptr);
    }
    EXPECT_EQ(doc->status(), TWDocument::statusSaved);
    // In a mixed drag the unsuitable file comes first, so the well has to look through the whole
    // list for a script and not judge by the first item.
    EXPECT_TRUE(testsupport::dragFilesOnto(well, {notes, script}).dropped);
    ASSERT_NE(stored(), nullptr);
    EXPECT_EQ(stored()->name(), QStringLiteral("Done.SH"));
    EXPECT_EQ(well->shownName(), QStringLiteral("Done.SH"));

    // A name typed into the panel past its filter is refused with a message.
    QTest::mouseClick(well->removeButton(), Qt::LeftButton);
    EXPECT_EQ(stored(), nullptr);
    // The panel's answer is prepared before the click because the scripted dialog replies as soon
    // as it is asked.
    dialogs.answerOpen({fw::FileHandle::make(notes)});
    QTest::mouseClick(well->chooseButton(), Qt::LeftButton);
    EXPECT_EQ(dialogs.boxes(), (QStringList{QStringLiteral(
                                   "\"notes.txt\" is not a bash script: only a file ending in \".sh\" runs when wrapping "
                                   "completes.")}));
    EXPECT_EQ(stored(), nullptr);
    // The document and the well are checked separately: a refused file must neither be stored nor
    // remain on display.
    EXPECT_EQ(well->bookmark(), nullptr);
}

} // namespace
