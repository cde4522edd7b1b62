/*
 * Shows the keychain's signing identities and certificates as a flat, indented list, with a "Help"
 * badge on rows that have a problem. A survey on its own thread collects plain rows; the window's
 * thread then turns them into model items, whose roles the delegate paints and the click handling
 * reads. Toolbar buttons reach the window by name through one signal. Construction, Refresh and
 * the View menu all go through updateList, which lets one survey run at a time and remembers that
 * another was asked for. Copying waits for pending surveys first, so the text is that of a
 * finished list.
 */
#include "identities/codesigningDiagnosticsv2.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QStandardItemModel>
#include <QToolBar>
#include <QVBoxLayout>

#include "docframework/Localized.h"
#include "macos/Workspace.h"
#include "nativeui/WindowAppearance.h"
#include "services/Preferences.h"
#include "signing/IdentityStore.h"

namespace identities {

namespace {

// A QPointer turns null by itself when the window is destroyed on closing, so instance() can tell
// that it has to make a new one.
QPointer<codesigningDiagnosticsv2>& current() {
    static QPointer<codesigningDiagnosticsv2> window;
    return window;
}

// Follows showing and closing, not existence: a window made by instance() but not yet shown counts
// as not open.
bool g_isOpen = false;

// Width at the right edge of a row that belongs to the badge. Painting and cellClick share it, so
// the clickable area stays where the badge is drawn.
constexpr int kBadgeRoom = 70;

bool same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

} // namespace

namespace codesignDiagnostics {
DOCFRAMEWORK_CONSTANT(, "codesignDiagnostics", kWindowTitle, QStringLiteral("Codesigning Diagnostics"))
} // namespace codesignDiagnostics

diagnosticsV2Toolbar::diagnosticsV2Toolbar(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("maToolbar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    layout->addWidget(bar);
    // The connection keeps the bare pointer, not a copy of the text, so name must outlive the
    // toolbar: pass string literals only.
    auto add = [this](const char* name, const QString& caption) {
        QAction* a = bar->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, [this, name] { emit Action(QString::fromLatin1(name)); });
        return a;
    };
    refreshButton = add("refreshButton", QStringLiteral("Refresh"));
    auto* fixed = new QWidget(bar);
    fixed->setFixedWidth(16);
    bar->addWidget(fixed);
    copyButton = add("copyButton", QStringLiteral("Copy"));
    sendViaEmail = add("sendViaEmail", QStringLiteral("Send via e-mail"));
    // This widget stays visible and takes the spare width, which keeps the View button at the
    // right end. Only the progress widget inside it is hidden and shown, so the buttons don't move
    // when a survey starts or ends.
    auto* flexible = new QWidget(bar);
    flexible->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* flexibleLayout = new QHBoxLayout(flexible);
    flexibleLayout->setContentsMargins(8, 0, 8, 0);
    flexibleLayout->addStretch(1);
    progress = new QWidget(flexible);
    progress->setObjectName(QStringLiteral("surveyProgress"));
    auto* progressLayout = new QHBoxLayout(progress);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->addWidget(new QLabel(QStringLiteral("Reading the keychain…"), progress));
    auto* busy = new QProgressBar(progress);
    busy->setRange(0, 0); // how long a survey takes is not known beforehand
    busy->setTextVisible(false);
    busy->setFixedWidth(80);
    progressLayout->addWidget(busy);
    progress->hide();
    flexibleLayout->addWidget(progress);
    bar->addWidget(flexible);
    showSerialNumbersButton = add("showSerialNumbersButton", QStringLiteral("View"));
}

// The fixed height is what lets the list be told that its items have uniform sizes; a height that
// varied by row would break that setting.
QSize diagnosticsDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(18);
    return size;
}

