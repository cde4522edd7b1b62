// Which file opens as what: file types, document classes, the files the
// document path leaves over, and the URL scheme that starts a wrap.
#include <functional>
#include <sys/stat.h>

#include "ShellFixture.h"
#include "docframework/AppleEvent.h"
#include "document/CrateloomFiles.h"
#include "controls/NSDictionaryEditor.h"
#include "report/NSDictionaryViewer.h"
#include "report/ReportRegistration.h"
#include "report/plistDocument.h"
#include "services/RecentDocumentList.h"
#include "services/TWRecentItems.h"
#include "support/PlistFixtures.h"
#include "support/QtPrinters.h"
#include "support/Screenshots.h"

namespace {

// Tests how files and links are routed to documents, viewers and tools. SetUp replaces the
// services that would open windows with lambdas that record their calls in dmgCalls, events and
// runs, so most tests compare short strings. The tests come in through the type lookup,
// openOtherDocuments, an open-documents Apple event, openDocument or a link given to url, and then
// check the document count and the dialogs. Tests that expect property-list documents call
// report::registerReport first, and those that send an open event set completedOpening before it.
class OpeningTest : public ShellFixture {
protected:
    // The base SetUp runs first, so these recorders replace whatever services it put in place. The
    // lambdas capture this and may run only while the test object lives.
    void SetUp() override {
        ShellFixture::SetUp();
        shell::services().addDMGFiles = [this](const QList<fw::FileRef>& images) {
            QStringList names;
            for (const auto& f : images)
                names << f->name();
            dmgCalls << names;
        };
        shell::services().installerTester = [this](const fw::FileRef& p) {
            events << QStringLiteral("tester ") + p->name();
            return nullptr;
        };
        shell::services().dictionaryViewer = [this](const NSDictionaryRef& d, const QString& title, bool ents) {
            // The flag is formatted as a number, so a plain dictionary of one key reads "viewer
            // Info.plist 1 0" and an empty entitlements file "viewer App.entitlements 0 1".
            events << QStringLiteral("viewer %1 %2 %3").arg(title).arg(d->count()).arg(ents);
            return nullptr;
        };
        document::services().showWrappingWindow = [this](const std::shared_ptr<crateloomDocument>& doc, QWidget*,
                                                          int action, const std::shared_ptr<fw::Dictionary>& options) {
            // Each run becomes one string of file name, action and options, such as "My App.app 1
            // [CFBundleVersion=42]"; with no options the brackets stay empty, "[]".
            QStringList keys;
            for (const auto& k : options->keys())
                keys << k.toText() + QLatin1Char('=') + options->value(k).toText();
            runs << QStringLiteral("%1 %2 [%3]").arg(doc->file()->name()).arg(action).arg(keys.join(QLatin1Char(',')));
        };
    }
    // The file is closed when f goes out of scope, so its content is complete on disk once the
    // caller has the path. A file of the same name in the temporary folder is overwritten.
    QString write(const QString& name, const QByteArray& content) {
        QFile f(temp.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return f.fileName();
    }
    static fw::FileRef ref(const QString& p) { return fw::FileHandle::make(p); }
    bool url(const QString& text) { return app->handleURLValues(TWDocBasedApplication::parseURL(text)); }

    QList<QStringList> dmgCalls;
    QStringList events;
    QStringList runs;
};

TEST_F(OpeningTest, ExtensionsAndClassNamesChooseTheType) {
    report::registerReport(); // property-list documents are the report's
    // Letter case, a leading dot and surrounding spaces do not matter: "APP" and ".app" give one
    // type, and " plist " is found too. Extensions without a document type of their own, such as
    // "pkg" and "dmg", must give null rather than a nearest match.
    const std::pair<const char*, FileTypeRef> cases[] = {
        {"APP", Otherformats::ApplicationBundles()},      {".app", Otherformats::ApplicationBundles()},
        {" plist ", Otherformats::PropertyListFiles()},   {"entitlements", Otherformats::EntitlementFiles()},
        {"xojo_script", XojoFormats::xojo_script_file()}, {"rbs", XojoFormats::RealBasicScript()},
        {"pkg", nullptr},                                 {"dmg", nullptr},
        {"crateloomData", nullptr},                       {"", nullptr},
    };
    for (const auto& [extension, type] : cases)
        EXPECT_EQ(app->typeFromExtension(QString::fromLatin1(extension)), type) << extension;

    // getDocument chooses by the type when there is one, and by the class name, in any letter
    // case, when the type is null. A type that no document class serves, such as the installer
    // package, gives null.
    EXPECT_TRUE(std::dynamic_pointer_cast<crateloomDocument>(app->getDocument(Otherformats::ApplicationBundles(), {})));
    EXPECT_TRUE(std::dynamic_pointer_cast<crateloomDocument>(app->getDocument(nullptr, QStringLiteral("XOJOSCRIPTDOCUMENT"))));
    EXPECT_TRUE(std::dynamic_pointer_cast<plistDocument>(app->getDocument(nullptr, QStringLiteral("PLISTDOCUMENT"))));
    EXPECT_TRUE(std::dynamic_pointer_cast<plistDocument>(app->getDocument(Otherformats::EntitlementFiles(), {})));
    EXPECT_EQ(app->getDocument(Otherformats::InstallerPackage(), {}), nullptr);
}

TEST_F(OpeningTest, LeftOverFilesReachTheirTools) {
    // The folder of these settings is the one entry in the list below that becomes a document,
    // which is why the count is 1 afterwards.
    saveSettings(QStringLiteral("com.example.data"));
    const QString dict = write(QStringLiteral("Info.plist"),
                               "<plist version=\"1.0\"><dict><key>A</key><string>b</string></dict></plist>");
    const QString array = write(QStringLiteral("List.plist"), "<plist version=\"1.0\"><array><string>b</string></array></plist>");
    const QString ents = write(QStringLiteral("App.entitlements"), "<plist version=\"1.0\"><dict/></plist>");
    const QString junk = write(QStringLiteral("Broken.entitlements"), "not a property list");
    const QString pkg = write(QStringLiteral("Setup.pkg"), "xar!");
    const QString one = write(QStringLiteral("one.dmg"), "x");
    const QString two = write(QStringLiteral("two.dmg"), "x");
    const QString other = write(QStringLiteral("notes.txt"), "x");

    // The disk images are deliberately scattered among the other files, to show that they are
    // gathered first and handed over together.
    EXPECT_TRUE(app->openOtherDocuments({ref(dataFolderOf(QStringLiteral("com.example.data"))), ref(one), ref(pkg),
                                         ref(dict), ref(array), ref(ents), ref(junk), ref(two), ref(other),
                                         ref(temp.filePath(QStringLiteral("missing.dmg")))}));
    // The array, the unreadable entitlements file and the text file leave no event, and the check
    // for boxes further down shows that they are passed over silently.
    EXPECT_EQ(events, (QStringList{"tester Setup.pkg", "viewer Info.plist 1 0", "viewer App.entitlements 0 1"}));
    ASSERT_EQ(dmgCalls.size(), 1);
    // One call carries all three images in the order they were given. The missing one is in it
    // too, so whether an image exists is not checked on this path.
    EXPECT_EQ(dmgCalls[0], (QStringList{"one.dmg", "two.dmg", "missing.dmg"}));
    EXPECT_EQ(TWDocumentController::count(), 1);
    EXPECT_TRUE(dialogs.boxes().isEmpty());
    // Nothing opened: the answer is false.
    EXPECT_FALSE(app->openOtherDocuments({ref(other)}));
}

// Files named on the command line reach the program as an open event: a
// binary property list and an entitlements file each open in a viewer.
TEST_F(OpeningTest, PropertyListsFromTheCommandLineOpenInViewers) {
    report::registerReport();
    const QString info = write(QStringLiteral("Info.plist"), testsupport::binaryBundleIdentifierPlist());
    const QString ents = write(QStringLiteral("App.entitlements"),
                               "<plist version=\"1.0\"><dict><key>com.apple.security.app-sandbox</key><true/></dict></plist>");
    app->completedOpening = true;
    app->Event_HandleAppleEvent(AppleEvent::openDocuments({ref(info), ref(ents)}));
    // The order of top-level widgets is not fixed, so the checks below ask whether a key list is
    // contained and do not rely on which viewer comes first.
    QList<QStringList> shown; // the keys as each viewer shows them
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* viewer = qobject_cast<NSDictionaryViewer*>(top);
        if (!viewer || !viewer->isVisible())
            continue;
        QStringList keys;
        for (int i = 0; i < viewer->Listbox1()->topLevelItemCount(); ++i)
            keys << viewer->Listbox1()->shownKey(viewer->Listbox1()->topLevelItem(i));
        shown << keys;
    }
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown.contains(QStringList{QStringLiteral("CFBundleIdentifier")}));
    // Together with the check above, a sum of 2 means that the other viewer also shows exactly one
    // key: 1 + 1.
    EXPECT_EQ(shown[0].size() + shown[1].size(), 2) << "one key in each";
    EXPECT_TRUE(dialogs.boxes().isEmpty());
}

