#include "outreach/subscribe.h"

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <memory>

#include "framework/SystemLog.h"
#include <signal.h>
#include <unistd.h>

#include "bridge/MakerAddresses.h"
#include "docframework/DialogService.h"
#include "framework/ChildProcess.h"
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

QPointer<QProcess>& theHelper() {
    static QPointer<QProcess> process;
    return process;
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

// The helper and the web engine's processes under it form a group of their
// own, which goes with the program.
void endHelper() {
    QProcess* process = theHelper();
    if (!process || process->state() == QProcess::NotRunning)
        return;
    ::kill(-pid_t(process->processId()), SIGTERM);
    if (!process->waitForFinished(3000)) {
        ::kill(-pid_t(process->processId()), SIGKILL);
        process->waitForFinished(3000);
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

QProcess* subscribe::helper() { return theHelper(); }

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
    if (QProcess* running = theHelper(); running && running->state() != QProcess::NotRunning) {
        running->write(request.toUtf8());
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
            endHelper();
        });
        return true;
    }();
    Q_UNUSED(watching);

    auto* process = new QProcess(qApp);
    theHelper() = process;
    process->setProgram(path);
    process->setArguments({thanksAddress(), cancelAddress(), tillerset::localizedAppName()});
    // What the helper and its web engine print is diagnostics: the
    // program's log, a line at a time, not its standard error.
    auto printed = std::make_shared<QByteArray>();
    auto logPrinted = [printed](bool all) {
        for (qsizetype end; (end = printed->indexOf('\n')) >= 0 || (all && !printed->isEmpty()) ||
                            printed->size() > 64 * 1024;) {
            if (end < 0)
                end = printed->size();
            const QByteArray line = printed->left(end).trimmed();
            printed->remove(0, end + 1);
            if (!line.isEmpty())
                fw::systemLog(QStringLiteral("crateloom-signup: ") + QString::fromLocal8Bit(line));
        }
    };
    QObject::connect(process, &QProcess::readyReadStandardError, process, [process, printed, logPrinted] {
        *printed += process->readAllStandardError();
        logPrinted(false);
    });
    const pid_t starter = ::getpid();
    process->setChildProcessModifier([starter] {
        ::setpgid(0, 0);
        fw::endWithStarter(starter);
    });
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process] {
        while (process->canReadLine()) {
            if (process->readLine().trimmed() == "subscribed") {
                setStatus(subscribed);
                announce();
            }
        }
    });
    QObject::connect(process, &QProcess::finished, process, [process, printed, logPrinted](int exitCode, QProcess::ExitStatus exitStatus) {
        *printed += process->readAllStandardError();
        logPrinted(true);
        // The window closed by the user (or by the page's cancel exit) is a
        // decline; a helper that crashed or was ended with the program is not.
        if (!quitting() && exitStatus == QProcess::NormalExit && exitCode == 0 && status() != subscribed)
            setStatus(declined);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, path](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        tellHelperMissing(QStringLiteral("its helper, \u201c%1\u201d, did not start (%2).").arg(path, process->errorString()));
        process->deleteLater();
    });
    process->start();
    process->write(request.toUtf8());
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
