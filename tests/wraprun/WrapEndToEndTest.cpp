// A whole wrap of a generated application with the real steps and the
// platform root's tools: the copy carries the document's values, is cleaned,
// has its permissions reset, is signed so that a deep strict verification
// accepts it (and rejects it after a single changed byte), and is packaged
// both as a zip archive and as an installer package. A cancelled run leaves
// no thread and no tool behind.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "document/DocumentSettings.h"
#include "executables/MachO.h"
#include "framework/ChildProcess.h"
#include "icons/iconGen.h"
#include "macos/AppKit.h"
#include "support/IconFixtures.h"
#include "macos/PlatformRoot.h"
#include "support/GeneratedApp.h"
#include "support/MachOBuilder.h"
#include "support/SignableMachO.h"
#include "support/WrapJob.h"

// Readable failures.
#include "support/QtPrinters.h"

namespace {

struct ToolResult {
    int code = -1;
    QString output;
};

// Runs a program to its end with merged output; macOS tools by their macOS
// path. Started as the program starts its tools, by fork and exec, so that a
// thread-checking build still sees what this thread does afterwards.
ToolResult runProgram(const QString& program, const QStringList& arguments) {
    fw::ToolStart start;
    start.program = program.startsWith(QLatin1Char('/')) ? macos::platformPath(program) : program;
    start.arguments = arguments;
    const fw::Expected<fw::ToolRun> run = fw::runTool(start);
    if (!run)
        return {-1, run.error().message};
    return {run->exitedNormally ? run->exitCode : -1, QString::fromUtf8(run->output)};
}

ToolResult strictVerify(const QString& app) {
    return runProgram(QStringLiteral("/usr/bin/codesign"),
                      {QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"), app});
}

// The processes whose parent is this process, zombies included.
QStringList childProcesses() {
    QStringList children;
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!pid.front().isDigit())
            continue;
        QFile status(QStringLiteral("/proc/") + pid + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        QString name;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                name = QString::fromUtf8(line.mid(5)).trimmed();
            if (line.startsWith("PPid:") && QString::fromUtf8(line.mid(5)).trimmed() == self)
                children << pid + QLatin1Char(' ') + name;
        }
    }
    return children;
}

// The command lines (arguments joined by blanks) of this process's children.
QStringList childCommandLines() {
    QStringList lines;
    for (const QString& child : childProcesses()) {
        QFile cmdline(QStringLiteral("/proc/") + child.section(QLatin1Char(' '), 0, 0) + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly))
            lines << QString::fromUtf8(cmdline.readAll()).replace(QChar(0), QLatin1Char(' ')).trimmed();
    }
    return lines;
}

// The threads of this process by name.
QStringList threads() {
    QStringList names;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/") + task + QStringLiteral("/comm"));
        // A thread that ended between the listing and the read is no thread.
        // The thread that starts tools lasts as long as the program, by design.
        if (comm.open(QIODevice::ReadOnly))
            if (const QString name = QString::fromUtf8(comm.readAll()).trimmed(); name != QLatin1String(fw::kToolStarterThreadName))
                names << name;
    }
    names.sort();
    return names;
}

// The threads running now that were not running before (by name, each
// counted): an earlier test's thread that ends meanwhile is not the run's.
QStringList threadsAddedSince(QStringList before) {
    QStringList added;
    for (const QString& name : threads())
        if (!before.removeOne(name))
            added << name;
    return added;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every item under root with its kind, mode and content digest (a link by
// its destination), so that any change to a tree shows.
QStringList fingerprint(const QString& root) {
    QStringList items;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        QString what = QString::number(st.st_mode, 8);
        if (S_ISLNK(st.st_mode))
            what += QStringLiteral(" -> ") + QFile::symLinkTarget(path);
        else if (S_ISREG(st.st_mode))
            what += QLatin1Char(' ') + QString::fromLatin1(QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256).toHex());
        items << path.mid(root.size()) + QLatin1Char(' ') + what;
    }
    items.sort();
    return items;
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class WrapEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        identities = std::make_unique<fixtures::WrapIdentities>(tmp.filePath(QStringLiteral("identities")));
    }

    // Records every message, from whichever thread posts it.
    void record(WrapEngine& engine) {
        QObject::connect(
            &engine, &WrapEngine::message, &engine,
            [this](int type, const fw::Variant& value) {
                QMutexLocker lock(&mutex);
                messages.append({type, value.isText() ? value.get<QString>() : value.toText()});
            },
            Qt::DirectConnection);
        QObject::connect(
            &engine, &WrapEngine::banner, &engine,
            [this](const QString&, const QString& subtitle) {
                QMutexLocker lock(&mutex);
                banner = subtitle;
            },
            Qt::DirectConnection);
        QObject::connect(
            &engine, &WrapEngine::finished, &engine,
            [this](bool wasCancelled, const QString& error) {
                QMutexLocker lock(&mutex);
                finished = true;
                cancelled = wasCancelled;
                finishError = error;
            },
            Qt::DirectConnection);
    }

    QStringList texts(int type) {
        QMutexLocker lock(&mutex);
        QStringList out;
        for (const auto& [t, text] : messages)
            if (t == type)
                out << text;
        return out;
    }

    QTemporaryDir tmp;
    std::unique_ptr<fixtures::WrapIdentities> identities;
    QMutex mutex;
    QList<QPair<int, QString>> messages;
    QString banner;
    bool finished = false, cancelled = false;
    QString finishError;
};

