/*
 * Starts a tool, waits for it and hands back its exit code and decoded output; the other helpers
 * set up and inspect files for the tests. Failures come back as values: false, -1 or something
 * empty. Attribute and mode reads look at a symbolic link itself, while setUserAttribute and
 * writeFile follow it.
 */
#include "ToolRunner.h"

#include <QFile>
#include <QProcess>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "macos/PlatformRoot.h"

namespace commandtests {

ToolRun runTool(const QString& macPath, const QStringList& arguments, const QProcessEnvironment& environment,
                const std::function<void(QProcess&)>& prepare) {
    QProcess process;
    process.setProcessEnvironment(environment);
    if (prepare)
        prepare(process);
    // No shell is involved, so a path with spaces stays one argument.
    process.start(macos::platformPath(macPath), arguments);
    ToolRun run;
    if (!process.waitForStarted(10000)) {
        run.err = QStringLiteral("could not start ") + macos::platformPath(macPath);
        return run;
    }
    process.waitForFinished(60000);
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    // A tool killed by a signal gives -1, the same code as one that never started.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

bool setUserAttribute(const QString& path, const char* name, const QByteArray& value) {
    return ::setxattr(QFile::encodeName(path).constData(), name, value.constData(), size_t(value.size()), 0) == 0;
}

QStringList userAttributes(const QString& path) {
    char buffer[4096];
    const ssize_t size = ::llistxattr(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    QStringList names;
    // Names end in a zero byte: "user.a\0user.b\0" splits into two names and an empty piece, which
    // the prefix test drops.
    for (const QByteArray& name : QByteArray(buffer, size > 0 ? int(size) : 0).split('\0'))
        if (name.startsWith("user."))
            names << QString::fromUtf8(name);
    names.sort();
    return names;
}

QByteArray attributeValue(const QString& path, const QString& name) {
    QByteArray value(65536, '\0');
    const ssize_t size = ::lgetxattr(QFile::encodeName(path).constData(), name.toUtf8().constData(), value.data(),
                                     size_t(value.size()));
    return size >= 0 ? value.left(int(size)) : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& contents, int mode) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return false;
    file.close();
    // Setting the mode afterwards makes it exact, since the umask affects only creation.
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int modeOf(const QString& path) {
    struct stat st {};
    // The mask drops the file type but keeps setuid, setgid and sticky: 0100644 becomes 0644.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace commandtests
