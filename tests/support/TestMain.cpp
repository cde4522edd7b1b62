// Runs every test inside a Qt application on the offscreen platform, with an
// autorelease pool around each test and the system log kept off the console.
#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <gtest/gtest.h>

#include "framework/SystemLog.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef CRATELOOM_STAGED_ROOT_DEFAULT
    if (qEnvironmentVariableIsEmpty("CRATELOOM_STAGED_ROOT"))
        qputenv("CRATELOOM_STAGED_ROOT", CRATELOOM_STAGED_ROOT_DEFAULT);
#endif
    if (qEnvironmentVariableIsEmpty("CRATELOOM_LOG_ECHO"))
        fw::setSystemLogEcho(false);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Windows a test leaves showing (a banner still fading out) go with the
    // program, as they do when it quits.
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!w->parentWidget())
            windows << w;
    for (const QPointer<QWidget>& w : windows)
        delete w.data();
    return result;
}
