/*
 * Answers questions about the running program from its main bundle and opens help pages on the
 * desktop. A help request has two stages: helpPageURL turns a book name and an anchor into a local
 * file URL with the help of the file-local functions, then openHelpAnchor hands that URL to the
 * installed opener or to QDesktopServices. Failure at either stage is reported through
 * reportDesktopFailure and returned as false. The opener can be replaced at run time, so a mutex
 * guards it; the shared objects are created on first use and never released here.
 */
#include "macos/Application.h"
#include "macos/Workspace.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include "framework/SafeFiles.h"
#include "macos/Bundle.h"

namespace macos {

MACOS_DEFINE_CLASS(NSRunningApplication, Object, "currentApplication", "bundleIdentifier", "localizedName",
                   "bundleURL", "processIdentifier")
MACOS_DEFINE_CLASS(NSApplication, Object, "sharedApplication")
MACOS_DEFINE_CLASS(NSHelpManager, Object, "sharedHelpManager", "openHelpAnchor:inBook:")

// --- NSRunningApplication ----------------------------------------------------
NSRunningApplication* NSRunningApplication::currentApplication() {
    // A function-local static is initialised once even if several threads make the first call.
    // Callers borrow the object.
    static NSRunningApplication* app = new NSRunningApplication();
    return app;
}

QString NSRunningApplication::bundleIdentifier() const { return NSBundle::mainBundle()->bundleIdentifier(); }

QString NSRunningApplication::localizedName() const {
    NSBundle* main = NSBundle::mainBundle();
    // The first non-empty value wins: an empty display name with a bundle name of "Notes" gives
    // "Notes".
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        const QString name = toQString(main->objectForInfoDictionaryKey(QString::fromLatin1(key)));
        if (!name.isEmpty())
            return name;
    }
    // Without a Qt application object the result is empty, even if an application name was set
    // beforehand.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationName();
    return QString();
}

QString NSRunningApplication::bundlePath() const { return NSBundle::mainBundle()->bundlePath(); }

int64_t NSRunningApplication::processIdentifier() const { return QCoreApplication::applicationPid(); }

// --- NSApplication -----------------------------------------------------------
NSApplication* NSApplication::sharedApplication() {
    static NSApplication* app = new NSApplication();
    return app;
}

