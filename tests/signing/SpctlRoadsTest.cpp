// spctl's two roads: its front, which rejects code that provably carries no
// signature without loading Qt, and the assessment module, which answers
// every other call. Every call gives the same exit code and the same bytes
// on both outputs whichever road answers it; the front answers only what it
// can settle exactly, and says clearly when the module can't be loaded.
#include "SigningFixture.h"

#include "support/MachOBuilder.h"
#include "support/SignableMachO.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

using namespace signingtests;

namespace {

const QString kSpctl = QStringLiteral("/usr/sbin/spctl");
const QString kCodesign = QStringLiteral("/usr/bin/codesign");
const QString kModule = QStringLiteral("spctl-assessment.so");

// Compared with the whole of standard error, so a changed space or line break here fails the usage
// test.
const QByteArray kUsage = "System Policy Basic Usage:\n"
                          "       spctl --assess [--type type] [-v] path ... # assessment\n";

// Each entry is a call without its paths, which expectSameOnBothRoads appends. Together they cover
// the silent form, the ways to ask for more lines, and types given in short and long form.
const std::vector<QStringList> kAssessments = {
    {"--assess"},
    {"--assess", "-v"},
    {"--assess", "--verbose=4"},
    {"-a", "-t", "execute", "-vv"},
    {"--assess", "--type=open", "--context", "context:primary-signature", "--verbose"},
};

// Holds two programs against each other: the staged front, which decides for itself whether it
// needs the module, and moduleOnly, which hands it every call. Equal answers alone don't tell
// which road the front took, so the tests also ask loadsQt.
class SpctlRoads : public SigningTest {
protected:
    // The module alone, beside a front that hands it every call.
    QString moduleOnly;
    // The base class comes first, since path() needs its folder. The module is copied next to
    // moduleOnly under its own file name, because that is where the program looks for it.
    void SetUp() override {
        SigningTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(path("full")));
        moduleOnly = path("full/spctl");
        ASSERT_TRUE(QFile::copy(QStringLiteral(CRATELOOM_SPCTL_MODULE_ONLY), moduleOnly));
        ASSERT_TRUE(QFile::copy(staged("/usr/sbin/" + kModule), path("full/" + kModule)));
    }
    // Writes an unsigned Mach-O file unless other bytes are given, and returns its full path. A
    // second call with the same name overwrites the first file.
    QString machO(const QString& name, const QByteArray& bytes = fixtures::signableMachO()) {
        writeAll(path(name), bytes);
        return path(name);
    }
    // Each record's CPU has to be that of its slice's header, so the arm64 slice is built with its
    // own cpuType.
    QString fat(const QString& name) {
        return machO(name, fixtures::buildFat({{fixtures::kCPUIntel64, 3, fixtures::signableMachO()},
                                               {fixtures::kCPUArm64, 0, fixtures::signableMachO({.cpuType = fixtures::kCPUArm64})}}));
    }
    QString app(const QString& name) { return fixtures::writeSignableApp(path(name), {.name = name}); }
    // The identity must come first in how, since it lands right behind -s: {"-", "--deep"} runs
    // codesign -f -s - --deep target. A failed signing is recorded but does not stop the test, and
    // the path comes back either way.
    QString signedWith(const QString& target, const QStringList& how) {
        const ToolResult r = runTool(kCodesign, QStringList{"-f", "-s"} + how + QStringList{target});
        EXPECT_EQ(r.exitCode, 0) << r.all().toStdString();
        return target;
    }
    // Both roads answer every call alike.
    void expectSameOnBothRoads(const QStringList& paths, const std::vector<QStringList>& calls = kAssessments) {
        for (const QStringList& call : calls) {
            const QStringList arguments = call + paths;
            const ProgramRun front = runProgram(staged(kSpctl), arguments);
            const ProgramRun full = runProgram(moduleOnly, arguments);
            const std::string name = arguments.join(' ').toStdString();
            // ASSERT leaves only this function, so a run that hangs ends the comparison of these
            // paths while the calling test goes on.
            ASSERT_TRUE(front.finished && full.finished) << name;
            EXPECT_EQ(front.exitCode, full.exitCode) << name;
            EXPECT_EQ(front.out, full.out) << name;
            EXPECT_EQ(front.err, full.err) << name;
            // Two silent programs would also agree; since the two outputs were just compared, this
            // check on one covers both.
            EXPECT_FALSE(full.err.isEmpty()) << name << ": a verdict without a line";
        }
    }
    // The qualified name is needed: inside the class, a plain loadsQt would find this member and
    // not the function of the fixture.
    bool loadsQt(const QStringList& arguments) { return signingtests::loadsQt(staged(kSpctl), arguments); }
};

