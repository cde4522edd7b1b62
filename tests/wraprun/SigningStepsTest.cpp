// Copying with ditto and the inside-out signing walk, against recording
// tools: the argument vectors, the order and the reports.
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <QRegularExpression>
#include <fcntl.h>

#include "RecordingRunContext.h"
#include <algorithm>
#include <memory>
#include <unistd.h>

#include "document/codeSigningSettings.h"
#include "framework/SafeFiles.h"
#include "macos/PlatformRoot.h"
#include "support/RecordingTool.h"
#include "wraprun/codeSignFile.h"
#include "wraprun/codeSigner.h"
#include "wraprun/codeSignFileWithMavericks.h"
#include "wraprun/copyFolder.h"

namespace {

void writeFile(const QString& path, bool executable) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("data");
    f.close();
    f.setPermissions(executable ? QFileDevice::Permissions(0x7755) : QFileDevice::Permissions(0x6644));
}

QStringList messagesOf(const testsupport::RecordingRunContext& run, int type) { return run.texts(type); }

} // namespace

TEST(DittoArguments, EveryArchitectureButTheRemovedOnesIsKept) {
    const QStringList base{"--norsrc", "--noacl", "--noqtn", "--noextattr"};
    const qint32 ppc = archBits::kPowerPC | archBits::kPowerPC64;
    const QList<QPair<qint32, QStringList>> cases{
        {0, base},
        {ppc, base + QStringList{"--arch", "i386", "--arch", "x86_64", "--arch", "x86_64h", "--arch", "arm64", "--arch", "arm64e"}},
        {ppc | archBits::kIntel32, base + QStringList{"--arch", "x86_64", "--arch", "x86_64h", "--arch", "arm64", "--arch", "arm64e"}},
        {ppc | archBits::kIntel64, base + QStringList{"--arch", "i386", "--arch", "arm64", "--arch", "arm64e"}},
    };
    for (const auto& [bits, expected] : cases)
        EXPECT_EQ(wraprun::dittoArguments(archBits(bits)), expected) << bits;
}

class Copying : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid() && work.isValid());
        source = fw::FileHandle::make(work.filePath("In/My \"Tool\" (1).app"));
        writeFile(source->nativePath() + "/Contents/MacOS/tool", true);
        out = fw::FileHandle::make(work.filePath("Out"));
        QDir().mkpath(out->nativePath());
    }
    QTemporaryDir root, work;
    fw::FileRef source, out;
    testsupport::RecordingRunContext run;
};

TEST_F(Copying, RealDittoCopiesUnderTheSourceName) {
    const auto copied = wraprun::copyFolder(run, source, out);
    ASSERT_TRUE(copied) << copied.message().toStdString();
    EXPECT_TRUE(QFile::exists(out->nativePath() + "/My \"Tool\" (1).app/Contents/MacOS/tool"));
    // Nothing removed: the copy is not thinned.
    EXPECT_EQ(run.log(), (QStringList{"copyArguments: --norsrc, --noacl, --noqtn, --noextattr", "result: "}));
    EXPECT_TRUE(run.messages().empty());
}

TEST_F(Copying, ExitCodeDecidesAndPrintedTextIsAWarning) {
    macos::setPlatformRoot(root.path());
    testsupport::RecordingTool ditto(root.path(), "/usr/bin/ditto");
    const fw::FileRef target = fw::FileHandle::make(out->nativePath() + "/icon.icns");
    ditto.reply("ditto: note: skipped a fork\n", 0);
    run.removedArchitectures = archBits(archBits::kPowerPC | archBits::kPowerPC64 | archBits::kIntel32);
    EXPECT_TRUE(wraprun::copyItem(run, source, target));
    EXPECT_EQ(ditto.lastArguments().mid(4), (QStringList{"--arch", "x86_64", "--arch", "x86_64h", "--arch", "arm64", "--arch",
                                                          "arm64e", source->nativePath(), target->nativePath()}));
    EXPECT_EQ(messagesOf(run, RunContext::kPotentialIssue), QStringList{"ditto: note: skipped a fork"});

    ditto.reply("ditto: no space\n", 1);
    const auto failed = wraprun::copyItem(run, source, target);
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.message(), "ditto: no space\n");

    QDir(root.path()).remove("usr/bin/ditto");
    const auto missing = wraprun::copyFolder(run, source, out);
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.message(), "Tool missing: /usr/bin/ditto");
    macos::setPlatformRoot(QString());
}

