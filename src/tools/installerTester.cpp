#include "tools/installerTester.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextEdit>
#include <QThreadPool>
#include <QVBoxLayout>
#include <sys/stat.h>

#include "bridge/FilesAndWorkspace.h"
#include "controls/SmallControls.h"
#include "controls/folderItemListBox.h"
#include "docframework/DialogService.h"
#include "docframework/MenuHandlers.h"
#include "docframework/WindowClasses.h"
#include "framework/HandOver.h"
#include "macos/Foundation.h"
#include "macos/MetadataQuery.h"
#include "macos/NSURL.h"
#include "macos/PlatformRoot.h"
#include "macos/Workspace.h"
#include "nativeui/Dotwell.h"
#include "nativeui/ImageWell.h"
#include "nativeui/NSAnimationContext.h"
#include "services/ShellProcess.h"
#include "services/TWAppleScript.h"
#include "services/TW_Sandbox_Kit.h"
#include "services/twNotificationCenter.h"
#include "services/twNotificationListener.h"
#include "shell/BlockPlugin.h"
#include "shell/ShellServices.h"
#include "shell/ToolWindows.h"
#include "shell/mainMenuBar.h"
#include "wraprun/wrappingWindow.h"

namespace {

const QString kTitlePlaceholder = QStringLiteral("PackageTitle");
const QString kTitleSuffix = QStringLiteral(" \u27E9 ");
const QString kPkgutil = QStringLiteral("/usr/sbin/pkgutil");
const QString kInstaller = QStringLiteral("/usr/sbin/installer");
// A line longer than this is cut in the log: one runaway line of a tool's
// output must not make the log unusable.
constexpr qsizetype kLongestLogLine = 64 * 1024;

QThreadPool& installations() {
    static QThreadPool pool;
    return pool;
}

// The mark of a payload row whose path leads outside the install location.
const QString kLeadsOutside = QStringLiteral("  \u26A0 leads outside the install location");
constexpr int kLeadsOutsideRole = Qt::UserRole + 1;

// An absolute path, or one whose ".." climbs above the payload's root.
bool payloadPathLeadsOutside(const QString& path) {
    if (path.startsWith(QLatin1Char('/')))
        return true;
    int depth = 0;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            --depth;
        else if (part != QLatin1String("."))
            ++depth;
        if (depth < 0)
            return true;
    }
    return false;
}

bool isRegularFile(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QStringList outputLines(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = line.trimmed();
    return lines;
}

// The local item a macOS path names under the platform root, when it exists
// there and leads nowhere outside it.
QString revealablePath(const QString& macPath) {
    if (!macPath.startsWith(QLatin1Char('/')) || macPath.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return QString();
    const QString root = QFileInfo(macos::platformPath(QStringLiteral("/"))).canonicalFilePath();
    const QString local = QFileInfo(macos::platformPath(macPath)).canonicalFilePath();
    if (root.isEmpty() || local.isEmpty())
        return QString();
    if (local != root && !local.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/')))
        return QString();
    return local;
}

// Draws a payload row's folder part dimmed, so the item's own name stands out.
class ContentsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QString text = index.data().toString();
        const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
        // A row that leads outside is drawn whole, in its warning colour.
        if (slash < 0 || (option.state & QStyle::State_Selected) || index.data(kLeadsOutsideRole).toBool()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        plain.text.clear();
        option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter, option.widget);
        const QString folder = text.left(slash + 1);
        const QString name = text.mid(slash + 1);
        QRect r = option.rect.adjusted(4, 0, 0, 0);
        painter->save();
        painter->setFont(option.font);
        painter->setPen(option.palette.color(QPalette::Disabled, QPalette::Text));
        painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, folder);
        r.setLeft(r.left() + option.fontMetrics.horizontalAdvance(folder));
        painter->setPen(option.palette.color(QPalette::Active, QPalette::Text));
        painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, name);
        painter->restore();
    }
};

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, bool link) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont font = label->font();
    if (link) {
        font.setBold(true);
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, QColor(0, 0, 128));
        label->setPalette(p);
        label->setCursor(Qt::PointingHandCursor);
    } else {
        font.setPointSizeF(font.pointSizeF() * 0.85);
    }
    label->setFont(font);
    return label;
}

} // namespace

