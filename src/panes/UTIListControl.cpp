/*
 * Shows UTI declarations as rows whose tags carry the shared UTIItem; the cells are just text
 * drawn from it. displayArray wraps the dictionaries of an array in items, the popover editor
 * changes an item, and buildArray collects the items again for updateUTIs to hand to the document.
 * Both a double click and a dropped file go through openEditor, which closes an earlier editor
 * first. An editor must be closed before the rows it works for disappear.
 */
#include "panes/UTIListControl.h"

#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include "bridge/Halyard2015.h"
#include "bridge/NSHelpers.h"
#include "document/UTIItem.h"
#include "document/crateloomDocument.h"
#include "macos/Foundation.h"
#include "panes/InfoListRules.h"
#include "panes/UTIEditor.h"

// Lets the row tags hold the shared pointer in a QVariant. It has to stand before the first
// fromValue or value call with this type.
Q_DECLARE_METATYPE(std::shared_ptr<UTIItem>)

UTIListControl::UTIListControl(QWidget* parent) : NSArrayEditor(parent) {
    setColumnCount(4);
    setHeaderLabels({QStringLiteral("Description"), QStringLiteral("Identifier"), QStringLiteral("Extensions"),
                     QStringLiteral("Owned")});
    header()->setStretchLastSection(false);
    for (int c = 0; c < 3; ++c)
        header()->setSectionResizeMode(c, QHeaderView::Stretch);
    // As wide as its heading and its "YES"/"NO" need in the font in use:
    // a fixed width cut the heading short.
    header()->setSectionResizeMode(OwnedColumn, QHeaderView::ResizeToContents);
    setRootIsDecorated(false);
    setDefaultRowHeight(20);
    // Cells are not edited in place, since they are redrawn from the item; changes go through the
    // popover.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // A drop has no position to show: the new row goes to the end of the list.
    setDropIndicatorShown(false);
    connect(this, &NSArrayEditor::arrayChanged, this, &UTIListControl::updateUTIs);
}

// The write-back is disconnected first, so teardown stores nothing. The editor is then made to
// forget this list while the list is still whole.
UTIListControl::~UTIListControl() {
    disconnect(this, nullptr, this, nullptr);
    closeEditorWithoutWriting();
}

void UTIListControl::closeEditorWithoutWriting() {
    if (m_editor) {
        m_editor->abandon();
        m_editor = nullptr;
    }
    // Outside the condition, so the list becomes usable even when there is no editor left to
    // enable it.
    setEnabled(true);
}

void UTIListControl::setDocument(const std::shared_ptr<crateloomDocument>& document) {
    mDocument = document;
    if (!document)
        return;
    if (NSArrayRef stored = document->UTI())
        setArrayValue(stored);
}

void UTIListControl::displayArray(const NSArrayRef& value) {
    // The rows an open editor works for are going: it must not write any more.
    closeEditorWithoutWriting();
    clear();
    // A null array leaves the list empty, matching buildArray, which returns null for a list
    // without rows.
    if (!value)
        return;
    const int64_t n = value->count();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(qsizetype(n));
    for (int64_t i = 0; i < n; ++i) {
        // Elements that are no declaration stay out of the list.
        NSDictionaryRef entry = infoLists::dictionaryAt(*value, i);
        if (!entry)
            continue;
        // The editor changes the declaration itself: one that can't be
        // changed is shown (and stored at the next write-back) as a copy.
        if (!entry->Handle->isKindOfClass(macos::NSMutableDictionary::classObject()))
            entry = entry->mutableCopy();
        auto item = std::make_shared<UTIItem>(entry->Handle, true);
        auto* row = new QTreeWidgetItem;
        setRowTag(row, QVariant::fromValue(item));
        fillCells(row, *item);
        rows.append(row);
    }
    addTopLevelItems(rows);
}

void UTIListControl::addUTI(const std::shared_ptr<UTIItem>& item, bool store) {
    if (!item)
        return;
    auto* row = new QTreeWidgetItem;
    setRowTag(row, QVariant::fromValue(item));
    addTopLevelItem(row);
    // The tag must be set and the row added before this, because updateRow finds both by index. In
    // a list of three rows the new one has index 3.
    updateRow(topLevelItemCount() - 1);
    if (store)
        updateUTIs();
}

