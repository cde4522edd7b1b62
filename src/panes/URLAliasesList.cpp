/*
 * Shows an array of URL types as rows of three cells and turns the rows back into an array for the
 * document. displayArray makes the rows and notes in m_sources which dictionary a row came from;
 * buildArray joins the cell texts with those dictionaries and with m_stored, the array last shown
 * or built. Edits end in updateURLS, which hands the array to the document if it still exists.
 * m_sources is keyed by item pointer, so it has to change together with the rows.
 */
#include "panes/URLAliasesList.h"

#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>

#include "docframework/DialogService.h"
#include "document/crateloomDocument.h"

URLAliasesList::URLAliasesList(QWidget* parent) : NSArrayEditor(parent), m_roleMenu(std::make_unique<QMenu>()) {
    setColumnCount(3);
    setHeaderLabels({QStringLiteral("Description"), QStringLiteral("Role"), QStringLiteral("URL")});
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(DescriptionColumn, QHeaderView::Stretch);
    header()->setSectionResizeMode(RoleColumn, QHeaderView::Fixed);
    header()->setSectionResizeMode(URLColumn, QHeaderView::Stretch);
    header()->resizeSection(RoleColumn, 70);
    setRootIsDecorated(false);
    setDefaultRowHeight(20);
    setColumnType(DescriptionColumn, TypeEditable);
    setColumnType(URLColumn, TypeEditable);
    for (const char* role : {"None", "Viewer", "Editor", "Shell"})
        m_roleMenu->addAction(QString::fromLatin1(role));
    columnMenu(RoleColumn, m_roleMenu.get());
    connect(this, &NSArrayEditor::arrayChanged, this, &URLAliasesList::updateURLS);
}

// The connection to updateURLS is cut first, so nothing is written back during teardown. The menu
// is withdrawn while it still exists: m_roleMenu is destroyed before the base class, which would
// otherwise be left with a dangling pointer.
URLAliasesList::~URLAliasesList() {
    disconnect(this, nullptr, this, nullptr);
    columnMenu(RoleColumn, nullptr);
}

void URLAliasesList::setDocument(const std::shared_ptr<crateloomDocument>& document) {
    mDocument = document;
    if (!document)
        return;
    if (NSArrayRef stored = document->URlAliases())
        setArrayValue(stored);
}

QTreeWidgetItem* URLAliasesList::makeRow(const infoLists::URLRow& row) {
    auto* item = new QTreeWidgetItem;
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    item->setText(DescriptionColumn, infoLists::oneLine(row.name));
    item->setText(RoleColumn, infoLists::oneLine(row.role));
    item->setText(URLColumn, infoLists::oneLine(row.schemes));
    // A row without a source gets no entry, and a lookup then yields null, which is how rows()
    // reports a row that stands for no stored dictionary.
    if (row.source)
        m_sources.insert(item, row.source);
    return item;
}

QTreeWidgetItem* URLAliasesList::appendRow(const infoLists::URLRow& row) {
    QTreeWidgetItem* item = makeRow(row);
    addTopLevelItem(item);
    return item;
}

void URLAliasesList::displayArray(const NSArrayRef& value) {
    clear();
    // clear() deletes the items, so their addresses must go too: a new item could be allocated at
    // an old address and inherit the wrong dictionary.
    m_sources.clear();
    m_stored = value;
    const QList<infoLists::URLRow> shown = infoLists::urlRowsFromArray(value);
    QList<QTreeWidgetItem*> items;
    items.reserve(shown.size());
    for (const infoLists::URLRow& row : shown) {
        QTreeWidgetItem* item = makeRow(row);
        items.append(item);
    }
    addTopLevelItems(items);
}

QList<infoLists::URLRow> URLAliasesList::rows() const {
    QList<infoLists::URLRow> out;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = topLevelItem(i);
        // The source is found by item, not by position, so it stays right when rows above are
        // removed.
        out.append({infoLists::oneLine(item->text(DescriptionColumn)), infoLists::oneLine(item->text(RoleColumn)),
                    infoLists::oneLine(item->text(URLColumn)), m_sources.value(item)});
    }
    return out;
}

NSArrayRef URLAliasesList::buildArray() {
    QList<infoLists::URLRow> current = rows();
    NSArrayRef built = infoLists::urlArrayFromRows(current, m_stored);
    // The rows now stand for the entries just built.
    for (int i = 0; i < topLevelItemCount() && i < current.size(); ++i)
        m_sources.insert(topLevelItem(i), current[i].source);
    // Replaced together with the sources above, so that the next build starts from the array the
    // rows now belong to.
    m_stored = built;
    return built;
}

bool URLAliasesList::deleteRow(int row) {
    // Done while the item can still be looked up by its row number.
    m_sources.remove(topLevelItem(row));
    return false;
}

void URLAliasesList::updateURLS() {
    std::shared_ptr<crateloomDocument> doc = mDocument.lock();
    if (!doc)
        return;
    doc->setURlAliases(arrayValue());
    doc->markAsDirty();
}

void URLAliasesList::onCellMenuSelected(QAction* chosen, QTreeWidgetItem* item, int column) {
    if (!chosen || !item)
        return;
    // The cell is set before the write-back, because rows() reads the cell texts.
    item->setText(column, chosen->text());
    updateURLS();
    NSArrayEditor::onCellMenuSelected(chosen, item, column);
}

void URLAliasesList::onCellAction(QTreeWidgetItem* item, int column) {
    if (item && column == URLColumn) {
        const QStringList invalid = infoLists::invalidSchemes(item->text(column));
        const QVariant before = cellTag(item, column);
        // A text equal to the remembered one passes even if it holds invalid schemes, so a stored
        // entry can be clicked without being refused. Just a changed text is put back.
        if (!invalid.isEmpty() && (!before.isValid() || before.toString() != item->text(column))) {
            // The cell shown before the edit: the one clicked, else the stored entry's.
            QString previous = before.toString();
            // With no remembered text the stored schemes are used; a row without a source falls
            // back to an empty cell.
            if (!before.isValid())
                if (const NSDictionaryRef source = m_sources.value(item))
                    previous = infoLists::textsUnder(*source, QStringLiteral("CFBundleURLSchemes")).join(QStringLiteral(", "));
            item->setText(column, previous);
            // Asked once the cell's editor has gone, not from inside its commit.
            QMetaObject::invokeMethod(
                this,
                [this, message = infoLists::invalidSchemesMessage(invalid)] {
                    // The list is the context of this queued call, so Qt drops the message if the
                    // list is destroyed first.
                    docframework::dialogs().showMessageBox(message, window());
                },
                Qt::QueuedConnection);
            return;
        }
    }
    NSArrayEditor::onCellAction(item, column);
}

void URLAliasesList::addNewScheme() {
    std::shared_ptr<crateloomDocument> doc = mDocument.lock();
    const QString scheme = infoLists::defaultScheme(doc ? doc->cleanAppName() : QString());
    // The null source marks a row with no stored dictionary behind it. Without a document the
    // scheme is derived from an empty application name, and the write-back below does nothing.
    QTreeWidgetItem* item = appendRow({QStringLiteral("Untitled Alias"), QStringLiteral("Editor"), scheme, nullptr});
    clearSelection();
    setCurrentItem(item);
    item->setSelected(true);
    setFocus();
    viewport()->update();
    // Written at once: a save right after keeps the new row.
    updateURLS();
}

// The base class does not see the double click, so its own reaction to one does not run.
void URLAliasesList::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
