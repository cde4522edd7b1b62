#pragma once
// Runs one program with administrator rights through the privileged runner:
// a program (pkexec by default) given the program to run and its arguments
// as an argument vector. No shell reads any of it, so a path with quotes,
// backslashes or any other characters reaches the program unchanged.
//
// The runner is the program named by the environment variable
// CRATELOOM_PRIVILEGED_RUNNER, else by the user default "privilegedRunner",
// else "pkexec". Any thread; a call waits until the program has ended,
// including any authentication the runner asks for.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace PrivilegedRunner {

inline constexpr const char* kEnvironmentVariable = "CRATELOOM_PRIVILEGED_RUNNER";
inline constexpr const char* kDefaultsKey = "privilegedRunner";
inline constexpr const char* kDefaultRunner = "pkexec";

// The runner program in use.
QString runnerProgram();

struct Outcome {
    bool started = false;     // the runner could be started
    bool exitedNormally = false;
    int exitCode = -1;        // the runner's exit code (the program's, once authorised)
    QByteArray standardOutput;
    QByteArray standardError;
    QString problem;          // why the runner could not start or ended abnormally

    bool succeeded() const { return started && exitedNormally && exitCode == 0; }
};

// The program is a macOS path and resolves under the platform root.
Outcome run(const QString& program, const QStringList& arguments);

// The runner's command line, words joined by blanks: for display and logs only.
QString commandText(const QString& program, const QStringList& arguments);

} // namespace PrivilegedRunner
