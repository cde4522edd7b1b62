/*
 * Shows and edits a document's clean-up, per-file action and completion options, storing each
 * change as it is made. setDocument fills the controls and starts a background scan of the
 * application for language folders, whose result showLanguages merges with the stored choices. A
 * handler that stores something takes the document's current options from validateOptions, changes
 * them and hands them to saveSettings. While m_displaying is set, the code itself is filling
 * controls, and the handlers for those controls return without storing. A notification about the
 * same document makes the per-file list read the stored table again.
 */
#include "panes/otherOptionsInterface.h"

#include <QApplication>
#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <initializer_list>

#include "bridge/NSHelpers.h"
#include "bridge/NSLocale.h"
#include "bridge/WindowHelpers.h"
#include "controls/NSArrayEditor.h"
#include "controls/SmallControls.h"
#include "controls/TWBookmarkWell.h"
#include "document/ScriptConsent.h"
#include "docframework/DialogService.h"
#include "docframework/FileTypes.h"
#include "docframework/Localized.h"
#include "docframework/standardConstants.h"
#include "document/crateloomDocument.h"
#include "docframework/Localized.h"
#include "editor/scriptEditorWindow.h"
#include "panes/GeneralPaneRegistration.h"
#include "panes/LanguageScan.h"
#include "panes/PaneWidth.h"
#include "services/twNotificationCenter.h"

namespace {

// The folders a language row stands for (all of those sharing its name).
constexpr int kFoldersRole = Qt::UserRole + 60;

// The index is the action number stored for a file, so entries must keep their places: 7 is Delete
// and 9 is Requires Identity. The null entries, 5, 6 and 8, have no menu item.
const char* const kActionCaptions[] = {"None", "Ignore", "Delete MAS", "Delete Other", "Not executable",
                                       nullptr, nullptr, "Delete", nullptr, "Requires Identity"};

QFont smallFont() {
    QFont f = QApplication::font();
    // Two points below the application's font, but at least 8: 13 gives 11 and 9 gives 8. A font
    // sized in pixels reports -1 points and so gives 8 too.
    f.setPointSizeF(std::max(8.0, f.pointSizeF() - 2));
    return f;
}

template <class W>
W* place(W* w, int x, int y, int width, int height) {
    // The widget comes back with its own type, so the constructor can create, place and assign it
    // in one expression.
    w->setGeometry(x, y, width, height);
    w->setFont(smallFont());
    return w;
}

QStringList targetRows() {
    // The row number is the stored target: 0 for both, 1 for App Store, 2 for other.
    // targetAsString uses the same numbers, and popupChanged stores the row as it is, so the order
    // must not change.
    return {otherOptionsInterface::kTargetBoth(), otherOptionsInterface::kTargetAppStoreOnly(),
            otherOptionsInterface::kTargetOther()};
}

std::shared_ptr<crateloomDocument> documentOf(const fw::Variant& v) {
    // The sender refers to its document weakly. Null therefore means either that the value holds
    // no sender or that the document is already gone.
    if (auto sender = v.object<crateloomDocumentSender>())
        return sender->document.lock();
    return nullptr;
}

} // namespace

// --- The per-file list's painting --------------------------------------------

bool manualControlList::onCellTextPaint(QPainter& g, const QSize&, QTreeWidgetItem* item, int column, int x, int y) {
    // False leaves the cell to the list's own painting; true says that the text has been drawn
    // here.
    if (column != 0)
        return false;
    // The path starts where its heading's text does, not on the list's edge.
    x = std::max(x, style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header()));
    QString text = item->text(0);
    // Only the drawn text is shortened: "/Contents/MacOS/tool" appears as "MacOS/tool". The item
    // keeps the whole path, which the handlers use as the key in the stored table.
    const int contents = text.indexOf(QLatin1String("/Contents/"));
    if (contents >= 0)
        text.remove(contents, 10);
    const int slash = text.lastIndexOf(QLatin1Char('/'));
    // In an unselected row the folder part is drawn in the disabled colour and the name in the
    // normal one. A selected row, or a name without a folder such as "Info.plist", is drawn in one
    // piece with the pen it was given.
    if (slash >= 0 && !item->isSelected()) {
        const QString folder = text.left(slash + 1);
        const QString name = text.mid(slash + 1);
        const QPen normal = g.pen();
        g.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        g.drawText(x, y, folder);
        g.setPen(normal);
        // The name starts where the measured folder text ends, which puts the two parts together
        // as one unbroken path.
        g.drawText(x + g.fontMetrics().horizontalAdvance(folder), y, name);
    } else {
        g.drawText(x, y, text);
    }
    return true;
}

// The per-file list's paths keep three quarters of its width (the action
// the rest), as wide as the list grows.
bool otherOptionsInterface::eventFilter(QObject* watched, QEvent* event) {
    // At the initial width of 560 this gives 420, the same width the constructor sets. The event
    // still goes to the base class.
    if (watched == m_manualControlListBox && event->type() == QEvent::Resize)
        m_manualControlListBox->setColumnWidth(0, m_manualControlListBox->width() * 3 / 4);
    return editor::OtherPane::eventFilter(watched, event);
}

