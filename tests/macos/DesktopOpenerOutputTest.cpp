// The desktop's openers, run for real: what they print lands in the
// program's log, never on its standard error, and each address goes to the
// opener of its kind.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include "framework/SystemLog.h"
#include "macos/NSURL.h"
#include "macos/Runtime.h"
#include "macos/Workspace.h"

namespace {

// Stand-ins for xdg-open and xdg-email, first on the search path: each
// notes its arguments and prints on both channels.
struct DesktopOpenerHome {
    DesktopOpenerHome() {
        for (const char* name : {"xdg-open", "xdg-email"}) {
            QFile tool(dir.filePath(QLatin1String(name)));
            tool.open(QIODevice::WriteOnly);
            tool.write(QByteArray("#!/bin/sh\necho \"") + name + " out: $*\"\necho \"" + name + " err: $*\" >&2\n");
            tool.close();
            tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        previousPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir.path()) + ':' + previousPath);
        previousLog = fw::systemLogFile();
        fw::setSystemLogFile(log());
    }
    ~DesktopOpenerHome() {
        fw::setSystemLogFile(previousLog);
        qputenv("PATH", previousPath);
    }
    QString log() const { return dir.filePath(QStringLiteral("crateloom.log")); }
    // The log once it holds the text, or as it is after ten seconds.
    QString logHolding(const QString& text) const {
        QElapsedTimer t;
        t.start();
        QString content;
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QFile f(log());
            content = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        } while (!content.contains(text) && t.elapsed() < 10000);
        return content;
    }

    QTemporaryDir dir;
    QByteArray previousPath;
    QString previousLog;
};

TEST(DesktopOpeners, WhatTheyPrintGoesToTheProgramsLog) {
    DesktopOpenerHome home;
    macos::AutoreleasePool pool;
    macos::NSWorkspace* workspace = macos::NSWorkspace::sharedWorkspace();
    ASSERT_TRUE(workspace->openURL(macos::NSURL::URLWithString(QStringLiteral("https://example.com/a%20b"))));
    ASSERT_TRUE(workspace->openURL(macos::NSURL::URLWithString(QStringLiteral("mailto:someone@example.com?Subject=Hi"))));
    const QString file = home.dir.filePath(QStringLiteral("some file.txt"));
    QFile(file).open(QIODevice::WriteOnly);
    ASSERT_TRUE(workspace->openFile(file));

    const QString logged = home.logHolding(QStringLiteral("xdg-open err: ") + file);
    for (const QString& line : {QStringLiteral("xdg-open out: https://example.com/a%20b"),
                                QStringLiteral("xdg-open err: https://example.com/a%20b"),
                                QStringLiteral("xdg-email out: mailto:someone@example.com?Subject=Hi"),
                                QStringLiteral("xdg-email err: mailto:someone@example.com?Subject=Hi"),
                                QStringLiteral("xdg-open out: ") + file, QStringLiteral("xdg-open err: ") + file})
        EXPECT_TRUE(logged.contains(line)) << line.toStdString() << "\n" << logged.toStdString();
}

} // namespace
