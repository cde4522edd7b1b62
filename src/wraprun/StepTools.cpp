#include "wraprun/StepTools.h"

#include <QDir>
#include <QFileInfo>
#include <dirent.h>
#include <string_view>

#include "macos/PlatformRoot.h"
#include "services/ShellProcess.h"

namespace wraprun {

QString toolMissing(const QString& macPath) { return QStringLiteral("Tool missing: ") + macPath; }

bool toolPresent(const QString& macPath) { return QFileInfo(macos::platformPath(macPath)).isFile(); }

ToolRun runTool(const QString& macPath, const QStringList& arguments) {
    ToolRun run;
    if (!toolPresent(macPath)) {
        run.missing = true;
        run.output = toolMissing(macPath);
        return run;
    }
    ShellProcess process;
    process.execute(macPath, arguments);
    run.exitCode = process.exitCode();
    run.output = process.result();
    return run;
}

QString commandLine(const QString& macPath, const QStringList& arguments) {
    return arguments.isEmpty() ? macPath : macPath + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
}

QStringList folderItems(const QString& folderPath) {
    // Every name the folder holds, also one that is not in the file
    // system's encoding (which then leads to no item, and callers say so).
    QStringList names;
    DIR* folder = ::opendir(QFile::encodeName(folderPath).constData());
    if (!folder)
        return names;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names << QFile::decodeName(entry->d_name);
    }
    ::closedir(folder);
    return names;
}

QString nameExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

bool itemStatus(const QString& path, struct stat& st) {
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace wraprun
