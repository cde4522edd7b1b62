/*
 * Checks that open windows are written to a JSON state file and brought back from it, including
 * damaged files, refused restores, failed writes and bounds that no longer fit the screens. The
 * fixture replaces the message, question, option-key, document-opening and terminate hooks with
 * lambdas that record into its own fields or answer from them, so a test sets a field, runs a
 * store or restore, and compares the records. Because those hooks and the quit state are static,
 * they are set before each test and cleared after it. The bounds test needs none of this and calls
 * the fitting function directly with made-up screens.
 */
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "support/TestFiles.h"
#include "framework/SystemLog.h"
#include "macos/UserDefaults.h"
#include "services/OpenDocumentRequest.h"
#include "services/ServiceDialogs.h"
#include "services/TWRestorableWindow.h"
#include "services/TWWindowRestoration.h"
#include "services/TW_Sandbox_Kit.h"
#include "services/WindowList.h"

#include "support/QtPrinters.h"
#include "support/XdgFolders.h"

namespace {

// A restorable window whose contents is a note.
class NoteWindow : public QWidget, public TWRestorableWindow {
public:
    QString note;
    bool prepared = false;
    // An empty note gives no data at all rather than an empty object; the store then writes the
    // entry's contents as JSON null.
    std::optional<QJsonValue> storeData() override {
        if (note.isEmpty())
            return std::nullopt;
        return QJsonValue(QJsonObject{{QStringLiteral("note"), note}});
    }
    QString classIdentifier() override { return QStringLiteral("noteWindow"); }
    // Missing data leaves the marker "<nil>", so a test can tell a call without data from no call
    // at all, which would leave the note empty.
    void restoreData(const std::optional<QJsonValue>& data) override {
        note = data ? data->toObject().value(QStringLiteral("note")).toString() : QStringLiteral("<nil>");
    }
    void prepareToShow() override { prepared = true; }
};

// A file that can't be opened reads as empty, just like one without bytes, so a non-empty result
// also shows that the file exists.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) { testfiles::writeFile(path, bytes); }

class WindowRestoration : public ::testing::Test {
protected:
    // The lambdas capture this fixture and read its fields when called, so a test can change
    // answer or optionHeld between two restores.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_xdg.use(m_dir.path());
        macos::NSUserDefaults::resetStandardUserDefaults();
        ServiceDialogs::setMessageHandler([this](const QString& text) { messages << text; });
        ServiceDialogs::setQuestionHandler([this](const ServiceDialogs::Question& q) {
            questions << q.message;
            return answer;
        });
        ServiceDialogs::setOptionKeyProbe([this] { return optionHeld; });
        OpenDocumentRequest::setHandler([this](const fw::FileRef& f) { opened << f->nativePath(); });
        TWWindowRestoration::setTerminateHandler([this] { ++terminations; });
        // A store made for quitting is remembered until the quit is cancelled; clearing that here
        // lets the first storeOpenWindows of a test write, whatever ran before.
        TWWindowRestoration::quitCancelled();
        WindowList::track();
    }
    // The hooks outlive the fixture they captured, so they must be emptied before it is destroyed.
    void TearDown() override {
        windows.clear();
        ServiceDialogs::setMessageHandler({});
        ServiceDialogs::setQuestionHandler({});
        ServiceDialogs::setOptionKeyProbe({});
        OpenDocumentRequest::setHandler({});
        TWWindowRestoration::setTerminateHandler({});
        TWWindowRestoration::quitCancelled();
        macos::NSUserDefaults::resetStandardUserDefaults();
    }

    QString stateFile() const {
        return TW_Sandbox_Kit::appSupport()->child(QString::fromLatin1(TWWindowRestoration::kFileName))->nativePath();
    }
    // A missing file or text that isn't a JSON object gives an empty object, so the key and size
    // checks then fail instead of crashing.
    QJsonObject storedTop() const { return QJsonDocument::fromJson(readAll(stateFile())).object(); }