TEST_F(WrapEndToEnd, WrapSignsCleansAndPackagesTheCopy) {
    fixtures::GeneratedAppSpec spec;
    spec.executables = 6;
    const fixtures::GeneratedApp source = fixtures::generateApp(tmp.filePath(QStringLiteral("Source folder")), spec);
    ASSERT_FALSE(source.path.isEmpty());
    const QStringList sourceBefore = fingerprint(source.path);
    const QString destination = tmp.filePath(QStringLiteral("Wrapped \"out\" $(x)"));
    auto engine = fixtures::wrapEngine(
        fixtures::wrapSnapshot(source.path,
                               fixtures::wrapSettings(identities->signingIdentity(), fixtures::kPackageInstallerAndZip)),
        destination);
    record(*engine);
    // The bar moves at each step and with each signed item, never backwards.
    std::vector<std::pair<int, int>> progress;
    QObject::connect(engine.get(), &WrapEngine::progress, [&](int done, int total) { progress.emplace_back(done, total); });
    engine->runHere();
    ASSERT_FALSE(progress.empty());
    int advances = 0;
    for (size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i].first, progress[i - 1].first);
        EXPECT_LE(progress[i].first, progress[i].second);
        advances += progress[i].first > progress[i - 1].first;
    }
    EXPECT_GE(advances, 27 + spec.executables - 1);
    // Everything happened to the copy: the application the user gave is untouched.
    EXPECT_EQ(fingerprint(source.path), sourceBefore);

    ASSERT_TRUE(finished);
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(finishError.isEmpty()) << finishError.toStdString();
    EXPECT_EQ(texts(RunContext::kCriticalError), QStringList());
    EXPECT_EQ(banner, QStringLiteral("Wrapped Up"));
    EXPECT_TRUE(texts(RunContext::kSuccessRow).contains(QStringLiteral("Gate Keeper approved the application.")))
        << texts(RunContext::kSuccessRow).join(QLatin1Char('\n')).toStdString();

    const QString app = destination + QStringLiteral("/My App.app");
    ASSERT_EQ(engine->run().wrappedApplication ? engine->run().wrappedApplication->nativePath() : QString(), app);

    // The document's value is in the copy.
    const auto info = NSDictionary::dictionaryWithContentsOfFolderItem(fw::FileHandle::make(app + QStringLiteral("/Contents/Info.plist")));
    ASSERT_TRUE(info);
    EXPECT_EQ(settings::textAt(info, QStringLiteral("CFBundleVersion"), {}), fixtures::wrapBundleVersion());
    EXPECT_EQ(settings::textAt(info, QStringLiteral("CFBundleIdentifier"), {}), spec.identifier);

    // Cleaning removed the file its rule names; the permission reset opened
    // the private resource to reading.
    EXPECT_FALSE(QFileInfo::exists(app + source.cleanedResource));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(app + source.privateResource).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(QFile::encodeName(app + source.helperTool).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    const ToolResult verified = strictVerify(app);
    EXPECT_EQ(verified.code, 0) << verified.output.toStdString();

    // One changed byte in a nested executable or in a resource breaks the
    // seal; putting the byte back mends it, so it was that byte.
    const std::pair<QString, qsizetype> changes[] = {
        {source.frameworkExecutable, 4096 + 17}, {source.helperTool, 4096 + 5}, {source.awkwardResource, 3}};
    for (const auto& [relative, offset] : changes) {
        const QString path = app + relative;
        const QByteArray before = readAll(path);
        ASSERT_GT(before.size(), offset) << relative.toStdString();
        QByteArray changed = before;
        changed[offset] = char(changed[offset] ^ 0x01);
        writeAll(path, changed);
        EXPECT_NE(strictVerify(app).code, 0) << relative.toStdString();
        writeAll(path, before);
        EXPECT_EQ(strictVerify(app).code, 0) << relative.toStdString();
    }

    // The destination holds the copy, the archive and the package, nothing else.
    const QStringList entries = QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    const QStringList zips = QDir(destination).entryList({QStringLiteral("*.zip")}, QDir::Files);
    const QStringList packages = QDir(destination).entryList({QStringLiteral("*.pkg")}, QDir::Files);
    ASSERT_EQ(zips.size(), 1) << entries.join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(packages.size(), 1) << entries.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("My App.app"), packages.front(), zips.front()}));

    const QStringList expected = {QStringLiteral("My App.app") + source.mainExecutable,
                                  QStringLiteral("My App.app") + source.frameworkExecutable,
                                  QStringLiteral("My App.app") + source.awkwardResource,
                                  QStringLiteral("My App.app/Contents/_CodeSignature/CodeResources")};
    const ToolResult zipList = runProgram(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), destination + QLatin1Char('/') + zips.front()});
    ASSERT_EQ(zipList.code, 0) << zipList.output.toStdString();
    const ToolResult payload = runProgram(QStringLiteral("/usr/sbin/pkgutil"),
                                          {QStringLiteral("--payload-files"), destination + QLatin1Char('/') + packages.front()});
    ASSERT_EQ(payload.code, 0) << payload.output.toStdString();
    for (const QString& entry : expected) {
        EXPECT_TRUE(zipList.output.split(QLatin1Char('\n')).contains(entry)) << entry.toStdString() << "\n" << zipList.output.toStdString();
        // The package installs into /Applications: its payload paths start at the application.
        EXPECT_TRUE(payload.output.contains(entry)) << entry.toStdString() << "\n" << payload.output.toStdString();
    }
    EXPECT_FALSE(zipList.output.contains(QStringLiteral("old notes.bak")));
}