// Draws the whole cell without the base class. The badge comes before the text because it decides
// how much room the text has left.
void diagnosticsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    const QRect cell = option.rect;
    if (index.row() % 2 == 0)
        painter->fillRect(cell, QColor(238, 238, 238));
    // Painted after the stripe, so that the selection covers it on even rows.
    if (option.state & QStyle::State_Selected)
        painter->fillRect(cell, option.palette.highlight());
    const int indent = index.data(codesigningDiagnosticsv2::IndentRole).toInt();
    const QString tag = index.data(codesigningDiagnosticsv2::TagRole).toString();
    QFont font = option.font;
    font.setBold(index.data(codesigningDiagnosticsv2::BoldRole).toBool());
    const int w = cell.width(), h = cell.height();
    // Room for the text. In a cell 600 wide with indent 32, a row without a badge gets 600 - 32 -
    // 4 = 564. With a badge it gets 600 - 75 - 32 = 493, so the text ends at 525, 5 short of the
    // badge that starts at 530.
    int limit = w - indent - 4;
    if (!tag.isEmpty()) {
        const QRectF badge(cell.left() + w - kBadgeRoom, cell.top() + 1, 60, h - 2);
        QPainterPath path;
        path.addRoundedRect(badge, 4, 4);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(path, QColor(102, 102, 102));
        QFont small = option.font;
        // 85 % of the row's font, but at least 7 points: 13 gives 11.05, while 8 would give 6.8
        // and becomes 7. A font sized in pixels reports -1 and gets 7 as well.
        small.setPointSizeF(std::max(7.0, small.pointSizeF() * 0.85));
        painter->setFont(small);
        painter->setPen(Qt::white);
        painter->drawText(badge, Qt::AlignCenter, QStringLiteral("Help"));
        limit = w - 75 - indent;
    }
    painter->setFont(font);
    painter->setPen(option.state & QStyle::State_Selected ? option.palette.highlightedText().color()
                                                           : option.palette.text().color());
    const QFontMetrics metrics(font);
    // Certificate names are outside input: plain text, elided to the room left.
    const QString text = metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, std::max(0, limit));
    // In a cell narrower than the indent the room would be negative; it is held at 0 here and for
    // the eliding.
    painter->drawText(QRect(cell.left() + indent, cell.top(), std::max(0, limit), h), Qt::AlignVCenter | Qt::AlignLeft,
                      text);
    painter->restore();
}

DOCFRAMEWORK_CONSTANT(codesigningDiagnosticsv2::, "codesigningDiagnosticsv2", kWindowTitle,
                      QStringLiteral("Code signing diagnostics"))

bool codesigningDiagnosticsv2::isOpen() { return g_isOpen; }

// A non-empty preference replaces the built-in address; an empty one falls back to it.
QString codesigningDiagnosticsv2::troubleshootingURL() {
    const QString set = Preferences::stringForKey(QStringLiteral("codesigningDiagnosticsv2.troubleshootingURL"));
    return set.isEmpty() ? QStringLiteral("https://developer.apple.com/library/archive/documentation/Security/Conceptual/"
                                          "CodeSigningGuide/Procedures/Procedures.html")
                         : set;
}

// Handed out by reference so that other code can set it. While it is unset, the e-mail button does
// nothing.
std::function<void()>& codesigningDiagnosticsv2::sendFeedbackHook() {
    static std::function<void()> hook;
    return hook;
}

// Creating the window already starts a survey but doesn't show it; showWindow does that. The
// pointer is good only until the window is closed, so ask again instead of keeping it.
codesigningDiagnosticsv2* codesigningDiagnosticsv2::instance() {
    if (!current())
        current() = new codesigningDiagnosticsv2;
    return current();
}

