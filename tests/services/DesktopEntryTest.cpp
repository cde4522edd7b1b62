#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The program path as a desktop reads it back from the Exec key: the
// value's escapes first, then the double-quoted argument's.
QString programFromExec(QString exec) {
    QString value;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size())
            ++i;
        value += exec[i];
    }
    value.replace(QStringLiteral("%%"), QStringLiteral("%"));
    if (!value.startsWith(QLatin1Char('"')))
        return {};
    QString program;
    for (qsizetype i = 1; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            program += value[++i];
            continue;
        }
        if (value[i] == QLatin1Char('"'))
            return value.mid(i + 1) == QStringLiteral(" %U") ? program : QString();
        program += value[i];
    }
    return {};
}

} // namespace

TEST(DesktopEntry, InstallsAnEntryThatStartsTheBuiltProgramForTheScheme) {
    QTemporaryDir dir;
    const QString build = dir.filePath(QStringLiteral("build \"q\" $HOME `x` %1 \\z \u00e9"));
    const QString program = build + QStringLiteral("/src/shell/crateloom");
    QDir().mkpath(QFileInfo(program).path());
    QFile(program).open(QIODevice::WriteOnly);

    const QString script = QStringLiteral(CRATELOOM_SOURCE_DIR "/scripts/install-desktop-entry");
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    run.setProcessEnvironment(env);
    run.start(script, {build});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();

    QFile entry(dir.filePath(QStringLiteral("data/applications/crateloom.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("MimeType=x-scheme-handler/crateloom;")));
    QString exec;
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("Exec=")))
            exec = line.mid(5);
    EXPECT_EQ(programFromExec(exec), program) << exec.toStdString();
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("data/applications"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("crateloom.desktop")});

    // A missing build folder is reported, never failed on.
    run.start(script, {dir.filePath(QStringLiteral("nowhere"))});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0);
}