// Universal files linked by the LLVM tools: the copy keeps every
// architecture of the main executable, arm64 included, and the cleaning
// option removes only what it names, from every executable.
TEST_F(WrapEndToEnd, UniversalApplicationsStayUniversal) {
    const QString work = tmp.filePath(QStringLiteral("link"));
    QDir().mkpath(work);
    const fixtures::LinkedFile intel = fixtures::linkWithLld(QStringLiteral("x86_64"), fixtures::LinkedKind::executable, work);
    ASSERT_TRUE(intel.error.isEmpty()) << intel.error.toStdString();
    const fixtures::LinkedFile arm = fixtures::linkWithLld(QStringLiteral("arm64"), fixtures::LinkedKind::executable, work);
    ASSERT_TRUE(arm.error.isEmpty()) << arm.error.toStdString();
    const fixtures::LinkedFile universal = fixtures::lipoCreate({intel.bytes, arm.bytes}, work);
    ASSERT_TRUE(universal.error.isEmpty()) << universal.error.toStdString();
    // A helper that also holds 32-bit Intel code, for the option that removes
    // it, and an arm64e slice beside the arm64 one.
    const QByteArray threeWay = fixtures::buildFat({{fixtures::kCPUIntel32, 3, fixtures::MachOBuilder::intel32().build()},
                                                   {fixtures::kCPUIntel64, 3, intel.bytes},
                                                   {fixtures::kCPUArm64, 0, arm.bytes},
                                                   {fixtures::kCPUArm64, 2, fixtures::MachOBuilder::intel64().cpu(fixtures::kCPUArm64, 2).build()}});

    struct Case {
        int cleanArchitecture;
        QString mainArchs, armHelperArchs, threeWayArchs, logged;
    };
    const Case cases[] = {
        {0, "x86_64 arm64", "arm64", "i386 x86_64 arm64 arm64e", "Allowed architectures: Intel 64-Bit, ARM 64-Bit"},
        {2, "x86_64 arm64", "arm64", "x86_64 arm64 arm64e", "Allowed architectures: Intel 64-Bit, ARM 64-Bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cleanArchitecture);
        const QString folder = tmp.filePath(QStringLiteral("case %1").arg(c.cleanArchitecture));
        const QString app = folder + QStringLiteral("/Universal.app");
        fixtures::writeBundle(app, QStringLiteral("Universal"), universal.bytes,
                              {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.universal")},
                               {QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL")},
                               {QStringLiteral("CFBundleVersion"), QStringLiteral("1")},
                               {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")}});
        ASSERT_TRUE(fixtures::writeFile(app + QStringLiteral("/Contents/Helpers/arm-helper"), arm.bytes));
        ASSERT_TRUE(fixtures::writeFile(app + QStringLiteral("/Contents/Helpers/three-way"), threeWay));
        testsupport::PList settings{{"others", testsupport::PList{{"cleaning", testsupport::PList{{"cleanArchitecture", c.cleanArchitecture}}}}}};
        auto engine = fixtures::wrapEngine(fixtures::wrapSnapshot(app, settings), folder + QStringLiteral("/out"));
        QStringList log;
        engine->run().logSink = [&log](const QString& line) { log << line; };
        record(*engine);
        engine->runHere();
        ASSERT_TRUE(finished);
        EXPECT_EQ(texts(RunContext::kCriticalError), QStringList());
        EXPECT_TRUE(log.contains(c.logged)) << log.join(QLatin1Char('\n')).toStdString();
        const QString copy = folder + QStringLiteral("/out/Universal.app");
        EXPECT_EQ(fixtures::lipoArchitectures(copy + QStringLiteral("/Contents/MacOS/Universal")), c.mainArchs);
        EXPECT_EQ(fixtures::lipoArchitectures(copy + QStringLiteral("/Contents/Helpers/arm-helper")), c.armHelperArchs);
        EXPECT_EQ(fixtures::lipoArchitectures(copy + QStringLiteral("/Contents/Helpers/three-way")), c.threeWayArchs);
        QMutexLocker lock(&mutex);
        messages.clear();
        finished = false;
    }
}

TEST_F(WrapEndToEnd, LinksLeadingOutsideTheApplicationAreNeverFollowed) {
    const fixtures::GeneratedApp source = fixtures::generateApp(tmp.filePath(QStringLiteral("Source")));
    ASSERT_FALSE(source.path.isEmpty());
    // Outside: a private file, and a folder holding what the cleaning rule
    // and the signer would act on if they went through the links.
    const QString outside = tmp.filePath(QStringLiteral("Outside"));
    QDir().mkpath(outside + QStringLiteral("/folder"));
    writeAll(outside + QStringLiteral("/secret.bak"), "not the run's\n");
    QFile::setPermissions(outside + QStringLiteral("/secret.bak"), QFile::ReadOwner | QFile::WriteOwner);
    writeAll(outside + QStringLiteral("/folder/old.bak"), "not the run's either\n");
    writeAll(outside + QStringLiteral("/folder/tool"), fixtures::signableMachO());
    QFile::setPermissions(outside + QStringLiteral("/folder/tool"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString resources = source.path + QStringLiteral("/Contents/Resources/");
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret.bak"), resources + QStringLiteral("secret link.bak")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/folder"), resources + QStringLiteral("folder link")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/folder"), source.path + QStringLiteral("/Contents/Helpers/tools")));
    const QStringList outsideBefore = fingerprint(outside);

    auto engine = fixtures::wrapEngine(
        fixtures::wrapSnapshot(source.path, fixtures::wrapSettings(identities->signingIdentity(), fixtures::kPackageZip)),
        tmp.filePath(QStringLiteral("Out")));
    record(*engine);
    engine->runHere();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finishError.isEmpty()) << finishError.toStdString();
    // Whatever the run made of the links, nothing outside changed.
    EXPECT_EQ(fingerprint(outside), outsideBefore);
}

TEST_F(WrapEndToEnd, CancelledRunLeavesNoThreadOrToolBehind) {
    fixtures::GeneratedAppSpec spec;
    spec.executables = 80;
    spec.bytesPerExecutable = 256 * 1024;
    const fixtures::GeneratedApp source = fixtures::generateApp(tmp.filePath(QStringLiteral("Source")), spec);
    ASSERT_FALSE(source.path.isEmpty());
    // A ThreadSanitizer build starts a thread of its own with the program's
    // first: started here, it is counted before as well as after.
    std::thread([] {}).join();
    const QStringList threadsBefore = threads();
    ASSERT_EQ(childProcesses(), QStringList());

    auto engine = fixtures::wrapEngine(
        fixtures::wrapSnapshot(source.path, fixtures::wrapSettings(identities->signingIdentity(), fixtures::kPackageZip)),
        tmp.filePath(QStringLiteral("Out")));
    record(*engine);
    engine->start();
    // Cancel while a tool of the run is running.
    QElapsedTimer clock;
    clock.start();
    bool sawTool = false;
    while (clock.elapsed() < 120000 && engine->isRunning()) {
        if (!childProcesses().isEmpty()) {
            sawTool = true;
            break;
        }
        QThread::usleep(200);
    }
    ASSERT_TRUE(sawTool) << "the run ended before any tool ran";
    QElapsedTimer stopping;
    stopping.start();
    engine->cancel();
    ASSERT_TRUE(engine->wait(30000));
    RecordProperty("stopMilliseconds", int(stopping.elapsed()));
    EXPECT_FALSE(engine->isRunning());
    EXPECT_TRUE(finished);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(engine->wasCancelled());

    EXPECT_EQ(childProcesses(), QStringList());
    // Nothing half-made stays: the destination this run made is gone.
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("Out"))));
    // The worker's system thread may outlive wait() by a moment: its end is
    // what counts, within a bound.
    for (int i = 0; i < 50 && !threadsAddedSince(threadsBefore).isEmpty(); ++i)
        QThread::msleep(100);
    EXPECT_EQ(threadsAddedSince(threadsBefore), QStringList());
}

// Cancelled while the archive is being written: the packaging tool is in
// the run's stop group and ends at once, and neither the copy nor a package
// is left. The bar moves with the archive's bytes before that.
TEST_F(WrapEndToEnd, CancelDuringPackagingEndsTheToolAndLeavesNothing) {
    fixtures::GeneratedAppSpec spec;
    spec.executables = 40;
    spec.bytesPerExecutable = 1024 * 1024;
    spec.resourceBytes = 96 * 1024 * 1024;
    const fixtures::GeneratedApp source = fixtures::generateApp(tmp.filePath(QStringLiteral("Source")), spec);
    ASSERT_FALSE(source.path.isEmpty());
    const QString out = tmp.filePath(QStringLiteral("Out"));
    auto engine = fixtures::wrapEngine(fixtures::wrapSnapshot(source.path, fixtures::wrapSettings(QString(), fixtures::kPackageZip)), out);
    record(*engine);
    QMutex progressMutex;
    std::vector<std::pair<int, int>> progress;
    QObject::connect(
        engine.get(), &WrapEngine::progress, engine.get(),
        [&](int done, int total) {
            QMutexLocker lock(&progressMutex);
            progress.emplace_back(done, total);
        },
        Qt::DirectConnection);
    engine->start();
    QElapsedTimer clock;
    clock.start();
    bool zipping = false;
    while (clock.elapsed() < 120000 && engine->isRunning() && !zipping) {
        for (const QString& line : childCommandLines())
            zipping = zipping || line.contains(QStringLiteral(" -ck "));
        QThread::usleep(500);
    }
    ASSERT_TRUE(zipping) << "the run ended before the archive was begun: " << [&] {
        QMutexLocker lock(&mutex);
        QStringList said{finishError};
        for (const auto& [type, text] : messages)
            said << QString::number(type) + QLatin1Char(' ') + text;
        return said.join(QLatin1Char('\n')).toStdString();
    }();
    // Cancelled once the archive's bytes show on the bar: the archiver is
    // fast enough that a fixed wait could see it finish.
    size_t seen = 0;
    int atStart = 0;
    {
        QMutexLocker lock(&progressMutex);
        seen = progress.size();
        atStart = progress.empty() ? 0 : progress.back().first;
    }
    bool moved = false;
    for (; !moved && clock.elapsed() < 120000 && engine->isRunning(); QThread::usleep(200)) {
        QMutexLocker lock(&progressMutex);
        for (size_t i = seen; i < progress.size() && !moved; ++i)
            moved = progress[i].first > atStart;
    }
    QElapsedTimer stopping;
    stopping.start();
    engine->cancel();
    ASSERT_TRUE(engine->wait(30000));
    RecordProperty("stopMilliseconds", int(stopping.elapsed()));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(childProcesses(), QStringList());
    // The archiver was stopped, not waited for to its end.
    EXPECT_FALSE(texts(RunContext::kSuccessRow).contains(QStringLiteral("Application was successfully zipped up.")));
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_TRUE(texts(RunContext::kProgress).contains(QStringLiteral("Zipping the application...")));
    // The stopped archiver's failure is the stop itself, not a finding.
    EXPECT_EQ(texts(RunContext::kCriticalError), QStringList());
    QMutexLocker lock(&progressMutex);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].first, progress[i - 1].first);
    EXPECT_TRUE(moved) << "the bar never moved inside the packaging step";
}

} // namespace