TEST_F(Copying, MissingSourcesAreRefusedWithoutLog) {
    EXPECT_EQ(wraprun::copyFolder(run, nullptr, out).message(), "Folder is invalid");
    EXPECT_EQ(wraprun::copyFolder(run, fw::FileHandle::make(work.filePath("gone")), out).message(), "Folder is missing");
    EXPECT_EQ(wraprun::copyItem(run, nullptr, out).message(), "source is invalid");
    EXPECT_EQ(wraprun::copyItem(run, fw::FileHandle::make(work.filePath("gone")), out).message(), "source is missing");
    EXPECT_TRUE(run.log().isEmpty());
}

// The walk's example tree: a framework, a library, a tool, a plug-in and a
// help book, all but the help book listed by the scanner.
class SigningWalk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid() && work.isValid());
        macos::setPlatformRoot(root.path());
        codesign = std::make_unique<testsupport::RecordingTool>(root.path(), "/usr/bin/codesign");
        app = work.filePath("Out/App.app");
        writeFile(at("/Contents/MacOS/App"), true);
        writeFile(at("/Contents/MacOS/tool"), true);
        writeFile(at("/Contents/MacOS/data.txt"), false);
        writeFile(at("/Contents/Frameworks/Foo.framework/Versions/A/Foo"), true);
        writeFile(at("/Contents/Frameworks/Foo.framework/Versions/A/Resources/inner"), true);
        ::symlink("A", QFile::encodeName(at("/Contents/Frameworks/Foo.framework/Versions/Current")).constData());
        ::symlink("Versions/Current/Foo", QFile::encodeName(at("/Contents/Frameworks/Foo.framework/Foo")).constData());
        writeFile(at("/Contents/Frameworks/libbar.dylib"), true);
        writeFile(at("/Contents/PlugIns/Bar.plugin/Contents/MacOS/Bar"), true);
        writeFile(at("/Contents/Resources/Help.help/Contents/index.html"), false);
        writeFile(at("/Contents/Resources/run.sh"), true);
        writeFile(work.filePath("outside"), true);
        ::symlink(QFile::encodeName(work.filePath("outside")).constData(),
                  QFile::encodeName(at("/Contents/MacOS/link")).constData());

        run.wrappedApplication = fw::FileHandle::make(app);
        run.executableFile.insert("", {"/Contents/MacOS/App"});
        run.executableFile.insert("/Contents/Frameworks/Foo.framework", {"/Contents/Frameworks/Foo.framework/Versions/A/Foo"});
        run.executableFile.insert("/Contents/Frameworks/libbar.dylib");
        run.executableFile.insert("/Contents/MacOS/tool");
        run.executableFile.insert("/Contents/PlugIns/Bar.plugin", {"/Contents/PlugIns/Bar.plugin/Contents/MacOS/Bar"});
        settings.signingIdentity(identity);
        run.codesignFile = [this](const fw::FileRef& f, bool main, QString& command, bool forced) {
            return settings.codesignFile(f, main, command, forced);
        };
    }
    void TearDown() override { macos::setPlatformRoot(QString()); }
    QString at(const QString& r) const { return app + r; }
    // The items codesign was run for, as relative paths, in order.
    QStringList signedOrder() const {
        QStringList order;
        for (const QStringList& args : codesign->runs())
            order.append(run.relativePath(args.at(args.indexOf("-s") + 2)));
        return order;
    }

    const QString identity = "Developer ID Application: O'Brien $(id) (T1)";
    QTemporaryDir root, work;
    std::unique_ptr<testsupport::RecordingTool> codesign;
    QString app;
    testsupport::RecordingRunContext run;
    codeSigningSettings settings;
};

