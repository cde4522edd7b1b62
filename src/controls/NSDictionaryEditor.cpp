/*
 * Shows a dictionary as a tree of key, type and value rows and writes edits straight back into it.
 * update() makes the top-level rows, at once or in timed batches, while nested containers get
 * their children on expansion and lose them on collapse. Only top-level rows can be edited. The
 * tag of a key cell holds the key its row is stored under, so a rename can still find the old
 * entry once the text has changed. The choice between raw and readable key names is a preference,
 * and a notification repaints the editors when it changes.
 */
#include "controls/NSDictionaryEditor.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "bridge/CrateloomNSXojoBridge.h"
#include "controls/PlainText.h"
#include "controls/PlistKeyTable.h"
#include "framework/Exceptions.h"
#include "services/Preferences.h"
#include "services/twNotificationCenter.h"

// Held apart from the editor and pointing to it weakly, so a notification that comes after the
// editor is gone does nothing. A repaint is enough: the rows hold the raw keys, and shownKey picks
// the name while painting.
class NSDictionaryEditor::Listener : public twNotificationListener {
public:
    explicit Listener(NSDictionaryEditor* editor) : m_editor(editor) {}
    void notificationReceived(const QString& name, const fw::Variant&, const fw::Variant&) override {
        if (m_editor && name.compare(QLatin1String(kRawNamesNotification), Qt::CaseInsensitive) == 0)
            m_editor->viewport()->update();
    }

private:
    QPointer<NSDictionaryEditor> m_editor;
};

namespace {

const QString kBoolean = QStringLiteral("Boolean");
const QString kString = QStringLiteral("String");
const QString kInteger = QStringLiteral("Integer");
const QString kDouble = QStringLiteral("Double");
const QString kArray = QStringLiteral("Array");
const QString kDictionary = QStringLiteral("Dictionary");

// The shortest form has just the digits needed to read the same number back, so a Double 0.1 shows
// as 0.1. A Single is widened first and shows the digits of the widened number: 0.1 becomes
// 0.10000000149011612.
QString valueText(const fw::Variant& v) {
    switch (v.kind()) {
    case fw::Kind::Double: return QString::number(v.get<double>(), 'g', QLocale::FloatingPointShortest);
    case fw::Kind::Single: return QString::number(double(v.get<float>()), 'g', QLocale::FloatingPointShortest);
    default: return v.toText();
    }
}

bool isScalarType(const QString& type) { return type == kBoolean || type == kString || type == kInteger || type == kDouble; }

} // namespace

NSDictionaryEditor::NSDictionaryEditor(QWidget* parent) : altRowListBox(parent) {
    setColumnCount(3);
    setHeaderLabels({QStringLiteral("Key"), QStringLiteral("Type"), QStringLiteral("Value")});
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(KeyColumn, QHeaderView::Stretch);
    header()->setSectionResizeMode(TypeColumn, QHeaderView::Fixed);
    header()->setSectionResizeMode(ValueColumn, QHeaderView::Stretch);
    header()->resizeSection(TypeColumn, 100);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDefaultRowHeight(20);
    setUniformRowHeights(true);
    // Keys open their editor by a double-click only.
    setColumnType(KeyColumn, TypeNormal);
    m_listener = std::make_shared<Listener>(this);
    twNotificationCenter::listen(m_listener, QString::fromLatin1(kRawNamesNotification));
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { expand(item); });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { collapse(item); });
    m_nextBatch = new QTimer(this);
    m_nextBatch->setSingleShot(true);
    // A zero interval fires once the event loop has dealt with its waiting events, so painting and
    // input get their turn between batches.
    m_nextBatch->setInterval(0);
    connect(m_nextBatch, &QTimer::timeout, this, &NSDictionaryEditor::addBatch);
}

NSDictionaryEditor::~NSDictionaryEditor() {
    twNotificationCenter::stopListening(m_listener.get());
    // The lambdas connected in the constructor use this editor. Cutting them here keeps a signal
    // raised while the base classes are torn down from running on a half-destroyed object.
    disconnect(this, nullptr, this, nullptr);
}

