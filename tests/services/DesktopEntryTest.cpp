#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString kDesktopEntryScript = QStringLiteral(CRATELOOM_SOURCE_DIR "/scripts/install-desktop-entry");

// The program path as a desktop reads it back from the Exec key: the
// value's escapes first, then, for a double-quoted argument, its own.
QString programFromExec(QString exec) {
    QString value;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size())
            ++i;
        value += exec[i];
    }
    value.replace(QStringLiteral("%%"), QStringLiteral("%"));
    if (!value.startsWith(QLatin1Char('"')))
        return value.endsWith(QStringLiteral(" %U")) ? value.chopped(3) : QString();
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

// A build folder with a stand-in program that notes its arguments, the
// icon the build draws, and a user's XDG places of its own; the desktop
// tools run as on a plain window manager (no desktop environment, no
// session bus), where xdg-open reads the entry itself.
struct DesktopEntryHome {
    explicit DesktopEntryHome(const QString& buildName) : build(dir.filePath(buildName)) {
        const QString shell = build + QStringLiteral("/src/shell");
        QDir().mkpath(shell + QStringLiteral("/Crateloom.app/Contents/Resources"));
        QFile program(shell + QStringLiteral("/crateloom"));
        program.open(QIODevice::WriteOnly);
        program.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$CRATELOOM_TEST_ARGUMENTS\"\n");
        program.close();
        program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const char* name : {"Crateloom.png", "Crateloom@2x.png"}) {
            QFile icon(shell + QStringLiteral("/Crateloom.app/Contents/Resources/") + QLatin1String(name));
            icon.open(QIODevice::WriteOnly);
            icon.write(name);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "DBUS_SESSION_BUS_ADDRESS",
                                 "WAYLAND_DISPLAY", "BROWSER"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("CRATELOOM_TEST_ARGUMENTS"), dir.filePath(QStringLiteral("arguments")));
        desktop.setProcessEnvironment(env);
    }
    QString program() const { return build + QStringLiteral("/src/shell/crateloom"); }
    QString entryPath() const { return dir.filePath(QStringLiteral("data/applications/crateloom.desktop")); }

    // Runs a tool to its end; its exit code, its output and errors in `output`.
    int run(const QString& tool, const QStringList& arguments) {
        desktop.setProcessChannelMode(QProcess::MergedChannels);
        desktop.start(tool, arguments);
        if (!desktop.waitForFinished(60000))
            return -1;
        output = QString::fromUtf8(desktop.readAll());
        return desktop.exitStatus() == QProcess::NormalExit ? desktop.exitCode() : -1;
    }
    QString execLine() const {
        QFile entry(entryPath());
        if (!entry.open(QIODevice::ReadOnly))
            return {};
        for (const QString& line : QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("Exec=")))
                return line.mid(5);
        return {};
    }

    QTemporaryDir dir;
    QString build;
    QProcess desktop;
    QString output;
};

} // namespace

// With the desktop tools installed, as the set-up installs them: the entry
// passes their check, the scheme's handler is the entry, and xdg-open hands
// a link to the built program on a plain window manager.
TEST(DesktopEntry, InstallsAnEntryThatStartsTheBuiltProgramForTheScheme) {
    DesktopEntryHome home(QStringLiteral("build"));
    ASSERT_EQ(home.run(kDesktopEntryScript, {home.build}), 0) << home.output.toStdString();
    EXPECT_FALSE(home.output.contains(QStringLiteral("not registered"))) << home.output.toStdString();

    EXPECT_EQ(home.execLine(), home.program() + QStringLiteral(" %U"));
    EXPECT_EQ(home.run(QStringLiteral("desktop-file-validate"), {home.entryPath()}), 0) << home.output.toStdString();
    QFile entry(home.entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("MimeType=x-scheme-handler/crateloom;")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Icon=crateloom")));
    for (const char* size : {"256x256", "512x512"})
        EXPECT_TRUE(QFileInfo::exists(home.dir.filePath(QStringLiteral("data/icons/hicolor/") + QLatin1String(size) +
                                                        QStringLiteral("/apps/crateloom.png"))))
            << size;
    // The entry and the desktop database beside it, no temporary file left.
    EXPECT_EQ(QDir(home.dir.filePath(QStringLiteral("data/applications"))).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("crateloom.desktop"), QStringLiteral("mimeinfo.cache")}));

    EXPECT_EQ(home.run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                                    QStringLiteral("x-scheme-handler/crateloom")}),
              0);
    EXPECT_EQ(home.output.trimmed(), QStringLiteral("crateloom.desktop"));
    const QString link = QStringLiteral("crateloom://open?file=%2Ftmp%2Fa%20b");
    ASSERT_EQ(home.run(QStringLiteral("xdg-open"), {link}), 0) << home.output.toStdString();
    QFile arguments(home.dir.filePath(QStringLiteral("arguments")));
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(arguments.readAll()), link + QLatin1Char('\n'));
}

// A path with characters the format reserves is quoted, reads back as the
// path, and the script says which openers can't start it; the entry stays
// valid. A missing build folder is reported, never failed on.
TEST(DesktopEntry, QuotesOnlyAProgramPathThatNeedsItAndSaysWhoCantStartIt) {
    DesktopEntryHome home(QStringLiteral("build \"q\" $HOME `x` %1 \\z \u00e9"));
    ASSERT_EQ(home.run(kDesktopEntryScript, {home.build}), 0) << home.output.toStdString();
    const QString exec = home.execLine();
    EXPECT_TRUE(exec.startsWith(QLatin1Char('"'))) << exec.toStdString();
    EXPECT_EQ(programFromExec(exec), home.program()) << exec.toStdString();
    EXPECT_TRUE(home.output.contains(QStringLiteral("xdg-open"))) << home.output.toStdString();
    EXPECT_EQ(home.run(QStringLiteral("desktop-file-validate"), {home.entryPath()}), 0) << home.output.toStdString();

    // Characters outside the reserved set (here "%", "=" and a letter
    // beyond ASCII) need no quotes, only the doubled "%".
    DesktopEntryHome plain(QStringLiteral("build-%1=\u00e9"));
    ASSERT_EQ(plain.run(kDesktopEntryScript, {plain.build}), 0) << plain.output.toStdString();
    EXPECT_FALSE(plain.execLine().startsWith(QLatin1Char('"'))) << plain.execLine().toStdString();
    EXPECT_EQ(programFromExec(plain.execLine()), plain.program());

    EXPECT_EQ(home.run(kDesktopEntryScript, {home.dir.filePath(QStringLiteral("nowhere"))}), 0);
    EXPECT_TRUE(home.output.contains(QStringLiteral("no build folder"))) << home.output.toStdString();
}
