/*
 * Drives the installerTester window through its widgets and checks what it shows, logs and reveals
 * for a package. The fixture redirects the platform root, home, privileged runner, dialogs and
 * file manager into a temporary folder, then puts them back. Most tests place scripted or staged
 * tools under that root, open a package, wait for its examination to end and read the pages. Tests
 * that install click the run button, wait for the installer, and then let the event loop deliver
 * the log text. The order matters: tools and installed copies must be in place before a package is
 * opened, because the examination starts when the package is set.
 */
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QPointer>
#include <QTextEdit>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/AppBundleBuilder.h"
#include "support/DialogResponder.h"
#include "support/Identities.h"
#include "support/Screenshots.h"
#include "controls/SmallControls.h"
#include "controls/folderItemListBox.h"
#include "docframework/DialogService.h"
#include "docframework/WindowClasses.h"
#include "macos/PlatformRoot.h"
#include "macos/Workspace.h"
#include "services/PrivilegedRunner.h"
#include "services/ShellProcess.h"
#include "shell/BlockPlugin.h"
#include "shell/ToolWindows.h"
#include "tools/installerTester.h"

#include "support/QtPrinters.h"

// Reaches what only the test asks of a tester.
class InstallerTesterTest {
public:
    // Forwards to a member that the test bodies don't call directly. The class stays outside the
    // unnamed namespace, because inside it would be a different type and a friend declaration
    // naming the global class wouldn't cover it.
    static bool installationFinished(const installerTester& tester) { return tester.installationFinished(); }
};

