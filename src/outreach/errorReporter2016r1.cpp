/*
 * Collects facts about the program and the computer into a text report, then shows it in a window
 * with a log entry on disk, or puts it straight into a mail draft. The constructor gathers the
 * facts; reportError and sendFeedback then set the title and compose the text. The log and the
 * mail read both back from the window, so they must come after that. Start time, collected errors,
 * temporary text and the gathering function are static and shared by all reporters. A reporter is
 * made with new and frees itself when closed.
 */
#include "outreach/errorReporter2016r1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStyle>
#include <QTimeZone>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <ctime>
#include <malloc.h>
#include <unistd.h>

#include "bridge/MakerAddresses.h"
#include "docframework/Localized.h"
#include "docframework/MenuHandlers.h"
#include "docframework/TWDocBasedApplication.h"
#include "docframework/TWDocumentController.h"
#include "document/crateloomDocument.h"
#include "framework/SystemLog.h"
#include "macos/Bundle.h"
#include "macos/NSURL.h"
#include "macos/Runtime.h"
#include "macos/SystemVersion.h"
#include "macos/Workspace.h"
#include "nativeui/FrameAutoSave.h"
#include "services/Preferences.h"
#include "shell/App.h"
#include "shell/mainMenuBar.h"
#include "signing/Security.h"

namespace {

const QString kLineEnd = QStringLiteral("\n");

// Empty until init() has run; the report then leaves the running time blank.
std::optional<QDateTime>& appStarted() {
    static std::optional<QDateTime> started;
    return started;
}

// Grows with addOtherError and is emptied by getOtherErrors.
QStringList& otherErrors() {
    static QStringList errors;
    return errors;
}

// Looks the text up under a prefixed key, such as "errorReporter2016r1.kEmailSupport", with the
// English wording as the fallback.
QString localized(const char* name, const QString& english) {
    const QByteArray key = QByteArray("errorReporter2016r1.") + name;
    return docframework::localizedConstant(key.constData(), english);
}

// The framework's number patterns without a decimal part: rounded, grouped
// by thousands when the pattern has a ",".
QString formatted(double value, bool grouped) {
    // A fixed locale makes reports read alike on every user's system: 1234.6 gives "1,235" grouped
    // and "1235" ungrouped.
    QLocale english(QLocale::English, QLocale::UnitedStates);
    if (!grouped)
        english.setNumberOptions(QLocale::OmitGroupSeparator);
    return english.toString(qlonglong(std::llround(value)));
}

// Pads but doesn't cut: 5 gives "05" and 123 stays "123".
QString twoDigits(double value) { return QStringLiteral("%1").arg(qlonglong(std::llround(value)), 2, 10, QLatin1Char('0')); }

// Whole values lose their decimal part, so 3.0 gives "3" while 1.5 stays "1.5". The 1e15 limit
// keeps the conversion to an integer exact and within range.
QString plainNumber(double value) {
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(qlonglong(value));
    return QString::number(value, 'g', 15);
}

// Sixtieths of a second since the computer started.
quint64 tickCount() {
    // The monotonic clock doesn't jump when the user sets the time. Half a second of nanoseconds
    // comes to 30 ticks.
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return quint64(ts.tv_sec) * 60 + quint64(ts.tv_nsec) / (1000000000ull / 60);
}

} // namespace

// --- Shared ---------------------------------------------------------------------------

void errorReporter2016r1::init() { appStarted() = QDateTime::currentDateTime(); }

// Handed out by reference so that callers can set and clear it. reportText includes it but leaves
// it in place, so it appears in each report until someone empties it.
QString& errorReporter2016r1::temporaryInfo() {
    static QString info;
    return info;
}

// While no function is set, reportText leaves this section out.
errorReporter2016r1::collectInfoDelegate& errorReporter2016r1::gatherInforFunction() {
    static collectInfoDelegate f;
    return f;
}

// Goes to the system log at once as well as into the next report, so the message isn't lost if no
// report follows.
void errorReporter2016r1::addOtherError(const QString& message) {
    otherErrors() << message;
    fw::systemLog(message);
}

