/*
 * Checks a feed for updates, offers one in a window, downloads its package, verifies it and hands
 * it to the system installer. One shared window does this: checkforupdate fetches the feed, the
 * Update button fetches the package, and both go through startTransfer, sendRequest and
 * transferFinished. A downloaded package passes checkPackage, which works on a second thread,
 * before UpdateThisApp asks and install runs. The member mode tells which transfer is open and
 * must be 0 before the code closes the window, or closing asks about a download. Feed address,
 * signer and silence are statics, set before a check starts.
 */
#include "updater/TWUpdateEnginev7.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/ApplicationObject.h"
#include "bridge/MakerAddresses.h"
#include "docframework/DialogService.h"
#include "docframework/TWDocBasedApplication.h"
#include "framework/SystemLog.h"
#include "nativeui/Dotwell.h"
#include "nativeui/NativeControls.h"
#include "network/TlsSettings.h"
#include "services/PrivilegedRunner.h"
#include "services/ServiceDialogs.h"
#include "services/ShellProcess.h"
#include "shell/App.h"
#include "shell/ShellServices.h"
#include "updater/UpdaterRegistration.h"

namespace {

// A QPointer, so it turns null by itself when the window is deleted. closeEvent clears it earlier,
// since a closed window lives on until its deferred deletion.
QPointer<TWUpdateEnginev7> g_window;

const QString kExplanation =
    QStringLiteral("The update will not be installed, please contact Tallowick for further assistance.");
const QString kInstaller = QStringLiteral("/usr/sbin/installer");
const QString kPkgutil = QStringLiteral("/usr/sbin/pkgutil");
// A transfer we ended because it broke a rule: too large.
constexpr int kTooLarge = QNetworkReply::UnknownContentError;

QString lineEnd() { return QStringLiteral("\n"); }

docframework::DialogButton sheet(QWidget* window, const QString& text, const QString& explanation) {
    docframework::MessageDialogRequest request;
    request.message = text;
    request.explanation = explanation;
    request.sheetParent = window;
    return docframework::dialogs().showMessageDialog(request);
}

bool sameHost(const QUrl& a, const QUrl& b) {
    return a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(443) == b.port(443);
}

// Brings fingerprints written in different ways to one form for comparing: both "ab:1c" and "AB
// 1C" become "AB1C".
QString hexOnly(QString text) {
    text.remove(QRegularExpression(QStringLiteral("[^0-9A-Fa-f]")));
    return text.toUpper();
}

} // namespace

// --- Shared --------------------------------------------------------------------------------

QString TWUpdateEnginev7::updateFileURL;
// Despite the name this is text, not signature data: verifyPackage compares it with the signer's
// name that pkgutil prints.
QString TWUpdateEnginev7::packageSignature;
bool TWUpdateEnginev7::includeTestVersion = false;
bool TWUpdateEnginev7::isSilent = false;

// Handed out by reference, so a caller can replace the value; checkPackage copies it at the start
// of each check, so a replacement counts from the next check on.
QString& TWUpdateEnginev7::packageFingerprint() {
    static QString fingerprint = MakerAddresses::kUpdatePackageFingerprint;
    return fingerprint;
}

// One set of limits for all transfers, read at the moment of use: a change made during a transfer
// already applies to the next piece that arrives.
TWUpdateEnginev7::Limits& TWUpdateEnginev7::limits() {
    static Limits l;
    return l;
}

// The handler is replaceable through the reference. The default one queues the quit instead of
// calling it, so that installed and the window code around it return to the event loop before the
// program starts to end.
std::function<void()>& TWUpdateEnginev7::quitApplication() {
    static std::function<void()> quit = [] {
        if (auto* app = TWDocBasedApplication::instance())
            QMetaObject::invokeMethod(app, [app] { app->terminate(); }, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    };
    return quit;
}

// fileCheckSocket_PageReceived fills in the placeholders and counts on their length of six
// characters each. <vNum> has to stay in the text, as its position is used without a test; <date>
// may be left out.
QString TWUpdateEnginev7::kUpdateAvailable() {
    return QStringLiteral("Version <vNum> was made available on <date>, would you like to update?");
}

TWUpdateEnginev7* TWUpdateEnginev7::instance() {
    if (!g_window)
        g_window = new TWUpdateEnginev7;
    return g_window;
}

// Null when no window is open; unlike instance, it never makes one.
TWUpdateEnginev7* TWUpdateEnginev7::existing() { return g_window; }

// The name comes from the network and becomes a file name in the download folder, so it must not
// lead elsewhere. The path is split while still encoded and decoded afterwards: "/a/My%20App.pkg"
// gives "My App.pkg", but "/a/..%2Fx.pkg" decodes to "../x.pkg", whose slash makes the result
// "update.pkg". Comparing the name's UTF-8 with the segment rejects bytes that are not valid
// UTF-8, and the size test rejects a bare ".pkg".
QString TWUpdateEnginev7::downloadName(const QUrl& url) {
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    const QByteArray segment = QByteArray::fromPercentEncoding(path.mid(path.lastIndexOf('/') + 1));
    const QString name = QString::fromUtf8(segment);
    // At most 250 bytes, so that the download's "<name>.part" still fits a
    // file name of 255.
    const bool plain = !segment.isEmpty() && segment != "." && segment != ".." && !segment.contains('/') &&
                       !segment.contains('\0') && segment.size() <= 250 && name.toUtf8() == segment &&
                       name.endsWith(QStringLiteral(".pkg"), Qt::CaseInsensitive) && name.size() > 4;
    return plain ? name : QStringLiteral("update.pkg");
}

// Returns nullopt when the folder can be used, else the text for the user. An existing folder is
// accepted only after the same tests as a new one, so EEXIST isn't an error here.
std::optional<QString> TWUpdateEnginev7::prepareDownloadFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("The update folder %1 can't be made.").arg(path);
    // lstat looks at the entry itself, so a link to a directory is refused instead of followed.
    // The mask 077 covers all rights of group and others: 0700 passes, 0755 leaves 055 and is
    // refused.
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return QStringLiteral("The update folder %1 is not a private folder of yours.").arg(path);
    return std::nullopt;
}