// A property list of about 5 MB: 20,000 keys, a line each, the last line
// given as "last".
QByteArray largeList(const QByteArray& last = "</dict>\n</plist>\n") {
    QByteArray xml = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n";
    const QByteArray filler(240, 'x');
    for (int i = 0; i < 20000; ++i)
        xml += "<key>key" + QByteArray::number(i) + "</key><string>" + filler + "</string>\n";
    return xml + last;
}

// Gives the first viewer on screen, or null when there is none. Hidden viewers are passed over, as
// a closed window can stay in the list until it is deleted.
NSDictionaryViewer* visibleViewer() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* viewer = qobject_cast<NSDictionaryViewer*>(top); viewer && viewer->isVisible())
            return viewer;
    return nullptr;
}

// Opening a large list as a document: its window is up at once under the
// placard and handles a key while the list is parsed; its rows follow, and
// Save As writes the file's own bytes.
TEST_F(OpeningTest, ALargePropertyListOpensWithoutHoldingTheWindow) {
    report::registerReport();
    const QByteArray bytes = largeList();
    ASSERT_GE(bytes.size(), 5 * 1000 * 1000);
    const QString path = write(QStringLiteral("Large.plist"), bytes);
    app->completedOpening = true;
    // The call returns with the window up but the list unparsed. The checks that follow depend on
    // no event loop running in between, since that could let the parse's answer in.
    app->Event_HandleAppleEvent(AppleEvent::openDocuments({ref(path)}));

    ASSERT_EQ(TWDocumentController::count(), 1);
    const auto doc = std::dynamic_pointer_cast<plistDocument>(TWDocumentController::documents().first());
    ASSERT_TRUE(doc);
    NSDictionaryViewer* viewer = visibleViewer();
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->document(), doc);
    auto* placard = viewer->findChild<QWidget*>(QStringLiteral("readingPlacard"));
    ASSERT_TRUE(placard);
    EXPECT_TRUE(placard->isVisible());
    EXPECT_FALSE(doc->propertyList) << "parsed before the window could answer";
    EXPECT_TRUE(viewer->isLoading());
    viewer->grab().save(testsupport::screenshotPath(QStringLiteral("opening-large-plist-reading")));

    // A key posted now reaches the list before the parse's answer.
    NSDictionaryEditor* list = viewer->Listbox1();
    // Counts the key presses that reach the list, and how many of them came while the document
    // still had no propertyList. Returning false lets the list handle the key as usual.
    struct KeyWatch : QObject {
        std::shared_ptr<plistDocument> doc;
        int keys = 0, whileParsing = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::KeyPress) {
                ++keys;
                whileParsing += !doc->propertyList;
            }
            return false;
        }
    } watch;
    watch.doc = doc;
    list->installEventFilter(&watch);
    list->setFocus();
    // The events are queued, not sent, so they take their turn in the event loop as a user's keys
    // would. The queue owns them and deletes them after delivery.
    QCoreApplication::postEvent(list, new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
    QCoreApplication::postEvent(list, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier));
    // Waiting runs the event loop, which delivers the key. If the parse held up the window's
    // thread, the key would arrive only after it, and whileParsing would stay 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.keys > 0; }, 60000));
    EXPECT_EQ(watch.whileParsing, 1);

    // Save As while it is parsed writes what was read.
    const QString copy = temp.filePath(QStringLiteral("Copy.plist"));
    // The answer has to be in place before saveAs asks for a file.
    dialogs.answerSave(ref(copy));
    doc->saveAs();
    QFile written(copy);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Equal bytes show that the copy comes from what was read and not from a list written out
    // anew.
    EXPECT_EQ(written.readAll(), bytes);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer->isLoading(); }, 120000));
    list->removeEventFilter(&watch);
    ASSERT_TRUE(doc->propertyList);
    EXPECT_EQ(doc->propertyList->count(), 20000);
    EXPECT_EQ(list->topLevelItemCount(), 20000);
    EXPECT_EQ(list->NSDictionaryValue, doc->propertyList);
    EXPECT_FALSE(placard->isVisible());
    // With the placard gone, the list must take keys again: Down has to land on a row.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_TRUE(list->currentItem());
    viewer->grab().save(testsupport::screenshotPath(QStringLiteral("opening-large-plist-done")));
    EXPECT_TRUE(dialogs.boxes().isEmpty());
}

