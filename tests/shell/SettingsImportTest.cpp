// The import of zipped settings folders and the reset of an application's settings.
#include <QProcess>

#include "ShellFixture.h"
#include "bridge/FilesAndWorkspace.h"
#include "bridge/NSDictionary.h"
#include "docframework/DocServices.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Drives the application's settings import and reset and judges them by the stored plist in the
// data folder, the recorded dialogs and banners, and the work folders left behind. A test stages a
// folder, zips it and passes the archive to import(); exported() does the first two steps for the
// usual case. Answers to questions have to be queued in dialogs before the call that asks them.
// TMPDIR points into the fixture's temporary folder, so leftovers can be counted without those of
// other processes, and TearDown() puts the old value back.
class SettingsImportTest : public ShellFixture {
protected:
    // The base comes first: it creates the application and saves the shell's services. The banner
    // recorder set afterwards is therefore undone by the base TearDown().
    void SetUp() override {
        ShellFixture::SetUp();
        // A temporary folder of the test's own: other tests' imports don't count.
        QDir().mkpath(temp.filePath(QStringLiteral("tmp")));
        // An unset variable gives a null array, which TearDown() tells apart from an empty value
        // in order to unset it again.
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp.filePath(QStringLiteral("tmp")).toUtf8());
        shell::services().postBanner = [this](const QString& title, const QString& sub, const fw::FileRef&) {
            banners << title + QStringLiteral(" / ") + sub;
        };
    }
    // A folder under "staging/<archive>/" holding what the archive should.
    QString staging(const QString& archive) { return temp.filePath(QStringLiteral("staging/") + archive); }
    // The file is closed when f goes out of scope, so its content is complete before a caller zips
    // it. A failed ASSERT leaves only this helper; the test itself runs on.
    void writeFile(const QString& path, const QByteArray& content) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // The token of 32 f's is easy to recognise, so a test can tell whether the archive's token
    // survived the import. The marker is inserted without escaping and has to be plain XML text.
    static QByteArray settings(const QString& marker) {
        return QStringLiteral("<plist version=\"1.0\"><dict><key>marker</key><string>%1</string>"
                              "<key>wrapToken</key><string>ffffffffffffffffffffffffffffffff</string></dict></plist>")
            .arg(marker)
            .toUtf8();
    }
    // Zips the staged item (a folder keeps its name at the top).
    QString zip(const QString& item, const QString& name) {
        // EXPECT rather than ASSERT, as a function that returns a value can't use ASSERT; the path
        // is returned even when zipping failed.
        const QString archive = temp.filePath(name);
        QString output;
        EXPECT_TRUE(Halyard2015::zipTo(fw::FileHandle::make(item), fw::FileHandle::make(archive), output))
            << output.toStdString();
        return archive;
    }
    // The identifier is used twice: as the name of the folder at the archive's top and as the
    // archive's file name. "com.example" gives a folder com.example inside
    // com.example.crateloomData.
    QString exported(const QString& identifier, const QString& marker) {
        const QString folder = staging(identifier) + QLatin1Char('/') + identifier;
        writeFile(folder + QStringLiteral("/mainDataFile.plist"), settings(marker));
        return zip(folder, identifier + QStringLiteral(".crateloomData"));
    }
    // A missing file and a missing key both give empty text, so comparing with a non-empty marker
    // also proves that the file is there.
    QString storedMarker(const QString& identifier) {
        auto d = NSDictionary::dictionaryWithContentsOfFolderItem(
            fw::FileHandle::make(dataFolderOf(identifier) + QStringLiteral("/mainDataFile.plist")));
        return d ? d->lookup(QStringLiteral("marker"), fw::Variant()).toText() : QString();
    }
    void import(const QString& archive) { app->importCrateloom3DataFile(fw::FileHandle::make(archive)); }
    // Work folders anywhere an import could leave them.
    int workingFolders() {
        // QDir::temp() reads TMPDIR at each call, so a test that changes the variable midway is
        // counted in its new place. The leading star also matches names that start with a dot.
        return QDir::temp().entryList({QStringLiteral("*Crateloom Import *")}, kEverything).size() +
               QDir(app->dataFolder()->nativePath()).entryList({QStringLiteral("*Crateloom Import *")}, kEverything).size();
    }
    // Hidden is needed for work folders whose name starts with a dot, and System also lists links
    // that lead nowhere.
    static constexpr QDir::Filters kEverything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    // The document's close asks about its changes, and the user may refuse.
    void closeAsksAboutChanges() {
        // Call this once per test: a second call would save the replacement instead of the
        // original.
        savedConfirm = docframework::DocServices::shared().closeAlwaysConfirmsChanges;
        docframework::DocServices::shared().closeAlwaysConfirmsChanges = [] { return true; };
    }

    void TearDown() override {
        savedTmp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", savedTmp);
        docframework::DocServices::shared().closeAlwaysConfirmsChanges = savedConfirm;
        ShellFixture::TearDown();
    }

    QStringList banners;
    QByteArray savedTmp;
    std::function<bool()> savedConfirm;
};

