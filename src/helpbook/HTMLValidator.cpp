/*
 * Scans help books on a worker thread and sends what it finds out as signals. For each bookmark,
 * run hands the folder to checkFolder, which lists its files, has the HTML pages checked one after
 * another, and then reports the listed files that no link reached. A page goes through checkPage:
 * scanTags cuts the text into tags, openElement and closeElement judge them, and endOfPage settles
 * what needs the whole page. Links and style sheets met on the way fill registers that later pages
 * and the search for unused files rely on. A stop request is a flag that yieldPoint turns into an
 * exception, which unwinds any depth of this up to run.
 */
#include "helpbook/HTMLValidator.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInformation>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <optional>

#include <sys/stat.h>

#include "bridge/FilesAndWorkspace.h"
#include "framework/Localized.h"
#include "framework/SafeFiles.h"
#include "network/TlsSettings.h"
#include "services/TWBookmark.h"

namespace {

// Used for the keys of the registers, so two paths or tag names that differ only in letter case
// count as one.
QString folded(QStringView text) { return text.toString().toCaseFolded(); }

bool startsWithNoCase(QStringView text, QStringView prefix) { return text.startsWith(prefix, Qt::CaseInsensitive); }

bool isWebLink(QStringView link) { return startsWithNoCase(link, u"http://") || startsWithNoCase(link, u"https://"); }

bool equalNoCase(QStringView a, QStringView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

const QString kXhtmlNamespace = QStringLiteral("http://www.w3.org/1999/xhtml");
const QString kExpectedDoctype =
    QStringLiteral("!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\"");

// The declaration as compared: without spaces and line ends, trimmed.
QString doctypeForm(QStringView text) {
    // Line breaks inside the declaration must not matter: "!DOCTYPE html" and "!DOCTYPE", line
    // end, "html" both become "!DOCTYPEhtml". Letter case is kept here and ignored by the
    // comparison in openElement.
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (c != u' ' && c != u'\r' && c != u'\n')
            out.append(c);
    return out.trimmed();
}

// Adds the text to a register whose keys ignore letter case; true when it
// was there already.
template <class Value>
bool seenBefore(QHash<QString, Value>& seen, const QString& text, Value value) {
    // The first value stays; a repeated text doesn't replace it. Asking also registers the text,
    // so one call both tests and records.
    const QString key = text.toCaseFolded();
    if (seen.contains(key))
        return true;
    seen.insert(key, value);
    return false;
}

// The status of the first final answer among the heads that came so far:
// none while its head is still coming, 0 when what came is no HTTP answer.
// Interim answers (1xx but a protocol switch) are passed over.
std::optional<int> webLinkHeadStatus(const QByteArray& received) {
    // Parsing starts again from the first byte on every call, so the caller can simply append what
    // arrives and ask anew. For "HTTP/1.1 100 Continue", a blank line, "HTTP/1.1 200 OK" and a
    // blank line, the first blank line resets the 100 and the second returns 200.
    std::optional<int> current; // the status line of the head being read
    qsizetype at = 0;
    for (;;) {
        const qsizetype end = received.indexOf('\n', at);
        // A line counts once its line feed is there. A half-received status line is therefore
        // never judged, and the caller waits for more.
        if (end < 0)
            return std::nullopt;
        QByteArrayView line(received.constData() + at, end - at);
        if (line.endsWith('\r'))
            line.chop(1);
        at = end + 1;
        if (!current) {
            // "HTTP/1.1 200 OK"
            const QList<QByteArray> parts = line.toByteArray().split(' ');
            bool ok = false;
            // A line without a space gives an empty second part, which fails the length test.
            // Three characters alone aren't enough: "099" and "-12" both convert to numbers and
            // are turned away by the lower limit of 100.
            const int code = parts.value(1).toInt(&ok);
            if (!line.startsWith("HTTP/") || parts.value(1).size() != 3 || !ok || code < 100)
                return 0;
            current = code;
        } else if (line.isEmpty()) {
            if (*current >= 200 || *current == 101)
                return current;
            current.reset();
        }
    }
}

} // namespace

HTMLValidator::HTMLValidator(QObject* parent) : QThread(parent) {
    // The reachability backend is a main-thread object: load it here, where
    // the host makes the validator, not on the worker.
    if (!QNetworkInformation::instance())
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
}

// The worker uses this object's members, and a QThread must not be destroyed while it runs, so the
// run is ended first.
HTMLValidator::~HTMLValidator() { stopAndWait(); }

QString HTMLValidator::kUnusedFile() { return fw::localizedText("HTMLValidator", "kUnusedFile", QStringLiteral("Unused file")); }
// A translation has to keep the "<filename>" mark exactly: processHTMLFiles puts the page's name
// in its place.
QString HTMLValidator::kprogressSubMessage() {
    return fw::localizedText("HTMLValidator", "kprogressSubMessage", QStringLiteral("Analyzing the HTML file \"<filename>\"..."));
}
QString HTMLValidator::kprogressOrphanedFileCheck() {
    return fw::localizedText("HTMLValidator", "kprogressOrphanedFileCheck", QStringLiteral("Checking folder for orphaned files..."));
}
QString HTMLValidator::kprogressPreparing() {
    return fw::localizedText("HTMLValidator", "kprogressPreparing", QStringLiteral("Preparing to scan HTML files..."));
}
// The "<url>" mark is replaced in validateLink and must survive translation unchanged.
QString HTMLValidator::kprogressCheckingURL() {
    return fw::localizedText("HTMLValidator", "kprogressCheckingURL", QStringLiteral("Checking URL \"<url>\"..."));
}

// One probe serves all validators of the process. It is handed out by reference, so it can be
// exchanged; checkFolder treats an empty function as being offline.
std::function<bool()>& HTMLValidator::connectionProbe() {
    static std::function<bool()> probe = [] {
        // Without a backend nothing says the machine is offline: the links
        // are asked and answer for themselves.
        const QNetworkInformation* info = QNetworkInformation::instance();
        return !info || info->reachability() != QNetworkInformation::Reachability::Disconnected;
    };
    return probe;
}

// The order matters: the flag is cleared after the worker has ended. Cleared earlier, the run
// might never see it and go on; left set, the next run would stop at its first yieldPoint.
void HTMLValidator::stopAndWait() {
    mStop.store(true);
    wait();
    // Pairs with the release at the end of run, so the caller sees what the worker wrote before it
    // ended.
    mRunsEnded.load(std::memory_order_acquire);
    mStop.store(false);
}

// Starting again cuts off a scan that is still running and waits for its end, so two runs never
// work on the members at once.
void HTMLValidator::checkHTML() {
    stopAndWait();
    // Pairs with the acquire at the top of run: what the caller set up before, such as the
    // bookmarks, is visible to the worker.
    mRuns.fetch_add(1, std::memory_order_release);
    start();
}

// Called in loops and after steps that may take long. The exception is meant for run alone; code
// in between that catches it to tidy up must throw it on, as checkPage does.
void HTMLValidator::yieldPoint() const {
    if (stopRequested())
        throw Stopped{};
}

// --- the run ---------------------------------------------------------------------

void HTMLValidator::run() {
    mRuns.load(std::memory_order_acquire);
    try {
        for (qsizetype i = 0; i < bookmark.size(); ++i) {
            const std::shared_ptr<TWBookmark>& entry = bookmark[i];
            fw::FileRef folder = entry ? entry->folderitemValue(0) : nullptr;
            if (entry) {
                // Access starts before the folder is examined and its files are read. The token is
                // held in mAccess until another entry's token replaces it or the run ends.
                if (auto token = entry->startAccessing(QStringLiteral("HTMLValidator.Run"), 0))
                    mAccess = token;
            }
            if (!folder || !folder->isFolder()) {
                // A missing entry, a missing folder and a path that is no folder all end here, and
                // the scan goes on with the next bookmark. Languages are counted from 1, so the
                // entry at index 0 is "language 1".
                error(QStringLiteral("Unable to verify language ") + QString::number(i + 1), 6, -1);
            } else {
                checkFolder(folder);
            }
            yieldPoint();
        }
        // A stopped run jumps past this line, so the signal means that the whole list of bookmarks
        // was worked through.
        emit scanComplete();
    } catch (const Stopped&) {
    }
    // Nothing of a run outlives it on this thread.
    mAccess.reset();
    mInPage = false;
    mRunsEnded.fetch_add(1, std::memory_order_release);
}

void HTMLValidator::checkFolder(const fw::FileRef& folder) {
    errorCount = 0;
    emit updateProgress(kprogressPreparing(), -1);
    // Asked once per folder. When offline, this one finding explains why the web links that follow
    // fail in validateLink without being asked.
    connected = connectionProbe() ? connectionProbe()() : false;
    if (!connected)
        error(QStringLiteral("Unable to validate links as no internet connection."), 6, -1);
    // Titles, descriptions, keywords and files are compared within one book, so these registers
    // start empty for each folder. checkedLinks is not among them: a web server's answer stays in
    // use for later folders.
    allDescriptions.clear();
    allTitles.clear();
    allKeywords.clear();
    CSSCache.clear();
    linkedFiles.clear();
    HTMLFiles.clear();
    mExists.clear();
    mInside.clear();
    // insideBook compares resolved paths, so the book's own path has to be resolved as well. It is
    // empty when the folder can't be resolved, and then no link counts as inside.
    bookFolder = QFileInfo(folder->nativePath()).canonicalFilePath();
    allFiles.clear();
    const fw::FileRef parent = folder->parent();
    // The number of leading characters to cut so that a shown path starts with the book folder's
    // name. For "/Books/Guide" the parent has 6 characters, plus 1 for the slash: cutting 7 from
    // "/Books/Guide/a.html" leaves "Guide/a.html". The root "/" already is its own slash, so
    // nothing is added for it.
    rootPathCount = parent ? int(parent->nativePath().size()) + (parent->nativePath() == QLatin1String("/") ? 0 : 1) : 0;
    countFiles(folder);
    // The main page counts as linked from the start, since it may have no link from another page
    // and would be listed as unused. A name with a slash, "." or ".." doesn't name an item
    // directly in the book folder and is passed over.
    if (!mainPage.isEmpty() && !mainPage.contains(QLatin1Char('/')) && mainPage != QLatin1String(".") &&
        mainPage != QLatin1String(".."))
        linkedFiles[folded(folder->child(mainPage)->nativePath())] += 1;
    emit setProgressMaximum(HTMLfileCount() + 1);
    processHTMLFiles();
    // Findings from here on belong to the book and not to the last page, so the file is dropped
    // and the folder's name stands in as the path.
    currentFilePath.clear();
    htmlCode.clear();
    currentFile = nullptr;
    currentFilePath = folder->name();
    if (HTMLfileCount() == 0)
        error(QStringLiteral("No HTML files found."), 7, -1);
    emit updateProgress(kprogressOrphanedFileCheck(), 1);
    // This has to come after the pages, because validateLink fills linkedFiles while they are
    // checked. Both sides use the path folded, so a link with other letter case still saves its
    // file from this list.
    for (const QString& path : std::as_const(allFiles)) {
        if (!linkedFiles.contains(folded(path))) {
            const fw::FileRef file = fw::FileHandle::make(path);
            report(path.mid(rootPathCount), kUnusedFile() + QLatin1Char(' ') + Halyard2015::AsFileSize(double(file->length())),
                   file, 1, QString());
            // report leaves errorCount alone, unlike error, so the finding is counted by hand.
            ++errorCount;
        }
        yieldPoint();
    }
    allFiles.clear();
}

// Walks the tree depth first and fills allFiles and HTMLFiles. A name with a leading dot is
// dropped without a finding, and with it whatever lies below. This also holds for the book folder
// itself, which would then end as a book without HTML files.
bool HTMLValidator::countFiles(const fw::FileRef& item, int depth) {
    if (!item || item->name().startsWith(QLatin1Char('.')))
        return false;
    // A link is never followed: a link to a folder would lead outside or
    // round in a loop.
    if (item->isAlias()) {
        report(item->name(), QStringLiteral("This file is an Alias and not a real file."), item, 5, QString());
        return false;
    }
    if (item->isFolder()) {
        // Bounds the recursion. The book folder has depth 0, so with a limit of 3 the folders at
        // depths 0, 1 and 2 would be opened and one at depth 3 reported instead.
        if (depth >= kMaximumFolderDepth) {
            report(item->nativePath().mid(rootPathCount), QStringLiteral("Folder nested too deeply; not checked."), item, 6,
                   QString());
            ++errorCount;
            return false;
        }
        // The System filter makes Qt list links with a missing target too, so they reach the alias
        // finding above and don't vanish. Sorting by name gives the findings a steady order.
        const QStringList names = QDir(item->nativePath())
                                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                 QDir::Name);
        for (const QString& name : names) {
            countFiles(item->child(name), depth + 1);
            yieldPoint();
        }
        return false;
    }
    const QString name = item->name();
    // The last dot decides: "a.b.PHP" gives "PHP". A name without a dot is taken as a whole, so a
    // file called just "xml" is treated like one with that ending.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? name : name.mid(dot + 1);
    // Pages, images and unknown types alike are candidates for the list of unused files.
    allFiles.append(item->nativePath());
    if (helpbook::isHelpPageName(name)) {
        HTMLFiles.append(item);
    } else if (equalNoCase(extension, u"xml") || equalNoCase(extension, u"php")) {
        report(name, QStringLiteral("HTMLValidator doesn't check this type of file"), item, 3, QString());
        ++errorCount;
    }
    return false;
}

