/*
 * Decides at most about once a week whether to ask a web page for its newest article date, and
 * compares that date with the last check. check() reads the stored date and, when it is old
 * enough, starts one request; the reply ends in pageReceived() or socketError(), which both
 * release it through checkComplete(). The outcome lives in m_status, which has to be set before
 * announce() and saveSettings(), since listeners and the file take it from there. Dates are whole
 * numbers such as 20250110, so a plain comparison puts them in order. The settings file is shared
 * with other programs, so a save merges into what is there.
 */
#include "outreach/whatsNewLite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>

#include "bridge/MakerAddresses.h"
#include "docframework/Localized.h"
#include "framework/SafeFiles.h"
#include "framework/SystemLog.h"
#include "macos/Foundation.h"
#include "macos/PropertyList.h"
#include "macos/Runtime.h"
#include "network/TlsSettings.h"
#include "services/ServiceDialogs.h"
#include "services/twNotificationCenter.h"
#include "shell/AppResources.h"
#include "shell/ShellServices.h"

namespace {

// The settings file is small; anything larger is not ours to read.
constexpr qint64 kMaximumSettingsFile = 1024 * 1024;
// Dates outside these are no dates of the year-month-day form.
constexpr qint64 kLatestDate = 99991231;
constexpr int kMaximumRedirects = 5;

QString digits(qint64 value) { return QString::number(value); }

// A whole number of the year-month-day form from a property-list value;
// nullopt for another kind or a number out of range.
std::optional<int> dateValue(macos::id value) {
    // The cast gives null for a missing value as well as for one of another kind, so callers can
    // pass a lookup's result straight in.
    const auto* number = dynamic_cast<const macos::NSNumber*>(value);
    if (!number)
        return std::nullopt;
    const double d = number->doubleValue();
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    // The upper bound also keeps the conversion to int within range.
    if (!(d >= 0 && d <= double(kLatestDate)))
        return std::nullopt;
    return int(d);
}

// Null in gives null out, so a lookup that found nothing needs no test of its own.
const macos::NSDictionary* asDictionary(macos::id value) { return dynamic_cast<const macos::NSDictionary*>(value); }

// The settings file's dictionary; nil when it is missing or holds none.
macos::id readSettings(const QString& path) {
    // A link in place of the file is refused, not followed. The objects made from the bytes belong
    // to the autorelease pool, which both callers open before they call.
    const fw::CheckedRead read = fw::readRegularFile(path, kMaximumSettingsFile, fw::FinalLink::Refuse);
    if (read.error)
        return nullptr;
    macos::id root = nullptr;
    try {
        root = macos::NSPropertyListSerialization::propertyListWithBytes(
            read.data, macos::NSPropertyListSerialization::MutableContainers);
    } catch (const std::exception&) {
        // A damaged file counts as no settings; the exception must not reach the check or the
        // save.
        return nullptr;
    }
    return asDictionary(root) ? root : nullptr;
}

} // namespace

whatsNewLite::whatsNewLite(QObject* parent) : QObject(parent), site(MakerAddresses::kWhatsNewSite) {}

// Aborting makes the reply emit finished, so the handler set in startRequest() runs here, while
// the members it uses still exist.
whatsNewLite::~whatsNewLite() {
    if (pageFetcher)
        pageFetcher->abort();
}

whatsNewLite& whatsNewLite::shared() {
    // The application owns it, so its connections end before the application does.
    static QPointer<whatsNewLite> module;
    // The pointer turns null when the application deletes the module, so a later call makes a new
    // one instead of returning a dead object. The application object must exist by the first call,
    // or the module has no owner.
    if (!module)
        module = new whatsNewLite(qApp);
    return *module;
}

DOCFRAMEWORK_CONSTANT(whatsNewLite::, "whatsNewLite", kWhatsNewCaption, QStringLiteral("\U0001F31F What's New"))

int whatsNewLite::dateToInteger(const QDate& date) { return date.year() * 10000 + date.month() * 100 + date.day(); }

// The user's local calendar day, not the UTC one, is what gets compared and stored.
int whatsNewLite::today() { return dateToInteger(shell::now().toLocalTime().date()); }

QUrl whatsNewLite::requestAddress() const { return QUrl(site + QStringLiteral("whatsNew/whatsNew.php?category=") + category); }

QUrl whatsNewLite::pageAddress() const { return QUrl(site + QStringLiteral("whatsNew/?category=") + category); }

// The notification carries no object and no data: a listener has to ask status(), so m_status must
// be final before this is called.
void whatsNewLite::announce() {
    twNotificationCenter::send(QString::fromLatin1(kStatusNotification), fw::Variant(), fw::Variant());
}