// The window as the sender of its log lines: a token that a line posted from
// the installation thread carries, and that outlives the window harmlessly.
struct installerTester::Sender : fw::Object {};

struct installerTester::Listener : twNotificationListener {
    explicit Listener(installerTester* w) : window(w) {}
    void notificationReceived(const QString& name, const fw::Variant& first, const fw::Variant& second) override {
        if (window)
            window->notificationReceived(name, first, second);
    }
    QPointer<installerTester> window;
};

// The two pkgutil runs of one package, made on a thread of their own and
// read by the window's thread once that has ended.
struct installerTester::Examination {
    QString signature, payload;
    int signatureCode = 0, payloadCode = 0;
};

installerTester::installerTester(QWidget* parent)
    : QWidget(parent, Qt::Window), m_sender(std::make_shared<Sender>()),
      m_installationDone(std::make_shared<std::atomic<bool>>(true)) {
    setObjectName(QStringLiteral("installerTester"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Untitled"));
    setAcceptDrops(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget(this);
    m_content->setMinimumSize(64, 64);
    outer->addWidget(m_content);
    mainMenuBar::attachTo(this);
    docframework::menuHandlers(this).bind(QStringLiteral("FileClose"), [this] { return close(), true; });

    PagePanel1 = new QStackedWidget(m_content);
    PagePanel1->setObjectName(QStringLiteral("PagePanel1"));
    auto* overview = new QWidget;
    auto* contents = new QWidget;
    auto* logPage = new QWidget;
    for (QWidget* page : {overview, contents, logPage}) {
        page->setAutoFillBackground(true);
        page->installEventFilter(this);
        PagePanel1->addWidget(page);
    }

    ImageWell1 = new ImageWell(overview);
    ImageWell1->setObjectName(QStringLiteral("ImageWell1"));
    ImageWell1->setImageFrameStyle(ImageWell::NoFrame);
    ImageWell1->setImageScaling(ImageWell::ProportionallyUpOrDown);
    packageName = makeLabel(overview, QStringLiteral("packageName"), kTitlePlaceholder, true);
    packageName->installEventFilter(this);
    packageCodeSignature = makeLabel(overview, QStringLiteral("packageCodeSignature"), QStringLiteral("Untitled"), false);
    installedCopiesTitle = makeLabel(overview, QStringLiteral("installedCopiesTitle"),
                                     QStringLiteral("Installed copies of \"<appName>\" on this computer"), false);
    matchingApplications = new folderItemListBox(overview);
    matchingApplications->setObjectName(QStringLiteral("matchingApplications"));
    matchingApplications->setHeaderHidden(true);
    matchingApplications->setColumnType(0, altRowListBox::TypeCheckBox);
    matchingApplications->setDefaultRowHeight(40);
    matchingApplications->setFocusPolicy(Qt::NoFocus);
    // "&&" shows one ampersand, as the caption is meant.
    RunInstaller = new QPushButton(QStringLiteral("Delete Selected && Install"), overview);
    RunInstaller->setObjectName(QStringLiteral("RunInstaller"));
    connect(RunInstaller, &QPushButton::clicked, this, [this] { RunInstaller_Action(); });

    packageContents = new QListWidget(contents);
    packageContents->setObjectName(QStringLiteral("packageContents"));
    packageContents->setSelectionMode(QAbstractItemView::SingleSelection);
    packageContents->setUniformItemSizes(true);
    packageContents->setItemDelegate(new ContentsDelegate(packageContents));
    QFont small = packageContents->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    packageContents->setFont(small);
    fileListBackButton = makeLabel(contents, QStringLiteral("fileListBackButton"), QStringLiteral("\u27E8 Back"), true);
    fileListBackButton->installEventFilter(this);

    log = new QTextEdit(logPage);
    log->setObjectName(QStringLiteral("log"));
    log->setReadOnly(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(10);
    log->setFont(mono);
    log->setLineWrapMode(QTextEdit::WidgetWidth);
    log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    Canvas1 = new cacheCanvas(m_content);
    Canvas1->setObjectName(QStringLiteral("Canvas1"));
    Canvas1->setFocusPolicy(Qt::NoFocus);
    Canvas1->setGeometry(0, -141, 100, 100);
    Canvas1->hide();

    resize(600, 400 + (layout()->menuBar() ? layout()->menuBar()->sizeHint().height() : 0));
    layoutControls();
    updateInstallButton();

    m_listener = std::make_shared<Listener>(this);
    twNotificationCenter::listen(m_listener, QString::fromLatin1(kLogNotification));
}

installerTester::~installerTester() {
    // pkgutil has no way to stop early: a close during the examination waits for it.
    m_examination.join();
    twNotificationCenter::stopListening(m_listener.get());
    // A move to the Trash still in flight keeps its own copy of the block;
    // this window's reference goes with it.
    if (myBlock)
        BlockPlugin::ReleaseBlock(myBlock);
}

void installerTester::layoutControls() {
    const int w = m_content->width();
    const int h = m_content->height();
    if (!Canvas1->isVisible())
        PagePanel1->setGeometry(0, 0, w, h);
    ImageWell1->setGeometry(20, 14, 37, 37);
    packageName->setGeometry(69, 14, qMax(0, w - 89), 20);
    packageCodeSignature->setGeometry(69, 31, qMax(0, w - 89), 20);
    installedCopiesTitle->setGeometry(20, 63, qMax(0, w - 52), 20);
    matchingApplications->setGeometry(0, 89, w, qMax(0, h - 148));
    RunInstaller->setGeometry(w - 203, h - 40, 183, 20);
    packageContents->setGeometry(0, 46, w, qMax(0, h - 46));
    fileListBackButton->setGeometry(20, 14, 100, 20);
    log->setGeometry(0, 0, w, h);
}

void installerTester::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutControls();
}

bool installerTester::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == packageName)
            return packageName_MouseDown();
        if (watched == fileListBackButton)
            return fileListBackButton_MouseDown();
    }
    if (event->type() == QEvent::Resize && watched->parent() == PagePanel1)
        layoutControls();
    return QWidget::eventFilter(watched, event);
}

