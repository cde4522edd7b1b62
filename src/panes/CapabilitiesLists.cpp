/*
 * Shows entitlements and container-migration paths as editable lists and stores each change as it
 * is made. Handing a list its dictionary or document fills the rows; cell edits, drops and popover
 * editors then change the rows, and the whole list is written back through the capabilities
 * functions or the document. The entitlement lists then signal the change. The scripting list has
 * one more gate: while the entitlements hold data it can't show, the user has to agree before they
 * are rewritten. Lists that open popover editors remember the latest one and abandon it before
 * their rows are reloaded or the list goes away.
 */
#include "panes/CapabilitiesLists.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include "docframework/DialogService.h"
#include "document/SettingsView.h"
#include "document/crateloomDocument.h"
#include "framework/SystemLog.h"
#include "panes/CapabilitiesPopovers.h"

// Lets the shared pointer travel in a QVariant, which is how itemOf() and setItemOf() keep an item
// on its row.
Q_DECLARE_METATYPE(appleScriptItemRef)

namespace {

// Keeps only URLs of local files and makes their paths absolute; a web link gives nothing. The
// drag and drop handlers share it, so a drop is judged by the same rule as the hovering before it.
QStringList localFiles(const QMimeData* data) {
    QStringList out;
    if (!data || !data->hasUrls())
        return out;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            out << QFileInfo(url.toLocalFile()).absoluteFilePath();
    return out;
}

void setUpList(QTreeWidget* list) {
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setRootIsDecorated(false);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Rows can't be dragged, yet files from outside can be dropped. The indicator stays off
    // because the drop handlers don't look at where in the list the pointer is.
    list->setDragEnabled(false);
    list->setAcceptDrops(true);
    list->setDropIndicatorShown(false);
}

} // namespace

// --- TEListEditor --------------------------------------------------------------------------

TEListEditor::TEListEditor(QWidget* parent) : NSArrayEditor(parent) {
    setUpList(this);
    // Any change the base editor reports leads to a full write-back.
    connect(this, &NSArrayEditor::arrayChanged, this, [this] { damn(); });
    // The help tag repeats the text of the first column, so it has to follow when that text is
    // edited; makeRow() sets it only once.
    connect(this, &NSArrayEditor::nameUpdated, this, [this](int row) {
        if (keepsHelpTags())
            if (QTreeWidgetItem* item = topLevelItem(row))
                item->setToolTip(0, item->text(0));
    });
}

void TEListEditor::setUpColumns(const QStringList& headings) {
    setColumnCount(int(headings.size()));
    setHeaderLabels(headings);
    setHeaderHidden(false);
    // Otherwise the header would stretch the last check-box column and ignore the fixed width
    // given to it below.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::Fixed);
    header()->resizeSection(1, 45);
    // Section 2 exists only when a third heading was passed, as TEPathEditor does for its "~"
    // column.
    if (headings.size() > 2) {
        header()->setSectionResizeMode(2, QHeaderView::Fixed);
        header()->resizeSection(2, 25);
    }
    setColumnType(0, TypeEditable);
}

void TEListEditor::rowsInserted(const QModelIndex& parent, int start, int end) {
    // The base handles the insertion first; the cells are touched only afterwards.
    NSArrayEditor::rowsInserted(parent, start, end);
    // Rows the base adds (addEntry) get their check boxes too.
    for (int row = start; row <= end; ++row) {
        QTreeWidgetItem* item = topLevelItem(row);
        if (!item)
            continue;
        for (int column = 1; column < columnCount(); ++column)
            if (cellType(item, column) != TypeCheckBox)
                setCellType(item, column, TypeCheckBox);
    }
}

QTreeWidgetItem* TEListEditor::appendRow(const capabilities::FlaggedRow& row) {
    QTreeWidgetItem* item = makeRow(row);
    addTopLevelItem(item);
    return item;
}

// Builds a row that belongs to no list yet; the caller has to add it, which hands its ownership to
// the tree. Cell types, checks and help tag are set beforehand, so rows can be made in bulk and
// inserted together.
QTreeWidgetItem* TEListEditor::makeRow(const capabilities::FlaggedRow& row) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, row.text);
    setCellType(item, 1, TypeCheckBox);
    setCellCheck(item, 1, row.write);
    if (hasHomeColumn()) {
        setCellType(item, 2, TypeCheckBox);
        setCellCheck(item, 2, row.home);
    }
    if (keepsHelpTags())
        item->setToolTip(0, row.text);
    return item;
}

