#include "wraprun/wrappingWindow.h"

#include "docframework/DocServices.h"

#include "document/scriptEditor.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/FilesAndWorkspace.h"
#include "bridge/NSDictionary.h"
#include "bridge/VersionNumbers.h"
#include "controls/blackNotification.h"
#include "nativeui/Dotwell.h"
#include "nativeui/FrameAutoSave.h"
#include "nativeui/NSAnimationContext.h"
#include "nativeui/NativeControls.h"
#include "controls/PlainText.h"
#include "controls/groupListBox.h"
#include "controls/multiErrorDialog.h"
#include "docframework/AppleEvent.h"
#include "docframework/DialogService.h"
#include "docframework/EventIntake.h"
#include "docframework/MenuHandlers.h"
#include "docframework/TWDocBasedWindow.h"
#include "framework/SafeFiles.h"
#include "document/DocumentServices.h"
#include "document/ScriptConsent.h"
#include "document/crateloomDocument.h"
#include "document/otherOptions.h"
#include "framework/SystemLog.h"
#include "macos/Foundation.h"
#include "macos/UserDefaults.h"
#include "macos/Workspace.h"
#include "services/TWBookmark.h"
#include "wraprun/DestinationCheck.h"
#include "wraprun/RunDisplays.h"
#include "wraprun/StepTools.h"
#include "wraprun/setQuanrantine.h"

namespace wrappingWindow {

QString kMacAppStoreRejectionReason() { return QStringLiteral("Mac App Store Rejection Reason"); }
QString kFixesAppliedToTheApplication() { return QStringLiteral("Automatic fixes applied to the application"); }
QString kCritialIssuesThatNeedFixing() { return QStringLiteral("Critical Issues that need fixing"); }
QString kPotentialIssues() { return QStringLiteral("Potential Issues"); }
QString kMustNotifyAppleWhyTheseEntitlementAreUsed() {
    return QStringLiteral("When submitting you must notify Apple why these are required.");
}
QString kWrappingCompleted() { return QStringLiteral("Wrapping completed in <time>"); }
QString kTestApplication() { return QStringLiteral("Test Application"); }
QString kTestInstaller() { return QStringLiteral("Test Installer"); }
QString kSubmitToApple() { return QStringLiteral("Open \"Application Loader\""); }
QString kMail() { return QStringLiteral("Email"); }
QString kPackageTypeInstaller() { return QStringLiteral("Installer"); }
QString kPackageTypeZipFile() { return QStringLiteral("Zip File"); }

QSize ElidedLine::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

QString ElidedLine::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, contentsRect().width()));
}