// --- The notification listener ---------------------------------------------------

// The centre holds listeners weakly; this one lives with the pane and
// forgets it when the pane goes.
class otherOptionsInterface::Listener : public twNotificationListener {
public:
    explicit Listener(otherOptionsInterface* pane) : m_pane(pane) {}
    void notificationReceived(const QString& name, const fw::Variant& first, const fw::Variant& second) override {
        // The guarded pointer is null once the pane is destroyed, so a late notification does
        // nothing.
        if (m_pane)
            m_pane->notificationReceived(name, first, second);
    }

private:
    QPointer<otherOptionsInterface> m_pane;
};

// --- Texts ---------------------------------------------------------------------------

DOCFRAMEWORK_CONSTANT(otherOptionsInterface::, "otherOptionsInterface", kTargetBoth, QStringLiteral("Both"))
DOCFRAMEWORK_CONSTANT(otherOptionsInterface::, "otherOptionsInterface", kTargetAppStoreOnly,
                      QStringLiteral("App Store"))
DOCFRAMEWORK_CONSTANT(otherOptionsInterface::, "otherOptionsInterface", kTargetOther, QStringLiteral("Other"))
DOCFRAMEWORK_CONSTANT(otherOptionsInterface::, "otherOptionsInterface", kNotInsideApplication,
                      QStringLiteral("\"<name>\" is not inside the application."))

QString otherOptionsInterface::targetAsString(int64_t target) {
    switch (target) {
    case 0: return kTargetBoth();
    case 1: return kTargetAppStoreOnly();
    case 2: return kTargetOther();
    // An unknown number gives empty text, while stringToTarget turns unknown text into 0. The two
    // are inverse only for 0, 1 and 2.
    default: return {};
    }
}

int64_t otherOptionsInterface::stringToTarget(const QString& text) {
    if (text.compare(kTargetAppStoreOnly(), Qt::CaseInsensitive) == 0)
        return 1;
    if (text.compare(kTargetOther(), Qt::CaseInsensitive) == 0)
        return 2;
    return 0;
}

NSArrayRef otherOptionsInterface::parseExtensions(const QString& text) {
    return NSHelpers::NSArrayFromString(text, QStringLiteral(","));
}

// --- Construction ------------------------------------------------------------------

