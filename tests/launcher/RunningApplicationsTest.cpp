// The workspace's running applications: real processes started from
// generated bundles, hostile bundles told by the probe, and the launcher's
// Running list over them end to end.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <sys/stat.h>

#include "LauncherFixture.h"
#include "macos/VolumeInfo.h"
#include "shell/prefsWindow.h"
#include "nativeui/TWSearchField.h"
#include "support/TestFiles.h"

namespace {

// Two sources feed the list in these tests. Some tests clear the probe and start real children,
// which end up in started. The others leave the probe in place and describe processes through the
// fixture's runs() and processes, with nothing running.
class RunningApplicationsTest : public LauncherFixture {
protected:
    void TearDown() override {
        // kill() only sends the signal; waitForFinished() sees the child end, for at most five
        // seconds each. This comes before the base teardown, so that the children are gone before
        // the fixture takes down its own state.
        for (QProcess* p : started) {
            p->kill();
            p->waitForFinished(5000);
            delete p;
        }
        LauncherFixture::TearDown();
    }
    // A bundle whose program is a copy of sleep, started and left running.
    QString startBundle(const QString& name, const QString& identifier, const QString& bundleName = {}) {
        const QString bundle = temp.filePath(QStringLiteral("apps/") + name + QStringLiteral(".app"));
        std::vector<std::pair<QString, QString>> keys;
        // Without a bundleName the key is left out of Info.plist altogether, and the list then
        // takes the name from the bundle's folder: Runner.app shows as Runner.
        if (!bundleName.isEmpty())
            keys.push_back({QStringLiteral("CFBundleName"), bundleName});
        fixtures::writeApplication(bundle, QStringLiteral("Tool"), identifier, fixtures::plainExecutable(),
                                   QStringLiteral("APPL"), keys);
        const QString program = bundle + QStringLiteral("/Contents/MacOS/Tool");
        // QFile::copy does not overwrite, so the placeholder program has to go before sleep can
        // take its place.
        QFile::remove(program);
        EXPECT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        auto* process = new QProcess;
        // The child sleeps for 60 seconds and then ends by itself, so a test has to look at the
        // list within that minute.
        process->start(program, {QStringLiteral("60")});
        // Waiting here means the child already runs the bundle's own program when the caller asks
        // for the list.
        EXPECT_TRUE(process->waitForStarted(5000));
        // From here on the list owns the process, and TearDown deletes it.
        started << process;
        return bundle;
    }
    // One more process of a bundle already made.
    void startAgain(const QString& bundle) {
        auto* process = new QProcess;
        process->start(bundle + QStringLiteral("/Contents/MacOS/Tool"), {QStringLiteral("60")});
        EXPECT_TRUE(process->waitForStarted(5000));
        started << process;
    }
    // The list holds every process of the machine: names and identifiers
    // carry this process's number, so that another copy of these tests
    // running at the same time adds rows of its own instead of matching ours.
    static QString own(const QString& text) {
        // With process number 4242, org.example.sleep becomes org.example.sleep4242.
        return text + QString::number(QCoreApplication::applicationPid());
    }
    // Gives the first entry with exactly this bundle path, or null. The pointer leads into the
    // caller's list, so that list must be kept in a variable for as long as the result is used.
    static const macos::RunningApplication* find(const QList<macos::RunningApplication>& apps, const QString& path) {
        for (const macos::RunningApplication& a : apps)
            if (a.bundlePath == path)
                return &a;
        return nullptr;
    }
    QList<QProcess*> started;
};

TEST_F(RunningApplicationsTest, ProcessesOfBundlesAreListedOncePerBundle) {
    // An empty probe makes the workspace look at the machine's real processes, which startBundle
    // needs for its children to be seen.
    macos::setRunningProcessProbe({});
    const QString identifier = own(QStringLiteral("org.example.sleep"));
    const QString one = startBundle(QStringLiteral("SleepOne"), identifier, QStringLiteral("Sleepy One"));
    startAgain(one);
    const QString two = startBundle(QStringLiteral("SleepTwo"), own(QStringLiteral("org.example.other")));
    const QList<macos::RunningApplication> apps = macos::NSWorkspace::sharedWorkspace()->runningApplications();
    const macos::RunningApplication* a = find(apps, one);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->localizedName, QStringLiteral("Sleepy One"));
    EXPECT_EQ(a->bundleIdentifier, identifier);
    EXPECT_GT(a->processIdentifier, 0);
    int seen = 0;
    // Counts entries by path: two processes run from the first bundle, yet they must fold into a
    // single entry.
    for (const macos::RunningApplication& x : apps)
        seen += x.bundlePath == one;
    EXPECT_EQ(seen, 1);
    ASSERT_NE(find(apps, two), nullptr);
    // The run's destination check counts the processes, not the bundles.
    EXPECT_EQ(macos::runningApplicationsWithBundleIdentifier(identifier.toUpper()), 2);
    EXPECT_EQ(macos::runningApplicationsWithBundleIdentifier(QStringLiteral("org.example.absent")), 0);
}