codesigningDiagnosticsv2::codesigningDiagnosticsv2() {
    setObjectName(QStringLiteral("codesigningDiagnosticsv2"));
    setWindowTitle(kWindowTitle());
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowTitleHint);
    setMinimumSize(64, 64);
    // The window carries no menu bar, so File > Close's key is its own.
    tillerset::closesWithCloseKey(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    model = new QStandardItemModel(this);
    Listbox1 = new QListView(this);
    Listbox1->setObjectName(QStringLiteral("Listbox1"));
    Listbox1->setModel(model);
    Listbox1->setItemDelegate(new diagnosticsDelegate(Listbox1));
    Listbox1->setSelectionMode(QAbstractItemView::SingleSelection);
    Listbox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Listbox1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Listbox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Listbox1->setUniformItemSizes(true);
    Listbox1->setFrameShape(QFrame::NoFrame);
    // Mouse presses arrive at the viewport, not at the list view. The filter sees them before the
    // view does and can keep a badge click from changing the selection.
    Listbox1->viewport()->installEventFilter(this);
    maToolbar = new diagnosticsV2Toolbar(this);
    connect(maToolbar, &diagnosticsV2Toolbar::Action, this, &codesigningDiagnosticsv2::toolbarAction);
    layout->addWidget(maToolbar);
    layout->addWidget(Listbox1, 1);
    resize(600, 400 + maToolbar->sizeHint().height());
    if (QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Has to come after the model and the toolbar are made: starting a survey shows the toolbar's
    // progress, and its result fills the model.
    updateList();
}

void codesigningDiagnosticsv2::showWindow() {
    show();
    raise();
    activateWindow();
}

void codesigningDiagnosticsv2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    g_isOpen = true;
}

void codesigningDiagnosticsv2::closeEvent(QCloseEvent* event) {
    g_isOpen = false;
    // An accepted close deletes the window because of WA_DeleteOnClose.
    event->accept();
}

// The first match wins. A missing private key outranks whatever the status says, and being a
// duplicate counts only when no status matched: an expired duplicate gets "expiredCertificate".
// The certificate must not be null. With nullopt the row gets no badge.
std::optional<QString> codesigningDiagnosticsv2::helpAction(const Security::SecCertificateRef& certificate) {
    using Security::SecCertificate;
    if (certificate->missingPrivateKey)
        return QStringLiteral("missingKey");
    const QString status = certificate->status();
    if (same(status, SecCertificate::kStatusExpired()))
        return QStringLiteral("expiredCertificate");
    if (same(status, SecCertificate::kStatusAuthorityInvalid()))
        return QStringLiteral("invalidAuthority");
    if (same(status, SecCertificate::kStatusInvalid()))
        return QStringLiteral("invalidCert");
    if (certificate->isDuplicate)
        return QStringLiteral("howToDealWithDuplicates");
    return std::nullopt;
}

// One survey: made and filled on its own thread, read by the window's
// thread once that has ended.
struct codesigningDiagnosticsv2::Survey {
    // Plain values only, so the survey's thread touches no model or widget; showSurvey makes the
    // items from them.
    struct Row {
        QString text;
        int indent = 0;
        QString tag;
        bool bold = false;
    };
    std::vector<csIdentities::Item> items;
    std::vector<Row> rows;

