/*
 * Turns the object's options into a ditto command line, runs it and waits for the end. copyitem
 * collects the options by compression mode, then builds two forms of them side by side: the
 * argument list the tool receives and the readable text kept in command. Both handles are checked
 * before anything on the object changes.
 */
#include "services/ditto.h"

#include "framework/Exceptions.h"
#include "services/ShellProcess.h"

namespace {

const fw::FileHandle& require(const fw::FileRef& file, const char* which) {
    if (!file)
        throw fw::NilObjectException(QStringLiteral("ditto.copyitem ") + QLatin1String(which) +
                                     QStringLiteral(" = nil"));
    return *file;
}

} // namespace

bool ditto::copyitem(const fw::FileRef& source, const fw::FileRef& destination, QString& output, bool stripAll) {
    const fw::FileHandle& from = require(source, "source");
    const fw::FileHandle& to = require(destination, "destination");

    // Written to the members, not to local copies, so later calls with stripAll false still find
    // these options off.
    if (stripAll) {
        ACLS = false;
        quarantine = false;
        resourceForks = false;
        xattrs = false;
    }

    // Each entry is one option as the command text shows it; an option with
    // a value ("--arch x86_64") reaches the tool as two words.
    QList<QStringList> options;
    switch (compression) {
    case kCopy:
        if (!resourceForks)
            options.append({QStringLiteral("--norsrc")});
        if (!xattrs)
            options.append({QStringLiteral("--noextattr")});
        if (!ACLS)
            options.append({QStringLiteral("--noacl")});
        if (!quarantine)
            options.append({QStringLiteral("--noqtn")});
        for (const QString& architecture : architectures)
            options.append({QStringLiteral("--arch"), architecture});
        break;
    case kCreateArchive:
        options.append({QStringLiteral("-ck")});
        if (resourceForks)
            options.append({QStringLiteral("--sequesterRsrc")});
        // Without this option the archive of a folder Photos would hold its contents at the top
        // level, with no Photos folder around them.
        if (from.isFolder())
            options.append({QStringLiteral("--keepParent")});
        break;
    case kExtractArchive:
        options.append({QStringLiteral("-xk")});
        options.append({QStringLiteral("--sequesterRsrc")});
        break;
    // Any other value adds no options, so the tool makes a plain copy.
    default:
        break;
    }

    QStringList arguments;
    QStringList shown;
    for (const QStringList& option : options) {
        arguments += option;
        shown.append(option.join(QLatin1Char(' ')));
    }
    // The tool gets the paths as they are; only the command text escapes them.
    arguments << from.nativePath() << to.nativePath();
    shown << from.shellPath() << to.shellPath();
    // Set before the run, so it is there to report when the tool fails.
    command = QStringLiteral("/usr/bin/ditto ") + shown.join(QLatin1Char(' '));

    ShellProcess shell;
    shell.mode = ShellProcess::synchronous;
    shell.execute(QStringLiteral("/usr/bin/ditto"), arguments);
    output = shell.result();
    return shell.exitCode() == 0;
}