TEST_F(SettingsImportTest, NewSettingsMoveInWithAFreshToken) {
    const int before = workingFolders();
    import(exported(QStringLiteral("com.example.viewer"), QStringLiteral("imported")));
    // Nothing is stored for this identifier yet, so there is no question to answer.
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_EQ(storedMarker(QStringLiteral("com.example.viewer")), QStringLiteral("imported"));
    EXPECT_EQ(banners, QStringList{QStringLiteral("Imported Crateloom 3 data / com.example.viewer")});
    auto d = NSDictionary::dictionaryWithContentsOfFolderItem(
        fw::FileHandle::make(dataFolderOf(QStringLiteral("com.example.viewer")) + QStringLiteral("/mainDataFile.plist")));
    const QString token = d->lookup(QStringLiteral("wrapToken"), fw::Variant()).toText();
    // The fresh token can't be known in advance, so only its length and its difference from the
    // archive's are checked. A missing key would give empty text and fail on the length.
    EXPECT_EQ(token.size(), 32);
    EXPECT_NE(token, QStringLiteral("ffffffffffffffffffffffffffffffff"));
    EXPECT_EQ(workingFolders(), before);
}

TEST_F(SettingsImportTest, ReplaceClosesAndReopensTheDocumentCancelKeepsTheOldSettings) {
    const QString bundle = makeApp(QStringLiteral("Viewer.app"), QStringLiteral("com.example.viewer"));
    saveSettings(QStringLiteral("com.example.viewer"), QStringLiteral("<key>marker</key><string>old</string>"));
    const QString archive = exported(QStringLiteral("com.example.viewer"), QStringLiteral("new"));
    ASSERT_TRUE(openDocument(bundle));

    // The open document has no changes and closes without asking, so this answer goes to the
    // Replace question.
    dialogs.answer(docframework::DialogButton::Cancel);
    import(archive);
    EXPECT_EQ(storedMarker(QStringLiteral("com.example.viewer")), QStringLiteral("old"));
    // Cancelling is no error: the question counts as Shown::Message, while boxes() would hold a
    // failure report.
    EXPECT_TRUE(dialogs.boxes().isEmpty());
    // Deletions posted with deleteLater() wait for an event loop, and none runs here, so they are
    // carried out by hand before counting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(TWDocumentController::count(), 0); // closed before the question, stays closed

    ASSERT_TRUE(openDocument(bundle));
    // Forgets the first import's question, so that the count below covers the second import alone.
    dialogs.clear();
    dialogs.answer(docframework::DialogButton::Action);
    import(archive);
    const auto asked = dialogs.shownOf(DialogResponder::Shown::Message);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].message.message,
              QStringLiteral("Importing settings for \"com.example.viewer\" will replace existing, are you sure you want this?"));
    EXPECT_EQ(asked[0].message.actionCaption, QStringLiteral("Replace"));
    EXPECT_EQ(storedMarker(QStringLiteral("com.example.viewer")), QStringLiteral("new"));
    ASSERT_EQ(TWDocumentController::count(), 1);
    EXPECT_EQ(TWDocumentController::documents().first()->file()->nativePath(), bundle);
    // The reopened document goes by the imported settings' fresh token, not the archive's.
    auto reopened = std::dynamic_pointer_cast<crateloomDocument>(TWDocumentController::documents().first());
    ASSERT_TRUE(reopened);
    auto stored = NSDictionary::dictionaryWithContentsOfFolderItem(
        fw::FileHandle::make(dataFolderOf(QStringLiteral("com.example.viewer")) + QStringLiteral("/mainDataFile.plist")));
    ASSERT_TRUE(stored);
    // Compares the document in memory with the file on disk. They would differ if the document
    // were reopened before the token was replaced.
    EXPECT_EQ(reopened->wrapToken, stored->lookup(QStringLiteral("wrapToken"), fw::Variant()).toText());
    EXPECT_NE(reopened->wrapToken, QStringLiteral("ffffffffffffffffffffffffffffffff"));
    // Nothing set aside is left beside the settings.
    EXPECT_EQ(QDir(app->dataFolder()->nativePath()).entryList({QStringLiteral("*com.example*")}, QDir::AllEntries | QDir::Hidden),
              QStringList{QStringLiteral("com.example.viewer")});
}