void whatsNewLite::check(bool simulateNews) {
    // A running request is not started twice, and news already waiting stays until showPage()
    // clears it. This holds for a simulated check too. After Failed or UpToDate a new check goes
    // ahead.
    if (m_status == Checking || m_status == NewsWaiting)
        return;
    if (simulateNews) {
        // Simulated news takes the same steps as a real answer, without the network. The status
        // comes first because both the announcement and the saved file depend on it.
        m_status = NewsWaiting;
        announce();
        m_lastCheckDate = today();
        saveSettings();
        return;
    }
    // While debugging, the date in memory stands and the file's does not replace it.
    if (!m_debugging)
        loadSettings();
    // With no date known the build's stands in before the comparison, so a
    // fresh build asks only once it is more than a week old.
    if (m_lastCheckDate == 0) {
        const fw::Date built = BuildDate();
        // The build time is turned into a day by its own offset from UTC, given in hours: an
        // offset of 2 becomes 7200 seconds. The reader's time zone thus does not move the build to
        // another day.
        const QDateTime at = QDateTime::fromSecsSinceEpoch(qint64(built.secondsSince1970()), Qt::OffsetFromUTC,
                                                           int(built.gmtOffset() * 3600));
        m_lastCheckDate = dateToInteger(at.date());
    }
    const int now = today();
    // The comparison is strict and works on the packed numbers. Within one month, a last check of
    // 20250110 gives 20250117: on the 17th nothing is asked, on the 18th the request goes out.
    if (m_lastCheckDate + 7 < now) {
        fw::systemLog(QStringLiteral("whatsNewLite.check checking..."));
        // Set before the request, since startRequest() can fail at once and set Failed. In the
        // other order Checking would overwrite that, and the guard at the top would then block
        // later checks.
        m_status = Checking;
        startRequest();
    } else {
        fw::systemLog(QStringLiteral("whatsNewLite.check not checking ") + digits(now) + QLatin1Char(' ') +
                      digits(m_lastCheckDate));
    }
}

// Each early return leaves m_lastCheckDate as it was; if that is still 0, check() falls back on
// the build's date.
void whatsNewLite::loadSettings() {
    const std::optional<QString> file = prefsFile();
    if (!file)
        return;
    macos::AutoreleasePool pool;
    const auto* settings = asDictionary(readSettings(*file));
    if (!settings)
        return;
    // Once the file has dates by category, only this category's entry counts. The plain
    // lastCheckDate may have been written for another category, so it is used only when the file
    // has no such table.
    if (macos::id categories = settings->objectForKey(QStringLiteral("lastCategoryCheck"))) {
        if (const auto* byCategory = asDictionary(categories)) {
            if (const std::optional<int> date = dateValue(byCategory->objectForKey(category)))
                m_lastCheckDate = *date;
        }
        return;
    }
    if (const std::optional<int> date = dateValue(settings->objectForKey(QStringLiteral("lastCheckDate"))))
        m_lastCheckDate = *date;
}

// The request goes over TLS only, follows no redirect off the site's host
// and stops at a size bound and a transfer time-out.
void whatsNewLite::startRequest() {
    const QUrl address = requestAddress();
    if (address.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0 || address.host().isEmpty()) {
        fw::systemLog(QStringLiteral("whatsNewLite.check the address is not secure: ") + address.toString());
        // The failure takes the same way out as a network error, so the status does not stay at
        // Checking. No reply exists yet; checkComplete() allows for that.
        socketError(0);
        return;
    }
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(address);
    // With this policy a redirect waits until redirectAllowed is emitted, which leaves the
    // decision to the handler below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaximumRedirects);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setSslConfiguration(net::tlsConfiguration());
    QNetworkReply* reply = m_network->get(request);
    pageFetcher = reply;
    // A copy for the handler, which runs after this function has returned. Redirects are measured
    // against the first host, not against the previous hop.
    const QString host = address.host();
    connect(reply, &QNetworkReply::redirected, reply, [reply, host](const QUrl& to) {
        if (to.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 &&
            to.host().compare(host, Qt::CaseInsensitive) == 0)
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    // Total is -1 while the server has not given a length, so the bytes received have to be tested
    // as well.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > kMaximumAnswer || total > kMaximumAnswer)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // A reply that is no longer the current one has nothing to report; it is only deleted.
        if (reply != pageFetcher)
            return;
        const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Errors below ContentAccessDenied come from the connection or a proxy. Those from there
        // on stand for an answer by the server: a 404 passes this test and reaches pageReceived()
        // with its status, where it is logged as 404.
        if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied) {
            // No answer at all (refused, cut off, timed out, TLS refused, aborted).
            socketError(int(reply->error()));
            return;
        }
        if (!code.isValid()) {
            socketError(int(reply->error()));
            return;
        }
        // A reply that arrived whole within one turn of the event loop is
        // over the bound before the progress check could stop it: it is
        // refused the same way, never read in part.
        if (reply->bytesAvailable() > kMaximumAnswer) {
            socketError(int(QNetworkReply::OperationCanceledError));
            return;
        }
        // The content is copied out of the reply before the call, so checkComplete() can let go of
        // the reply while the bytes are still being read.
        pageReceived(code.toInt(), reply->read(kMaximumAnswer));
    });
}

