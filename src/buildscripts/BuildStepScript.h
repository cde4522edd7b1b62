#pragma once
// The build-step script of a document whose application is made with
// Xojo: the development environment runs it after every build. A release
// build is handed to this program through its URL scheme; a debug build is
// given the document's Info.plist values, icon, help book and so on, then
// cleaned, touched and signed by the script itself.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

class crateloomDocument;

namespace buildscripts {

// What the script reads besides the document. currentContext() gives the
// running program's; tests give their own.
struct ScriptContext {
    int xojoScriptFormat = 0;  // 0 "2014r3 and newer", 1 "2014r2 and older"
    QString developerIdentity; // signs debug builds in place of an App Store identity
    QString applicationName;   // this program's name and version, for the header
    QString applicationVersion;
    QDateTime built;           // local date and time of the header
    QString codesignPath;      // "/usr/bin/codesign", or empty when the tool is missing
};
ScriptContext currentContext();
// Tests replace how the running program's context is found; nil restores it.
void setContextProvider(std::function<ScriptContext()> provider);

// Appends an empty line, the slash line, the title (behind "// " unless it
// begins so), the slash line and an empty line.
void scriptAddBlockHeader(QStringList& lines, const QString& title);

// The whole script text. Problems the user should hear of (a help book that
// can't be found) are appended to errors; the script is made all the same.
QString createXojoScript(crateloomDocument& document, const ScriptContext& context, QStringList& errors);

// The shell pipeline of the release hand-off that turns the shell form of a
// path, between apostrophes, into the URL value (every byte but letters,
// digits, "/", ".", "_", "~" and "-" percent-encoded), as the running
// script passes it to the shell.
QString urlEncodingPipeline();

// The shell command that hands a crateloom: URL (one shell word, quoted as
// the caller needs) to the desktop's URL opener, for which the desktop entry
// names this program. Where the opener is missing it says so in one line and
// fails: on standard error, or on standard output for a caller that shows
// what the command printed.
QString urlOpenCommand(const QString& urlWord, bool messageOnOutput = false);

} // namespace buildscripts