// A large file that turns out to be no list, or no dictionary, says so as a
// small one does and leaves no window or document behind.
TEST_F(OpeningTest, ALargeFileThatIsNoDictionaryClosesWithTheReadersReason) {
    report::registerReport();
    app->completedOpening = true;
    // Open Recent as the program's launch installs it: what failed to open is not listed.
    if (QAction* fileTop = mainMenuBar::item(QStringLiteral("FileMenu")); fileTop && fileTop->menu())
        TWRecentItems::InstallRecentMenu(fileTop->menu(), 1);
    // The loop over the menu's actions at the end of each case dereferences this menu, so the test
    // stops here without it.
    ASSERT_NE(TWRecentItems::myMenu(), nullptr);
    // This list is sound, with one key more than the plain one. It sets the baseline for the
    // failing files: one document and one recent entry, both of which must stay as they are.
    const QString good = write(QStringLiteral("Good.plist"), largeList("<key>end</key><string>b</string></dict>\n</plist>\n"));
    app->Event_HandleAppleEvent(AppleEvent::openDocuments({ref(good)}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleViewer() && TWDocumentController::count() == 1; }, 120000));
    const QStringList listed{good};
    EXPECT_EQ(RecentDocumentList::paths(), listed);
    const struct {
        const char* name;
        QByteArray bytes;
        QString reason; // after "Unable to open the property list file. "
    } cases[] = {
        {"Damaged.plist", largeList("<key>end</key><string>b</dict>\n</plist>\n"), QStringLiteral("Line 20004: ")},
        {"Array.plist", "<plist version=\"1.0\"><array>" + QByteArray(300 * 1024, ' ') + "</array></plist>",
         QStringLiteral("Its top level is not a dictionary.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the wait below would end at once on the previous file's box, and the count
        // of one box would not belong to this file.
        dialogs.clear();
        const QString path = write(QString::fromLatin1(c.name), c.bytes);
        app->Event_HandleAppleEvent(AppleEvent::openDocuments({ref(path)}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.boxes().isEmpty(); }, 120000));
        // Only the beginning is compared as a whole: the localized failure message with the file's
        // name and the general reason. The specific reason after it is looked for separately,
        // because the reader may add detail.
        const QString expected = TWDocument::localizeMessage(TWDocument::kfailedToOpen(), ref(path),
                                                             plistDocument::kUnableToOpen() + QLatin1Char(' '), nullptr);
        EXPECT_TRUE(dialogs.boxes().first().startsWith(expected)) << dialogs.boxes().first().toStdString();
        EXPECT_TRUE(dialogs.boxes().first().contains(c.reason)) << dialogs.boxes().first().toStdString();
        EXPECT_EQ(dialogs.boxes().size(), 1);
        // The one document left is the good list, so the failed file's own document is gone.
        EXPECT_EQ(TWDocumentController::count(), 1);
        // Objects given to deleteLater live until this event is delivered. Sending it now removes
        // them before the recent menu is read.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(RecentDocumentList::paths(), listed);
        QStringList inMenu;
        // Only entries with a tag stand for a file; the menu's other actions are left out of the
        // comparison.
        for (QAction* a : TWRecentItems::myMenu()->actions())
            if (auto* entry = qobject_cast<TWRecentItems*>(a); entry && entry->hasTag())
                inMenu << entry->path();
        EXPECT_EQ(inMenu, listed);
    }
}