bool NSDictionaryEditor::useRawNames() { return Preferences::boolForKey(QString::fromLatin1(kRawNamesKey)); }

void NSDictionaryEditor::setUseRawNames(bool raw) {
    if (raw == useRawNames())
        return;
    // Stored before the notification goes out, because the repaint it causes reads the preference
    // again through useRawNames().
    Preferences::setBoolforKey(QString::fromLatin1(kRawNamesKey), raw);
    twNotificationCenter::send(QString::fromLatin1(kRawNamesNotification), fw::Variant(raw), fw::Variant());
}

// The name is both the text of the Type column and what later code decides by. An empty name means
// that the value gets no row.
QString NSDictionaryEditor::typeName(const fw::Variant& value) {
    switch (value.kind()) {
    // The property-list reader gives every integer as a 64-bit number: all widths are integers here.
    case fw::Kind::Int32:
    case fw::Kind::UInt32:
    case fw::Kind::Int64:
    case fw::Kind::UInt64: return kInteger;
    case fw::Kind::Single:
    case fw::Kind::Double: return kDouble;
    case fw::Kind::Boolean: return kBoolean;
    case fw::Kind::Text: return kString;
    case fw::Kind::Object:
        if (value.object<NSArray>())
            return kArray;
        if (value.object<NSDictionary>())
            return kDictionary;
        return QString();
    default: return QString(); // dates, data, colours: no row
    }
}

// Readable names exist in the painting only; the item's text stays the raw key, which the edits
// and dictionary calls work with. A key without a readable name, or with one that isn't text, is
// shown as it is.
QString NSDictionaryEditor::shownKey(const QTreeWidgetItem* item) const {
    const QString key = item ? item->text(KeyColumn) : QString();
    if (useRawNames() || !readableNames || key.isEmpty())
        return key;
    const fw::Variant name = readableNames->lookup(fw::Variant(key), fw::Variant(key));
    return name.isText() ? name.get<QString>() : key;
}

// The new item belongs to no tree yet, so the caller must add it to one. An editable Boolean gets
// a checkbox and no text, which is why other methods read its check state instead of the Value
// cell.
QTreeWidgetItem* NSDictionaryEditor::makeScalarRow(const QString& key, const fw::Variant& value, bool editable) {
    const QString type = typeName(value);
    auto* item = new QTreeWidgetItem;
    item->setText(KeyColumn, key);
    item->setText(TypeColumn, type);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    if (editable && type == kBoolean) {
        setCellType(item, ValueColumn, TypeCheckBox);
        item->setCheckState(ValueColumn, value.toBool() ? Qt::Checked : Qt::Unchecked);
    } else {
        item->setText(ValueColumn, valueText(value));
        if (editable)
            setCellType(item, ValueColumn, TypeEditable);
        else
            // A read-only Boolean is text; nothing here can be toggled.
            item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    }
    return item;
}