otherOptionsInterface::otherOptionsInterface(QWidget* parent) : editor::OtherPane(parent) {
    setObjectName(QStringLiteral("myOthers"));
    // Its height is its controls'; its width the editor's, 600 at the least.
    setMinimumWidth(600);
    // The positions below are fixed numbers for a pane 600 wide. The target pop-ups at x 500, 80
    // wide, end at 580, which leaves 20 at the right edge.
    setFixedHeight(802);
    resize(600, 802);
    auto label = [this](int index, int x, int y, int w, int h, const QString& text, bool bold = false) {
        auto* l = place(new QLabel(text, this), x, y, w, h);
        l->setTextFormat(Qt::PlainText);
        if (bold) {
            QFont f = l->font();
            f.setBold(true);
            l->setFont(f);
        }
        l->setObjectName(QStringLiteral("TextLabel%1").arg(index));
        // The index is a key, not a position: the labels are made in the order 1, 7, 0 and so on,
        // and the code further down looks up number 7 by it.
        m_labels.insert(index, l);
    };
    auto popup = [this](const char* name, int x, int y, int w, const QStringList& rows) {
        auto* box = place(new QComboBox(this), x, y, w, 20);
        box->setObjectName(QLatin1String(name));
        box->addItems(rows);
        box->setCurrentIndex(0);
        return box;
    };
    auto check = [this](const char* name, int x, int y, int w, const QString& caption) {
        auto* box = place(new QCheckBox(caption, this), x, y, w, 20);
        box->setObjectName(QLatin1String(name));
        return box;
    };

    label(1, 20, 14, 246, 20, QStringLiteral("Clean files from the application bundle"), true);
    label(7, 408, 15, 172, 18, QStringLiteral("Only occurs during wrapping"));
    label(0, 20, 46, 200, 18, QStringLiteral("Files by name extension"));
    m_fileNameExtensions = place(new delayedTextField(this), 232, 45, 256, 20);
    m_fileNameExtensions->setObjectName(QStringLiteral("fileNameExtensions"));
    m_fileNameExtensions->setPlaceholderText(QStringLiteral("i.e. svn, DS_Store, Trash"));
    m_fileNameExtensions->Period = 1000;
    m_extensionCleanup = popup("extensionCleanup", 500, 45, 80, targetRows());
    label(2, 48, 77, 172, 18, QStringLiteral("Remove selected Languages"));
    m_allLanguages = place(new altRowListBox(this), 232, 76, 256, 100);
    m_allLanguages->setObjectName(QStringLiteral("allLanguages"));
    m_allLanguages->setColumnCount(2);
    m_allLanguages->setHeaderHidden(true);
    m_allLanguages->setRootIsDecorated(false);
    m_allLanguages->setSelectionMode(QAbstractItemView::SingleSelection);
    m_allLanguages->header()->setStretchLastSection(false);
    m_allLanguages->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The hidden column holds the first folder name of the row; the visible one holds the
    // language's display name and the check box.
    m_allLanguages->setColumnHidden(1, true);
    m_allLanguages->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_allLanguages->setColumnType(0, altRowListBox::TypeCheckBox);
    m_languageCleanup = popup("languageCleanup", 500, 75, 80, targetRows());
    m_cleanOnBuildOnly = check("cleanOnBuildOnly", 500, 107, 104, scriptEditorWindow::kOnlyOnBuild());
    m_cleanOnBuildOnly->setVisible(false);
    label(4, 20, 188, 200, 18, QStringLiteral("Architecture Cleanup"));
    // The row number is what cleanArchitecture stores, so OFF is 3. setDocument gives selectRow
    // the count 4, which must change along with this list.
    m_architectureCleanup = popup("architectureCleanup", 232, 188, 256,
                                  {QStringLiteral("Remove all PowerPC Code"), QStringLiteral("Make Intel 32-Bit Only"),
                                   QStringLiteral("Make Intel 64-Bit Only"), QStringLiteral("OFF")});
    label(9, 20, 221, 200, 18, QStringLiteral("Retina Assets"));
    m_verifyRetinaAssets = check("verifyRetinaAssets", 232, 220, 164, QStringLiteral("Verify missing assets"));
    label(13, 20, 251, 200, 18, QStringLiteral("UTI Auto Fixing"));
    m_disableUTIAutoFix = check("disableUTIAutoFix", 232, 250, 164, QStringLiteral("Disable Auto UTI fixing"));
    // The text is escaped before the line breaks are put in. The other way round, the break tags
    // would be escaped too and appear as text.
    m_disableUTIAutoFix->setToolTip(
        QStringLiteral("When unselected, Crateloom will move public UTI types from UTExportableTypes to "
                       "UTImportableTypes.\r\rThis will prevent Apple's Preview & Quicklook for getting broken.")
            .toHtmlEscaped()
            .replace(QLatin1Char('\r'), QStringLiteral("<br>")));
    label(5, 20, 281, 425, 20, QStringLiteral("Fine grained control over files"), true);
    m_manualControlListBox = place(new manualControlList(this), 20, 304, 560, 237);
    m_manualControlListBox->setObjectName(QStringLiteral("manualControlListBox"));
    m_manualControlListBox->setColumnCount(2);
    m_manualControlListBox->setHeaderLabels({QStringLiteral("Relative Path"), QStringLiteral("Action")});
    m_manualControlListBox->setRootIsDecorated(false);
    m_manualControlListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_manualControlListBox->setColumnWidth(0, 420);
    m_manualListControl = new iconOnlyListController(this);
    m_manualListControl->setGeometry(20, 542, 41, 18);
    m_manualListControl->setObjectName(QStringLiteral("manualListControl"));
    // Nothing is selected yet; manualControlListBox_Change enables removal once something is.
    m_manualListControl->setRemoveEnabled(false);
    label(10, 20, 572, 425, 20, QStringLiteral("On wrapping completion"), true);
    label(11, 20, 599, 200, 18, QStringLiteral("Run bash script"));
    m_bashScript = new TWBookmarkWell(this);
    m_bashScript->setObjectName(QStringLiteral("bashScript"));
    m_bashScript->setGeometry(232, 595, 333, 25);
    label(12, 20, 629, 200, 18, QStringLiteral("Auto Reveal"));
    m_completeShowInFinder = check("completeShowInFinder", 232, 628, 164, QStringLiteral("Show in Finder"));

    // Widened, the fields, lists and the script well reach on to the target
    // pop-ups, which keep to the right edge; the per-file list's paths take
    // the room it gains.
    for (QWidget* grows : std::initializer_list<QWidget*>{m_fileNameExtensions, m_allLanguages, m_architectureCleanup,
                                                          m_manualControlListBox, m_bashScript})
        panes::followParentWidth(grows, panes::WidthRule::Grow);
    for (QWidget* moves : std::initializer_list<QWidget*>{m_labels.value(7), m_extensionCleanup, m_languageCleanup,
                                                          m_cleanOnBuildOnly})
        panes::followParentWidth(moves, panes::WidthRule::MoveRight);
    m_manualControlListBox->installEventFilter(this);

    // The per-file actions' menu: each item's data is its action.
    m_actionMenu = new QMenu(this);
    m_actionMenu->setObjectName(QStringLiteral("actionMenu"));
    // A -1 stands for a separator, and the other numbers index kActionCaptions. The order here is
    // only the order shown, with 7 before 2 and 3. A number whose caption is null would give an
    // item without text.
    for (int tag : {0, -1, 1, 4, -1, 7, 2, 3, -1, 9}) {
        if (tag < 0) {
            m_actionMenu->addSeparator();
            continue;
        }
        m_actionMenu->addAction(QLatin1String(kActionCaptions[tag]))->setData(tag);
    }
    // The menu belongs to the Action column, and a choice from it arrives through cellMenuSelected
    // together with its row.
    m_manualControlListBox->columnMenu(1, m_actionMenu);

    // The bash-script well (its Open event).
    m_bashScript->setSmallSize();
    m_bashScript->setChooseButtonCaption(QStringLiteral("Choose Script..."));
    if (auto type = Otherformats::BashScript())
        m_bashScript->acceptFileDrop(type->name);

    connect(m_fileNameExtensions, &delayedTextField::TextChange, this, &otherOptionsInterface::fileNameExtensions_TextChange);
    // A combo box emits activated only for a choice by the user, not for setCurrentIndex, so
    // filling the pop-ups calls none of these handlers.
    connect(m_extensionCleanup, &QComboBox::activated, this, &otherOptionsInterface::extensionCleanup_Change);
    connect(m_languageCleanup, &QComboBox::activated, this, &otherOptionsInterface::languageCleanup_Change);
    connect(m_architectureCleanup, &QComboBox::activated, this, &otherOptionsInterface::architectureCleanup_Change);
    connect(m_allLanguages, &altRowListBox::cellAction, this, &otherOptionsInterface::allLanguages_CellAction);
    connect(m_manualControlListBox, &altRowListBox::cellMenuSelected, this,
            &otherOptionsInterface::manualControlListBox_cellMenuSelected);
    connect(m_manualControlListBox, &QTreeWidget::itemSelectionChanged, this,
            &otherOptionsInterface::manualControlListBox_Change);
    connect(m_manualListControl, &iconOnlyListController::addRow, this, &otherOptionsInterface::manualListControl_addRow);
    connect(m_manualListControl, &iconOnlyListController::removeSelected, this,
            &otherOptionsInterface::manualListControl_removeSelected);
    // Unlike activated, toggled is also emitted when the code calls setChecked. checkBoxChanged
    // therefore relies on m_displaying to tell filling from a click.
    connect(m_verifyRetinaAssets, &QCheckBox::toggled, this,
            [this](bool on) { checkBoxChanged(&otherOptions::validateRetinaAssests, on); });
    connect(m_disableUTIAutoFix, &QCheckBox::toggled, this,
            [this](bool on) { checkBoxChanged(&otherOptions::disableUTIFixing, on); });
    connect(m_completeShowInFinder, &QCheckBox::toggled, this,
            [this](bool on) { checkBoxChanged(&otherOptions::completedShowInFinder, on); });
    connect(m_cleanOnBuildOnly, &QCheckBox::toggled, this, [this](bool) {
        if (!m_displaying && document())
            saveSettings(validateOptions());
    });
    connect(m_bashScript, &TWBookmarkWell::runOpenPanel, this, &otherOptionsInterface::bashScript_runOpenPanel);
    connect(m_bashScript, &TWBookmarkWell::DropObject, this,
            [this](const QMimeData* drag, Qt::DropAction) { bashScript_DropObject(drag); });
    connect(m_bashScript, &TWBookmarkWell::cancelRemove, this, &otherOptionsInterface::bashScript_cancelRemove);

    // The pane's Open event.
    m_listener = std::make_shared<Listener>(this);
    twNotificationCenter::listen(m_listener, QString::fromLatin1(kNotificationName));
}

