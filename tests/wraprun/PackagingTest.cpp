// Packaging the copy: the kinds, the tools' argument vectors and answers,
// and real packages checked with pkgutil, the archive and the image.
#include <QDir>
#include <algorithm>
#include <cmath>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "RecordingRunContext.h"
#include <memory>

#include "macos/PlatformRoot.h"
#include "services/ShellProcess.h"
#include "support/DiskImageTool.h"
#include "support/Identities.h"
#include "support/RecordingTool.h"
#include "support/SignableMachO.h"
#include "wraprun/DMGCanvas.h"
#include "wraprun/codeSigningFunctions.h"
#include "wraprun/packageApplication.h"

namespace {

QStringList messagesOf(const testsupport::RecordingRunContext& run, int type) { return run.texts(type); }

// A failed assertion leaves this helper only, not the calling test. The file is closed on return,
// so a tool started next sees the whole text.
void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

// Gives each test a signable application in a folder with a space in its name, so that a path
// split into words would show. Products go into the same folder and take their names from the base
// name, as in "My Tool 1.0.pkg".
class Packaging : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        app = fixtures::writeSignableApp(tmp.filePath("Out dir"), {.name = "My Tool"});
        run.wrappedApplication = fw::FileHandle::make(app);
        run.targetFolder = fw::FileHandle::make(tmp.filePath("Out dir"));
        request.baseName = "My Tool 1.0";
        // Signing then needs no timestamp server; for the installer tool this becomes the argument
        // "--timestamp=none".
        request.timeStamp = false;
    }
    QTemporaryDir tmp;
    QString app;
    testsupport::RecordingRunContext run;
    wraprun::PackagingRequest request;
};