TEST_F(SettingsImportTest, UntrustworthyArchivesAreRefusedAndChangeNothing) {
    // The archive with the link carries this same identifier, so accepting it would touch these
    // settings.
    saveSettings(QStringLiteral("com.example.kept"), QStringLiteral("<key>marker</key><string>kept</string>"));
    // Files only; a folder whose name is no identifier; two folders; a link inside.
    writeFile(staging(QStringLiteral("files")) + QStringLiteral("/mainDataFile.plist"), settings(QStringLiteral("x")));
    // Zipping the file itself puts it at the archive's top with no folder around it.
    const QString filesOnly = zip(staging(QStringLiteral("files")) + QStringLiteral("/mainDataFile.plist"), QStringLiteral("files.crateloomData"));
    // The space in "a b" is what makes the name invalid; the plist inside is a usual one.
    writeFile(staging(QStringLiteral("blank")) + QStringLiteral("/a b/mainDataFile.plist"), settings(QStringLiteral("x")));
    const QString blank = zip(staging(QStringLiteral("blank")) + QStringLiteral("/a b"), QStringLiteral("blank.crateloomData"));
    writeFile(staging(QStringLiteral("two")) + QStringLiteral("/pack/com.a/mainDataFile.plist"), settings(QStringLiteral("x")));
    writeFile(staging(QStringLiteral("two")) + QStringLiteral("/pack/com.b/mainDataFile.plist"), settings(QStringLiteral("x")));
    QString two;
    {
        // Two folders at the top: zip the folder's contents.
        QString output;
        two = temp.filePath(QStringLiteral("two.crateloomData"));
        const QString ditto = macos::platformPath(QStringLiteral("/usr/bin/ditto"));
        QProcess p;
        // zip() would keep "pack" as a single top folder. Running ditto on "." from inside it puts
        // com.a and com.b at the top instead.
        p.setWorkingDirectory(staging(QStringLiteral("two")) + QStringLiteral("/pack"));
        p.start(ditto, {QStringLiteral("-ck"), QStringLiteral("."), two});
        ASSERT_TRUE(p.waitForFinished());
    }
    const QString linked = staging(QStringLiteral("link")) + QStringLiteral("/com.example.kept");
    QDir().mkpath(linked);
    // secret.plist is not created, so the link leads nowhere; its presence alone has to be enough
    // for a refusal.
    QFile::link(temp.filePath(QStringLiteral("secret.plist")), linked + QStringLiteral("/mainDataFile.plist"));
    const QString link = zip(linked, QStringLiteral("link.crateloomData"));
    writeFile(temp.filePath(QStringLiteral("plain.crateloomData")), "this is no zip archive");

    // Each text is only the beginning of the expected reason, since the last one is followed by
    // details of the failed unpacking.
    const std::pair<QString, const char*> cases[] = {
        {filesOnly, "The archive holds no settings folder."},
        {blank, "The bundle identifier \"a b\" is not valid."},
        {two, "The archive holds more than one folder."},
        {link, "The archive holds a symbolic link: mainDataFile.plist"},
        {temp.filePath(QStringLiteral("plain.crateloomData")), "Decompressing the data file failed with the error: "},
    };
    const int before = workingFolders();
    for (const auto& [archive, error] : cases) {
        SCOPED_TRACE(archive.toStdString());
        dialogs.clear();
        import(archive);
        ASSERT_EQ(dialogs.boxes().size(), 1);
        EXPECT_TRUE(dialogs.boxes()[0].startsWith(QStringLiteral("Unable to import \"%1\" into Crateloom\n\n%2")
                                                      .arg(QFileInfo(archive).fileName(), QString::fromUtf8(error))))
            << dialogs.boxes()[0].toStdString();
    }
    EXPECT_EQ(storedMarker(QStringLiteral("com.example.kept")), QStringLiteral("kept"));
    EXPECT_TRUE(banners.isEmpty());
    EXPECT_EQ(workingFolders(), before);
    // The pattern would also list com.a or com.b, had part of the archive with two folders been
    // moved in.
    EXPECT_EQ(QDir(app->dataFolder()->nativePath()).entryList({QStringLiteral("*com.*")}, QDir::AllEntries | QDir::Hidden),
              QStringList{QStringLiteral("com.example.kept")});
}