QTreeWidgetItem* NSDictionaryEditor::makeContainerRow(const QString& key, const fw::Variant& value, int depth) {
    const QString type = typeName(value);
    auto* item = new QTreeWidgetItem;
    item->setFlags((item->flags() | Qt::ItemIsEditable) & ~Qt::ItemIsUserCheckable);
    // An array's elements come with an empty key: a dictionary among them is labelled "Item", an
    // array keeps the empty label.
    item->setText(KeyColumn, key.isEmpty() && type == kDictionary ? QStringLiteral("Item") : key);
    item->setText(TypeColumn, type);
    // The tag holds the container itself, so expand() can build the children later without finding
    // the way down from the root again.
    setRowTag(item, QVariant::fromValue(ContainerTag{value.object<NSObject>(), depth}));
    // The row has no children until it is opened, and Qt would draw no arrow for it by default.
    if (hierarchical)
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

// Gives null for a value that can't be read or has no row type, and callers skip it; the entry
// itself stays in the dictionary. NSDictionaryValue must be set, as it isn't tested here.
QTreeWidgetItem* NSDictionaryEditor::makeTopRow(const QString& key) {
    fw::Variant v;
    try {
        v = NSDictionaryValue->value(key);
    } catch (const std::exception&) {
        return nullptr;
    }
    const QString type = typeName(v);
    if (type == kArray || type == kDictionary)
        return makeContainerRow(key, v, 0);
    if (type.isEmpty())
        return nullptr;
    QTreeWidgetItem* item = makeScalarRow(key, v, !readOnly);
    // Records the key the entry is stored under. renameKey and changeRowType rely on it to tell a
    // stored row from one still waiting for its key.
    setCellTag(item, KeyColumn, key);
    return item;
}

void NSDictionaryEditor::update() {
    // The timer and the waiting keys go first, or a batch left over from an earlier fill would add
    // its rows to the new list.
    m_nextBatch->stop();
    m_pendingKeys.clear();
    clear();
    setRootIsDecorated(hierarchical);
    if (!NSDictionaryValue) {
        // filled() is raised for a nil dictionary too, so whoever waits for it hears of every
        // finished update.
        m_keysToFill = 0;
        emit filled();
        return;
    }
    QStringList keys = NSDictionaryValue->allKeys();
    // Counts keys, not rows: keys whose values get no row are included.
    m_keysToFill = keys.size();
    if (!fillsInBatches || keys.size() <= kRowsAtOnce) {
        QList<QTreeWidgetItem*> rows;
        rows.reserve(keys.size());
        for (const QString& key : keys)
            if (QTreeWidgetItem* item = makeTopRow(key))
                rows.append(item);
        addTopLevelItems(rows);
        emit filled();
        return;
    }
    // Taken from the back, so reversed once here.
    std::reverse(keys.begin(), keys.end());
    m_pendingKeys = std::move(keys);
    // The first batch runs directly, so the top rows are there when update() returns.
    addBatch();
}

void NSDictionaryEditor::addBatch() {
    // The dictionary may have been taken away between two batches, and makeTopRow would
    // dereference it.
    if (m_pendingKeys.isEmpty() || !NSDictionaryValue)
        return;
    // By time, not by count: the same answer on a slow machine as on a fast one.
    QElapsedTimer clock;
    clock.start();
    QList<QTreeWidgetItem*> rows;
    // At least 64 keys are taken, if there are that many, however long they last, so each batch
    // makes progress. After that the clock decides before each further key. Keys without a row
    // count as well.
    for (int taken = 0; !m_pendingKeys.isEmpty() && (taken < 64 || clock.elapsed() < kBatchMilliseconds); ++taken)
        if (QTreeWidgetItem* item = makeTopRow(m_pendingKeys.takeLast()))
            rows.append(item);
    addTopLevelItems(rows);
    if (m_pendingKeys.isEmpty())
        emit filled();
    else
        m_nextBatch->start();
}

void NSDictionaryEditor::expand(QTreeWidgetItem* item) {
    // Rows that already have children are left alone; filling them again would show each entry
    // twice.
    if (!hierarchical || !item || item->childCount() > 0)
        return;
    const QVariant tag = rowTag(item);
    if (!tag.canConvert<ContainerTag>())
        return;
    const ContainerTag container = tag.value<ContainerTag>();
    QList<QTreeWidgetItem*> children;
    // An empty key marks an array element. Top-level rows have depth 0, so the containers placed
    // below them get 1.
    auto place = [&](const fw::Variant& value, const QString& key) {
        const QString type = typeName(value);
        if (type == kArray || type == kDictionary) {
            children.append(makeContainerRow(key, value, container.depth + 1));
        } else if (!type.isEmpty()) {
            // Never editable below the top level; an array element shows its text as its key.
            QTreeWidgetItem* row = makeScalarRow(key.isEmpty() ? valueText(value) : key, value, false);
            // The text already stands in the Key column. The element "abc" shows as key "abc",
            // type String and an empty value instead of appearing twice.
            if (key.isEmpty())
                row->setText(ValueColumn, QString());
            children.append(row);
        }
    };
    if (auto array = std::dynamic_pointer_cast<NSArray>(container.container)) {
        const int64_t n = array->count();
        // The room reserved in advance stops at 1,048,576 entries, so a huge count doesn't claim
        // its memory at once. The list still grows beyond that when needed.
        children.reserve(qsizetype(std::min<int64_t>(n, 1 << 20)));
        for (int64_t i = 0; i < n; ++i)
            place(CrateloomNSXojoBridge::toXojo(array->objectAtIndex(i)), QString());
    } else if (auto dictionary = std::dynamic_pointer_cast<NSDictionary>(container.container)) {
        for (const QString& key : dictionary->allKeys()) {
            // One value that can't be read costs its own row only; the other keys are still
            // placed.
            try {
                place(dictionary->value(key), key);
            } catch (const std::exception&) {
            }
        }
    }
    item->addChildren(children);
}

void NSDictionaryEditor::collapse(QTreeWidgetItem* item) {
    // The rows go with the collapse and come back from the container at the next expansion.
    if (!item || !rowTag(item).canConvert<ContainerTag>())
        return;
    // takeChildren() passes ownership to this method, so the items must be deleted here. Rows
    // opened further down go with them, and a new expansion shows those closed.
    const QList<QTreeWidgetItem*> children = item->takeChildren();
    qDeleteAll(children);
}

// True means that the cell's text has been drawn here; false leaves the cell to the framework. The
// value is shortened to one line for painting only, the item keeps its full text.
bool NSDictionaryEditor::onCellTextPaint(QPainter& g, const QSize& cell, QTreeWidgetItem* item, int column, int x, int y) {
    if (column == ValueColumn) {
        if (cellType(item, ValueColumn) == TypeCheckBox)
            return false; // the framework draws the checkbox
        g.drawText(x, y, g.fontMetrics().elidedText(controls::oneLine(item->text(ValueColumn)), Qt::ElideRight,
                                                    std::max(0, cell.width() - x - 4)));
        return true;
    }
    // Only the Key and Type cells of editable top-level rows get the mark, the places where
    // onCellClick opens a menu. In a cell of 100 by 20 it starts at 91 across and 4 down.
    if (!readOnly && !item->parent()) {
        const QImage mark = popupMarkPicture();
        g.save();
        g.setRenderHint(QPainter::SmoothPixmapTransform);
        g.drawImage(QRect(cell.width() - 9, (cell.height() - 12) / 2, 5, 12), mark);
        g.restore();
    }
    const QString text = column == KeyColumn ? shownKey(item) : item->text(column);
    // Keeps the text clear of the mark: in a cell 100 wide with x at 5, the text may take 82 and
    // ends at 87, before the mark at 91.
    g.drawText(x, y, g.fontMetrics().elidedText(controls::oneLine(text), Qt::ElideRight, std::max(0, cell.width() - x - 13)));
    return true;
}

bool NSDictionaryEditor::onCellClick(QTreeWidgetItem* item, int column, int x, int) {
    if (readOnly || item->parent())
        return false;
    if (column == TypeColumn) {
        if (!isScalarType(item->text(TypeColumn)))
            return false; // containers can't change type here
        QMenu menu;
        for (const QString& type : {kBoolean, kString, kInteger, kDouble})
            menu.addAction(type);
        setCurrentItem(item);
        if (QAction* chosen = ShowMenuInCell(&menu, item, column, x, 0)) {
            // The dictionary is written inside changeRowType. A refused conversion returns false,
            // and changed() stays silent.
            if (chosen->text() != item->text(TypeColumn) && changeRowType(item, chosen->text()))
                emit changed();
        }
        return true;
    }
    // Only the right end of the cell opens the key menu, past 184 in a column 200 wide. Clicks
    // further left return false and leave room for selecting and for the double-click that edits
    // the key.
    if (column == KeyColumn && x > header()->sectionSize(KeyColumn) - 16) {
        std::unique_ptr<QMenu> menu(PlistKeyTable::shared().menu(!useRawNames(), false));
        setCurrentItem(item);
        if (QAction* chosen = ShowMenuInCell(menu.get(), item, column, x, 0)) {
            // An action may show one text and carry the real key in its data; without data the
            // shown text is the key.
            const QString key = chosen->data().toString().isEmpty() ? chosen->text() : chosen->data().toString();
            const QString before = item->text(KeyColumn);
            item->setText(KeyColumn, key);
            renameKey(item, key);
            // renameKey puts the old text back when it refuses the new key, so comparing the texts
            // tells whether the rename took place.
            if (item->text(KeyColumn) != before) {
                // Must follow the rename, since changeRowType writes to the dictionary only when
                // the tag equals the key text. Its result isn't needed: the rename alone is
                // already a change.
                changeRowType(item, PlistKeyTable::shared().typeOf(key));
                emit changed();
            }
        }
        return true;
    }
    return false;
}

void NSDictionaryEditor::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    const QList<QTreeWidgetItem*> selection = selectedItems();
    // The editor opens only when the row under the pointer is the single selected one, so a
    // double-click within a larger selection goes to the base class.
    if (!readOnly && item && selection.size() == 1 && selection.first() == item && !item->parent()) {
        // Container rows are built without a key tag. It is set here, before the text can change,
        // because renameKey takes a row with an empty tag for one not stored yet.
        setCellTag(item, KeyColumn, item->text(KeyColumn));
        editCell(item, KeyColumn);
        event->accept();
        return;
    }
    altRowListBox::mouseDoubleClickEvent(event);
}