    // Reading every identity file and evaluating every chain takes a
    // while on a full keychain: done here, away from the window's thread.
    void run() {
        // The rows ask the keychain about each certificate again: all of one keychain.
        const signing::IdentityStore::Pin pin;
        // Declared outside the try so that it is still empty after an exception; the survey then
        // ends with no items and no rows.
        std::optional<std::vector<csIdentities::Item>> list;
        try {
            list = csIdentities::buildList();
        } catch (...) {
            // An unreadable keychain lists nothing, as a failed query does;
            // nothing may leave the thread.
        }
        if (!list)
            return;
        items = std::move(*list);
        // Read once, so that all rows of a survey are asked for in matching styles even if the
        // menu flips the setting meanwhile.
        const bool serials = csIdentities::showSerialNumbers;
        const int memberStyle = serials ? 3 : 1;
        const int freeStyle = serials ? 3 : 0;
        // Compared with the plain text items below, to recognise the notice among them and give
        // its row a badge.
        const QString notice = csIdentities::kErrorNoValidItenties();
        // No tag is stored as an empty string, which painting and cellClick both take to mean no
        // badge.
        auto add = [this](const QString& text, int indent, const std::optional<QString>& tag, bool bold = false) {
            rows.push_back({text, indent, tag.value_or(QString()), bold});
        };
        for (const csIdentities::Item& item : items) {
            if (auto* team = std::get_if<csIdentities::CollectionRef>(&item)) {
                const auto& c = *team;
                // The team's own row, at 16; its two signing rows follow at 32. With an error it
                // reads "⚠️ identifier - message", otherwise "✓ identifier".
                add((c->hasError() ? QStringLiteral("⚠️ ") : QStringLiteral("✓ ")) + c->Identifier +
                        (c->hasError() ? QStringLiteral(" - ") + c->errorMessage : QString()),
                    16, std::nullopt);
                if (c->appSigning)
                    add(csIdentities::certificateSummary(c->appSigning, memberStyle), 32, helpAction(c->appSigning));
                else
                    add(QStringLiteral("⛔️ App signing identity not found."), 32, QStringLiteral("missingCerts"));
                if (c->installerSigning)
                    add(csIdentities::certificateSummary(c->installerSigning, memberStyle), 32,
                        helpAction(c->installerSigning));
                else
                    add(QStringLiteral("⚠️ Installer signing identity not found."), 32, QStringLiteral("missingCerts"));
            } else if (auto* cert = std::get_if<Security::SecCertificateRef>(&item)) {
                add(csIdentities::certificateSummary(*cert, freeStyle) + QStringLiteral(" [c]"), 16, helpAction(*cert));
            } else {
                // Text items carry their layout in the text: "-" becomes an empty spacer row, a
                // leading "# " makes a bold heading at the left edge with the mark kept, and other
                // text is indented by 16.
                const QString& text = std::get<QString>(item);
                if (text == QLatin1String("-"))
                    add(QString(), 0, std::nullopt);
                else if (text.startsWith(QLatin1String("# ")))
                    add(text, 0, std::nullopt, true);
                else
                    add(text, 16, same(text, notice) ? std::optional<QString>(QStringLiteral("missingCerts")) : std::nullopt);
            }
        }
    }
};

// The survey still running is waited for by its job.
codesigningDiagnosticsv2::~codesigningDiagnosticsv2() = default;

// Requests made during a survey collapse into one: three clicks on Refresh while it runs cause a
// single further survey, which reads what may have changed since the running one began.
void codesigningDiagnosticsv2::updateList() {
    if (m_survey.running()) {
        m_again = true;
        return;
    }
    startSurvey();
}

bool codesigningDiagnosticsv2::isSurveying() const { return m_survey.running(); }

void codesigningDiagnosticsv2::startSurvey() {
    // The job captures nothing of the window and hands its result over by value; only the second
    // function touches the window.
    m_survey.start(this, [] {
        Survey survey;
        survey.run();
        return survey;
    }, [this](Survey survey) { showSurvey(std::move(survey)); });
    maToolbar->progress->show();
}

// Replaces the rows and mItems together, so both come from the same survey. Clearing the model
// also drops the selection.
void codesigningDiagnosticsv2::showSurvey(Survey survey) {
    model->clear();
    mItems = std::move(survey.items);
    for (const Survey::Row& row : survey.rows) {
        auto* item = new QStandardItem(row.text);
        item->setData(row.indent, IndentRole);
        item->setData(row.tag, TagRole);
        item->setData(row.bold, BoldRole);
        item->setToolTip(row.text);
        item->setEditable(false);
        model->appendRow(item);
    }
    // The flag is cleared before the restart, or each finished survey would start another. The
    // progress stays visible across the two.
    if (m_again) {
        m_again = false;
        startSurvey();
    } else {
        maToolbar->progress->hide();
    }
    // Sent after each survey shown, even when a further one has just been started; isSurveying()
    // tells the two cases apart.
    emit listUpdated();
}