TEST_F(SpctlRoads, UnsignedCodeIsRejectedWithoutQtAsTheModuleRejectsIt) {
    const QString data = path("notes.txt");
    writeAll(data, "plain text\n");
    const QString tiny = path("tiny");
    writeAll(tiny, "x");
    const QString empty = path("empty");
    writeAll(empty, "");
    const QString unsignedApp = app("Unsigned");
    // Besides Mach-O files and a bundle, the list has plain text, a file of one byte, too short
    // for any four-byte magic, and an empty one.
    for (const QString& target : {machO("thin"), fat("fat"), data, tiny, empty, unsignedApp}) {
        SCOPED_TRACE(target.toStdString());
        expectSameOnBothRoads({target});
        const ProgramRun r = runProgram(staged(kSpctl), {"--assess", "--verbose=4", target});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.err, (target + ": rejected\nsource=no usable signature\n").toUtf8());
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(loadsQt({"--assess", "--verbose=4", target}));
    }
    // Several unsigned paths in one call, each answered in turn.
    const QStringList several{path("thin"), data, unsignedApp};
    expectSameOnBothRoads(several);
    EXPECT_FALSE(loadsQt(QStringList{"--assess", "-v"} + several));
    // Nor is libcrypto loaded, let alone its configuration read.
    const ProgramRun traced = runProgram(staged(kSpctl), QStringList{"--assess", "-v"} + several, withLoaderReport());
    // The libcrypto check below only means something when the loader's report is there.
    ASSERT_TRUE(traced.finished && traced.err.contains("calling init:"));
    EXPECT_FALSE(traced.err.contains("libcrypto")) << traced.err.toStdString();
}

