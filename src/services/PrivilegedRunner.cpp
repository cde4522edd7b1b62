/*
 * Puts the resolved tool path in front of the caller's arguments, starts the runner with that list
 * and copies the finished run into an Outcome. The runner is looked up again on each call, so a
 * changed user default counts from the next run.
 */
#include "services/PrivilegedRunner.h"

#include <QProcessEnvironment>
#include <cstring>

#include "framework/ChildProcess.h"
#include "framework/SystemLog.h"
#include "services/Preferences.h"
#include "services/ShellProcess.h"

namespace PrivilegedRunner {

QString runnerProgram() {
    const QString fromEnvironment =
        QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(kEnvironmentVariable));
    // A variable that is set but empty is treated like an unset one, and the user default is asked
    // next.
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString fromDefaults = Preferences::stringForKey(QString::fromLatin1(kDefaultsKey));
    if (!fromDefaults.isEmpty())
        return fromDefaults;
    return QString::fromLatin1(kDefaultRunner);
}

QString commandText(const QString& program, const QStringList& arguments) {
    // Nothing is quoted, so an argument "a b" looks the same as two arguments.
    return (QStringList{runnerProgram(), ShellProcess::resolveTool(program)} + arguments).join(QLatin1Char(' '));
}

Outcome run(const QString& program, const QStringList& arguments) {
    Outcome outcome;
    const QString runner = runnerProgram();
    fw::ToolStart start;
    start.program = runner;
    start.arguments = QStringList{ShellProcess::resolveTool(program)} + arguments;
    // Gives the errors a pipe of their own, which fills standardError apart from standardOutput.
    start.errors = fw::ToolStart::kPipe;
    // A runner that asks for the password on the terminal reads it there.
    start.ownGroup = false;
    const fw::Expected<fw::ToolRun> run = fw::runTool(start);
    if (!run) {
        // Both texts go into one arg call, so a "%2" inside the runner's name is not taken for a
        // placeholder.
        outcome.problem = QStringLiteral("The administrator runner \"%1\" could not be started: %2")
                              .arg(runner, QString::fromLocal8Bit(std::strerror(run.error().code)));
        fw::systemLog(QStringLiteral("PrivilegedRunner.run ") + outcome.problem);
        return outcome;
    }
    outcome.started = true;
    outcome.standardOutput = run->output;
    outcome.standardError = run->errors;
    outcome.exitedNormally = run->exitedNormally;
    // A non-zero code leaves problem empty: with exit code 1, started is true and succeeded() is
    // false.
    outcome.exitCode = run->exitCode;
    if (!outcome.exitedNormally)
        outcome.problem = QStringLiteral("The administrator runner \"%1\" ended abnormally.").arg(runner);
    return outcome;
}

} // namespace PrivilegedRunner