otherOptionsInterface::~otherOptionsInterface() {
    // The scan is stopped and joined first, while the members that its result handler uses still
    // exist.
    stopScan();
    twNotificationCenter::stopListening(m_listener.get());
}

void otherOptionsInterface::hideXojoElements() { m_cleanOnBuildOnly->setVisible(false); }

// --- Options ---------------------------------------------------------------------------

std::shared_ptr<otherOptions> otherOptionsInterface::currentOptions() const {
    // Null means either no document or a document without options yet. Code that only reads must
    // check for it; code that stores uses validateOptions instead.
    auto doc = document();
    return doc ? doc->others() : nullptr;
}

// Always the document's options of this moment: another pane (the Report's
// executables list) may have made or replaced them since this pane was bound.
std::shared_ptr<otherOptions> otherOptionsInterface::validateOptions() const {
    if (auto current = currentOptions())
        return current;
    // The new options belong to no document until saveSettings hands them over. A handler that
    // gives up before that leaves the document as it was.
    return std::make_shared<otherOptions>();
}

void otherOptionsInterface::saveSettings(const std::shared_ptr<otherOptions>& options) {
    if (auto doc = document())
        doc->setOthers(options);
}

void otherOptionsInterface::selectRow(QComboBox* box, int64_t value, int rows) {
    // A value from an edited file that names no row shows no row; it stays
    // stored until the user chooses one.
    box->setCurrentIndex(value >= 0 && value < rows ? int(value) : -1);
}

// --- Binding -------------------------------------------------------------------------------

