// The facts the Report pane gathers, against scripted codesign and spctl,
// and the label texts and colours made of them.
#include <QElapsedTimer>
#include <sys/stat.h>

#include "ReportFixture.h"
#include "document/XojoVersionDatabase.h"
#include "macos/Bundle.h"
#include "report/ApplicationFacts.h"
#include "report/appInformationControl.h"
#include "wraprun/StepTools.h"

using namespace report;

namespace {

// Linking this path is what makes gatherFacts report the framework as "Cocoa". Tests that want
// Cocoa found by another route link nothing, or link the Xojo framework instead.
const QByteArray kAppKit = "/System/Library/Frameworks/AppKit.framework/Versions/C/AppKit";
// The certificate chain runs from the signer upwards, and the tests expect the first Authority
// line as the signature's name. The second line is there to show that a later one does not replace
// it.
const QByteArray kSigned = "Executable=/x\nIdentifier=com.example.tool\nAuthority=Developer ID Application: Test Person (T1)\n"
                           "Authority=Developer ID Certification Authority\n";

// A test first scripts codesign and spctl, then builds a bundle with makeApp, and passes it to
// gatherApp, which opens it as a document and turns that into a GatheringInput. gather runs
// gatherFacts on the input, and text reads single facts out of the resulting dictionary. The
// scripted answers are files that stay in place until they are replaced or removed, so a test with
// several cases must set them again before each gathering.
class Facts : public ReportFixture {
protected:
    // Keeps what one gathering leaves behind together. gatherFacts returns the report, but fills
    // the log and the scanner through references, so both have to outlive the call for a test to
    // read executableReport and the logged lines afterwards.
    struct Gathered {
        std::shared_ptr<fw::Dictionary> report;
        QStringList log;
        AppScanner2014r2NTV scanner;
    };
    std::unique_ptr<Gathered> gather(const GatheringInput& input) {
        auto g = std::make_unique<Gathered>();
        // Nothing sets this flag, so each gathering here runs to its own end and is not cancelled.
        std::atomic<bool> stop{false};
        // Constructed before gatherFacts and alive until this function returns, so the whole
        // gathering falls within its lifetime. The test with endless and flooding tools depends on
        // it.
        wraprun::ToolLimitScope limits(3000, 1024 * 1024);
        g->report = gatherFacts(input, [&](const QString& m) { g->log << m; }, g->scanner, stop);
        return g;
    }
    // A developedWith of -1 keeps the value the document gave. Zero and above replace it, and 0
    // has to count as a value because one case asks for tool 0 and expects "<unknown>".
    std::unique_ptr<Gathered> gatherApp(const QString& path, int developedWith = -1) {
        auto doc = open(path);
        EXPECT_TRUE(doc);
        if (!doc)
            return std::make_unique<Gathered>();
        GatheringInput input = GatheringInput::of(*doc);
        if (developedWith >= 0)
            input.developedWith = developedWith;
        return gather(input);
    }
    // The "(absent)" default lets a test tell a key that was never set from one whose text is
    // empty or "<unknown>". The failure test needs this, because there the Architecture key is
    // missing while the framework key holds "<unknown>".
    static QString text(const Gathered& g, const char* key) {
        return g.report->lookup(QString::fromLatin1(key), QStringLiteral("(absent)")).toText();
    }
};

// The case where every fact is found. It checks the report and the log first and the labels last,
// so that a wrong label can be told from a wrong fact.
TEST_F(Facts, SignedAndSandboxedApplication) {
    codesignAnswers(kSigned, entitlementsPlist("<key>com.apple.security.app-sandbox</key><true/>"));
    spctlAnswers("/x: accepted\nsource=Developer ID", 0);
    // The two version keys end up in one text: the short version 1.2 followed by the bundle
    // version 34 in brackets gives "1.2 (34)".
    const QString app = makeApp(QStringLiteral("Signed.app"), QStringLiteral("com.example.signed"), executableLinking({kAppKit}),
                                {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2")},
                                 {QStringLiteral("CFBundleVersion"), QStringLiteral("34")},
                                 {QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("10.13")}});
    const auto g = gatherApp(app);
    EXPECT_EQ(text(*g, "bundleID"), QStringLiteral("com.example.signed"));
    EXPECT_EQ(text(*g, "bundleversion"), QStringLiteral("1.2 (34)")); // keys ignore letter case
    EXPECT_EQ(text(*g, "minOSVersion"), QStringLiteral("10.13"));
    EXPECT_EQ(text(*g, "framework"), QStringLiteral("Cocoa"));
    // The exact text depends on the executable the fixture builds, so it is only required not to
    // be empty. The framework label below is then compared against whatever was reported here.
    EXPECT_FALSE(text(*g, "Architecture").isEmpty());
    EXPECT_EQ(text(*g, "codeSignature"), QStringLiteral("Developer ID Application: Test Person (T1)"));
    EXPECT_TRUE(g->report->hasKey(QStringLiteral("isCodeSigned")));
    EXPECT_EQ(text(*g, "appSandboxed"), QStringLiteral("YES"));
    EXPECT_TRUE(text(*g, "sandBoxData").contains(QLatin1String("com.apple.security.app-sandbox")));
    EXPECT_EQ(text(*g, "gateKeeper"), QStringLiteral("Accepted"));
    EXPECT_TRUE(g->log.contains(QStringLiteral("// Begin scanning the application for information")));
    EXPECT_TRUE(g->log.contains(QStringLiteral("Links to \"AppKit.Framework\", assuming this is a Cocoa application.")));
    ASSERT_TRUE(g->scanner.executableReport);

    // The labels are made from the report alone. The framework label joins two facts with "; ", so
    // a change to either the framework or the architecture text shows up in it.
    const FactLabels l = factLabels(*g->report);
    EXPECT_EQ(l.framework.text, QStringLiteral("Cocoa; ") + text(*g, "Architecture"));
    EXPECT_EQ(l.codeSignature.colour, FactLabel::DarkGreen);
    EXPECT_EQ(l.gateKeeper.colour, FactLabel::DarkGreen);
    EXPECT_EQ(l.appSandboxed.colour, FactLabel::DarkGreen);
    EXPECT_TRUE(l.showEntitlements);
}

// The tools are asked beside the gathering, on threads of their own, as the
// pane does: without a word from Qt on the way.
QStringList* g_qtWarnings = nullptr;
// A Qt message handler is a plain function and cannot capture anything, which is why the list is
// reached through a global pointer. Debug and info messages are dropped, and warnings and anything
// graver are kept. While it is installed, nothing it receives is printed.
void recordQtWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg && g_qtWarnings)
        g_qtWarnings->append(message);
}

