#pragma once
// The log window of one settings document: the log as a table page, kept
// current while the document logs, with a toolbar that saves it as a text
// file, copies it and hands it to the mail program. The window holds its
// document strongly; the document keeps the window weakly. Main thread only.
#include <QMainWindow>
#include <QPointer>
#include <QToolBar>
#include <memory>
#include <vector>

#include "framework/FileHandle.h"
#include "report/LogRendering.h"

class QAction;
class QScrollBar;
class QTextBrowser;
class QTimer;
class crateloomDocument;

// Save Log..., a space, Copy, a flexible space, Send via E-mail...: text
// only. The window tells the items apart by their names.
class LogWIndowToolBar : public QToolBar {
    Q_OBJECT
public:
    explicit LogWIndowToolBar(QWidget* parent = nullptr);
    QAction* save;
    QAction* ToolItem2; // the fixed space
    QAction* copy;
    QAction* ToolItem1; // the flexible space
    QAction* email;
};

class documentLogWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit documentLogWindow(QWidget* parent = nullptr);
    ~documentLogWindow() override;

    std::shared_ptr<crateloomDocument> document() const { return mdocument; }
    // Binds the window: renders, titles, names the remembered frame, shows.
    void setDocument(const std::shared_ptr<crateloomDocument>& document);

    // Builds the page of the bound document's log and shows it.
    void updateLog();
    // Without a file asks for one with a save sheet; writes prepareLogText
    // and reveals the file; false when nothing was written.
    bool saveLogFile(const fw::FileRef& file);
    QString prepareLogText() const;
    // The suggested name of a saved or mailed log: the title with "." made
    // "_", then ".log".
    QString logFileName() const;
    // The private folder of mailed logs (made once per run, mode 0700).
    static fw::FileRef mailFolder();

    void myToolbar_Action(QAction* item);
    void AddMenuHandlers();

    LogWIndowToolBar* myToolbar() const { return m_toolbar; }
    QTextBrowser* HTMLViewer1() const { return m_viewer; }
    // The page on show (a range of the entries when the log is long), as
    // the log page's text; the viewer shows the same rows laid out by
    // report::LogPageLayout.
    QString pageSource() const { return m_page; }

    // Entries shown at once, at most: the page holds the entries that fit
    // in the view (some 15 µs a row to lay out and paint), and the scroller
    // moves that window over a long log.
    static constexpr qsizetype kPageEntries = 500;
    // The entries the page holds now: what fits in the window's height.
    qsizetype pageEntries() const;

    static QString kUnableToWrite() {
        return QStringLiteral("Unable to write the log data to that location, please choose a different location.");
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Listener;
    void scheduleRender();
    void render();
    // Takes the lines logged since the last look into the entries.
    void readNewLines();

    std::shared_ptr<crateloomDocument> mdocument;
    LogWIndowToolBar* m_toolbar;
    QTextBrowser* m_viewer;
    QScrollBar* m_scroller;
    QTimer* m_renderTimer;
    std::shared_ptr<Listener> m_listener;
    std::vector<report::LogEntry> m_entries;
    // Where the last entry starts in the log, and how much of it was read:
    // the log only grows, so only what follows is read again.
    qsizetype m_lastEntryStart = 0;
    qsizetype m_readUpTo = 0;
    std::weak_ptr<crateloomDocument> m_readFrom;
    QString m_page;
};
