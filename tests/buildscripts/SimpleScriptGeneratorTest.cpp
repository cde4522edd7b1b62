#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "buildscripts/simpleScriptGenerator.h"
#include "framework/FileHandle.h"

namespace {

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
    qputenv("XDG_CONFIG_HOME", temp.filePath(QStringLiteral("config")).toUtf8());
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
    EXPECT_EQ(w->TextArea1()->toPlainText(), QStringLiteral("open crateloom://wrap=/Applications/My%20App%20%281%5C%29.app"));
    EXPECT_TRUE(w->copyButton()->isEnabled());
    w->scriptFormat()->setCurrentIndex(1);
    EXPECT_EQ(w->TextArea1()->toPlainText(),
              QStringLiteral("call doShellCommand( \"open crateloom://wrap=/Applications/My%20App%20%281%5C%29.app\" )"));
    QTest::mouseClick(w->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), w->TextArea1()->toPlainText());
    w->grab().save(temp.filePath(QStringLiteral("generator.png")));
    if (qEnvironmentVariableIsSet("CRATELOOM_SCREENSHOTS"))
        w->grab().save(qEnvironmentVariable("CRATELOOM_SCREENSHOTS") + QStringLiteral("/simpleScriptGenerator.png"));

    // A second drop replaces the path; an application with open settings carries its token.
    drop(w->fileURLPath(), QStringLiteral("/Apps/Known.app"));
    EXPECT_EQ(w->TextArea1()->toPlainText(), QStringLiteral("call doShellCommand( \"open 'crateloom://wrap=/Apps/Known.app&token=feedface'\" )"));
    w->scriptFormat()->setCurrentIndex(0);
    EXPECT_EQ(w->TextArea1()->toPlainText(), QStringLiteral("open 'crateloom://wrap=/Apps/Known.app&token=feedface'"));

    // Typed text is used as typed, trimmed; no token for an edited path.
    w->fileURLPath()->setText(QStringLiteral("  /Apps/Typed%20One.app \t"));
    EXPECT_EQ(w->TextArea1()->toPlainText(), QStringLiteral("open crateloom://wrap=/Apps/Typed%20One.app"));
    EXPECT_TRUE(w->TextArea1()->isReadOnly());
    w->fileURLPath()->clear();
    EXPECT_EQ(w->TextArea1()->toPlainText(), QString());
    EXPECT_FALSE(w->copyButton()->isEnabled());

    w->move(40, 50);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    simpleScriptGenerator* again = simpleScriptGenerator::shared();
    EXPECT_NE(again, nullptr);
    EXPECT_TRUE(again->fileURLPath()->text().isEmpty()) << "a new window starts empty";
    EXPECT_EQ(again->pos(), QPoint(40, 50)) << "the frame is remembered";
    delete again;
    simpleScriptGenerator::setTokenLookup(nullptr);
}

} // namespace

namespace {

// What the URL handling gets back from the line: percent-decoded once, then
// read as a path in shell form.
TEST(SimpleScriptGenerator, TheEncodedPathReadsBackAsThePath) {
    for (const char* name : {"Plain.app", "My App (1).app", "it's \"x\" $(id) & `y`.app", "back\\slash.app",
                             "line\nend.app", "ünï 名前.app", "  two  blanks .app"}) {
        const QString path = QStringLiteral("/Applications/") + QString::fromUtf8(name);
        SCOPED_TRACE(path.toStdString());
        const QString encoded = simpleScriptGenerator::encodedPath(path);
        EXPECT_FALSE(encoded.contains(QLatin1Char('\n')));
        EXPECT_FALSE(encoded.contains(QLatin1Char(' ')));
        EXPECT_EQ(fw::FileHandle::shellUnescaped(QUrl::fromPercentEncoding(encoded.toUtf8())), path);
    }
}

} // namespace
