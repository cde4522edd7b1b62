#pragma once
// Runs a script and returns its outcome as text. There is no AppleScript
// here: the one kind of script the program runs, a command with
// administrator privileges, is made with shellScript and runs through the
// privileged runner with an argument vector, so no character of a path or
// of any argument is ever read as script or shell text. A runner is used by
// one thread at a time; execute waits until the command has ended.
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class TWAppleScript {
public:
    // A script from source text. It cannot be run here: execute returns the
    // error information that says so (and the empty text for empty source).
    explicit TWAppleScript(const QString& source);

    // A runner of one program (a macOS path) with its arguments, run with
    // administrator privileges. Nothing runs until execute.
    static std::unique_ptr<TWAppleScript> shellScript(const QString& program, const QStringList& arguments);

    // Runs the script; each call runs it again. Success gives the command's
    // standard output with carriage returns as line ends and without the
    // final line end; failure gives the description of the error
    // information (its message and number under NSAppleScriptErrorMessage
    // and NSAppleScriptErrorNumber). The content tells them apart.
    QString execute();
    // The plain message of the last execute that failed (the runner's reason
    // it could not start, or what the command wrote); empty after a success.
    // For a window that shows the failure as a sentence rather than the
    // error information's text form.
    QString errorMessage() const { return m_errorMessage; }

    // The source text; for a shell script, the runner's command line, shown
    // for reference and never run as text.
    QString source() const;

private:
    struct Command {
        QString program;
        QStringList arguments;
    };
    TWAppleScript() = default;
    QString m_source;
    QString m_errorMessage;
    std::optional<Command> m_command;
};