// A link comes with nobody at the screen: one the program can't take is
// refused with its reason, to the log and to its sender, and no box waits.
TEST_F(OpeningTest, UnusableLinksAreRefusedWithTheirReasonAndNoBox) {
    const QString bundle = makeApp(QStringLiteral("No Settings.app"), QStringLiteral("com.example.nosettings"));
    const QString file = write(QStringLiteral("a.plist"), "<plist version=\"1.0\"><dict/></plist>");
    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef");
    // The path is percent-encoded except for its slashes, and the token is always the saved one,
    // so a refusal of such a link has its cause in the file.
    const auto link = [&](const QString& path) {
        return QStringLiteral("crateloom://wrap=%1&token=%2").arg(QString::fromLatin1(QUrl::toPercentEncoding(path, "/")), token);
    };
    // Applications whose Info.plist is hostile, and one whose executable is gone.
    const auto hostile = [&](const QString& name, const std::function<void(const QString& plist)>& make) {
        const QString path = makeApp(name, QStringLiteral("com.example.hostile"));
        const QString plist = path + QStringLiteral("/Contents/Info.plist");
        QFile::remove(plist);
        make(plist);
        return path;
    };
    const QString passwd = hostile(QStringLiteral("Passwd.app"), [](const QString& p) { QFile::link(QStringLiteral("/etc/passwd"), p); });
    const QString zero = hostile(QStringLiteral("Zero.app"), [](const QString& p) { QFile::link(QStringLiteral("/dev/zero"), p); });
    const QString fifo = hostile(QStringLiteral("Fifo.app"), [](const QString& p) { ::mkfifo(QFile::encodeName(p).constData(), 0600); });
    const QString huge = hostile(QStringLiteral("Huge.app"), [](const QString& p) {
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.resize(100 * 1024 * 1024); // sparse: nothing is written
    });
    const QString noTool = makeApp(QStringLiteral("No Tool.app"), QStringLiteral("com.example.notool"));
    // Only the executable is missing. The settings and the token saved below are in order, so this
    // link gets as far as opening the application.
    ASSERT_TRUE(QFile::remove(noTool + QStringLiteral("/Contents/MacOS/Tool")));
    saveSettings(QStringLiteral("com.example.notool"), QStringLiteral("<key>wrapToken</key><string>%1</string>").arg(token));
    // The four applications with a replaced Info.plist share one identifier, so saving the
    // settings once serves them all.
    saveSettings(QStringLiteral("com.example.hostile"), QStringLiteral("<key>wrapToken</key><string>%1</string>").arg(token));

    // An empty path, a relative one, one with a zero byte, one that is not UTF-8 and one of 5001
    // characters all end as a nil file. An absolute path to nothing has a reason of its own, and
    // so does a link without "wrap=".
    const std::pair<QString, const char*> cases[] = {
        {QStringLiteral("crateloom://wrap="), "Unable to open the passed document: The file is nil: "},
        {QStringLiteral("crateloom://wrap=relative/path.app"), "Unable to open the passed document: The file is nil: "},
        {QStringLiteral("crateloom://wrap=/tmp/a%00b.app"), "Unable to open the passed document: The file is nil: "},
        {QStringLiteral("crateloom://wrap=/tmp/%FF%FE.app"), "Unable to open the passed document: The file is nil: "},
        {QStringLiteral("crateloom://wrap=/") + QString(5000, QLatin1Char('a')), "Unable to open the passed document: The file is nil: "},
        {QStringLiteral("crateloom://wrap=") + temp.filePath(QStringLiteral("gone.app")),
         "Unable to open the passed document: The file doesn't exist: "},
        {link(bundle), "Unable to open the passed document: There are no saved settings for "},
        {link(file), "Unable to open the passed document: There are no saved settings for "},
        {link(passwd), "Unable to open the passed document: Failed to open the plist file. \u201cInfo.plist\u201d is a symbolic link."},
        {link(zero), "Unable to open the passed document: Failed to open the plist file. \u201cInfo.plist\u201d is a symbolic link."},
        {link(fifo), "Unable to open the passed document: Failed to open the plist file. \u201cInfo.plist\u201d is not a regular file."},
        {link(huge), "Unable to open the passed document: Failed to open the plist file. \u201cInfo.plist\u201d is larger than"},
        {link(noTool), "failed to open the file \"No Tool.app\" correctly."},
        {QStringLiteral("crateloom://open=") + bundle, "The link names no application to wrap (it has no \"wrap=\")."},
    };
    for (const auto& [text, reason] : cases) {
        // The text is cut because one link is more than 5000 characters long.
        SCOPED_TRACE(text.left(80).toStdString());
        dialogs.clear();
        // The log and the dialogs start empty for each link, so a reason left by an earlier one
        // cannot satisfy the checks.
        log.clear();
        AppleEventReply sender;
        {
            // The handling object connects sender with the link while it is processed. The block
            // ends it before the answer is read.
            const AppleEventReply::Handling handling(&sender);
            EXPECT_FALSE(url(text));
        }
        EXPECT_TRUE(dialogs.shown().isEmpty()) << dialogs.boxes().value(0).toStdString();
        EXPECT_TRUE(sender.answered());
        EXPECT_EQ(sender.result(), AppleEventReply::Result::Refused);
        // The table gives only the fixed part of each reason; a path or a size may follow it, so
        // the text is searched and not compared whole.
        EXPECT_TRUE(sender.text().contains(QString::fromUtf8(reason))) << sender.text().left(300).toStdString();
        EXPECT_TRUE(log.contains(QString::fromUtf8(reason))) << log.lines().join('\n').left(2000).toStdString();
    }
    EXPECT_TRUE(runs.isEmpty());
    EXPECT_EQ(TWDocumentController::count(), 0);

    // In a running copy the user sees it too, in a notification that waits for nobody.
    QList<shell::UserNotification> told;
    // From here on notifications are collected in told, which the lambda holds by reference.
    shell::services().deliverNotification = [&told](const shell::UserNotification& n) { told << n; };
    app->completedOpening = true;
    dialogs.clear();
    EXPECT_FALSE(url(link(bundle)));
    EXPECT_TRUE(dialogs.shown().isEmpty());
    ASSERT_EQ(told.size(), 1);
    // The reason is split in two: the part before the colon becomes the title, and the rest
    // becomes the text.
    EXPECT_EQ(told[0].title, QStringLiteral("Unable to open the passed document"));
    EXPECT_TRUE(told[0].informativeText.startsWith(QStringLiteral("There are no saved settings for ")));
}