// --- findings and lines -------------------------------------------------------------

void HTMLValidator::report(const QString& path, const QString& message, const fw::FileRef& file, int type,
                           const QString& lineNumber) {
    // The counter moves only inside a page, because the test stops at mInPage otherwise. With a
    // limit of 100, findings 1 to 100 would be sent and number 101 would be the first one merely
    // counted; checkPage tells the number held back.
    if (mInPage && ++mPageFindings > kMaximumFindingsPerPage) {
        ++mPageSuppressed;
        return;
    }
    emit displayError(path, message, file, type, lineNumber);
}

// The finding goes to the current file and path, so these must be set before. A negative position
// marks a finding about the page or book as a whole and gives an empty line number.
void HTMLValidator::error(const QString& message, int type, qsizetype position) {
    ++errorCount;
    // Past a page's limit only the count is kept: nothing to build.
    if (mInPage && mPageFindings >= kMaximumFindingsPerPage) {
        // Keeps both counters as report would, while sparing the line search and the building of
        // texts on a page with masses of findings.
        ++mPageFindings;
        ++mPageSuppressed;
        return;
    }
    QString path = currentFilePath;
    path.remove(QLatin1Char('\\'));
    report(path, message, currentFile, type, position < 0 ? QString() : QString::number(getLN(position)));
}

