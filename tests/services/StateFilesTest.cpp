/*
 * Tests how state is kept on disk and how windows come back from it: writing and reading JSON
 * files, the file a window represents, the queue that shows windows, the system defaults about
 * windows, and the move of old state files. The fixture gives each test a temporary folder, points
 * the XDG folders at it and resets the shared defaults before and after. File tests write through
 * TW_Sandbox_Kit and then compare the raw bytes or the item read back. Window tests follow a
 * journal that the windows write themselves.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "support/TestFiles.h"
#include "support/XdgFolders.h"
#include "framework/Exceptions.h"
#include "macos/UserDefaults.h"
#include "services/RecentDocumentList.h"
#include "services/TWRestorableWindow.h"
#include "services/TW_Sandbox_Kit.h"

namespace {

// A file that cannot be opened gives a marker text instead of empty bytes, so a comparison can
// tell a missing file from an empty one.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline void writeBytes(const QString& path, const QByteArray& bytes) { testfiles::writeFile(path, bytes); }

class StateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The folders are switched before the defaults are reset, so what a test looks up after
        // the reset is looked up under the temporary folder.
        m_xdg.use(m_dir.path());
        macos::NSUserDefaults::resetStandardUserDefaults();
    }
    void TearDown() override { macos::NSUserDefaults::resetStandardUserDefaults(); }
    QString at(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
    // Declared after m_dir and therefore destroyed before it: the XDG redirection ends while the
    // folder it points to still exists.
    testsupport::PrivateXdgFolders m_xdg;
};

// A window that notes when it is prepared, in a shared journal.
class JournalWindow : public QWidget, public TWRestorableWindow {
public:
    // The journal is borrowed, not owned. The test's list has to outlive each window that writes
    // to it.
    JournalWindow(QString name, QStringList* journal) : m_name(std::move(name)), m_journal(journal) {}
    std::optional<QJsonValue> storeData() override { return std::nullopt; }
    QString classIdentifier() override { return QStringLiteral("journal"); }
    void restoreData(const std::optional<QJsonValue>&) override {}
    void prepareToShow() override {
        // Visibility is noted at the moment of preparing, which proves that the window is prepared
        // before it is shown and not after.
        m_journal->append(m_name + QStringLiteral(" prepared, visible=") + (isVisible() ? "yes" : "no"));
    }

private:
    QString m_name;
    QStringList* m_journal;
};

} // namespace

TEST_F(StateFiles, WritesAtomicallyInTheDestinationsOwnFolder) {
    QDir().mkpath(at(QStringLiteral("state")));
    const QString path = at(QStringLiteral("state/TWWindowRestoration.json"));
    const fw::FileRef dest = fw::FileHandle::make(path);
    QJsonObject first{{QStringLiteral("0"), QJsonObject{{QStringLiteral("title"), QStringLiteral("A")}}}};

    // Without a destination the write reports failure by its return value; it does not throw.
    EXPECT_FALSE(TW_Sandbox_Kit::writeToFile(QJsonDocument(first), nullptr, true));

    // A new file, then a replacement; compact text; nothing else left behind,
    // neither beside it nor in the shared temporary folder.
    const bool tempHadOne = QFile::exists(QDir::temp().filePath(QStringLiteral("TWWindowRestoration.json")));
    ASSERT_TRUE(TW_Sandbox_Kit::writeToFile(QJsonDocument(first), dest, true));
    EXPECT_EQ(readAll(path), QByteArray(R"({"0":{"title":"A"}})"));
    ASSERT_TRUE(TW_Sandbox_Kit::writeToFile(QJsonDocument(QJsonArray{1, 2}), dest, true));
    EXPECT_EQ(readAll(path), QByteArray("[1,2]"));
    // Hidden files are listed too, so a temporary file left under a dotted name would also be
    // noticed.
    EXPECT_EQ(QDir(at(QStringLiteral("state"))).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("TWWindowRestoration.json")});
    // The shared temporary folder may hold a file of this name from elsewhere, so the test asks
    // only that its presence has not changed.
    EXPECT_EQ(QFile::exists(QDir::temp().filePath(QStringLiteral("TWWindowRestoration.json"))), tempHadOne);

    // Indented text reads back as the same item.
    ASSERT_TRUE(TW_Sandbox_Kit::writeToFile(QJsonDocument(first), dest, false));
    // The parsed documents are compared, not the bytes, because indentation changes the text but
    // not the item.
    EXPECT_EQ(TW_Sandbox_Kit::JSONItemFromFile(dest), QJsonDocument(first));
}

TEST_F(StateFiles, AFailedWriteLeavesTheOldFileAlone) {
    // A destination whose folder is missing, and one that is a folder.
    EXPECT_FALSE(TW_Sandbox_Kit::writeToFile(QJsonDocument(QJsonArray{}),
                                             fw::FileHandle::make(at(QStringLiteral("nowhere/x.json"))), true));
    // The failed write must not create the missing folder on its way.
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("nowhere"))));
    QDir().mkpath(at(QStringLiteral("folder.json")));
    // The file inside shows whether the folder survives: had the write cleared the folder to make
    // room for its own file, "keep" would be gone.
    writeBytes(at(QStringLiteral("folder.json/inside")), "keep");
    EXPECT_FALSE(TW_Sandbox_Kit::writeToFile(QJsonDocument(QJsonArray{}),
                                             fw::FileHandle::make(at(QStringLiteral("folder.json"))), true));
    EXPECT_EQ(readAll(at(QStringLiteral("folder.json/inside"))), QByteArray("keep"));
}

TEST_F(StateFiles, ReadingBadFilesGivesNothing) {
    writeBytes(at(QStringLiteral("empty.json")), "");
    // Both closing braces are missing, so the text breaks off inside the inner object.
    writeBytes(at(QStringLiteral("truncated.json")), R"({"0":{"title":"A")");
    writeBytes(at(QStringLiteral("text.json")), "not json at all");
    // The length is given because the data starts with a zero byte. Taken as a C string it would
    // be empty and only repeat the first case.
    writeBytes(at(QStringLiteral("binary.json")), QByteArray("\x00\xff\xfe{", 4));
    QDir().mkpath(at(QStringLiteral("dir.json")));
    for (const char* name : {"empty.json", "truncated.json", "text.json", "binary.json", "dir.json", "missing.json"})
        EXPECT_FALSE(TW_Sandbox_Kit::JSONItemFromFile(fw::FileHandle::make(at(QString::fromLatin1(name))))) << name;
    EXPECT_FALSE(TW_Sandbox_Kit::JSONItemFromFile(nullptr));

    // The two bytes c3 a9 are one character in UTF-8, so the text read back has to be the single
    // character U+00E9.
    writeBytes(at(QStringLiteral("good.json")), "{\"a\": [1, \"\xc3\xa9\"]}");
    const auto item = TW_Sandbox_Kit::JSONItemFromFile(fw::FileHandle::make(at(QStringLiteral("good.json"))));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->object().value(QStringLiteral("a")).toArray().at(1).toString(), QStringLiteral("\u00e9"));
}

TEST_F(StateFiles, AWindowRepresentsTheLastFileGiven) {
    QWidget window;
    EXPECT_EQ(TW_Sandbox_Kit::folderitem(&window), nullptr);
    TW_Sandbox_Kit::setFolderitem(&window, fw::FileHandle::make(at(QStringLiteral("First.plist"))));
    // The percent sign belongs to the file's name. Path and title have to keep "Big%20Plan.txt"
    // and not turn it into "Big Plan.txt".
    TW_Sandbox_Kit::setFolderitem(&window, fw::FileHandle::make(at(QStringLiteral("Big%20Plan.txt"))));
    ASSERT_NE(TW_Sandbox_Kit::folderitem(&window), nullptr);
    EXPECT_EQ(TW_Sandbox_Kit::folderitem(&window)->nativePath(), at(QStringLiteral("Big%20Plan.txt")));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Big%20Plan.txt"));

    // A missing window or file throws here, unlike the JSON functions above, which answer a
    // missing file with false or nothing.
    EXPECT_THROW(TW_Sandbox_Kit::folderitem(nullptr), fw::NilObjectException);
    EXPECT_THROW(TW_Sandbox_Kit::setFolderitem(&window, nullptr), fw::NilObjectException);
}

TEST_F(StateFiles, QueuedWindowsShowInOrderOnTheNextTurn) {
    QStringList journal;
    auto* a = new JournalWindow(QStringLiteral("a"), &journal);
    auto* gone = new JournalWindow(QStringLiteral("gone"), &journal);
    auto* b = new JournalWindow(QStringLiteral("b"), &journal);
    TW_Sandbox_Kit::showOnNextCycle(a);
    TW_Sandbox_Kit::showOnNextCycle(gone);
    TW_Sandbox_Kit::showOnNextCycle(b);
    // Deleted while it still waits in the queue. Its turn has to pass without touching the
    // destroyed window, and the window queued after it must still be shown.
    delete gone;
    // The event loop has not run since the windows were queued, so nothing may have been prepared
    // or shown yet.
    EXPECT_TRUE(journal.isEmpty());
    EXPECT_FALSE(a->isVisible());
    // The wait is for the last window in the queue; once it is visible, the earlier entries have
    // had their turn.
    QTRY_VERIFY_WITH_TIMEOUT(b->isVisible(), 2000);
    EXPECT_EQ(journal, (QStringList{QStringLiteral("a prepared, visible=no"), QStringLiteral("b prepared, visible=no")}));
    EXPECT_TRUE(a->isVisible());
    // The windows have no parent that would delete them, so the test does.
    delete a;
    delete b;
}

TEST_F(StateFiles, SystemDefaultsAboutWindows) {
    // No key: windows are kept, since the stand-in has no sharing service.
    EXPECT_TRUE(TW_Sandbox_Kit::NSQuitAlwaysKeepsWindows());
    EXPECT_FALSE(TW_Sandbox_Kit::NSCloseAlwaysConfirmsChanges());
    auto* defaults = macos::NSUserDefaults::standardUserDefaults();
    // Both values are set to the opposite of the answers above, so a function that ignores its key
    // would be caught.
    defaults->setBool(false, QStringLiteral("NSQuitAlwaysKeepsWindows"));
    defaults->setBool(true, QStringLiteral("NSCloseAlwaysConfirmsChanges"));
    EXPECT_FALSE(TW_Sandbox_Kit::NSQuitAlwaysKeepsWindows());
    EXPECT_TRUE(TW_Sandbox_Kit::NSCloseAlwaysConfirmsChanges());
    // The switch wins over the stored false. It is shared by the whole program, so it is put back
    // below for the tests that follow.
    TW_Sandbox_Kit::forceWindowRestoration = true;
    EXPECT_TRUE(TW_Sandbox_Kit::NSQuitAlwaysKeepsWindows());
    TW_Sandbox_Kit::forceWindowRestoration = false;
    EXPECT_EQ(TW_Sandbox_Kit::pathSeperator(), QStringLiteral("/"));
}

// Earlier versions kept the window state and the recent documents in the
// data folder: the first look moves both into the state folder, the rest of
// the data folder stays, and later files there never replace the new ones.
TEST_F(StateFiles, TheDataFoldersStateFilesMoveOnceIntoTheStateFolder) {
    const QString data = at(QStringLiteral("data/com.crateloom.Crateloom/"));
    const QString state = at(QStringLiteral("state/com.crateloom.Crateloom/"));
    const QByteArray windows = R"({"0":{"classIdentifier":"journal","contents":null}})";
    writeBytes(data + QStringLiteral("TWWindowRestoration.json"), windows);
    writeBytes(data + QStringLiteral("RecentDocuments.json"), R"(["/tmp/a b.crateloom"])");
    // A file that is not window state or recent documents, in a subfolder, shows that the move
    // takes only what it should.
    writeBytes(data + QStringLiteral("com.example.app/settings.plist"), "kept");

    EXPECT_EQ(RecentDocumentList::paths(), QStringList{QStringLiteral("/tmp/a b.crateloom")});
    // The folder's path comes without a final slash, while the expected text has one, so it is
    // added for the comparison.
    EXPECT_EQ(TW_Sandbox_Kit::appSupport()->nativePath() + QLatin1Char('/'), state);
    EXPECT_EQ(readAll(state + QStringLiteral("TWWindowRestoration.json")), windows);
    // Only the subfolder is left, so both state files were moved and not merely copied.
    EXPECT_EQ(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("com.example.app")});
    EXPECT_EQ(readAll(data + QStringLiteral("com.example.app/settings.plist")), "kept");

    // An old file turns up again after the move. The list below holds the new entry in front of
    // the moved one and nothing of "/tmp/older", and the old file stays as written.
    writeBytes(data + QStringLiteral("RecentDocuments.json"), R"(["/tmp/older"])");
    ASSERT_TRUE(RecentDocumentList::note(QStringLiteral("/tmp/c")));
    EXPECT_EQ(RecentDocumentList::paths(), (QStringList{QStringLiteral("/tmp/c"), QStringLiteral("/tmp/a b.crateloom")}));
    EXPECT_EQ(readAll(data + QStringLiteral("RecentDocuments.json")), R"(["/tmp/older"])");
}
