// A program that only decides whether it is the one instance, for the test
// of many starts at once: intake-starter <socket> <go file>. It says "ready",
// waits for the go file, starts its intake and says "forwarded", "listening"
// or "alone"; one that listens answers later starts until it is killed.
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cstdio>

#include "docframework/EventIntake.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    EventIntake intake(args.at(1));
    std::printf("ready\n");
    std::fflush(stdout);
    // Every start waits here, so that they all look for the socket at once.
    for (QDeadlineTimer deadline(60000); !QFile::exists(args.at(2)); QThread::usleep(200))
        if (deadline.hasExpired())
            return 3;
    const EventIntake::Role role = intake.start({}, QStringLiteral("/"));
    const char* said = role == EventIntake::Role::Forwarded ? "forwarded" : intake.isListening() ? "listening" : "alone";
    std::printf("%s\n", said);
    std::fflush(stdout);
    return role == EventIntake::Role::Forwarded ? 0 : app.exec();
}
