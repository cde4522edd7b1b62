// A program that starts one tool and waits on it, for the tests that kill a
// program while its tool runs: tool-starter <sync|async|task|progress> <bash command>
// (progress: waits as a run's step that follows its tool's progress does)
#include <QCoreApplication>
#include <QStringList>

#include "services/ShellProcess.h"
#include "services/TWShell.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    const QStringList command{QStringLiteral("-c"), args.at(2)};
    if (args.at(1) == QLatin1String("sync")) {
        ShellProcess shell;
        shell.execute(QStringLiteral("/bin/bash"), command);
        return shell.exitCode();
    }
    if (args.at(1) == QLatin1String("progress")) {
        const ShellProcess::ProgressScope scope([](quint64, quint64) {});
        ShellProcess shell;
        shell.execute(QStringLiteral("/bin/bash"), command);
        return shell.exitCode();
    }
    if (args.at(1) == QLatin1String("async")) {
        ShellProcess shell;
        shell.mode = ShellProcess::asynchronous;
        shell.completed = [] { QCoreApplication::quit(); };
        shell.execute(QStringLiteral("/bin/bash"), command);
        return app.exec();
    }
    if (args.at(1) == QLatin1String("task")) {
        TWShell shell(true);
        shell.execute(QStringLiteral("/bin/bash"), command);
        return 0;
    }
    return 2;
}
