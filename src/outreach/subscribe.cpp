#include "outreach/subscribe.h"

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/SystemLog.h"

#include "bridge/MakerAddresses.h"
#include "docframework/DialogService.h"
#include "framework/ChildProcess.h"
#include "framework/SafeFiles.h"
#include "framework/Variant.h"
#include "macos/Bundle.h"
#include "macos/Window.h"
#include "nativeui/NativeControls.h"
#include "services/Preferences.h"
#include "services/ServiceDialogs.h"
#include "services/twNotificationCenter.h"

bool subscribe::isDeveloper = false;
QString subscribe::message;

namespace {

const QString kStatusKey = QStringLiteral("userSubscribedStatus");

// The running helper: its process, the pipes it is heard on, and what it
// has said that is not a whole line yet.
struct Helper {
    fw::StartedTool tool;
    std::unique_ptr<QSocketNotifier> outputWatch;
    std::unique_ptr<QSocketNotifier> errorsWatch;
    std::unique_ptr<QSocketNotifier> endWatch;
    std::unique_ptr<QTimer> endPoll; // where the system gives no descriptor for the end
    QByteArray said;
    QByteArray printed;

    ~Helper() {
        fw::stopWatching(outputWatch.release());
        fw::stopWatching(errorsWatch.release());
        fw::stopWatching(endWatch.release());
        fw::stopWatching(endPoll.release());
    }
};

std::unique_ptr<Helper>& theHelper() {
    static std::unique_ptr<Helper> helper;
    return helper;
}

// Set once the program has begun to quit: the helper's end then records nothing.
bool& quitting() {
    static bool flag = false;
    return flag;
}

QString encoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// Says why the window can't open, over the window that asked.
void tellHelperMissing(const QString& why) {
    docframework::dialogs().showMessageBox(
        QStringLiteral("The mailing-list window can't open: %1").arg(why), QApplication::activeWindow());
}

// Everything the pipe holds now, without waiting. At the pipe's end its
// watcher stops: the end reads as ready for ever.
void readAvailable(int fd, QByteArray& into, QSocketNotifier* watcher) {
    char buffer[16384];
    for (;;) {
        const ssize_t got = fw::readSome(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, qsizetype(got));
        } else {
            if (got == 0 && watcher)
                watcher->setEnabled(false);
            return;
        }
    }
}

// What the helper says on its output: "subscribed" once the page says so.
void hearHelper(Helper& helper) {
    readAvailable(helper.tool.output.get(), helper.said, helper.outputWatch.get());
    for (qsizetype end; (end = helper.said.indexOf('\n')) >= 0;) {
        const QByteArray line = helper.said.left(end).trimmed();
        helper.said.remove(0, end + 1);
        if (line == "subscribed") {
            subscribe::setStatus(subscribe::subscribed);
            subscribe::announce();
        }
    }
}

// What the helper and its web engine print is diagnostics: the program's
// log, a line at a time (all: what is left of the last one too), not its
// standard error.
void logHelperErrors(Helper& helper, bool all) {
    readAvailable(helper.tool.errors.get(), helper.printed, helper.errorsWatch.get());
    QByteArray& printed = helper.printed;
    for (qsizetype end; (end = printed.indexOf('\n')) >= 0 || (all && !printed.isEmpty()) || printed.size() > 64 * 1024;) {
        if (end < 0)
            end = printed.size();
        const QByteArray line = printed.left(end).trimmed();
        printed.remove(0, end + 1);
        if (!line.isEmpty())
            fw::systemLog(QStringLiteral("crateloom-signup: ") + QString::fromLocal8Bit(line));
    }
}

// Reaps the helper once it has ended (wait: however long that takes) and
// records what its end means.
void reapHelper(bool wait) {
    std::unique_ptr<Helper>& helper = theHelper();
    if (!helper)
        return;
    int status = 0;
    const pid_t reaped = fw::waitForPid(helper->tool.pid, &status, wait ? 0 : WNOHANG);
    if (reaped == 0)
        return;
    hearHelper(*helper);
    logHelperErrors(*helper, true);
    // The window closed by the user (or by the page's cancel exit) is a
    // decline; a helper that crashed or was ended with the program is not.
    if (!quitting() && reaped == helper->tool.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
        subscribe::status() != subscribe::subscribed)
        subscribe::setStatus(subscribe::declined);
    helper.reset();
}

// One request line to the running helper.
void tellHelper(Helper& helper, const QByteArray& request) {
    if (!fw::writeToTool(helper.tool.input.get(), request))
        fw::systemLog(QStringLiteral("crateloom-signup: the helper no longer takes requests"));
}

// The helper and the web engine's processes under it form a group of their
// own, which goes with the program.
void endRunningHelper() {
    const std::unique_ptr<Helper>& helper = theHelper();
    if (!helper)
        return;
    const pid_t pid = helper->tool.pid;
    ::kill(-pid, SIGTERM);
    for (QDeadlineTimer deadline(3000); theHelper() && !deadline.hasExpired(); QThread::msleep(10))
        reapHelper(false);
    if (theHelper()) {
        ::kill(-pid, SIGKILL);
        reapHelper(true);
    }
}

} // namespace

QString& subscribe::site() {
    static QString address = MakerAddresses::kMailingListSite;
    return address;
}

QString subscribe::helperPath(const QString& bundlePath) {
    return bundlePath + QStringLiteral("/Contents/Helpers/crateloom-signup");
}

bool subscribe::helperRunning() { return bool(theHelper()); }

void subscribe::endHelper() { endRunningHelper(); }

