#include "report/documentLogWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QWheelEvent>
#include <cstdlib>

#include "bridge/FilesAndWorkspace.h"
#include "docframework/DialogService.h"
#include "docframework/FileTypes.h"
#include "docframework/MenuHandlers.h"
#include "document/crateloomDocument.h"
#include "framework/SafeFiles.h"
#include "nativeui/FrameAutoSave.h"
#include "report/LogPageLayout.h"
#include "services/twNotificationCenter.h"
#include "services/twNotificationListener.h"
#include "wraprun/StepTools.h"

LogWIndowToolBar::LogWIndowToolBar(QWidget* parent) : QToolBar(parent) {
    setObjectName(QStringLiteral("myToolbar"));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto button = [this](const char* name, const QString& caption) {
        QAction* a = addAction(caption);
        // Shown whole: a tool button would drop the caption's "...".
        a->setIconText(caption);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(QString());
        return a;
    };
    auto space = [this](const char* name, bool flexible) {
        auto* w = new QWidget(this);
        if (flexible)
            w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        else
            w->setFixedWidth(16);
        QAction* a = addWidget(w);
        a->setObjectName(QString::fromLatin1(name));
        a->setText(QStringLiteral("Untitled"));
        return a;
    };
    save = button("save", QStringLiteral("Save Log..."));
    ToolItem2 = space("ToolItem2", false);
    copy = button("copy", QStringLiteral("Copy"));
    ToolItem1 = space("ToolItem1", true);
    email = button("email", QStringLiteral("Send via E-mail..."));
}

// Re-renders on its own document's log lines only.
class documentLogWindow::Listener : public twNotificationListener {
public:
    explicit Listener(documentLogWindow* w) : window(w) {}
    void notificationReceived(const QString& name, const fw::Variant&, const fw::Variant& poster) override {
        if (!window || name.compare(QLatin1String(crateloomDocument::kLogNotification), Qt::CaseInsensitive) != 0)
            return;
        const auto sender = poster.object<crateloomDocumentSender>();
        if (sender && sender->document.lock() != window->mdocument)
            return;
        window->scheduleRender();
    }
    QPointer<documentLogWindow> window;
};

documentLogWindow::documentLogWindow(QWidget* parent)
    : QMainWindow(parent), m_toolbar(new LogWIndowToolBar(this)), m_viewer(new QTextBrowser),
      m_scroller(new QScrollBar(Qt::Vertical)), m_renderTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("documentLogWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Untitled"));
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    resize(600, 400);
    addToolBar(Qt::TopToolBarArea, m_toolbar);
    connect(m_toolbar, &QToolBar::actionTriggered, this, &documentLogWindow::myToolbar_Action);

    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_viewer->setObjectName(QStringLiteral("HTMLViewer1"));
    m_viewer->setOpenLinks(false);
    m_viewer->setOpenExternalLinks(false);
    // The page's rows as blocks in two columns, laid out by the page's own
    // layout; the viewer owns the document.
    m_viewer->setDocument(report::newLogDocument(m_viewer));
    m_scroller->setObjectName(QStringLiteral("logScroller"));
    m_scroller->setRange(0, 0);
    m_scroller->hide();
    layout->addWidget(m_viewer);
    layout->addWidget(m_scroller);
    setCentralWidget(central);
    connect(m_scroller, &QScrollBar::valueChanged, this, [this] { render(); });
    // The page holds about a view of entries: the wheel moves on to the
    // scroller at the page's ends, and a new height renders anew.
    m_viewer->viewport()->installEventFilter(this);

    // Lines logged in a burst are shown together.
    m_renderTimer->setSingleShot(true);
    m_renderTimer->setInterval(50);
    connect(m_renderTimer, &QTimer::timeout, this, &documentLogWindow::updateLog);

    docframework::attachMenuBar(this);
    AddMenuHandlers();
    m_listener = std::make_shared<Listener>(this);
    twNotificationCenter::listen(m_listener, QString::fromLatin1(crateloomDocument::kLogNotification));
}