// --- The window ---------------------------------------------------------------------------

TWUpdateEnginev7::TWUpdateEnginev7(QWidget* parent) : QWidget(parent, Qt::Window) {
    // Each close() in this class therefore also ends the object, once control is back in the event
    // loop. Lasting settings are held in statics for that reason.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("TWUpdateEnginev7"));
    m_network = new QNetworkAccessManager(this);
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    // Bounds the feed's time as a whole; the request's own time-out only notices silence, so a
    // server that sends a byte now and then would never trip it. The failure is stored before the
    // abort because the abort raises finished, and transferFinished prefers m_failure to the
    // reply's plain "cancelled".
    connect(m_deadline, &QTimer::timeout, this, [this] {
        m_failure = QNetworkReply::TimeoutError;
        m_failureWhat = QStringLiteral("the server took too long to send the update information");
        if (m_reply)
            m_reply->abort();
    });

    appIcon = new QLabel(this);
    appIcon->setObjectName(QStringLiteral("appIcon"));
    if (const auto icon = Dotwell::imageNamed(QStringLiteral("NSImageNameApplicationIcon")))
        appIcon->setPixmap(Dotwell::icon(*icon, palette()).pixmap(32, 32));
    else
        appIcon->setPixmap(style()->standardIcon(QStyle::SP_DesktopIcon).pixmap(32, 32));
    message = new QLabel(QStringLiteral("Checking to see if there is an update available..."), this);
    message->setObjectName(QStringLiteral("message"));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    message->setTextFormat(Qt::PlainText);
    updateDetails = new QTextEdit(this);
    updateDetails->setObjectName(QStringLiteral("updateDetails"));
    updateDetails->setReadOnly(true);
    updateDetails->setAcceptRichText(false);
    updateDetails->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(50);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();
    downloadFileDetails = new QLabel(this);
    downloadFileDetails->setObjectName(QStringLiteral("downloadFileDetails"));
    downloadFileDetails->setTextFormat(Qt::PlainText);
    downloadFileDetails->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont small = downloadFileDetails->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    downloadFileDetails->setFont(small);
    downloadFileDetails->hide();
    updateButton = new QPushButton(QStringLiteral("Update"), this);
    updateButton->setObjectName(QStringLiteral("updateButton"));
    updateButton->setDefault(true);
    updateButton->setEnabled(false);
    updateButton->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(updateButton, &QPushButton::clicked, this, [this] { updateButton_Action(); });
    // exec returns null when the menu is dismissed, which never equals item, so nothing happens
    // then.
    connect(updateButton, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu;
        QAction* item = menu.addAction(QStringLiteral("Download via Browser..."));
        if (menu.exec(updateButton->mapToGlobal(at)) == item)
            updateButton_ContextualMenuAction(item->text());
    });

    // The size stays fixed until an offer arrives; fullForm lifts the limits.
    setFixedSize(600, 400);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    layoutControls();
}

// What one package check needs, copied on the window's thread for the
// check's own.
struct TWUpdateEnginev7::PackageCheck {
    // signature is the signer's name and fingerprint the SHA-256 of the signer's certificate in
    // hex, with or without separators. An empty signature skips the pkgutil part, an empty
    // fingerprint just its last comparison.
    QString file, expectedDigest, signature, fingerprint;
};

TWUpdateEnginev7::~TWUpdateEnginev7() {
    // pkgutil can't be stopped early: a window closed during a check waits
    // for it, and its answer goes unused. (So does an installer that runs,
    // though the window refuses to close meanwhile.)
    m_check.join();
    m_installation.join();
    // Disconnected first, because the abort raises finished, which would otherwise call
    // transferFinished on a window that is being destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    // Has to follow the joins above: until then the check's thread may still be reading the part
    // file.
    removePartial();
}

// Places everything from the current size, so it must run after each change of size or of
// m_detailsOnBar. At 600 x 400 the details fill y 58 to 342 and the bar lies at y 360, 468 wide,
// with the button to its right at x 500.
void TWUpdateEnginev7::layoutControls() {
    const int w = width();
    const int h = height();
    appIcon->setGeometry(20, 14, 32, 32);
    message->setGeometry(64, 14, w - 84, 47);
    updateDetails->setGeometry(0, 58, w, h - 116);
    ProgressBar1->setGeometry(20, h - 40, w - 132, 20);
    // Over the progress bar once an offer moved it there.
    downloadFileDetails->setGeometry(20, m_detailsOnBar ? ProgressBar1->y() : h - 30, w - 132, 20);
    updateButton->setGeometry(w - 100, h - 40, 80, 20);
}

