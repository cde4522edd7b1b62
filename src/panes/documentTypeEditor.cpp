/*
 * Lists the keys of a document type container, one row each, and writes edits straight into that
 * container. The text of a row's name cell is the key by which later actions find the settings, so
 * cell and container have to agree whenever an action has finished. setDocumentTypes() fills the
 * rows; clicks, checkbox changes and renames then come in through the overridden cell callbacks,
 * and each stored change ends in docTypeChanged. A rename needs two steps, as the old name is put
 * aside when editing starts and used up when the new text arrives.
 */
#include "panes/documentTypeEditor.h"

#include <QCursor>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "bridge/FilesAndWorkspace.h"
#include "docframework/DialogService.h"
#include "docframework/FileTypes.h"
#include "docframework/Localized.h"
#include "docframework/standardConstants.h"
#include "document/documentTypeContainer.h"
#include "macos/Foundation.h"
#include "nativeui/Dotwell.h"
#include "panes/InfoListRules.h"
#include "services/TWBookmark.h"

namespace {
constexpr int kPreviousNameRole = Qt::UserRole + 60; // the name a rename started from
}

// The caption doubles as a marker: onCellClick() compares the icon cell's text with it to learn
// that no icon is set. A cell without icon must therefore show exactly this text.
DOCFRAMEWORK_CONSTANT(documentTypeEditor::, "documentTypeEditor", kClickToChoose, QStringLiteral("Click to choose..."))

documentTypeEditor::documentTypeEditor(QWidget* parent) : altRowListBox(parent) {
    setColumnCount(3);
    setHeaderLabels({QStringLiteral("Identifier"), QStringLiteral("Icon File"), QStringLiteral("Package")});
    // The last column is Package, which has a fixed width; the name column takes the spare room
    // instead.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    header()->setSectionResizeMode(IconColumn, QHeaderView::Fixed);
    header()->setSectionResizeMode(PackageColumn, QHeaderView::Fixed);
    header()->resizeSection(IconColumn, 150);
    header()->resizeSection(PackageColumn, 80);
    setRootIsDecorated(false);
    setColumnType(PackageColumn, TypeCheckBox);
    // Several rows can be selected at once, which removeSelection() relies on to delete them in
    // one go.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Names open their editor by a double-click only.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

// Sets caption and small picture of an icon cell. The tag is cleared first, so that a cell whose
// new file yields no picture doesn't go on showing the former one. The map is optional: a fill
// passes one, while a single change passes none and asks for the icon afresh.
void documentTypeEditor::showIcon(QTreeWidgetItem* item, const fw::FileRef& file, const QString& name,
                                  QHash<QString, QImage>* icons) {
    item->setText(IconColumn, name.isEmpty() ? kClickToChoose() : infoLists::oneLine(name));
    setCellTag(item, IconColumn, QVariant());
    if (name.isEmpty() || !file)
        return;
    // A fill of many types asks the workspace once per kind of file: the
    // Finder icon of a plain file follows its kind, not its content.
    const QString kind = file->isFolder() ? QString() : QStringLiteral(".") + QFileInfo(name).suffix().toLower();
    // "App.ICNS" has the kind ".icns", and files without suffix share the kind ".". A folder has
    // an empty kind, so it bypasses the map and is asked about each time.
    if (icons && !kind.isEmpty()) {
        if (auto cached = icons->constFind(kind); cached != icons->constEnd()) {
            // A null image in the map is an answer too: this kind gave no picture, and the
            // workspace isn't asked again. That is why the insert further down also stores null
            // images.
            if (!cached->isNull())
                setCellTag(item, IconColumn, QVariant::fromValue(*cached));
            return;
        }
    }
    QImage shown;
    if (auto icon = Dotwell::iconForFile(file))
        if (auto picture = Dotwell::pictureValue(*icon, -1, -1))
            shown = *picture;
    if (icons && !kind.isEmpty())
        icons->insert(kind, shown);
    if (!shown.isNull())
        setCellTag(item, IconColumn, QVariant::fromValue(shown));
}

void documentTypeEditor::setDocumentTypes(const std::shared_ptr<documentTypeContainer>& container) {
    // The container is shared, not copied. With none, the list ends up empty and later edits find
    // nothing to write to.
    mdocumentTypes = container;
    clear();
    if (!container)
        return;
    const QStringList names = container->allKeys();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(names.size());
    QHash<QString, QImage> icons;
    for (const QString& name : names) {
        auto* item = new QTreeWidgetItem;
        item->setText(NameColumn, name);
        setCellType(item, PackageColumn, TypeCheckBox);
        // The entry itself, without converting it first: a fill may hold many.
        macos::id stored = container->valueForKey(name);
        // A stored value that isn't a dictionary still gets its row, with an unchecked box and the
        // placeholder in the icon cell.
        const bool isSettings = stored && stored->isKindOfClass(macos::NSDictionary::classObject());
        std::shared_ptr<documentTypeSettings> settings =
            isSettings ? std::make_shared<documentTypeSettings>(stored, true) : nullptr;
        item->setCheckState(PackageColumn, settings && settings->isPackage() ? Qt::Checked : Qt::Unchecked);
        rows.append(item);
        fw::FileRef file;
        QString fileName;
        // The file is assigned inside the condition: a bookmark that doesn't resolve leaves file
        // and name empty, and showIcon() then shows the placeholder.
        if (settings)
            if (std::shared_ptr<TWBookmark> bookmark = settings->iconFile())
                if ((file = bookmark->folderitemValue(0)))
                    fileName = file->name();
        showIcon(item, file, fileName, &icons);
    }
    // The items are complete before they join the tree, so filling their cells raises no
    // itemChanged signals, and the view hears of a single insertion.
    addTopLevelItems(rows);
}

// The name becomes the container key as given and isn't compared with the other rows, so the
// caller has to pass an unused one.
void documentTypeEditor::addDocType(const QString& name) {
    auto* item = new QTreeWidgetItem;
    item->setText(NameColumn, name);
    item->setText(IconColumn, kClickToChoose());
    setCellType(item, PackageColumn, TypeCheckBox);
    item->setCheckState(PackageColumn, Qt::Unchecked);
    addTopLevelItem(item);
    if (mdocumentTypes)
        mdocumentTypes->document(name, std::make_shared<documentTypeSettings>());
    emit docTypeChanged();
}

void documentTypeEditor::removeSelection() {
    // Goes backwards because removing a row moves the later ones up. With rows 1 and 3 selected, 3
    // goes first and 1 keeps its index.
    for (int row = topLevelItemCount() - 1; row >= 0; --row) {
        QTreeWidgetItem* item = topLevelItem(row);
        if (!item->isSelected())
            continue;
        if (mdocumentTypes)
            mdocumentTypes->remove(item->text(NameColumn));
        // takeTopLevelItem() hands the item over to the caller, which must delete it. The
        // container entry went first, as its key is read from this item.
        delete takeTopLevelItem(row);
    }
    emit docTypeChanged();
}

void documentTypeEditor::onChange() { emit canDelete(!selectedItems().isEmpty()); }

void documentTypeEditor::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeWidgetItem* item = currentItem();
    if (!item || !item->isSelected()) {
        event->accept();
        return;
    }
    // A double-click in any column edits the name. The old text has to be saved now: once the
    // editor commits, the cell holds the new one, and onCellAction() couldn't find the entry to
    // move.
    item->setData(NameColumn, kPreviousNameRole, item->text(NameColumn));
    editCell(item, NameColumn);
    event->accept();
}