void NSDictionaryEditor::onChange() { emit removeAvailable(!selectedItems().isEmpty()); }

// Turns a row's cell into a value of the given type, or gives nullopt when the text can't be one.
// A Boolean is read from the check state. Strings keep their outer blanks, numbers are trimmed.
std::optional<fw::Variant> NSDictionaryEditor::rowValue(const QTreeWidgetItem* item, const QString& type) const {
    const QString text = item->text(ValueColumn).trimmed();
    bool ok = false;
    if (type == kBoolean)
        return fw::Variant(item->checkState(ValueColumn) == Qt::Checked);
    if (type == kString)
        return fw::Variant(item->text(ValueColumn));
    if (type == kInteger) {
        const qlonglong n = text.toLongLong(&ok);
        if (ok)
            return fw::Variant(int64_t(n));
        // The plain notation is tried first, the user's locale second. "1,234" fails above and
        // becomes 1234 here under a locale that groups digits with commas.
        const qlonglong local = QLocale().toLongLong(text, &ok);
        return ok ? std::optional<fw::Variant>(fw::Variant(int64_t(local))) : std::nullopt;
    }
    if (type == kDouble) {
        double d = text.toDouble(&ok);
        if (!ok)
            d = QLocale().toDouble(text, &ok);
        if (!ok || !std::isfinite(d))
            return std::nullopt;
        return fw::Variant(d);
    }
    return std::nullopt;
}