// Reading empties the list, so each collected error appears in one report only.
QString errorReporter2016r1::getOtherErrors() {
    const QString joined = otherErrors().join(kLineEnd);
    otherErrors().clear();
    return joined;
}

shell::ErrorReport errorReporter2016r1::generateError(int errorNumber, const QString& message) {
    return {errorNumber, message, {}};
}

// The <appName> mark is still in the text; reportError replaces it.
QString errorReporter2016r1::defaultErrorMessage() { return localized("defaultErrorMessage", QStringLiteral("<appName> encountered an error")); }
QString errorReporter2016r1::defaultErrorExplaination() {
    return localized("defaultErrorExplaination",
                     QStringLiteral("Please help us by reporting this error. Error reports are useful to us as they help us "
                                    "to track down and fix issues within this application."));
}
QString errorReporter2016r1::kEmailSupport() { return localized("kEmailSupport", QStringLiteral("\u2709\uFE0F E-mail support...")); }
QString errorReporter2016r1::kNotCodeSigned() { return localized("kNotCodeSigned", QStringLiteral("Not Code Signed")); }

void errorReporter2016r1::addToMenu(QMenu* menu) {
    if (!menu)
        return;
    menu->addSeparator();
    QAction* item = menu->addAction(kEmailSupport());
    item->setObjectName(QStringLiteral("HelpEmailSupport"));
    QObject::connect(item, &QAction::triggered, [] { menuHandler(); });
}

// The reporter needs no owner: sendFeedback ends with close(), which deletes it.
bool errorReporter2016r1::menuHandler() {
    auto* reporter = new errorReporter2016r1;
    reporter->sendFeedback();
    return true;
}

// Carries each unit over into the next larger one. For 93784 seconds that leaves 1 day, 2 hours, 3
// minutes and 4 seconds, given as "01:02:03:04" or, in words, as "1 day, 2 hours, 3 minutes and 4
// seconds".
QString errorReporter2016r1::secondsToTime(double seconds, bool words) {
    double minutes = 0, hours = 0, days = 0;
    // A value such as 59.5 enters here too, but floor() gives 0 minutes and the seconds stay as
    // they were.
    if (seconds > 59) {
        minutes = std::floor(seconds / 60);
        seconds -= minutes * 60;
    }
    if (minutes > 59) {
        hours = std::floor(minutes / 60);
        minutes -= hours * 60;
    }
    if (hours > 23) {
        days = std::floor(hours / 24);
        hours -= days * 24;
    }
    if (words) {
        QStringList parts;
        // Larger units that are zero are left out in the wording.
        auto add = [&parts](double n, const char* one, const char* many) {
            if (n > 0)
                parts << plainNumber(n) + QLatin1Char(' ') + QString::fromLatin1(n == 1 ? one : many);
        };
        add(days, "day", "days");
        add(hours, "hour", "hours");
        add(minutes, "minute", "minutes");
        // Seconds are named even at zero, as in "1 hour and 0 seconds", so the text isn't empty
        // for a very short time.
        const QString secondsText = plainNumber(seconds) + (seconds == 1 ? QStringLiteral(" second") : QStringLiteral(" seconds"));
        if (parts.isEmpty())
            return secondsText;
        return parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + secondsText;
    }
    QStringList clock;
    // The day field appears just when needed; three fields mean hours, minutes and seconds.
    if (days > 0)
        clock << twoDigits(days);
    clock << twoDigits(hours) << twoDigits(minutes) << twoDigits(seconds);
    return clock.join(QLatin1Char(':'));
}

// Rounds to whole units: 1024 stays "1,024 MB", 1536 becomes "2GB" and 16384 becomes "16GB".
QString errorReporter2016r1::memoryText(quint64 megabytes) {
    if (megabytes > 1024)
        return formatted(double(megabytes) / 1024.0, true) + QStringLiteral("GB");
    return formatted(double(megabytes), true) + QStringLiteral(" MB");
}

// With a short version of "2.1" and a major number of 7 the result is "2.1 (7)". Without one, the
// five numbers are joined by dots.
QString errorReporter2016r1::versionText(const QString& shortVersion, int major, int minor, int bug, int stage,
                                          int nonRelease) {
    if (!shortVersion.isEmpty())
        return shortVersion + QStringLiteral(" (") + formatted(major, false) + QLatin1Char(')');
    return QStringList{QString::number(major), QString::number(minor), QString::number(bug), QString::number(stage),
                       QString::number(nonRelease)}
        .join(QLatin1Char('.'));
}