void installerTester::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void installerTester::dropEvent(QDropEvent* event) {
    // Each dropped package gets a tester of its own: this one keeps the
    // package it examined.
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            ToolWindows::showInstallerTester(fw::FileHandle::make(url.toLocalFile()));
    }
    event->acceptProposedAction();
}

void installerTester::setInstallerPackage(const fw::FileRef& package) {
    if (!package || minstallerPackage)
        return;
    minstallerPackage = package;
    // Named by its package, as every window of a file is: the payload's
    // item (often the editor's own application) names several testers alike.
    setWindowTitle(package->name());
    TW_Sandbox_Kit::setFolderitem(this, package);
    examinePackage();
    updateInstallButton();
}

void installerTester::examinePackage() {
    const QString path = minstallerPackage->nativePath();
    // Only a regular file reaches the tools: a pipe would block them, a
    // folder or a link loop is no package.
    if (!isRegularFile(path)) {
        m_signatureStatus = QStringLiteral("\u201C%1\u201D is not an installer package file.")
                                .arg(QFileInfo(path).fileName());
        packageCodeSignature->setText(m_signatureStatus);
        packageContents->addItem(m_signatureStatus);
        emit examined();
        return;
    }
    Dotwell::setImage(ImageWell1, Dotwell::iconForFile(minstallerPackage));
    // Both runs read the whole package: a large one takes a while.
    m_examination.start(this, [path] {
        Examination examination;
        ShellProcess shell;
        shell.execute(kPkgutil, {QStringLiteral("--check-signature"), path});
        examination.signature = shell.result();
        examination.signatureCode = shell.exitCode();
        shell.execute(kPkgutil, {QStringLiteral("--payload-files"), path});
        examination.payload = shell.result();
        examination.payloadCode = shell.exitCode();
        return examination;
    }, [this](Examination examination) { showExamination(examination); });
    packageCodeSignature->setText(QStringLiteral("Examining the package…"));
}

