#include "wraprun/StepTools.h"

#include <QDir>
#include <QFileInfo>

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
    return QDir(folderPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Unsorted);
}

QString nameExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

bool itemStatus(const QString& path, struct stat& st) {
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace wraprun