TEST_F(Facts, TheToolsAreAskedWithoutAQtWarning) {
    codesignAnswers(kSigned, entitlementsPlist("<key>com.apple.security.app-sandbox</key><true/>"));
    spctlAnswers("/x: accepted\nsource=Developer ID", 0);
    const QString app = makeApp(QStringLiteral("Signed.app"), QStringLiteral("com.example.signed"), executableLinking({kAppKit}));
    QStringList warnings;
    // The pointer is set before the handler is installed, so that no message arriving in between
    // is lost.
    g_qtWarnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(recordQtWarnings);
    const auto g = gatherApp(app);
    // The previous handler goes back first and the pointer is cleared second. The list is a local
    // of this test, so neither may be left behind when the test returns.
    qInstallMessageHandler(previous);
    g_qtWarnings = nullptr;
    // These two facts show that both tools really ran and answered. Without them an empty list of
    // warnings could also mean that nothing had been asked.
    EXPECT_EQ(text(*g, "gateKeeper"), QStringLiteral("Accepted"));
    EXPECT_EQ(text(*g, "codeSignature"), QStringLiteral("Developer ID Application: Test Person (T1)"));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// One bundle serves all the cases and only the tools' answers change, so any difference in the
// verdicts comes from codesign and spctl.
TEST_F(Facts, SignatureSandboxAndGatekeeperVerdicts) {
    const QString app = makeApp(QStringLiteral("V.app"), QStringLiteral("com.example.v"), executableLinking({kAppKit}));
    // The spctl pair is its output and its exit status. Status 0 is "Accepted" even with no
    // output, status 3 with "rejected" becomes "3 Rejected", and status 3 with no output counts as
    // no response. The sandbox needs a true boolean: the string "YES" still reads as "NO". In the
    // store certificate case spctl would answer "never asked" with status 0, yet that must not
    // turn into "Accepted".
    const struct {
        const char* what;
        QByteArray signature, entitlements;
        std::optional<std::pair<QByteArray, int>> spctl; // nullopt: no spctl
        QString codeSignature, sandboxed, gateKeeper;
        // Whether the report must hold the sandBoxData key. It does when codesign returned an
        // entitlements property list, even one that leaves the sandbox off, and does not when the
        // answer was empty or just the "Executable=" line.
        bool sandBoxData;
    } cases[] = {
        // Entitlements without the sandbox are no sandbox, though they stay viewable.
        {"no sandbox", kSigned, entitlementsPlist("<key>com.apple.security.app-sandbox</key><false/>"), {{"", 0}},
         QStringLiteral("Developer ID Application: Test Person (T1)"), QStringLiteral("NO"), QStringLiteral("Accepted"), true},
        {"sandbox as text", kSigned, entitlementsPlist("<key>com.apple.security.app-sandbox</key><string>YES</string>"),
         {{"", 0}}, QStringLiteral("Developer ID Application: Test Person (T1)"), QStringLiteral("NO"), QStringLiteral("Accepted"), true},
        {"no entitlements", kSigned, "Executable=/x", {{"rejected\nsource=no usable signature", 3}},
         QStringLiteral("Developer ID Application: Test Person (T1)"), QStringLiteral("NO"), QStringLiteral("3 Rejected"), false},
        {"silent entitlements", kSigned, "", {{"", 3}}, QStringLiteral("Developer ID Application: Test Person (T1)"),
         QStringLiteral("No response from code sign command"), QStringLiteral("No response from GateKepper command"), false},
        {"unsigned", "code object is not signed at all", "", {{"rejected", 3}}, QStringLiteral("App is not Code signed"),
         QStringLiteral("(absent)"), QStringLiteral("3 Rejected"), false},
        {"no spctl", "code object is not signed at all", "", std::nullopt, QStringLiteral("App is not Code signed"),
         QStringLiteral("(absent)"), QStringLiteral("Not Available"), false},
        {"store certificate", "Authority=3rd Party Mac Developer Application: Shop (T2)\n", "Executable=/x",
         {{"never asked", 0}}, QStringLiteral("3rd Party Mac Developer Application: Shop (T2)"), QStringLiteral("NO"),
         QStringLiteral("Not applicable - App Store submission certificate"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        codesignAnswers(c.signature, c.entitlements, 0);
        // The script of the case before would otherwise still be there, and the case without spctl
        // would get its answer instead of "Not Available".
        QFile::remove(root() + QStringLiteral("/usr/sbin/spctl"));
        if (c.spctl)
            spctlAnswers(c.spctl->first, c.spctl->second);
        const auto g = gatherApp(app);
        EXPECT_EQ(text(*g, "codeSignature"), c.codeSignature);
        EXPECT_EQ(text(*g, "appSandboxed"), c.sandboxed);
        EXPECT_EQ(text(*g, "gateKeeper"), c.gateKeeper);
        EXPECT_EQ(g->report->hasKey(QStringLiteral("sandBoxData")), c.sandBoxData);
        const FactLabels l = factLabels(*g->report);
        // Only "YES" is green. "NO", a missing answer and an absent key are all red.
        EXPECT_EQ(l.appSandboxed.colour, c.sandboxed == QLatin1String("YES") ? FactLabel::DarkGreen : FactLabel::DarkRed);
        // For unsigned code the sandbox key is left out of the report, and factLabels fills the
        // gap with the text for unsigned applications.
        EXPECT_EQ(l.appSandboxed.text, c.sandboxed == QLatin1String("(absent)") ? QStringLiteral("App is not Code signed") : c.sandboxed);
    }
    // Without codesign.
    QFile::remove(root() + QStringLiteral("/usr/bin/codesign"));
    // A missing codesign has a text of its own, "Not available". It must not be mistaken for the
    // verdict that the application is unsigned.
    const auto g = gatherApp(app);
    EXPECT_EQ(text(*g, "codeSignature"), QStringLiteral("Not available"));
}

// Gatekeeper is asked after codesign has named the authority, and never
// for an App Store one. codesign holds its answer until spctl has started
// (for a second at most), so a spctl started beside it is always caught.
TEST_F(Facts, GatekeeperWaitsForTheAuthorityAndIsNeverAskedForAppStoreSignatures) {
    const QString app = makeApp(QStringLiteral("G.app"), QStringLiteral("com.example.g"), executableLinking({kAppKit}));
    // The two scripts talk through files in this folder: codesign creates "answered", spctl
    // creates "started", and spctl also appends one line to "spctl" for each run. The path is
    // placed between single quotes in the scripts, so it must not contain a quote itself.
    const QByteArray marks = temp.filePath(QStringLiteral("marks")).toUtf8();
    // The look at "answered" has to come before "started" is created. The other way round,
    // creating "started" would release a waiting codesign, which could then answer before the
    // look, and an spctl run too early would note "after".
    scriptTool(QStringLiteral("/usr/sbin/spctl"),
               "if [ -e '" + marks + "/answered' ]; then echo after >> '" + marks + "/spctl'; else echo before >> '" + marks +
                   "/spctl'; fi\ntouch '" + marks + "/started'\necho accepted\n");
    const struct {
        const char* what;
        QByteArray signature;
        bool asked;
        QString gateKeeper;
    } cases[] = {
        {"Developer ID", kSigned, true, QStringLiteral("Accepted")},
        {"unsigned", "code object is not signed at all", true, QStringLiteral("Accepted")},
        {"App Store submission", "Authority=3rd Party Mac Developer Application: Shop (T2)\n", false,
         QStringLiteral("Not applicable - App Store submission certificate")},
        {"Apple Distribution", "Authority=Apple Distribution: Shop (T2)\nAuthority=Apple Worldwide Developer Relations\n", false,
         QStringLiteral("Not applicable - App Store submission certificate")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Marks from the case before would spoil the next one: an old "started" ends codesign's
        // wait at once, an old "answered" makes an early spctl note "after", and the run lines
        // would add up.
        QDir(QString::fromUtf8(marks)).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(marks)));
        // The entitlements question is answered at once and leaves no mark, so only the question
        // about the signature counts as naming the authority. In the right order spctl has not
        // started yet, so the loop goes through all ten sleeps of 0.1 s before it answers. The
        // signature is used as a printf format between single quotes, so it must hold no percent
        // sign and no quote.
        scriptTool(QStringLiteral("/usr/bin/codesign"),
                   "case \"$*\" in\n"
                   "  *--entitlements*) echo 'Executable=/x' ;;\n"
                   "  *) i=0; while [ ! -e '" + marks + "/started' ] && [ $i -lt 10 ]; do sleep 0.1; i=$((i+1)); done\n"
                   "     printf '" + c.signature + "'; touch '" + marks + "/answered' ;;\n"
                   "esac\n");
        const auto g = gatherApp(app);
        EXPECT_EQ(text(*g, "gateKeeper"), c.gateKeeper);
        QFile runs(QString::fromUtf8(marks) + QStringLiteral("/spctl"));
        // A file that cannot be opened reads as empty, which here means that spctl never ran.
        const QByteArray started = runs.open(QIODevice::ReadOnly) ? runs.readAll() : QByteArray();
        // The comparison is exact, so "after" followed by a single line end also shows that spctl
        // ran just once. A second run would add another line.
        EXPECT_EQ(started, c.asked ? QByteArray("after\n") : QByteArray());
    }
}

// The first half uses tools that would sleep for 100 s, the second a codesign that floods. Both
// must still end in ordinary facts.
TEST_F(Facts, ToolsThatNeverEndOrFloodAreBounded) {
    const QString app = makeApp(QStringLiteral("Slow.app"), QStringLiteral("com.example.slow"), executableLinking({kAppKit}));
    scriptTool(QStringLiteral("/usr/bin/codesign"), "sleep 100\n");
    scriptTool(QStringLiteral("/usr/sbin/spctl"), "sleep 100\n");
    QElapsedTimer t;
    t.start();
    auto g = gatherApp(app);
    // A single tool left to finish would take 100 s, so staying below 15 s shows that the tools
    // were cut short. The bound is loose because opening the document, scanning the bundle and
    // several tool runs all count towards it.
    EXPECT_LT(t.elapsed(), 15000);
    // A codesign that is cut off without output reads the same as unsigned code. As no App Store
    // authority was named, spctl is still asked, and its own silence gives the next text.
    EXPECT_EQ(text(*g, "codeSignature"), QStringLiteral("App is not Code signed"));
    EXPECT_EQ(text(*g, "gateKeeper"), QStringLiteral("No response from GateKepper command"));

    // 50 MB of output, and a DOCTYPE with an entity that is never expanded.
    scriptTool(QStringLiteral("/usr/bin/codesign"),
               "case \"$*\" in\n"
               " *--entitlements*) printf '<!DOCTYPE plist [<!ENTITY x \"Authority=Evil\">]><plist><dict><key>&x;</key><true/></dict></plist>' ;;\n"
               " *) echo 'Authority=Developer ID Application: Big (T3)'; head -c 50000000 /dev/zero | tr '\\0' a ;;\n"
               "esac\n");
    t.restart();
    g = gatherApp(app);
    EXPECT_LT(t.elapsed(), 20000);
    // The Authority line is written before the 50 MB, so it can be read even though the output
    // goes far beyond the limit of 1024 * 1024 set in gather.
    EXPECT_EQ(text(*g, "codeSignature"), QStringLiteral("Developer ID Application: Big (T3)"));
    // The only key in the entitlements is the unexpanded entity, so no sandbox key is found. The
    // text "Authority=Evil" inside the entity does not reach the signature checked above either.
    EXPECT_EQ(text(*g, "appSandboxed"), QStringLiteral("NO"));
}

TEST_F(Facts, FailuresEndInUnknownAndTheScanStillRuns) {
    codesignAnswers("code object is not signed at all", "", 1);
    const QString app = makeApp(QStringLiteral("Broken.app"), QStringLiteral("com.example.broken"), executableLinking({kAppKit}));
    // The pipe lies inside the bundle, so the scanner meets it in all three cases, not only in the
    // one that names it as the executable.
    const QString fifo = app + QStringLiteral("/Contents/MacOS/fifo");
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here. A gathering that simply opened it would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    // The inputs are put together by hand and not with GatheringInput::of. That is why bundleID is
    // expected as "<unknown>" although the application on disk was made with an identifier. In the
    // last case a property list takes the executable's place, a file that can be read but is no
    // Mach-O.
    const struct {
        const char* what;
        GatheringInput input;
        QString logged;
    } cases[] = {
        {"no Info.plist, no executable", {fw::FileHandle::make(app), nullptr, false}, QStringLiteral("The application has no executable file.")},
        {"executable is a pipe", {fw::FileHandle::make(app), fw::FileHandle::make(fifo), true},
         QStringLiteral("Unable to read the application's executable: ")},
        {"truncated executable", {fw::FileHandle::make(app), fw::FileHandle::make(app + QStringLiteral("/Contents/Info.plist")), true},
         QStringLiteral("Unable to read the application's executable: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QElapsedTimer t;
        t.start();
        const auto g = gather(c.input);
        // Guards against waiting on the pipe, since a blocked read would otherwise never come back
        // to fail the test.
        EXPECT_LT(t.elapsed(), 10000);
        EXPECT_EQ(text(*g, "bundleID"), QStringLiteral("<unknown>"));
        EXPECT_EQ(text(*g, "Architecture"), QStringLiteral("(absent)"));
        EXPECT_EQ(text(*g, "framework"), QStringLiteral("<unknown>"));
        // Compared by its beginning only, because two of the messages end in a colon with the
        // reason after it.
        EXPECT_TRUE(std::any_of(g->log.begin(), g->log.end(), [&](const QString& l) { return l.startsWith(c.logged); }))
            << g->log.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(g->scanner.executableReport); // still scanned
        const FactLabels l = factLabels(*g->report);
        EXPECT_EQ(l.bundleID.colour, FactLabel::DarkRed);
        // The report has no Architecture key at all, while framework holds the text "<unknown>".
        // The label shows both in the same way.
        EXPECT_EQ(l.framework.text, QStringLiteral("<unknown>; <unknown>"));
        EXPECT_EQ(l.framework.colour, FactLabel::DarkRed);
    }
}

TEST_F(Facts, DevelopmentToolsAndInfoPlistKeys) {
    codesignAnswers("code object is not signed at all", "", 1);
    // The executable links no frameworks, so "Cocoa" can only come from something other than the
    // AppKit link, here the NSPrincipalClass key. There is also no short version given, so the
    // version check below looks only at the ending "(7)".
    const QString app = makeApp(QStringLiteral("Tools.app"), QStringLiteral("com.example.tools"), executableLinking({}),
                                {{QStringLiteral("NSPrincipalClass"), QStringLiteral("NSApplication")},
                                 {QStringLiteral("CFBundleVersion"), QStringLiteral("7")}});
    // The first member replaces the document's developedWith. Tool 3 is "FileMaker" without a
    // version here, because the bundle has no engine folder yet, and the steps after the loop add
    // one.
    const struct {
        int tool;
        QString text, framework;
    } cases[] = {
        {2, QStringLiteral("Microsoft .NET && Mono"), QStringLiteral("Cocoa")},
        {4, QStringLiteral("LiveCode"), QStringLiteral("Cocoa")},
        {5, QStringLiteral("py2app"), QStringLiteral("Cocoa")},
        {7, QStringLiteral("Probably C - with Nokia's QT Framework"), QStringLiteral("Cocoa")},
        {8, QStringLiteral("Probably C or Objective-C."), QStringLiteral("Cocoa")},
        {9, QStringLiteral("Apple's Swift"), QStringLiteral("Cocoa")},
        {10, QStringLiteral("Apple Script"), QStringLiteral("Cocoa")},
        {0, QStringLiteral("<unknown>"), QStringLiteral("Cocoa")},
        {3, QStringLiteral("FileMaker"), QStringLiteral("Cocoa")},
    };
    for (const auto& c : cases) {
        const auto g = gatherApp(app, c.tool);
        EXPECT_EQ(text(*g, "developmentTool"), c.text) << c.tool;
        EXPECT_EQ(text(*g, "framework"), c.framework) << c.tool;
        EXPECT_TRUE(text(*g, "bundleVersion").endsWith(QLatin1String("(7)")));
        // Tool 10 must report Cocoa as well, but the Info.plist log line is not asked of it.
        if (c.tool != 10)
            EXPECT_TRUE(g->log.contains(
                QStringLiteral("Info.plist contains \"NSPrincipleClass\", assuming that this is a Cocoa application.")));
    }
    // The FileMaker engine's version, and an engine property list that is a pipe.
    const QString engine = app + QStringLiteral("/Contents/Frameworks/FMEngine.framework/Versions/A/Resources/Info.plist");
    QDir().mkpath(QFileInfo(engine).absolutePath());
    QFile f(engine);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>19.4</string></dict></plist>");
    // Closing writes out what QFile still holds in its buffer. The gathering on the next line
    // reads the file by its path.
    f.close();
    EXPECT_EQ(text(*gatherApp(app, 3), "developmentTool"), QStringLiteral("FileMaker 19.4"));
    // mkfifo fails if the path already exists, so the regular file has to go first.
    QFile::remove(engine);
    ASSERT_EQ(::mkfifo(QFile::encodeName(engine).constData(), 0644), 0);
    // An engine list that cannot be read costs only the version: the tool falls back to plain
    // "FileMaker" and the reason goes to the log. That this returns at all shows that the pipe was
    // not waited on.
    const auto g = gatherApp(app, 3);
    EXPECT_EQ(text(*g, "developmentTool"), QStringLiteral("FileMaker"));
    EXPECT_TRUE(g->log.contains(QStringLiteral("Unable to read the FileMaker engine's \"Info.plist\".")));
}

TEST_F(Facts, XojoFrameworkVersionsAndTheirDatabase) {
    codesignAnswers("code object is not signed at all", "", 1);
    // The program's own bundle, first without the database: nil, and read again later.
    const QString own = temp.filePath(QStringLiteral("Crateloom.app"));
    QDir().mkpath(own + QStringLiteral("/Contents/Resources"));
    // This setting is shared by the whole process, and it decides where XojoVersionDB looks for
    // its file. It is cleared again at the end of the test.
    macos::NSBundle::setMainBundlePath(own);
    EXPECT_FALSE(appInformationControl::XojoVersionDB());

    // The text form of sixteen bytes 0x21, which is the UUID given to the framework in "Known.app"
    // below.
    const QString known = QStringLiteral("21212121-2121-2121-2121-212121212121");
    QFile db(own + QStringLiteral("/Contents/Resources/XojoVersionDatabase.txt"));
    ASSERT_TRUE(db.open(QIODevice::WriteOnly));
    db.write("Xojo 2019r3 { " + known.toLower().toUtf8() + ":True; }\n");
    db.close();
    ASSERT_TRUE(appInformationControl::XojoVersionDB());
    EXPECT_EQ(appInformationControl::XojoVersionDB()->lookup(known)->first, QStringLiteral("Xojo 2019r3"));

    const QByteArray install = "@executable_path/../Frameworks/XojoFramework.framework/Versions/A/XojoFramework";
    // Builds an application that links the Xojo framework and puts a framework file with the given
    // UUID where the install name leads: "@executable_path/.." goes from Contents/MacOS up to
    // Contents, and from there into Frameworks.
    auto makeXojo = [&](const QString& name, const QByteArray& uuid, bool cocoa) {
        const QString app = makeApp(name, QStringLiteral("com.example.xojo"), executableLinking({install}));
        const QString fw = app + QStringLiteral("/Contents/Frameworks/XojoFramework.framework/Versions/A/XojoFramework");
        QDir().mkpath(QFileInfo(fw).absolutePath());
        QFile f(fw);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray bytes = fixtures::MachOBuilder::intel64().uuid(uuid).build();
        // The class name straddles the first chunk's end.
        bytes += QByteArray((1 << 20) - bytes.size() - 5, 'z');
        // The bytes now end 5 short of 1 MiB, so "NSApp" falls before the boundary and "lication"
        // after it. A search that looked at each chunk by itself would miss the name.
        if (cocoa)
            bytes += "NSApplication";
        // The tail keeps the name away from the end of the file. The file is closed when the
        // lambda returns, before the gathering reads it.
        f.write(bytes + QByteArray(100, 'z'));
        return app;
    };
    auto g = gatherApp(makeXojo(QStringLiteral("Known.app"), QByteArray(16, '\x21'), true), 1);
    EXPECT_EQ(text(*g, "developmentTool"), QStringLiteral("Xojo 2019r3"));
    EXPECT_EQ(text(*g, "framework"), QStringLiteral("Cocoa"));
    EXPECT_TRUE(g->log.contains(QStringLiteral("Xojo Framework contains \"NSApplication\", assuming it's the Cocoa framework.")));

    // This framework lacks the class name and its UUID is not in the database. The first gives
    // "Carbon", the second puts the UUID itself into both the text and the log.
    g = gatherApp(makeXojo(QStringLiteral("Unknown.app"), QByteArray(16, '\x42'), false), 1);
    const QString other = QStringLiteral("42424242-4242-4242-4242-424242424242");
    EXPECT_EQ(text(*g, "developmentTool"), QStringLiteral("Xojo unknown (") + other + QLatin1Char(')'));
    EXPECT_EQ(text(*g, "framework"), QStringLiteral("Carbon"));
    EXPECT_TRUE(g->log.contains(QStringLiteral("Unknown Xojo Framework UUID: ") + other));

    // A framework path that leads outside the bundle is not read.
    const QString outside = makeApp(QStringLiteral("Out.app"), QStringLiteral("com.example.out"),
                                    executableLinking({"@executable_path/../../../Known.app/Contents/Frameworks/"
                                                       "XojoFramework.framework/Versions/A/XojoFramework"}));
    // From Contents/MacOS the three steps up lead to the folder that holds both applications, and
    // so to the framework of "Known.app" made earlier. That file exists and its UUID is in the
    // database, so following the path would give "Xojo 2019r3". Only its place outside the bundle
    // explains the refusal.
    g = gatherApp(outside, 1);
    EXPECT_TRUE(g->log.contains(QStringLiteral("Unable to get the Xojo Framework file.")));
    EXPECT_EQ(text(*g, "developmentTool"), QStringLiteral("Xojo Unable to get version"));
    EXPECT_EQ(text(*g, "framework"), QStringLiteral("Unable to get framework"));
    macos::NSBundle::setMainBundlePath(QString());
}

// The result has three states: true for found, false for searched and not found, and nullopt when
// the file could not be searched.
TEST_F(Facts, BinarySearchAcrossChunksAndItsLimits) {
    const QString path = temp.filePath(QStringLiteral("bin"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // After (1 << 20) - 3 filler bytes, "nee" lies before the 1 MiB mark and "dle" after it.
    f.write(QByteArray((1 << 20) - 3, 'x') + "needle" + QByteArray(10, 'y'));
    f.close();
    std::atomic<bool> stop{false};
    EXPECT_EQ(binaryContains(fw::FileHandle::make(path), "needle", stop), std::optional<bool>(true));
    EXPECT_EQ(binaryContains(fw::FileHandle::make(path), "absent", stop), std::optional<bool>(false));
    // The limit of 1000 ends the search long before the needle. The answer is then false and not
    // nullopt, so with a limit false means only that the part searched does not hold it.
    EXPECT_EQ(binaryContains(fw::FileHandle::make(path), "needle", stop, 1000), std::optional<bool>(false));
    const QString fifo = temp.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    // Neither a pipe nor a folder has contents to search. The pipe must be turned down without
    // waiting for a writer.
    EXPECT_EQ(binaryContains(fw::FileHandle::make(fifo), "needle", stop), std::nullopt);
    EXPECT_EQ(binaryContains(fw::FileHandle::make(temp.path()), "needle", stop), std::nullopt);

    EXPECT_TRUE(liesInside(fw::FileHandle::make(path), fw::FileHandle::make(temp.path())));
    EXPECT_FALSE(liesInside(fw::FileHandle::make(temp.path()), fw::FileHandle::make(path)));
    // As text, "link/passwd" lies under the temporary folder, but the link leads to /etc. The
    // expected false shows that links are resolved before the paths are compared.
    QFile::link(QStringLiteral("/etc"), temp.filePath(QStringLiteral("link")));
    EXPECT_FALSE(liesInside(fw::FileHandle::make(temp.filePath(QStringLiteral("link/passwd"))), fw::FileHandle::make(temp.path())));
}

// Needs no fixture, since factLabels works on a dictionary alone. It starts with an empty report
// to fix the default texts, then adds facts and looks again.
TEST(FactLabelsTable, TextsAndColoursOfAReport) {
    auto r = fw::Dictionary::make();
    FactLabels l = factLabels(*r);
    EXPECT_EQ(l.bundleID.text, QStringLiteral("<unknown>"));
    EXPECT_EQ(l.codeSignature.text, QStringLiteral("App is not Code signed"));
    EXPECT_EQ(l.codeSignature.colour, FactLabel::DarkRed);
    EXPECT_EQ(l.gateKeeper.text, QStringLiteral("App is not Code signed"));
    EXPECT_EQ(l.appSandboxed.text, QStringLiteral("App is not Code signed"));
    EXPECT_FALSE(l.showEntitlements);
    r->setValue(QStringLiteral("developmentTool"), QStringLiteral("Xojo 2019r3"));
    r->setValue(QStringLiteral("developmentLanguage"), QStringLiteral("English"));
    r->setValue(QStringLiteral("framework"), QStringLiteral("Cocoa (requires the Carbon framework)"));
    r->setValue(QStringLiteral("Architecture"), QStringLiteral("Intel 64-bit"));
    r->setValue(QStringLiteral("bundleID"), QStringLiteral("com.x"));
    // The labels do not follow the report by themselves, so they have to be made again after the
    // values change.
    l = factLabels(*r);
    EXPECT_EQ(l.developmentTool.text, QStringLiteral("Xojo 2019r3 (English)"));
    EXPECT_EQ(l.framework.text, QStringLiteral("Cocoa (requires the Carbon framework); Intel 64-bit"));
    EXPECT_EQ(l.framework.colour, FactLabel::SystemText);
    EXPECT_EQ(l.bundleID.colour, FactLabel::SystemText);
    // No version was set, and the colour is still Unchanged, where a missing bundleID turns dark
    // red.
    EXPECT_EQ(l.bundleVersion.colour, FactLabel::Unchanged);
    r->setValue(QStringLiteral("developmentTool"), QStringLiteral("Microsoft .NET && Mono"));
    // Without the language the brackets after the tool's name disappear too, and the doubled
    // ampersand of the report becomes a single one in the label.
    r->remove(QStringLiteral("developmentLanguage"));
    EXPECT_EQ(factLabels(*r).developmentTool.text, QStringLiteral("Microsoft .NET & Mono"));
}

} // namespace