TEST_F(SigningWalk, InsideOutOrderAndReports) {
    wraprun::codeSignFile(run, run.wrappedApplication);
    const QStringList order = signedOrder();
    QStringList sorted = order;
    sorted.sort();
    EXPECT_EQ(sorted, (QStringList{"", "/Contents/Frameworks/Foo.framework", "/Contents/Frameworks/libbar.dylib",
                                   "/Contents/MacOS/data.txt", "/Contents/MacOS/tool", "/Contents/PlugIns/Bar.plugin",
                                   "/Contents/Resources/Help.help"}));
    EXPECT_EQ(order.last(), QString()); // the copy last
    // The identity and every path arrive as single words, unchanged.
    EXPECT_EQ(codesign->runs().last(), (QStringList{"-f", "-s", identity, app}));
    EXPECT_EQ(messagesOf(run, RunContext::kAutoFix),
              QStringList{"/Contents/MacOS/data.txt  -will be code signed (in wrong location)."});
    const QStringList log = run.log();
    EXPECT_TRUE(log.contains("codeSigned: App.app"));
    EXPECT_TRUE(log.contains("Already code signed: /Contents/MacOS/App"));
    EXPECT_TRUE(log.contains("Item is an Alias: /Contents/MacOS/link"));
    EXPECT_TRUE(log.contains("Already code signed: /Contents/Frameworks/Foo.framework"));
    EXPECT_TRUE(log.contains("Scanning executable folder: /Contents/PlugIns/Bar.plugin/Contents/MacOS"));
    EXPECT_FALSE(log.contains("Scanning executable folder: /Contents/Resources"));
    EXPECT_TRUE(messagesOf(run, RunContext::kCriticalError).isEmpty());
}

TEST_F(SigningWalk, RequiresIdentityIsSignedWhereTheWalkWouldPassAndFailuresGoOn) {
    run.forceIdentityForFile.insert("/Contents/MacOS/App");
    run.forceIdentityForFile.insert("/Contents/Resources/run.sh");
    run.searchIgnoreFiles.insert("/Contents/PlugIns");
    run.displaySignedItems = true;
    codesign->reply("error: the signing identity is not valid\n", 1);
    wraprun::codeSignFile(run, run.wrappedApplication);
    const QStringList order = signedOrder();
    EXPECT_TRUE(order.contains("/Contents/MacOS/App"));
    EXPECT_TRUE(order.contains("/Contents/Resources/run.sh"));
    EXPECT_FALSE(order.contains("/Contents/PlugIns/Bar.plugin"));
    EXPECT_EQ(order.count("/Contents/MacOS/App"), 1);
    EXPECT_EQ(order.last(), QString());
    EXPECT_EQ(run.log().count("Codesign Ignored: /Contents/PlugIns"), 1);
    // Every item failed, each is reported, and the walk still reached the copy.
    EXPECT_EQ(messagesOf(run, RunContext::kCriticalError).size(), order.size());
    EXPECT_TRUE(messagesOf(run, RunContext::kCriticalError).contains(
        "Failed to sign App.app error: the signing identity is not valid"));
    EXPECT_TRUE(messagesOf(run, RunContext::kCodeSigned).isEmpty());
}

TEST_F(SigningWalk, SignedItemsComeWithTheirIconsAndNamesLeadingNowhereAreNoted) {
    // A name the file system holds in another encoding lists but leads to no item.
    const QByteArray odd = QFile::encodeName(at("/Contents/Resources/")) + QByteArray("odd-\xff\xfe.bin");
    ASSERT_EQ(::close(::open(odd.constData(), O_CREAT | O_WRONLY, 0644)), 0);
    run.displaySignedItems = true;
    codesign->reply("", 0);
    wraprun::codeSignFile(run, run.wrappedApplication);
    int signedRows = 0;
    for (const auto& e : run.messages())
        if (e.type == RunContext::kCodeSigned) {
            ++signedRows;
            EXPECT_TRUE(e.picture) << e.text.toStdString();
        }
    EXPECT_EQ(signedRows, codesign->runs().size());
    const QRegularExpression nil(QStringLiteral("^item \\d+ of /Contents/Resources is NIL!$"));
    EXPECT_EQ(run.log().filter(nil).size(), 1) << run.log().join('\n').toStdString();
    ::unlink(odd.constData()); // the temporary folder's removal can't name it
}