namespace {
// The real steps, with a Trash of the test's own: what goes there is recorded.
struct SharedFolderSteps : WrapSteps {
    QString trash;
    QStringList *moved = nullptr;
    fw::Expected<void> moveToTrash(WrapRun&, const fw::FileRef& item) override {
        *moved << item->name();
        QDir().mkpath(trash);
        if (QFile::rename(item->nativePath(), trash + QLatin1Char('/') + QString::number(moved->size()) + QLatin1Char(' ') + item->name()))
            return {};
        return fw::failure(QStringLiteral("not moved"));
    }
};
} // namespace

// Two applications of one folder share "Wrapped Application" beside them:
// a wrap moves to the Trash only its own earlier copy and packages, and a
// failed one takes back only what it made, with no success row left for it.
TEST_F(WrapEndToEnd, ApplicationsOfOneFolderKeepEachOthersWraps) {
    const QString folder = tmp.filePath(QStringLiteral("Apps"));
    fixtures::GeneratedAppSpec oneSpec, twoSpec;
    oneSpec.name = QStringLiteral("One");
    oneSpec.identifier = QStringLiteral("com.example.one");
    twoSpec.name = QStringLiteral("Two");
    twoSpec.identifier = QStringLiteral("com.example.two");
    twoSpec.seed = 2;
    const fixtures::GeneratedApp one = fixtures::generateApp(folder, oneSpec);
    const fixtures::GeneratedApp two = fixtures::generateApp(folder, twoSpec);
    ASSERT_FALSE(one.path.isEmpty());
    ASSERT_FALSE(two.path.isEmpty());
    const QString shared = folder + QStringLiteral("/Wrapped Application");
    QStringList moved;
    auto wrap = [&](const fixtures::GeneratedApp& app, const testsupport::PList& settings) {
        auto steps = std::make_unique<SharedFolderSteps>();
        steps->trash = tmp.filePath(QStringLiteral("Trash"));
        steps->moved = &moved;
        auto engine = fixtures::wrapEngine(fixtures::wrapSnapshot(app.path, settings), shared, std::move(steps));
        messages.clear();
        banner.clear();
        record(*engine);
        engine->runHere();
    };
    auto entries = [&] { return QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name); };

    wrap(one, fixtures::wrapSettings(QString(), fixtures::kPackageZip));
    ASSERT_EQ(banner, QStringLiteral("Wrapped Up")) << texts(RunContext::kCriticalError).join(QLatin1Char('\n')).toStdString();
    wrap(two, fixtures::wrapSettings(QString(), fixtures::kPackageZip));
    ASSERT_EQ(banner, QStringLiteral("Wrapped Up"));
    EXPECT_EQ(moved, QStringList());
    EXPECT_EQ(entries(), (QStringList{"One.app", "One.zip", "Two.app", "Two.zip"}));
    EXPECT_TRUE(QFileInfo::exists(shared + QStringLiteral("/One.app") + one.mainExecutable));

    // One again, now failing at its installer package (an identity that is
    // no installer's) after its archive was made.
    const testsupport::PList failing = {
        {"codesigning", testsupport::PList{{"installerIdentity", "Developer ID Installer: Nobody (NOPE000000)"}, {"timeStamp", false}}},
        {"packaging", testsupport::PList{{"packageType", int(fixtures::kPackageInstallerAndZip)}}}};
    wrap(one, failing);
    EXPECT_EQ(banner, QStringLiteral("Failed to wrap"));
    EXPECT_EQ(moved, (QStringList{"One.app", "One.zip"}));
    EXPECT_EQ(entries(), (QStringList{"Two.app", "Two.zip"}));
    EXPECT_TRUE(QFileInfo::exists(shared + QStringLiteral("/Two.app") + two.mainExecutable));
    const QStringList critical = texts(RunContext::kCriticalError);
    ASSERT_FALSE(critical.isEmpty());
    EXPECT_TRUE(critical.front().startsWith(QStringLiteral("Installer Error: "))) << critical.front().toStdString();
    EXPECT_FALSE(texts(RunContext::kSuccessRow).contains(QStringLiteral("Application was successfully zipped up.")))
        << "the archive was taken back";
}