// Each bundle carries one kind of trouble in its Info.plist or in its program's path. All of them
// are listed in a single call, so one bad bundle must neither stop the listing nor hide the
// others.
TEST_F(RunningApplicationsTest, NamesFallBackAndHostileInfoPlistsAreReadWithinBounds) {
    const QString root = temp.filePath(QStringLiteral("apps/"));
    // Makes the folders only. Each case then puts its own Info.plist in place, or something that
    // merely has that name.
    auto bundle = [&](const QString& name) {
        QDir().mkpath(root + name + QStringLiteral("/Contents/MacOS"));
        return root + name;
    };
    // Both names are given, so the expected "Shown Name" proves that CFBundleDisplayName wins over
    // CFBundleName.
    const QString display = makeApp(QStringLiteral("Display.app"), QStringLiteral("org.example.display"), false,
                                    {{QStringLiteral("CFBundleDisplayName"), QStringLiteral("Shown Name")},
                                     {QStringLiteral("CFBundleName"), QStringLiteral("Plain Name")}});
    const QString fifo = bundle(QStringLiteral("Fifo.app"));
    // A plain open of a pipe for reading waits until some writer comes, and here none ever does.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo + QStringLiteral("/Contents/Info.plist")).constData(), 0600), 0);
    const QString huge = bundle(QStringLiteral("Huge.app"));
    {
        QFile f(huge + QStringLiteral("/Contents/Info.plist"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Growing an empty file gives 100 MiB of zeros without writing them, so the case is cheap
        // to set up but costly for a reader that takes in the whole file.
        ASSERT_TRUE(f.resize(100 * 1024 * 1024));
    }
    const QString garbage = bundle(QStringLiteral("Garbage.app"));
    testfiles::writeFile(garbage + QStringLiteral("/Contents/Info.plist"), QByteArray(4096, '\x9c'));
    const QString deep = bundle(QStringLiteral("Deep.app"));
    // 100,000 arrays opened and never closed: a parser that calls itself for each level could run
    // out of stack here.
    testfiles::writeFile(deep + QStringLiteral("/Contents/Info.plist"),
                         "<plist>" + QByteArray("<array>").repeated(100000) + "</plist>");
    const QString icon = makeApp(QStringLiteral("Icon.app"), QStringLiteral("org.example.icon"), false,
                                 {{QStringLiteral("CFBundleIconFile"), QStringLiteral("../../x")}});
    const QString gone = makeApp(QStringLiteral("Gone.app"), QStringLiteral("org.example.gone"));
    for (const QString& b : {display, fifo, huge, garbage, deep, icon})
        runs(b);
    // None of these four may be listed. Linux adds " (deleted)" to the path of a running program
    // whose file was removed; the others are a relative path, a folder called just ".app" with no
    // name before it, and a folder without the .app ending.
    processes.append({77, gone + QStringLiteral("/Contents/MacOS/Tool (deleted)"), QStringLiteral("Tool")});
    processes.append({78, QStringLiteral("relative/X.app/Contents/MacOS/Tool"), QStringLiteral("Tool")});
    processes.append({79, root + QStringLiteral(".app/Contents/MacOS/Tool"), QStringLiteral("Tool")});
    processes.append({80, root + QStringLiteral("Loose/Contents/MacOS/Tool"), QStringLiteral("Tool")});

    QElapsedTimer timer;
    timer.start();
    const QList<macos::RunningApplication> apps = macos::NSWorkspace::sharedWorkspace()->runningApplications();
    EXPECT_LT(timer.elapsed(), 5000);
    QStringList names;
    // Joining name and identifier shows both fallbacks in one string: "Fifo|" is the folder's name
    // with an empty identifier, because nothing could be read from the pipe.
    for (const macos::RunningApplication& a : apps)
        names << a.localizedName + QLatin1Char('|') + a.bundleIdentifier;
    // The comparison is exact, so it also proves that the four odd processes above are absent and
    // that the order is the one in which the bundles were added.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Shown Name|org.example.display"), QStringLiteral("Fifo|"),
                                  QStringLiteral("Huge|"), QStringLiteral("Garbage|"), QStringLiteral("Deep|"),
                                  QStringLiteral("Icon|org.example.icon")}));
    // Bundle paths are macOS paths where they lie under the platform root.
    EXPECT_EQ(apps.first().bundleURLPath, display);
    // An icon file that leads outside the bundle gives the plain application icon.
    macos::AutoreleasePool pool;
    EXPECT_NE(apps.last().icon(), nullptr);
}