// Undoes a refused edit by showing what the dictionary holds. A row without a stored entry gets an
// empty cell.
void NSDictionaryEditor::showStoredValue(QTreeWidgetItem* item) {
    const QString key = item->text(KeyColumn);
    if (!NSDictionaryValue || key.isEmpty() || !NSDictionaryValue->hasKey(key)) {
        item->setText(ValueColumn, QString());
        return;
    }
    const fw::Variant stored = NSDictionaryValue->lookup(key, fw::Variant());
    if (cellType(item, ValueColumn) == TypeCheckBox)
        item->setCheckState(ValueColumn, stored.isNil() ? Qt::Unchecked : (stored.toBool() ? Qt::Checked : Qt::Unchecked));
    else
        item->setText(ValueColumn, valueText(stored));
}

void NSDictionaryEditor::renameKey(QTreeWidgetItem* item, const QString& newKey) {
    const QString old = cellTag(item, KeyColumn).toString();
    NSDictionary* d = NSDictionaryValue.get();
    // An empty key, or one the dictionary already holds for another row, is refused.
    if (!d || newKey.isEmpty() || (newKey != old && d->hasKey(newKey))) {
        // With rows a and b, renaming a to b puts "a" back, so the value under b isn't
        // overwritten.
        item->setText(KeyColumn, old);
        return;
    }
    if (newKey == old)
        return;
    if (!old.isEmpty() && d->hasKey(old)) {
        // The value is read before its old key is removed, then stored again under the new one.
        const fw::Variant value = d->value(old);
        d->remove(old);
        d->value(newKey, value);
    } else {
        // A row that add() made without a key has no entry to move. Its first key stores the value
        // the row shows.
        const std::optional<fw::Variant> value = rowValue(item, item->text(TypeColumn));
        d->value(newKey, value ? *value : fw::Variant(QString()));
    }
    // The tag moves only after a successful rename, and onCellAction relies on that to tell
    // success from refusal.
    setCellTag(item, KeyColumn, newKey);
}

