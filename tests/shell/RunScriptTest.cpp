// scripts/run configures only a build folder that isn't configured yet, and
// the build stamp is written by the build, not by configuring: a start
// without changes recompiles and relinks nothing.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Runs the start script and the build stamp's CMake script as real child processes and judges them
// by the files they leave. In the first test cmake, the setup step and the program are tiny shell
// scripts in a throwaway tree; cmake and the program append to one calls file, so its lines give
// the order of events. The second test runs a real cmake in script mode with a chosen epoch and
// compares the header's content and modification time between calls.
void writeScript(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A file that can't be opened reads as empty text, so a missing calls file becomes an empty list
// and fails the size check.
QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(RunScript, ConfiguresOnlyAFolderNotConfiguredYet) {
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    ASSERT_TRUE(QDir().mkpath(tree.filePath(QStringLiteral("scripts"))));
    ASSERT_TRUE(QFile::copy(QStringLiteral(CRATELOOM_SOURCE_DIR "/scripts/run"), tree.filePath(QStringLiteral("scripts/run"))));
    writeScript(tree.filePath(QStringLiteral("scripts/setup")), "#!/bin/sh\nexit 0\n");
    // A cmake that records its calls; the "program" records that it ran.
    const QString calls = tree.filePath(QStringLiteral("calls"));
    // "$*" joins the arguments, so one call is one line. Only a call that begins with -S leaves
    // build.ninja and CMakeCache.txt behind; a --build call is just recorded.
    writeScript(tree.filePath(QStringLiteral("bin/cmake")),
                QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n"
                               "case \"$*\" in -S*) mkdir -p '%2' && touch '%2/build.ninja' '%2/CMakeCache.txt';; esac\n")
                    .arg(calls, tree.filePath(QStringLiteral("build/release")))
                    .toUtf8());
    // This creates build/release before the first start, so the folder's mere existence must not
    // pass for being configured.
    writeScript(tree.filePath(QStringLiteral("build/release/src/shell/crateloom")),
                QStringLiteral("#!/bin/sh\necho started >> '%1'\n").arg(calls).toUtf8());

    const auto run = [&] {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The tree's bin comes first so that "cmake" finds the recorder; the rest of PATH still
        // supplies the shell tools.
        env.insert(QStringLiteral("PATH"), tree.filePath(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("bash"), {tree.filePath(QStringLiteral("scripts/run"))});
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        // The last line ends in a newline, which would otherwise count as one more, empty entry.
        const QStringList lines = readAll(calls).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Removed so that the next run's list holds its own calls only.
        QFile::remove(calls);
        return lines;
    };
    // First start: configured, built, started.
    QStringList first = run();
    ASSERT_EQ(first.size(), 3) << first.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(first[0].startsWith(QStringLiteral("-S ")));
    EXPECT_TRUE(first[1].startsWith(QStringLiteral("--build ")));
    EXPECT_EQ(first[2], QStringLiteral("started"));
    // Later starts only build (which does nothing when nothing changed).
    const QStringList second = run();
    ASSERT_EQ(second.size(), 2) << second.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(second[0].startsWith(QStringLiteral("--build ")));
    EXPECT_EQ(second[1], QStringLiteral("started"));
}

TEST(BuildStamp, WrittenFromTheTemplateAndLeftAloneWhenTheSame) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("BuildStamp.h"));
    const auto write = [&](const QByteArray& epoch) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SOURCE_DATE_EPOCH"), QString::fromLatin1(epoch));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(CRATELOOM_CMAKE),
                {QStringLiteral("-DTEMPLATE=" CRATELOOM_SOURCE_DIR "/src/shell/BuildStamp.h.in"), QStringLiteral("-DOUTPUT=") + out,
                 QStringLiteral("-P"), QStringLiteral(CRATELOOM_SOURCE_DIR "/src/shell/WriteBuildStamp.cmake")});
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    };
    write("1700000000");
    EXPECT_TRUE(readAll(out).contains(QLatin1String("kBuildSecondsSince1970 = 1700000000;")));
    const QDateTime written = QFileInfo(out).lastModified();
    // More than a second passes, so a rewrite would show even where file times are kept in whole
    // seconds.
    QThread::msleep(1100);
    write("1700000000");
    EXPECT_EQ(QFileInfo(out).lastModified(), written);
    // Another epoch has to reach the header, so the unchanged time above can't come from a script
    // that never overwrites.
    write("1700000500");
    EXPECT_TRUE(readAll(out).contains(QLatin1String("= 1700000500;")));
}

} // namespace