void installerTester::showExamination(const Examination& examination) {
    const QStringList signature = outputLines(examination.signature);
    m_signatureChecked = examination.signatureCode == 0;
    if (m_signatureChecked) {
        for (const QString& line : signature) {
            if (line.startsWith(QStringLiteral("1. "))) {
                packageCodeSignature->setText(line.mid(3));
                break;
            }
        }
    } else {
        // A signer shown for a package whose check failed would vouch for it.
        for (const QString& line : signature) {
            if (line.startsWith(QStringLiteral("Status:"), Qt::CaseInsensitive)) {
                m_signatureStatus = line;
                break;
            }
        }
        if (m_signatureStatus.isEmpty()) {
            QString first;
            for (const QString& line : signature) {
                if (!line.isEmpty()) {
                    first = line;
                    break;
                }
            }
            m_signatureStatus = QStringLiteral("Status: ") +
                                (first.isEmpty() ? QStringLiteral("the signature could not be checked") : first);
        }
        packageCodeSignature->setText(m_signatureStatus);
    }

    if (examination.payloadCode != 0) {
        // What pkgutil said is no payload: show it, and offer nothing to install.
        QStringList said;
        for (const QString& line : outputLines(examination.payload))
            if (!line.isEmpty())
                said << line;
        packageContents->addItems(said);
        // No title can be taken: the package is named by its file.
        packageName->setText(minstallerPackage->name());
        installedCopiesTitle->setText(QStringLiteral("No installed copies are looked for"));
        updateInstallButton();
        emit examined();
        return;
    }
    m_examinedPackage = true;
    QStringList rows;
    QString title;
    QString firstOutside; // the first entry that leads outside, as the payload holds it
    QList<bool> outside;
    for (const QString& raw : outputLines(examination.payload)) {
        if (raw.isEmpty() || raw == QLatin1String("."))
            continue;
        // A path that is absolute or climbs out is exactly what makes a
        // package hostile: it is shown as the payload holds it, marked, and
        // never taken for the title. (The installer refuses such a package.)
        if (payloadPathLeadsOutside(raw)) {
            if (firstOutside.isEmpty())
                firstOutside = raw;
            rows << raw + kLeadsOutside;
            outside << true;
            continue;
        }
        const QString entry = raw.startsWith(QLatin1String("./")) ? raw.mid(2) : raw;
        if (entry.isEmpty())
            continue;
        if (title.isEmpty()) {
            title = entry;
            continue;
        }
        // Entries outside the title's folder are shown whole.
        rows << (entry.startsWith(title + QLatin1Char('/')) ? entry.mid(title.size()) : entry);
        outside << false;
    }
    packageContents->addItems(rows);
    for (int row = 0; row < packageContents->count(); ++row)
        if (outside.value(row)) {
            QListWidgetItem* item = packageContents->item(row);
            item->setData(kLeadsOutsideRole, true);
            item->setForeground(QColor(200, 0, 0));
        }
    if (title.isEmpty()) {
        // Nothing the payload holds can be installed: the title says so,
        // and no installed copy is looked for.
        packageName->setText(firstOutside.isEmpty()
                                 ? QStringLiteral("The payload holds no item")
                                 : QStringLiteral("The payload holds no safe item (\u201C%1\u201D leads outside)").arg(firstOutside));
        installedCopiesTitle->setText(QStringLiteral("No installed copies are looked for"));
    } else {
        packageName->setText(title);
        QString heading = installedCopiesTitle->text();
        const qsizetype at = heading.indexOf(QStringLiteral("<appName>"));
        if (at >= 0)
            heading.replace(at, 9, title);
        installedCopiesTitle->setText(heading);
    }

    if (!title.isEmpty()) {
        macos::NSMetadataQuery query;
        query.setPredicate(QStringLiteral("kMDItemFSName == ") + macos::NSMetadataQuery::quotedValue(title) +
                           QStringLiteral(" && kMDItemContentType == \"com.apple.application-bundle\""));
        query.runSynchronously();
        for (const QString& found : query.results())
            matchingApplications->addFile(fw::FileHandle::make(found));
    }
    packageName->setText(packageName->text() + kTitleSuffix);
    updateInstallButton();
    emit examined();
}

