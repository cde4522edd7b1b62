/*
 * Drives the script generator window and runs the shell line behind it. A dropped path is
 * percent-encoded into a crateloom URL, typed text goes in as it stands, and urlOpenCommand turns
 * the URL into a line that the window shows plain or inside a doShellCommand call. The window
 * comes from shared(), which returns the same one until it is gone, so tests that use it have to
 * close or delete it. The remaining tests read encoded paths back and run the line under bash with
 * and without an opener.
 */
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "buildscripts/BuildStepScript.h"
#include "buildscripts/simpleScriptGenerator.h"
#include "framework/FileHandle.h"
#include "support/Screenshots.h"
#include "support/XdgFolders.h"

namespace {

// The window's text is compared with the output of the same function, so these checks cover the
// URL and the wrapping around it; how the line behaves in a shell is tested at the end.
QString opening(const QString& url) { return buildscripts::urlOpenCommand(url); }

// Sends the two events of a drop straight to the widget. The data must outlive both, since the
// events only point to it. A failed ASSERT leaves this helper only, and the calling test goes on.
void drop(QWidget* target, const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent dropEvent(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropEvent);
}

TEST(SimpleScriptGenerator, DropsTypingFormatsAndCopy) {
    QTemporaryDir temp;
    testsupport::PrivateXdgFolders xdg(temp.path());
    // The lookup is set on the class, not on a window, so it is taken away again at the end of the
    // test. An empty answer means that the URL gets no token part.
    simpleScriptGenerator::setTokenLookup([](const QString& path) {
        return path.endsWith(QLatin1String("Known.app")) ? QStringLiteral("feedface") : QString();
    });
    simpleScriptGenerator* w = simpleScriptGenerator::shared();
    EXPECT_EQ(simpleScriptGenerator::shared(), w);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Simple script generator"));
    EXPECT_FALSE(w->copyButton()->isEnabled());
    w->show();

    drop(w->fileURLPath(), QStringLiteral("/Applications/My App (1).app"));
    // The blanks' backslashes go; the others stay encoded (a backslash lost
    // before "(" reads the same in shell form).
    EXPECT_EQ(w->fileURLPath()->text(), QStringLiteral("/Applications/My%20App%20%281%5C%29.app"));
    EXPECT_EQ(w->TextArea1()->toPlainText(), opening(QStringLiteral("crateloom://wrap=/Applications/My%20App%20%281%5C%29.app")));
    EXPECT_TRUE(w->copyButton()->isEnabled());
    w->scriptFormat()->setCurrentIndex(1);
    EXPECT_EQ(w->TextArea1()->toPlainText(),
              QStringLiteral("call doShellCommand( \"") + opening(QStringLiteral("crateloom://wrap=/Applications/My%20App%20%281%5C%29.app")) +
                  QStringLiteral("\" )"));
    QTest::mouseClick(w->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), w->TextArea1()->toPlainText());
    w->grab().save(testsupport::screenshotPath(QStringLiteral("simpleScriptGenerator")));

    // A second drop replaces the path; an application with open settings carries its token.
    drop(w->fileURLPath(), QStringLiteral("/Apps/Known.app"));
    // A bare & would end the command in a shell, so the URL with a token stands in single quotes;
    // the one without a token has none.
    EXPECT_EQ(w->TextArea1()->toPlainText(), QStringLiteral("call doShellCommand( \"") +
                                                 opening(QStringLiteral("'crateloom://wrap=/Apps/Known.app&token=feedface'")) +
                                                 QStringLiteral("\" )"));
    w->scriptFormat()->setCurrentIndex(0);
    EXPECT_EQ(w->TextArea1()->toPlainText(), opening(QStringLiteral("'crateloom://wrap=/Apps/Known.app&token=feedface'")));

    // Typed text is used as typed, trimmed; no token for an edited path.
    w->fileURLPath()->setText(QStringLiteral("  /Apps/Typed%20One.app \t"));
    // The typed %20 is not encoded a second time, which would give %2520.
    EXPECT_EQ(w->TextArea1()->toPlainText(), opening(QStringLiteral("crateloom://wrap=/Apps/Typed%20One.app")));
    EXPECT_TRUE(w->TextArea1()->isReadOnly());
    w->fileURLPath()->clear();
    EXPECT_EQ(w->TextArea1()->toPlainText(), QString());
    EXPECT_FALSE(w->copyButton()->isEnabled());

    w->move(40, 50);
    // The window's own rectangle is remembered, without the decorations.
    const QPoint place = w->geometry().topLeft();
    w->close();
    // A deletion put off with deleteLater waits for an event loop. Delivering it here makes sure
    // that the next shared() call does not return the closed window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    simpleScriptGenerator* again = simpleScriptGenerator::shared();
    EXPECT_NE(again, nullptr);
    EXPECT_TRUE(again->fileURLPath()->text().isEmpty()) << "a new window starts empty";
    EXPECT_EQ(again->geometry().topLeft(), place) << "the frame is remembered";
    delete again;
    simpleScriptGenerator::setTokenLookup(nullptr);
}

} // namespace