void ElidedLine::paintEvent(QPaintEvent*) {
    const QString shown = shownText();
    const QString tip = shown == text() ? QString() : text();
    if (toolTip() != tip)
        setToolTip(tip);
    QPainter g(this);
    style()->drawItemText(&g, contentsRect(), int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

namespace {
// An unattended run that did not wrap (not started, aborted, cancelled or
// broken off) ends the program with exit code 1, so that the build script
// that asked for the run can tell.
void noteUnattendedRunDidNotWrap() { docframework::setExitCode(1); }
} // namespace

OutsideChecker& outsideChecker() {
    // Another maker's application that checks a finished application; the
    // actions menu offers it once the registry finds it installed.
    static OutsideChecker checker{QStringLiteral("com.appchecker.app-checker"), QStringLiteral("App Checker")};
    return checker;
}

bool displayPreference(const QString& key) {
    auto* defaults = macos::NSUserDefaults::standardUserDefaults();
    macos::NSDictionary* prefs = defaults ? defaults->dictionaryForKey(QStringLiteral("wrappingPreferences")) : nullptr;
    auto* number = prefs ? dynamic_cast<macos::NSNumber*>(prefs->objectForKey(key)) : nullptr;
    return number && number->boolValue();
}

QString completionTime(double seconds) {
    const qint64 whole = qint64(seconds < 0 ? 0 : seconds);
    if (whole < 60)
        return Halyard2014::kSeconds().replace(QStringLiteral("<x>"), QString::number(whole));
    return Halyard2014::asTime(double(whole), Halyard2014::timeFormat::clock);
}

namespace {

const QString kApplicationLoaderIdentifier = QStringLiteral("com.apple.itunes.connect.ApplicationLoader");

// The quarantining agent: this program's own name.
QString applicationName() { return tillerset::localizedAppName(); }


// The tick of successful and signed rows; the style's own when the
// resources lack the picture.
const DWPicture& signedFilesIcon() {
    static const DWPicture picture = [] {
        if (auto named = Dotwell::imageNamed(QStringLiteral("borderlessTick48")))
            return *named;
        const QIcon tick = QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
        const QImage normal = tick.pixmap(16, 16).toImage();
        const QImage twice = tick.pixmap(32, 32).toImage();
        return Dotwell::pictureFrom(&normal, &twice);
    }();
    return picture;
}

struct GroupKind {
    QString heading;
    DWPicture icon;
    bool exposed;
    QString one, many;
};

std::optional<GroupKind> groupKind(int type) {
    switch (type) {
    case RunContext::kMASRejection: return GroupKind{kMacAppStoreRejectionReason(), groupListBox::stopIcon(), true, "Reason", "Reasons"};
    case RunContext::kAutoFix: return GroupKind{kFixesAppliedToTheApplication(), groupListBox::noteIcon(), false, "Fix", "Fixes"};
    case RunContext::kCriticalError: return GroupKind{kCritialIssuesThatNeedFixing(), groupListBox::stopIcon(), true, "Issue", "Issues"};
    case RunContext::kPotentialIssue: return GroupKind{kPotentialIssues(), groupListBox::cautionIcon(), true, "Issue", "Issues"};
    case RunContext::kAppleEntitlement:
        return GroupKind{kMustNotifyAppleWhyTheseEntitlementAreUsed(), groupListBox::noteIcon(), true, "Entitlement", "Entitlements"};
    case RunContext::kRemovedFile:
        return GroupKind{QStringLiteral("Files altered whilst cleaning up the application"), groupListBox::noteIcon(), false, "Item", "Items"};
    case RunContext::kCodeSigned:
        return GroupKind{QStringLiteral("Files that were code signed"), signedFilesIcon(), false, "Item", "Items"};
    case RunContext::kPermissionCorrected:
        return GroupKind{QStringLiteral("Permissions corrected for these items"), groupListBox::noteIcon(), false, "Item", "Items"};
    case RunContext::kRetinaAsset:
        return GroupKind{QStringLiteral("Retina Asset Warnings"), groupListBox::cautionIcon(), true, "Issue", "Issues"};
    default: return std::nullopt;
    }
}

QString displayText(const QString& text) { return QString(text).replace(QStringLiteral("&&"), QStringLiteral("&")); }

// A borderless button with a named picture, or the style's own when the
// picture is not there.
QToolButton* smallButton(QWidget* parent, const QString& picture, QStyle::StandardPixmap fallback, const QString& tip) {
    auto* button = new QToolButton(parent);
    if (const auto named = Dotwell::imageNamed(picture))
        Dotwell::setIcon(button, named);
    else
        button->setIcon(parent->style()->standardIcon(fallback));
    tillerset::bordered(button, false);
    tillerset::alpha(button, 0.8f);
    button->setFixedSize(24, 22);
    button->setToolTip(tip);
    return button;
}

// A named picture as an icon; the style's own when there is no such picture.
QIcon namedIcon(const QString& name, QStyle::StandardPixmap fallback) {
    if (const auto picture = Dotwell::imageNamed(name)) {
        const QIcon icon = Dotwell::icon(*picture, QApplication::palette());
        if (!icon.isNull())
            return icon;
    }
    return QApplication::style()->standardIcon(fallback);
}

// A row's picture: the item's icon at 16 x 16 points.
std::optional<DWPicture> rowIcon(const fw::FileRef& item) {
    auto icon = item ? Dotwell::iconForFile(item) : std::nullopt;
    if (icon)
        Dotwell::setSize(*icon, 16, 16);
    return icon;
}

constexpr int kNoticesHeight = 214;

} // namespace

Window::Window(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Untitled"));
    setWindowModality(Qt::WindowModal);
    // Shown, never run in a loop of its own: a link that arrives meanwhile
    // opens its document beside it.
    EventIntake::letEventsPass(this);
    setMinimumSize(64, 64);
    auto* outer = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    m_wheel = new ProgressWheel(this);
    m_wheel->setObjectName(QStringLiteral("ProgressWheel1"));
    m_wheel->setFixedSize(32, 32);
    // The result icon is painted where the wheel was.
    QSizePolicy keepPlace = m_wheel->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_wheel->setSizePolicy(keepPlace);
    top->addWidget(m_wheel, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    m_progressTitle = new QLabel(QStringLiteral("Preparing to wrap..."), this);
    QFont titleFont = m_progressTitle->font();
    titleFont.setBold(true);
    m_progressTitle->setFont(titleFont);
    m_progressSubTitle = new ElidedLine(this);
    QFont small = m_progressSubTitle->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_progressSubTitle->setFont(small);
    m_progressSubTitle->setTextFormat(Qt::PlainText);
    m_progressTitle->setTextFormat(Qt::PlainText);
    m_steps = new QProgressBar(this);
    m_steps->setObjectName(QStringLiteral("stepProgress"));
    m_steps->setRange(0, 1);
    m_steps->setValue(0);
    m_steps->setTextVisible(false);
    m_steps->setFixedHeight(8);
    texts->addWidget(m_progressTitle);
    texts->addWidget(m_progressSubTitle);
    texts->addWidget(m_steps);
    top->addLayout(texts, 1);
    m_identity = identityMenu::makePopup(0, this);
    if (m_identity) {
        m_identity->setObjectName(QStringLiteral("identityDisplay"));
        // Display only; at least its designed width, wider when the name needs it.
        m_identity->setEnabled(false);
        m_identity->setMinimumSize(144, 32);
        m_identity->setMaximumHeight(32);
        m_identity->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_identity->setFocusPolicy(Qt::NoFocus);
        m_identity->hide();
        top->addWidget(m_identity, 0, Qt::AlignTop);
    }
    outer->addLayout(top);

    m_notices = new groupListBox(this);
    m_notices->setObjectName(QStringLiteral("notices"));
    m_notices->setMinimumHeight(kNoticesHeight);
    // A long path keeps its start and shows the rest in the row's tip.
    m_notices->setTextElideMode(Qt::ElideRight);
    m_notices->viewport()->installEventFilter(this);
    m_notices->hide();
    connect(m_notices, &groupListBox::updateGroupSummary, this, [this](listboxGroup* g) { updateGroupSummary(g); });
    connect(m_notices, &groupListBox::paintItem, this, &Window::paintNoticeItem);
    connect(m_notices, &groupListBox::paintGroup, this, &Window::paintNoticeGroup);
    outer->addWidget(m_notices, 1);

    auto* bottom = new QHBoxLayout();
    m_popout = smallButton(this, QStringLiteral("hide-left-Template"), QStyle::SP_TitleBarNormalButton,
                           QStringLiteral("Popout the report from this window"));
    m_popout->setEnabled(false);
    m_viewLog = smallButton(this, QStringLiteral("NSImageNameQuickLookTemplate"), QStyle::SP_FileDialogContentsView,
                            QStringLiteral("View more detailed Log"));
    m_reveal = smallButton(this, QStringLiteral("NSImageNameRevealFreestandingTemplate"), QStyle::SP_DirOpenIcon,
                           QStringLiteral("Show In Finder"));
    m_reveal->setEnabled(false);
    m_test = smallButton(this, QStringLiteral("NSActionTemplate"), QStyle::SP_ArrowDown, QString());
    m_test->setFixedSize(40, 22);
    m_testMenu = new QMenu(m_test);
    m_test->setMenu(m_testMenu);
    // A pull-down: its first row is the title, never one of the actions.
    m_testMenu->addAction(QString());
    tillerset::setPullsDown(m_test, true);
    Dotwell::setIcon(m_test, 0, Dotwell::imageNamed(QStringLiteral("NSActionTemplate")));
    m_test->setEnabled(false);
    for (QWidget* w : {static_cast<QWidget*>(m_popout), static_cast<QWidget*>(m_viewLog), static_cast<QWidget*>(m_reveal),
                       static_cast<QWidget*>(m_test)})
        bottom->addWidget(w);
    bottom->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setFixedWidth(80);
    m_cancel->setAutoDefault(false);
    bottom->addWidget(m_cancel);
    outer->addLayout(bottom);

    connect(m_cancel, &QPushButton::clicked, this, [this] { cancelRun(); });
    // The window is modal over its document's window, whose menu bar it then
    // can't reach: it carries the bar itself, and its two commands come here.
    docframework::MenuHandlerTable& handlers = docframework::menuHandlers(this);
    for (const QString& name : {QStringLiteral("FileClose"), QStringLiteral("ViewLogdata")})
        handlers.bind(name, [this, name] { return handleMenuItem(name); });
    if (!docframework::attachMenuBar(this)) {
        // No shared bar (no application object yet): File > Close's shortcut
        // is the window's own. With the bar it is the bar's, and a second
        // item of that shortcut would make it ambiguous.
        auto* closeItem = new QAction(this);
        closeItem->setShortcut(QKeySequence::Close);
        closeItem->setShortcutContext(Qt::WindowShortcut);
        connect(closeItem, &QAction::triggered, this, [this] { handleMenuItem(QStringLiteral("FileClose")); });
        addAction(closeItem);
    }
    connect(m_viewLog, &QToolButton::clicked, this, [this] {
        if (auto doc = m_document.lock())
            doc->showLogWindow();
    });
    connect(m_reveal, &QToolButton::clicked, this, [this] {
        if (m_engine && m_engine->run().wrappedApplication)
            Halyard2015::showInFinder(m_engine->run().wrappedApplication);
    });
    connect(m_popout, &QToolButton::clicked, this, [this] { popout(); });
    connect(m_testMenu, &QMenu::triggered, this, [this](QAction* a) {
        if (a != m_testMenu->actions().value(0))
            chooseAction(a->text());
    });
    // The place and width come back from the last run window; the height
    // always starts without the results list, which grows it when needed.
    resize(550, 331 - kNoticesHeight + 40);
    tillerset::setFrameAutoSave(this, QStringLiteral("wrappingWindow"));
    resize(width(), 331 - kNoticesHeight + 40);
}

Window::~Window() {
    if (m_engine) {
        m_engine->cancel();
        m_engine->wait();
    }
}

void Window::start(std::unique_ptr<WrapEngine> engine, const std::shared_ptr<crateloomDocument>& document) {
    m_engine = std::move(engine);
    m_document = document;
    m_workerEnded = false;
    // Named after the document, as its window is.
    QString title = document ? document->name() : QString();
    if (title.isEmpty() && m_engine->run().document->file)
        title = m_engine->run().document->file->name();
    if (!title.isEmpty())
        setWindowTitle(title);
    const QString identity = m_engine->run().identity;
    if (m_identity) {
        m_identity->setTransparent(true);
        if (!identity.isEmpty()) {
            m_identity->setSigningIdentity(identity);
            m_identity->show();
        } else {
            m_identity->hide();
        }
    }
    connect(m_engine.get(), &WrapEngine::message, this,
            [this](int type, const fw::Variant& value) { notificationReceived(type, value); }, Qt::QueuedConnection);
    connect(m_engine.get(), &WrapEngine::progress, this,
            [this](int done, int total) {
                if (m_finished)
                    return;
                m_steps->setRange(0, std::max(1, total));
                m_steps->setValue(std::min(done, total));
            },
            Qt::QueuedConnection);
    connect(m_engine.get(), &WrapEngine::banner, this,
            [this](const QString& title, const QString& subtitle) {
                // Once the user pressed Cancel the run is not announced,
                // however far it had got.
                if (m_cancelPressed)
                    return;
                // The application's name and the line art of its icon.
                auto entry = fw::Dictionary::make();
                entry->setValue(fw::Variant("title"), fw::Variant(title));
                entry->setValue(fw::Variant("subTitle"), fw::Variant(subtitle));
                macos::id art = nullptr;
                if (auto doc = m_document.lock(); doc && doc->file())
                    if (macos::id icon = Halyard2015::iconForFile(doc->file()))
                        art = blackNotification::convertIcon(icon);
                if (art)
                    entry->setValue(fw::Variant("icon"), fw::Variant(fw::Pointer{art}));
                blackNotification::post(entry);
                if (art)
                    art->release();
            },
            Qt::QueuedConnection);
    connect(m_engine.get(), &WrapEngine::finished, this,
            [this](bool cancelled, const QString& error) { workerFinished(cancelled, error); }, Qt::QueuedConnection);
    m_engine->start();
}

void Window::notificationReceived(int type, const fw::Variant& value) {
    switch (type) {
    case RunContext::kProgress: m_progressSubTitle->setText(displayText(value.isText() ? value.get<QString>() : QString())); break;
    case RunContext::kPhaseTitle: m_progressTitle->setText(displayText(value.isText() ? value.get<QString>() : QString())); break;
    case RunContext::kSuccessRow:
        m_notices->addNonGroupItem(displayText(value.isText() ? value.get<QString>() : QString()), signedFilesIcon());
        break;
    case RunContext::kDocumentUpdated:
        if (auto doc = m_document.lock())
            m_engine->run().applyWriteBacks(*doc);
        else if (m_engine)
            m_engine->run().abandonWriteBacks();
        break;
    case RunContext::kFinished: {
        double seconds = 0;
        try {
            seconds = value.isNumber() ? value.toDouble() : 0;
        } catch (...) {
            seconds = 0; // a finish without its time still finishes
        }
        complete(seconds);
        break;
    }
    default:
        if (groupKind(type))
            addGroupedRow(type, value);
        break;
    }
}

void Window::addGroupedRow(int type, const fw::Variant& value) {
    const GroupKind kind = *groupKind(type);
    QString text;
    std::optional<DWPicture> picture;
    if (value.isText()) {
        text = value.get<QString>();
    } else if (auto pair = value.array(); pair && pair->size() > 0) {
        text = pair->at(0).isText() ? pair->at(0).get<QString>() : QString();
        // A signed item comes with its icon.
        if (type == RunContext::kCodeSigned && pair->size() > 1)
            if (const auto icon = pair->at(1).object<RunPicture>())
                picture = icon->picture;
    }
    if (text.startsWith(QStringLiteral("/Contents/"), Qt::CaseInsensitive))
        text = text.mid(9);
    if (!m_notices->hasGroup(kind.heading)) {
        auto group = std::make_shared<listboxGroup>(kind.heading);
        group->exposed = kind.exposed;
        group->icon = kind.icon;
        m_notices->addGroup(group);
        if (!m_notices->isVisible() && m_notices->isHidden()) {
            m_notices->show();
            // The window grows downwards by the list's height, animated
            // where animations run.
            const QRect frame = geometry();
            NSAnimationContext::make()->alter(this, frame.left(), frame.top(), frame.width(),
                                              frame.height() + kNoticesHeight);
        }
    }
    m_notices->additemToGroup(kind.heading, displayText(text), picture);
    updateRowTips(true);
}

void Window::updateRowTips(bool newestOnly) {
    const QFontMetrics metrics(m_notices->font());
    const int width = m_notices->viewport()->width();
    auto tip = [&](QTreeWidgetItem* row, int depth) {
        const QString text = row->text(0);
        // The room the row's text has: the width less the indentation, the
        // branch and icon, and the margins.
        const int room = width - m_notices->indentation() * (depth + 1) - m_notices->iconSize().width() - 12;
        const QString wanted = metrics.horizontalAdvance(text) <= room ? QString() : text;
        if (row->toolTip(0) != wanted)
            row->setToolTip(0, wanted);
    };
    for (int i = 0; i < m_notices->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = m_notices->topLevelItem(i);
        tip(top, 0);
        // Rows join their group at its end: after an addition only the last
        // row of each group can be new.
        const int first = newestOnly ? std::max(0, top->childCount() - 1) : 0;
        for (int k = first; k < top->childCount(); ++k)
            tip(top->child(k), 1);
    }
}

bool Window::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_notices->viewport() && event->type() == QEvent::Resize)
        updateRowTips(false);
    return QDialog::eventFilter(watched, event);
}

QString Window::kWrappingCancelled() { return QStringLiteral("Wrapping cancelled by the user."); }

bool Window::handleMenuItem(const QString& name) {
    if (name.compare(QLatin1String("FileClose"), Qt::CaseInsensitive) == 0) {
        close();
        return true;
    }
    if (name.compare(QLatin1String("ViewLogdata"), Qt::CaseInsensitive) == 0) {
        if (auto doc = m_document.lock())
            doc->showLogWindow();
        return true;
    }
    return false;
}

void Window::updateGroupSummary(listboxGroup* group) {
    const qsizetype count = qsizetype(group->item.size());
    const QString number = QLocale().toString(qlonglong(count));
    for (int type : {1, 3, 4, 5, 6, 8, 9, 10, 12}) {
        const GroupKind kind = *groupKind(type);
        if (kind.heading.compare(group->heading, Qt::CaseInsensitive) != 0)
            continue;
        group->summary = number + QLatin1Char(' ') + (count == 1 ? kind.one : kind.many);
        if (type == RunContext::kRemovedFile && m_engine)
            group->summary += QStringLiteral(", ") + Halyard2015::AsFileSize(double(m_engine->run().recoveredSpace.load()));
        return;
    }
}

void Window::paintNoticeItem(const std::optional<DWPicture>& icon, const QString& text, QPainter& g, const QSize& cell,
                             int& x, int& y, QTreeWidgetItem* row, bool& painted) {
    painted = true;
    if (icon) {
        Dotwell::drawPicture(g, *icon, x, (cell.height() - 16) / 2, 16, 16, 0, 0, -1, -1);
        x += 22;
    }
    const QFontMetrics metrics = g.fontMetrics();
    const QString line = controls::oneLine(text);
    const int room = std::max(0, cell.width() - x);
    if ((line != text || metrics.horizontalAdvance(line) > room) && row && row->toolTip(0).isEmpty())
        row->setToolTip(0, controls::plainToolTip(text));
    // What does not fit ends in an ellipsis; the whole text is the row's tip.
    const QString shown = metrics.elidedText(line, Qt::ElideRight, room);
    if (text.startsWith(QLatin1Char('/')) && row && !row->isSelected()) {
        // The folder part dimmed, as far as it is shown.
        const bool elided = shown != line;
        const qsizetype kept = elided ? shown.size() - 1 : shown.size(); // less the ellipsis
        const qsizetype cut = std::min(line.lastIndexOf(QLatin1Char('/')) + 1, kept);
        const QString folder = shown.left(cut);
        const QPen normal = g.pen();
        g.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        g.drawText(x, y, folder);
        g.setPen(normal);
        g.drawText(x + metrics.horizontalAdvance(folder), y, shown.mid(cut));
        return;
    }
    g.drawText(x, y, shown);
}

void Window::paintNoticeGroup(listboxGroup* group, QPainter& g, const QSize& cell, int& x, int& y, QTreeWidgetItem*,
                              bool& painted) {
    painted = true;
    if (group->icon) {
        Dotwell::drawPicture(g, *group->icon, x, (cell.height() - 16) / 2, 16, 16, 0, 0, -1, -1);
        x += 22;
    }
    g.drawText(x, y, controls::oneLine(group->heading));
    if (group->summary.isEmpty())
        return;
    const QFontMetrics metrics = g.fontMetrics();
    const QString shown = QStringLiteral("  ") + controls::oneLine(group->summary);
    const int boxWidth = metrics.horizontalAdvance(shown + QStringLiteral("  "));
    const int boxHeight = metrics.height() + 4;
    const int left = cell.width() - boxWidth - 8;
    const int top = (cell.height() - boxHeight) / 2;
    g.drawText(left, top + metrics.ascent() + 2, shown);
}

void Window::complete(double seconds) {
    m_finished = true;
    m_wheel->hide();
    m_steps->setValue(m_steps->maximum());
    m_progressTitle->setText(QString(kWrappingCompleted()).replace(QStringLiteral("<time>"), completionTime(seconds)));
    m_popout->setEnabled(!m_notices->isHidden());
    buildActionMenu();
    WrapRun& run = m_engine->run();
    if (run.aborted.load() == RunContext::notAborted) {
        m_progressSubTitle->clear();
        m_resultIcon = namedIcon(QStringLiteral("borderlessTick48"), QStyle::SP_DialogApplyButton);
    } else {
        m_progressTitle->setText(QStringLiteral("Wrapping Aborted"));
        m_progressSubTitle->setText(QStringLiteral("Major errors found."));
        m_resultIcon = namedIcon(QStringLiteral("NSImageNameCaution"), QStyle::SP_MessageBoxWarning);
        run.encounteredErrors = true;
        if (run.wrappingAction == WrapRun::kUnattendedWrap)
            noteUnattendedRunDidNotWrap();
        QApplication::alert(this, 0);
    }
    m_cancel->setText(QStringLiteral("Close"));
    update();
    if (run.wrappingAction != WrapRun::kUnattendedWrap)
        return;
    if (!run.encounteredErrors) {
        unattendedClose();
        return;
    }
    // Nobody may be at the screen: the log says how the run ended and why
    // its window waits.
    fw::systemLog(QStringLiteral("wrappingWindow: ") + windowTitle() + QStringLiteral(": ") + m_progressTitle->text() +
                  QStringLiteral("; the window stays open with the issues found."));
}

QString Window::writeRunLog(const fw::FileRef& folder, const QString& text) {
    if (!folder)
        return QStringLiteral("no destination folder");
    // Appended in place, never through a link, and only to a regular file.
    if (const auto error = fw::appendToRegularFile(folder->nativePath() + QStringLiteral("/wrapping.log"), text.toUtf8()))
        return error->message;
    return {};
}

void Window::unattendedClose() {
    fw::systemLog(QStringLiteral("wrappingWindow.notificationReceived hide Window"));
    auto doc = m_document.lock();
    const QString text = doc ? doc->log() : QString();
    const fw::FileRef app = m_engine->run().wrappedApplication;
    const QString failure = writeRunLog(app ? app->parent() : m_engine->run().targetFolder, text);
    if (!failure.isEmpty()) {
        // The run's results stay on screen with the reason.
        m_engine->run().encounteredErrors = true;
        notificationReceived(RunContext::kPotentialIssue, fw::Variant(QStringLiteral("Unable to write wrapping.log: ") + failure));
        return;
    }
    hide();
    m_closeDocumentWindow = true;
    m_closeWhenEnded = true;
    if (m_workerEnded)
        close();
}

void Window::cancelRun() {
    if (m_workerEnded) {
        close();
        return;
    }
    m_closeWhenEnded = true;
    m_cancelPressed = true;
    m_cancel->setEnabled(false);
    // Said while the run stops and removes what it made.
    m_progressTitle->setText(kWrappingCancelled());
    m_progressSubTitle->clear();
    m_engine->cancel();
}

void Window::workerFinished(bool cancelled, const QString& error) {
    m_workerEnded = true;
    if ((cancelled || !error.isEmpty()) && isUnattended())
        noteUnattendedRunDidNotWrap();
    auto doc = m_document.lock();
    if (cancelled && doc)
        doc->addLogMessage(kWrappingCancelled());
    if (!error.isEmpty()) {
        fw::systemLog(QStringLiteral("UnhandledException: ") + error);
        const QString text = QStringLiteral("An error ended the run: ") + error;
        if (m_engine->run().wrappingAction == WrapRun::kUnattendedWrap) {
            if (doc)
                doc->addLogMessage(text);
        } else {
            docframework::dialogs().showMessageBox(text, this);
        }
    }
    emit runEnded();
    if (m_closeWhenEnded)
        close();
    // After this run's own ending, so that a run that waited starts on a
    // window that has settled.
    for (std::function<void()>& start : std::exchange(m_waitingRuns, {}))
        QTimer::singleShot(0, qApp, std::move(start));
}

bool Window::isUnattended() const { return m_engine && m_engine->run().wrappingAction == WrapRun::kUnattendedWrap; }

void Window::startWhenEnded(std::function<void()> start) {
    m_runsWaited = true;
    m_waitingRuns.push_back(std::move(start));
}

void Window::closeEvent(QCloseEvent* event) {
    if (!m_workerEnded) {
        // File > Close and quitting stop the run first; the window goes
        // once the worker has ended.
        m_closeWhenEnded = true;
        m_engine->cancel();
        event->ignore();
        hide();
        return;
    }
    if (m_engine && !m_finished)
        m_engine->run().abandonWriteBacks();
    if (m_closeDocumentWindow)
        fw::systemLog(QStringLiteral("wrappingWindow.notificationReceived close Wrapping Window"));
    // Not the dialog's own handling: it would reject, which is Cancel here,
    // whose close nested in this one leaves the window up and the close
    // refused, and a quit (a termination request included) stops at it.
    event->accept();
    emit closedAfterRun();
    if (m_closeDocumentWindow && m_runsWaited) {
        fw::systemLog(QStringLiteral("wrappingWindow: ") + windowTitle() +
                      QStringLiteral(": the document's window stays open for the run that waits"));
    } else if (m_closeDocumentWindow) {
        fw::systemLog(QStringLiteral("wrappingWindow.notificationReceived close document window"));
        if (auto doc = m_document.lock(); doc && doc->window())
            doc->window()->close();
    }
    deleteLater();
}

void Window::reject() { cancelRun(); }

void Window::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    if (!m_resultIcon.isNull() && m_wheel->isHidden()) {
        QPainter painter(this);
        m_resultIcon.paint(&painter, m_wheel->geometry());
    }
}

