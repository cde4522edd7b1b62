/*
 * Installs a shell script in place of a tool and reads back what the script recorded. The two
 * sides share only files in a folder beside the script: each run adds a file of arguments under
 * "runs", and the script prints "reply" and exits with "status". A reply can therefore be changed
 * between runs without touching the script.
 */
#include "support/RecordingTool.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

namespace testsupport {

namespace {

void write(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

RecordingTool::RecordingTool(const QString& root, const QString& macPath) {
    // Without its leading slash the path counts as relative; QDir would return an absolute one
    // unchanged and ignore root.
    m_tool = QDir(root).filePath(macPath.mid(1));
    m_dir = m_tool + QStringLiteral(".recording");
    QDir().mkpath(QFileInfo(m_tool).absolutePath());
    QDir().mkpath(m_dir + QStringLiteral("/runs"));
    // Each run gets the next number; its arguments are stored NUL-separated so
    // that any character an argument holds survives.
    const QByteArray dir = m_dir.toUtf8();
    const QByteArray script = "#!/bin/sh\n"
                              "d='" + dir + "'\n"
                              "n=$(ls \"$d/runs\" | wc -l)\n"
                              "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/runs/$(printf %06d \"$n\")\"\n"
                              "cat \"$d/reply\" 2>/dev/null\n"
                              "exit $(cat \"$d/status\" 2>/dev/null || echo 0)\n";
    write(m_tool, script);
    QFile::setPermissions(m_tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // Until a test sets a reply, the tool prints nothing and succeeds.
    reply({}, 0);
}

void RecordingTool::reply(const QByteArray& output, int exitStatus) {
    write(m_dir + QStringLiteral("/reply"), output);
    write(m_dir + QStringLiteral("/status"), QByteArray::number(exitStatus));
}

QList<QStringList> RecordingTool::runs() const {
    QList<QStringList> out;
    const QDir runs(m_dir + QStringLiteral("/runs"));
    // Run numbers are padded to six digits, so order by name is order of running: 000002 comes
    // before 000010.
    for (const QString& name : runs.entryList(QDir::Files, QDir::Name)) {
        QFile f(runs.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QByteArray data = f.readAll();
        QStringList args;
        // A run without arguments leaves an empty file and gives an empty list. One empty argument
        // leaves a single NUL, which after the chop splits into one empty string, so the two stay
        // distinct.
        if (!data.isEmpty()) {
            data.chop(1); // the last terminator
            for (const QByteArray& a : data.split('\0'))
                args << QString::fromUtf8(a);
        }
        out << args;
    }
    return out;
}

QStringList RecordingTool::lastArguments() const {
    const auto all = runs();
    return all.isEmpty() ? QStringList() : all.last();
}

} // namespace testsupport