namespace {

// Writes a script and makes it runnable by its owner. Missing parent folders are created, and an
// earlier script at the same path is replaced, which lets a test swap a tool halfway through.
void writeExecutable(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    // Closed before anyone can run it: a file still open for writing may be refused for execution,
    // and buffered text might not be on disk yet.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Like writeExecutable but without the execute permission. The QFile destructor flushes and
// closes, so the text is complete when the function returns.
void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
}

// Collects the item texts from top to bottom, so that one comparison checks number, order and
// wording of the rows together.
QStringList rows(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Runs the event loop for the given time instead of sleeping, so timers, repaints and queued
// updates are handled before the next expectation.
void settle(int ms = 150) {
    QTest::qWait(ms);
}

// A platform root, home and data folder of the test's own; the privileged
// runner passes its command through; the workspace's file manager records.
class TesterFixture : public ::testing::Test {
protected:
    // Prepares the surroundings before any tester exists. The old HOME and XDG_DATA_HOME are read
    // first, since the next lines overwrite them and TearDown writes them back.
    void SetUp() override {
        root = dir.filePath(QStringLiteral("root"));
        QDir().mkpath(root + QStringLiteral("/Applications"));
        oldHome = qgetenv("HOME");
        oldData = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", dir.filePath(QStringLiteral("home")).toUtf8());
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("home/.local/share")).toUtf8());
        QDir().mkpath(dir.filePath(QStringLiteral("home/.local/share")));
        // Child processes inherit the variable, while the call after it sets the same root inside
        // this process. TearDown clears both.
        qputenv("CRATELOOM_PLATFORM_ROOT", root.toUtf8());
        macos::setPlatformRoot(root);
        // The runner replaces itself with its own arguments. The quoted "$@" keeps every argument
        // whole, so a path with spaces or shell characters isn't split or expanded, and the exit
        // status is that of the command.
        writeExecutable(dir.filePath(QStringLiteral("runner")), "#!/bin/sh\nexec \"$@\"\n");
        qputenv(PrivilegedRunner::kEnvironmentVariable, dir.filePath(QStringLiteral("runner")).toUtf8());
        macos::WorkspaceDesktop desktop;
        // The lambda keeps a pointer to this fixture, which is why TearDown installs an empty
        // desktop before the fixture is destroyed. Returning true reports the reveal as done.
        desktop.showItems = [this](const QList<QUrl>& items) {
            revealed << items;
            return true;
        };
        // This and the next handler report success and do nothing, so a test starts no browser or
        // other program on the host.
        desktop.openUrl = [](const QUrl&) { return true; };
        desktop.startProgram = [](const QString&, const QStringList&) { return true; };
        macos::setWorkspaceDesktop(desktop);
        // The service is passed as a pointer to a member, so TearDown must reset it before that
        // member is destroyed.
        docframework::setDialogService(&dialogs);
        tools::registerInstallerTester();
    }
    // Undoes SetUp once running installations have ended. The testers are deleted while the dialog
    // service, desktop and platform root of the test are still in place, so their destructors
    // don't meet the real ones.
    void TearDown() override {
        installerTester::waitForInstallations();
        // Lets events that the finished installations left behind reach the testers before they
        // are deleted.
        settle(50);
        // Collected first and deleted afterwards, so the list of top-level widgets isn't walked
        // while it shrinks. A QPointer turns null if deleting one window also takes another with
        // it, and deleting null does nothing.
        QList<QPointer<installerTester>> testers;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<installerTester*>(w))
                testers << t;
        for (const QPointer<installerTester>& t : testers)
            delete t.data();
        docframework::setDialogService(nullptr);
        macos::setWorkspaceDesktop({});
        macos::setPlatformRoot({});
        qunsetenv("CRATELOOM_PLATFORM_ROOT");
        qunsetenv(PrivilegedRunner::kEnvironmentVariable);
        qputenv("HOME", oldHome);
        qputenv("XDG_DATA_HOME", oldData);
    }

    // A pkgutil of the test's own, answering from files beside it.
    void fakePkgutil(const QByteArray& signature, int signatureCode, const QByteArray& payload, int payloadCode) {
        const QString tool = root + QStringLiteral("/usr/sbin/pkgutil");
        // The script finds its answers beside itself through $0: it prints the text for the option
        // asked and exits with the stored code. With signatureCode 1, --check-signature prints
        // sig.txt and ends with 1. Another option prints nothing and ends with 2.
        writeExecutable(tool, "#!/bin/sh\nd=$(dirname \"$0\")\n"
                              "case \"$1\" in\n"
                              "--check-signature) cat \"$d/sig.txt\"; exit $(cat \"$d/sig.rc\");;\n"
                              "--payload-files) cat \"$d/payload.txt\"; exit $(cat \"$d/payload.rc\");;\n"
                              "esac\nexit 2\n");
        // The answers live in files rather than in the script, so quotes and line breaks in them
        // need no shell escaping. A later call overwrites them and changes what the next
        // examination sees.
        writeFile(root + QStringLiteral("/usr/sbin/sig.txt"), signature);
        writeFile(root + QStringLiteral("/usr/sbin/sig.rc"), QByteArray::number(signatureCode));
        writeFile(root + QStringLiteral("/usr/sbin/payload.txt"), payload);
        writeFile(root + QStringLiteral("/usr/sbin/payload.rc"), QByteArray::number(payloadCode));
    }
    // Copies a real tool from the staged root to the same path under the test's root. QFile::copy
    // doesn't overwrite, so the path must still be free: don't call this after fakePkgutil for the
    // same tool. A failed assertion here leaves only this helper, not the calling test.
    void stageTool(const QString& macPath) {
        const QString staged = QString::fromLocal8Bit(qgetenv("CRATELOOM_STAGED_ROOT"));
        QDir().mkpath(QFileInfo(root + macPath).absolutePath());
        ASSERT_TRUE(QFile::copy(staged + macPath, root + macPath)) << macPath.toStdString();
        QFile(root + macPath).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Returns a tester on show whose examination has ended, or has used up its waiting time. A
    // test may delete it; otherwise TearDown does, as it remains a top-level window.
    installerTester* open(const QString& package) {
        auto* tester = new installerTester;
        tester->setInstallerPackage(fw::FileHandle::make(package));
        tester->show();
        waitForExamination(tester);
        return tester;
    }
    // Processes events while it waits, so the window can take in results and repaint. After 60000
    // ms it returns without reporting a failure, and the expectations that follow have to notice.
    static void waitForExamination(installerTester* tester) {
        QElapsedTimer waited;
        waited.start();
        while (tester->isExamining() && waited.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    // Renders the widget itself rather than the screen, so windows lying over it don't show in the
    // picture.
    void shoot(QWidget* w, const QString& name) { w->grab().save(testsupport::screenshotPath(QStringLiteral("installerTester-") + name)); }

    // The folder and its contents are removed when the fixture is destroyed, which comes after
    // TearDown has deleted the testers.
    QTemporaryDir dir;
    QString root;
    QByteArray oldHome, oldData;
    // Filled by the showItems handler in the order of the calls; several items in one call add
    // several entries.
    QList<QUrl> revealed;
    DialogResponder dialogs;
};

// Four entries that give two rows. The "." entry is dropped, "./Example.app" becomes the title,
// and the other two are listed without that prefix as "/Contents" and "/Contents/Info.plist".
const QByteArray kPayload = ".\n./Example.app\n./Example.app/Contents\n./Example.app/Contents/Info.plist\n";

// Follows one well-formed, signed package through the overview page and the slide to the contents.
// The signer is the text after "1. " in the certificate chain; the second certificate isn't shown.
TEST_F(TesterFixture, ExaminationTakesTheTitleContentsSignerAndInstalledCopies) {
    fakePkgutil("Package \"x.pkg\":\n   Status: signed by a certificate trusted by macOS\n   Certificate Chain:\n"
                "    1. Developer ID Installer: Someone (TEAM123456)\n    2. Developer ID Certification Authority\n",
                0, kPayload, 0);
    fixtures::writeApplication(root + QStringLiteral("/Applications/Example.app"), QStringLiteral("Example"),
                               QStringLiteral("com.example.app"));
    fixtures::writeApplication(dir.filePath(QStringLiteral("home/Applications/Old/Example.app")), QStringLiteral("Example"),
                               QStringLiteral("com.example.app"));
    // A decoy with the same name argument but another file name and identifier. It must stay out
    // of the list, which is why two copies are expected and not three.
    fixtures::writeApplication(root + QStringLiteral("/Applications/Example Two.app"), QStringLiteral("Example"),
                               QStringLiteral("com.example.two"));
    writeFile(dir.filePath(QStringLiteral("Example.pkg")), "package");
    installerTester* t = open(dir.filePath(QStringLiteral("Example.pkg")));

    EXPECT_EQ(t->packageName->text(), QStringLiteral("Example.app \u27E9 "));
    EXPECT_EQ(t->packageCodeSignature->text(), QStringLiteral("Developer ID Installer: Someone (TEAM123456)"));
    EXPECT_TRUE(t->signatureChecked());
    EXPECT_EQ(rows(t->packageContents), (QStringList{QStringLiteral("/Contents"), QStringLiteral("/Contents/Info.plist")}));
    EXPECT_EQ(t->installedCopiesTitle->text(), QStringLiteral("Installed copies of \"Example.app\" on this computer"));
    ASSERT_EQ(t->matchingApplications->topLevelItemCount(), 2);
    // The order counts too: the copy under the platform root comes before the one in the home
    // folder, which is found although it lies one folder deeper, in "Old".
    EXPECT_EQ(t->matchingApplications->file(0)->nativePath(), root + QStringLiteral("/Applications/Example.app"));
    EXPECT_EQ(t->matchingApplications->file(1)->nativePath(), dir.filePath(QStringLiteral("home/Applications/Old/Example.app")));
    EXPECT_TRUE(t->RunInstaller->isEnabled());
    // Ticks the copies for the picture only; this test never clicks the run button, so nothing is
    // moved.
    for (int row = 0; row < 2; ++row)
        t->matchingApplications->setCellCheck(t->matchingApplications->topLevelItem(row), 0, true);
    settle();
    shoot(t, QStringLiteral("overview-signed"));

    // The title slides to the contents page and Back slides home again.
    QTest::mouseClick(t->packageName, Qt::LeftButton);
    settle(50);
    // Page 0 is the overview, 1 the contents and 2 the log. The index changes as the slide begins,
    // so it can be checked while Canvas1 still covers the page.
    EXPECT_EQ(t->PagePanel1->currentIndex(), 1);
    t->packageContents->setCurrentRow(1);
    shoot(t, QStringLiteral("contents"));
    QTest::mouseClick(t->fileListBackButton, Qt::LeftButton);
    settle(50);
    EXPECT_EQ(t->PagePanel1->currentIndex(), 0);
    EXPECT_EQ(t->PagePanel1->x(), 0);
    // The snapshot goes when the slide's time is up, so clicks reach the page.
    QTRY_VERIFY_WITH_TIMEOUT(!t->Canvas1->isVisible(), 3000);
}

// pkgutil reads the whole package, which takes a while for a large one: the
// window shows at once that it examines the package and answers meanwhile;
// the results follow.
TEST_F(TesterFixture, TheWindowAnswersWhileThePackageIsExamined) {
    fakePkgutil("Package \"x.pkg\":\n   Status: signed by a certificate trusted by macOS\n   Certificate Chain:\n"
                "    1. Developer ID Installer: Someone (TEAM123456)\n",
                0, kPayload, 0);
    // The check waits until the test lets it go (five seconds at the most).
    const QString go = root + QStringLiteral("/usr/sbin/go");
    // Replaces the script that fakePkgutil has just written but keeps its answer files. The other
    // order would put the quick script back and the examination could end before the test looks.
    // Only the signature check waits; the payload listing answers at once.
    writeExecutable(root + QStringLiteral("/usr/sbin/pkgutil"),
                    "#!/bin/sh\nd=$(dirname \"$0\")\n"
                    "case \"$1\" in\n"
                    "--check-signature) n=0; while [ ! -e \"$d/go\" ] && [ $n -lt 100 ]; do sleep 0.05; n=$((n+1)); done;"
                    " cat \"$d/sig.txt\"; exit $(cat \"$d/sig.rc\");;\n"
                    "--payload-files) cat \"$d/payload.txt\"; exit $(cat \"$d/payload.rc\");;\n"
                    "esac\nexit 2\n");
    writeFile(dir.filePath(QStringLiteral("Example.pkg")), "package");
    auto* t = new installerTester;
    t->setInstallerPackage(fw::FileHandle::make(dir.filePath(QStringLiteral("Example.pkg"))));
    t->show();
    // Checked right after show(), with no wait between, so the window must already report the
    // examination and hold the run button back.
    EXPECT_TRUE(t->isExamining());
    EXPECT_EQ(t->packageCodeSignature->text(), QStringLiteral("Examining the package…"));
    EXPECT_FALSE(t->RunInstaller->isEnabled());
    EXPECT_FALSE(t->signatureChecked());
    shoot(t, QStringLiteral("examining"));
    // The title still slides to the contents page and back.
    QTest::mouseClick(t->packageName, Qt::LeftButton);
    settle(50);
    EXPECT_EQ(t->PagePanel1->currentIndex(), 1);
    QTest::mouseClick(t->fileListBackButton, Qt::LeftButton);
    settle(50);
    EXPECT_EQ(t->PagePanel1->currentIndex(), 0);
    EXPECT_TRUE(t->isExamining());

    // Creating the file ends the loop in the script; its content doesn't matter, because only its
    // existence is tested.
    writeFile(go, "");
    waitForExamination(t);
    EXPECT_FALSE(t->isExamining());
    EXPECT_EQ(t->packageCodeSignature->text(), QStringLiteral("Developer ID Installer: Someone (TEAM123456)"));
    EXPECT_TRUE(t->signatureChecked());
    EXPECT_EQ(rows(t->packageContents), (QStringList{QStringLiteral("/Contents"), QStringLiteral("/Contents/Info.plist")}));
    EXPECT_TRUE(t->RunInstaller->isEnabled());
    shoot(t, QStringLiteral("examined"));

    // Closed while it examines, the window waits for the tools and goes.
    QFile::remove(go);
    writeFile(dir.filePath(QStringLiteral("Second.pkg")), "package");
    auto* second = new installerTester;
    second->setInstallerPackage(fw::FileHandle::make(dir.filePath(QStringLiteral("Second.pkg"))));
    EXPECT_TRUE(second->isExamining());
    // Released just before the delete, with no event loop in between, so the destructor may still
    // meet running tools. Without the file it could have to wait out the script's whole loop.
    writeFile(go, "");
    delete second;
    delete t;
}

// Absolute and climbing paths are what make a package hostile: each is shown
// as the payload holds it, marked, and none becomes the title.
TEST_F(TesterFixture, PathsThatLeadOutsideAreShownAsTheyStandAndMarked) {
    fakePkgutil("", 1,
                ".\n/etc/x\n./Example.app\n./Example.app/Contents\n../y\n./Example.app/../../z\n"
                "./Example.app/Contents/../Contents/Info.plist\n/\n",
                0);
    writeFile(dir.filePath(QStringLiteral("Hostile.pkg")), "package");
    installerTester* t = open(dir.filePath(QStringLiteral("Hostile.pkg")));
    EXPECT_EQ(t->packageName->text(), QStringLiteral("Example.app \u27E9 "));
    const QString mark = QStringLiteral("  \u26A0 leads outside the install location");
    EXPECT_EQ(rows(t->packageContents),
              (QStringList{QStringLiteral("/etc/x") + mark, QStringLiteral("/Contents"), QStringLiteral("../y") + mark,
                           QStringLiteral("./Example.app/../../z") + mark, QStringLiteral("/Contents/../Contents/Info.plist"),
                           QStringLiteral("/") + mark}));
    // The rows marked in the list above, counted from 0: "/etc/x", "../y", the climbing "z" and
    // "/".
    for (int row : {0, 2, 3, 5})
        EXPECT_EQ(t->packageContents->item(row)->foreground().color(), QColor(200, 0, 0)) << row;
    // NoBrush means that no colour was set, so an ordinary row keeps the one from the palette.
    EXPECT_EQ(t->packageContents->item(1)->foreground().style(), Qt::NoBrush);
    QTest::mouseClick(t->packageName, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!t->Canvas1->isVisible(), 3000);
    shoot(t, QStringLiteral("hostile-contents"));

    // Nothing safe at all: the title says so, naming the entry, and nothing is looked for.
    fakePkgutil("", 1, ".\n../../evil.app\n/etc/x\n", 0);
    writeFile(dir.filePath(QStringLiteral("Evil.pkg")), "package");
    installerTester* evil = open(dir.filePath(QStringLiteral("Evil.pkg")));
    EXPECT_EQ(evil->packageName->text(),
              QStringLiteral("The payload holds no safe item (\u201C../../evil.app\u201D leads outside) \u27E9 "));
    EXPECT_EQ(evil->installedCopiesTitle->text(), QStringLiteral("No installed copies are looked for"));
    EXPECT_EQ(evil->windowTitle(), QStringLiteral("Evil.pkg"));
    EXPECT_EQ(evil->matchingApplications->topLevelItemCount(), 0);
    EXPECT_FALSE(evil->RunInstaller->isEnabled());
    shoot(evil, QStringLiteral("hostile-nothing-safe"));
}

// Runs a table of failing checks through the same steps, then files that aren't regular ones. The
// signer field shows the tool's "Status: " line; output without one is shown behind that prefix,
// so "Error: not a package" becomes "Status: Error: not a package".
TEST_F(TesterFixture, AFailedCheckShowsItsStatusAndAToolErrorOffersNothingToInstall) {
    // One row holds both scripted answers with their exit codes, and what the window should make
    // of them. The name labels failures and the screenshot.
    struct Case {
        const char* name;
        QByteArray signature;
        int signatureCode;
        QByteArray payload;
        int payloadCode;
        QString signer;
        bool installable;
    } cases[] = {
        // A "1. " line of a failed check names no signer; the store form of
        // the installer refuses such a package, so no install is offered.
        {"unsigned", "Package \"x.pkg\":\n   Status: no signature\n", 1, kPayload, 0, QStringLiteral("Status: no signature"), false},
        {"broken", "Package \"x.pkg\":\n   Status: package is invalid (checksum)\n    1. Somebody\n", 1, kPayload, 0,
         QStringLiteral("Status: package is invalid (checksum)"), false},
        {"garbage", "Error: not a package\n", 1, "Error: x.pkg: not a xar archive\n", 1, QStringLiteral("Status: Error: not a package"), false},
    };
    for (const Case& c : cases) {
        fakePkgutil(c.signature, c.signatureCode, c.payload, c.payloadCode);
        writeFile(dir.filePath(QStringLiteral("x.pkg")), "x");
        installerTester* t = open(dir.filePath(QStringLiteral("x.pkg")));
        EXPECT_FALSE(t->signatureChecked()) << c.name;
        EXPECT_EQ(t->packageCodeSignature->text(), c.signer) << c.name;
        EXPECT_EQ(t->RunInstaller->isEnabled(), c.installable) << c.name;
        EXPECT_EQ(t->windowTitle(), QStringLiteral("x.pkg")) << c.name;
        // When the listing itself fails, its output becomes the single contents row, and the title
        // falls back to the file name of the package.
        if (c.payloadCode != 0) {
            EXPECT_EQ(rows(t->packageContents), QStringList{QStringLiteral("Error: x.pkg: not a xar archive")});
            EXPECT_EQ(t->packageName->text(), QStringLiteral("x.pkg"));
            EXPECT_EQ(t->installedCopiesTitle->text(), QStringLiteral("No installed copies are looked for"));
        }
        shoot(t, QString::fromLatin1(c.name));
        // Deleted before the next case rewrites the script's answers and the same x.pkg, so just
        // one tester at a time works with them.
        delete t;
    }
    // Nothing but a regular file reaches the tools.
    fakePkgutil("", 0, kPayload, 0);
    QDir().mkpath(dir.filePath(QStringLiteral("Folder.pkg")));
    // Opening a pipe for reading blocks until somebody writes to it, so a window that tried to
    // read this one could hang. The assertion makes sure the pipe exists; otherwise the loop would
    // test a missing file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("Pipe.pkg"))).constData(), 0600), 0);
    // A link that points to itself never resolves to a file.
    QFile::link(dir.filePath(QStringLiteral("Loop.pkg")), dir.filePath(QStringLiteral("Loop.pkg")));
    for (const char* name : {"Folder.pkg", "Pipe.pkg", "Loop.pkg"}) {
        installerTester* t = open(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(t->packageCodeSignature->text().contains(QStringLiteral("is not an installer package file"))) << name;
        EXPECT_FALSE(t->RunInstaller->isEnabled()) << name;
        delete t;
    }
}

// Two windows open at once must not mix their logs, and each logged line ends with a line break.
// The second half makes a window by its registered class name, with no package set.
TEST_F(TesterFixture, EachTesterLogsOnlyItsOwnLinesAndABareTesterCannotInstall) {
    auto* a = new installerTester;
    auto* b = new installerTester;
    a->addLog(QStringLiteral("one"));
    b->addLog(QStringLiteral("two"));
    a->addLog(QStringLiteral("three"));
    settle();
    EXPECT_EQ(a->log->toPlainText(), QStringLiteral("one\nthree\n"));
    EXPECT_EQ(b->log->toPlainText(), QStringLiteral("two\n"));
    delete a;
    delete b;

    // Relies on registerInstallerTester in SetUp having made the class name known. The window
    // isn't deleted here; TearDown finds it among the top-level widgets.
    QWidget* bare = WindowClasses::make(QStringLiteral("installerTester"));
    auto* tester = qobject_cast<installerTester*>(bare);
    ASSERT_NE(tester, nullptr);
    tester->show();
    EXPECT_EQ(tester->classIdentifier(), QStringLiteral("installerTester"));
    EXPECT_EQ(tester->packageName->text(), QStringLiteral("PackageTitle"));
    EXPECT_FALSE(tester->RunInstaller->isEnabled());
    // Called directly, because a click on the disabled button wouldn't reach the action; the
    // action itself has to stop when there is no package.
    tester->RunInstaller_Action(); // nothing happens, nothing is raised
    EXPECT_FALSE(tester->runStarted());
    shoot(tester, QStringLiteral("bare"));
}

// A scripted installer prints awkward lines, and the test compares the log by position. The prefix
// "installer: " is cut once, from the front, so "installer: twice installer: kept" is logged as
// "twice installer: kept". Gone.app is logged like the others but isn't revealed, since nothing
// exists at that path.
TEST_F(TesterFixture, InstallerLinesAreLoggedAndOnlyExistingItemsUnderTheRootRevealed) {
    fakePkgutil("   Status: signed\n    1. Signer\n", 0, kPayload, 0);
    fixtures::writeApplication(root + QStringLiteral("/Applications/Example.app"), QStringLiteral("Example"),
                               QStringLiteral("com.example.app"));
    QDir().mkpath(dir.filePath(QStringLiteral("outside.app")));
    // A store of 1048576 characters, of which the script prints the first 200000 as one line. The
    // log has to shorten it to fewer than 70000.
    const QByteArray longLine(1 << 20, 'x');
    writeExecutable(root + QStringLiteral("/usr/sbin/installer"),
                    "#!/bin/sh\n"
                    "echo 'installer: Package name is Example'\n"
                    "echo 'installer: Bundle com.example.app installed at /Applications/Example.app'\n"
                    "echo 'installer: Bundle com.example.gone installed at /Applications/Gone.app'\n"
                    "echo 'installer: Bundle com.example.out installed at /../../outside.app'\n"
                    "echo 'installer: Bundle nothing'\n"
                    "echo 'installer: twice installer: kept'\n"
                    "printf '%s\\n' '" + longLine.left(200000) + "'\n"
                    "echo 'installer: The install was successful.'\n");
    // The name holds spaces, a command substitution, quotes, backticks and one backslash, which a
    // shell would act on. The log must show it unchanged.
    writeFile(dir.filePath(QStringLiteral("Pay $(x) \"q\" `b` \\.pkg")), "x");
    installerTester* t = open(dir.filePath(QStringLiteral("Pay $(x) \"q\" `b` \\.pkg")));
    ASSERT_TRUE(t->RunInstaller->isEnabled());
    QTest::mouseClick(t->RunInstaller, Qt::LeftButton);
    EXPECT_TRUE(t->runStarted());
    // Disabled as soon as the run starts, so a second click can't start another installation.
    EXPECT_FALSE(t->RunInstaller->isEnabled());
    // Waits for the installer itself; its text may reach the log only once events are processed,
    // hence the repeated check that follows.
    installerTester::waitForInstallations();
    // A long line takes the log a while to lay out.
    QTRY_VERIFY_WITH_TIMEOUT(t->log->toPlainText().contains(QStringLiteral("The install was successful.")), 20000);
    const QStringList lines = t->log->toPlainText().split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 13);
    EXPECT_EQ(lines[0], QString(49, QLatin1Char('/')));
    EXPECT_EQ(lines[1], QStringLiteral("//  Testing the installer"));
    EXPECT_EQ(lines[4], dir.filePath(QStringLiteral("Pay $(x) \"q\" `b` \\.pkg")));
    EXPECT_EQ(lines[5], QStringLiteral("Package name is Example"));
    EXPECT_EQ(lines[6], QStringLiteral("Bundle com.example.app installed at /Applications/Example.app"));
    EXPECT_EQ(lines[10], QStringLiteral("twice installer: kept"));
    EXPECT_LT(lines[11].size(), 70000);
    EXPECT_EQ(lines[12], QStringLiteral("The install was successful."));
    EXPECT_EQ(t->PagePanel1->currentIndex(), 2);
    ASSERT_EQ(revealed.size(), 1);
    // Compared in canonical form, because the temporary folder may itself be reached through a
    // symbolic link.
    EXPECT_EQ(revealed[0].toLocalFile(), QFileInfo(root + QStringLiteral("/Applications/Example.app")).canonicalFilePath());
}

// The whole road: a package that productbuild signed, the real pkgutil
// and installer, a copy moved to the Trash through the block plug-in.
TEST_F(TesterFixture, SignedPackageInstallsAfterTheTickedCopyGoesToTheTrash) {
#ifdef CRATELOOM_TESSARINE
    BlockPlugin::load(QFileInfo(QStringLiteral(CRATELOOM_TESSARINE)).absolutePath());
#endif
    // Stops here without the plug-in, because moving the ticked copy to the Trash depends on it.
    ASSERT_TRUE(BlockPlugin::available());
    for (const char* tool : {"/usr/bin/productbuild", "/usr/sbin/pkgutil", "/usr/sbin/installer"})
        stageTool(QString::fromLatin1(tool));
    // The identities must exist before productbuild runs, since it signs with the installer label
    // from this set. Both objects live to the end of the test, so they also cover the later checks
    // and installer runs.
    fixtures::TestIdentities identities(dir.filePath(QStringLiteral("ids")), dir.filePath(QStringLiteral("trust")));
    identities.addStandardSet();
    fixtures::IdentityEnvironment environment(dir.filePath(QStringLiteral("ids")), dir.filePath(QStringLiteral("trust")));
    const QString source = dir.filePath(QStringLiteral("src/Example.app"));
    fixtures::writeApplication(source, QStringLiteral("Example"), QStringLiteral("com.example.app"));
    const QString package = dir.filePath(QStringLiteral("Example.pkg"));
    ShellProcess build;
    build.execute(QStringLiteral("/usr/bin/productbuild"),
                  {QStringLiteral("--component"), source, QStringLiteral("/Applications"), QStringLiteral("--sign"),
                   fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdInstaller), package,
                   QStringLiteral("--timestamp=none")});
    ASSERT_EQ(build.exitCode(), 0) << build.result().toStdString();
    const QString installedCopy = root + QStringLiteral("/Applications/Example.app");
    // Written before the package is opened, as the examination gathers the copies. Its identifier
    // differs from that of the packaged application, yet the copy is expected in the list.
    fixtures::writeApplication(installedCopy, QStringLiteral("Example"), QStringLiteral("com.example.app.old"));

    installerTester* t = open(package);
    EXPECT_TRUE(t->signatureChecked());
    EXPECT_EQ(t->windowTitle(), QStringLiteral("Example.pkg"));
    EXPECT_TRUE(t->packageCodeSignature->text().startsWith(QStringLiteral("Developer ID Installer: "))) << t->packageCodeSignature->text().toStdString();
    ASSERT_EQ(t->matchingApplications->topLevelItemCount(), 1);
    t->matchingApplications->setCellCheck(t->matchingApplications->topLevelItem(0), 0, true);
    QTest::mouseClick(t->RunInstaller, Qt::LeftButton);
    // Waits up to 100 times 50 ms, about five seconds, until the block is gone and the
    // installation has finished. Events must run meanwhile, because the Trash step and the
    // installation follow one another through them.
    for (int i = 0; i < 100 && (t->myBlock || !InstallerTesterTest::installationFinished(*t)); ++i)
        settle(50);
    installerTester::waitForInstallations();
    settle(300);
    const QString text = t->log->toPlainText();
    EXPECT_TRUE(text.contains(installedCopy + QStringLiteral(" marked for deletion."))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("The install was successful."))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Bundle com.example.app installed at /Applications/Example.app"))) << text.toStdString();
    EXPECT_EQ(t->myBlock, nullptr);
    // The old copy is in the Trash; the package's copy is installed and revealed.
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("home/.local/share/Trash/files"))).exists(QStringLiteral("Example.app")));
    // The old copy has left this path, so a file found here now was put there by the package.
    EXPECT_TRUE(QFileInfo::exists(installedCopy + QStringLiteral("/Contents/Info.plist")));
    ASSERT_EQ(revealed.size(), 1);
    shoot(t, QStringLiteral("log-after-run"));

    // One byte changed: the check fails, and the store form of the installer
    // that a run uses refuses it, so the window offers no install: a click
    // on the button does nothing and asks nothing.
    QFile f(package);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // A byte of the signature, past the table of contents and the checksum.
    std::uint64_t tocLength = 0;
    // Reads eight bytes, highest first. Bytes ending in 0x01 0xF4 give 1 * 256 + 244 = 500. The
    // cast to an unsigned byte matters where char is signed: 0xF4 would otherwise widen to a
    // negative number and set all the upper bits.
    for (int i = 8; i < 16; ++i)
        tocLength = (tocLength << 8) | std::uint8_t(bytes[i]);
    // With a table length of 500 this is 28 + 500 + 20 + 40 = 588. The table keeps its length and
    // content, so the package can still be listed and only the signature is damaged.
    const qsizetype at = 28 + qsizetype(tocLength) + 20 + 40;
    // An exclusive or with a value other than zero changes the byte whatever it held.
    bytes[at] = char(bytes[at] ^ 0x5a);
    // Back to the start to write over the old content. The length is the same, so nothing of the
    // old file remains behind it and it needs no truncating.
    f.seek(0);
    f.write(bytes);
    f.close();
    installerTester* tampered = open(package);
    EXPECT_FALSE(tampered->signatureChecked());
    EXPECT_TRUE(tampered->packageCodeSignature->text().startsWith(QStringLiteral("Status: "))) << tampered->packageCodeSignature->text().toStdString();
    EXPECT_EQ(tampered->windowTitle(), QStringLiteral("Example.pkg"));
    EXPECT_FALSE(tampered->RunInstaller->isEnabled());
    EXPECT_FALSE(tampered->RunInstaller->toolTip().isEmpty());
    // Sent to the disabled button on purpose: no run may start, and no dialog may have been shown
    // up to this point of the test.
    QTest::mouseClick(tampered->RunInstaller, Qt::LeftButton);
    EXPECT_FALSE(tampered->runStarted());
    EXPECT_TRUE(dialogs.shown().isEmpty());
    // Runs the installer without the window, to show that the disabled button agrees with what the
    // tool itself decides about this package.
    ShellProcess store;
    store.execute(QStringLiteral("/usr/sbin/installer"),
                  {QStringLiteral("-store"), QStringLiteral("-pkg"), package, QStringLiteral("-target"), QStringLiteral("/")});
    EXPECT_NE(store.exitCode(), 0) << "what the window doesn't offer, the installer refuses: " << store.result().toStdString();
    shoot(tampered, QStringLiteral("tampered-no-install"));
}

} // namespace