void Window::buildActionMenu() {
    WrapRun& run = m_engine->run();
    const fw::FileRef app = run.wrappedApplication;
    if (!app || !app->exists())
        return;
    m_test->setEnabled(true);
    m_reveal->setEnabled(true);
    const auto appIcon = rowIcon(app);
    auto addRow = [this](const QString& text, const std::optional<DWPicture>& icon) {
        m_testMenu->addAction(text);
        Dotwell::setIcon(m_test, int(m_testMenu->actions().size()) - 1, icon);
    };
    addRow(!run.identity.isEmpty() && !run.buildingForMAS ? RunContext::kTestApplicationWithQuarantine() : kTestApplication(),
           appIcon);
    const OutsideChecker& checker = outsideChecker();
    if (!checker.bundleIdentifier.isEmpty() && !checker.displayName.isEmpty() &&
        !Halyard2015::NSWorkspaceAbsolutePathForAppBundleWithIdentifier(checker.bundleIdentifier).isEmpty())
        addRow(QStringLiteral("Check with \"") + checker.displayName + QStringLiteral("\""),
               rowIcon(fw::FileHandle::make(
                   Halyard2015::NSWorkspaceAbsolutePathForAppBundleWithIdentifier(checker.bundleIdentifier))));
    const fw::FileRef package = run.packagedApplication;
    if (package && package->exists()) {
        const bool installer = QFileInfo(package->name()).suffix().compare(QStringLiteral("pkg"), Qt::CaseInsensitive) == 0;
        if (installer) {
            m_testMenu->addSeparator();
            addRow(kTestInstaller(), rowIcon(package));
            const QString loader = Halyard2015::NSWorkspaceAbsolutePathForAppBundleWithIdentifier(kApplicationLoaderIdentifier);
            if (!loader.isEmpty())
                addRow(kSubmitToApple(), rowIcon(fw::FileHandle::make(loader)));
        }
        addRow(kMail() + QLatin1Char(' ') + (installer ? kPackageTypeInstaller() : kPackageTypeZipFile()),
               rowIcon(fw::FileHandle::make(QStringLiteral("/Applications/Mail.app"))));
    }
}