void otherOptionsInterface::setDocument(const std::shared_ptr<crateloomDocument>& doc) {
    // The running scan must end before the document changes; otherwise the folders of the previous
    // application could be listed for the new one.
    stopScan();
    m_displaying = true;
    mdocument = doc;
    // Stays false until showLanguages has filled the list for this document.
    m_languagesLoaded = false;
    if (auto options = currentOptions()) {
        if (NSArrayRef extensions = options->cleanByFileExtensions())
            m_fileNameExtensions->setText(NSHelpers::arrayAsString(extensions, QStringLiteral(", ")));
        selectRow(m_extensionCleanup, options->cleanFileExtenstionsTarget(), 3);
        selectRow(m_languageCleanup, options->cleanLanguageTarget(), 3);
        selectRow(m_architectureCleanup, options->cleanArchitecture(), 4);
        m_verifyRetinaAssets->setChecked(options->validateRetinaAssests());
        m_disableUTIAutoFix->setChecked(options->disableUTIFixing());
        m_bashScript->setBookmark(options->bashScript());
        m_completeShowInFinder->setChecked(options->completedShowInFinder());
    }
    updateManualControlList();
    // Filling is over before the scan starts. showLanguages sets the flag again for its own work,
    // whether it is called at once or when the scan is done.
    m_displaying = false;
    startLanguageScan();
}

void otherOptionsInterface::stopScan() {
    // The cancel flag is created only when a scan starts, so this check also keeps the line below
    // from using a null pointer.
    if (!m_scan.running())
        return;
    // The flag is set before joining; otherwise the window would wait until the whole application
    // had been searched.
    m_cancelScan->store(true);
    m_scan.join();
}

void otherOptionsInterface::startLanguageScan() {
    auto doc = document();
    const QString bundle = doc && doc->file() ? doc->file()->nativePath() : QString();
    if (bundle.isEmpty() || !QFileInfo(bundle).isDir()) {
        // Without an application folder there is nothing to search, but showLanguages still lists
        // the languages stored in the options.
        showLanguages({});
        return;
    }
    // Each scan has its own flag, and the worker holds a shared copy of it. The flag thus lives as
    // long as the thread reads it, even if m_cancelScan is replaced.
    m_cancelScan = std::make_shared<std::atomic_bool>(false);
    auto cancel = m_cancelScan;
    // A scan is cancelled only by a stop, which joins it and drops what it
    // found: a cancelled scan's partial list is never shown.
    m_scan.start(this, [bundle, cancel] {
        // The worker uses only its copies of the path and the flag, not the pane or the document.
        // Widgets may be touched only on the main thread, so the names are handed to showLanguages
        // instead.
        const panes::ExtensionScan scan = panes::findItemsWithExtension(bundle, QStringLiteral("lproj"), cancel.get());
        QStringList names;
        names.reserve(scan.paths.size());
        // Keeps the last part of the path: ".../Resources/fr.lproj" becomes "fr.lproj". The same
        // name may come from several places in the application; showLanguages merges them.
        for (const QString& p : scan.paths)
            names << p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
        return names;
    }, [this](const QStringList& names) { showLanguages(names); });
}

void otherOptionsInterface::showLanguages(const QStringList& found) {
    auto doc = document();
    auto options = currentOptions();
    // Keeps allLanguages_CellAction from storing anything while the rows are being built and
    // checked.
    m_displaying = true;
    const NSLocaleRef locale = NSLocale::currentLocale();
    // The same folder name can occur many times in one application, so each is turned into a
    // display name once and then looked up.
    QHash<QString, QString> nameCache; // folder name to display name
    auto displayName = [&](const QString& folder) {
        auto it = nameCache.constFind(folder);
        if (it != nameCache.constEnd())
            return *it;
        // Without a locale the folder name minus its ".lproj" ending is shown, in whatever letter
        // case that ending is written.
        QString name = folder;
        if (locale)
            name = locale->localizedName(folder);
        else
            name.remove(QRegularExpression(QStringLiteral("\\.lproj"), QRegularExpression::CaseInsensitiveOption));
        nameCache.insert(folder, name);
        return name;
    };
    // Display name (letter case ignored) to the name shown and its folders,
    // the one found last first.
    struct Row {
        QString display;
        QStringList folders;
    };
    QHash<QString, Row> rows;
    for (const QString& folder : found) {
        // Base.lproj holds resources shared by the localizations and isn't a language, so it isn't
        // offered for removal.
        if (folder.compare(QLatin1String("base.lproj"), Qt::CaseInsensitive) == 0)
            continue;
        const QString display = displayName(folder);
        // The key ignores letter case, so folders whose display names differ only in case share
        // one row, shown under the first spelling met.
        Row& row = rows[display.toCaseFolded()];
        if (row.display.isEmpty())
            row.display = display;
        // Removing the folder before putting it in front keeps it listed once. Finding a, b and
        // then a again gives a, b.
        row.folders.removeAll(folder);
        row.folders.prepend(folder);
    }
    const NSDictionaryRef stored = options ? options->cleanTheseLanguages() : nullptr;
    const QStringList storedFolders = stored ? stored->allKeys() : QStringList();
    // A stored language that the scan didn't find gets a row of its own, so the user can still see
    // it and uncheck it.
    for (const QString& folder : storedFolders) {
        if (folder.compare(QLatin1String("base.lproj"), Qt::CaseInsensitive) == 0)
            continue;
        const QString display = displayName(folder);
        if (!rows.contains(display.toCaseFolded()))
            rows.insert(display.toCaseFolded(), Row{display, {folder}});
    }
    QStringList order;
    for (const Row& row : std::as_const(rows))
        order << row.display;
    // The collator orders names by the language's rules, so accented letters sort near their plain
    // ones and not after z.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(order.begin(), order.end(), [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    // The application's own languages come first, in its Resources' order.
    if (doc && doc->file()) {
        const std::vector<fw::FileRef> own = doc->resourceItemsFromExtensions(QStringLiteral("lproj"));
        // Each match is moved to the top, so the items are taken from last to first. With own
        // languages de, fr, en the moves are en, fr, de, and the list then begins de, fr, en.
        for (auto it = own.rbegin(); it != own.rend(); ++it) {
            const QString display = displayName((*it)->name());
            for (qsizetype i = order.size() - 1; i >= 0; --i) {
                if (order.at(i).compare(display, Qt::CaseInsensitive) == 0) {
                    order.move(i, 0);
                    break;
                }
            }
        }
    }
    m_allLanguages->clear();
    for (const QString& display : std::as_const(order)) {
        const Row& row = rows[display.toCaseFolded()];
        auto* item = new QTreeWidgetItem(m_allLanguages);
        item->setText(0, row.display);
        item->setText(1, row.folders.value(0));
        // The row keeps all its folders, so that checking it once stores or removes every one of
        // them in allLanguages_CellAction.
        item->setData(0, kFoldersRole, row.folders);
        item->setToolTip(0, row.folders.join(QStringLiteral(", ")).toHtmlEscaped());
        // One stored folder is enough to show the row checked, even if its other folders aren't
        // stored.
        bool checked = false;
        if (stored)
            for (const QString& folder : row.folders)
                checked = checked || SettingsView::boolIn(*stored, folder, false);
        m_allLanguages->setCellCheck(item, 0, checked);
    }
    m_displaying = false;
    // Set before the signal, so whoever answers it already finds the list marked as loaded.
    m_languagesLoaded = true;
    emit languagesShown();
}