void TWUpdateEnginev7::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutControls();
}

// Takes the details' height out of the window. layoutControls makes them 116 less than the window,
// so 400 gives 400 - 284 - 14 = 102, and a window the user has enlarged to 500 gives 102 as well.
// At that height the bar starts at y 62, just below the message, which ends at 61.
void TWUpdateEnginev7::compactForm() {
    const int compact = height() - updateDetails->height() - 14;
    updateDetails->hide();
    setFixedSize(600, compact);
    layoutControls();
}

// setFixedSize had set both minimum and maximum, so both must be replaced before resize can have
// an effect. From here on the user may enlarge the window.
void TWUpdateEnginev7::fullForm() {
    setMinimumSize(600, 400);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(width(), 400);
    updateDetails->show();
    layoutControls();
}

// --- Checking ---------------------------------------------------------------------------------

void TWUpdateEnginev7::checkforupdate() {
    // The offer being checked stays until its check has answered.
    if (m_check.running())
        return;
    if (updateFileURL.isEmpty()) {
        docframework::dialogs().showMessageBox(
            QStringLiteral("Failed to check for update") + lineEnd() + lineEnd() + QStringLiteral("Source URL is nil"),
            nullptr);
        fw::systemLog(QStringLiteral("TWUpdateEnginev7.checkforupdate URL is nil"));
        close();
        return;
    }
    if (isSilent)
        hide();
    setWindowTitle(tillerset::localizedAppName());
    // A new window is not visible yet, so its details report invisible too; the height of 400
    // tells that it still has the full form. A window that is already compact is left alone.
    if (updateDetails->isVisible() || height() == 400)
        compactForm();
    // mode is 0 when no transfer is open, 1 while the feed is fetched and 2 while a package is
    // fetched. It is set before the transfer starts, because fileCheckSocket_PageReceived drops a
    // feed that arrives in any other mode.
    mode = 1;
    if (ServiceDialogs::optionKeyDown())
        includeTestVersion = true;
    // Found once and then kept for the window's life. The identifier becomes part of a path, so
    // one that is not a single name is replaced by the default one.
    if (downloadFolder.isEmpty()) {
        QString id = App().bundleIdentifier();
        if (!ApplicationObject::isSingleName(id))
            id = QString::fromLatin1(ApplicationObject::kDefaultBundleIdentifier);
        const QString folder = QDir(QDir::tempPath()).filePath(id);
        if (const auto problem = prepareDownloadFolder(folder)) {
            refuse(*problem);
            return;
        }
        downloadFolder = folder;
    }
    // A silent check stays hidden and shows the window only when fileCheckSocket_PageReceived has
    // an offer.
    if (!isSilent)
        show();
    startTransfer(QUrl(updateFileURL), true);
}

void TWUpdateEnginev7::automatedUpdateCheck() { App::dailyUpdateCheck(); }

// --- Transfers --------------------------------------------------------------------------------

void TWUpdateEnginev7::startTransfer(const QUrl& url, bool feed) {
    // Tested before anything is opened or sent. Redirect targets don't come through here;
    // transferFinished tests those itself.
    if (!updateDocument::isSecureLink(url)) {
        refuse(QStringLiteral("The update address is not secure: ") + url.toString());
        return;
    }
    // Must come before m_partPath is set below, since it deletes the file of that path and clears
    // the path. It also ends an earlier transfer, so at most one is open.
    abortTransfer();
    m_feedTransfer = feed;
    m_origin = url;
    m_redirects = 0;
    // The bytes go to "<name>.pkg.part", and the package's own name is given only after the check.
    // NewOnly fails when the name is taken, so the file written is always a fresh one; that is why
    // a leftover is removed first.
    if (!feed) {
        m_partPath = m_packagePath + QStringLiteral(".part");
        QFile::remove(m_partPath);
        m_part = std::make_unique<QFile>(m_partPath);
        if (!m_part->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            m_part.reset();
            fileCheckSocket_Error(QNetworkReply::UnknownContentError,
                                  QStringLiteral("the download can't be saved in the update folder"));
            return;
        }
    }
    // A package gets no overall deadline, as its time depends on size and line; for it the stall
    // time-out alone applies.
    if (feed)
        m_deadline->start(limits().feedDeadlineMs);
    sendRequest(url);
}