QStringList Window::actionRows() const {
    QStringList rows;
    for (QAction* a : m_testMenu->actions().mid(1)) // the title row aside
        rows << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return rows;
}

void Window::chooseAction(const QString& row) {
    WrapRun& run = m_engine->run();
    const fw::FileRef app = run.wrappedApplication;
    if (!app)
        return;
    auto is = [&](const QString& text) { return row.compare(text, Qt::CaseInsensitive) == 0; };
    if (is(kTestApplication())) {
        // No Mac application runs here: the workspace is asked, and watched in tests.
        Halyard2015::NSWorkspaceOpenFileWithApplication(app, QString());
    } else if (is(RunContext::kTestApplicationWithQuarantine())) {
        if (!run.identity.isEmpty() && !wraprun::setQuanrantine(app, applicationName()))
            docframework::dialogs().showMessageBox(
                QStringLiteral("Setting Quaratine Failed for \"") + app->name() +
                    QStringLiteral("\".\n\nPlease manually test this file by uploading it to a web server and then "
                                   "downloading it via Safari."),
                this);
        Halyard2015::NSWorkspaceOpenFileWithApplication(app, QString());
    } else if (is(kTestInstaller())) {
        if (run.packagedApplication && installerTesterOpener())
            installerTesterOpener()(run.packagedApplication);
    } else if (is(kSubmitToApple())) {
        Halyard2015::NSWorkspaceLaunchAppWithBundleIdentifier(kApplicationLoaderIdentifier);
    } else if (is(kMail() + QLatin1Char(' ') + kPackageTypeInstaller()) || is(kMail() + QLatin1Char(' ') + kPackageTypeZipFile())) {
        if (run.packagedApplication)
            wraprun::mailAttachment(run.packagedApplication->nativePath());
    } else if (is(QStringLiteral("Check with \"") + outsideChecker().displayName + QStringLiteral("\""))) {
        Halyard2015::NSWorkspaceOpenFileWithApplication(app, outsideChecker().displayName);
    }
}