TEST_F(SettingsImportTest, ResetMovesTheSettingsToTheTrashAndReopens) {
    const QString bundle = makeApp(QStringLiteral("Reset.app"), QStringLiteral("com.example.reset"));
    saveSettings(QStringLiteral("com.example.reset"), QStringLiteral("<key>marker</key><string>old</string>"));
    ASSERT_TRUE(openDocument(bundle));
    // The identifier in other letter case finds the folder as opening does.
    app->notificationReceived(QStringLiteral("crateloomNotificationResetDocument"), fw::Variant(QStringLiteral("COM.EXAMPLE.RESET")),
                              fw::Variant());
    // The document has been reopened by now, so this also shows that reopening didn't write the
    // old settings back.
    EXPECT_FALSE(QFileInfo::exists(dataFolderOf(QStringLiteral("com.example.reset")) + QStringLiteral("/mainDataFile.plist")));
    EXPECT_EQ(TWDocumentController::count(), 1);
    // isEmpty() is true for a folder that doesn't exist too, so this passes only when something
    // really arrived in the Trash.
    EXPECT_FALSE(QDir(temp.filePath(QStringLiteral("data/Trash/files"))).isEmpty());
}

TEST_F(SettingsImportTest, ResetRefusesAnIdentifierThatIsNoFolderName) {
    const QString data = app->dataFolder()->nativePath();
    // Joined to the data folder's path, ".." and "a/../.." would name its parent, "" and "." the
    // data folder itself; a reset would then move far more than one application's settings.
    for (const char* bad : {"..", "", "a/../..", "."}) {
        dialogs.clear();
        app->notificationReceived(QStringLiteral("crateloomNotificationResetDocument"), fw::Variant(QString::fromLatin1(bad)),
                                  fw::Variant());
        ASSERT_EQ(dialogs.boxes().size(), 1) << bad;
        EXPECT_TRUE(dialogs.boxes()[0].contains(QLatin1String("is not valid")));
    }
    EXPECT_TRUE(QFileInfo(data).isDir());
    // The Trash folder may be absent or empty; only content in it is a failure.
    EXPECT_FALSE(QFileInfo::exists(temp.filePath(QStringLiteral("data/Trash/files"))) &&
                 !QDir(temp.filePath(QStringLiteral("data/Trash/files"))).isEmpty());
}

// The temporary folder on another file system than the data folder (a
// tmpfs): an application whose identifier ends in ".importing" is a
// neighbour like any other and keeps its settings.
TEST_F(SettingsImportTest, WorkFoldersNeverTakeANeighboursName) {
    // A rename can't cross file systems, so settings unpacked here can't reach the data folder by
    // a plain rename.
    QTemporaryDir shm(QStringLiteral("/dev/shm/crateloom-import-XXXXXX"));
    ASSERT_TRUE(shm.isValid());
    // TearDown() still restores the right value, because savedTmp was taken before this change.
    qputenv("TMPDIR", shm.path().toUtf8());
    // "com.example" plus ".importing" is exactly this name, so a work folder named that way would
    // collide with the neighbour.
    saveSettings(QStringLiteral("com.example.importing"), QStringLiteral("<key>marker</key><string>neighbour</string>"));
    saveSettings(QStringLiteral("com.example"), QStringLiteral("<key>marker</key><string>old</string>"));

    dialogs.answer(docframework::DialogButton::Action);
    import(exported(QStringLiteral("com.example"), QStringLiteral("new")));
    EXPECT_TRUE(dialogs.boxes().isEmpty()) << dialogs.boxes().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(storedMarker(QStringLiteral("com.example")), QStringLiteral("new"));
    EXPECT_EQ(storedMarker(QStringLiteral("com.example.importing")), QStringLiteral("neighbour"));
    // Hidden entries are listed as well, so an old copy set aside under a dotted name would show
    // up. The outer parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(QDir(app->dataFolder()->nativePath()).entryList({QStringLiteral("*com.example*")}, kEverything),
              (QStringList{QStringLiteral("com.example"), QStringLiteral("com.example.importing")}));
    EXPECT_EQ(workingFolders(), 0);
    EXPECT_TRUE(QDir(shm.path()).isEmpty());

    // Settings of an identifier in other letter case are the ones replaced.
    dialogs.clear();
    dialogs.answer(docframework::DialogButton::Action);
    import(exported(QStringLiteral("COM.EXAMPLE"), QStringLiteral("newer")));
    EXPECT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).size(), 1);
    // Read through the lower-case name: the new content went into the existing folder, not into a
    // second one called COM.EXAMPLE.
    EXPECT_EQ(storedMarker(QStringLiteral("com.example")), QStringLiteral("newer"));
    EXPECT_EQ(storedMarker(QStringLiteral("com.example.importing")), QStringLiteral("neighbour"));
}

