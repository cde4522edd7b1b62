#pragma once
// Runs a staged stand-in tool by its macOS path, with an argument vector.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

class QProcess;

namespace commandtests {

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// prepare sets the process up before it starts (such as
// testsupport::startWithoutFileCapabilities).
ToolRun runTool(const QString& macPath, const QStringList& arguments,
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                const std::function<void(QProcess&)>& prepare = {});

// Extended attributes the tests set and read directly ("user." names).
bool setUserAttribute(const QString& path, const char* name, const QByteArray& value);
QStringList userAttributes(const QString& path);
QByteArray attributeValue(const QString& path, const QString& name);
bool writeFile(const QString& path, const QByteArray& contents, int mode = 0644);
QByteArray readFile(const QString& path);
int modeOf(const QString& path);

} // namespace commandtests