// Turns a position in htmlCode into a line number counted from 1. The table of line breaks is
// built at the first question for a page, so a page without placed findings never pays for it.
// Whoever changes htmlCode must reset mLinesKnown before the next position is looked up.
int HTMLValidator::getLN(qsizetype position) {
    if (!mLinesKnown) {
        // A CR LF pair ends one line, at its CR; a lone CR or LF ends one too.
        mLineBreaks.clear();
        for (qsizetype i = 0; i < htmlCode.size(); ++i) {
            const QChar c = htmlCode[i];
            if (c == u'\r' || (c == u'\n' && (i == 0 || htmlCode[i - 1] != u'\r')))
                mLineBreaks.push_back(i);
        }
        mLinesKnown = true;
    }
    return int(std::upper_bound(mLineBreaks.begin(), mLineBreaks.end(), position) - mLineBreaks.begin()) + 1;
}

// Looks for A to Z alone; a capital such as "É" lies outside the range and doesn't count.
bool HTMLValidator::hasCapitals(QStringView text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 65 && c.unicode() <= 90; });
}

// The parser gets the stop flag as well. The yieldPoint right behind it throws when a stop was
// asked for, so attributes gathered under a stop are never judged.
helpbook::TagAttributes HTMLValidator::getTagAttributesFromTagHeader(QStringView text, qsizetype position) {
    QStringList unquoted;
    helpbook::TagAttributes attributes = helpbook::getTagAttributesFromTagHeader(text, &mStop, nullptr, true, &unquoted);
    yieldPoint();
    for (const QString& value : std::as_const(unquoted))
        error(QStringLiteral("Tag attribute value ") + quoted(value) + QStringLiteral(" not wrapped in quotes"), 3, position);
    return attributes;
}

// --- links -------------------------------------------------------------------------

bool HTMLValidator::itemExists(const fw::FileRef& item) {
    // Also catches the step above the root or an unresolved item, so walkLink can test each step
    // without a null check of its own.
    if (!item)
        return false;
    const QString& path = item->nativePath();
    if (const auto known = mExists.constFind(path); known != mExists.constEnd())
        return *known;
    // The item or a link itself, as the file handle counts it; a folder's
    // pages link the same few files over and over, so each is looked at
    // once per folder.
    struct stat st;
    const bool exists = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    // A full table is emptied as a whole. That loses no truth, only speed: a path is looked up
    // again when next needed. Until then an answer stands, so a file that appears or vanishes
    // during the scan may go unnoticed.
    if (mExists.size() >= kMaximumRemembered)
        mExists.clear();
    mExists.insert(path, exists);
    return exists;
}