TEST_F(Packaging, RealInstallerZipAndImage) {
    fixtures::TestIdentities identities(tmp.filePath("ids"), tmp.filePath("trust"));
    identities.writeTrustStore();
    identities.add({});
    fixtures::IdentityEnvironment environment(tmp.filePath("ids"), tmp.filePath("trust"));
    request.signingIdentity = fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication);
    // A marker that differs from the version number, so the later check fails if the callback is
    // never called.
    QString stored = "unset";
    request.versionNumber = "1.0";
    request.storeVersionNumber = [&](const QString& v) { stored = v; };

    // Each product has its share of the step, and its tool's bytes move it.
    std::vector<double> fractions;
    run.stepFraction = [&](double f) { fractions.push_back(f); };
    // This type makes two products, the installer and then the zip archive. Each has half of the
    // step: the installer runs from 0 to 0.5, the archive from 0.5 to 1.
    request.type = 3;
    wraprun::packageApplication(run, request);
    ASSERT_FALSE(fractions.empty());
    // Progress may stand still but must never go back, also where one product hands over to the
    // next.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_NEAR(fractions.back(), 1.0, 1e-9);
    EXPECT_TRUE(std::any_of(fractions.begin(), fractions.end(), [](double f) { return std::abs(f - 0.5) < 1e-9; }))
        << "the installer reported its end";
    EXPECT_EQ(messagesOf(run, RunContext::kProgress),
              (QStringList{"Creating an Apple installer...", "Zipping the application..."}));
    EXPECT_EQ(stored, "1.0");
    EXPECT_EQ(messagesOf(run, RunContext::kSuccessRow),
              (QStringList{"Installer Package created.", "Application was successfully zipped up."}));
    const QString pkg = tmp.filePath("Out dir/My Tool 1.0.pkg");
    ShellProcess pkgutil;
    // Lists the files inside the package, which proves that the application went in and not just
    // that a package was made.
    pkgutil.execute("/usr/sbin/pkgutil", {"--payload-files", pkg});
    EXPECT_EQ(pkgutil.exitCode(), 0) << pkgutil.result().toStdString();
    EXPECT_TRUE(pkgutil.result().contains("My Tool.app/Contents/MacOS/My Tool")) << pkgutil.result().toStdString();
    // Stops the test here if nothing was recorded, because the pointer is used right below.
    ASSERT_TRUE(run.packagedApplication);
    // Of the two products the archive is the one recorded, not the installer made before it.
    EXPECT_EQ(run.packagedApplication->nativePath(), tmp.filePath("Out dir/My Tool 1.0.zip"));
    ShellProcess unzip;
    QDir().mkpath(tmp.filePath("unzipped"));
    // Unpacks with the system's own tool, so the archive is judged independently of the code that
    // wrote it.
    unzip.execute("/usr/bin/ditto", {"-x", "-k", run.packagedApplication->nativePath(), tmp.filePath("unzipped")});
    EXPECT_TRUE(QFile::exists(tmp.filePath("unzipped/My Tool.app/Contents/MacOS/My Tool"))) << unzip.result().toStdString();

    // The image, from a template of the tool's own form, signed afterwards.
    wraprun::DMGCanvas::setPath(testsupport::diskImageApplication());
    const QString layout = tmp.filePath("Layouts/Tool.dmgcanvas");
    QDir().mkpath(tmp.filePath("Layouts"));
    // The layout places the application itself and a link to the Applications folder, the usual
    // pair for installing by dragging.
    writeText(layout, ("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>VolumeName</key><string>My Tool</string>"
                       "<key>Items</key><array><dict><key>Source</key><string>" + app.toUtf8() +
                       "</string></dict><dict><key>Link</key><string>/Applications</string><key>Name</key>"
                       "<string>Applications</string></dict></array></dict></plist>"));
    request.type = 4;
    request.templateChosen = true;
    request.dmgTemplate = fw::FileHandle::make(layout);
    // The first run ended at 1.0; leaving its values in would make the sequence fall back and fail
    // the order check.
    fractions.clear();
    wraprun::packageApplication(run, request);
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_NEAR(fractions.back(), 1.0, 1e-9);
    // Looks for the text among the others, because this context still holds the messages of the
    // installer and archive run.
    EXPECT_TRUE(messagesOf(run, RunContext::kProgress).contains("Creating the disk image..."));
    for (const auto& m : run.messages())
        EXPECT_NE(m.type, RunContext::kCriticalError) << m.text.toStdString();
    const QString dmg = tmp.filePath("Out dir/My Tool 1.0.dmg");
    ASSERT_TRUE(QFile::exists(dmg));
    EXPECT_TRUE(messagesOf(run, RunContext::kSuccessRow).contains("DMG file successfully created."));
    EXPECT_TRUE(messagesOf(run, RunContext::kSuccessRow).contains("DMG file codesigned."));
    // Verification is asked of the finished image, so the success message alone isn't taken as
    // proof of a signature.
    EXPECT_TRUE(wraprun::codeSigningFunctions::codeSignVerify(fw::FileHandle::make(dmg)).contains(": valid on disk"));
    EXPECT_EQ(run.packagedApplication->nativePath(), tmp.filePath("Out dir/My Tool 1.0.zip")); // an image is not recorded
    wraprun::DMGCanvas::setPath(QString());
}