namespace {

// Without the administrator runner the log says so in a sentence; the
// package opened again (restoration, then the command line) stays in one window.
TEST_F(TesterFixture, WithoutTheRunnerTheLogSaysSoAndAPackageOpensOnce) {
    fakePkgutil("   Status: signed\n    1. Signer\n", 0, kPayload, 0);
    const QString package = dir.filePath(QStringLiteral("Example.pkg"));
    writeFile(package, "x");
    const QString missing = dir.filePath(QStringLiteral("no-such-runner"));
    // Replaces the runner from SetUp with a path where nothing exists; TearDown clears the
    // variable as usual.
    qputenv(PrivilegedRunner::kEnvironmentVariable, missing.toUtf8());

    ToolWindows::showInstallerTester(fw::FileHandle::make(package));
    // The same file with an extra "./" in its path. Comparing the raw path texts would miss the
    // match and open a second window.
    ToolWindows::showInstallerTester(fw::FileHandle::make(dir.filePath(QStringLiteral("./Example.pkg"))));
    QList<installerTester*> testers;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<installerTester*>(w))
            testers << t;
    ASSERT_EQ(testers.size(), 1);
    installerTester* t = testers[0];
    EXPECT_TRUE(t->isVisible());
    waitForExamination(t);

    ASSERT_TRUE(t->RunInstaller->isEnabled());
    QTest::mouseClick(t->RunInstaller, Qt::LeftButton);
    installerTester::waitForInstallations();
    const QString sentence = QStringLiteral("The administrator runner \"%1\" could not be started: ").arg(missing);
    QTRY_VERIFY_WITH_TIMEOUT(t->log->toPlainText().contains(sentence), 10000);
    const QString log = t->log->toPlainText();
    // The log should carry the plain sentence alone, so neither the name of a raw error key nor
    // the brace of a printed dictionary may appear anywhere in it.
    EXPECT_FALSE(log.contains(QStringLiteral("NSAppleScriptError"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QLatin1Char('{'))) << log.toStdString();
    // The slide to the log page ends before the window closes.
    QTRY_VERIFY_WITH_TIMEOUT(t->Canvas1->isHidden(), 10000);
    shoot(t, QStringLiteral("no-runner"));

    // Closed, the package opens in a new window.
    t->close();
    ToolWindows::showInstallerTester(fw::FileHandle::make(package));
    // Counts visible windows other than the closed one, which may still be among the top-level
    // widgets. After close() the old pointer is compared but no longer followed.
    int open = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* other = qobject_cast<installerTester*>(w); other && other != t && other->isVisible())
            ++open;
    EXPECT_EQ(open, 1);
}

} // namespace