void Window::popout() {
    auto* dialog = new multiErrorDialog(windowTitle().remove(QLatin1Char(' ')));
    dialog->setMessage(m_progressTitle->text());
    dialog->setSubMessage(m_progressSubTitle->text());
    if (!m_resultIcon.isNull()) {
        const QImage normal = m_resultIcon.pixmap(48, 48).toImage();
        const QImage twice = m_resultIcon.pixmap(96, 96).toImage();
        dialog->setCustomIcon(Dotwell::pictureFrom(&normal, &twice));
    }
    dialog->glb()->copyFrom(*m_notices);
    dialog->show();
}

// --- Start of a run ------------------------------------------------------------------------

std::function<void(const fw::FileRef&)>& installerTesterOpener() {
    static std::function<void(const fw::FileRef&)> opener;
    return opener;
}

std::function<std::unique_ptr<WrapSteps>()>& stepsMaker() {
    static std::function<std::unique_ptr<WrapSteps>()> maker = [] { return std::make_unique<WrapSteps>(); };
    return maker;
}

namespace {

// The run of the document whose worker has not ended yet; nullptr when none.
Window* workingRunOf(const std::shared_ptr<crateloomDocument>& document) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* run = qobject_cast<Window*>(w);
        if (run && !run->workerEnded() && run->document() == document)
            return run;
    }
    return nullptr;
}