void documentTypeEditor::onCellAction(QTreeWidgetItem* item, int column) {
    if (!mdocumentTypes)
        return;
    if (column == PackageColumn) {
        const QString name = item->text(NameColumn);
        std::shared_ptr<documentTypeSettings> settings = mdocumentTypes->document(name);
        // A row whose entry can't be read as settings gets a new one as soon as its box is
        // changed.
        if (!settings) {
            settings = std::make_shared<documentTypeSettings>();
            mdocumentTypes->document(name, settings);
        }
        settings->isPackage(cellCheck(item, PackageColumn));
        emit docTypeChanged();
        return;
    }
    if (column != NameColumn)
        return;
    const QVariant previous = item->data(NameColumn, kPreviousNameRole);
    // Cleared at once, so that a later change of this cell that didn't start with a double-click
    // isn't taken for a rename from an outdated name.
    item->setData(NameColumn, kPreviousNameRole, QVariant());
    const QString newName = infoLists::oneLine(item->text(NameColumn));
    const QString oldName = previous.toString();
    if (previous.isValid() && newName == oldName) {
        // The names match only after oneLine(), so the cell itself may still hold a different
        // text; the old one is written back.
        item->setText(NameColumn, oldName);
        return;
    }
    // A rename to nothing, or onto another row's name, would lose one of
    // the two entries' settings: the cell goes back instead.
    bool taken = newName.trimmed().isEmpty();
    // The comparison is exact, so "Text" and "text" count as two names. The row itself is left
    // out, or it would always find its own name taken.
    for (int i = 0; i < topLevelItemCount() && !taken; ++i) {
        QTreeWidgetItem* other = topLevelItem(i);
        taken = other != item && other->text(NameColumn) == newName;
    }
    if (taken) {
        item->setText(NameColumn, oldName);
        return;
    }
    item->setText(NameColumn, newName);
    if (previous.isValid()) {
        // The settings are fetched before the old key goes and stored under the new one
        // afterwards, so icon and package flag move along with the name.
        std::shared_ptr<documentTypeSettings> settings = mdocumentTypes->document(oldName);
        mdocumentTypes->remove(oldName);
        mdocumentTypes->document(newName, settings ? settings : std::make_shared<documentTypeSettings>());
    } else {
        // Without a remembered name there is no earlier entry to carry over, and the type starts
        // with empty settings.
        mdocumentTypes->document(newName, std::make_shared<documentTypeSettings>());
    }
    emit docTypeChanged();
}