void TEListEditor::setEntitlements(const NSDictionaryRef& entitlements) {
    mEntitlements = entitlements;
    // Filling the list is no edit. With this list's signals blocked until the end of the method,
    // arrayChanged can't reach damn() and write half-filled rows back into the dictionary just
    // read.
    const QSignalBlocker quiet(this);
    clear();
    if (!mEntitlements)
        return;
    // One insertion for the whole list: thousands of paths are common, and
    // each insertion of its own runs the view's row bookkeeping again.
    const std::vector<capabilities::FlaggedRow> all = read(*mEntitlements);
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(all.size()));
    for (const capabilities::FlaggedRow& row : all)
        items << makeRow(row);
    addTopLevelItems(items);
}

// Returns the rows as shown, blank ones included; those are left out only on writing.
std::vector<capabilities::FlaggedRow> TEListEditor::rows() const {
    // Read through the root item: every write-back reads all the rows, and
    // topLevelItem() goes through the model for each one.
    const QTreeWidgetItem* root = invisibleRootItem();
    const int count = root->childCount();
    const bool home = hasHomeColumn();
    std::vector<capabilities::FlaggedRow> out;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const QTreeWidgetItem* item = root->child(i);
        // The home flag is read only where that column exists; in a list of two columns it is
        // false for every row.
        out.push_back({item->text(0), cellCheck(item, 1), home && cellCheck(item, 2)});
    }
    return out;
}

// Writes all rows, not just the changed one, because the keys are replaced as a whole. The signal
// comes after the write, so a receiver that looks at the dictionary finds the new state.
void TEListEditor::damn() {
    // Without a dictionary there is nothing to write into.
    if (!mEntitlements)
        return;
    write(*mEntitlements, rows());
    emit changed();
}

// Each path passes through rowForDrop(), which may change or refuse it. The explicit write-back
// follows after the loop, once for the whole drop and only if a row was added. New rows start with
// the least access: read-only and not home-relative.
void TEListEditor::dropPaths(const QStringList& paths) {
    bool added = false;
    for (const QString& path : paths) {
        if (const std::optional<QString> text = rowForDrop(path)) {
            appendRow({*text, false, false});
            added = true;
        }
    }
    if (added)
        damn();
}

void TEListEditor::mouseDoubleClickEvent(QMouseEvent* event) {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) {
        event->accept();
        return;
    }
    // selectedItems() promises no row order, so the rows are walked from the top to find the first
    // selected one. The selection isn't empty here, so the walk finds a row.
    QTreeWidgetItem* first = nullptr;
    for (int i = 0; i < topLevelItemCount() && !first; ++i)
        if (topLevelItem(i)->isSelected())
            first = topLevelItem(i);
    // The tag has to take the text before editCell() opens the cell, while it is still the old
    // one.
    setCellTag(first, 0, first->text(0));
    editCell(first, 0);
    event->accept();
}