// --- Handlers ----------------------------------------------------------------------------------

void otherOptionsInterface::notificationReceived(const QString& name, const fw::Variant& first, const fw::Variant&) {
    auto doc = document();
    if (!doc || name.compare(QLatin1String(kNotificationName), Qt::CaseInsensitive) != 0)
        return;
    // The first value must name this very document; a change in another window's document is
    // ignored. A sender whose document is gone gives null, which doesn't match either.
    if (documentOf(first) != doc)
        return;
    updateManualControlList();
}

void otherOptionsInterface::fileNameExtensions_TextChange() {
    if (m_displaying || !document())
        return;
    const NSArrayRef parsed = parseExtensions(m_fileNameExtensions->text());
    auto current = currentOptions();
    // The lists are compared as texts, with a missing list taken as an empty one. An empty field
    // in a document without extensions therefore stores nothing.
    const QStringList before = current && current->cleanByFileExtensions()
                                   ? SettingsView::textsIn(*current->cleanByFileExtensions())
                                   : QStringList();
    const QStringList after = parsed ? SettingsView::textsIn(*parsed) : QStringList();
    // The field reports the text the pane put there too; only a real edit is stored.
    if (before == after)
        return;
    auto options = validateOptions();
    options->cleanByFileExtensions(parsed);
    saveSettings(options);
}

void otherOptionsInterface::popupChanged(void (otherOptions::*setter)(int64_t), QComboBox* box) {
    // No row is selected at -1, which is no valid option value and must not be stored.
    if (m_displaying || !document() || box->currentIndex() < 0)
        return;
    auto options = validateOptions();
    (options.get()->*setter)(box->currentIndex());
    saveSettings(options);
}

void otherOptionsInterface::extensionCleanup_Change() {
    popupChanged(&otherOptions::cleanFileExtenstionsTarget, m_extensionCleanup);
}
void otherOptionsInterface::languageCleanup_Change() {
    popupChanged(&otherOptions::cleanLanguageTarget, m_languageCleanup);
}
void otherOptionsInterface::architectureCleanup_Change() {
    popupChanged(&otherOptions::cleanArchitecture, m_architectureCleanup);
}

void otherOptionsInterface::checkBoxChanged(void (otherOptions::*setter)(bool), bool value) {
    if (m_displaying || !document())
        return;
    auto options = validateOptions();
    (options.get()->*setter)(value);
    saveSettings(options);
}