// Signed code and whatever the front can't settle exactly is the module's,
// the whole call: the answers are the module's, line for line.
TEST_F(SpctlRoads, EverythingElseIsTheModulesWholeCall) {
    const QString thin = machO("thin");
    const QString adhocApp = signedWith(app("Adhoc"), {"-", "--deep"});
    const QString accepted = signedWith(app("Accepted"), {developerId, "--deep"});
    const QString development =
        signedWith(app("Development"), {fixtures::defaultLabel(fixtures::IdentityKind::AppleDevelopment), "--deep"});
    const QString adhocFile = signedWith(machO("adhoc"), {"-"});
    const QString page = signedWith(machO("page"), {"-"});
    // Byte 4106 lies in the second page of 4096 bytes. It changes after signing, so the page no
    // longer has the hash that was signed.
    flipByte(page, 4096 + 10);
    const QString changedApp = signedWith(app("Changed"), {developerId, "--deep"});
    // Written after signing, so the seal still holds what was there before.
    writeAll(changedApp + "/Contents/Resources/readme.txt", "changed");
    // Makes an unsigned bundle and lets spoil damage it in place. The bundle without damage would
    // be the front's to reject, so the damage is what sends the call to the module.
    auto spoiled = [&](const QString& name, const std::function<void(const QString&)>& spoil) {
        const QString bundle = app(name);
        spoil(bundle);
        return bundle;
    };
    const QString garbage = spoiled("Garbage", [](const QString& a) { writeAll(a + "/Contents/Info.plist", "not a plist"); });
    const QString climbing = spoiled("Climbing", [](const QString& a) {
        QByteArray info = readAll(a + "/Contents/Info.plist");
        // Every string element with the bundle's name changes, the executable's among them. Taken
        // from Contents/MacOS, ../Climbing would be Contents/Climbing.
        info.replace("<string>Climbing</string>", "<string>../Climbing</string>");
        writeAll(a + "/Contents/Info.plist", info);
    });
    const QString noExecutable =
        spoiled("NoExecutable", [](const QString& a) { QFile::remove(a + "/Contents/MacOS/NoExecutable"); });
    const QString sealed = spoiled("Sealed", [](const QString& a) {
        // The seal is not even a readable one; that it exists beside an unsigned executable is
        // enough for the front to leave the call to the module.
        ASSERT_TRUE(QDir().mkpath(a + "/Contents/_CodeSignature"));
        writeAll(a + "/Contents/_CodeSignature/CodeResources", "not a seal");
    });
    const QString linkedExecutable = spoiled("LinkedExecutable", [&](const QString& a) {
        const QString executable = a + "/Contents/MacOS/LinkedExecutable";
        QFile::remove(executable);
        // The link leads to thin, an unsigned file the front settles when it is named directly; it
        // is the link that makes the difference.
        ASSERT_TRUE(QFile::link(thin, executable));
    });
    QByteArray imageBytes = fixtures::signableMachO() + QByteArray(512, '\0');
    // The trailer is the last 512 bytes. It starts with its magic, and its own size stands 8 bytes
    // in, which is size() - 504, in big-endian order.
    imageBytes.replace(imageBytes.size() - 512, 4, "koly");
    qToBigEndian(quint32(512), imageBytes.data() + imageBytes.size() - 504); // the trailer's size
    const QString image = machO("image.dmg", imageBytes);
    const QString fifo = path("fifo");
    // Opening a FIFO to read waits until someone writes. Nobody does here, so a road that simply
    // opened it would run into runProgram's time limit.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = path("link");
    ASSERT_TRUE(QFile::link(thin, link));
    const QString linkedApp = path("Linked.app");
    ASSERT_TRUE(QFile::link(app("LinkTarget"), linkedApp));
    ASSERT_TRUE(QDir().mkpath(path("Folder/Empty")));
    // The exit code is 0 when the path is accepted and 3 when any path of the call is rejected.
    struct Case {
        const char* name;
        QStringList paths;
        int exitCode;
    };
    // In the last case the front could settle the first path by itself, but the signed one behind
    // it gives the whole call to the module, so no line is printed twice or out of order. The
    // final slash makes the system follow the link to the bundle's folder, which a check of the
    // path alone must not miss.
    const Case cases[] = {
        {"an ad-hoc signed bundle", {adhocApp}, 3},
        {"a Developer ID bundle", {accepted}, 0},
        {"a bundle of another kind of identity", {development}, 3},
        {"an ad-hoc signed file", {adhocFile}, 3},
        {"a changed page", {page}, 3},
        {"a changed resource", {changedApp}, 3},
        {"an Info.plist that is no property list", {garbage}, 3},
        {"an executable named outside its folder", {climbing}, 3},
        {"a missing executable", {noExecutable}, 3},
        {"an unsigned executable under a seal", {sealed}, 3},
        {"a link in the executable's place", {linkedExecutable}, 3},
        {"a disk image's trailer", {image}, 3},
        {"a FIFO", {fifo}, 3},
        {"a link", {link}, 3},
        {"a link to a bundle", {linkedApp}, 3},
        {"a link to a bundle, followed by its final slash", {linkedApp + "/"}, 3},
        {"a folder without Contents", {path("Folder")}, 3},
        {"a missing path", {path("missing")}, 3},
        {"unsigned code among signed code", {thin, accepted, app("Plain")}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameOnBothRoads(c.paths);
        EXPECT_EQ(runProgram(staged(kSpctl), QStringList{"--assess", "-v"} + c.paths).exitCode, c.exitCode);
        // The same answer could also have come from the front, so the loader's report has to show
        // that the module was loaded.
        EXPECT_TRUE(loadsQt(QStringList{"--assess", "-v"} + c.paths));
    }
    const ProgramRun acceptedRun = runProgram(staged(kSpctl), {"--assess", "--verbose=4", accepted});
    EXPECT_EQ(acceptedRun.err, (accepted + ": accepted\nsource=Developer ID\norigin=" + developerId + "\n").toUtf8());
    // An installer package's assessment is the module's, whatever the file.
    const std::vector<QStringList> install = {{"--assess", "-t", "install"}, {"--assess", "--type=install", "-v"}};
    // Without the install type, thin is a file the front rejects by itself, so here the type alone
    // decides the road.
    expectSameOnBothRoads({thin}, install);
    EXPECT_TRUE(loadsQt({"--assess", "-t", "install", thin}));
}

// A name that is not UTF-8 reaches the module as its bytes.
TEST_F(SpctlRoads, ANameThatIsNotUtf8IsTheModules) {
    writeAll(path("thin"), fixtures::signableMachO());
    const QByteArray folder = QFile::encodeName(dir.path());
    // The byte 0xff occurs in no UTF-8 text. A QString can't be relied on to carry it, so the file
    // is written under a plain name and gets this one as a hard link through its raw bytes.
    const QByteArray name = folder + "/thin\xff";
    ASSERT_EQ(::link((folder + "/thin").constData(), name.constData()), 0);
    // The temporary folder's removal goes by decoded names, which miss this one.
    struct Unlink {
        QByteArray name;
        ~Unlink() { ::unlink(name.constData()); }
    } const removal{name};
    // Through the shell, so that the bytes reach the program unchanged.
    auto run = [&](const QString& program, const QProcessEnvironment& environment) {
        return runProgram(QStringLiteral("/bin/sh"),
                          {"-c", R"sh(exec "$0" --assess -v "$(printf '%s/thin\377' "$1")")sh", program, dir.path()},
                          environment);
    };
    const ProgramRun front = run(staged(kSpctl), QProcessEnvironment::systemEnvironment());
    const ProgramRun full = run(moduleOnly, QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(front.finished && full.finished);
    EXPECT_EQ(front.exitCode, full.exitCode);
    EXPECT_EQ(front.err, full.err);
    EXPECT_EQ(front.out, full.out);
    // The report covers the shell too, but a shell loads no Qt, so a match comes from spctl.
    EXPECT_TRUE(run(staged(kSpctl), withLoaderReport()).err.contains("libQt6Core"));
}

// A command line it can't take is answered by the front with the usage,
// without loading the module; the forms it takes choose the verbosity.
TEST_F(SpctlRoads, TheFrontReadsTheCommandLineAsSpctlAlwaysHas) {
    const QString data = path("notes.txt");
    writeAll(data, "plain text\n");
    // Each of these must give exit code 2 and the usage. The number must be a whole decimal that
    // fits an int: 2147483648 is one too many. A sign must touch its digits, and a non-breaking
    // space doesn't count as blank, though ordinary blanks are accepted below. Neither "-" nor
    // "--" is taken as a path or as the end of the options.
    const QStringList usages[] = {
        {},
        {data},
        {"--assess"},
        {"--assess", "-t"},
        {"--assess", "-t", "bogus", data},
        {"--assess", "--type=bogus", data},
        {"--assess", "--context"},
        {"--assess", "--verbose=", data},
        {"--assess", "--verbose=x", data},
        {"--assess", "--verbose=1.0", data},
        {"--assess", "--verbose=0x2", data},
        {"--assess", "--verbose=+ 1", data},
        {"--assess", "--verbose=2147483648", data},
        {"--assess", "--verbose=\u00a01", data},
        {"--assess", "-vx", data},
        {"--assess", "-", data},
        {"--assess", "--", data},
        {"--assess", "--bogus", data},
    };
    for (const QStringList& arguments : usages) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const ProgramRun r = runProgram(staged(kSpctl), arguments);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(loadsQt(arguments));
    }
    const QByteArray silent = (data + ": rejected\n").toUtf8();
    const QByteArray told = (data + ": rejected\nsource=no usable signature\n").toUtf8();
    // The source line appears from level 1 on. -v adds one and --verbose=N sets the level, in the
    // order given: -1 and then -v make 0, which is silent, and -v followed by --verbose=0 is
    // silent as well. At 2147483647 another -v must not wrap to a negative level. Of two types the
    // last one counts, so install followed by execute is an ordinary assessment.
    const std::pair<QStringList, QByteArray> levels[] = {
        {{"-a"}, silent},
        {{"--assess", "-v"}, told},
        {{"--assess", "-vvv"}, told},
        {{"--assess", "--verbose"}, told},
        {{"--assess", "--verbose=1"}, told},
        {{"--assess", "--verbose=+1"}, told},
        {{"--assess", "--verbose= \t2\n"}, told},
        {{"--assess", "--verbose=0"}, silent},
        {{"--assess", "--verbose=-1", "-v"}, silent},
        {{"--assess", "-v", "--verbose=0"}, silent},
        {{"--assess", "--verbose=2147483647", "-v"}, told},
        {{"--assess", "--context=context:primary-signature", "--type", "exec"}, silent},
        {{"--assess", "--context", "anything", "-t", "open"}, silent},
        {{"--assess", "-t", "install", "-t", "execute"}, silent},
    };
    for (const auto& [arguments, err] : levels) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const ProgramRun r = runProgram(staged(kSpctl), arguments + QStringList{data});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.err, err);
        expectSameOnBothRoads({data}, {arguments});
    }
}