void NSDictionaryEditor::onCellAction(QTreeWidgetItem* item, int column) {
    if (readOnly || item->parent() || !NSDictionaryValue)
        return;
    if (column == KeyColumn) {
        // The item already holds the typed text at this point; the tag is what still knows the
        // stored key.
        const QString before = cellTag(item, KeyColumn).toString();
        renameKey(item, item->text(KeyColumn));
        if (cellTag(item, KeyColumn).toString() != before)
            emit changed();
        return;
    }
    if (column != ValueColumn)
        return;
    const QString key = item->text(KeyColumn);
    if (key.isEmpty())
        return; // no key to store under until one is typed
    // Text that doesn't fit the row's type, such as "abc" in an Integer row, is never stored; the
    // type itself changes only through changeRowType.
    const std::optional<fw::Variant> value = rowValue(item, item->text(TypeColumn));
    if (!value) {
        showStoredValue(item); // no number: the cell goes back
        return;
    }
    NSDictionaryValue->value(key, *value);
    setCellTag(item, KeyColumn, key);
    emit changed();
}

bool NSDictionaryEditor::changeRowType(QTreeWidgetItem* item, const QString& type) {
    const QString from = item->text(TypeColumn);
    const bool wasBoolean = cellType(item, ValueColumn) == TypeCheckBox;
    const bool checked = item->checkState(ValueColumn) == Qt::Checked;
    // A checkbox cell has no text, so its state is put into words first. A checked box becomes 1
    // as an Integer or Double and "True" as a String.
    QString text = wasBoolean ? (checked ? QStringLiteral("1") : QStringLiteral("0")) : item->text(ValueColumn);
    if (wasBoolean && type == kString)
        text = checked ? QStringLiteral("True") : QStringLiteral("False");
    // What the row would hold as the new type; refused when the text can't be one.
    std::optional<fw::Variant> converted;
    if (type == kBoolean) {
        converted = fw::Variant(wasBoolean ? checked : fw::Variant(text).toBool() || text.trimmed() == QLatin1String("1"));
    } else {
        // The probe is a throwaway item in no tree, so rowValue can test the text while the real
        // row stays untouched. As an Integer, "abc" is refused and an empty text becomes 0.
        QTreeWidgetItem probe;
        probe.setText(ValueColumn, text);
        converted = rowValue(&probe, type);
        if (!converted && text.trimmed().isEmpty() && (type == kInteger || type == kDouble))
            converted = type == kInteger ? fw::Variant(int64_t(0)) : fw::Variant(0.0);
    }
    // Type names that rowValue has no case for, Array and Dictionary among them, end here as well.
    // Nothing has been changed up to this point, so a refusal leaves row and dictionary as they
    // were.
    if (!converted)
        return false;
    item->setText(TypeColumn, type);
    if (type == kBoolean) {
        item->setText(ValueColumn, QString());
        setCellType(item, ValueColumn, TypeCheckBox);
        item->setCheckState(ValueColumn, converted->toBool() ? Qt::Checked : Qt::Unchecked);
    } else {
        setCellType(item, ValueColumn, TypeEditable);
        item->setText(ValueColumn, valueText(*converted));
    }
    const QString key = item->text(KeyColumn);
    // Only a row already stored under this key is written. For one still without a key, renameKey
    // stores the value once a key is typed.
    if (NSDictionaryValue && !key.isEmpty() && cellTag(item, KeyColumn).toString() == key)
        NSDictionaryValue->value(key, *converted);
    Q_UNUSED(from);
    return true;
}