std::optional<int> whatsNewLite::articleDate(const QByteArray& content) {
    static const QByteArray marker("<wnarticle id='");
    // The search runs on a lower-case copy, so the marker matches in any case. Lowering a byte
    // array keeps its length, so the position found is valid in the original. The first article on
    // the page is the one that counts.
    const qsizetype at = content.toLower().indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + marker.size();
    const qsizetype end = content.indexOf('\'', start);
    // Without a closing quote the rest of the answer is taken; unless all of that reads as a
    // number, the result is 0.
    QByteArray text = content.mid(start, end < 0 ? -1 : end - start);
    text.replace('"', QByteArray());
    // Read as a number and cut to a whole one; no number reads as 0.
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // An id of '20250110' gives 20250110, and '20250110.5' is cut to the same. Text, a negative
    // value or one past the latest date gives 0. That differs from nullopt: 0 is an article too
    // old to be news, nullopt an answer with no article at all.
    if (!ok || !(value >= 0) || value > double(kLatestDate))
        return 0;
    return int(value);
}

void whatsNewLite::pageReceived(int httpStatus, const QByteArray& content) {
    if (m_debugging)
        fw::systemLog(QStringLiteral("whatsNewLite.pageReceived"));
    // Only a plain 200 is read for a date, so the text of an error page can't pass for news.
    if (httpStatus != 200) {
        socketError(httpStatus);
        return;
    }
    checkComplete();
    const std::optional<int> article = articleDate(content);
    if (!article) {
        // The date of the last check is neither changed nor saved here, so the next check() asks
        // again.
        m_status = Failed;
        fw::systemLog(QStringLiteral("whatsNewLite.pageReceived incomplete data, missing \"lastPageUpdate\"."));
        return;
    }
    // An article has to be newer than the last check: with 20250110 stored, one of 20250112 is
    // news and one of 20250110 is not.
    m_status = m_lastCheckDate < *article ? NewsWaiting : UpToDate;
    fw::systemLog(QStringLiteral("whatsNewLite.pageReceived newContent:") +
                  (m_status == NewsWaiting ? QStringLiteral("YES") : QStringLiteral("NO")) + QLatin1Char(' ') +
                  digits(m_lastCheckDate) + QLatin1Char(' ') + digits(*article));
    announce();
    // Replaced only now, because the comparison and the log line above need the old date. The save
    // comes last, to store the new one with the status.
    m_lastCheckDate = today();
    saveSettings();
}

// The code is only logged. It may be an HTTP status, a network error number or 0 for an address
// that was refused. A failure is neither announced nor saved, so the stored date still allows
// another try.
void whatsNewLite::socketError(int code) {
    fw::systemLog(QStringLiteral("whatsNewLite.socketError error code: ") + QString::number(code));
    m_status = Failed;
    checkComplete();
}

void whatsNewLite::checkComplete() {
    if (m_debugging)
        fw::systemLog(QStringLiteral("whatsNewLite.checkComplete"));
    if (pageFetcher) {
        // Cut off first, so that no further signal from this reply reaches the module. The
        // finished handler has often asked for the deletion already; Qt allows deleteLater() to be
        // called twice.
        pageFetcher->disconnect(this);
        pageFetcher->deleteLater();
    }
    pageFetcher = nullptr;
}

void whatsNewLite::showPage() {
    shell::openURL(pageAddress());
    // Opening the page counts as having seen the news: the status ends the waiting, listeners are
    // told, and the save removes hasContent from the file. The date of the last check stays the
    // same.
    m_status = UpToDate;
    announce();
    saveSettings();
}

