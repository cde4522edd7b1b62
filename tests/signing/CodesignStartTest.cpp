// The start of codesign: a call that only needs its usage loads none of the
// signing libraries, and a call that needs them says clearly when its
// signing module is missing or damaged.
#include "SigningFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <functional>
#include <vector>

#include <sys/stat.h>

using namespace signingtests;

namespace {

const QString kCodesign = QStringLiteral("/usr/bin/codesign");

struct Outcome {
    bool finished = false;
    int exitCode = -1;
    QString err;
};

Outcome run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
    const ProgramRun r = runProgram(program, arguments, environment);
    return {r.finished, r.exitCode, QString::fromUtf8(r.err)};
}

// The libraries of the signing work that the loader initialised in a run
// of codesign, from its report.
QStringList heavyLibrariesLoaded(const QString& err) {
    static const QRegularExpression heavy(QStringLiteral("lib(Qt6|crypto|plist|icu|glib|pcre2)[^ /]*\\.so"));
    QStringList loaded;
    for (const QString& line : err.split('\n'))
        if (line.contains("calling init:") && line.contains(heavy))
            loaded << line.trimmed();
    return loaded;
}

TEST(CodesignStart, AnsweringItsUsageLoadsNoneOfTheSigningLibraries) {
    const QProcessEnvironment environment = withLoaderReport();
    for (const QStringList& arguments : {QStringList{}, QStringList{"--bogus", "file"}, QStringList{"-s"}}) {
        const Outcome r = run(staged(kCodesign), arguments, environment);
        ASSERT_TRUE(r.finished) << arguments.join(' ').toStdString();
        EXPECT_EQ(r.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("Usage: codesign -s identity")) << r.err.toStdString();
        // The loader reports each library it initialises; a report at all
        // shows that it was listening.
        ASSERT_TRUE(r.err.contains("calling init:")) << r.err.toStdString();
        const QStringList loaded = heavyLibrariesLoaded(r.err);
        EXPECT_TRUE(loaded.isEmpty()) << arguments.join(' ').toStdString() << "\n" << loaded.join('\n').toStdString();
    }
    // A call that verifies unsigned code is answered by the light module,
    // without Qt; one that signs loads it, as the report shows.
    QTemporaryDir dir;
    writeAll(dir.filePath("tool"), QByteArray(4096, 'x'));
    const Outcome light = run(staged(kCodesign), {"--verify", dir.filePath("tool")}, environment);
    ASSERT_TRUE(light.finished);
    EXPECT_EQ(light.exitCode, 1);
    EXPECT_TRUE(light.err.contains("code object is not signed at all")) << light.err.toStdString();
    const QString lightLoaded = heavyLibrariesLoaded(light.err).join('\n');
    EXPECT_FALSE(lightLoaded.contains("libQt6")) << lightLoaded.toStdString();
    const Outcome work = run(staged(kCodesign), {"-s", "-", dir.filePath("tool")}, environment);
    ASSERT_TRUE(work.finished);
    EXPECT_EQ(work.exitCode, 0) << work.err.toStdString();
    EXPECT_TRUE(heavyLibrariesLoaded(work.err).join('\n').contains("libQt6Core")) << work.err.toStdString();
}

// A copy of the front in a folder of its own, with whatever lies beside it
// in the module's place: the real module, nothing, or something broken.
class CodesignModule : public SigningTest {
protected:
    QString front;
    QString module;
    void SetUp() override {
        SigningTest::SetUp();
        front = copyOfCodesignFront(path("bin"));
        module = path("bin/") + QFileInfo(QStringLiteral(CRATELOOM_CODESIGN_MODULE_FILE)).fileName();
    }
};

TEST_F(CodesignModule, AMissingOrDamagedModuleIsAClearFailure) {
    const QString target = path("tool");
    writeAll(target, QByteArray(4096, 'x'));
    const QByteArray real = readAll(QStringLiteral(CRATELOOM_CODESIGN_MODULE_FILE));
    ASSERT_GT(real.size(), 1 << 20);
    std::vector<ModuleDamage> cases = {{"the real module", [&] { writeAll(module, real); }, "code object is not signed at all"}};
    for (ModuleDamage& damage : moduleDamages(module, real))
        cases.push_back(std::move(damage));
    cases.push_back({"a module of another build",
                     [&] { writeAll(module, readAll(QStringLiteral(CRATELOOM_MODULE_OF_ANOTHER_BUILD))); },
                     "it has no crateloom_codesign_run_v1"});
    for (const ModuleDamage& c : cases) {
        QFile::remove(module);
        QDir(module).removeRecursively();
        c.place();
        const Outcome r = run(front, {"--verify", target}, QProcessEnvironment::systemEnvironment());
        ASSERT_TRUE(r.finished) << c.name;
        EXPECT_EQ(r.exitCode, 1) << c.name << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.text)) << c.name << "\n" << r.err.toStdString();
        if (QLatin1String(c.name) != QLatin1String("the real module"))
            EXPECT_TRUE(r.err.startsWith("codesign: the signing module can't be loaded: ")) << c.name << "\n"
                                                                                           << r.err.toStdString();
    }
}

} // namespace