documentLogWindow::~documentLogWindow() { twNotificationCenter::stopListening(m_listener.get()); }

void documentLogWindow::AddMenuHandlers() {
    docframework::MenuHandlerTable& table = docframework::menuHandlers(this);
    table.bind(QStringLiteral("FileClose"), [this] {
        close();
        return true;
    });
    table.bind(QStringLiteral("FileSave"), [this] {
        saveLogFile(nullptr);
        return true;
    });
    table.bind(QStringLiteral("EditCopy"), [this] {
        QApplication::clipboard()->setText(prepareLogText());
        return true;
    });
}

void documentLogWindow::setDocument(const std::shared_ptr<crateloomDocument>& document) {
    mdocument = document;
    updateLog();
    QString name;
    if (mdocument)
        name = mdocument->file() ? mdocument->file()->name() : mdocument->name();
    const QString title = QLatin1Char('"') + name + QStringLiteral("\" log");
    setWindowTitle(title);
    tillerset::setFrameAutoSave(this, QString(title).remove(QLatin1Char(' ')));
    show();
}

void documentLogWindow::scheduleRender() {
    if (!m_renderTimer->isActive())
        m_renderTimer->start();
}

void documentLogWindow::readNewLines() {
    // One copy of the log, taken under the document's lock.
    const QString log = mdocument ? mdocument->log() : QString();
    if (m_readFrom.lock() != mdocument || log.size() < m_readUpTo) {
        m_entries.clear();
        m_lastEntryStart = m_readUpTo = 0;
        m_readFrom = mdocument;
    }
    if (log.size() == m_readUpTo)
        return;
    // The last entry read may have gained lines: it is read again with
    // what follows it.
    if (!m_entries.empty())
        m_entries.pop_back();
    const QStringView rest = QStringView(log).mid(m_lastEntryStart);
    std::vector<report::LogEntry> more = report::logEntries(rest.toString());
    m_entries.insert(m_entries.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    // An entry starts at a line with a tab; the one line without a tab
    // that can start one is the log's first.
    const qsizetype tab = rest.lastIndexOf(QLatin1Char('\t'));
    if (tab >= 0) {
        qsizetype start = tab;
        while (start > 0 && rest[start - 1] != QLatin1Char('\n') && rest[start - 1] != QLatin1Char('\r'))
            --start;
        m_lastEntryStart += start;
    }
    m_readUpTo = log.size();
}

qsizetype documentLogWindow::pageEntries() const {
    // A row is at least a line of the page's 10-pixel font and its padding;
    // the window's whole height is taken, so a view not laid out yet still
    // gets enough rows.
    QFont font = m_viewer->font();
    font.setPixelSize(10);
    const int row = std::max(1, QFontMetrics(font).lineSpacing() + 4);
    const int height = std::max(m_viewer->viewport()->height(), this->height());
    return std::clamp<qsizetype>(height / row + 2, 1, kPageEntries);
}

void documentLogWindow::updateLog() {
    m_renderTimer->stop();
    readNewLines();
    const qsizetype total = qsizetype(m_entries.size());
    const qsizetype count = pageEntries();
    const bool long_ = total > count;
    const bool atEnd = m_scroller->value() >= m_scroller->maximum();
    const QSignalBlocker block(m_scroller);
    m_scroller->setVisible(long_);
    // A long log's page is always taller than the view, so the view's scroll
    // bar is there from the start: the page is laid out once, at the width
    // it is shown at, and not again when the bar appears.
    m_viewer->setVerticalScrollBarPolicy(long_ ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    m_scroller->setRange(0, int(std::max<qsizetype>(0, total - count)));
    m_scroller->setPageStep(int(count));
    m_scroller->setSingleStep(1);
    // A reader at the end follows the new lines.
    if (atEnd)
        m_scroller->setValue(m_scroller->maximum());
    render();
}

void documentLogWindow::render() {
    const qsizetype count = pageEntries();
    const bool long_ = qsizetype(m_entries.size()) > count;
    const qsizetype first = long_ ? m_scroller->value() : 0;
    m_page = report::logPage(m_entries, first, count);
    report::fillLogDocument(*m_viewer->document(), m_entries, first, count);
    // At the log's end the newest line is in view, however tall the rows;
    // elsewhere a new page is shown from its top.
    QScrollBar* inner = m_viewer->verticalScrollBar();
    inner->setValue(long_ && m_scroller->value() >= m_scroller->maximum() ? inner->maximum() : inner->minimum());
}

bool documentLogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_viewer->viewport())
        return QMainWindow::eventFilter(watched, event);
    if (event->type() == QEvent::Resize) {
        scheduleRender();
    } else if (event->type() == QEvent::Wheel && m_scroller->isVisible()) {
        const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
        const QScrollBar* inner = m_viewer->verticalScrollBar();
        const bool atTop = inner->value() <= inner->minimum();
        const bool atBottom = inner->value() >= inner->maximum();
        if ((delta > 0 && atTop) || (delta < 0 && atBottom)) {
            // Three entries a notch, at least one for a small turn.
            const int entries = std::max(1, std::abs(delta) * 3 / 120);
            m_scroller->setValue(m_scroller->value() + (delta > 0 ? -entries : entries));
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

QString documentLogWindow::prepareLogText() const { return report::plainLogText(mdocument ? mdocument->log() : QString()); }

QString documentLogWindow::logFileName() const {
    const FileTypeRef type = Otherformats::LogFile();
    QString extension = type ? type->extensions.section(QLatin1Char(';'), 0, 0).trimmed() : QString();
    extension.remove(QLatin1Char('.'));
    if (extension.isEmpty())
        extension = QStringLiteral("log");
    return windowTitle().replace(QLatin1Char('.'), QLatin1Char('_')) + QLatin1Char('.') + extension;
}

bool documentLogWindow::saveLogFile(const fw::FileRef& given) {
    fw::FileRef file = given;
    if (!file) {
        docframework::SaveDialogRequest request;
        request.suggestedFileName = logFileName();
        const FileTypeRef type = Otherformats::LogFile();
        request.fileTypes = type ? type->name : QStringLiteral("Log File");
        request.sheetParent = this;
        file = docframework::dialogs().showSaveDialog(request);
        if (!file)
            return false;
    }
    // Replaced as a whole, never written through a link.
    if (fw::saveAtomically(file->nativePath(), prepareLogText().toUtf8())) {
        docframework::dialogs().showMessageBox(kUnableToWrite(), nullptr);
        return false;
    }
    Halyard2015::showInFinder(file);
    return true;
}

fw::FileRef documentLogWindow::mailFolder() {
    static const QString folder = [] {
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/crateloom-mail-XXXXXX"));
        // mkdtemp makes the folder with mode 0700, under a name no one else has.
        const char* made = ::mkdtemp(pattern.data());
        return made ? QFile::decodeName(made) : QString();
    }();
    return folder.isEmpty() ? nullptr : fw::FileHandle::make(folder);
}

void documentLogWindow::myToolbar_Action(QAction* item) {
    if (!item)
        return;
    const QString name = item->objectName();
    auto is = [&](const char* n) { return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; };
    if (is("save")) {
        saveLogFile(nullptr);
    } else if (is("copy")) {
        QApplication::clipboard()->setText(prepareLogText());
    } else if (is("email")) {
        const fw::FileRef folder = mailFolder();
        const fw::FileRef file = folder ? folder->child(logFileName()) : nullptr;
        if (!file) {
            docframework::dialogs().showMessageBox(kUnableToWrite(), nullptr);
            return;
        }
        if (saveLogFile(file))
            wraprun::mailAttachment(file->nativePath());
    }
}
