#pragma once
// A stand-in for one command-line tool of the platform root: a small script
// installed at a macOS path (such as /usr/bin/codesign) under a root folder,
// which records the arguments of every run and answers with scripted output
// and exit status.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace testsupport {

class RecordingTool {
public:
    // root: a folder of the test's own (the platform root it points at);
    // macPath: where the tool lies under it.
    RecordingTool(const QString& root, const QString& macPath);

    // What the following runs print (standard output) and end with.
    void reply(const QByteArray& output, int exitStatus);
    // The arguments of each run so far, in order.
    QList<QStringList> runs() const;
    QStringList lastArguments() const; // empty when it never ran

    QString localPath() const { return m_tool; }

private:
    QString m_dir;  // the tool's scratch folder: reply, status, runs
    QString m_tool;
};

} // namespace testsupport