// --- NSHelpManager -----------------------------------------------------------
namespace {
QMutex g_openerMutex;
NSHelpManager::Opener g_opener;

// Accepts a single path component, so that joining it to Resources names an entry directly inside
// that folder: "Manual" passes, while "..", "a/b" and an empty name do not.
bool isPlainName(const QString& s) {
    return !s.isEmpty() && s != QLatin1String(".") && s != QLatin1String("..") && !s.contains(QLatin1Char('/'));
}

// Returns the path of the book's folder, or an empty string. The main bundle's own declaration is
// tried first, then the ".help" bundles in name order, so of two bundles with the same title the
// first by name is taken.
QString findBook(const QString& book) {
    if (book.isEmpty())
        return QString();
    NSBundle* main = NSBundle::mainBundle();
    const QString resources = main->resourcePath();
    const QString mainBook = toQString(main->objectForInfoDictionaryKey(QStringLiteral("CFBundleHelpBookName")));
    const QString mainFolder = toQString(main->objectForInfoDictionaryKey(QStringLiteral("CFBundleHelpBookFolder")));
    // A declared folder that is missing on disk does not end the search; the scan below can still
    // find the book.
    if (mainBook == book && isPlainName(mainFolder) &&
        QFileInfo(resources + QLatin1Char('/') + mainFolder).isDir())
        return resources + QLatin1Char('/') + mainFolder;
    const QStringList helps =
        QDir(resources).entryList({QStringLiteral("*.help")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : helps) {
        auto* b = NSBundle::bundleWithPath(resources + QLatin1Char('/') + name);
        if (!b)
            continue;
        if (toQString(b->objectForInfoDictionaryKey(QStringLiteral("HPDBookTitle"))) == book ||
            b->bundleIdentifier() == book)
            return b->bundlePath();
    }
    return QString();
}

// Language folders of the book, English first, then the Resources folder itself.
QStringList pageFolders(const QString& bookResources) {
    // The order matters because helpPageURL stops at its first hit. With de.lproj, en.lproj and
    // fr.lproj present, the result is en.lproj, de.lproj, fr.lproj, then Resources.
    QStringList out;
    for (const char* lang : {"en.lproj", "English.lproj", "Base.lproj"}) {
        const QString p = bookResources + QLatin1Char('/') + QString::fromLatin1(lang);
        if (QFileInfo(p).isDir())
            out << p;
    }
    for (const QString& name :
         QDir(bookResources).entryList({QStringLiteral("*.lproj")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString p = bookResources + QLatin1Char('/') + name;
        if (!out.contains(p))
            out << p;
    }
    // Must stay the last entry: helpPageURL recognises Resources by its position and searches it
    // without subfolders. It also means the list is never empty.
    out << bookResources;
    return out;
}

// A page that cannot be read within the size limit counts as not holding the anchor, so the search
// moves on to the next one.
bool pageHoldsAnchor(const QString& path, const QRegularExpression& re) {
    constexpr qint64 kMaxPage = 8 * 1024 * 1024;
    const fw::CheckedRead page = fw::readRegularFile(path, kMaxPage);
    return !page.error && re.match(QString::fromUtf8(page.data)).hasMatch();
}
} // namespace

NSHelpManager* NSHelpManager::sharedHelpManager() {
    static NSHelpManager* manager = new NSHelpManager();
    return manager;
}

void NSHelpManager::setPageOpener(Opener opener) {
    QMutexLocker lock(&g_openerMutex);
    g_opener = std::move(opener);
}

QUrl NSHelpManager::helpPageURL(const QString& anchor, const QString& book) {
    const QString bookPath = findBook(book);
    if (bookPath.isEmpty())
        return QUrl();
    auto* helpBundle = NSBundle::bundleWithPath(bookPath);
    if (!helpBundle)
        return QUrl();
    const QStringList folders = pageFolders(helpBundle->resourcePath());
    if (!anchor.isEmpty()) {
        // The anchor is escaped, so its punctuation matches literally. For "print", both
        // name="print" and ID = 'print' match, but id="printing" does not, because a closing quote
        // must follow.
        const QRegularExpression re(QStringLiteral("\\b(?:name|id)\\s*=\\s*[\"']%1[\"']")
                                        .arg(QRegularExpression::escape(anchor)),
                                    QRegularExpression::CaseInsensitiveOption);
        for (const QString& folder : folders) {
            // Only this folder's own pages for the Resources folder itself;
            // links are not followed out of the book.
            const auto flags = folder == folders.last() ? QDirIterator::NoIteratorFlags : QDirIterator::Subdirectories;
            QDirIterator it(folder, {QStringLiteral("*.html"), QStringLiteral("*.htm")}, QDir::Files, flags);
            QStringList pages;
            while (it.hasNext())
                pages << it.next();
            // QDirIterator promises no order; sorting makes the chosen page the same on each run
            // when several hold the anchor.
            pages.sort();
            for (const QString& page : pages) {
                if (pageHoldsAnchor(page, re)) {
                    QUrl url = QUrl::fromLocalFile(page);
                    url.setFragment(anchor);
                    return url;
                }
            }
        }
    }
    // No page holds the anchor: the book's start page.
    const QString access = toQString(helpBundle->objectForInfoDictionaryKey(QStringLiteral("HPDBookAccessPath")));
    // Both names are tried in one folder before the next, so index.html in en.lproj wins over the
    // declared page in a later folder.
    for (const QString& folder : folders) {
        for (const QString& name : {access, QStringLiteral("index.html")}) {
            // The declared page may lie in a subfolder, as in "pages/start.html", but a name that
            // is absolute or contains ".." is skipped and index.html is tried instead.
            if (name.isEmpty() || name.contains(QLatin1String("..")) || name.startsWith(QLatin1Char('/')))
                continue;
            const QString page = folder + QLatin1Char('/') + name;
            if (QFileInfo(page).isFile())
                return QUrl::fromLocalFile(page);
        }
    }
    return QUrl();
}

bool NSHelpManager::openHelpAnchor(const QString& anchor, const QString& book) const {
    // Used only in the failure messages. An empty book name always fails below, since findBook
    // returns nothing for it.
    const QString bookName = book.isEmpty() ? QStringLiteral("The help book") : QStringLiteral("The help book \u201C%1\u201D").arg(book);
    const QUrl url = helpPageURL(anchor, book);
    if (url.isEmpty()) {
        reportDesktopFailure(bookName + QStringLiteral(" could not be opened: it is not installed with the application."));
        return false;
    }
    // Copied so that the call runs without the lock; an opener that itself calls setPageOpener
    // would otherwise deadlock on this non-recursive mutex.
    Opener opener;
    {
        QMutexLocker lock(&g_openerMutex);
        opener = g_opener;
    }
    if (opener ? opener(url) : QDesktopServices::openUrl(url))
        return true;
    // The three-argument arg() substitutes in one pass, so a "%2" inside the book's name is left
    // as it is.
    reportDesktopFailure(QStringLiteral("%1 could not be opened at \u201C%2\u201D: %3")
                             .arg(bookName, QFileInfo(url.toLocalFile()).fileName(), noOpenerReason()));
    return false;
}

} // namespace macos