// Sends one request, the first one or the next after a redirect. Everything counted or stored for
// the previous answer is dropped, so that the body of a redirect can't end up in the package or
// count against the size limits. For a feed m_part is null, because abortTransfer has removed any
// earlier one.
void TWUpdateEnginev7::sendRequest(const QUrl& url) {
    m_feedBody.clear();
    m_received = 0;
    m_failure.reset();
    m_failureWhat.clear();
    m_digest.reset();
    if (m_part) {
        m_part->seek(0);
        m_part->resize(0);
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(net::tlsConfiguration());
    // Redirects are followed here, under the rules of transferFinished.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(limits().stallTimeoutMs);
    QNetworkReply* reply = m_network->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 got, qint64 total) { fileCheckSocket_ReceiveProgress(got, total); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Read even when the status is wrong, so that the body of an error page doesn't pile up in
        // the reply.
        const QByteArray data = reply->readAll();
        if (status != 200 || m_failure)
            return; // an error page is never kept; finished reports the status
        m_received += data.size();
        // Zero when the server gives no length; then the fixed bound alone applies. With 1000
        // bytes announced, the transfer ends as soon as 1001 have arrived, even though the bound
        // may be far higher.
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        const qint64 bound = m_feedTransfer ? limits().feedBytes : limits().packageBytes;
        if (m_received > bound || (announced > 0 && m_received > announced)) {
            m_failure = kTooLarge;
            m_failureWhat = m_received <= bound ? QStringLiteral("the server sent more than it announced")
                           : m_feedTransfer    ? QStringLiteral("the update information is larger than it may be")
                                              : QStringLiteral("the download is larger than an update may be");
            // Leave the handler after this: the abort raises finished, and transferFinished may
            // already have dropped m_part.
            reply->abort();
            return;
        }
        if (m_feedTransfer) {
            m_feedBody += data;
            return;
        }
        m_digest.add(data.constData(), data.size());
        // A short write, as on a full disk, counts as a failure too; the package would otherwise
        // have a gap.
        if (m_part->write(data) != data.size()) {
            m_failure = QNetworkReply::UnknownContentError;
            m_failureWhat = QStringLiteral("the download can't be written to the disk");
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this] { transferFinished(); });
}

// Ends the transfer without any report: m_reply is cleared and the signals are cut before the
// abort, so transferFinished doesn't run. The reply is deleted later because the caller may be
// inside one of its signals. Harmless when nothing is open.
void TWUpdateEnginev7::abortTransfer() {
    m_deadline->stop();
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    removePartial();
}

// The path outlives m_part: after a complete download the file is closed, but m_partPath stays set
// until the package is renamed or rejected. A window closed during the check thus still deletes
// the file when it is destroyed.
void TWUpdateEnginev7::removePartial() {
    if (m_part) {
        m_part->close();
        m_part.reset();
    }
    if (!m_partPath.isEmpty())
        QFile::remove(m_partPath);
    m_partPath.clear();
}

// Decides how a request ended, in a fixed order: a failure we recorded ourselves, then Qt's error,
// then a redirect, then any status but 200. Only what passes all four is handed on as a feed or a
// package. The code becomes the number shown to the user, and an empty what lets
// fileCheckSocket_Error find the words.
void TWUpdateEnginev7::transferFinished() {
    m_deadline->stop();
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    std::optional<int> code = m_failure;
    QString what = m_failureWhat;
    const QString httpStatus = QStringLiteral("the server answered with the HTTP status %1").arg(status);
    if (!code && reply->error() != QNetworkReply::NoError) {
        switch (reply->error()) {
        case QNetworkReply::HostNotFoundError: code = kHostNotFound; break;
        // The stall time-out aborts the transfer the way a cancel would.
        case QNetworkReply::OperationCanceledError:
            // Our own aborts don't reach this case: they either set m_failure first or disconnect
            // the reply.
            code = QNetworkReply::TimeoutError;
            what = QStringLiteral("the server stopped sending");
            break;
        default:
            // An HTTP status says more than Qt's error number, so it wins: a missing file is
            // reported as 404, while a refused connection, which has no status, keeps Qt's code 1.
            code = status >= 400 ? status : int(reply->error());
            if (status >= 400)
                what = httpStatus;
        }
    }
    const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!code && status >= 300 && status < 400 && location.isValid()) {
        // The feed stays on its host; a package may move, but only over TLS.
        const QUrl target = reply->url().resolved(location);
        // resolved has already turned a relative location into a full address. The feed is
        // compared with m_origin, the first address, and not with the previous hop, so it can't
        // wander off in steps.
        if (!updateDocument::isSecureLink(target) || (m_feedTransfer && !sameHost(m_origin, target))) {
            refuse(QStringLiteral("The update address is not secure: ") + target.toString());
            return;
        }
        // Counted before comparing: with a maximum of 5 the fifth redirect is still followed and
        // the sixth ends in TooManyRedirectsError.
        if (++m_redirects <= limits().maximumRedirects) {
            sendRequest(target);
            return;
        }
        code = QNetworkReply::TooManyRedirectsError;
    }
    // Catches answers that Qt regards as fine but that carry no file, such as 204, or a redirect
    // status without a usable location.
    if (!code && status != 200) {
        code = status;
        what = httpStatus;
    }
    if (code) {
        removePartial();
        fileCheckSocket_Error(*code, what);
        return;
    }
    if (m_feedTransfer) {
        fileCheckSocket_PageReceived(m_feedBody);
        return;
    }
    // Closing writes out what QFile still buffers; the check opens the file again by its path and
    // must find all of it.
    m_part->close();
    m_part.reset();
    fileCheckSocket_DownloadComplete(m_partPath);
}

// An unknown size arrives as -1 and sets the maximum to 0, which Qt draws as a busy bar. Both
// numbers are shifted alike: 3 GiB, 3221225472 bytes, doesn't fit an int and becomes 3145728 KiB.
void TWUpdateEnginev7::fileCheckSocket_ReceiveProgress(qint64 bytesReceived, qint64 totalBytes) {
    if (ProgressBar1->isHidden())
        ProgressBar1->show();
    // Sizes beyond an int's reach are shown in KiB.
    const int shift = totalBytes > INT_MAX ? 10 : 0;
    ProgressBar1->setMaximum(totalBytes > 0 ? int(totalBytes >> shift) : 0);
    ProgressBar1->setValue(int(std::max<qint64>(0, bytesReceived) >> shift));
}