// Tells three cases apart: empty text when the signature can't be read, the "not signed" text when
// there are no certificates, otherwise the name on the first certificate.
QString errorReporter2016r1::codeSignature() {
    using namespace macos;
    // Holds autoreleased objects made during the call. Results of the Copy and Create functions
    // belong to the caller instead, hence the release() calls below.
    AutoreleasePool pool;
    SecCodeRef self = nullptr;
    macos::NSDictionary* signingInformation = nullptr;
    // The running program; the stand-in has no signature for a process, so
    // the main bundle's is read in its place.
    if (SecCodeCopySelf(0, &self) != 0 || !self) {
        NSBundle* bundle = NSBundle::mainBundle();
        if (!bundle)
            return QString();
        SecStaticCodeRef code = nullptr;
        if (SecStaticCodeCreateWithPath(NSURL::fileURLWithPath(bundle->bundlePath()), 0, &code) != 0 || !code)
            return QString();
        // Handing the bundle's code object over to self lets the single release below serve both
        // ways of getting it.
        self = code;
    }
    SecCodeCopySigningInformation(self, 2, &signingInformation);
    self->release();
    // The pointer started as null, so testing it covers a failed read without looking at the
    // status.
    if (!signingInformation)
        return QString();
    QString result;
    id certificates = signingInformation->objectForKey(QStringLiteral("certificates"));
    if (!certificates) {
        result = kNotCodeSigned();
    } else if (auto* list = dynamic_cast<macos::NSArray*>(certificates); list && list->count() > 0) {
        // The signer's own certificate comes first in the list, its issuers after it. The casts
        // guard against entries of another type, which leave the result empty.
        if (auto* leaf = dynamic_cast<SecCertificate*>(list->objectAtIndex(0))) {
            if (NSString* summary = SecCertificateCopySubjectSummary(leaf)) {
                result = summary->description();
                summary->release();
            }
        }
    }
    signingInformation->release();
    return result;
}

// Replaces known values first, the open documents' tokens and the password from the environment,
// and then anything shaped like a token in an address. reportText runs the whole report through
// it.
QString errorReporter2016r1::withoutSecrets(const QString& text) {
    QString out = text;
    const QString removed = QStringLiteral("[removed]");
    for (const auto& doc : TWDocumentController::documents()) {
        if (auto settings = std::dynamic_pointer_cast<crateloomDocument>(doc)) {
            // A very short token could match pieces of ordinary text all over the report.
            if (settings->wrapToken.size() >= 4)
                out.replace(settings->wrapToken, removed);
        }
    }
    const QString password = qEnvironmentVariable("CRATELOOM_IDENTITY_PASSWORD");
    if (!password.isEmpty())
        out.replace(password, removed);
    // Keeps the address up to "token=" and replaces the value up to the next "&" or white space:
    // "crateloom:open?x=1&token=abc&y=2" becomes "crateloom:open?x=1&token=[removed]&y=2".
    static const QRegularExpression token(QStringLiteral("(crateloom:[^\\s]*?[?&]token=)[^&\\s]*"),
                                          QRegularExpression::CaseInsensitiveOption);
    out.replace(token, QStringLiteral("\\1") + removed);
    return out;
}

// An address set in the preferences wins over the built-in one.
QString errorReporter2016r1::supportAddress() {
    const QString set = Preferences::stringForKey(QStringLiteral("supportEmailAddress"));
    return set.isEmpty() ? MakerAddresses::kSupportEmail : set;
}

