#include "services/PrivilegedRunner.h"

#include <QProcess>
#include <unistd.h>
#include <QProcessEnvironment>

#include "framework/ChildProcess.h"
#include "framework/SystemLog.h"
#include "services/Preferences.h"
#include "services/ShellProcess.h"

namespace PrivilegedRunner {

QString runnerProgram() {
    const QString fromEnvironment =
        QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(kEnvironmentVariable));
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString fromDefaults = Preferences::stringForKey(QString::fromLatin1(kDefaultsKey));
    if (!fromDefaults.isEmpty())
        return fromDefaults;
    return QString::fromLatin1(kDefaultRunner);
}

QString commandText(const QString& program, const QStringList& arguments) {
    return (QStringList{runnerProgram(), ShellProcess::resolveTool(program)} + arguments).join(QLatin1Char(' '));
}

Outcome run(const QString& program, const QStringList& arguments) {
    Outcome outcome;
    const QString runner = runnerProgram();
    QProcess process;
    process.setProgram(runner);
    process.setArguments(QStringList{ShellProcess::resolveTool(program)} + arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setChildProcessModifier([starter = ::getpid()] { fw::endWithStarter(starter); });
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        outcome.problem = QStringLiteral("The administrator runner \"%1\" could not be started: %2")
                              .arg(runner, process.errorString());
        fw::systemLog(QStringLiteral("PrivilegedRunner.run ") + outcome.problem);
        return outcome;
    }
    outcome.started = true;
    process.waitForFinished(-1);
    outcome.standardOutput = process.readAllStandardOutput();
    outcome.standardError = process.readAllStandardError();
    outcome.exitedNormally = process.exitStatus() == QProcess::NormalExit;
    outcome.exitCode = outcome.exitedNormally ? process.exitCode() : -1;
    if (!outcome.exitedNormally)
        outcome.problem = QStringLiteral("The administrator runner \"%1\" ended abnormally.").arg(runner);
    return outcome;
}

} // namespace PrivilegedRunner
