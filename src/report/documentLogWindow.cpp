#include "report/documentLogWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <cstdlib>

#include "bridge/FilesAndWorkspace.h"
#include "docframework/DialogService.h"
#include "docframework/FileTypes.h"
#include "docframework/MenuHandlers.h"
#include "document/crateloomDocument.h"
#include "framework/SafeFiles.h"
#include "nativeui/FrameAutoSave.h"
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
    m_scroller->setObjectName(QStringLiteral("logScroller"));
    m_scroller->setRange(0, 0);
    m_scroller->hide();
    layout->addWidget(m_viewer);
    layout->addWidget(m_scroller);
    setCentralWidget(central);
    connect(m_scroller, &QScrollBar::valueChanged, this, [this] { render(); });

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

void documentLogWindow::updateLog() {
    m_renderTimer->stop();
    // One copy of the log, taken under the document's lock.
    m_entries = report::logEntries(mdocument ? mdocument->log() : QString());
    const qsizetype total = qsizetype(m_entries.size());
    const bool long_ = total > kPageEntries;
    const bool atEnd = m_scroller->value() >= m_scroller->maximum();
    const QSignalBlocker block(m_scroller);
    m_scroller->setVisible(long_);
    m_scroller->setRange(0, int(std::max<qsizetype>(0, total - kPageEntries)));
    m_scroller->setPageStep(int(kPageEntries));
    m_scroller->setSingleStep(int(kPageEntries / 10));
    // A reader at the end follows the new lines.
    if (atEnd)
        m_scroller->setValue(m_scroller->maximum());
    render();
}

void documentLogWindow::render() {
    const qsizetype first = m_scroller->isVisible() || qsizetype(m_entries.size()) > kPageEntries ? m_scroller->value() : 0;
    m_page = report::logPage(m_entries, first, kPageEntries);
    // The text view takes a table's width and padding from its attributes
    // only, not from the page's style sheet; what it is given says the same.
    QString shown = m_page;
    shown.replace(QLatin1String("<table cellspacing=\"0\">"),
                  QLatin1String("<table cellspacing=\"0\" cellpadding=\"2\" width=\"100%\">"));
    shown.replace(QLatin1String("<td class=\"dateCol\">"), QLatin1String("<td class=\"dateCol\" width=\"80\">"));
    m_viewer->setHtml(shown);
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