// Builds the mailto address and keeps it within kLongestMailURL. The length is measured after
// encoding, because a line end, for instance, takes three characters there.
QString errorReporter2016r1::mailURL(const QString& title, const QString& text, const QString& logPath) {
    auto build = [&](const QString& body) {
        return QStringLiteral("mailto:") + supportAddress() + QStringLiteral("?Subject=") +
               QString::fromLatin1(QUrl::toPercentEncoding(title)) + QStringLiteral("&body=") +
               QString::fromLatin1(QUrl::toPercentEncoding(kLineEnd + body));
    };
    QString url = build(text);
    if (url.size() <= kLongestMailURL)
        return url;
    // Cut at line ends until it fits; the last line says where the rest is.
    const QString note = kLineEnd + QStringLiteral("[The report is cut here; the whole report is in \"%1\".]").arg(logPath);
    QString body = text;
    while (!body.isEmpty()) {
        // Measures with the note included, so that the note still fits after the cut.
        const qsizetype over = build(body + note).size() - kLongestMailURL;
        if (over <= 0)
            break;
        // Roughly three characters of address per character of text.
        qsizetype cut = std::max<qsizetype>(0, body.size() - std::max<qsizetype>(over / 3, 1));
        // Goes back to the last line end at or before the estimate, so no line is cut in half.
        // Being 300 over drops at least 100 characters. Each round shortens the body by at least
        // one character, so the loop ends; with no line end left, just the note is sent.
        cut = body.lastIndexOf(kLineEnd, cut);
        body = cut > 0 ? body.left(cut) : QString();
    }
    return build(body + note);
}

// --- The window -----------------------------------------------------------------------

errorReporter2016r1::errorReporter2016r1(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("errorReporter2016r1"));
    // Callers make reporters with new and keep no pointer, so closing has to free them.
    setAttribute(Qt::WA_DeleteOnClose);
    // The controls sit in a content area below the window's own menu bar.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget(this);
    // The content area changes size when the layout does, which can be after the window's own
    // resize event; the filter lays the controls out again then.
    m_content->installEventFilter(this);
    outer->addWidget(m_content);
    QWidget* const content = m_content;
    CautionIcon = new QWidget(content);
    CautionIcon->setObjectName(QStringLiteral("CautionIcon"));
    CautionIcon->setFocusPolicy(Qt::NoFocus);
    // A plain widget is enough as the icon's surface, since eventFilter catches its paint event
    // and draws on it.
    CautionIcon->installEventFilter(this);
    message = new QLabel(content);
    message->setObjectName(QStringLiteral("message"));
    explaination = new QLabel(defaultErrorExplaination(), content);
    explaination->setObjectName(QStringLiteral("explaination"));
    explaination->setWordWrap(true);
    QFont small = explaination->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    explaination->setFont(small);
    information = new QPlainTextEdit(content);
    information->setObjectName(QStringLiteral("information"));
    information->setReadOnly(true);
    information->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    information->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(10);
    information->setFont(mono);
    sendButton = new QPushButton(QStringLiteral("Send Report"), content);
    sendButton->setObjectName(QStringLiteral("sendButton"));
    sendButton->setDefault(true);
    quitButton = new QPushButton(QStringLiteral("Quit"), content);
    quitButton->setObjectName(QStringLiteral("quitButton"));
    cancelButton = new QPushButton(QStringLiteral("Cancel"), content);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // A plain QWidget doesn't close on Escape as a QDialog does, so the button's shortcut provides
    // it.
    cancelButton->setShortcut(QKeySequence(Qt::Key_Escape));
    setTabOrder(information, sendButton);
    setTabOrder(sendButton, quitButton);
    setTabOrder(quitButton, cancelButton);
    // The mail is composed from the window's title and text, so it comes before the close.
    connect(sendButton, &QPushButton::clicked, this, [this] {
        sendViaMail();
        close();
    });
    connect(cancelButton, &QPushButton::clicked, this, &QWidget::close);
    // Quitting is queued so that this click handler is finished first. The call is tied to the
    // application object, not to this window, so deleting the window doesn't cancel it.
    connect(quitButton, &QPushButton::clicked, this, [this] {
        close();
        // The normal way out: open documents are asked about, windows kept.
        if (auto* app = TWDocBasedApplication::instance())
            QMetaObject::invokeMethod(app, [app] { app->terminate(); }, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    mainMenuBar::attachTo(this);
    // The comma drops close()'s own result, so the handler returns true either way.
    docframework::menuHandlers(this).bind(QStringLiteral("FileClose"), [this] { return close(), true; });
    // The menu bar must be attached before it can be measured. Its height is added to the sizes
    // below so that the content keeps its full 400 or 494 points.
    const int bar = layout()->menuBar() ? layout()->menuBar()->sizeHint().height() : 0;
    setMinimumSize(600, 400 + bar);
    resize(600, 494 + bar);
    // Every reporter opens where the last one was.
    tillerset::setFrameAutoSave(this, QStringLiteral("errorReporter2014r2"));
    // Done in the constructor because setTitle, reportText and reportFile use the strings it
    // fills.
    gatherFacts();
}

void errorReporter2016r1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutControls();
}

// Places everything by hand from the content's size. The text field ends at 86 + h - 139 = h - 53,
// 13 points above the buttons; "Send Report" ends 20 points from the right edge, and "Cancel" ends
// 12 points before it.
void errorReporter2016r1::layoutControls() {
    const int w = m_content->width();
    const int h = m_content->height();
    CautionIcon->setGeometry(22, 17, 48, 48);
    message->setGeometry(82, 14, w - 102, 20);
    explaination->setGeometry(82, 35, w - 102, 29 + 10);
    information->setGeometry(20, 86, w - 40, h - 139);
    sendButton->setGeometry(w - 130, h - 40, 110, 24);
    quitButton->setGeometry(20, h - 40, 60, 24);
    cancelButton->setGeometry(w - 222, h - 40, 80, 24);
}

// A paint event for the icon is used up here, while a resize is acted on and then passed along as
// usual.
bool errorReporter2016r1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_content && event->type() == QEvent::Resize)
        layoutControls();
    if (watched == CautionIcon && event->type() == QEvent::Paint) {
        paintIcon();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Draws the application's icon over the whole area and a 32-point stop mark in the lower right
// corner, at 16, 16 in the 48-point widget. If that picture isn't found, the style's critical icon
// takes its place.
void errorReporter2016r1::paintIcon() {
    QPainter g(CautionIcon);
    g.setRenderHint(QPainter::SmoothPixmapTransform);
    const int w = CautionIcon->width();
    const int h = CautionIcon->height();
    if (appIconRef)
        Dotwell::drawPicture(g, *appIconRef, 0, 0, w, h, 0, 0, -1, -1);
    if (const auto stop = Dotwell::imageNamed(QStringLiteral("NSImageNameStopProgressTemplate")))
        Dotwell::drawPicture(g, *stop, w - 32, h - 32, 32, 32, 0, 0, -1, -1);
    else
        QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical).paint(&g, QRect(w - 32, h - 32, 32, 32));
}