// The file is shared: the other applications' categories and keys stay as
// they are, and the lock beside it keeps two writers from losing a change.
void whatsNewLite::saveSettings() {
    const std::optional<QString> file = prefsFile();
    if (!file) {
        fw::systemLog(QStringLiteral("whatsNewLite.saveSettings no group container; the settings were not saved."));
        return;
    }
    // Held from before the read until the write is done. Taken any later, another program could
    // save in between and its change would be overwritten.
    const fw::FileLock lock(*file);
    macos::AutoreleasePool pool;
    macos::NSMutableDictionary* settings = nullptr;
    // The copy carries over keys this code does not know. If the file is missing or can't be read,
    // the save starts from an empty dictionary.
    if (const auto* old = asDictionary(readSettings(*file)))
        settings = macos::NSMutableDictionary::dictionaryWithDictionary(old);
    else
        settings = macos::NSMutableDictionary::dictionary();
    settings->setObject(macos::NSNumber::numberWithLongLong(m_lastCheckDate), QStringLiteral("lastCheckDate"));
    // The key is there only while news is waiting; otherwise it is removed, not stored as false.
    if (m_status == NewsWaiting)
        settings->setObject(macos::NSNumber::numberWithBool(true), QStringLiteral("hasContent"));
    else
        settings->removeObjectForKey(QStringLiteral("hasContent"));
    macos::NSMutableDictionary* categories = nullptr;
    // The inner table is copied as well, so that the dates of other categories survive when this
    // one is set.
    if (const auto* old = asDictionary(settings->objectForKey(QStringLiteral("lastCategoryCheck"))))
        categories = macos::NSMutableDictionary::dictionaryWithDictionary(old);
    else
        categories = macos::NSMutableDictionary::dictionary();
    categories->setObject(macos::NSNumber::numberWithLongLong(m_lastCheckDate), category);
    settings->setObject(categories, QStringLiteral("lastCategoryCheck"));
    QByteArray xml;
    QString error;
    // The whole text is built in memory first, so a failure here leaves the existing file
    // untouched.
    if (!macos::NSPropertyListSerialization::xmlBytes(settings, xml, &error)) {
        fw::systemLog(QStringLiteral("whatsNewLite.saveSettings ") + error);
        return;
    }
    if (const std::optional<fw::FileError> failed = fw::saveAtomically(*file, xml))
        fw::systemLog(QStringLiteral("whatsNewLite.saveSettings ") + failed->message);
}

std::optional<QString> whatsNewLite::containerForAppGroupIdentifier(const QString& identifier, QString& errorText) {
    // The identifier becomes the name of one folder directly under the data folder. A slash, "."
    // or ".." would lead elsewhere, and an empty name would mean the data folder itself.
    if (identifier.isEmpty() || identifier.contains(QLatin1Char('/')) || identifier == QStringLiteral(".") ||
        identifier == QStringLiteral("..")) {
        errorText = QStringLiteral("groupContainerIDisInvalid");
        return std::nullopt;
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) {
        errorText = QStringLiteral("groupContainerIDisInvalid");
        return std::nullopt;
    }
    const QString container = QDir(data).filePath(identifier);
    if (!QFileInfo(container).isDir() && !QDir().mkpath(container)) {
        errorText = QStringLiteral("The folder \u201c%1\u201d could not be made.").arg(container);
        return std::nullopt;
    }
    return container;
}

std::optional<QString> whatsNewLite::prefsFile() {
    QString error;
    const std::optional<QString> container = containerForAppGroupIdentifier(QString::fromLatin1(kGroupIdentifier), error);
    if (!container)
        return std::nullopt;
    const QString file = QDir(*container).filePath(QStringLiteral("whatsNew.plist"));
    // Earlier versions kept the file in a tree shaped as on the Mac; it is
    // taken from there once, unless the shared folder has one already.
    const QString earlier = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                            QStringLiteral("/Group Containers/") + QString::fromLatin1(kGroupIdentifier) +
                            QStringLiteral("/Library/Application Support/Whats New/whatsNew.plist");
    // The move is the last condition, so it is tried only when the old file is a real one and the
    // new place is free. If it fails, that is logged and the new path is still returned; a load
    // then finds no file and keeps the date it has.
    if (QFileInfo(earlier).isFile() && !QFileInfo(earlier).isSymLink() && !QFileInfo::exists(file) &&
        !QFile::rename(earlier, file))
        fw::systemLog(QStringLiteral("whatsNewLite.prefsFile unable to move %1 to %2").arg(earlier, file));
    return file;
}

void whatsNewLite::addToMenu(QMenu* menu) {
    if (!menu)
        return;
    menu->addSeparator();
    QAction* item = menu->addAction(kWhatsNewCaption());
    item->setObjectName(QStringLiteral("HelpWhatsNew"));
    // This object is the connection's context, so the connection ends with it even if the menu
    // lives on.
    connect(item, &QAction::triggered, this, [this] { menuHandler(); });
}

bool whatsNewLite::menuHandler() {
    // With the option key held, debugging is switched on and stays on, and news is simulated
    // instead of opening the page. If a request is running or news already waits, check() returns
    // at once and only the flag and the zeroed date remain.
    if (ServiceDialogs::optionKeyDown()) {
        m_debugging = true;
        m_lastCheckDate = 0;
        check(true);
    } else {
        showPage();
    }
    return true;
}