    // The fixture owns the window; the returned pointer holds until windows is cleared, and stays
    // good when the vector grows, since only the owning pointers move.
    NoteWindow* makeNoteWindow(const QString& title, QRect bounds) {
        windows.push_back(std::make_unique<NoteWindow>());
        NoteWindow* w = windows.back().get();
        w->setWindowTitle(title);
        w->setGeometry(bounds);
        return w;
    }
    // Restores with a factory that makes note windows.
    std::unique_ptr<TWWindowRestoration> restore() {
        // The identifier is recorded before it is judged, so made also lists classes the factory
        // refuses with a null pointer. The window starts without title or bounds: what it has
        // afterwards came from the stored entry.
        return std::make_unique<TWWindowRestoration>([this](const QString& id) -> QWidget* {
            made << id;
            if (id != QLatin1String("noteWindow"))
                return nullptr;
            return makeNoteWindow(QString(), QRect());
        });
    }

    // Members are destroyed in reverse order, so the windows and the folder settings go before the
    // temporary folder is removed.
    QTemporaryDir m_dir;
    testsupport::PrivateXdgFolders m_xdg;
    std::vector<std::unique_ptr<NoteWindow>> windows;
    QStringList messages, questions, opened, made;
    bool answer = true;
    bool optionHeld = false;
    int terminations = 0;
};

// Waits until the window is really active, so that calling this for one window after another gives
// a known front-to-back order.
void activate(QWidget* w) {
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
}

} // namespace

