// The sdef stand-in: the scripting definition an application names, and
// nothing it could be tricked into reading.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ToolRunner.h"
#include "support/ScriptableApp.h"

using namespace commandtests;

namespace {

// Runs the sdef tool through runTool on application bundles built in a temporary directory, then
// checks exit code, output and error text. One test expects the definition back byte for byte. The
// other walks a table of spoiled bundles, each built under its own name beside one valid outside
// definition, and expects the same not-found answer; a truncated definition is checked apart
// because its error text must differ.
const QString kSdef = QStringLiteral("/usr/bin/sdef");

// Stands for the whole of stderr, final newline included, so an extra warning from the tool fails
// the comparison.
QString notFound(const QString& path) { return QStringLiteral("sdef: ") + path + QStringLiteral(": no scripting definition found\n"); }

TEST(Sdef, PrintsTheNamedDefinition) {
    QTemporaryDir tmp;
    const QString app = fixtures::writeScriptableApplication(tmp.filePath("Mail Thing.app"), "com.example.mail", {"a.b"});
    ASSERT_FALSE(app.isEmpty());
    const ToolRun run = runTool(kSdef, {app});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.toUtf8(), fixtures::scriptingDefinitionXml({"a.b"}));
}

TEST(Sdef, RefusesWhatIsNoDefinitionOfTheBundle) {
    QTemporaryDir tmp;
    const QString outside = tmp.filePath("outside.sdef");
    // The content is valid, so a tool that followed a link here would print it and exit 0.
    ASSERT_TRUE(writeFile(outside, fixtures::scriptingDefinitionXml({"secret.group"})));
    struct Case {
        const char* name;
        std::function<void(const QString& app)> spoil;
    };
    const Case cases[] = {
        {"no key", [](const QString& app) {
             fixtures::BundleBuilder(app).application("x.y", "Tool").write();
         }},
        {"parent name", [](const QString& app) {
             fixtures::writeScriptableApplication(app, "x.y", {"a"}, "../Terms.sdef");
         }},
        {"link out", [&](const QString& app) {
             fixtures::writeScriptableApplication(app, "x.y", {"a"});
             // A link can't be created while a file still holds the name.
             QFile::remove(app + "/Contents/Resources/Terms.sdef");
             QFile::link(outside, app + "/Contents/Resources/Terms.sdef");
         }},
        {"resources link out", [&](const QString& app) {
             fixtures::writeScriptableApplication(app, "x.y", {"a"});
             QDir(app + "/Contents/Resources").removeRecursively();
             QFile::link(tmp.path(), app + "/Contents/Resources");
             // Puts a valid Terms.sdef behind the linked folder, so the refusal can't come from a
             // missing file.
             QFile::copy(outside, tmp.filePath("Terms.sdef"));
         }},
        {"pipe", [](const QString& app) {
             fixtures::writeScriptableApplication(app, "x.y", {"a"});
             // Opening a pipe for reading normally blocks until a writer appears, and none does
             // here.
             QFile::remove(app + "/Contents/Resources/Terms.sdef");
             ::mkfifo(QFile::encodeName(app + "/Contents/Resources/Terms.sdef").constData(), 0600);
         }},
        {"other root", [](const QString& app) {
             fixtures::writeScriptableApplication(app, "x.y", {"a"});
             // This is well-formed XML, so the refusal has to come from the root element, not a
             // parse error.
             writeFile(app + "/Contents/Resources/Terms.sdef", "<?xml version=\"1.0\"?><plist/>");
         }},
        {"huge", [](const QString& app) {
             fixtures::writeScriptableApplication(app, "x.y", {"a"});
             // Holds 17 * 1024 * 1024 = 17,825,792 spaces in a well-formed dictionary, so parsing
             // alone gives no reason to refuse it.
             writeFile(app + "/Contents/Resources/Terms.sdef",
                       "<dictionary>" + QByteArray(17 * 1024 * 1024, ' ') + "</dictionary>");
         }},
        {"plist pipe", [](const QString& app) {
             fixtures::writeScriptableApplication(app, "x.y", {"a"});
             QFile::remove(app + "/Contents/Info.plist");
             ::mkfifo(QFile::encodeName(app + "/Contents/Info.plist").constData(), 0600);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString app = tmp.filePath(QStringLiteral("App%1.app").arg(n++));
        c.spoil(app);
        const ToolRun run = runTool(kSdef, {app});
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_EQ(run.err, notFound(app)) << c.name;
        EXPECT_TRUE(run.out.isEmpty()) << c.name;
    }
    // Malformed XML names its error.
    const QString broken = tmp.filePath("Broken.app");
    fixtures::writeScriptableApplication(broken, "x.y", {"a"});
    // Stops inside an attribute value, which no XML parser may accept.
    writeFile(broken + "/Contents/Resources/Terms.sdef", "<dictionary><access-group identifier=\"a");
    const ToolRun run = runTool(kSdef, {broken});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("sdef: ") + broken + QStringLiteral(": "))) << run.err.toStdString();
    EXPECT_NE(run.err, notFound(broken));
}

} // namespace
