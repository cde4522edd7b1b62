#pragma once
// The help-book validator: a worker thread that checks the HTML pages of
// each language folder of a help book (document type, structure, meta
// tags, identifiers, classes, links, pictures, style sheets) and reports
// every file of the folder that no checked link reaches. Findings and
// progress leave as signals raised on the worker's thread; a host connects
// to them directly and hands the values to its own thread.
//
// It is never killed: checkHTML and the destructor ask a running check to
// stop (a flag looked at in every loop of the checks and while a web link
// waits for its answer) and join it.
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "framework/FileHandle.h"
#include "helpbook/TagReader.h"

class TWBookmark;
class SSBToken;

class HTMLValidator : public QThread {
    Q_OBJECT
public:
    explicit HTMLValidator(QObject* parent = nullptr);
    ~HTMLValidator() override;

    // Stops a running check (and joins it), then starts from the first folder.
    void checkHTML();
    // Stops a running check and joins it; nothing is reported after it returns.
    void stopAndWait();
    int HTMLfileCount() const { return int(HTMLFiles.size()); }

    // Localisable texts ("HTMLValidator.<name>").
    static QString kUnusedFile();
    static QString kprogressSubMessage();
    static QString kprogressOrphanedFileCheck();
    static QString kprogressPreparing();
    static QString kprogressCheckingURL();

    // Whether the machine can reach the network; by default the system's
    // reachability. Tests set their own.
    static std::function<bool()>& connectionProbe();

    // Limits that keep hostile folders bounded.
    static constexpr qint64 kMaximumFileSize = 16 * 1024 * 1024;
    static constexpr int kMaximumFindingsPerPage = 1000;
    static constexpr int kMaximumFolderDepth = 64;
    static constexpr int kWebLinkTimeoutMs = 3000;
    // The most a web link's answer may send before its head ends: far more
    // than any real server's status line and headers.
    static constexpr qsizetype kWebLinkHeadLimit = 64 * 1024;

    // --- the checks (run on the worker; public for the tests) -----------------
    void error(const QString& message, int type, qsizetype position);
    // Collects the files of a language folder; always false.
    bool countFiles(const fw::FileRef& item, int depth = 0);
    void processHTMLFiles();
    // The line of the character at that index of htmlCode (0-based), from a
    // table of line starts made once per page.
    int getLN(qsizetype position);
    // The attributes of one tag; every unquoted value is a finding at the
    // tag's position.
    helpbook::TagAttributes getTagAttributesFromTagHeader(QStringView text, qsizetype position);
    bool validateLink(const QString& link, const fw::FileRef& folder);
    fw::FileRef getLinkedFile(const QString& link, const fw::FileRef& folder);
    void addCSStoPageCSS(QStringView text);
    void addCSSFiletoPageCSS(const QString& link, const fw::FileRef& folder);
    static bool hasCapitals(QStringView text);
    // The page checks of one page text, as processHTMLFiles runs them on each
    // page (the fuzz build drives this with made-up pages).
    void checkPage(const QString& text, const fw::FileRef& page);

    // --- state (the worker's; the host reads only errorCount) -----------------
    QList<std::shared_ptr<TWBookmark>> bookmark; // set by the host before checkHTML
    // The book's main page (its HPDBookAccessPath), set by the host when it
    // knows it: the help viewer opens it, so in each language folder it
    // counts as used though no page links to it.
    QString mainPage;
    std::atomic<int> errorCount{0};
    QStringList allFiles;
    fw::FileRef currentFile;
    QString currentFilePath;
    QString htmlCode;
    // Case-folded keys: the folder's registers of titles, descriptions and
    // keywords, the number of links that reached each file, web links'
    // statuses (kept for the validator's life), style sheets read and the
    // selectors of the current page.
    QHash<QString, int> allTitles;
    QHash<QString, bool> allDescriptions;
    QHash<QString, bool> allKeywords;
    QHash<QString, int> linkedFiles;
    QHash<QString, int> checkedLinks;
    QHash<QString, QString> CSSCache;
    QHash<QString, int> currentPageCSS;
    QList<fw::FileRef> HTMLFiles;
    bool connected = false;
    int rootPathCount = 0;
    // The folder being checked, links resolved: a page's links must end
    // inside it, or the published book would point at files it doesn't hold
    // (or at the system's). Empty before a run: then no local link is sound.
    QString bookFolder;

signals:
    void displayError(const QString& path, const QString& message, const fw::FileRef& file, int type,
                      const QString& lineNumber);
    void updateProgress(const QString& message, int position);
    void setProgressMaximum(int maximum);
    void scanComplete();

protected:
    void run() override;

private:
    struct Stopped {};
    // A point where a stop request ends the check.
    void yieldPoint() const;
    bool stopRequested() const { return mStop.load(std::memory_order_relaxed); }
    // Every finding leaves through here: a page's findings past the limit
    // are counted instead of listed.
    void report(const QString& path, const QString& message, const fw::FileRef& file, int type,
                const QString& lineNumber);
    void checkFolder(const fw::FileRef& folder);
    int headStatus(const QString& link);
    bool itemExists(const fw::FileRef& item);
    bool insideBook(const fw::FileRef& item);
    fw::FileRef walkLink(QStringView link, const fw::FileRef& folder, bool resolveAliases);
    void scanTags();
    void closeElement(QStringView name, qsizetype position);
    void openElement(QStringView text, QStringView name, qsizetype n, qsizetype e, qsizetype& next, bool& endScan);
    void endOfPage();

    static constexpr int kMaximumRemembered = 100000;
    QHash<QString, bool> mExists; // per folder: whether a path names an item
    QHash<QString, bool> mInside; // per folder: whether a path resolves inside bookFolder

    std::atomic<bool> mStop{false};
    // Released by the thread that starts a run and by the run as it ends, so
    // that what one side wrote is seen by the other in a form that race
    // detectors follow too (the thread's own start and join are not).
    std::atomic<int> mRuns{0};
    std::atomic<int> mRunsEnded{0};
    std::shared_ptr<SSBToken> mAccess;

    // Per page.
    std::vector<qsizetype> mLineBreaks; // indexes of the characters that end lines
    bool mLinesKnown = false;
    bool mInPage = false;
    int mPageFindings = 0;
    int mPageSuppressed = 0;
    struct OpenElement {
        QString name;
        qsizetype position;
    };
    std::vector<OpenElement> mStack;
    QHash<QString, int> mOpenCounts; // case-folded element name to entries on the stack
    QHash<QString, bool> mIdentifiers;
    std::vector<std::pair<QString, qsizetype>> mAnchors;
    bool mDoctype = false, mXmlns = false, mHtml = false, mHead = false, mBody = false, mTitle = false;
    QString mDescription, mKeywords, mEncoding;
};