TEST_F(WindowRestoration, StoresAndRestoresWindowsFrontLast) {
    // The apostrophe and the quotation marks make the name pass through both URL and JSON
    // escaping.
    const QString docPath = m_dir.filePath(QStringLiteral("Doc's \"file\".plist"));
    writeBytes(docPath, "<plist/>");
    NoteWindow* back = makeNoteWindow(QStringLiteral("Back"), QRect(40, 60, 300, 200));
    back->note = QStringLiteral("kept");
    NoteWindow* front = makeNoteWindow(QStringLiteral("ignored"), QRect(100, 120, 320, 240));
    TW_Sandbox_Kit::setFolderitem(front, fw::FileHandle::make(docPath));
    QWidget plain; // not restorable: not stored
    activate(&plain);
    activate(back);
    activate(front);
    const QRect frontBounds = front->geometry();

    // The front window was activated last and gets key "0"; the one behind it gets "1". The plain
    // window takes no number.
    TWWindowRestoration::AutoSave();
    const QJsonObject top = storedTop();
    ASSERT_EQ(top.keys(), (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
    const QJsonObject e0 = top.value(QStringLiteral("0")).toObject();
    const QJsonObject e1 = top.value(QStringLiteral("1")).toObject();
    EXPECT_EQ(e0.value(QStringLiteral("fileURL")).toString(), fw::FileHandle::make(docPath)->urlPath());
    // A document's window is stored under its file's name, not under the title "ignored" that it
    // was given.
    EXPECT_EQ(e0.value(QStringLiteral("title")).toString(), QStringLiteral("Doc's \"file\".plist"));
    // isNull is false for an absent key, so this also proves that contents was written.
    EXPECT_TRUE(e0.value(QStringLiteral("contents")).isNull());
    EXPECT_FALSE(e1.contains(QStringLiteral("fileURL")));
    EXPECT_EQ(e1.value(QStringLiteral("dimensions")).toString(), QStringLiteral("%1 %2 300 200").arg(back->geometry().x()).arg(back->geometry().y()));
    EXPECT_EQ(e1.value(QStringLiteral("classIdentifier")).toString(), QStringLiteral("noteWindow"));
    EXPECT_EQ(e1.value(QStringLiteral("contents")).toObject().value(QStringLiteral("note")).toString(), QStringLiteral("kept"));
    // Empties the list so that the windows counted below are the restored ones alone.
    windows.clear();
    plain.hide();

    auto restoration = restore();
    EXPECT_TRUE(restoration->restored);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
    // The entry with a file goes to the open-document handler and not to the factory, which is why
    // just one note window is made.
    EXPECT_EQ(opened, QStringList{docPath});
    ASSERT_EQ(windows.size(), 1u);
    NoteWindow* again = windows[0].get();
    EXPECT_EQ(again->windowTitle(), QStringLiteral("Back"));
    EXPECT_EQ(again->note, QStringLiteral("kept"));
    EXPECT_EQ(again->geometry(), QRect(40, 60, 300, 200));
    // Restoring leaves the window hidden at first; it is shown from the event loop, which the next
    // check runs for up to two seconds.
    EXPECT_FALSE(again->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(again->isVisible(), 2000);
    EXPECT_TRUE(again->prepared);
    EXPECT_EQ(readAll(stateFile()).isEmpty(), false); // restoring leaves the file

    // The document's new window takes its entry once.
    NoteWindow* doc = makeNoteWindow(QString(), QRect(0, 0, 10, 10));
    // A file without an entry changes nothing; the matching one hands over its bounds and null
    // contents, and is then used up, so the last call fails.
    EXPECT_FALSE(TWWindowRestoration::restoreWindowData(doc, fw::FileHandle::make(m_dir.filePath(QStringLiteral("other")))));
    ASSERT_TRUE(TWWindowRestoration::restoreWindowData(doc, fw::FileHandle::make(docPath)));
    EXPECT_EQ(doc->geometry(), frontBounds);
    EXPECT_EQ(doc->note, QStringLiteral("<nil>"));
    EXPECT_FALSE(TWWindowRestoration::restoreWindowData(doc, fw::FileHandle::make(docPath)));
}

TEST_F(WindowRestoration, BadRestorationFilesGiveTheMessageAndNothingElse) {
    const QString unreadable = QStringLiteral("Unable to restore windows\n\nCouldn't read the window restoration data.");
    struct Case {
        const char* name;
        QByteArray text;
        QStringList messages;
        QStringList made;
    };
    const QByteArray good = R"({"title":"Kept","classIdentifier":"noteWindow","dimensions":"10 10 200 100","contents":null})";
    // The expected order of made shows that entries are restored from the highest number down: 4,
    // then 3, then 0. Entry 1 is no object and entry 2 names a deleted file, so neither reaches
    // the factory.
    const std::vector<Case> cases = {
        {"empty", "", {unreadable}, {}},
        {"truncated", R"({"0":{"title":"A","classIdentifier":"note)", {unreadable}, {}},
        {"not JSON", "windows: 2", {unreadable}, {}},
        {"an array", "[1,2]", {unreadable}, {}},
        {"an empty object", "{}", {}, {}},
        // Unknown classes, entries that aren't objects, a deleted file and
        // short dimensions are passed over; the good entry still comes back.
        {"odd entries",
         R"({"0":{"title":"X","classIdentifier":"noSuchWindow","dimensions":"1 2 3 4","contents":null},"1":7,)"
         R"("2":{"fileURL":"file:///no/such/file.plist","title":"Gone","classIdentifier":"scriptEditor"},)"
         R"("3":{"title":"Short","classIdentifier":"noteWindow","dimensions":"5 6"},"4":)" + good + "}",
         {},
         {QStringLiteral("noteWindow"), QStringLiteral("noteWindow"), QStringLiteral("noSuchWindow")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(stateFile(), c.text);
        messages.clear();
        made.clear();
        // Cleared at the start of a round, not at its end: the checks after the loop look at the
        // windows of the last case, so "odd entries" must stay last.
        windows.clear();
        opened.clear();
        restore();
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(made, c.made);
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_EQ(readAll(stateFile()), c.text);
    }
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0]->windowTitle(), QStringLiteral("Kept"));
    EXPECT_EQ(windows[1]->windowTitle(), QStringLiteral("Short"));
}

TEST_F(WindowRestoration, RestoresOnlyWhenTheSystemKeepsWindowsAndTheUserAgrees) {
    writeBytes(stateFile(), R"({"0":{"title":"A","classIdentifier":"noteWindow","dimensions":"1 2 30 40","contents":null}})");
    // With the setting off, nothing is restored and no question is asked, even with the option key
    // held.
    macos::NSUserDefaults::standardUserDefaults()->setBool(false, QStringLiteral("NSQuitAlwaysKeepsWindows"));
    optionHeld = true;
    EXPECT_FALSE(restore()->restored);
    EXPECT_TRUE(questions.isEmpty());

    // Without a stored value the setting counts as on, so the held option key now leads to the
    // question and the answer decides.
    macos::NSUserDefaults::standardUserDefaults()->removeObjectForKey(QStringLiteral("NSQuitAlwaysKeepsWindows"));
    answer = false;
    EXPECT_FALSE(restore()->restored);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], QStringLiteral("Would you like to re-open the windows that were open last time the application was used?"));
    answer = true;
    EXPECT_TRUE(restore()->restored);
    // Three restores ran, but the factory was reached only in the last, the one agreed to.
    EXPECT_EQ(made, QStringList{QStringLiteral("noteWindow")});
}

TEST_F(WindowRestoration, QuittingStoresOnceAndThenEnds) {
    fw::SystemLogCapture log;
    // Ending the application comes back to store again; that must not write twice.
    TWWindowRestoration::setTerminateHandler([this] {
        // The first store writes and calls this handler, whose own store call returns without
        // writing or ending again. The second outer call does the same, which leaves one log line
        // and one termination.
        ++terminations;
        TWWindowRestoration::storeOpenWindows(false);
    });
    NoteWindow* w = makeNoteWindow(QStringLiteral("Only"), QRect(10, 10, 200, 100));
    w->show();
    TWWindowRestoration::storeOpenWindows(false);
    TWWindowRestoration::storeOpenWindows(false);
    EXPECT_EQ(log.lines().count(QStringLiteral("TWWindowRestoration.AutoSave")), 1);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(storedTop().size(), 1);

    // A cancelled quit stores again next time; without kept windows the
    // application is not ended by the store.
    TWWindowRestoration::quitCancelled();
    macos::NSUserDefaults::standardUserDefaults()->setBool(false, QStringLiteral("NSQuitAlwaysKeepsWindows"));
    windows.clear();
    TWWindowRestoration::storeOpenWindows(false);
    EXPECT_EQ(log.lines().count(QStringLiteral("TWWindowRestoration.AutoSave")), 2);
    EXPECT_EQ(terminations, 1);
    // With no windows left the store still writes, replacing the earlier entry with an empty
    // object.
    EXPECT_EQ(readAll(stateFile()), QByteArray("{}"));
}

TEST_F(WindowRestoration, AFailedStoreTellsTheUser) {
    // The data folder's place is taken by a file.
    const QString folder = TW_Sandbox_Kit::appSupport()->nativePath();
    // A plain file where the folder belongs makes creating the state file inside it impossible;
    // the last check shows that the file is left as it was.
    writeBytes(folder, "in the way");
    TWWindowRestoration::AutoSave();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QStringLiteral("Unable to store window restoration data\n\nFailed to write the data to the file: ") +
                               folder + QStringLiteral("/TWWindowRestoration.json"));
    EXPECT_EQ(readAll(folder), QByteArray("in the way"));
}