// The settings' application has an Info.plist that is a link to a sound
// property list outside it: opening it does not follow the link out.
TEST_F(OpeningTest, AnInfoPlistThatIsALinkIsNotFollowedOutOfTheBundle) {
    const QString outside = temp.filePath(QStringLiteral("Outside-Info.plist"));
    const QString bundle = makeApp(QStringLiteral("Linked.app"), QStringLiteral("com.example.linked"));
    const QString plist = bundle + QStringLiteral("/Contents/Info.plist");
    // The real property list is moved out and linked back under its old name. Its content stays
    // valid, so the link itself is the only reason left for the refusal.
    ASSERT_TRUE(QFile::rename(plist, outside));
    ASSERT_TRUE(QFile::link(outside, plist));
    EXPECT_EQ(openDocument(bundle), nullptr);
    EXPECT_EQ(TWDocumentController::count(), 0);
    ASSERT_EQ(dialogs.boxes().size(), 1);
    EXPECT_TRUE(dialogs.boxes()[0].contains(QStringLiteral("\u201cInfo.plist\u201d is a symbolic link."))) << dialogs.boxes()[0].toStdString();
}

TEST_F(OpeningTest, TheSavedTokenStartsAnUnattendedWrapWithTheVersionKeysOnly) {
    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString bundle = makeApp(QStringLiteral("My App.app"), QStringLiteral("com.example.myapp"));
    saveSettings(QStringLiteral("com.example.myapp"), QStringLiteral("<key>wrapToken</key><string>%1</string>").arg(token));
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(bundle, "/"));
    // "WRAP" in capitals shows that the key is read in any letter case. Of the two extra values
    // only CFBundleVersion reaches the options; LSUIElement is left out and named in the log.
    url(QStringLiteral("crateloom://WRAP=%1&token=%2&CFBundleVersion=42&LSUIElement=1").arg(encoded, token));
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_EQ(runs, QStringList{QStringLiteral("My App.app 1 [CFBundleVersion=42]")});
    EXPECT_TRUE(log.contains(QStringLiteral("LSUIElement")));
    // Open already: wrapped as if the user chose Wrap; it stays open.
    url(QStringLiteral("crateloom://wrap=%1&token=%2").arg(encoded, token));
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[1], QStringLiteral("My App.app 0 []"));
    EXPECT_EQ(TWDocumentController::count(), 1);
}