std::shared_ptr<UTIItem> UTIListControl::itemAt(int row) const {
    // An index out of range, -1 included, gives null here, so callers need not check it.
    QTreeWidgetItem* item = topLevelItem(row);
    return item ? rowTag(item).value<std::shared_ptr<UTIItem>>() : nullptr;
}

// Compares pointers, not identifiers, so two declarations of the same type are told apart.
int UTIListControl::rowOfItem(const UTIItem* item) const {
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (itemAt(i).get() == item)
            return i;
    return -1;
}

void UTIListControl::updateRow(int row) {
    QTreeWidgetItem* cells = topLevelItem(row);
    std::shared_ptr<UTIItem> item = itemAt(row);
    if (cells && item)
        fillCells(cells, *item);
}

void UTIListControl::fillCells(QTreeWidgetItem* cells, const UTIItem& item) {
    cells->setText(DescriptionColumn, infoLists::oneLine(item.typeDescription()));
    cells->setText(IdentifierColumn, infoLists::oneLine(item.Identifier()));
    // The column is the reverse of the item's flag: an importable type belongs to another
    // application and shows "NO".
    cells->setText(OwnedColumn, item.isImportable() ? QStringLiteral("NO") : QStringLiteral("YES"));
    const NSArrayRef extensions = item.Extensions();
    cells->setText(ExtensionsColumn,
                   extensions ? infoLists::oneLine(SettingsView::textsIn(*extensions).join(QStringLiteral(", "))) : QString());
}

// Takes the items in row order; the cell texts play no part in what is stored.
NSArrayRef UTIListControl::buildArray() {
    if (topLevelItemCount() == 0)
        return nullptr;
    auto array = NSArray::make(nullptr, true);
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (std::shared_ptr<UTIItem> item = itemAt(i))
            array->addObject(item);
    return array;
}

bool UTIListControl::deleteRow(int) { return false; }

void UTIListControl::updateUTIs() {
    // The document is held weakly; once it is gone, nothing is stored.
    if (std::shared_ptr<crateloomDocument> doc = mDocument.lock())
        doc->setUTI(arrayValue());
}

UTIEditor* UTIListControl::openEditor(const std::shared_ptr<UTIItem>& item, bool isNew, QWidget* anchor, int edge) {
    // Has to come before editUTI: closing enables the list, and editUTI then disables it for the
    // new editor. The other way round the list would stay usable under an open popover.
    closeEditorWithoutWriting();
    auto* editor = new UTIEditor;
    editor->editUTI(item, this, isNew);
    m_editor = editor;
    editor->showPopover(anchor ? anchor : this, Halyard2015::NSPopoverEdge(edge));
    return editor;
}

void UTIListControl::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    const QList<QTreeWidgetItem*> selected = selectedItems();
    // Goes by the selection: with no row or several selected, no editor opens.
    if (selected.size() != 1)
        return;
    if (std::shared_ptr<UTIItem> item = itemAt(indexOfTopLevelItem(selected.first())))
        openEditor(item, false, this, int(Halyard2015::NSPopoverEdge::MaxY));
}

void UTIListControl::dropFiles(const QList<fw::FileRef>& files) {
    if (files.isEmpty() || !files.first())
        return;
    std::shared_ptr<UTIItem> item = UTIItem::createFromFile(files.first());
    if (!item)
        return;
    // A dropped file's type starts as not owned by the application. The item joins the list when
    // the user confirms with Add, so cancelling leaves no trace in the list.
    item->isImportable(true);
    openEditor(item, true, this, int(Halyard2015::NSPopoverEdge::MaxY));
}

void UTIListControl::dragEnterEvent(QDragEnterEvent* event) {
    // Web links count as URLs too and are accepted at this point; dropEvent sorts them out.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void UTIListControl::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void UTIListControl::dropEvent(QDropEvent* event) {
    // Only the first file of a drag is taken; nothing of it is opened here.
    for (const QUrl& url : event->mimeData()->urls()) {
        // With a web link followed by two files, the link is passed over, the first file is taken
        // and the second is left.
        if (!url.isLocalFile())
            continue;
        event->acceptProposedAction();
        dropFiles({fw::FileHandle::make(url.toLocalFile())});
        return;
    }
    event->ignore();
}
