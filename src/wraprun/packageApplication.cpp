/*
 * Builds the packages a request asks for out of the wrapped copy by running external tools.
 * packageApplication turns the request's type into up to two products and runs their makers in a
 * fixed order: installer, zip, disk image. The makers return nothing: results and failures go to
 * the shared RunContext as messages and log lines, so a failed product does not stop the next one.
 * The installer and zip makers also set run.packagedApplication when they succeed, so for the pair
 * of both the zip is what remains there; the disk image maker leaves that field alone.
 */
#include "wraprun/packageApplication.h"

#include <QFileInfo>

#include "bridge/FilesAndWorkspace.h"
#include "bridge/VersionNumbers.h"
#include "services/ShellProcess.h"
#include "services/ditto.h"
#include "signing/IdentityStore.h"
#include "wraprun/DMGCanvas.h"
#include "wraprun/StepTools.h"
#include "wraprun/codeSigningFunctions.h"

namespace wraprun {

namespace {
// Follows links and rejects folders, so a tool that ended without an error but left no file at the
// expected path still counts as failed.
bool madeFile(const QString& path) { return QFileInfo(path).isFile(); }

// Trimming comes first, so blank lines at the start of a tool's output are not taken for its first
// line. Blank output gives an empty string, which makeInstaller replaces by the exit code.
QString firstLine(const QString& text) { return text.trimmed().section(QLatin1Char('\n'), 0, 0); }

// Takes the text after the first opening bracket, up to the next bracket of either kind. From
// "error: Cannot write (Permission denied (13))" the cut at the second "(" leaves "Permission
// denied "; from "error: Failed (no space) here" the closing bracket leaves "no space". A line
// without an opening bracket gives an empty string, and a bracket that is not closed gives the
// rest of the line.
QString installerReason(const QString& line) {
    const qsizetype open = line.indexOf(QLatin1Char('('));
    if (open < 0)
        return {};
    QString reason = line.mid(open + 1);
    const qsizetype second = reason.indexOf(QLatin1Char('('));
    if (second >= 0)
        reason = reason.left(second);
    const qsizetype close = reason.indexOf(QLatin1Char(')'));
    return close >= 0 ? reason.left(close) : reason;
}

// Runs the product build tool on the wrapped copy and judges the result by its output as well as
// by its exit code. Needs run.wrappedApplication to be set, since its path is read without a test.
void makeInstaller(RunContext& run, const PackagingRequest& request, const QString& folder) {
    const QString tool = codeSigningFunctions::productBuildMacPath();
    if (!toolPresent(tool)) {
        run.addMessage(RunContext::kCriticalError, QStringLiteral("Unable to build Installer as \"Product Build\" is not available."));
        return;
    }
    QStringList arguments{QStringLiteral("--component"), run.wrappedApplication->nativePath(),
                          QStringLiteral("/Applications")};
    // Without an installer identity the package is still built, only unsigned.
    if (!request.installerIdentity.isEmpty()) {
        arguments << QStringLiteral("--sign") << signing::IdentityStore::signingNameFor(request.installerIdentity);
        run.addMessage(RunContext::kProgress, QStringLiteral("Creating a Signed Apple installer..."));
    } else {
        run.addMessage(RunContext::kProgress, QStringLiteral("Creating an Apple installer..."));
    }
    const QString package = folder + QLatin1Char('/') + request.baseName + QStringLiteral(".pkg");
    arguments << package;
    run.addLogMessage(QStringLiteral("Creating installer at: ") + package);
    if (!request.timeStamp)
        arguments << QStringLiteral("--timestamp=none");
    const ToolRun build = runTool(tool, arguments);
    run.addLogMessage(build.output);
    QString text = build.output;
    // Drops the tool's own name from the text, so that the fallback message below starts with the
    // reason itself. The log has already received the output unchanged.
    text.remove(QStringLiteral("productbuild: "));
    int errors = 0;
    // One run of the tool can report several errors; each such line becomes a message of its own,
    // and the count keeps the general failure message below from repeating them.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("error: "), Qt::CaseInsensitive)) {
            run.addMessage(RunContext::kCriticalError, QStringLiteral("Installer Error: ") + installerReason(line));
            ++errors;
        }
    }
    // Success needs all three: exit code 0, no error line and the package on disk. With exit code
    // 0 and no error line but no file either, the branch below reports the first output line, or
    // "exit code 0" when the tool printed nothing.
    if (build.exitCode == 0 && errors == 0 && madeFile(package)) {
        run.packagedApplication = fw::FileHandle::make(package);
        run.addMessage(RunContext::kSuccessRow, QStringLiteral("Installer Package created."));
    } else if (errors == 0) {
        const QString first = firstLine(text);
        run.addMessage(RunContext::kCriticalError, QStringLiteral("Installer Error: ")
                                          + (first.isEmpty() ? QStringLiteral("exit code ") + QString::number(build.exitCode)
                                                             : first));
    }
}