void TWUpdateEnginev7::fileCheckSocket_PageReceived(const QByteArray& content) {
    ProgressBar1->hide();
    // A feed that nobody waits for any more is dropped. mode is back at 0 before the content is
    // read, so the window can be closed without a question from here on.
    if (mode != 1) {
        mode = 0;
        return;
    }
    mode = 0;
    const std::unique_ptr<updateDocument> doc = updateDocument::createFromData(content);
    if (!doc) {
        message->setText(QStringLiteral("No update found."));
        return;
    }
    if (includeTestVersion)
        updateDocument::includeTestVersions = true;
    const auto list = doc->updatesForThisMachine();
    if (list.isEmpty()) {
        message->setText(QStringLiteral("Looks like you're up to date") + lineEnd() +
                         QStringLiteral("There are no updates available at the moment."));
        return;
    }
    const QLocale locale;
    auto shortDate = [&locale](const updateInfomation& e) {
        return locale.toString(e.releaseDate(), QStringLiteral("MMM d, yyyy"));
    };
    // The first entry is the one offered and downloaded, so the order of the list decides; the
    // others just appear in the details below.
    const std::shared_ptr<updateInfomation> offer = list.first();
    QString text = kUpdateAvailable();
    text.replace(text.indexOf(QStringLiteral("<vNum>")), 6, offer->displayVersion);
    const qsizetype date = text.indexOf(QStringLiteral("<date>"));
    if (date >= 0)
        text.replace(date, 6, shortDate(*offer));
    message->setText(text);
    downloadFileDetails->setText(offer->downloadDisplaySize + QStringLiteral("; ") + offer->downloadLink);
    downloadFileDetails->show();
    // The offer takes the place of the progress bar, which is hidden until the download starts.
    // layoutControls reads the flag, hence the call after it.
    m_detailsOnBar = true;
    layoutControls();
    // Shared ownership keeps the offer alive after doc is gone. Until this is set, the Update
    // button has nothing to fetch and returns.
    updateToDownload = offer;

    updateDetails->clear();
    QTextCursor cursor(updateDetails->document());
    QTextCharFormat plain;
    for (const auto& u : list) {
        QTextCharFormat heading;
        heading.setFontWeight(QFont::Bold);
        if (u->isTestVersion)
            heading.setForeground(QColor(128, 0, 0));
        QString title = QStringLiteral("Version ") + u->displayVersion + QStringLiteral("; released ") + shortDate(*u);
        if (u->isTestVersion)
            title += QStringLiteral(" (TESTING VERSION)");
        cursor.insertText(title, heading);
        // Release notes are text, never markup.
        cursor.insertText(lineEnd() + u->versionChanges + lineEnd() + lineEnd(), plain);
    }
    updateDetails->moveCursor(QTextCursor::Start);
    updateButton->setEnabled(true);
    fullForm();
    show();
}

// --- The Update button ------------------------------------------------------------------------

void TWUpdateEnginev7::updateButton_Action() {
    // While a check or an installer runs, the package file is in use, so a click must neither
    // replace it nor start a second run.
    if (m_installation.running() || m_check.running())
        return;
    // With a transfer open the button serves as Cancel. The offer is kept, so the next click
    // starts the download again from its first byte.
    if (mode != 0) {
        mode = 0;
        abortTransfer();
        updateButton->setText(QStringLiteral("Update"));
        return;
    }
    if (!updateToDownload)
        return;
    const QString link = updateToDownload->downloadLink;
    m_packagePath = QDir(downloadFolder).filePath(downloadName(QUrl(link)));
    // exists follows links and is false for one whose target is gone; isSymLink catches that case,
    // so the name is cleared either way.
    if (QFileInfo::exists(m_packagePath) || QFileInfo(m_packagePath).isSymLink()) {
        if (!ServiceDialogs::optionKeyDown()) {
            // A package left by an earlier run, for example after Cancel in UpdateThisApp, saves a
            // download, but it goes through the same full check as a new one. If it fails, it is
            // deleted and fetched again without a message. With the Option key held it is always
            // fetched again.
            checkPackage(m_packagePath, [this, link](const std::optional<QString>& failed) {
                if (!failed) {
                    UpdateThisApp(m_packagePath);
                    return;
                }
                QFile::remove(m_packagePath);
                startDownload(link);
            });
            return;
        }
        QFile::remove(m_packagePath);
    }
    startDownload(link);
}

void TWUpdateEnginev7::startDownload(const QString& link) {
    const QUrl url(link);
    const QString name = downloadName(url);
    // Set before the call, because refuse and fileCheckSocket_Error put it back to 0; that is how
    // the test after the call sees a start that failed.
    mode = 2;
    startTransfer(url, false);
    if (mode != 2)
        return; // refused before it started
    updateButton->setText(QStringLiteral("Cancel"));
    compactForm();
    message->setText(QStringLiteral("Downloading the file \"") + name + QStringLiteral("\"...") + lineEnd() +
                     QStringLiteral("From ") + link.left(link.lastIndexOf(QLatin1Char('/')) + 1));
    downloadFileDetails->hide();
}