void TEListEditor::dragEnterEvent(QDragEnterEvent* event) {
    if (!localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

// Qt asks again while the pointer moves, so the answer has to be the same as on entering.
void TEListEditor::dragMoveEvent(QDragMoveEvent* event) {
    if (!localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TEListEditor::dropEvent(QDropEvent* event) {
    const QStringList files = localFiles(event->mimeData());
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    // The drop is accepted for any local file; whether it becomes a row is decided per path by
    // rowForDrop(). Files that are no applications are thus accepted by the shared-preference list
    // but add nothing.
    event->acceptProposedAction();
    dropPaths(files);
}

TEPathEditor::TEPathEditor(QWidget* parent) : TEListEditor(parent) {
    setUpColumns({QStringLiteral("Path"), QStringLiteral("Write"), QStringLiteral("~")});
}

std::vector<capabilities::FlaggedRow> TEPathEditor::read(const NSDictionary& d) const {
    return capabilities::readPathRows(d);
}

void TEPathEditor::write(NSDictionary& d, const std::vector<capabilities::FlaggedRow>& rows) const {
    capabilities::writePathRows(d, rows);
}

// Any path becomes a row unchanged; localFiles() has already made it absolute, which suits a row
// that isn't home-relative.
std::optional<QString> TEPathEditor::rowForDrop(const QString& path) const { return path; }

TEsharedPrefsEditor::TEsharedPrefsEditor(QWidget* parent) : TEListEditor(parent) {
    setUpColumns({QStringLiteral("Bundle Identifiers"), QStringLiteral("Write")});
}

std::vector<capabilities::FlaggedRow> TEsharedPrefsEditor::read(const NSDictionary& d) const {
    return capabilities::readSharedPreferenceRows(d);
}

void TEsharedPrefsEditor::write(NSDictionary& d, const std::vector<capabilities::FlaggedRow>& rows) const {
    capabilities::writeSharedPreferenceRows(d, rows);
}

std::optional<QString> TEsharedPrefsEditor::rowForDrop(const QString& path) const {
    // Only applications are taken, and only with an identifier: a blank row
    // would show what is never written.
    const QString identifier = capabilities::applicationIdentifier(path);
    if (identifier.isEmpty())
        return std::nullopt;
    return identifier;
}

// --- scriptTargetsListBox ---------------------------------------------------------------------

scriptTargetsListBox::scriptTargetsListBox(QWidget* parent) : altRowListBox(parent) {
    setUpList(this);
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("Identifier"), QStringLiteral("Legacy")});
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::Fixed);
    header()->resizeSection(1, 60);
}

// The editor is created for the window and holds a pointer to this list, so it may still be open
// when the list goes. Abandoning it here keeps it from calling back into a destroyed list.
scriptTargetsListBox::~scriptTargetsListBox() {
    if (m_editor)
        m_editor->abandon();
}

// A missing row, or one without a stored item, gives a null pointer, which callers test for.
appleScriptItemRef scriptTargetsListBox::itemOf(const QTreeWidgetItem* row) {
    return row ? rowTag(row).value<appleScriptItemRef>() : nullptr;
}

// The row shares the item with whoever else holds it, such as an open editor; it isn't copied.
void scriptTargetsListBox::setItemOf(QTreeWidgetItem* row, const appleScriptItemRef& item) {
    if (row)
        setRowTag(row, QVariant::fromValue(item));
}

void scriptTargetsListBox::setEntitlements(const NSDictionaryRef& entitlements) {
    // An open editor still refers to an item of the old entitlements, so it goes before the rows
    // are replaced.
    if (m_editor)
        m_editor->abandon();
    mentitlements = entitlements;
    showRows();
    // Shown after the rows are in place, so the list behind the message already has everything
    // that could be read.
    if (!m_unshown.isEmpty())
        docframework::dialogs().showMessageBox(QStringLiteral("There is at least one issue with the entitlements\n\n") +
                                                   m_unshown.join(QLatin1Char('\n')),
                                               window());
}

void scriptTargetsListBox::showRows() {
    clear();
    m_unshown.clear();
    if (!mentitlements)
        return;
    capabilities::ScriptTargetsRead read = capabilities::readScriptTargets(*mentitlements);
    for (const QString& line : read.logLines)
        fw::systemLog(line);
    // The false matters: with an update per row, the first row added would rewrite the
    // entitlements from that one item and drop the rest.
    for (const appleScriptItemRef& item : read.items)
        addItem(item, false);
    m_unshown = read.problems;
}

// Asks before data without a row is lost. True means the caller may go on: there is no dictionary,
// nothing is hidden, or the user agreed. After a refusal m_unshown stays filled, so the next
// change asks again.
bool scriptTargetsListBox::mayRewrite() {
    if (!mentitlements || m_unshown.isEmpty())
        return true;
    docframework::MessageDialogRequest ask;
    ask.icon = docframework::DialogIcon::Caution;
    ask.message = QStringLiteral("The scripting entitlements hold data that this list can't show.");
    ask.explanation = m_unshown.join(QLatin1Char('\n')) +
                      QStringLiteral("\n\nChanging the list rewrites these entitlements without that data.");
    ask.actionCaption = QStringLiteral("Remove It");
    ask.cancelShown = true;
    ask.sheetParent = window();
    if (docframework::dialogs().showMessageDialog(ask) != docframework::DialogButton::Action)
        return false;
    // Clearing the list ends the questions for these entitlements. The rows are written at once,
    // so the dictionary matches the list even if the edit that follows is given up.
    m_unshown.clear();
    capabilities::writeScriptTargets(*mentitlements, items());
    emit dataChanged();
    return true;
}

void scriptTargetsListBox::addItem(const appleScriptItemRef& item, bool update) {
    auto* row = new QTreeWidgetItem(this);
    // The cells hold only a space; the visible text is drawn from the item by onCellTextPaint(),
    // so a changed item needs no new cell text.
    row->setText(0, QStringLiteral(" "));
    row->setText(1, QStringLiteral(" "));
    setItemOf(row, item);
    if (update)
        updateEntitlements();
}

std::vector<appleScriptItemRef> scriptTargetsListBox::items() const {
    std::vector<appleScriptItemRef> out;
    out.reserve(size_t(topLevelItemCount()));
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (appleScriptItemRef item = itemOf(topLevelItem(i)))
            out.push_back(item);
    return out;
}

// Callers have already changed the rows when this runs, which is why a refusal has to rebuild them
// from the dictionary.
void scriptTargetsListBox::updateEntitlements() {
    if (!mentitlements)
        return;
    if (!m_unshown.isEmpty()) {
        // Agreed, the rows were written just now; refused, they show the entitlements again.
        if (!mayRewrite())
            showRows();
        return;
    }
    capabilities::writeScriptTargets(*mentitlements, items());
    emit dataChanged();
}

void scriptTargetsListBox::removeSelected() {
    // Asked before any row goes, so a refusal leaves the list as it is. After agreement m_unshown
    // is empty and the update below writes without a second question.
    if (!mayRewrite())
        return;
    // Goes from the bottom up, because taking a row out moves the rows below it one place up.
    for (int row = topLevelItemCount() - 1; row >= 0; --row)
        if (topLevelItem(row)->isSelected())
            delete takeTopLevelItem(row);
    updateEntitlements();
}

bool scriptTargetsListBox::onCellTextPaint(QPainter& g, const QSize& cell, QTreeWidgetItem* row, int column, int x,
                                           int y) {
    const appleScriptItemRef item = itemOf(row);
    if (!item)
        return false;
    const QString text = column == 0 ? item->identifier : item->legacyCaption();
    // A cell narrower than the text's offset gives zero instead of a negative width: 10 wide with
    // an offset of 14 would be -4.
    const int width = std::max(0, cell.width() - x);
    const QString shown = g.fontMetrics().elidedText(text, Qt::ElideRight, width);
    g.drawText(QRect(x, 0, width, cell.height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
    Q_UNUSED(y);
    return true;
}

void scriptTargetsListBox::trackEditor(scriptableAppsEditor* editor) { m_editor = editor; }

void scriptTargetsListBox::editSelected() {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    // The count is tested first, so the question appears only when there is a row to edit.
    if (selected.size() != 1 || !mayRewrite())
        return;
    setCurrentItem(selected.first());
    auto* editor = new scriptableAppsEditor(window());
    trackEditor(editor);
    editor->editScriptableApplication(itemOf(selected.first()), this, false);
    editor->showPopover(this, Halyard2015::NSPopoverEdge::MaxY);
}

void scriptTargetsListBox::editDropped(const QString& applicationPath) {
    if (!mayRewrite())
        return;
    auto* editor = new scriptableAppsEditor(window());
    trackEditor(editor);
    // The new item is given to the editor only and has no row yet, so opening the editor changes
    // neither the list nor the entitlements.
    editor->editScriptableApplication(std::make_shared<appleScriptItem>(), this, true);
    editor->updateInfoFromApplication(applicationPath);
    editor->showPopover(this, Halyard2015::NSPopoverEdge::MaxY);
}

void scriptTargetsListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    editSelected();
}

namespace {
// Looks at the name of the first file only, the one dropEvent() passes on. It takes the move event
// because QDragEnterEvent derives from it, so both handlers can use it.
void acceptApplications(QDragMoveEvent* event) {
    const QStringList files = localFiles(event->mimeData());
    if (!files.isEmpty() && files.first().endsWith(QStringLiteral(".app"), Qt::CaseInsensitive))
        event->acceptProposedAction();
    else
        event->ignore();
}
} // namespace

void scriptTargetsListBox::dragEnterEvent(QDragEnterEvent* event) { acceptApplications(event); }
void scriptTargetsListBox::dragMoveEvent(QDragMoveEvent* event) { acceptApplications(event); }

void scriptTargetsListBox::dropEvent(QDropEvent* event) {
    const QStringList files = localFiles(event->mimeData());
    // The same test as while hovering. Further files of the drop are ignored, since one popover
    // edits one target.
    if (files.isEmpty() || !files.first().endsWith(QStringLiteral(".app"), Qt::CaseInsensitive)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    editDropped(files.first());
}

// --- migrationPathList ------------------------------------------------------------------------

migrationPathList::migrationPathList(QWidget* parent) : editor::MigrationPathList(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setRootIsDecorated(false);
    setColumnCount(1);
    setHeaderHidden(true);
    setColumnType(0, TypeNormal);
    connect(this, &NSArrayEditor::arrayChanged, this, [this] { write(); });
}

migrationPathList::~migrationPathList() {
    if (m_editor)
        m_editor->abandon();
}

void migrationPathList::setDocument(const std::shared_ptr<crateloomDocument>& doc) {
    // The document is held weakly: the list doesn't keep it alive, so each use has to lock it and
    // cope with its being gone.
    mdocument = doc;
    reload();
}

void migrationPathList::reload() {
    // An editor opened on a row would outlive that row once the list is filled again, so it is
    // abandoned first.
    if (m_editor)
        m_editor->abandon();
    const auto doc = mdocument.lock();
    // With the document gone the list gets a null array, which displayArray() shows as no rows.
    setArrayValue(doc ? doc->containerMigration() : nullptr);
}

void migrationPathList::displayArray(const NSArrayRef& value) {
    clear();
    if (!value)
        return;
    // Only texts are paths; anything else in the manifest is left out.
    for (const QString& path : SettingsView::textsIn(*value))
        if (!capabilities::isBlank(path))
            new QTreeWidgetItem(this, QStringList{path});
}

QStringList migrationPathList::paths() const {
    QStringList out;
    for (int i = 0; i < topLevelItemCount(); ++i)
        out << topLevelItem(i)->text(0);
    return out;
}

// Gives null rather than an empty array when no path is left, so the document can tell "no paths"
// from a list.
NSArrayRef migrationPathList::buildArray() {
    const QStringList kept = capabilities::withoutBlanks(paths());
    if (kept.isEmpty())
        return nullptr;
    auto a = NSArray::make();
    for (const QString& p : kept)
        a->addString(p);
    return a;
}

void migrationPathList::write() {
    const auto doc = mdocument.lock();
    if (!doc)
        return;
    if (!doc->setContainerMigration(buildArray())) {
        docframework::dialogs().showMessageBox(
            QStringLiteral("The container migration paths could not be written to \"container-migration.plist\"."),
            window());
        // Show what is on disk, never paths that are not.
        const QSignalBlocker quiet(this);
        // Refills the rows from the document after the failed write. With the signals blocked,
        // arrayChanged can't call write() again, which could fail the same way and bring up the
        // message once more.
        setArrayValue(doc->containerMigration());
    }
}

// Puts an edited path into its row and stores the list. The current row is used only if it is also
// selected, otherwise the first selected one; with neither, nothing is changed or written.
void migrationPathList::updateRow(const QString& text) {
    QTreeWidgetItem* row = currentItem();
    if (!row || !row->isSelected()) {
        const QList<QTreeWidgetItem*> selected = selectedItems();
        row = selected.isEmpty() ? nullptr : selected.first();
    }
    if (!row)
        return;
    row->setText(0, text);
    write();
}

void migrationPathList::editSelected() {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.size() != 1)
        return;
    // updateRow() looks at the current row first, so the row being edited is made current before
    // the editor opens.
    setCurrentItem(selected.first());
    auto* editor = new migrationEditor(window());
    m_editor = editor;
    editor->editMigrationPath(this, false);
    editor->showPopover(this, Halyard2015::NSPopoverEdge::MaxY);
}

// Opens the editor for a new path, at the given widget or at the list itself if there is none. The
// list keeps the returned editor in m_editor as well and abandons it on reload or destruction.
migrationEditor* migrationPathList::openAddEditor(QWidget* anchor) {
    auto* editor = new migrationEditor(window());
    m_editor = editor;
    editor->editMigrationPath(this, true);
    editor->showPopover(anchor ? anchor : this, Halyard2015::NSPopoverEdge::MinY);
    return editor;
}

void migrationPathList::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    editSelected();
}