// Starts the run once the working one has ended. Behind an unattended run
// it is unattended too: nobody watched the first, the document is open
// only because of it, and a box would wait for nobody.
void waitFor(Window* working, const std::shared_ptr<crateloomDocument>& document, QWidget* parent, int action,
             const std::shared_ptr<fw::Dictionary>& options) {
    if (working->isUnattended() && action == WrapRun::kWrap)
        action = WrapRun::kUnattendedWrap;
    std::weak_ptr<crateloomDocument> waiting = document;
    working->startWhenEnded([waiting, parent = QPointer<QWidget>(parent), action, options] {
        // Started by the run's end, not by a link: what it says goes to no
        // sender, whatever event a dialog's loop may be handling meanwhile.
        const AppleEventReply::Handling noSender(nullptr);
        const auto doc = waiting.lock();
        if (!doc)
            return;
        if (!parent || doc->window() != parent || !parent->isVisible()) {
            fw::systemLog(QStringLiteral("The waiting run of \"%1\" was not started: its window was closed.").arg(doc->name()));
            return;
        }
        // A third that waited as well waits now for this one, without
        // saying so again.
        if (Window* next = workingRunOf(doc))
            waitFor(next, doc, parent, action, options);
        else
            showWithDocumentAndWindow(doc, parent, action, options);
    });
}

} // namespace