subscribe::subscribedStatus subscribe::status() {
    const int32_t stored = Preferences::integerForKey(kStatusKey);
    return stored == subscribed ? subscribed : stored == declined ? declined : notAnswered;
}

void subscribe::setStatus(subscribedStatus value) { Preferences::setIntegerforKey(int32_t(value), kStatusKey); }

void subscribe::announce() {
    twNotificationCenter::send(QString::fromLatin1(kChangeNotification), fw::Variant(), fw::Variant());
}

QUrl subscribe::signUpAddress() {
    QString address = site() + QStringLiteral("v5/inproductSignup.php?category=") +
                      (isDeveloper ? QStringLiteral("developer") : QStringLiteral("all"));
    if (!message.isEmpty())
        address += QStringLiteral("&msg=") + encoded(message);
    address += QStringLiteral("&appName=") + encoded(tillerset::localizedAppName());
    return QUrl(address, QUrl::StrictMode);
}

QString subscribe::thanksAddress() { return site() + QStringLiteral("moreButton/signupThanks_sm_page.php"); }

QString subscribe::cancelAddress() { return site() + QStringLiteral("v5/cancelAction"); }

void subscribe::openWindow() {
    // The window goes over the program's window that asked.
    QString request = QStringLiteral("open ") + QString::fromLatin1(signUpAddress().toEncoded());
    if (QWidget* over = QApplication::activeWindow()) {
        const QRect frame = macos::frameOf(over);
        request += QStringLiteral(" %1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
    }
    request += QLatin1Char('\n');
    if (const std::unique_ptr<Helper>& running = theHelper()) {
        tellHelper(*running, request.toUtf8());
        return;
    }

    macos::NSBundle* bundle = macos::NSBundle::mainBundle();
    const QString path = helperPath(bundle ? bundle->bundlePath() : QCoreApplication::applicationDirPath());
    if (!QFileInfo(path).isFile()) {
        tellHelperMissing(QStringLiteral("its helper, \u201c%1\u201d, is missing.").arg(path));
        return;
    }
    static const bool watching = [] {
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            quitting() = true;
            endRunningHelper();
        });
        return true;
    }();
    Q_UNUSED(watching);

    // Started as every tool is: a group of its own, ending with the
    // program, nothing of the program's but its pipes.
    fw::ToolStart start;
    start.program = path;
    start.arguments = {thanksAddress(), cancelAddress(), tillerset::localizedAppName()};
    start.errors = fw::ToolStart::kPipe;
    fw::Expected<fw::StartedTool> started = fw::startTool(start);
    if (!started) {
        tellHelperMissing(QStringLiteral("its helper, \u201c%1\u201d, did not start (%2).")
                              .arg(path, QString::fromLocal8Bit(std::strerror(started.error().code))));
        return;
    }
    auto helper = std::make_unique<Helper>();
    helper->tool = std::move(*started);
    Helper* running = helper.get();
    helper->outputWatch = std::make_unique<QSocketNotifier>(running->tool.output.get(), QSocketNotifier::Read);
    QObject::connect(running->outputWatch.get(), &QSocketNotifier::activated, running->outputWatch.get(), [running] {
        hearHelper(*running);
        reapHelper(false);
    });
    helper->errorsWatch = std::make_unique<QSocketNotifier>(running->tool.errors.get(), QSocketNotifier::Read);
    QObject::connect(running->errorsWatch.get(), &QSocketNotifier::activated, running->errorsWatch.get(), [running] {
        logHelperErrors(*running, false);
        reapHelper(false);
    });
    if (running->tool.endFd.valid()) {
        helper->endWatch = std::make_unique<QSocketNotifier>(running->tool.endFd.get(), QSocketNotifier::Read);
        QObject::connect(running->endWatch.get(), &QSocketNotifier::activated, running->endWatch.get(), [] { reapHelper(false); });
    } else {
        helper->endPoll = std::make_unique<QTimer>();
        QObject::connect(running->endPoll.get(), &QTimer::timeout, running->endPoll.get(), [] { reapHelper(false); });
        helper->endPoll->start(50);
    }
    theHelper() = std::move(helper);
    tellHelper(*running, request.toUtf8());
}

void subscribe::addToMenu(QMenu* menu) {
    if (!menu)
        return;
    QAction* item = menu->addAction(QStringLiteral("@ Subscribe to our mailing list"));
    item->setObjectName(QStringLiteral("HelpSubscribe"));
    QObject::connect(item, &QAction::triggered, [] { menuHandler(); });
}

bool subscribe::menuHandler() {
    showSubscribeWindowNotSilent();
    return true;
}

void subscribe::showSubscribeWindowNotSilent() {
    if (status() == subscribed) {
        docframework::MessageDialogRequest ask;
        ask.message = QStringLiteral("You've already subscribed, are you sure you want to subscribe again?");
        ask.explanation = QStringLiteral("Maybe you've unsubscribed and would like to join our mailing list again, to get "
                                         "the best offers and latest news.");
        ask.actionCaption = QStringLiteral("Subscribe");
        ask.cancelShown = true;
        ask.alternateShown = ServiceDialogs::optionKeyDown();
        ask.alternateCaption = QStringLiteral("Reset");
        switch (docframework::dialogs().showMessageDialog(ask)) {
        case docframework::DialogButton::Cancel:
            return;
        case docframework::DialogButton::Alternate:
            setStatus(notAnswered);
            announce();
            return;
        case docframework::DialogButton::Action:
            break;
        }
    }
    openWindow();
}