// Success returns early; a missing tool, a failed copy and an archive that is not on disk all
// reach the one error message at the end, with output holding what is known of the reason.
void makeZip(RunContext& run, const PackagingRequest& request, const QString& folder) {
    const fw::FileRef archive = fw::FileHandle::make(folder + QLatin1Char('/') + request.baseName + QStringLiteral(".zip"));
    run.addMessage(RunContext::kProgress, QStringLiteral("Zipping the application..."));
    QString output;
    // The run's own tool runner: the archive stops with the run and reports its bytes.
    ditto zipper;
    // Has to be set before copyitem is called, as it selects the making of an archive.
    zipper.compression = ditto::kCreateArchive;
    if (!toolPresent(QStringLiteral("/usr/bin/ditto")))
        output = toolMissing(QStringLiteral("/usr/bin/ditto"));
    else if (zipper.copyitem(run.wrappedApplication, archive, output, false) && madeFile(archive->nativePath())) {
        run.packagedApplication = archive;
        run.addMessage(RunContext::kSuccessRow, QStringLiteral("Application was successfully zipped up."));
        return;
    }
    run.addMessage(RunContext::kCriticalError, QStringLiteral("Zipping the application failed: ") + output);
}

// Called only for a run that failed with a non-zero exit code. Codes 3 and 5 name the path
// concerned; a code not listed is shown as a number, so 12 gives "Failed to create DMG file with
// code(12).".
QString dmgCanvasText(int code, const QString& templatePath, const QString& image) {
    switch (code) {
    case 2: return QStringLiteral("Wrong arguements.");
    case 3: return QStringLiteral("Template doesn't exist at \"") + templatePath + QStringLiteral("\".");
    case 4: return QStringLiteral("Template could not be read, may be corrupted");
    case 5:
        return QStringLiteral("There is a file or folder in the way, that can't be moved \"") + image
               + QStringLiteral("\".");
    case 6: return QStringLiteral("Failed to create the DMG file.");
    case 7: return QStringLiteral("Document is invalid");
    case 8: return QStringLiteral("Failed to complete, the disk image couldn't be ejected.");
    case 9: return QStringLiteral("There is a file that's missing.");
    case 10: return QStringLiteral("internal code signing failed");
    case 11: return QStringLiteral("Text object doesn't exist.");
    default: return QStringLiteral("Failed to create DMG file with code(") + QString::number(code) + QStringLiteral(").");
    }
}

// The checks run from the general to the particular, each with its own message, and nothing is
// started until DMGCanvas, a chosen template and its file are all there.
void makeDiskImage(RunContext& run, const PackagingRequest& request) {
    const QString canvas = DMGCanvas::path(); // one read: the main thread may replace it
    if (canvas.isEmpty()) {
        run.addMessage(RunContext::kCriticalError, QStringLiteral("Unable to make DMG, DMGCanvas cannot be found."));
        return;
    }
    if (!request.templateChosen) {
        run.addMessage(RunContext::kCriticalError, QStringLiteral("Unable to make DMG, no template selected."));
        return;
    }
    if (!request.dmgTemplate || !request.dmgTemplate->exists()) {
        run.addMessage(RunContext::kCriticalError, QStringLiteral("Unable to make DMG, template file cannot be found."));
        return;
    }
    // The image goes into run.targetFolder, whereas the installer and the zip go into the folder
    // that packageApplication passes in.
    const QString image = run.targetFolder->nativePath() + QLatin1Char('/') + request.baseName + QStringLiteral(".dmg");
    run.addMessage(RunContext::kProgress, QStringLiteral("Creating the disk image..."));
    const QString tool = canvas + QStringLiteral("/Contents/Resources/dmgcanvas");
    const QStringList arguments{request.dmgTemplate->nativePath(), image};
    const ToolRun made = runTool(tool, arguments);
    // A missing tool is told apart first: its output already is the message, while an exit code
    // has to be put into words by dmgCanvasText.
    if (made.missing || made.exitCode != 0) {
        run.addMessage(RunContext::kCriticalError, QStringLiteral("DMGCanvas: ")
                                          + (made.missing ? made.output
                                                          : dmgCanvasText(made.exitCode, request.dmgTemplate->nativePath(), image)));
        run.addLogMessage(commandLine(tool, arguments));
        run.addLogMessage(made.output);
        return;
    }
    // Reported before the signing, because the image is finished at this point. A signing failure
    // adds an error of its own and leaves the image in place.
    run.addMessage(RunContext::kSuccessRow, QStringLiteral("DMG file successfully created."));
    // Before system version 10.11.5, or without a signing identity, the image stays unsigned and
    // this counts as success.
    if (!Halyard2015::operatingSystemIsAtLeastVersion(10, 11, 5) || request.signingIdentity.isEmpty())
        return;
    run.addLogMessage(QStringLiteral("Code sign the DMG."));
    run.addMessage(RunContext::kProgress, QStringLiteral("Code signing the disk image..."));
    const QString codesign = codeSigningFunctions::codesignMacPath();
    const QStringList signArguments{QStringLiteral("--force"), QStringLiteral("--sign"), request.signingIdentity, image};
    const ToolRun sign = runTool(codesign, {QStringLiteral("--force"), QStringLiteral("--sign"),
                                            signing::IdentityStore::signingNameFor(request.signingIdentity), image});
    if (!sign.missing && sign.exitCode == 0) {
        run.addMessage(RunContext::kSuccessRow, QStringLiteral("DMG file codesigned."));
    } else {
        run.addLogMessage(commandLine(codesign, signArguments));
        run.addMessage(RunContext::kCriticalError, QStringLiteral("Failed to codesign DMG file: ") + sign.output);
    }
}
} // namespace