TEST(WindowBounds, StoredBoundsAreFittedToTheScreens) {
    // Each screen is given as its whole area and the part usable for windows, which here starts 25
    // below the top and ends at 875.
    const QList<TWWindowRestoration::Screen> one{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 850)}};
    const QList<TWWindowRestoration::Screen> two{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 850)},
                                                 {QRect(1440, 0, 1920, 1080), QRect(1440, 0, 1920, 1040)}};
    struct Case {
        QString dimensions;
        QList<TWWindowRestoration::Screen> screens;
        std::optional<QRect> bounds;
    };
    // Only the position is fitted, the size is kept. On one screen x is held between 0 and 1390,
    // which leaves 50 of the 1440 in view, and y between 25 and 875. So "5000 20" becomes 1390,
    // 25. With two screens x 2000 lies on the second and stays, while 9000 is on neither and falls
    // back to the first. Words that aren't numbers count as 0, and fewer than four values give no
    // bounds.
    const std::vector<Case> cases = {
        {QStringLiteral("-3000 20 800 600"), one, QRect(0, 25, 800, 600)},
        {QStringLiteral("5000 20 800 600"), one, QRect(1390, 25, 800, 600)},
        {QStringLiteral("100 5000 800 600"), one, QRect(100, 875, 800, 600)},
        {QStringLiteral("2000 100 800 600"), two, QRect(2000, 100, 800, 600)},
        {QStringLiteral("9000 100 800 600"), two, QRect(1390, 100, 800, 600)},
        {QStringLiteral("abc 100 x 600"), one, QRect(0, 100, 0, 600)},
        {QStringLiteral("1 2 3"), one, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TWWindowRestoration::fittedBounds(c.dimensions, c.screens), c.bounds) << c.dimensions.toStdString();
}