void otherOptionsInterface::allLanguages_CellAction(QTreeWidgetItem* row, int column) {
    if (m_displaying || !document() || !row || column != 0)
        return;
    auto options = validateOptions();
    NSDictionaryRef stored = options->cleanTheseLanguages();
    // The changes are made in a copy, or in a new dictionary if none is stored. The options get
    // the finished dictionary in one step at the end.
    NSDictionaryRef languages = stored ? stored->mutableCopy() : NSDictionary::make();
    auto apply = [&](QTreeWidgetItem* item, bool checked) {
        for (const QString& folder : item->data(0, kFoldersRole).toStringList()) {
            // An unchecked language is removed and not stored as false, so the table doesn't
            // collect entries for languages left alone.
            if (checked)
                languages->value(folder, fw::Variant(true));
            else
                languages->remove(folder);
        }
    };
    // The cell already shows the state after the click, which is the state to store.
    bool state = m_allLanguages->cellCheck(row, 0);
    const bool option = docframework::dialogs().optionKeyDown();
    if (option) {
        // With the Option key the click is undone on this row and the others get the opposite
        // state. Option-clicking an unchecked row leaves it unchecked and checks the rest;
        // Option-clicking a checked one leaves it as the only one checked.
        state = !state;
        m_allLanguages->setCellCheck(row, 0, state);
    }
    apply(row, state);
    if (option) {
        // Held while the other rows are set, so that a change they report isn't handled as a
        // further click.
        m_displaying = true;
        for (int i = 0; i < m_allLanguages->topLevelItemCount(); ++i) {
            QTreeWidgetItem* other = m_allLanguages->topLevelItem(i);
            if (other == row)
                continue;
            m_allLanguages->setCellCheck(other, 0, !state);
            apply(other, !state);
        }
        m_displaying = false;
    }
    options->cleanTheseLanguages(languages);
    saveSettings(options);
}

void otherOptionsInterface::bashScript_runOpenPanel() {
    if (!document())
        return;
    docframework::OpenDialogRequest request;
    if (auto type = Otherformats::BashScript())
        request.fileTypes = type->name;
    request.multipleSelection = false;
    request.sheetParent = window();
    const QList<fw::FileRef> chosen = docframework::dialogs().showOpenDialog(request);
    // An empty choice ends here with the stored script unchanged.
    if (chosen.isEmpty() || !chosen.first())
        return;
    // The panel's filter only hides other files; a typed name may still pick one.
    if (!scriptConsent::isBashScript(chosen.first())) {
        docframework::dialogs().showMessageBox(scriptConsent::notABashScript(chosen.first()), this);
        return;
    }
    auto bookmark = std::make_shared<TWBookmark>(chosen.first(), 0);
    // The well shows the same bookmark object that the options get below, so what is displayed and
    // what is stored agree.
    m_bashScript->setBookmark(bookmark);
    auto options = validateOptions();
    options->bashScript(bookmark);
    saveSettings(options);
}

void otherOptionsInterface::bashScript_DropObject(const QMimeData* drag) {
    if (!drag || !document())
        return;
    const QList<QUrl> urls = drag->urls();
    // Only the first dropped item counts, and it must be a local file; further items are ignored.
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    const QString path = urls.first().toLocalFile();
    // Folders and files that aren't bash scripts are ignored without a message, unlike in the open
    // panel, which says why it refuses a file.
    if (!QFileInfo(path).isFile() || !scriptConsent::isBashScript(fw::FileHandle::make(path)))
        return;
    auto bookmark = std::make_shared<TWBookmark>(fw::FileHandle::make(path), 0);
    m_bashScript->setBookmark(bookmark);
    auto options = validateOptions();
    options->bashScript(bookmark);
    saveSettings(options);
}

void otherOptionsInterface::bashScript_cancelRemove(bool& keep) {
    // The answer is given before the document is looked at, so it is false even when there are no
    // options to change.
    keep = false;
    if (!document())
        return;
    auto options = validateOptions();
    options->bashScript(nullptr);
    saveSettings(options);
}

// --- The per-file list ------------------------------------------------------------------------

void otherOptionsInterface::updateManualControlList() {
    auto options = currentOptions();
    if (!options)
        return;
    QHash<int64_t, QString> captions;
    // The captions come from the menu itself, so the list and the menu can't disagree. Separators
    // must be skipped: their empty data reads as 0, and their empty text would replace the caption
    // of action 0.
    for (QAction* a : m_actionMenu->actions())
        if (!a->isSeparator())
            captions.insert(a->data().toLongLong(), a->text());
    // Clearing deletes the items, so item pointers taken before this call are no longer valid, and
    // the selection is lost.
    m_manualControlListBox->clear();
    // The stored table as it is: an entry whose action can't be read (an
    // edited file) is listed as "Unknown" rather than hidden.
    const NSDictionaryRef table = SettingsView::dictionaryIn(*options, QStringLiteral("manualControl"));
    if (!table)
        return;
    for (const QString& path : table->allKeys()) {
        QString caption = QStringLiteral("Unknown");
        if (const NSDictionaryRef entry = SettingsView::dictionaryIn(*table, path)) {
            // An entry without a readable action gets -1, which has no caption. Together with
            // numbers that have no menu item, such as 5, it stays "Unknown".
            const int64_t action = SettingsView::integerIn(*entry, QStringLiteral("action"), -1);
            if (captions.contains(action))
                caption = captions.value(action);
        }
        auto* item = new QTreeWidgetItem(m_manualControlListBox);
        item->setText(0, path);
        item->setText(1, caption);
        // Qt may show a tooltip as rich text, so characters such as < in a path are escaped to
        // appear as they are.
        item->setToolTip(0, path.toHtmlEscaped());
    }
}