TEST_F(RunningApplicationsTest, AThousandRunningBundlesAreListedInBoundedTime) {
    for (int i = 0; i < 1000; ++i) {
        const QString b = temp.filePath(QStringLiteral("apps/Many%1.app").arg(i));
        // Bundle 7 is Many7.app with the identifier org.example.m7. Path and identifier differ for
        // every bundle, so no two may fold together and the count must be exactly 1000.
        testfiles::writeFile(b + QStringLiteral("/Contents/Info.plist"),
                             QStringLiteral("<plist><dict><key>CFBundleIdentifier</key><string>org.example.m%1</string>"
                                            "</dict></plist>")
                                 .arg(i)
                                 .toUtf8());
        runs(b);
    }
    // Started after the bundles are written, so the ten seconds cover the listing alone.
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(macos::NSWorkspace::sharedWorkspace()->runningApplications().size(), 1000);
    EXPECT_LT(timer.elapsed(), 10000);
}

// End to end: a program started from a bundle shows under Running; an Apple
// identifier waits for the preferences' box; Open opens its settings.
TEST_F(RunningApplicationsTest, AStartedApplicationIsListedAndOpened) {
    macos::setRunningProcessProbe({});
    const QString name = own(QStringLiteral("Runner"));
    const QString mine = startBundle(name, QStringLiteral("com.apple.runner"));
    openWindow::setListFilter(0);
    openWindow* w = showLauncher();
    chooseSegment(w, 1);
    // The identifier begins with com.apple, so the row has to be missing although its process is
    // already running.
    EXPECT_FALSE(rowNames(w).contains(name));
    prefsWindow* prefs = prefsWindow::instance();
    auto* apple = prefs->findChild<QCheckBox*>(QStringLiteral("ignoreAppleApps"));
    ASSERT_NE(apple, nullptr);
    // Ticking the box is what brings the com.apple row into the list.
    apple->setChecked(true);
    // Looks again every 10 ms, about five seconds in all. qWait keeps the event loop turning,
    // without which the list could not refresh.
    for (int i = 0; i < 500 && !rowNames(w).contains(name); ++i)
        QTest::qWait(10);
    ASSERT_TRUE(rowNames(w).contains(name));
    // Typing the full name leaves our row first and selected, and the selected row is what Open
    // acts on.
    QTest::keyClicks(w->searchField, name);
    ASSERT_EQ(selectedRow(w), 0);
    // The window is destroyed after Open. The guard turns null at that moment, while w is left
    // dangling and must not be used below.
    QPointer<openWindow> guard(w);
    w->openButton->click();
    for (int i = 0; i < 500 && guard; ++i)
        QTest::qWait(10);
    EXPECT_TRUE(guard.isNull());
    ASSERT_EQ(TWDocumentController::count(), 1);
    EXPECT_EQ(TWDocumentController::documents().first()->file()->nativePath(), mine);
    prefs->close();
}

} // namespace