TEST_F(OpeningTest, TheWrapValueIsReadAsAPathInShellForm) {
    // The build step's release hand-off sends the application's path in
    // shell form, percent-encoded; a plain path reads the same as before.
    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef");
    // The names go from one that needs no quoting to spaces, brackets, a quote, a dollar sign, an
    // ampersand and a line break, which a shell would otherwise interpret.
    for (const char* name : {"Plain.app", "My App (1).app", "it's $HOME & more.app", "line\nend.app"}) {
        SCOPED_TRACE(name);
        runs.clear();
        // An identifier derived from the name gives each application settings of its own, with a
        // number from 0 to 99999 at the end.
        const QString identifier = QStringLiteral("com.example.shell%1").arg(qHash(QString::fromUtf8(name)) % 100000);
        const QString bundle = makeApp(QString::fromUtf8(name), identifier);
        saveSettings(identifier, QStringLiteral("<key>wrapToken</key><string>%1</string>").arg(token));
        // The path is quoted for the shell first and percent-encoded second, so the reader has to
        // undo the encoding before the quoting.
        const QString shellForm = fw::FileHandle(bundle).shellPath();
        url(QStringLiteral("crateloom://wrap=%1&token=%2").arg(QString::fromLatin1(QUrl::toPercentEncoding(shellForm, "/")), token));
        EXPECT_TRUE(dialogs.boxes().isEmpty()) << dialogs.boxes().value(0).toStdString();
        ASSERT_EQ(runs.size(), 1);
        EXPECT_TRUE(runs[0].startsWith(QString::fromUtf8(name) + QStringLiteral(" 1 ")));
    }
}

