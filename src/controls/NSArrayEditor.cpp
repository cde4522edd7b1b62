/*
 * Provides a list whose rows are edited in place, and a two-button bar to go with it. The list
 * tells real edits from idle ones by a cell's tag: a click stores the text there, and the end of
 * an edit compares the new text with it before any signal goes out. The bar has no link to the
 * list; it passes its clicks on as signals for an owner to connect.
 */
#include "controls/NSArrayEditor.h"

#include <QToolButton>

#include "framework/Localized.h"
#include "nativeui/Dotwell.h"
#include "nativeui/NativeControls.h"

NSArrayEditor::NSArrayEditor(QWidget* parent) : altRowListBox(parent) {}

NSArrayRef NSArrayEditor::arrayValue() { return buildArray(); }

void NSArrayEditor::setArrayValue(const NSArrayRef& value) {
    clear();
    displayArray(value);
}

bool NSArrayEditor::onCellClick(QTreeWidgetItem* item, int column, int, int) {
    // Checkbox cells need no remembered text, as onCellAction reports them without a comparison.
    if (cellType(item, column) != TypeCheckBox)
        setCellTag(item, column, item->text(column));
    return false;
}

void NSArrayEditor::onCellAction(QTreeWidgetItem* item, int column) {
    const int row = indexOfTopLevelItem(item);
    if (cellType(item, column) == TypeCheckBox) {
        emit arrayChanged();
        return;
    }
    // A cell without a tag counts as changed, so its first edit is reported even when the text
    // stays the same.
    const QVariant before = cellTag(item, column);
    // Exact comparison: a change of letter case is a change of the value.
    if (!before.isValid() || before.toString() != item->text(column)) {
        // Makes the new text the base of the next comparison. With the tag left at "a" after an
        // edit to "b", going back to "a" would pass unreported.
        setCellTag(item, column, item->text(column));
        emit arrayChanged();
        if (column == 0)
            emit nameUpdated(row);
    }
}

void NSArrayEditor::addEntry(const QString& text, bool edit) {
    auto* item = new QTreeWidgetItem(this);
    item->setText(0, text);
    viewport()->update();
    const int row = indexOfTopLevelItem(item);
    if (edit) {
        setFocus();
        clearSelection();
        setCurrentItem(item);
        item->setSelected(true);
        editCell(item, 0);
        return;
    }
    emit nameUpdated(row);
    emit arrayChanged();
}

void NSArrayEditor::removeSelected() {
    bool removed = false;
    // Going upward keeps the indexes still to be visited valid: with rows 1 and 3 selected, 3 goes
    // first and 1 stays where it was. takeTopLevelItem hands the item over, so it must be deleted
    // here.
    for (int row = topLevelItemCount() - 1; row >= 0; --row) {
        QTreeWidgetItem* item = topLevelItem(row);
        if (!item->isSelected() || deleteRow(row))
            continue;
        delete takeTopLevelItem(row);
        removed = true;
    }
    if (removed)
        emit arrayChanged();
}

// --- iconOnlyListController --------------------------------------------------------------

namespace {

QToolButton* barButton(QWidget* parent, const QString& picture, const QString& fallback, int left) {
    auto* button = new QToolButton(parent);
    button->setGeometry(left, 0, 18, 18);
    // A click on the bar leaves the keyboard focus where it was, for instance in the list.
    button->setFocusPolicy(Qt::NoFocus);
    if (auto named = Dotwell::imageNamed(picture)) {
        Dotwell::setIcon(button, Dotwell::softCopy(*named, 12, 12));
        button->setIconSize(QSize(12, 12));
    } else {
        button->setText(fallback);
    }
    tillerset::bordered(button, false);
    return button;
}

} // namespace

QString iconOnlyListController::kRemoveTheSelectedItemsFromTheList() {
    return fw::localizedText("iconOnlyListController", "kRemoveTheSelectedItemsFromTheList",
                             QStringLiteral("Remove the selected items from the list."));
}

iconOnlyListController::iconOnlyListController(QWidget* parent) : QWidget(parent) {
    // The width is two 18-point buttons and a gap of 5: the first covers 0 to 18, the second
    // starts at 23 and ends at 41.
    setFixedSize(41, 18);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    m_add = barButton(this, QStringLiteral("NSImageNameAddTemplate"), QStringLiteral("+"), 0);
    m_remove = barButton(this, QStringLiteral("NSImageNameRemoveTemplate"), QString(QChar(0x2212)), 23);
    m_remove->setEnabled(false);
    m_remove->setToolTip(kRemoveTheSelectedItemsFromTheList());
    connect(m_add, &QToolButton::clicked, this, &iconOnlyListController::addRow);
    connect(m_remove, &QToolButton::clicked, this, &iconOnlyListController::removeSelected);
}

bool iconOnlyListController::removeEnabled() const { return m_remove->isEnabled(); }
void iconOnlyListController::setRemoveEnabled(bool enabled) { m_remove->setEnabled(enabled); }