// A replacement by a call started ahead holds the old file under a save's
// temporary name for a moment, in a code folder the walk lists again: the
// walk passes such names by rather than sign what is gone a moment later.
TEST_F(SigningWalk, SavesTemporaryFilesArePassedBy) {
    const QString name = QFile::decodeName(fw::temporaryPrefix("libbar.dylib")) + QStringLiteral("0123456789");
    writeFile(at("/Contents/Frameworks/") + name, true);
    writeFile(at("/Contents/MacOS/") + name, true);
    wraprun::codeSignFile(run, run.wrappedApplication);
    for (const QString& item : signedOrder())
        EXPECT_FALSE(item.contains(name)) << item.toStdString();
    EXPECT_TRUE(run.log().filter(name).isEmpty()) << run.log().join('\n').toStdString();
    EXPECT_TRUE(messagesOf(run, RunContext::kAutoFix).filter(name).isEmpty());
    EXPECT_TRUE(signedOrder().contains("/Contents/Frameworks/libbar.dylib"));
}

TEST_F(SigningWalk, FrameworkWithoutEntryNamesOrVersions) {
    run.executableFile.insert("/Contents/Frameworks/Foo.framework", {});
    run.executableFile.insert("/Contents/Frameworks/Foo.framework/Versions/A/Foo");
    writeFile(at("/Contents/Frameworks/Bare.framework/Bare"), true);
    run.executableFile.insert("/Contents/Frameworks/Bare.framework", {});
    wraprun::codeSignFile(run, run.wrappedApplication);
    const QStringList order = signedOrder();
    ASSERT_TRUE(order.contains("/Contents/Frameworks/Foo.framework/Versions/A/Foo"));
    EXPECT_LT(order.indexOf("/Contents/Frameworks/Foo.framework/Versions/A/Foo"),
              order.indexOf("/Contents/Frameworks/Foo.framework"));
    EXPECT_FALSE(order.contains("/Contents/Frameworks/Foo.framework/Versions/A/Resources/inner"));
    EXPECT_TRUE(order.contains("/Contents/Frameworks/Bare.framework"));
}

TEST_F(SigningWalk, DeepSigningJudgesByExitCode) {
    wraprun::DeepSigningSettings deep;
    deep.signingIdentity = identity;
    deep.timeStamp = false;
    // Names that hold "error" sign like any other.
    const fw::FileRef item = fw::FileHandle::make(work.filePath("Out/ErrorReporter.app"));
    QDir().mkpath(item->nativePath());
    codesign->reply((item->nativePath() + ": signed app bundle with Mach-O thin (x86_64) [ErrorReporter]\n").toUtf8(), 0);
    wraprun::codeSignFileWithMavericks(run, item, deep);
    EXPECT_EQ(codesign->runs(), (QList<QStringList>{{"-vvvv", "-f", "--timestamp=none", "--deep", "-s", identity,
                                                      item->nativePath()}}));
    EXPECT_TRUE(messagesOf(run, RunContext::kCriticalError).isEmpty());
    EXPECT_TRUE(messagesOf(run, RunContext::kCodeSigned).isEmpty());

    // Sandboxed: nested code with the helpers' file, then the copy with its own.
    deep.timeStamp = true;
    deep.useSandbox = true;
    deep.mainEntitlements = fw::FileHandle::make(work.filePath("main.entitlements"));
    deep.inheritedEntitlements = fw::FileHandle::make(work.filePath("inherited.entitlements"));
    codesign->reply("", 0);
    wraprun::codeSignFileWithMavericks(run, item, deep);
    const QList<QStringList> runs = codesign->runs().mid(1);
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs.at(0), (QStringList{"-vvvv", "-f", "--deep", "-s", identity, item->nativePath(), "--entitlement",
                                       deep.inheritedEntitlements->nativePath()}));
    EXPECT_EQ(runs.at(1), (QStringList{"-vvvv", "-f", "-s", identity, item->nativePath(), "--entitlement",
                                       deep.mainEntitlements->nativePath()}));
    EXPECT_EQ(messagesOf(run, RunContext::kCodeSigned), QStringList{"ErrorReporter.app"});
    // The signed item comes with its icon.
    for (const auto& e : run.messages())
        if (e.type == RunContext::kCodeSigned)
            EXPECT_TRUE(e.picture);

    codesign->reply("", 3);
    wraprun::codeSignFileWithMavericks(run, item, deep);
    EXPECT_EQ(codesign->runs().size(), 4); // a failed nested call stops before the copy
    EXPECT_EQ(messagesOf(run, RunContext::kCriticalError),
              QStringList{"Failed to sign nested code \"ErrorReporter.app\" Unknown error; code: 3"});
}