// The module is checked before it is loaded, as codesign's are; one that is
// missing or damaged is a clear failure of a call that needs it, and leaves
// the front's own answers as they are.
TEST_F(SpctlRoads, AMissingOrDamagedModuleIsAClearFailure) {
    // The front looks for its module beside itself, so a copy in a folder of its own lets the test
    // damage the module and leave the staged one alone.
    const QString front = path("bin/spctl");
    ASSERT_TRUE(QDir().mkpath(path("bin")));
    ASSERT_TRUE(QFile::copy(staged(kSpctl), front));
    const QString module = path("bin/" + kModule);
    const QByteArray real = readAll(staged("/usr/sbin/" + kModule));
    // readAll gives nothing for a file it can't open, so this shows that the module was read, and
    // that a cut to 64 KiB really shortens it.
    ASSERT_GT(real.size(), 1 << 20);
    const QString unsignedFile = machO("thin");
    // This file carries a signature and needs the module, while the unsigned one above is the
    // front's own to answer; each damage is tried with both.
    const QString adhoc = signedWith(machO("adhoc"), {"-"});
    std::vector<ModuleDamage> cases = moduleDamages(module, real);
    // This is a whole shared object, so the checks on the file's form pass and the failure is the
    // missing entry, which the message names.
    cases.push_back({"a module of another tool", [&] { writeAll(module, readAll(staged("/usr/bin/codesign-light.so"))); },
                     "it has no crateloom_spctl_assess_v1"});
    for (const ModuleDamage& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(module);
        // QFile::remove takes away files and pipes but not the folder that one case leaves. Each
        // case needs an empty path: "none" means that nothing is there, and mkfifo fails on an
        // existing name.
        QDir(module).removeRecursively();
        c.place();
        const ProgramRun r = runProgram(front, {"--assess", "-v", adhoc});
        ASSERT_TRUE(r.finished);
        // 1 stands apart from 3, a rejection, and from 2, the usage, so a caller can tell that no
        // assessment took place.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.startsWith("spctl: the assessment module can't be loaded: ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.text.toUtf8())) << r.err.toStdString();
        // Asked while the damaged module is still in place: the front answers without touching it.
        const ProgramRun own = runProgram(front, {"--assess", "-v", unsignedFile});
        EXPECT_EQ(own.exitCode, 3);
        EXPECT_EQ(own.err, (unsignedFile + ": rejected\nsource=no usable signature\n").toUtf8());
    }
    // The last case left a file there, and QFile::copy would refuse to replace it.
    QFile::remove(module);
    QDir(module).removeRecursively();
    ASSERT_TRUE(QFile::copy(staged("/usr/sbin/" + kModule), module));
    // With the real module back, the same front gives the verdict, so the failures above came from
    // the module and not from the front's new place.
    const ProgramRun restored = runProgram(front, {"--assess", "-v", adhoc});
    EXPECT_EQ(restored.exitCode, 3);
    EXPECT_EQ(restored.err, (adhoc + ": rejected\nsource=no usable signature\n").toUtf8());
}

} // namespace
