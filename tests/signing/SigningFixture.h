#pragma once
// A temporary folder with test identities and a trust store that the
// process and the staged signing tools use, and a runner for those tools.
#include "support/Identities.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace signingtests {

struct ToolResult {
    int exitCode = -1;
    QString out;    // standard output
    QString err;    // standard error
    QString all() const { return out + err; }
};

// Runs a staged tool ("/usr/bin/codesign") with an argument vector.
ToolResult runTool(const QString& macPath, const QStringList& arguments);

// The staged file of a path of the platform ("/usr/bin/codesign").
QString staged(const QString& macPath);
// A copy of codesign's front in the folder (made when missing), which finds
// its modules beside itself: whatever the caller places there.
QString copyOfCodesignFront(const QString& folder);
// A program's run in the environment: whether it ended within a minute, its
// exit code (-1 when it crashed) and the bytes of each output.
struct ProgramRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray out, err;
};
ProgramRun runProgram(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// The environment with the dynamic loader reporting on standard error each
// library it initialises ("calling init: ..."), for telling what a run loaded.
QProcessEnvironment withLoaderReport();
// Whether the run of the program loaded Qt, as the loader's report tells
// (a report that is missing fails the test).
bool loadsQt(const QString& program, const QStringList& arguments);

// The ways a tool's module file can be damaged that its front must refuse
// before loading it: place() puts each at the module's path (which the
// caller empties first), text is what the refusal names.
struct ModuleDamage {
    const char* name;
    std::function<void()> place;
    QString text;
};
std::vector<ModuleDamage> moduleDamages(const QString& module, const QByteArray& real);

QByteArray readAll(const QString& path);
void writeAll(const QString& path, const QByteArray& bytes);
// Flips one byte of a file in place.
void flipByte(const QString& path, qint64 offset);

class SigningTest : public ::testing::Test {
protected:
    void SetUp() override;
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
    std::unique_ptr<fixtures::TestIdentities> identities;
    std::unique_ptr<fixtures::IdentityEnvironment> environment;
    QString developerId;   // the Developer ID Application label
};

} // namespace signingtests