TEST_F(WrapEndToEnd, CustomIconFamilyReachesTheCopy) {
    const fixtures::GeneratedApp source = fixtures::generateApp(tmp.filePath(QStringLiteral("Source")));
    ASSERT_FALSE(source.path.isEmpty());
    // The family the General pane builds from a picture, written as its icon file.
    iconGen family;
    const QImage photo = testsupport::photoLikePicture(1024, 1024);
    for (const QString& type : {"ic10", "ic09", "ic14", "ic08", "ic13", "it32", "ic12", "il32", "ic11", "is32"})
        family.setCGImage(type, macos::CGImage::make(photo), true);
    const QString iconPath = tmp.filePath(QStringLiteral("data/applicationIcon.icns"));
    QDir().mkpath(QFileInfo(iconPath).path());
    ASSERT_TRUE(family.writeAsICNS(fw::FileHandle::make(iconPath)));
    auto snapshot = fixtures::wrapSnapshot(
        source.path, fixtures::wrapSettings(identities->signingIdentity(), fixtures::kPackageInstallerAndZip));
    snapshot->customIconFile = fw::FileHandle::make(iconPath);
    const QString destination = tmp.filePath(QStringLiteral("Wrapped"));
    auto engine = fixtures::wrapEngine(snapshot, destination);
    record(*engine);
    engine->runHere();
    ASSERT_TRUE(finished);
    EXPECT_EQ(texts(RunContext::kCriticalError), QStringList());
    EXPECT_EQ(banner, QStringLiteral("Wrapped Up"));
    const QString copy = destination + QStringLiteral("/My App.app/Contents/Resources/applicationIcon.icns");
    QFile written(iconPath), copied(copy);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly) && copied.open(QIODevice::ReadOnly)) << copy.toStdString();
    EXPECT_EQ(copied.readAll(), written.readAll());
    macos::Strong image = macos::Strong::adopt((new macos::NSImage())->initWithContentsOfFile(copy));
    ASSERT_TRUE(image);
    EXPECT_EQ(static_cast<macos::NSImage*>(image.get())->representationList().size(), 10u);
}