void TWUpdateEnginev7::updateButton_ContextualMenuAction(const QString& itemText) {
    if (itemText != QStringLiteral("Download via Browser...") || !updateToDownload)
        return;
    // The browser gets only what the download itself would fetch.
    const QUrl link(updateToDownload->downloadLink);
    if (!updateDocument::isSecureLink(link)) {
        refuse(QStringLiteral("The update address is not secure: ") + updateToDownload->downloadLink);
        return;
    }
    shell::openURL(link);
}

// --- Verifying ----------------------------------------------------------------------------------

void TWUpdateEnginev7::checkPackage(const QString& file, std::function<void(const std::optional<QString>&)> then) {
    // Needs updateToDownload to be set. The second thread works on its own copy of the values, so
    // the statics may change meanwhile. The continuation is kept in a member instead of being
    // passed along, so that closeEvent can drop it while the check still runs.
    PackageCheck check;
    check.file = file;
    check.expectedDigest = updateToDownload->fileSHA256;
    check.signature = packageSignature;
    check.fingerprint = packageFingerprint();
    m_checkThen = std::move(then);
    m_checkDetailsShown = downloadFileDetails->isVisible();
    // A large package takes a while to read, and pkgutil reads it again.
    m_check.start(this, [check] { return verifyPackage(check); },
                  [this](const std::optional<QString>& failure) { finishCheck(failure); });
    updateButton->setEnabled(false);
    downloadFileDetails->hide();
    // Equal ends make a busy bar, as the check reports no progress; finishCheck restores 0 to 100.
    ProgressBar1->setRange(0, 0);
    ProgressBar1->show();
}

void TWUpdateEnginev7::finishCheck(const std::optional<QString>& failure) {
    ProgressBar1->hide();
    ProgressBar1->setRange(0, 100);
    downloadFileDetails->setVisible(m_checkDetailsShown);
    updateButton->setEnabled(true);
    // The member is emptied before the call, since the continuation can open dialogs or start a
    // download whose own check stores a new one. After the window has closed it is null, and the
    // answer ends here.
    if (const auto then = std::exchange(m_checkThen, nullptr))
        then(failure);
}

// Runs outside the main thread and so touches neither the window nor the statics, just its
// argument. Returns nullopt for a good package, else the text for the user. The digest comes
// first, so pkgutil never sees a file whose content differs from what the feed promised.
std::optional<QString> TWUpdateEnginev7::verifyPackage(const PackageCheck& check) {
    const QString& file = check.file;
    const QString digest = updateDocument::fileSHA256(file);
    // Both empty cases are refused before comparing: an unreadable file and a feed without a
    // digest would otherwise be equal, as two empty texts.
    if (digest.isEmpty() || check.expectedDigest.isEmpty() ||
        digest.compare(check.expectedDigest, Qt::CaseInsensitive) != 0)
        return QStringLiteral("The signature of the downloaded file, doesn't match the expected signature.");
    if (check.signature.isEmpty())
        return std::nullopt;
    const QString codeSignatureFailure =
        QStringLiteral("The code signature of the downloaded file, doesn't match the expected code signature.");
    ShellProcess pkgutil;
    pkgutil.execute(kPkgutil, {QStringLiteral("--check-signature"), file});
    if (pkgutil.exitCode() != 0)
        return codeSignatureFailure;
    const QStringList lines = pkgutil.result().split(QLatin1Char('\n'));
    QString name;
    QString fingerprint;
    // pkgutil prints the certificate chain as numbered entries, the signer's own certificate
    // first. From "1. Example Signer" the name is "Example Signer"; the entries after it belong to
    // the issuers and are not looked at.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (!line.startsWith(QStringLiteral("1. ")))
            continue;
        name = line.mid(3).trimmed();
        // The signer's fingerprint: the hex lines under its heading.
        for (qsizetype j = i + 1; j < lines.size(); ++j) {
            const QString next = lines[j].trimmed();
            // Stops at the next certificate, so an entry without a fingerprint can't borrow the
            // one of its issuer.
            if (next.startsWith(QStringLiteral("2. ")) || next.startsWith(QStringLiteral("---")))
                break;
            if (!next.startsWith(QStringLiteral("SHA256 Fingerprint:"), Qt::CaseInsensitive))
                continue;
            // The fingerprint is spread over several lines, whose digits are joined until a line
            // is not made of hex pairs. "AB CD 01" belongs to it; an empty line or "ABC" ends it.
            for (qsizetype k = j + 1; k < lines.size(); ++k) {
                const QString hex = lines[k].trimmed();
                static const QRegularExpression hexLine(QStringLiteral("^[0-9A-Fa-f]{2}([ :][0-9A-Fa-f]{2})*$"));
                if (!hexLine.match(hex).hasMatch())
                    break;
                fingerprint += hexOnly(hex);
            }
            break;
        }
        break;
    }
    // Without a "1. " line the name is still empty and can't match, as check.signature is not
    // empty here.
    if (name.compare(check.signature, Qt::CaseInsensitive) != 0)
        return codeSignatureFailure;
    // The whole fingerprint has to be equal, so a package whose signer merely has the same name is
    // refused. fingerprint has been through hexOnly already.
    if (!check.fingerprint.isEmpty() && hexOnly(check.fingerprint) != fingerprint)
        return codeSignatureFailure;
    return std::nullopt;
}