QString codesigningDiagnosticsv2::stringResults() const {
    // The one asked for again meanwhile included: at most two.
    auto* self = const_cast<codesigningDiagnosticsv2*>(this);
    // Blocks until the running survey is done and shows it here. That may start the one remembered
    // in m_again, which the next turn waits for too; the loop ends when nothing is left to join.
    // Showing changes the model, hence the cast.
    while (std::optional<Survey> survey = self->m_survey.join())
        self->showSurvey(std::move(*survey));
    QStringList lines;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QStandardItem* item = model->item(row);
        // Four units of indent make one space: 16 gives 4 and 32 gives 8. The limit of 12 is
        // reached at 48.
        const int spaces = std::min(12, item->data(IndentRole).toInt() / 4);
        lines << QString(spaces, QLatin1Char(' ')) + item->text();
    }
    return lines.join(QLatin1Char('\n'));
}

// Built anew for each use, so the check marks show the current settings. Choosing an item only
// flips the setting; the list changes with the survey the caller starts afterwards. The caller
// also disposes of the menu.
QMenu* codesigningDiagnosticsv2::viewMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("viewMenu"));
    QAction* serials = menu->addAction(QStringLiteral("Serial numbers"));
    serials->setData(QStringLiteral("showSerials"));
    serials->setCheckable(true);
    serials->setChecked(csIdentities::showSerialNumbers);
    connect(serials, &QAction::triggered, this, [] { csIdentities::showSerialNumbers = !csIdentities::showSerialNumbers; });
    QAction* valid = menu->addAction(QStringLiteral("Valid until date"));
    valid->setData(QStringLiteral("showValid"));
    valid->setCheckable(true);
    valid->setChecked(csIdentities::showValidUntil);
    connect(valid, &QAction::triggered, this, [] { csIdentities::showValidUntil = !csIdentities::showValidUntil; });
    return menu;
}

void codesigningDiagnosticsv2::toolbarAction(const QString& itemName) {
    if (same(itemName, QStringLiteral("copyButton"))) {
        QApplication::clipboard()->setText(stringResults());
    } else if (same(itemName, QStringLiteral("sendViaEmail"))) {
        if (sendFeedbackHook())
            sendFeedbackHook()();
    } else if (same(itemName, QStringLiteral("refreshButton"))) {
        updateList();
    } else if (same(itemName, QStringLiteral("showSerialNumbersButton"))) {
        QMenu* menu = viewMenu();
        // Returns only once the menu has closed, so a setting chosen in it is already flipped when
        // the list is updated below.
        menu->exec(QCursor::pos());
        // The window is the menu's parent, so without this each use would leave a menu behind
        // until the window goes.
        menu->deleteLater();
        // Whether or not an item was chosen.
        updateList();
    }
}

// Takes x in viewport coordinates and answers whether the click was on a badge. With a viewport
// 600 wide, 531 and beyond count and 530 does not. All tags open the same page, and a badge click
// counts as handled even when there is nothing to open it with.
bool codesigningDiagnosticsv2::cellClick(int row, int x) {
    const QStandardItem* item = model->item(row);
    if (!item || item->data(TagRole).toString().isEmpty() || x <= Listbox1->viewport()->width() - kBadgeRoom)
        return false;
    if (const auto open = macos::workspaceDesktop().openUrl)
        open(QUrl(troubleshootingURL()));
    return true;
}

bool codesigningDiagnosticsv2::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Listbox1->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The event's position is relative to the viewport, as indexAt expects. Below the last row
        // the index is invalid and the press goes on to the view.
        const QModelIndex index = Listbox1->indexAt(mouse->position().toPoint());
        if (index.isValid() && cellClick(index.row(), mouse->position().toPoint().x()))
            return true; // consumed: the selection stays
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace identities