// The run installs with the installer's store form, which takes only a
// package that passes its signature check: nothing else is offered.
void installerTester::updateInstallButton() {
    RunInstaller->setEnabled(minstallerPackage && m_examinedPackage && m_signatureChecked && !m_runStarted);
    RunInstaller->setToolTip(minstallerPackage && m_examinedPackage && !m_signatureChecked
                                 ? QStringLiteral("Only a package that passes its signature check can be installed.")
                                 : QString());
}

bool installerTester::installationFinished() const { return m_installationDone->load(); }

void installerTester::waitForInstallations() { fw::waitForPool(installations()); }

void installerTester::addLog(const QString& text) {
    twNotificationCenter::send(QString::fromLatin1(kLogNotification), fw::Variant(text), fw::Variant(m_sender));
}

void installerTester::notificationReceived(const QString&, const fw::Variant& first, const fw::Variant& second) {
    if (second.objectRef().get() != m_sender.get())
        return;
    QTextCursor cursor = log->textCursor();
    cursor.insertText(first.toText() + QLatin1Char('\n'));
    log->setTextCursor(cursor);
}

void installerTester::slide(int toPage, bool forward) {
    const int width = m_content->width();
    Canvas1->setCGImageCache(PagePanel1->grab().toImage());
    Canvas1->setGraphicsEffect(nullptr);
    PagePanel1->setCurrentIndex(toPage);
    Canvas1->setGeometry(forward ? PagePanel1->x() : 0, PagePanel1->y(), PagePanel1->width(), PagePanel1->height());
    Canvas1->show();
    Canvas1->raise();
    PagePanel1->move(forward ? width : -width, PagePanel1->y());
    NSAnimationContext* animation = NSAnimationContext::make();
    animation->beginGrouping();
    animation->setDuration(0.5);
    animation->setTimingFunction(QStringLiteral("easeInEaseOut"));
    animation->alter(Canvas1, forward ? -width : width, 0, 0, 0);
    animation->alter(PagePanel1, 0, 0, 0, 0);
    // Hidden at the end either way, so that clicks reach the page.
    animation->hideAtTheEnd(Canvas1);
    animation->transparency(Canvas1, 0);
    animation->endGrouping();
}

bool installerTester::packageName_MouseDown() {
    if (PagePanel1->currentIndex() == 0)
        slide(1, true);
    return false;
}

bool installerTester::fileListBackButton_MouseDown() {
    if (PagePanel1->currentIndex() == 1)
        slide(0, false);
    return false;
}

void installerTester::RunInstaller_Action() {
    if (!minstallerPackage || !m_examinedPackage || !m_signatureChecked || m_runStarted)
        return;
    const QString path = minstallerPackage->nativePath();
    m_runStarted = true;
    updateInstallButton();
    const QString slashes(49, QLatin1Char('/'));
    addLog(slashes);
    addLog(QStringLiteral("//  Testing the installer"));
    addLog(slashes);
    addLog(QString());
    addLog(path);
    slide(2, true);

    macos::AutoreleasePool pool;
    macos::NSMutableArray* recycle = macos::NSMutableArray::array();
    for (int row = 0; row < matchingApplications->topLevelItemCount(); ++row) {
        if (!matchingApplications->cellCheck(matchingApplications->topLevelItem(row), 0))
            continue;
        const fw::FileRef file = matchingApplications->file(row);
        if (!file)
            continue;
        recycle->addObject(macos::NSURL::fileURLWithPath(file->nativePath()));
        addLog(file->nativePath() + QStringLiteral(" marked for deletion."));
    }
    if (recycle->count() == 0) {
        startInstallation();
        return;
    }
    QPointer<installerTester> self(this);
    BlockPlugin::Delegate* completion = BlockPlugin::makeDelegate([self](void* newURLs, void* error) {
        if (self)
            self->URLSRecycled(newURLs, error);
    });
    myBlock = BlockPlugin::CreateBlock(completion);
    // From here the block holds the delegate.
    BlockPlugin::unlockDelegate(completion);
    if (!myBlock) {
        addLog(QStringLiteral("The installed copies were not moved to the Trash: the block plug-in is not available."));
        startInstallation();
        return;
    }
    try {
        macos::NSWorkspace::sharedWorkspace()->recycleURLs(recycle, myBlock);
    } catch (const std::exception& e) {
        BlockPlugin::ReleaseBlock(myBlock);
        myBlock = nullptr;
        addLog(QStringLiteral("The installed copies could not be moved to the Trash (%1).").arg(QString::fromUtf8(e.what())));
        startInstallation();
    }
}