void endUnstartedRun(const std::shared_ptr<crateloomDocument>& document, const QString& reason) {
    const QString line = QStringLiteral("The run was not started: ") + reason;
    noteUnattendedRunDidNotWrap();
    document->addLogMessage(line);
    fw::systemLog(line);
    AppleEventReply::refused(line);
    // Nobody waits at the screen: the run ends as any unattended run does,
    // announcing its result in the banner a run ends with and closing the
    // document's window, so the program quits or shows its launcher rather
    // than sitting on a window nobody asked for.
    auto entry = fw::Dictionary::make();
    entry->setValue(fw::Variant("title"),
                    fw::Variant(QFileInfo(document->file()->name()).completeBaseName() + QStringLiteral(": ") +
                                WrapEngine::bannerSubtitle(WrapRun::kUnattendedWrap, true)));
    entry->setValue(fw::Variant("subTitle"), fw::Variant(reason));
    blackNotification::post(entry);
    if (QPointer<QWidget> window = document->window())
        QTimer::singleShot(0, window, [window] { window->close(); });
}

void showWithDocumentAndWindow(const std::shared_ptr<crateloomDocument>& document, QWidget* parent, int action,
                               const std::shared_ptr<fw::Dictionary>& options) {
    if (!document || !parent)
        return;
    // Two runs of one document would build the same copy at once: a run
    // asked for while one works (a second link) waits for it, and says so.
    if (Window* working = workingRunOf(document)) {
        const QString line = QStringLiteral("A run of \"%1\" was asked for while one is working: it starts when that one ends.")
                                 .arg(document->name());
        document->addLogMessage(line);
        fw::systemLog(line);
        AppleEventReply::taken(line);
        auto entry = fw::Dictionary::make();
        entry->setValue(fw::Variant("title"), fw::Variant(document->name() + QStringLiteral(": Wrap waiting")));
        entry->setValue(fw::Variant("subTitle"), fw::Variant(QStringLiteral("It starts when this run ends.")));
        blackNotification::post(entry);
        waitFor(working, document, parent, action, options);
        return;
    }
    const bool unattended = action == WrapRun::kUnattendedWrap;
    // An application rebuilt since the document read it: the editor's
    // Report pane shows the new facts.
    if (document->bundleDataHasChanged()) {
        if (auto* editor = qobject_cast<scriptEditor*>(parent); editor && editor == document->window())
            editor->updateReportDetails();
    }
    if (unattended) {
        // Nobody is there to answer a message box: a failed save is logged
        // and the run goes on with the settings it has in memory.
        document->saveUnattended([document](const QString& text) {
            document->addLogMessage(text);
            fw::systemLog(text);
        });
    } else {
        document->Save();
    }
    document->applicationBundle = document->file() ? std::make_shared<TWBundle>(document->file()) : nullptr;
    if (!document->applicationBundle || !document->applicationBundle->infoDictionary) {
        QString text = QStringLiteral("Unable to collect application information from \"") + document->name() +
                       QStringLiteral("\".");
        if (document->applicationBundle && !document->applicationBundle->error.isEmpty())
            text += QLatin1Char(' ') + document->applicationBundle->error;
        AppleEventReply::refused(text);
        if (unattended) {
            noteUnattendedRunDidNotWrap();
            document->addLogMessage(text);
            fw::systemLog(text);
        } else {
            docframework::dialogs().showMessageBox(text, parent);
        }
        return;
    }
    destination::Reporter reporter;
    reporter.log = [document](const QString& line) { document->addLogMessage(line); };
    reporter.systemLog = [](const QString& line) { fw::systemLog(line); };
    reporter.unattended = unattended;
    reporter.chooseFolder = [parent, start = document->wrappedFolder()](const QString& prompt) -> fw::FileRef {
        docframework::FolderDialogRequest ask;
        // The title says what the folder is for; the prompt says why.
        ask.title = QStringLiteral("Choose a different location");
        ask.message = prompt;
        ask.prompt = QStringLiteral("Choose");
        ask.startFolder = start ? start->parent() : nullptr;
        ask.sheetParent = parent;
        return docframework::dialogs().showFolderDialog(ask);
    };
    const destination::Result target = destination::evaluateDestination(document->wrappedFolder(), reporter);
    if (!target.folder) {
        if (unattended && !target.reason.isEmpty())
            endUnstartedRun(document, target.reason);
        else
            AppleEventReply::refused(target.reason.isEmpty() ? QStringLiteral("The run was not started.")
                                                             : QStringLiteral("The run was not started: ") + target.reason);
        return;
    }

    // The completion script runs only with the user's consent to its
    // present content: asked here, on the main thread, before the run.
    QString scriptDigest;
    if (action != WrapRun::kVerify) {
        const auto others = document->others();
        const auto bookmark = others ? others->bashScript() : nullptr;
        const fw::FileRef script = bookmark ? bookmark->folderitemValue(0) : nullptr;
        // A file that is no bash script is refused by the run itself; no
        // consent is asked for what will not run.
        if (script && script->exists() && scriptConsent::isBashScript(script)) {
            const QString before = scriptConsent::digest(script);
            auto log = [document](const QString& line) { document->addLogMessage(line); };
            if (!before.isEmpty() && scriptConsent::mayRun(script, unattended, log, parent) &&
                scriptConsent::digest(script) == before)
                scriptDigest = before;
        }
    }

    auto engine = std::make_unique<WrapEngine>(document->makeSnapshot(), stepsMaker()());
    WrapRun& run = engine->run();
    run.confirmedScriptDigest = scriptDigest;
    run.buildingForMAS = document->isForTheAppStore();
    run.applicationPropertyList = document->applicationBundle->infoDictionary->mutableCopy();
    run.wrappingAction = action;
    run.targetFolder = target.folder;
    run.diskSupportsACLs = target.diskSupportsACLs;
    run.extraPlistKeys = options;
    run.displaySignedItems = displayPreference(QStringLiteral("displaySignedItems"));
    run.displayPermissionCorrections = displayPreference(QStringLiteral("displayPermissionCorrections"));

    auto* window = new Window(parent);
    window->start(std::move(engine), document);
    window->show();
    AppleEventReply::taken((action == WrapRun::kVerify ? QStringLiteral("Verifying \"%1\" started.")
                                                       : QStringLiteral("Wrapping \"%1\" started."))
                               .arg(document->name()));
}

void registerRunWindow() {
    document::services().showWrappingWindow = &showWithDocumentAndWindow;
    document::services().endUnstartedRun = &endUnstartedRun;
}

} // namespace wrappingWindow