void TWUpdateEnginev7::fileCheckSocket_DownloadComplete(const QString& file) {
    if (mode != 2)
        return;
    ProgressBar1->hide();
    // Closing during the check therefore asks nothing; closeEvent drops the continuation instead.
    mode = 0;
    // Nothing to cancel any more: the check runs to its end.
    updateButton->setText(QStringLiteral("Update"));
    // file is captured by value, because the parameter refers to m_partPath, which the
    // continuation itself clears. Both names lie in the same folder, so the rename replaces an
    // older package in one step and never leaves half a file under the package's name.
    checkPackage(file, [this, file](const std::optional<QString>& failed) {
        if (failed) {
            failVerification(*failed, file);
            return;
        }
        // Only a package that passed both checks gets the package's name.
        if (::rename(QFile::encodeName(file).constData(), QFile::encodeName(m_packagePath).constData()) != 0) {
            failVerification(QStringLiteral("The downloaded file can't be moved into place."), file);
            return;
        }
        m_partPath.clear();
        UpdateThisApp(m_packagePath);
    });
}

// Expects mode to be 0 already, so that close goes through without the question about a running
// download.
void TWUpdateEnginev7::failVerification(const QString& text, const QString& file) {
    sheet(this, text, kExplanation);
    QFile::remove(file);
    m_partPath.clear();
    close();
}

// --- Errors ---------------------------------------------------------------------------------------

QString TWUpdateEnginev7::failureDescription(int code) {
    // Translates Qt's error numbers. An HTTP status looks alike but means something else;
    // transferFinished sends those with their own words, so they don't get here. The ranges at the
    // end follow Qt's grouping: 101 to 199 for proxies, 401 to 499 for the server.
    switch (code) {
    case kHostNotFound: return QStringLiteral("the server's name can't be found");
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("the server refused the connection");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("the server closed the connection before the end");
    case QNetworkReply::TimeoutError: return QStringLiteral("the server didn't answer in time");
    case QNetworkReply::OperationCanceledError: return QStringLiteral("the transfer was cancelled");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("no secure connection could be made with the server");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return QStringLiteral("the network is not available");
    case QNetworkReply::TooManyRedirectsError: return QStringLiteral("the server redirected too many times");
    case QNetworkReply::InsecureRedirectError: return QStringLiteral("the server redirected to an address that is not secure");
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::AuthenticationRequiredError: return QStringLiteral("the server refused access");
    case QNetworkReply::ContentNotFoundError: return QStringLiteral("the server doesn't have the file");
    case QNetworkReply::UnknownContentError: return QStringLiteral("the server's answer can't be read");
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure: return QStringLiteral("the server's answer broke the protocol");
    default: break;
    }
    if (code >= 100 && code < 200)
        return QStringLiteral("the proxy failed");
    if (code >= 400 && code < 500)
        return QStringLiteral("the server failed");
    return QStringLiteral("the connection failed");
}

// Ends the attempt and closes the window in either case; a silent check leaves just a line in the
// system log. A missing file reads "404 (the server answered with the HTTP status 404)".
void TWUpdateEnginev7::fileCheckSocket_Error(int code, const QString& what) {
    // The code for whoever reports it, and in words what it means.
    const QString failure = QString::number(code) + QStringLiteral(" (") +
                            (what.isEmpty() ? failureDescription(code) : what) + QLatin1Char(')');
    if (isSilent) {
        fw::systemLog(QStringLiteral("TWUpdateEnginev7.fileCheckSocket.Error Update failed: ") + failure);
        mode = 0;
    } else {
        mode = 0;
        ProgressBar1->hide();
        sheet(this, QStringLiteral("Update failed, please try again later."),
              code == kHostNotFound
                  ? QStringLiteral("Unable to connect to Tallowick, please double check your internet connection.")
                  : QStringLiteral("Error Code: ") + failure);
    }
    close();
}

// For steps that are turned down before or between requests. Clearing mode first keeps close from
// asking, and abortTransfer also removes a part file that a redirected download has begun.
void TWUpdateEnginev7::refuse(const QString& text) {
    mode = 0;
    abortTransfer();
    if (isSilent)
        fw::systemLog(QStringLiteral("TWUpdateEnginev7 ") + text);
    else
        sheet(this, text, QString());
    close();
}

// --- Installing -----------------------------------------------------------------------------------