// Follows a link one part at a time from the page's folder and gives null when a step is missing
// or the end lies outside the book. The caller must have cut off query and fragment. With
// resolveAliases the result is the real file, for reading; without it the path stays as linked,
// which is the form that linkedFiles has to share with allFiles.
fw::FileRef HTMLValidator::walkLink(QStringView link, const fw::FileRef& folder, bool resolveAliases) {
    fw::FileRef item = folder;
    for (QStringView part : link.split(u'/')) {
        yieldPoint();
        // Each step must exist before the next is taken. "missing/../a.html" therefore fails at
        // the second part, although shortening the text would make it look like "a.html".
        if (!itemExists(item))
            return nullptr;
        // Decoding happens after the split, part by part: "my%20files/a.html" leads to "my files"
        // and then "a.html", whereas "a%2Fb" would gain a slash and is refused below.
        const QString name = QUrl::fromPercentEncoding(part.toUtf8());
        // A decoded "/" or NUL would name another path than the part spells.
        if (name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
            return nullptr;
        if (name == QLatin1String(".."))
            item = item->parent();
        else if (name != QLatin1String("."))
            item = item->child(name);
        if (resolveAliases) {
            if (!itemExists(item))
                return nullptr;
            if (item->isAlias()) {
                item = Halyard2015::resolveAlias(item);
                if (!item)
                    return nullptr;
            }
        }
    }
    // Only the end has to lie in the book. From the top of "Guide", "../Guide/a.html" leaves and
    // comes back, and is accepted. The existence test comes first because insideBook can't take a
    // null item.
    return itemExists(item) && insideBook(item) ? item : nullptr;
}

bool HTMLValidator::insideBook(const fw::FileRef& item) {
    const QString& path = item->nativePath();
    if (const auto known = mInside.constFind(path); known != mInside.constEnd())
        return *known;
    // Where the link really ends, through linked folders, a linked final
    // item and "..": a lexical look at the link can't tell.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // The slash at the end keeps neighbours out: without it "/Books/Guide2/a.html" would pass as
    // part of "/Books/Guide". An empty resolved path means the item leads nowhere, so a link with
    // a missing target passes itemExists but fails here.
    const bool inside = !bookFolder.isEmpty() && !resolved.isEmpty() &&
                        (resolved == bookFolder ||
                         resolved.startsWith(bookFolder.endsWith(QLatin1Char('/')) ? bookFolder : bookFolder + QLatin1Char('/')));
    if (mInside.size() >= kMaximumRemembered)
        mInside.clear();
    mInside.insert(path, inside);
    return inside;
}

bool HTMLValidator::validateLink(const QString& whole, const fw::FileRef& folder) {
    QStringView link = whole;
    if (const qsizetype q = link.indexOf(u'?'); q >= 0)
        link = link.left(q);
    if (isWebLink(link)) {
        // Offline, a web link counts as failed even if an earlier folder got an answer for it.
        if (!connected)
            return false;
        const QString url = link.toString();
        emit updateProgress(fw::replaceFirst(kprogressCheckingURL(), QStringLiteral("<url>"), url), -1000);
        const QString key = folded(url);
        int status = checkedLinks.value(key, 0);
        if (!checkedLinks.contains(key)) {
            status = headStatus(url);
            // No answer is asked again next time; an answer is kept.
            if (status != 0)
                checkedLinks.insert(key, status);
        }
        // A redirect such as 301 counts as a working link and isn't followed. 404 fails, and so
        // does 0, which stands for no usable answer.
        return status >= 101 && status <= 399;
    }
    // Mail addresses are accepted unchecked. Any other colon is refused, be it from a scheme such
    // as "ftp:" or from a file name.
    if (startsWithNoCase(link, u"mailto:"))
        return true;
    if (link.contains(u':'))
        return false;
    // The target's fragment isn't looked up in the other page; for "a.html#top" just the file has
    // to exist.
    if (const qsizetype hash = link.indexOf(u'#'); hash >= 0)
        link = link.left(hash);
    const fw::FileRef item = walkLink(link, folder, false);
    if (!item)
        return false;
    // This entry is what keeps the file out of the list of unused files in checkFolder.
    linkedFiles[folded(item->nativePath())] += 1;
    return true;
}

// Asks a web server for the head of a page and blocks the worker in a local event loop until a
// status, an error, a disconnection, the deadline or a stop request ends the wait. Returns the
// HTTP status, or 0 without a usable answer.
int HTMLValidator::headStatus(const QString& link) {
    QUrl url(link);
    if (!url.isValid() || url.host().isEmpty())
        return 0;
    // No credential leaves with the request, whatever the page wrote.
    url.setUserInfo(QString());
    // A request of our own rather than the network access manager's: its
    // reader thread goes on reading a hostile server's endless head long
    // after an abort, where this one reads a bounded head and closes.
    const bool secure = url.scheme() == u"https";
    std::unique_ptr<QTcpSocket> socket;
    if (secure) {
        auto tls = std::make_unique<QSslSocket>();
        tls->setSslConfiguration(net::tlsConfiguration());
        socket = std::move(tls);
    } else {
        socket = std::make_unique<QTcpSocket>();
    }
    // What waits unread in the socket stays bounded too.
    socket->setReadBufferSize(kWebLinkHeadLimit);
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    // With the user part removed above, the authority is the host and a port if the link names
    // one, which is what the Host field must hold. "Connection: close" asks the server to hang up
    // after its answer, so the wait also ends when the head makes no sense.
    const QByteArray request = "HEAD " + target + " HTTP/1.1\r\nHost: " + url.authority(QUrl::FullyEncoded).toLatin1() +
                               "\r\nUser-Agent: Mozilla/5.0\r\nAccept: */*\r\nConnection: close\r\n\r\n";

    QByteArray received;
    std::optional<int> status;
    QEventLoop loop;
    const auto take = [&] {
        // Reads up to one byte past the limit, so that an oversized head can be told from one that
        // just fits: only when the extra byte has arrived without a final status does the answer
        // count as none.
        received += socket->read(kWebLinkHeadLimit + 1 - received.size());
        status = webLinkHeadStatus(received);
        if (!status && received.size() > kWebLinkHeadLimit)
            status = 0;
        if (status)
            loop.quit();
    };
    // Over TLS the request waits for the finished handshake, not just for the connection.
    const auto send = [&] { socket->write(request); };
    if (secure)
        QObject::connect(static_cast<QSslSocket*>(socket.get()), &QSslSocket::encrypted, &loop, send);
    else
        QObject::connect(socket.get(), &QTcpSocket::connected, &loop, send);
    QObject::connect(socket.get(), &QTcpSocket::readyRead, &loop, take);
    // A server that hangs up right after answering can cause this signal while the answer still
    // waits in the socket, so the rest is read before the loop ends.
    QObject::connect(socket.get(), &QTcpSocket::errorOccurred, &loop, [&] {
        take();
        loop.quit();
    });
    QObject::connect(socket.get(), &QTcpSocket::disconnected, &loop, [&] {
        take();
        loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QTimer poll;
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The stop flag is a plain variable and wakes no event loop, and yieldPoint isn't reached
    // while exec blocks. Looking every 20 ms keeps stopAndWait from sitting out the whole
    // deadline.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (stopRequested())
            loop.quit();
    });
    // Started before connecting, so the time for name lookup, connection and handshake counts
    // towards the limit as well.
    deadline.start(kWebLinkTimeoutMs);
    poll.start(20);
    const quint16 port = quint16(url.port(secure ? 443 : 80));
    if (secure)
        static_cast<QSslSocket*>(socket.get())->connectToHostEncrypted(url.host(), port);
    else
        socket->connectToHost(url.host(), port);
    loop.exec();
    // Nothing of the request outlives it: the socket is closed and gone here.
    socket->disconnect(&loop);
    socket->abort();
    socket.reset();
    // After a stop the missing answer says nothing about the link. Throwing here keeps it from
    // being reported as broken.
    yieldPoint();
    return status.value_or(0);
}

// Finds the real file behind a local link so that it can be read; null for web links and other
// schemes. Unlike validateLink it doesn't mark the file as used, so both are called for a style
// sheet.
fw::FileRef HTMLValidator::getLinkedFile(const QString& whole, const fw::FileRef& folder) {
    QStringView link = whole;
    if (isWebLink(link) || link.contains(u':'))
        return nullptr;
    if (const qsizetype q = link.indexOf(u'?'); q >= 0)
        link = link.left(q);
    if (const qsizetype hash = link.indexOf(u'#'); hash >= 0)
        link = link.left(hash);
    fw::FileRef item = walkLink(link, folder, true);
    if (item && item->isAlias())
        error(QStringLiteral("File is Alias: ") + link.toString(), 7, -1);
    return item;
}

// --- style sheets ----------------------------------------------------------------

void HTMLValidator::addCSStoPageCSS(QStringView text) {
    // A small scanner, not a CSS parser: the text before each "{" becomes a key in currentPageCSS,
    // trimmed and folded, so ".Note {color: red}" gives ".note". While skipping is set, text is
    // dropped up to the character in skip: ";" after "@", the next "/" after a "/", and "}" after
    // "{".
    QChar skip;
    bool skipping = false;
    QString selector;
    qsizetype sinceYield = 0;
    for (QChar c : text) {
        // A sheet can be long, so the stop flag is looked at once per 4096 characters and not for
        // each.
        if (++sinceYield == 4096) {
            sinceYield = 0;
            yieldPoint();
        }
        if (c == u'\r' || c == u'\n' || c == u'\t')
            continue;
        if (skipping) {
            if (c == skip)
                skipping = false;
            continue;
        }
        if (c == u'@') {
            skip = u';';
            skipping = true;
        } else if (c == u'/') {
            skip = u'/';
            skipping = true;
        } else if (c == u'{') {
            currentPageCSS.insert(selector.trimmed().toCaseFolded(), 0);
            selector.clear();
            skip = u'}';
            skipping = true;
        } else {
            selector.append(c);
        }
    }
}

void HTMLValidator::addCSSFiletoPageCSS(const QString& link, const fw::FileRef& folder) {
    const fw::FileRef file = getLinkedFile(link, folder);
    if (!file) {
        report(link, QStringLiteral("Couldn't get CSS file"), nullptr, 2, QString());
        return;
    }
    const QString key = folded(file->nativePath());
    // Pages of a book tend to share their sheets, so the decoded text is kept per folder. The
    // selectors are collected anew each time because currentPageCSS belongs to a single page.
    if (const auto cached = CSSCache.constFind(key); cached != CSSCache.constEnd()) {
        addCSStoPageCSS(*cached);
        return;
    }
    const fw::CheckedRead read = fw::readRegularFile(file->nativePath(), kMaximumFileSize);
    if (read.error) {
        report(link, QStringLiteral("Unable to read CSS file, check permissions"), file, 2, QString());
        return;
    }
    const QString text = helpbook::decodePage(read.data);
    addCSStoPageCSS(text);
    // Reached after a successful read only. A sheet that couldn't be read is tried, and reported,
    // again for the next page that links it.
    CSSCache.insert(key, text);
}

// --- the pages ---------------------------------------------------------------------

void HTMLValidator::processHTMLFiles() {
    for (qsizetype j = 0; j < HTMLFiles.size(); ++j) {
        const fw::FileRef page = HTMLFiles[j];
        currentFile = page;
        emit updateProgress(fw::replaceFirst(kprogressSubMessage(), QStringLiteral("<filename>"), page->name()), int(j));
        currentFilePath = page->nativePath().mid(rootPathCount);
        // countFiles took no links into the list, but a file may have been replaced by one since.
        // Refusing a final link here keeps that rule at the moment of reading.
        const fw::CheckedRead read = fw::readRegularFile(page->nativePath(), kMaximumFileSize, fw::FinalLink::Refuse);
        if (read.error) {
            // Drops the previous page's text together with its line table, so that no position is
            // measured against the wrong page.
            htmlCode.clear();
            mLinesKnown = false;
            error(QStringLiteral("Unable to read this HTML file."), 6, -1);
        } else {
            checkPage(helpbook::decodePage(read.data), page);
        }
        yieldPoint();
    }
}

// Checks one page in two passes over its facts: scanTags gathers and judges tag by tag, then
// endOfPage judges what is known only at the end. The state reset here belongs to a single page,
// while allTitles, allDescriptions and allKeywords carry on through the book.
void HTMLValidator::checkPage(const QString& text, const fw::FileRef& page) {
    currentFile = page;
    htmlCode = text;
    mLinesKnown = false;
    mStack.clear();
    mOpenCounts.clear();
    mIdentifiers.clear();
    mAnchors.clear();
    currentPageCSS.clear();
    mDoctype = mXmlns = mHtml = mHead = mBody = mTitle = false;
    mDescription.clear();
    mKeywords.clear();
    mEncoding.clear();
    mPageFindings = 0;
    mPageSuppressed = 0;
    mInPage = true;
    try {
        scanTags();
        endOfPage();
    } catch (...) {
        // A stop comes through here as an exception. The flag must not stay set, or later findings
        // would count against this page's limit.
        mInPage = false;
        throw;
    }
    // Has to be cleared before the report below: inside the page that line would itself be over
    // the limit and be held back.
    mInPage = false;
    if (mPageSuppressed > 0)
        report(currentFilePath, QString::number(mPageSuppressed) + QStringLiteral(" more findings of this page are not listed."),
               currentFile, 3, QString());
}

// Each turn takes the text between a "<" and the next ">" and moves p forward. n, the position
// just behind the "<", is the place given for most findings of a tag. A "<" with no ">" after it
// ends the scan.
void HTMLValidator::scanTags() {
    const QStringView code = htmlCode;
    helpbook::detail::Finder opens(code, u"<");
    helpbook::detail::Finder closes(code, u">");
    qsizetype p = 0;
    while (true) {
        yieldPoint();
        const qsizetype lt = opens.from(p);
        if (lt < 0)
            return;
        const qsizetype n = lt + 1;
        const qsizetype e = closes.from(n);
        if (e < 0)
            return;
        const QStringView text = code.mid(n, e - n);
        const QStringView name = helpbook::tagNameOf(text);
        if (name.startsWith(u'/')) {
            closeElement(name.mid(1), n);
            // Goes on right behind the "<", so a tag that begins before this closing tag's ">" is
            // still found. An opening tag goes on at its ">" instead, or further if openElement
            // moved next.
            p = n;
            continue;
        }
        qsizetype next = e;
        bool endScan = false;
        openElement(text, name, n, e, next, endScan);
        if (endScan)
            return;
        p = next;
    }
}

// Matches a closing tag against the open elements. With html, body, p and b open, a closing body
// reports b and p as unclosed, at the places where they were opened, and then removes all three. A
// closing tag that has no open partner is reported as extra and leaves the stack as it is.
void HTMLValidator::closeElement(QStringView name, qsizetype position) {
    const QString key = folded(name);
    auto extra = [&] { error(QStringLiteral("Extra </") + name.toString() + QLatin1Char('>'), 3, position); };
    if (mStack.empty()) {
        extra();
        return;
    }
    // Stack and counts must change together. The search below trusts the counts and would run past
    // the bottom of the stack if they disagreed.
    auto pop = [&] {
        const QString top = folded(mStack.back().name);
        if (auto count = mOpenCounts.find(top); count != mOpenCounts.end() && --*count == 0)
            mOpenCounts.erase(count);
        mStack.pop_back();
    };
    if (equalNoCase(mStack.back().name, name)) {
        pop();
        return;
    }
    // The count says at once whether a match lies further down, so a page
    // of unmatched closing tags never searches the stack.
    if (mOpenCounts.value(key, 0) == 0) {
        extra();
        return;
    }
    // Ends without a test for an empty stack, since a count above 0 promises a match further down.
    while (!equalNoCase(mStack.back().name, name)) {
        error(QStringLiteral("Unclosed tag <") + mStack.back().name + QLatin1Char('>'), 3, mStack.back().position);
        pop();
        yieldPoint();
    }
    pop();
}

// Judges one opening tag, comment, instruction or declaration. next comes in as the position of
// the tag's ">" and is moved on when more text is used up here; endScan is set when a comment,
// instruction, title or style has no end, because the rest of the page can't be told apart from
// its content.
void HTMLValidator::openElement(QStringView text, QStringView tagName, qsizetype n, qsizetype e, qsizetype& next,
                                bool& endScan) {
    enum Kind { Element, Comment, Instruction } kind = Element;
    QStringView name = tagName;
    QStringView attributeText;
    // A comment may follow its opening without a space, as in "!--note", so the start is tested
    // and the name cut down to "!--".
    if (tagName.startsWith(u"!--")) {
        kind = Comment;
        name = u"!--";
        attributeText = text.mid(3);
    } else if (text.startsWith(u'?')) {
        kind = Instruction;
        name = u"?";
        attributeText = text.mid(1);
    } else {
        attributeText = text.mid(tagName.size());
    }
    bool pushed = false;
    // An element that closes itself with a final "/" gets no entry, as no closing tag will follow.
    // A br without the slash is pushed and is reported as unclosed when an outer element closes.
    if (kind == Element && !text.endsWith(u'/')) {
        mStack.push_back({name.toString(), n});
        mOpenCounts[folded(name)] += 1;
        pushed = true;
    }
    // Takes back this tag's own entry, for elements whose closing tag is used up here and for the
    // declaration, which has none. If nothing was pushed it does nothing, so the parent's entry
    // stays.
    auto unpush = [&] {
        if (pushed && !mStack.empty()) {
            const QString key = folded(mStack.back().name);
            if (auto count = mOpenCounts.find(key); count != mOpenCounts.end() && --*count == 0)
                mOpenCounts.erase(count);
            mStack.pop_back();
            pushed = false;
        }
    };
    const helpbook::TagAttributes attributes = getTagAttributesFromTagHeader(attributeText, n);
    const QStringView code = htmlCode;

    // Ids and names share one register.
    if (attributes.has(QStringLiteral("id")) && seenBefore(mIdentifiers, attributes.value(QStringLiteral("id")), true))
        error(QStringLiteral("Duplicate Tag ID: ") + attributes.value(QStringLiteral("id")), 3, n);
    // seenBefore stores the value too, and endOfPage looks up the page's "#" links in that same
    // register.
    if (attributes.has(QStringLiteral("name")) && seenBefore(mIdentifiers, attributes.value(QStringLiteral("name")), true))
        error(QStringLiteral("Duplicate Tag Name: ") + attributes.value(QStringLiteral("name")), 3, n);
    if (attributes.has(QStringLiteral("class"))) {
        const QString c = attributes.value(QStringLiteral("class"));
        // For a p with class "note", either ".note" or "p.note" will do. The sheets met so far in
        // the page count, so a style that comes after the element doesn't help it.
        if (!currentPageCSS.contains((QLatin1Char('.') + c).toCaseFolded()) &&
            !currentPageCSS.contains((name.toString() + QLatin1Char('.') + c).toCaseFolded()))
            error(QStringLiteral("CSS Class ") + quoted(c) + QStringLiteral(" doesn't exist."), 2, n);
    }
    if (!equalNoCase(name, u"!DOCTYPE") && hasCapitals(name))
        error(quoted(name.toString()) + QStringLiteral(" should be all lowercase (") + name.toString().toLower() +
                  QStringLiteral(")."),
              3, n);

    auto pageFolder = [&] { return currentFile ? currentFile->parent() : nullptr; };

    if (kind == Comment) {
        // Searches from the start of the comment and not from its first ">", which may well be
        // part of the commented text, as in "a > b". The 3 added below steps over the end mark.
        const qsizetype end = code.indexOf(u"-->", n, Qt::CaseInsensitive);
        if (end < 0)
            endScan = true;
        else
            next = end + 3;
        return;
    }
    if (kind == Instruction) {
        const qsizetype end = code.indexOf(u"?>", n, Qt::CaseInsensitive);
        if (end < 0)
            endScan = true;
        else
            next = end + 2;
        return;
    }
    if (equalNoCase(name, u"!DOCTYPE")) {
        mDoctype = true;
        if (doctypeForm(text).compare(doctypeForm(kExpectedDoctype), Qt::CaseInsensitive) != 0)
            error(QStringLiteral("!DOCTYPE should be \"<") + kExpectedDoctype + QLatin1Char('>'), 3, n);
        // The declaration was pushed like an element but has no closing tag; left on the stack it
        // would be reported as unclosed or block later matches.
        unpush();
    } else if (equalNoCase(name, u"html")) {
        mHtml = true;
        if (!attributes.has(QStringLiteral("xmlns"))) {
            error(QStringLiteral("html tag Missing xmlns attribute"), 3, n);
        } else {
            mXmlns = true;
            if (!equalNoCase(attributes.value(QStringLiteral("xmlns")), kXhtmlNamespace))
                error(QStringLiteral("xmlns attribute should be ") + quoted(kXhtmlNamespace), 3, n);
        }
    } else if (equalNoCase(name, u"head")) {
        mHead = true;
    } else if (equalNoCase(name, u"body")) {
        mBody = true;
    } else if (equalNoCase(name, u"title")) {
        // The title is taken as plain text up to its closing tag, and scanning goes on behind
        // that. For a title holding "Hi" at the very start of a page, e is 6 and end is 9: the
        // text is the 2 characters from 7, and next becomes 17.
        const qsizetype end = code.indexOf(u"</title>", e + 1, Qt::CaseInsensitive);
        if (end < 0) {
            endScan = true;
            return;
        }
        const QString title = code.mid(e + 1, end - e - 1).toString();
        next = end + 8;
        unpush();
        // An empty title leaves mTitle false, so endOfPage reports it as missing. Titles are
        // compared across the pages of the book.
        if (!title.isEmpty()) {
            mTitle = true;
            if (seenBefore(allTitles, title, 0))
                error(QStringLiteral("Duplicate Page Title: ") + title, 4, e + 1);
        }
    } else if (equalNoCase(name, u"font")) {
        error(QStringLiteral("font tag isn't used with XHTML 1.1, please use CSS instead."), 3, n);
    } else if (equalNoCase(name, u"style")) {
        if (!attributes.has(QStringLiteral("type")))
            error(QStringLiteral("Style should have a 'Type' attribute"), 2, n);
        const qsizetype end = code.indexOf(u"</style>", e + 1, Qt::CaseInsensitive);
        if (end < 0) {
            endScan = true;
            return;
        }
        const QStringView style = code.mid(e + 1, end - e - 1);
        next = end + 8;
        // Since the scan jumps over the closing tag, closeElement never sees it and the entry has
        // to go here.
        unpush();
        if (style.isEmpty())
            error(QStringLiteral("Style Tag is empty"), 2, e + 1);
        else
            addCSStoPageCSS(style);
    } else if (equalNoCase(name, u"meta")) {
        QString c;
        if (attributes.has(QStringLiteral("content"))) {
            c = attributes.value(QStringLiteral("content"));
            if (c.isEmpty())
                error(QStringLiteral("Blank ") + attributes.value(QStringLiteral("name")) + QStringLiteral(" meta tag"), 6, n);
        } else {
            error(QStringLiteral("Meta tag missing \"Content\" attribute"), 3, n);
        }
        // The encoding counts when it is given through http-equiv with a charset in the content. A
        // meta that has just a charset attribute doesn't set mEncoding.
        if (equalNoCase(attributes.value(QStringLiteral("http-equiv")), u"content-type") &&
            c.contains(QLatin1String("charset"), Qt::CaseInsensitive))
            mEncoding = c;
        const QString metaName = attributes.value(QStringLiteral("name"));
        if (equalNoCase(metaName, u"description")) {
            mDescription = c;
            if (seenBefore(allDescriptions, c, true))
                error(QStringLiteral("Duplicate Descriptions: ") + c, 4, n);
        } else if (equalNoCase(metaName, u"keywords")) {
            mKeywords = c;
            if (seenBefore(allKeywords, c, true))
                error(QStringLiteral("Duplicate Keywords: ") + c, 4, n);
        }
    } else if (equalNoCase(name, u"link")) {
        if (!attributes.has(QStringLiteral("rel")))
            error(QStringLiteral("Link tag must have a 'rel' attribute"), 2, n);
        if (!attributes.has(QStringLiteral("type")))
            error(QStringLiteral("Link tag should have a 'type' attribute"), 2, n);
        if (!attributes.has(QStringLiteral("href"))) {
            error(QStringLiteral("Link tag must have a 'href' attribute"), 3, n);
            return;
        }
        const QString h = attributes.value(QStringLiteral("href"));
        // Comes before the sheet is loaded and is needed beside it, because this call marks the
        // file as used. A missing sheet gets a finding here and a second one from the loading.
        if (!validateLink(h, pageFolder()))
            error(QStringLiteral("Link 'href' missing: ") + h, 5, n);
        if (h.endsWith(QLatin1String(".css"), Qt::CaseInsensitive)) {
            if (!equalNoCase(attributes.value(QStringLiteral("rel")), u"stylesheet"))
                error(QStringLiteral("Link 'rel' attribute must be 'stylesheet' for stylesheets."), 2, n);
            else
                addCSSFiletoPageCSS(h, pageFolder());
            if (attributes.has(QStringLiteral("type")) && !equalNoCase(attributes.value(QStringLiteral("type")), u"text/css"))
                error(QStringLiteral("Link 'type' attribute should be 'text/css' for stylesheets."), 2, n);
        }
    } else if (equalNoCase(name, u"script")) {
        if (attributes.has(QStringLiteral("src"))) {
            const QString src = attributes.value(QStringLiteral("src"));
            if (!validateLink(src, pageFolder()))
                error(QStringLiteral("Script 'src' missing: ") + src, 5, n);
        }
    } else if (equalNoCase(name, u"img")) {
        if (attributes.has(QStringLiteral("src"))) {
            const QString src = attributes.value(QStringLiteral("src"));
            if (!validateLink(src, pageFolder()))
                error(QStringLiteral("IMG 'src' missing: ") + src, 5, n);
        } else {
            error(QStringLiteral("Img must have a 'src' attribute"), 3, n);
        }
        if (!attributes.has(QStringLiteral("alt")))
            error(QStringLiteral("Img should have a 'alt' attribute"), 3, n);
    } else if (equalNoCase(name, u"a")) {
        if (attributes.has(QStringLiteral("href"))) {
            const QString h = attributes.value(QStringLiteral("href"));
            // Kept for endOfPage, because the id that the link points to may stand further down
            // the page.
            if (h.startsWith(QLatin1Char('#')))
                mAnchors.emplace_back(h.mid(1), n);
            else if (h.isEmpty())
                error(QStringLiteral("A tag href shouldn't be empty"), 6, n);
            else if (!validateLink(h, pageFolder()))
                error(QStringLiteral("A 'href' missing: ") + h, 5, n);
        }
    }
}

// Judges what can't be known while tags are still coming. Apart from the anchors, these findings
// concern the page as a whole and carry no line number.
void HTMLValidator::endOfPage() {
    for (const auto& [anchor, position] : mAnchors) {
        if (!mIdentifiers.contains(anchor.toCaseFolded()))
            error(QStringLiteral("A 'href' missing: ") + anchor, 5, position);
        yieldPoint();
    }
    // Both flags say that a declaration or an xmlns attribute was there, not that it was right; a
    // wrong one has had its own finding in openElement.
    if (!mDoctype || !mXmlns)
        error(QStringLiteral("Please use XHTML, better performance in Help Viewer."), 3, -1);
    if (!mHtml)
        error(QStringLiteral("Missing <html> tag"), 6, -1);
    if (!mHead)
        error(QStringLiteral("Missing <head> tag"), 6, -1);
    if (!mBody)
        error(QStringLiteral("Missing <body> tag"), 6, -1);
    if (!mTitle)
        error(QStringLiteral("Missing <title> tag"), 6, -1);
    if (mDescription.isEmpty())
        error(QStringLiteral("Missing Description Meta Tag"), 4, -1);
    if (mKeywords.isEmpty())
        error(QStringLiteral("Missing Keywords meta tag"), 4, -1);
    // Without the test for empty, a page lacking both would be told that they are the same on top
    // of the two findings above.
    if (!mDescription.isEmpty() && equalNoCase(mDescription, mKeywords))
        error(QStringLiteral("Description & Keywords, shouldn't be the same."), 4, -1);
    if (mEncoding.isEmpty())
        error(QStringLiteral("Missing encoding value, try adding <meta http-equiv=\"Content-Type\" content=\"text/html; "
                             "charset=utf-8\" /> to the <head></head> chunk."),
              3, -1);
}