namespace {

// What the URL handling gets back from the line: percent-decoded once, then
// read as a path in shell form.
// The window has no menu bar, and Ctrl+W closes it all the same.
TEST(SimpleScriptGenerator, CtrlWClosesTheWindow) {
    QTemporaryDir temp;
    testsupport::PrivateXdgFolders xdg(temp.path());
    // The QPointer turns null if closing deletes the window, so the last check holds for a deleted
    // window as well as for a hidden one.
    QPointer<simpleScriptGenerator> w = simpleScriptGenerator::shared();
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    // The key goes to the widget that has the focus, as a real keystroke would, and to the window
    // itself when none has it.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w.data(), Qt::Key_W, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_TRUE(!w || !w->isVisible());
}

TEST(SimpleScriptGenerator, TheEncodedPathReadsBackAsThePath) {
    for (const char* name : {"Plain.app", "My App (1).app", "it's \"x\" $(id) & `y`.app", "back\\slash.app",
                             "line\nend.app", "ünï 名前.app", "  two  blanks .app"}) {
        const QString path = QStringLiteral("/Applications/") + QString::fromUtf8(name);
        SCOPED_TRACE(path.toStdString());
        const QString encoded = simpleScriptGenerator::encodedPath(path);
        EXPECT_FALSE(encoded.contains(QLatin1Char('\n')));
        EXPECT_FALSE(encoded.contains(QLatin1Char(' ')));
        // The order matters: percent-decoding first brings back the backslashes written as %5C,
        // and only then can the shell form be undone.
        EXPECT_EQ(fw::FileHandle::shellUnescaped(QUrl::fromPercentEncoding(encoded.toUtf8())), path);
    }
}

} // namespace

namespace {

// The line runs as bash runs it: with the desktop's opener it passes the URL
// on as one word; without it, it says so in one line and fails.
TEST(SimpleScriptGenerator, TheLineCallsTheDesktopOpenerOrSaysItIsMissing) {
    QTemporaryDir temp;
    const QString bin = temp.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    QFile opener(bin + QStringLiteral("/xdg-open"));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nprintf '%s|' \"$@\" > \"${0%/*}/called\"\n");
    // Closing flushes the script to disk, and Linux refuses to execute a file that is still open
    // for writing.
    opener.close();
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString line = buildscripts::urlOpenCommand(QStringLiteral("'crateloom://wrap=/Apps/A%20B.app&token=ab'"));
    // PATH is replaced as a whole, so an xdg-open installed on the machine is not found. bash
    // itself is started by its full path and does not depend on it.
    auto run = [&](const QString& path) {
        QProcess bash;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), path);
        bash.setProcessEnvironment(env);
        bash.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), line});
        EXPECT_TRUE(bash.waitForFinished());
        return std::pair{bash.exitCode(), QString::fromUtf8(bash.readAllStandardError())};
    };
    const auto [found, foundErrors] = run(bin);
    EXPECT_EQ(found, 0) << foundErrors.toStdString();
    QFile called(bin + QStringLiteral("/called"));
    ASSERT_TRUE(called.open(QIODevice::ReadOnly));
    // The single bar shows one argument: bash removed the quotes and did not split the line at the
    // &.
    EXPECT_EQ(called.readAll(), QByteArray("crateloom://wrap=/Apps/A%20B.app&token=ab|"));

    const QString message = QStringLiteral("Crateloom: xdg-open is missing, so the application cannot be handed to "
                                           "Crateloom; install xdg-utils.\n");
    // The folder "nothing" is never created, so no command can be found through PATH and the
    // message has to come from bash alone.
    const auto [missing, missingErrors] = run(temp.filePath(QStringLiteral("nothing")));
    EXPECT_NE(missing, 0);
    EXPECT_EQ(missingErrors, message);

    // The build step shows what the command printed, so there the line goes
    // to standard output.
    QProcess buildStep;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), temp.filePath(QStringLiteral("nothing")));
    buildStep.setProcessEnvironment(env);
    buildStep.start(QStringLiteral("/bin/bash"),
                    {QStringLiteral("-c"), buildscripts::urlOpenCommand(QStringLiteral("'crateloom://wrap=/A.app'"), true)});
    ASSERT_TRUE(buildStep.waitForFinished());
    EXPECT_NE(buildStep.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(buildStep.readAllStandardOutput()), message);
    EXPECT_TRUE(buildStep.readAllStandardError().isEmpty());
}

} // namespace