void otherOptionsInterface::manualControlListBox_cellMenuSelected(QAction* chosen, QTreeWidgetItem* row, int column) {
    if (!chosen || !row || column != 1 || !document())
        return;
    auto options = validateOptions();
    const QString path = row->text(0);
    NSDictionaryRef stored = options->manualControl(path);
    // The existing entry is copied and only its action replaced, so anything else stored for the
    // file is kept.
    NSDictionaryRef entry = stored ? stored->mutableCopy() : NSDictionary::make();
    entry->value(QStringLiteral("action"), fw::Variant(int64_t(chosen->data().toUInt())));
    options->setManualControl(path, entry);
    // The row is written before saving and not used afterwards, because rebuilding the list
    // deletes its items and would leave this pointer dangling.
    row->setText(1, chosen->text());
    saveSettings(options);
}

void otherOptionsInterface::manualControlListBox_Change() {
    // Called for every change of selection, and directly after rows have been removed.
    m_manualListControl->setRemoveEnabled(!m_manualControlListBox->selectedItems().isEmpty());
}

QStringList otherOptionsInterface::addManualItems(const QStringList& paths) {
    QStringList refused;
    auto doc = document();
    if (!doc || !doc->file() || paths.isEmpty())
        return refused;
    // Links in the application's own path are resolved, so that both sides of the comparison below
    // are in the same form. The result is empty if the application no longer exists, and then each
    // path is refused.
    const QString bundle = QFileInfo(doc->file()->nativePath()).canonicalFilePath();
    auto options = validateOptions();
    bool added = false;
    for (const QString& path : paths) {
        // The item as it lies: its folder resolved, the item itself not, so a
        // link inside the bundle is recorded as the link.
        const QFileInfo info(path);
        const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
        const QString item = parent.isEmpty() ? QString() : parent + QLatin1Char('/') + info.fileName();
        // The slash after the bundle path matters: without it "/Apps/A.app2/x" would count as
        // inside "/Apps/A.app". It also refuses the application itself.
        if (bundle.isEmpty() || item.isEmpty() || !item.startsWith(bundle + QLatin1Char('/'))) {
            refused << kNotInsideApplication().replace(QLatin1String("<name>"), info.fileName());
            continue;
        }
        auto entry = NSDictionary::make();
        entry->value(QStringLiteral("action"), fw::Variant(int64_t(0)));
        // The key is the path after the bundle's, with its leading slash. For the bundle
        // "/Apps/A.app", the item "/Apps/A.app/Contents/MacOS/x" is stored as "/Contents/MacOS/x".
        options->setManualControl(item.mid(bundle.size()), entry);
        added = true;
    }
    // Accepted items are stored together once, even if others were refused. If none was accepted,
    // the document isn't touched.
    if (added) {
        saveSettings(options);
        updateManualControlList();
    }
    return refused;
}

void otherOptionsInterface::manualListControl_addRow() {
    auto doc = document();
    if (!doc || !doc->file())
        return;
    QMenu menu(this);
    QAction* selectFile = menu.addAction(standardConstants::selectFile());
    QAction* selectFolder = menu.addAction(QStringLiteral("Select Folder..."));
    // Top-left origin, as the menu takes its place: under the bar, at its left.
    const QRect bar = Halyard2014::frameOnScreen(m_manualListControl, true);
    // A dismissed menu gives null, which matches neither action. The path list then stays empty,
    // and addManualItems returns at once.
    QAction* chosen = menu.exec(QPoint(bar.left(), bar.bottom() + 1));
    QStringList paths;
    const fw::FileRef contents = doc->file()->child(QStringLiteral("Contents"));
    if (chosen == selectFile) {
        docframework::OpenDialogRequest request;
        request.multipleSelection = true;
        request.startFolder = contents;
        request.sheetParent = window();
        for (const fw::FileRef& f : docframework::dialogs().showOpenDialog(request))
            if (f)
                paths << f->nativePath();
    } else if (chosen == selectFolder) {
        docframework::FolderDialogRequest request;
        request.startFolder = contents;
        request.sheetParent = window();
        if (fw::FileRef folder = docframework::dialogs().showFolderDialog(request))
            paths << folder->nativePath();
    }
    // The refused names are collected and shown in one message, a line for each, after the
    // accepted items have been stored.
    const QStringList refused = addManualItems(paths);
    if (!refused.isEmpty())
        docframework::dialogs().showMessageBox(refused.join(QLatin1Char('\n')), window());
}

void otherOptionsInterface::manualListControl_removeSelected() {
    if (!document())
        return;
    auto options = validateOptions();
    // Deleting an item takes it out of the list and moves the later ones up by one. Going from
    // last to first keeps the indexes still to be visited correct.
    for (int i = m_manualControlListBox->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* item = m_manualControlListBox->topLevelItem(i);
        if (!item->isSelected())
            continue;
        // The path is read from the item before the item is deleted on the next line.
        options->removeManualControl(item->text(0));
        delete item;
    }
    saveSettings(options);
    // The removed rows were the selected ones, so the remove button is brought up to date with
    // what is left.
    manualControlListBox_Change();
}

namespace panes {
void registerOtherPane() {
    // Hands the editor a function that makes the pane inside a given parent, so the editor needs
    // to know only the base class and not this one.
    editor::registerOtherPane([](QWidget* parent) { return new otherOptionsInterface(parent); });
}
} // namespace panes