TEST_F(SigningWalk, SingleItemSigner) {
    wraprun::codeSigner signer;
    const fw::FileRef tool = fw::FileHandle::make(at("/Contents/MacOS/tool"));
    signer.signingIdentitity = "   ";
    EXPECT_FALSE(signer.sign(tool));
    EXPECT_EQ(signer.result, "No signing identity specified.");
    signer.signingIdentitity = " " + identity + " ";
    signer.entitlementsFile = fw::FileHandle::make(work.filePath("gone.entitlements"));
    EXPECT_FALSE(signer.sign(tool));
    EXPECT_EQ(signer.result, "The entitlementsFile doesn't exist.");
    EXPECT_TRUE(codesign->runs().isEmpty());

    signer.entitlementsFile = nullptr;
    signer.forceBundleIdentifier = "com.o'brien.tool";
    signer.verbose = true;
    codesign->reply("", 7);
    EXPECT_FALSE(signer.sign(tool));
    EXPECT_EQ(signer.result, "ErrorCode: 7 but no message.");
    EXPECT_EQ(codesign->lastArguments(), (QStringList{"-f", "--verbose", "--timestamp=none", "-i", "com.o'brien.tool",
                                                      "-s", " " + identity + " ", tool->nativePath()}));
    // The command text is the shell's line: quoted identity and identifier, shell path.
    EXPECT_EQ(signer.lastCommand, "/usr/bin/codesign -f --verbose --timestamp=none -i 'com.o'brien.tool' -s ' " + identity +
                                      " ' " + tool->shellPath());
    signer.verbose = false;
    signer.forceBundleIdentifier.clear();
    signer.signingIdentitity = identity;
    const QString spaced = at("/Contents/MacOS/my tool");
    writeFile(spaced, true);
    codesign->reply("", 0);
    EXPECT_TRUE(signer.sign(fw::FileHandle::make(spaced)));
    EXPECT_EQ(signer.lastCommand, "/usr/bin/codesign -f --timestamp=none -s '" + identity + "' " +
                                      QString(spaced).replace(" ", "\\ "));
    codesign->reply((tool->nativePath() + ": replacing existing signature\n").toUtf8(), 0);
    EXPECT_TRUE(signer.sign(tool));
    EXPECT_EQ(signer.result, "replacing existing signature");
    EXPECT_EQ(wraprun::codeSigner::available(), wraprun::codeSigner::allocateMissing);
}