void TWUpdateEnginev7::UpdateThisApp(const QString& file) {
    // Reached only with a package that has passed checkPackage. Cancel and saving elsewhere both
    // leave it in the download folder, where the next click on Update finds it and checks it
    // again.
    docframework::MessageDialogRequest request;
    request.message = QStringLiteral("\"") + tillerset::localizedAppName() +
                      QStringLiteral("\" must be quit, in order to update. Are you sure you want to update right now?");
    request.explanation = QStringLiteral("You can always cancel the update and perform it later or save the update "
                                         "file elsewhere, so you can update at a more convenient time.");
    request.actionCaption = QStringLiteral("Quit && Update");
    request.cancelShown = true;
    request.alternateCaption = QStringLiteral("Save update to...");
    request.alternateShown = true;
    request.sheetParent = this;
    switch (docframework::dialogs().showMessageDialog(request)) {
    case docframework::DialogButton::Action:
        install(file);
        break;
    case docframework::DialogButton::Alternate: {
        docframework::SaveDialogRequest save;
        save.suggestedFileName = QFileInfo(file).fileName();
        save.sheetParent = this;
        if (const fw::FileRef target = docframework::dialogs().showSaveDialog(save)) {
            // QFile::copy doesn't overwrite, so a file the user chose to replace has to go first.
            QFile::remove(target->nativePath());
            if (!QFile::copy(file, target->nativePath()))
                docframework::dialogs().showMessageBox(
                    QStringLiteral("The update could not be saved to %1.").arg(target->nativePath()), this);
        }
        break;
    }
    case docframework::DialogButton::Cancel:
        break;
    }
}

// The button stays off and closing is refused until installed runs. The lambda holds its own copy
// of the path for the other thread.
void TWUpdateEnginev7::install(const QString& file) {
    updateButton->setEnabled(false);
    message->setText(QStringLiteral("Installing \"") + QFileInfo(file).fileName() + QStringLiteral("\"..."));
    ProgressBar1->setRange(0, 0);
    ProgressBar1->show();
    downloadFileDetails->hide();
    // The runner waits for authentication and the installer: off the main thread.
    m_installation.start(this, [file] {
        return PrivilegedRunner::run(kInstaller, {QStringLiteral("-pkg"), file, QStringLiteral("-target"), QStringLiteral("/")});
    }, [this](const PrivilegedRunner::Outcome& outcome) { installed(outcome); });
}

void TWUpdateEnginev7::installed(const PrivilegedRunner::Outcome& outcome) {
    ProgressBar1->hide();
    ProgressBar1->setRange(0, 100);
    updateButton->setEnabled(true);
    // Sent for success and failure alike, and before the quit, so that listeners still hear of it.
    emit installationFinished(outcome.succeeded());
    if (outcome.succeeded()) {
        quitApplication()();
        return;
    }
    // Picks one line for the user: the first with "Error - " in the installer's output, standard
    // output before standard error; else the runner's own problem; else the exit code, as in
    // "Error - the installer ended with code 1." The window stays open, so the user can try again.
    QString line;
    const QString output =
        QString::fromUtf8(outcome.standardOutput) + QLatin1Char('\n') + QString::fromUtf8(outcome.standardError);
    for (const QString& l : output.split(QLatin1Char('\n')))
        if (l.contains(QStringLiteral("Error - "))) {
            line = l.trimmed();
            break;
        }
    if (line.isEmpty())
        line = outcome.problem.isEmpty() ? QStringLiteral("Error - the installer ended with code %1.").arg(outcome.exitCode)
                                         : QStringLiteral("Error - ") + outcome.problem;
    message->setText(line);
    sheet(this, line, QString());
}

// --- Closing ---------------------------------------------------------------------------------------

bool TWUpdateEnginev7::CancelClose(bool appQuitting) {
    (void)appQuitting; // the question is the same when the program quits
    // Returns true when the window must stay open. Only an open transfer is worth the question,
    // and the fetching of the feed counts as one.
    if (mode == 0)
        return false;
    docframework::MessageDialogRequest request;
    request.message = QStringLiteral("Are you sure you wish to stop the current download?");
    request.explanation = QStringLiteral("There is a download in progress, closing this window will stop the download.");
    request.actionCaption = QStringLiteral("Stop Download");
    request.cancelCaption = QStringLiteral("Cancel");
    request.cancelShown = true;
    request.sheetParent = this;
    if (docframework::dialogs().showMessageDialog(request) == docframework::DialogButton::Cancel)
        return true;
    // Reached when the user chose to stop; the part file goes with the transfer.
    mode = 0;
    abortTransfer();
    return false;
}

void TWUpdateEnginev7::closeEvent(QCloseEvent* event) {
    // An installer that has started runs to its end; the window waits for it.
    if (m_installation.running() || CancelClose(false)) {
        event->ignore();
        return;
    }
    // Closed is gone: the accessor makes a new window from now on, even
    // before this one is deleted.
    if (g_window == this)
        g_window = nullptr;
    // A check still running is answered to nobody: a closed window installs
    // nothing and asks nothing (its part file goes with it).
    m_checkThen = nullptr;
    event->accept();
}

// --- Registration ----------------------------------------------------------------------------------

namespace updater {

// Hooks the updater into the shell through two functions, so the callers there need not know this
// class.
void registerUpdater() {
    // Merely stores the values. They must be in place before checkForUpdate is called, as
    // checkforupdate gives up with a message when the address is empty.
    shell::services().configureUpdater = [](const QString& feedURL, const QString& signature, bool includeTest) {
        TWUpdateEnginev7::updateFileURL = feedURL;
        TWUpdateEnginev7::packageSignature = signature;
        TWUpdateEnginev7::includeTestVersion = includeTest;
    };
    shell::services().checkForUpdate = [](bool silent) {
        // Set before the check, which reads it at once to decide whether to show the window. It
        // applies to the shared window as a whole, so errors that come later follow the latest
        // call.
        TWUpdateEnginev7::isSilent = silent;
        TWUpdateEnginev7::instance()->checkforupdate();
    };
}

} // namespace updater
