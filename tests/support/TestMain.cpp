// Runs every test inside a Qt application on the offscreen platform, with an
// autorelease pool around each test and the system log kept off the console.
#include <QApplication>
#include <gtest/gtest.h>

#include "framework/GlobalPool.h"
#include "framework/HandOver.h"
#include "framework/SystemLog.h"

int main(int argc, char** argv) {
    fw::watchQtHandOvers();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef CRATELOOM_STAGED_ROOT_DEFAULT
    if (qEnvironmentVariableIsEmpty("CRATELOOM_STAGED_ROOT"))
        qputenv("CRATELOOM_STAGED_ROOT", CRATELOOM_STAGED_ROOT_DEFAULT);
#endif
    if (qEnvironmentVariableIsEmpty("CRATELOOM_LOG_ECHO"))
        fw::setSystemLogEcho(false);
    int result = 0;
    {
        QApplication app(argc, argv);
        fw::nameGlobalPoolThreads();
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    // The leak check at exit would otherwise race the pool threads' own
    // cleanup, and lose now and then on a busy machine.
    fw::waitForGlobalPoolThreadsToEnd();
    return result;
}