// Signing side by side reports exactly what one call after another does,
// in the same order, with several files in one call of the tool and a
// bundle sealed only after all it holds is signed; when a shared call fails,
// each of its files gets its own answer. The tool here records its
// arguments and refuses the library when told to.
TEST_F(SigningWalk, SideBySideSigningSharesCallsAndKeepsTheReports) {
    const QString runs = codesign->localPath() + ".recording/runs";
    const auto itemsOf = [](const QStringList& args) { return args.mid(args.indexOf("-s") + 2); };
    for (const bool refuseLibrary : {false, true}) {
        SCOPED_TRACE(refuseLibrary ? "a refused library" : "all signed");
        QFile script(codesign->localPath());
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\n"
                     "d='" + QFile::encodeName(runs) + "'\n"
                     "n=$(ls \"$d\" | wc -l)\n"
                     "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/$(printf %06d \"$n\").$$\"\n" +
                     QByteArray(refuseLibrary ? "for a in \"$@\"; do case \"$a\" in *libbar.dylib) "
                                                "echo \"$a: the file is damaged\"; exit 1;; esac; done\n"
                                              : "") +
                     "exit 0\n");
        script.close();
        QDir(runs).removeRecursively();
        QDir().mkpath(runs);
        run.events.clear();
        run.signedFiles.clear();
        run.signingAttempts.clear();
        run.signingThreads = 1;
        run.prepareSigning = nullptr;
        wraprun::codeSignFile(run, run.wrappedApplication);
        const std::vector<testsupport::RunEvent> serial = run.events;
        QStringList serialItems;
        for (const QStringList& args : codesign->runs())
            serialItems += itemsOf(args);
        serialItems.sort();
        ASSERT_EQ(messagesOf(run, RunContext::kCriticalError).size(), refuseLibrary ? 1 : 0);

        QDir(runs).removeRecursively();
        QDir().mkpath(runs);
        run.events.clear();
        run.signedFiles.clear();
        run.signingAttempts.clear();
        run.signingThreads = 3; // three files side by side, yet they share one call
        run.prepareSigning = [&](const fw::FileRef& item, bool isMain, bool forced) {
            return settings.prepareSigning(item, isMain, forced);
        };
        wraprun::codeSignFile(run, run.wrappedApplication);
        EXPECT_EQ(run.events, serial);

        const QList<QStringList> calls = codesign->runs();
        QStringList items;
        int shared = 0;
        for (qsizetype i = 0; i < calls.size(); ++i) {
            const QStringList these = itemsOf(calls[i]);
            shared += these.size() > 1 ? 1 : 0;
            // A shared call that failed is made again file by file.
            if (!(refuseLibrary && these.size() > 1 && these.filter("libbar.dylib").size() == 1))
                items += these;
            for (const QString& item : these) {
                if (!QFileInfo(item).isDir())
                    continue;
                // Nothing inside a bundle is signed after it.
                for (qsizetype later = i + 1; later < calls.size(); ++later)
                    for (const QString& inner : itemsOf(calls[later]))
                        EXPECT_FALSE(inner.startsWith(item + "/")) << inner.toStdString() << " after " << item.toStdString();
            }
        }
        // The tool spreads a call's files over the cores itself: the files
        // that can share a call share one, not one per thread.
        EXPECT_EQ(shared, 1);
        items.sort();
        EXPECT_EQ(items, serialItems);
    }
}