// The processed Info.plist names the icon: a name that is no single file name
// of Resources is that icon's issue, never a path to follow. Each wrap ends,
// reports the icon as missing, and neither reads nor copies the bait that
// "../../../../bait/icon" would reach from Resources.
TEST_F(WrapEndToEnd, IconNamesThatAreNoFileOfResourcesAreTheIconsIssue) {
    const QString bait = tmp.filePath(QStringLiteral("bait/icon.icns"));
    QDir().mkpath(QFileInfo(bait).path());
    writeAll(bait, testsupport::icnsOf({{"ic10", 1024}, {"ic09", 512}}));
    struct Case {
        QString name;
        QString reported; // empty: no name at all
    };
    const QString longName(300, QLatin1Char('n'));
    const Case cases[] = {
        {QStringLiteral("Icons/app"), QStringLiteral("Icons/app.icns")},
        {QStringLiteral("../icon"), QStringLiteral("../icon.icns")},
        {QStringLiteral("../../../../bait/icon"), QStringLiteral("../../../../bait/icon.icns")},
        {QStringLiteral("../../../../bait/icon.icns"), QStringLiteral("../../../../bait/icon.icns")},
        {QStringLiteral(".."), QStringLiteral("...icns")},
        {QStringLiteral("icon") + QChar(0) + QStringLiteral("/../x"), QStringLiteral("icon") + QChar(0) + QStringLiteral("/../x.icns")},
        {longName, longName + QStringLiteral(".icns")},
        {QString(), QString()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.name).replace(QChar(0), QStringLiteral("\\0")).toStdString());
        messages.clear();
        finished = false;
        const QString folder = tmp.filePath(QStringLiteral("case %1").arg(++n));
        const fixtures::GeneratedApp source = fixtures::generateApp(folder + QStringLiteral("/a/b"));
        ASSERT_FALSE(source.path.isEmpty());
        // The bait sits where the name would lead from this bundle's Resources.
        QDir().mkpath(folder + QStringLiteral("/a/bait"));
        ASSERT_TRUE(QFile::copy(bait, folder + QStringLiteral("/a/bait/icon.icns")));
        const QString destination = folder + QStringLiteral("/Out");
        auto engine = fixtures::wrapEngine(
            fixtures::wrapSnapshot(source.path, fixtures::wrapSettings(QString(), fixtures::kPackageZip)), destination);
        engine->run().applicationPropertyList->value(QStringLiteral("CFBundleIconFile"), fw::Variant(c.name));
        record(*engine);
        engine->runHere();
        ASSERT_TRUE(finished);
        EXPECT_TRUE(finishError.isEmpty()) << finishError.toStdString();
        const QString expected =
            c.reported.isEmpty() ? QStringLiteral("No icon specified, please add an icon on the \"General\" pane.")
                                 : QStringLiteral("The App Icon \"") + c.reported + QStringLiteral("\" is missing from the resources folder.");
        EXPECT_TRUE(texts(RunContext::kPotentialIssue).contains(expected))
            << texts(RunContext::kPotentialIssue).join(QLatin1Char('\n')).toStdString();
        for (const QString& text : texts(RunContext::kPotentialIssue))
            EXPECT_FALSE(text.startsWith(QStringLiteral("Unable to open the App Icon"))) << text.toStdString();
        // Nothing of the bait reached the copy.
        QDirIterator it(destination, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            EXPECT_NE(readAll(it.next()), readAll(bait)) << it.filePath().toStdString();
    }
}