// Adds a row and, if it has a key, its dictionary entry. A key that is already there isn't added
// again or overwritten: its row's value editor opens instead, unless that value is a checkbox.
void NSDictionaryEditor::add(const QString& key, const QString& type, const fw::Variant& value, bool edit) {
    NSDictionary* d = NSDictionaryValue.get();
    if (!d)
        return;
    if (!key.isEmpty() && d->hasKey(key)) {
        for (int i = 0; i < topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = topLevelItem(i);
            if (row->text(KeyColumn).compare(key, Qt::CaseInsensitive) == 0 && cellType(row, ValueColumn) != TypeCheckBox) {
                setCurrentItem(row);
                editCell(row, ValueColumn);
            }
        }
        return;
    }
    auto* item = new QTreeWidgetItem;
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    item->setText(KeyColumn, key);
    item->setText(TypeColumn, type);
    addTopLevelItem(item);
    // The type's own empty value: an Integer or Double key added without a value holds 0.
    fw::Variant stored = value;
    if (type == kBoolean) {
        setCellType(item, ValueColumn, TypeCheckBox);
        item->setCheckState(ValueColumn, value.toBool() ? Qt::Checked : Qt::Unchecked);
        stored = fw::Variant(value.toBool());
    } else {
        setCellType(item, ValueColumn, TypeEditable);
        const QString text = valueText(value);
        if (type == kInteger || type == kDouble) {
            // The same reading as for typed text, so the stored number has the row's type whatever
            // kind value was. "5" as a Double is stored as 5.0, and text that is no number as 0.
            QTreeWidgetItem probe;
            probe.setText(ValueColumn, text);
            const auto number = rowValue(&probe, type);
            stored = number ? *number : (type == kInteger ? fw::Variant(int64_t(0)) : fw::Variant(0.0));
        } else {
            stored = fw::Variant(text);
        }
        item->setText(ValueColumn, valueText(stored));
        // Tests the incoming text, not the stored value: a number added without one already shows
        // 0, and its editor should open all the same.
        if (edit && text.isEmpty() && !key.isEmpty()) {
            setCurrentItem(item);
            editCell(item, ValueColumn);
        }
    }
    // Without a key the row is only shown: nothing is stored and changed() isn't raised. The empty
    // tag marks it as not stored, so renameKey saves it when a key is entered.
    if (key.isEmpty()) {
        if (edit) {
            setCurrentItem(item);
            setCellTag(item, KeyColumn, QString());
            editCell(item, KeyColumn);
        }
        return;
    }
    setCellTag(item, KeyColumn, key);
    d->value(key, stored);
    emit changed();
}

void NSDictionaryEditor::removeSelected() {
    // Holds back repainting until all the rows are gone, instead of once for each.
    setUpdatesEnabled(false);
    // From the last row up, since taking one out shifts the indexes below it. Rows still without a
    // key have no entry to remove.
    for (int i = topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* row = topLevelItem(i);
        if (!row->isSelected())
            continue;
        if (NSDictionaryValue && !row->text(KeyColumn).isEmpty())
            NSDictionaryValue->remove(row->text(KeyColumn));
        delete takeTopLevelItem(i);
    }
    setUpdatesEnabled(true);
    emit changed();
}

void NSDictionaryEditor::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* raw = menu.addAction(QString::fromLatin1(kDisplayRawKeyNames));
    raw->setCheckable(true);
    raw->setChecked(useRawNames());
    // Compares with the chosen action, so closing the menu without a choice changes nothing. The
    // new state comes from the preference, not from the action, whose check mark Qt has already
    // switched by then.
    if (menu.exec(event->globalPos()) == raw)
        setUseRawNames(!useRawNames());
    event->accept();
}