// A framework's code is signed while the walk goes on and the calls for
// items outside the framework start beside it; the framework itself only
// once its code is signed. The tool here holds the call for the
// framework's code until a call for the library or the tool beside it
// has started (at most ten seconds), and records what each call found.
TEST_F(SigningWalk, ABundlesCodeSignsBesideTheWalkAndTheBundleAfterIt) {
    const QByteArray marks = QFile::encodeName(work.filePath("marks"));
    ASSERT_TRUE(QDir().mkpath(work.filePath("marks")));
    QFile script(codesign->localPath());
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("#!/bin/sh\n"
                 "d='" + marks + "'\n"
                 "case \" $* \" in\n"
                 "*/Foo.framework/Versions/A/Foo\\ *)\n"
                 "  i=0; while [ ! -e \"$d/beside\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                 "  [ -e \"$d/beside\" ] && touch \"$d/code-beside\"\n"
                 "  touch \"$d/code-ended\" ;;\n"
                 "*/Foo.framework\\ *) [ -e \"$d/code-ended\" ] && touch \"$d/framework-after-code\" ;;\n"
                 "*/libbar.dylib\\ *|*/MacOS/tool\\ *) touch \"$d/beside\" ;;\n"
                 "esac\n"
                 "exit 0\n");
    script.close();
    // The framework's code is listed on its own, so it gets a call of its own.
    run.executableFile.insert("/Contents/Frameworks/Foo.framework", {});
    run.executableFile.insert("/Contents/Frameworks/Foo.framework/Versions/A/Foo");
    run.signingThreads = 3;
    run.prepareSigning = [&](const fw::FileRef& item, bool isMain, bool forced) {
        return settings.prepareSigning(item, isMain, forced);
    };
    wraprun::codeSignFile(run, run.wrappedApplication);
    EXPECT_TRUE(messagesOf(run, RunContext::kCriticalError).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(work.filePath("marks/code-beside")));
    EXPECT_TRUE(QFileInfo::exists(work.filePath("marks/framework-after-code")));
}

// A walk of many files hands them to the tool while it goes on, in calls of
// a bounded size, and reports each as its call ends: what it holds at any
// time is bounded by a few calls' worth of files, not by the count of files.
TEST_F(SigningWalk, ManyFilesAreSignedWhileTheWalkGoesOn) {
    const QString runs = codesign->localPath() + ".recording/runs";
    QFile script(codesign->localPath());
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Calls may run side by side: each records under a name of its own.
    script.write("#!/bin/sh\n"
                 "d='" + QFile::encodeName(runs) + "'\n"
                 "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/.$$\"\n"
                 "mv \"$d/.$$\" \"$d/$(date +%s%N).$$\"\n"
                 "exit 0\n");
    script.close();
    constexpr int kPages = 1500;
    for (int i = 0; i < kPages; ++i) {
        const QString r = QStringLiteral("/Contents/Resources/web/s%1/page%2.html").arg(i / 100).arg(i);
        writeFile(at(r), false);
        run.executableFile.insert(r);
    }
    const auto itemsOf = [](const QStringList& args) { return args.mid(args.indexOf("-s") + 2); };
    const auto given = [&] {
        qsizetype n = 0;
        for (const QStringList& args : codesign->runs())
            n += itemsOf(args).size();
        return n;
    };
    qsizetype reported = 0, givenAtFirstReport = -1, mostHeld = 0;
    run.signedOne = [&] {
        ++reported;
        if (givenAtFirstReport < 0 || reported % 50 == 0) {
            const qsizetype n = given();
            if (givenAtFirstReport < 0)
                givenAtFirstReport = n;
            mostHeld = std::max(mostHeld, n - reported);
        }
    };
    run.signingThreads = 3;
    run.prepareSigning = [&](const fw::FileRef& item, bool isMain, bool forced) {
        return settings.prepareSigning(item, isMain, forced);
    };
    wraprun::codeSignFile(run, run.wrappedApplication);

    const QList<QStringList> calls = codesign->runs();
    QStringList items;
    for (const QStringList& args : calls) {
        const QStringList these = itemsOf(args);
        EXPECT_LE(these.size(), 256);
        items += these;
    }
    // Every page once, and the application itself.
    EXPECT_EQ(items.filter(".html").size(), kPages);
    EXPECT_EQ(items.removeDuplicates(), 0);
    EXPECT_TRUE(items.contains(app));
    EXPECT_EQ(reported, items.size());
    EXPECT_TRUE(messagesOf(run, RunContext::kCriticalError).isEmpty());
    // Reports began while most pages were still to be handed over, and no
    // more than a few calls' worth was ever signed and not yet reported.
    EXPECT_GT(givenAtFirstReport, 0);
    EXPECT_LT(givenAtFirstReport, kPages / 2);
    EXPECT_LE(mostHeld, 3 * 256);
}