// A 32-bit executable without a UUID is noted "Will inject UUID" by the
// scan; the copy's executable gets one (the application given stays as it
// was), and the signature made afterwards covers it.
TEST_F(WrapEndToEnd, TheCopyGetsTheUUIDTheFindingsPromise) {
    const fixtures::GeneratedApp source = fixtures::generateApp(tmp.filePath(QStringLiteral("Source")));
    ASSERT_FALSE(source.path.isEmpty());
    fixtures::SignableSpec thirtyTwo;
    thirtyTwo.cpuType = 7;
    writeAll(source.path + source.mainExecutable, fixtures::signableMachO(thirtyTwo));
    const MachO before = MachO::readfile(fw::FileHandle::make(source.path + source.mainExecutable));
    ASSERT_EQ(before.UUIDStatus, 0) << before.Error.toStdString();
    const QStringList sourceBefore = fingerprint(source.path);

    const QString destination = tmp.filePath(QStringLiteral("Wrapped"));
    auto engine = fixtures::wrapEngine(
        fixtures::wrapSnapshot(source.path, fixtures::wrapSettings(identities->signingIdentity(), fixtures::kPackageZip)),
        destination);
    record(*engine);
    engine->runHere();
    ASSERT_TRUE(finished);
    EXPECT_EQ(texts(RunContext::kCriticalError), QStringList());
    EXPECT_TRUE(texts(RunContext::kAutoFix).contains(source.mainExecutable + QStringLiteral("  -UUID injected")))
        << texts(RunContext::kAutoFix).join(QLatin1Char('\n')).toStdString();

    const QString app = destination + QStringLiteral("/My App.app");
    const MachO after = MachO::readfile(fw::FileHandle::make(app + source.mainExecutable));
    EXPECT_EQ(after.UUIDStatus, 1) << after.Error.toStdString();
    EXPECT_FALSE(after.UUID.isEmpty());
    EXPECT_TRUE(after.Error.isEmpty()) << after.Error.toStdString();
    const ToolResult verified = strictVerify(app);
    EXPECT_EQ(verified.code, 0) << verified.output.toStdString();
    // The signature covers the UUID: a changed byte of it breaks the seal.
    const QString executable = app + source.mainExecutable;
    const QByteArray signedBytes = readAll(executable);
    const QByteArray uuid = MachO::convertToBinary(after.UUID);
    ASSERT_EQ(uuid.size(), 16) << after.UUID.toStdString();
    const qsizetype at = signedBytes.indexOf(uuid);
    ASSERT_GT(at, 0) << after.UUID.toStdString();
    QByteArray changed = signedBytes;
    changed[at] = char(changed[at] ^ 0x01);
    writeAll(executable, changed);
    EXPECT_NE(strictVerify(app).code, 0);
    writeAll(executable, signedBytes);
    EXPECT_EQ(strictVerify(app).code, 0);
    EXPECT_EQ(fingerprint(source.path), sourceBefore);
}