void installerTester::URLSRecycled(void* newURLs, void* error) {
    (void)newURLs;
    if (auto* e = static_cast<macos::NSError*>(error))
        addLog(e->description());
    BlockPlugin::ReleaseBlock(myBlock);
    myBlock = nullptr;
    startInstallation();
}

void installerTester::startInstallation() {
    const QString path = minstallerPackage->nativePath();
    const std::shared_ptr<Sender> sender = m_sender;
    const auto done = m_installationDone;
    done->store(false);
    // The thread touches no window: a closed tester only stops reading.
    fw::startOnPool(installations(), [path, sender, done] {
        auto post = [sender](const QString& text) {
            twNotificationCenter::send(QString::fromLatin1(kLogNotification), fw::Variant(text), fw::Variant(sender));
        };
        // An argument vector: the path reaches the tool as it is.
        const auto script = TWAppleScript::shellScript(
            kInstaller, {QStringLiteral("-store"), QStringLiteral("-pkg"), path, QStringLiteral("-target"), QStringLiteral("/")});
        const QString output = script->execute();
        // A failure is logged as what went wrong, not as the error
        // information's text form.
        const QString failure = script->errorMessage();
        QStringList fields = (failure.isEmpty() ? output : failure).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        if (!fields.isEmpty() && fields.last().isEmpty())
            fields.removeLast();
        for (const QString& field : fields) {
            QString line = field;
            const qsizetype prefix = line.indexOf(QStringLiteral("installer: "));
            if (prefix >= 0)
                line.remove(prefix, 11);
            if (line.size() > kLongestLogLine)
                line = line.left(kLongestLogLine) + QStringLiteral("\u2026");
            post(line);
            if (line.startsWith(QStringLiteral("Bundle "), Qt::CaseInsensitive)) {
                const qsizetype slash = line.indexOf(QLatin1Char('/'));
                const QString local = slash >= 0 ? revealablePath(line.mid(slash)) : QString();
                if (!local.isEmpty()) {
                    QMetaObject::invokeMethod(qApp, [local] { Halyard2015::showInFinder(fw::FileHandle::make(local)); },
                                              Qt::QueuedConnection);
                }
            }
        }
        done->store(true);
    });
}

namespace tools {

void registerInstallerTester() {
    // The run window's "Test Installer" opens the package it made.
    wrappingWindow::installerTesterOpener() = [](const fw::FileRef& package) { ToolWindows::showInstallerTester(package); };
    shell::services().installerTester = [](const fw::FileRef& package) -> QWidget* {
        // One window per package: a package opened again (from the command
        // line while restoration brought its tester back, or twice from the
        // Finder) comes forward in the window that already shows it, shown
        // yet or waiting for the next turn of the event loop.
        if (package) {
            const QString wanted = QFileInfo(package->nativePath()).absoluteFilePath();
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* open = qobject_cast<installerTester*>(top);
                // A closed tester (hidden after it was shown) waits for deletion.
                const bool closed = open && !open->isVisible() && open->testAttribute(Qt::WA_WState_ExplicitShowHide);
                if (open && !closed && open->installerPackage() &&
                    QFileInfo(open->installerPackage()->nativePath()).absoluteFilePath() == wanted)
                    return open;
            }
        }
        auto* tester = new installerTester;
        tester->setInstallerPackage(package);
        return tester;
    };
    WindowClasses::registerWindowClass(QString::fromLatin1(WindowClasses::kInstallerTester),
                                       []() -> QWidget* { return new installerTester; });
    // An administrator command can't be withdrawn: the program waits for it.
    if (qApp)
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { installerTester::waitForInstallations(); });
}

} // namespace tools