namespace {
struct Products {
    bool installer = false, zip = false, diskImage = false;
};
// The one place where a type becomes products; productCount and packageApplication both use it, so
// the number announced matches what is attempted. A store build overrides the type: type 5 with
// buildingForMAS gives the installer alone. An unknown type gives no product.
Products productsOf(int type, bool buildingForMAS) {
    Products p;
    if (buildingForMAS) {
        p.installer = true;
        return p;
    }
    switch (type) {
    case 1: p.installer = true; break;
    case 2: p.zip = true; break;
    case 3: p.installer = p.zip = true; break;
    case 4: p.diskImage = true; break;
    case 5: p.installer = p.diskImage = true; break;
    default: break;
    }
    return p;
}
} // namespace

// Type 3 gives 2, the same type for a store build gives 1, and an unknown type gives 0.
int productCount(int type, bool buildingForMAS) {
    const Products p = productsOf(type, buildingForMAS);
    return int(p.installer) + int(p.zip) + int(p.diskImage);
}

// Lists all three names whatever the type. The suffixes must stay the same as those the three
// makers append to baseName.
QStringList packageFileNames(const QString& baseName) {
    return {baseName + QStringLiteral(".pkg"), baseName + QStringLiteral(".zip"), baseName + QStringLiteral(".dmg")};
}

void packageApplication(RunContext& run, const PackagingRequest& request) {
    // Stored before the first tool runs, so the version is written back even when a product fails
    // later or none is asked for. An empty function is skipped, since calling it would throw.
    if (request.storeVersionNumber)
        request.storeVersionNumber(request.versionNumber);
    const auto [installer, zip, diskImage] = productsOf(request.type, request.buildingForMAS);
    const QString folder = run.wrappedApplication->parent()->nativePath();
    // The step's bar follows the bytes each tool reports, one share per product.
    const int products = int(installer) + int(zip) + int(diskImage);
    // Counts the products already attempted. The progress callback copies the value when a product
    // starts, so its share stays fixed while its tool runs.
    int product = 0;
    auto make = [&](const std::function<void()>& build) {
        // With two products and the second one half done the fraction is (1 + 0.5) / 2 = 0.75.
        // Limiting done to total keeps a product inside its share, a total of 0 is skipped to
        // avoid dividing by it, and products is at least 1 whenever this runs. The scope lasts
        // until the build returns.
        const ShellProcess::ProgressScope scope([&run, product, products](quint64 done, quint64 total) {
            if (run.stepFraction && total > 0)
                run.stepFraction((double(product) + double(std::min(done, total)) / double(total)) / products);
        });
        build();
        ++product;
    };
    if (installer)
        make([&] { makeInstaller(run, request, folder); });
    if (zip)
        make([&] { makeZip(run, request, folder); });
    if (diskImage)
        make([&] { makeDiskImage(run, request); });
}

} // namespace wraprun