// Show in Finder is offered only for an icon file that exists at this moment. iconCellChosen()
// recognises the items by caption, so the texts must be the same in both places.
QMenu* documentTypeEditor::iconMenu(QTreeWidgetItem* item) const {
    if (!item || !mdocumentTypes)
        return nullptr;
    auto* menu = new QMenu;
    std::shared_ptr<documentTypeSettings> settings = mdocumentTypes->document(item->text(NameColumn));
    if (settings)
        if (std::shared_ptr<TWBookmark> bookmark = settings->iconFile())
            if (fw::FileRef file = bookmark->folderitemValue(0); file && file->exists()) {
                menu->addAction(standardConstants::showInFinder());
                menu->addSeparator();
            }
    menu->addAction(kClickToChoose());
    menu->addSeparator();
    menu->addAction(standardConstants::Remove());
    return menu;
}

bool documentTypeEditor::onCellClick(QTreeWidgetItem* item, int column, int, int) {
    if (column != IconColumn)
        return false;
    if (item->text(IconColumn).compare(kClickToChoose(), Qt::CaseInsensitive) == 0) {
        // With no icon there is nothing to show or remove, so the menu is skipped and the file
        // dialog opens directly.
        iconCellChosen(item, nullptr, false);
        return true;
    }
    // The menu owns the chosen action, so it has to live until iconCellChosen() has read the
    // action's text.
    std::unique_ptr<QMenu> menu(iconMenu(item));
    if (!menu)
        return true;
    QAction* chosen = menu->exec(QCursor::pos());
    iconCellChosen(item, chosen, true);
    return true;
}

void documentTypeEditor::iconCellChosen(QTreeWidgetItem* item, QAction* chosen, bool menuShown) {
    if (!item || !mdocumentTypes)
        return;
    if (menuShown) {
        if (!chosen)
            return;
        const QString text = chosen->text();
        std::shared_ptr<documentTypeSettings> settings = mdocumentTypes->document(item->text(NameColumn));
        if (text.compare(standardConstants::showInFinder(), Qt::CaseInsensitive) == 0) {
            if (settings)
                if (std::shared_ptr<TWBookmark> bookmark = settings->iconFile())
                    if (fw::FileRef file = bookmark->folderitemValue(0))
                        Halyard2015::showInFinder(file);
            return;
        }
        if (text.compare(standardConstants::Remove(), Qt::CaseInsensitive) == 0) {
            if (settings)
                settings->iconFile(nullptr);
            item->setText(IconColumn, kClickToChoose());
            setCellTag(item, IconColumn, QVariant());
            viewport()->update();
            emit docTypeChanged();
            return;
        }
    }
    // Reached from the placeholder cell, or when the menu's remaining item, kClickToChoose, was
    // picked.
    chooseIconFile(item);
}

void documentTypeEditor::chooseIconFile(QTreeWidgetItem* item) {
    docframework::OpenDialogRequest request;
    request.fileTypes = IconFiles::ICNS() ? IconFiles::ICNS()->name : QString();
    request.multipleSelection = false;
    request.sheetParent = window();
    const QList<fw::FileRef> chosen = docframework::dialogs().showOpenDialog(request);
    if (chosen.isEmpty() || !chosen.first())
        return;
    const fw::FileRef file = chosen.first();
    const QString name = item->text(NameColumn);
    // Looked up only after the dialog, so cancelling creates no entry for a type that had none.
    std::shared_ptr<documentTypeSettings> settings = mdocumentTypes->document(name);
    if (!settings) {
        settings = std::make_shared<documentTypeSettings>();
        mdocumentTypes->document(name, settings);
    }
    settings->iconFile(std::make_shared<TWBookmark>(file, 0));
    emit docTypeChanged();
    showIcon(item, file, file->name());
    viewport()->update();
}

// Draws the cell itself only when it holds a picture; in the other cases nothing has been painted
// when it returns false.
bool documentTypeEditor::onCellTextPaint(QPainter& g, const QSize& cell, QTreeWidgetItem* item, int column, int x, int y) {
    if (column != IconColumn)
        return false;
    const QVariant tag = cellTag(item, IconColumn);
    if (!tag.canConvert<QImage>() || tag.value<QImage>().isNull())
        return false;
    const QImage picture = tag.value<QImage>();
    g.save();
    g.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 16 pixel square, centred in height: in a cell 22 pixels high it starts at 3. It ends at 20
    // from the left, which leaves a gap of 4 before the text.
    g.drawImage(QRect(4, (cell.height() - 16) / 2, 16, 16), picture);
    g.restore();
    // In a very narrow column the difference turns negative; elision then gets a width of 0.
    const int room = std::max(0, cell.width() - x - 4);
    const QString shown = g.fontMetrics().elidedText(item->text(IconColumn), Qt::ElideRight, room);
    g.drawText(24, y, shown);
    return true;
}