TEST_F(Packaging, ToolAnswersAreJudgedByExitCodeAndFile) {
    QTemporaryDir root;
    // Tool paths are now looked up below this temporary folder, so the recording tools answer in
    // place of the system's. The setting outlives the test object and is taken back at the end.
    macos::setPlatformRoot(root.path());
    testsupport::RecordingTool productbuild(root.path(), "/usr/bin/productbuild");
    testsupport::RecordingTool dmgcanvas(root.path(), testsupport::diskImageTool());
    // The spaces, the quote and the "$(x)" would be split or expanded by a shell. The name must
    // reach the tool as one unchanged argument.
    request.installerIdentity = "Developer ID Installer: O'Brien $(x)";

    // Each error line gives its own message, made from the words in parentheses: "(no room)"
    // becomes "Installer Error: no room".
    productbuild.reply("productbuild: error: Cannot write package (permission denied)\nerror: again (no room)\n", 1);
    request.type = 1;
    wraprun::packageApplication(run, request);
    EXPECT_EQ(productbuild.lastArguments(),
              (QStringList{"--component", app, "/Applications", "--sign", request.installerIdentity,
                           tmp.filePath("Out dir/My Tool 1.0.pkg"), "--timestamp=none"}));
    EXPECT_EQ(messagesOf(run, RunContext::kCriticalError),
              (QStringList{"Installer Error: permission denied", "Installer Error: no room"}));
    EXPECT_FALSE(run.packagedApplication);

    // Silent failure, and a success that made no file: never "created".
    for (int status : {2, 0}) {
        // A new context for each status keeps the counts apart. Status 0 is the less obvious case:
        // without a package on disk, the tool's claim of success is still reported as one critical
        // error.
        testsupport::RecordingRunContext again;
        again.wrappedApplication = run.wrappedApplication;
        productbuild.reply("", status);
        wraprun::packageApplication(again, request);
        EXPECT_TRUE(messagesOf(again, RunContext::kSuccessRow).isEmpty());
        EXPECT_EQ(messagesOf(again, RunContext::kCriticalError).size(), 1);
        EXPECT_FALSE(again.packagedApplication);
    }

    // The disk image: the table of exit codes, the template and image as single words.
    wraprun::DMGCanvas::setPath(testsupport::diskImageApplication());
    QDir().mkpath(tmp.filePath("Layouts"));
    // The recording tool replies with whatever code it is given, so the content doesn't matter,
    // but the space in the name does.
    writeText(tmp.filePath("Layouts/a b.dmgcanvas"), "x");
    request.type = 4;
    request.templateChosen = true;
    request.dmgTemplate = fw::FileHandle::make(tmp.filePath("Layouts/a b.dmgcanvas"));
    const QString image = tmp.filePath("Out dir/My Tool 1.0.dmg");
    // Code 12 is reported by its number, while 5 and 2 have wordings of their own, and 5 also
    // names the image that is in the way.
    const QList<QPair<int, QString>> codes{
        {12, "DMGCanvas: Failed to create DMG file with code(12)."},
        {5, "DMGCanvas: There is a file or folder in the way, that can't be moved \"" + image + "\"."},
        {2, "DMGCanvas: Wrong arguements."}};
    for (const auto& [code, text] : codes) {
        testsupport::RecordingRunContext one;
        one.wrappedApplication = run.wrappedApplication;
        one.targetFolder = run.targetFolder;
        dmgcanvas.reply("", code);
        wraprun::packageApplication(one, request);
        EXPECT_EQ(messagesOf(one, RunContext::kCriticalError), QStringList{text});
    }
    // Exactly two arguments, although both paths contain spaces. This sees the last round's call;
    // the request is the same in each round.
    EXPECT_EQ(dmgcanvas.lastArguments(), (QStringList{request.dmgTemplate->nativePath(), image}));

    // Two failing calls share this context, so the texts are expected in call order: first no
    // template with the tool known, then a template with the tool's path cleared.
    testsupport::RecordingRunContext none;
    none.wrappedApplication = run.wrappedApplication;
    request.templateChosen = false;
    wraprun::packageApplication(none, request);
    wraprun::DMGCanvas::setPath(QString());
    request.templateChosen = true;
    wraprun::packageApplication(none, request);
    EXPECT_EQ(messagesOf(none, RunContext::kCriticalError),
              (QStringList{"Unable to make DMG, no template selected.", "Unable to make DMG, DMGCanvas cannot be found."}));

    // A Mac App Store build gets the installer alone, whatever the type.
    QDir(root.path()).remove("usr/bin/productbuild");
    testsupport::RecordingRunContext store;
    store.wrappedApplication = run.wrappedApplication;
    request.buildingForMAS = true;
    wraprun::packageApplication(store, request);
    EXPECT_EQ(messagesOf(store, RunContext::kCriticalError),
              QStringList{"Unable to build Installer as \"Product Build\" is not available."});
    macos::setPlatformRoot(QString());
}

TEST(DMGCanvasLookup, FindsTheStagedToolOnceAndNotesOnlyChanges) {
    wraprun::DMGCanvas::setPath(QString());
    // True means that the known path changed. The first call goes from no path to a found one; the
    // second finds the same one again and returns false.
    EXPECT_TRUE(wraprun::DMGCanvas::checkforDMGCanvas());
    EXPECT_TRUE(wraprun::DMGCanvas::path().endsWith("DMG Canvas.app")) << wraprun::DMGCanvas::path().toStdString();
    EXPECT_FALSE(wraprun::DMGCanvas::checkforDMGCanvas());
    // Clears the shared path, so that tests run later don't start with the tool already found.
    wraprun::DMGCanvas::setPath(QString());
}
