#pragma once
// Fixtures of the package and disk-image tests: a small application tree,
// hand-made cpio payloads (hostile ones included) and tree comparison.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace packagingtests {

// "<folder>/<name>.app" with an Info.plist (identifier com.example.tool,
// version 1.2), an executable, a resource in a nested folder and a relative
// link; returns its path.
QString writeSampleApplication(const QString& folder, const QString& name = QStringLiteral("Sample Tool"));

struct CpioEntry {
    QByteArray name;
    enum Kind { File, Folder, Link } kind = File;
    QByteArray contents;  // data, or the link's target
};
// A gzip-compressed odc cpio with exactly these entries.
QByteArray makeCpio(const std::vector<CpioEntry>& entries);

// Every item below root as "relative path:type:mode:contents-or-target".
QStringList describeTree(const QString& root);

// Runs a program found on PATH; its exit code (or -1) and merged output.
struct ProgramRun {
    int exitCode = -1;
    QString output;
};
ProgramRun runProgram(const QString& program, const QStringList& arguments, const QString& workingFolder = {});

}  // namespace packagingtests