TEST_F(OpeningTest, WithoutTheTokenTheUserIsAskedFirst) {
    const QString bundle = makeApp(QStringLiteral("Asked.app"), QStringLiteral("com.example.asked"));
    saveSettings(QStringLiteral("com.example.asked"),
                 QStringLiteral("<key>wrapToken</key><string>0123456789abcdef0123456789abcdef</string>"));
    // No token, one that differs from the saved one in its last digit only, and one that is too
    // short are treated alike: the user is asked and the link is not refused.
    for (const char* token : {"", "&token=0123456789abcdef0123456789abcdee", "&token=short"}) {
        SCOPED_TRACE(token);
        dialogs.clear();
        // The answer is set before the link is handled, because the question is put during that
        // call.
        dialogs.answer(docframework::DialogButton::Cancel);
        url(QStringLiteral("crateloom://wrap=%1%2&CFBundleShortVersionString=2.0").arg(bundle, QString::fromLatin1(token)));
        const auto asked = dialogs.shownOf(DialogResponder::Shown::Message);
        ASSERT_EQ(asked.size(), 1);
        EXPECT_TRUE(asked[0].message.message.contains(QLatin1String("Asked.app")));
        EXPECT_TRUE(asked[0].message.explanation.contains(QLatin1String("com.example.asked")));
        EXPECT_TRUE(asked[0].message.explanation.contains(bundle));
        // The question has to name what the link would change, along with the application, its
        // identifier and its full path, so that the user can judge it.
        EXPECT_TRUE(asked[0].message.explanation.contains(QLatin1String("CFBundleShortVersionString")));
        EXPECT_TRUE(dialogs.boxes().isEmpty());
    }
    EXPECT_TRUE(runs.isEmpty());
    EXPECT_EQ(TWDocumentController::count(), 0);
    // The same kind of link goes through once the user agrees, with action 1 as for a link with
    // the right token.
    dialogs.answer(docframework::DialogButton::Action);
    url(QStringLiteral("crateloom://wrap=") + bundle);
    EXPECT_EQ(runs, QStringList{QStringLiteral("Asked.app 1 []")});
}

// Settings saved in a folder whose name differs in letter case only: the
// link finds them as opening the application does, token and all.
TEST_F(OpeningTest, ALinkFindsSettingsWhoseFolderDiffersInLetterCase) {
    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString bundle = makeApp(QStringLiteral("Cased.app"), QStringLiteral("com.example.Cased"));
    // The folder is saved as "com.example.cased" while the application calls itself
    // "com.example.Cased".
    saveSettings(QStringLiteral("com.example.cased"), QStringLiteral("<key>wrapToken</key><string>%1</string>").arg(token));
    url(QStringLiteral("crateloom://wrap=%1&token=%2").arg(bundle, token));
    // No dialog at all means that the saved token was found and matched; otherwise the user would
    // have been asked first.
    EXPECT_TRUE(dialogs.shown().isEmpty()) << dialogs.boxes().value(0).toStdString();
    EXPECT_EQ(runs, QStringList{QStringLiteral("Cased.app 1 []")});
}

} // namespace