TEST_F(SettingsImportTest, AbandonedWorkFoldersGoAtLaunchThoseInUseStay) {
    const QString data = app->dataFolder()->nativePath();
    saveSettings(QStringLiteral("com.example.importing"), QStringLiteral("<key>marker</key><string>neighbour</string>"));
    const QString left = QDir(data).filePath(QStringLiteral(".Crateloom Import a1B2c3"));
    writeFile(left + QStringLiteral("/archive/com.example/mainDataFile.plist"), settings(QStringLiteral("x")));
    // A removal that followed this link would delete outside/kept, which is checked below.
    QFile::link(temp.filePath(QStringLiteral("outside")), left + QStringLiteral("/archive/link"));
    writeFile(temp.filePath(QStringLiteral("outside/kept")), "kept");
    const QString busy = QDir(data).filePath(QStringLiteral(".Crateloom Import zZ9yY8"));
    QDir().mkpath(busy);
    // A flock belongs to the open file description, so another open of the folder meets the lock
    // even within this process, just as it would from a second running program.
    const int held = ::open(QFile::encodeName(busy).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    // LOCK_NB makes a lock that can't be had fail at once instead of hanging the test.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    App::removeAbandonedWorkFolders(app->dataFolder());
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_TRUE(QFileInfo::exists(temp.filePath(QStringLiteral("outside/kept")))); // the link was not followed
    EXPECT_TRUE(QFileInfo(busy).isDir());
    EXPECT_EQ(storedMarker(QStringLiteral("com.example.importing")), QStringLiteral("neighbour"));
    ::close(held);
    // Closing the only descriptor dropped the lock. The same folder goes now, so it was the lock
    // that spared it and not its name or age.
    App::removeAbandonedWorkFolders(app->dataFolder());
    EXPECT_FALSE(QFileInfo::exists(busy));
}

// The user keeps the edited document open: its settings would be written
// back at its next save, so neither an import nor a reset goes ahead.
TEST_F(SettingsImportTest, ImportAndResetStopWhenTheEditedDocumentStaysOpen) {
    closeAsksAboutChanges();
    const QString bundle = makeApp(QStringLiteral("Kept.app"), QStringLiteral("com.example.kept"));
    saveSettings(QStringLiteral("com.example.kept"), QStringLiteral("<key>marker</key><string>old</string>"));
    auto doc = openDocument(bundle);
    ASSERT_TRUE(doc);
    // Together with the hook set above, this makes the close ask first; Cancel then keeps the
    // document open.
    doc->markAsDirty();

    dialogs.answer(docframework::DialogButton::Cancel); // "Do you want to save the changes?"
    import(exported(QStringLiteral("com.example.kept"), QStringLiteral("new")));
    ASSERT_EQ(dialogs.boxes().size(), 1);
    EXPECT_EQ(dialogs.boxes()[0], QStringLiteral("Unable to import \"com.example.kept.crateloomData\" into Crateloom\n\n"
                                                 "The settings document of \"com.example.kept\" was not closed, so its "
                                                 "settings were left as they are."));
    EXPECT_EQ(dialogs.shownOf(DialogResponder::Shown::Message).size(), 1); // no Replace question
    EXPECT_EQ(storedMarker(QStringLiteral("com.example.kept")), QStringLiteral("old"));
    EXPECT_TRUE(banners.isEmpty());
    // Zero can be expected outright, because the temporary folder is new for each test.
    EXPECT_EQ(workingFolders(), 0);
    ASSERT_EQ(TWDocumentController::count(), 1);

    dialogs.clear();
    // The document is still open with its changes, so the reset meets the same save question and
    // needs an answer of its own.
    dialogs.answer(docframework::DialogButton::Cancel);
    app->notificationReceived(QStringLiteral("crateloomNotificationResetDocument"), fw::Variant(QStringLiteral("com.example.kept")),
                              fw::Variant());
    ASSERT_EQ(dialogs.boxes().size(), 1);
    EXPECT_EQ(dialogs.boxes()[0],
              QStringLiteral("The settings of \"com.example.kept\" were not reset: its document was not closed."));
    EXPECT_EQ(storedMarker(QStringLiteral("com.example.kept")), QStringLiteral("old"));
    EXPECT_EQ(TWDocumentController::count(), 1);
    // Also true when no Trash folder was ever made, which is the usual state after a reset that
    // stopped early.
    EXPECT_TRUE(QDir(temp.filePath(QStringLiteral("data/Trash/files"))).isEmpty());
}

} // namespace