// Fills the strings that the title, the report and the log path are made from. They are a snapshot
// taken when the reporter is made.
void errorReporter2016r1::gatherFacts() {
    systemInformation = QStringLiteral("OS X Version ") + macos::systemVersionText();
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 for an unknown value, which leads to 0 here. Widening before the
    // multiplication avoids overflow: 4194304 pages of 4096 bytes give 16384 MB.
    const quint64 megabytes = pages > 0 && pageSize > 0 ? quint64(pages) * quint64(pageSize) / 1048576u : 0;
    applicationName = QCoreApplication::applicationName();
    systemInformation += kLineEnd + QStringLiteral("Memory ") + memoryText(megabytes);
    macos::NSBundle* bundle = macos::NSBundle::mainBundle();
    // With no bundle this stays empty, and writeLogEntry then uses the system log instead of a
    // file.
    bundleIdentifier = bundle ? bundle->bundleIdentifier() : QString();
    const QLocale locale = QLocale::system();
    QString localeName = QLocale::languageToString(locale.language());
    if (locale.territory() != QLocale::AnyTerritory)
        localeName += QStringLiteral(" (") + QLocale::territoryToString(locale.territory()) + QLatin1Char(')');
    systemInformation += kLineEnd + QStringLiteral("Location ") + QString::fromUtf8(QTimeZone::systemTimeZoneId()) +
                         QStringLiteral(", ") + localeName;
    // "/private/" has nine characters, so just the start of the program's path is compared.
    const bool translocated =
        QCoreApplication::applicationFilePath().left(9).compare(QStringLiteral("/private/"), Qt::CaseInsensitive) == 0;
    systemInformation += kLineEnd + QStringLiteral("Translocation: ") + (translocated ? QStringLiteral("YES") : QStringLiteral("NO"));
    appIconRef = Dotwell::imageNamed(QStringLiteral("NSApplicationIcon"));

    QString running;
    if (appStarted()) {
        try {
            running = secondsToTime(double(appStarted()->msecsTo(QDateTime::currentDateTime())) / 1000.0, false);
        } catch (...) {
            running = QStringLiteral("Unable to calculate");
        }
    }
    // uordblks counts the heap bytes in use, not the memory of the whole process.
    const struct mallinfo2 heap = ::mallinfo2();
    const QString memory = formatted(double(heap.uordblks) / 1048576.0, true) + QStringLiteral(" MB (") +
                           formatted(double(macos::Object::liveObjects()), true) + QStringLiteral(" obj)");
    QString shortVersion;
    if (bundle) {
        if (macos::id v = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")))
            shortVersion = v->description();
    }
    // Missing or non-numeric parts count as 0, so "1.2" gives 1, 2, 0, 0.
    const QStringList parts = QCoreApplication::applicationVersion().split(QLatin1Char('.'));
    auto part = [&parts](int i) { return i < parts.size() ? parts[i].toInt() : 0; };
    const QString version = versionText(shortVersion, part(0), part(1), part(2), 3, part(3));
    applicationInformation = QStringLiteral("Version: ") + version + QStringLiteral(", ") + running + QStringLiteral(", ") +
                             memory + QStringLiteral(", ") + codeSignature();
}

// Adds a tag made from the first four digits of the tick count, each with a 3 before it: 123456
// ticks give "1234" and then "31323334". Needs applicationName, which gatherFacts sets.
void errorReporter2016r1::setTitle(const QString& text) {
    const QString digits = QString::number(tickCount()).left(4);
    QString tag;
    for (const QChar d : digits)
        tag += QLatin1Char('3') + QString(d);
    setWindowTitle(applicationName + QLatin1Char(' ') + text + QStringLiteral(" [") + tag + QLatin1Char(']'));
}

// Joins the sections in a fixed order, leaving out those that are empty. A null exception stands
// for plain feedback. The call has a side effect: it empties the list of other errors, so a second
// call wouldn't show them.
QString errorReporter2016r1::reportText(const shell::ErrorReport* exception) {
    QString text = applicationInformation + kLineEnd;
    if (!temporaryInfo().isEmpty())
        text += temporaryInfo() + kLineEnd;
    if (exception)
        text += QString::number(exception->errorNumber) + QLatin1Char(' ') + exception->message + kLineEnd +
                exception->stack.join(kLineEnd) + kLineEnd + kLineEnd;
    const QString gathered = gatherInforFunction() ? gatherInforFunction()() : QString();
    if (!gathered.isEmpty())
        text += gathered + kLineEnd + kLineEnd;
    if (!otherErrors().isEmpty())
        text += getOtherErrors() + kLineEnd + kLineEnd;
    text += systemInformation;
    // Runs last, over the joined text, so that gathered logs and error messages pass through it
    // too.
    return withoutSecrets(text);
}

// Creates the directory as well as naming the file; mkpath does no harm when it already exists.
// Both callers first check that the bundle identifier isn't empty.
QString errorReporter2016r1::reportFile() const {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir().mkpath(data + QLatin1Char('/') + bundleIdentifier);
    return data + QLatin1Char('/') + bundleIdentifier + QLatin1Char('/') + applicationName + QStringLiteral(" error report.log");
}

// Takes title and text from the window, so what is logged matches what the user sees.
void errorReporter2016r1::writeLogEntry() {
    const QString text = information->toPlainText();
    // The identifier becomes a directory name, so one with a slash would lead elsewhere. The
    // report goes to the system log instead.
    if (bundleIdentifier.isEmpty() || bundleIdentifier.contains(QLatin1Char('/'))) {
        fw::systemLog(QStringLiteral("errorReporter2016r1.reportError ") + text);
        return;
    }
    QFile log(reportFile());
    const QDateTime now = QDateTime::currentDateTime();
    const int offsetHours = int(std::lround(now.offsetFromUtc() / 3600.0));
    const QString slashes(58, QLatin1Char('/'));
    QString entry = slashes + kLineEnd;
    // A negative number brings its own minus, so just the plus is added: 7200 seconds give "+2",
    // -18000 give "-5".
    entry += QStringLiteral("/// Error Report written @ ") + now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
             QStringLiteral(" (") + (offsetHours >= 0 ? QStringLiteral("+") : QString()) + QString::number(offsetHours) +
             QLatin1Char(')') + kLineEnd;
    entry += slashes + kLineEnd + kLineEnd;
    entry += windowTitle() + kLineEnd;
    entry += text + kLineEnd + kLineEnd;
    // Appending keeps earlier reports. The flush is part of the test because a full disk may show
    // only when the buffer is written out.
    if (!log.open(QIODevice::Append | QIODevice::Text) || log.write(entry.toUtf8()) < 0 || !log.flush()) {
        fw::systemLog(QStringLiteral("errorReporter2016r1.reportError Unable to write the error report to disk, because of a "
                                     "IOException %1 %2")
                          .arg(int(log.error()))
                          .arg(log.errorString()));
        // Puts the whole text in the system log, so the report survives even when the file can't
        // be written.
        fw::systemLog(QStringLiteral("errorReporter2016r1.reportError ") + text);
    }
}

// Fills the window, logs the entry and then shows it. The log comes before the window, so the
// report is kept whatever the user presses.
void errorReporter2016r1::reportError(const shell::ErrorReport& exception) {
    setTitle(QStringLiteral("Error Report"));
    message->setText(QString(defaultErrorMessage()).replace(QStringLiteral("<appName>"), applicationName));
    explaination->setText(defaultErrorExplaination());
    // A huge message or stack is shown whole but not without end.
    shell::ErrorReport bounded = exception;
    // Cuts at 65536 characters and adds an ellipsis. The stack keeps its first 256 entries.
    if (bounded.message.size() > 64 * 1024)
        bounded.message = bounded.message.left(64 * 1024) + QStringLiteral("\u2026");
    if (bounded.stack.size() > 256)
        bounded.stack = bounded.stack.mid(0, 256);
    information->setPlainText(reportText(&bounded));
    writeLogEntry();
    CautionIcon->update();
    show();
    raise();
    activateWindow();
    QApplication::beep();
}

// Uses the window as a holder for title and text without showing it. close() works on a hidden
// window too and frees the reporter.
void errorReporter2016r1::sendFeedback() {
    hide();
    setTitle(QStringLiteral("Feedback"));
    information->setPlainText(reportText(nullptr));
    sendViaMail();
    close();
}

void errorReporter2016r1::sendViaMail() {
    const QString url = mailURL(windowTitle(), information->toPlainText(), bundleIdentifier.isEmpty() ? QString() : reportFile());
    // The mail program shows the message; nothing goes out before the user sends it.
    macos::AutoreleasePool pool;
    // Text that doesn't parse as an address gives null, and no mail is opened.
    if (macos::NSURL* address = macos::NSURL::URLWithString(url))
        macos::NSWorkspace::sharedWorkspace()->openURL(address);
}

namespace outreach {

// Has to run at start-up, because init() takes the current time as the start of the running time
// shown in reports.
void registerErrorReporter() {
    errorReporter2016r1::init();
    // Every report and feedback mail carries the application's own facts:
    // the diagnostics window's report while it is open and the open
    // documents' logs. The application object is made after this runs, so
    // it is looked up at each report.
    errorReporter2016r1::gatherInforFunction() = [] {
        // Before the application object exists this gives empty text, and the report leaves the
        // section out.
        App* app = App::instance();
        return app ? app->gatherAppInfo() : QString();
    };
    // Each error gets a window of its own, which deletes itself on closing.
    shell::services().reportError = [](const shell::ErrorReport& exception) {
        auto* reporter = new errorReporter2016r1;
        reporter->reportError(exception);
    };
    shell::services().sendFeedback = [] { errorReporter2016r1::menuHandler(); };
}

} // namespace outreach
