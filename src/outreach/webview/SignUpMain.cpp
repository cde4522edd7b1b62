// The mailing-list window's helper program, the one part of the program
// that links the web engine. The program starts it when the user first asks
// for the window and talks to it through its standard streams:
//   arguments:  <thanks address> <cancel address> <window title>
//   stdin:      "open <sign-up address> [<x> <y> <width> <height>]" per
//               request, the frame of the window that asked; end of input
//               (the program has gone) ends the helper
//   stdout:     "subscribed" when the user has signed up
// The helper ends when its window closes.
#include <QApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <unistd.h>
#include <cstdio>

#include "outreach/webview/SignUpWindow.h"

namespace {

void handle(SignUpWindow& window, const QByteArray& line) {
    const QList<QByteArray> words = line.trimmed().split(' ');
    if (words.value(0) != "open" || words.size() < 2)
        return;
    QRect over;
    if (words.size() == 6)
        over = QRect(words[2].toInt(), words[3].toInt(), words[4].toInt(), words[5].toInt());
    window.open(QUrl::fromEncoded(words[1], QUrl::StrictMode), over);
}

} // namespace

int main(int argc, char** argv) {
    // The web engine shares its drawing context with the windows, which Qt
    // settles before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4) {
        std::fputs("usage: crateloom-signup <thanks address> <cancel address> <window title>\n", stderr);
        return 2;
    }
    SignUpWindow window({{}, arguments[1], arguments[2]}, arguments[3]);
    QObject::connect(&window, &SignUpWindow::subscribed, [] {
        std::fputs("subscribed\n", stdout);
        std::fflush(stdout);
    });

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char bytes[4096];
        const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (got <= 0) {
            // The program has gone: so does its window.
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(bytes, got);
        // A request is one line; an endless one is not kept.
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            handle(window, pending.left(end));
            pending.remove(0, end + 1);
        }
        if (pending.size() > 65536)
            pending.clear();
    });
    return application.exec();
}
