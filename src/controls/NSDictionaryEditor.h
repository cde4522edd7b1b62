#pragma once
// A property-list dictionary as a Key / Type / Value list, edited in place.
// The Info pane places it editable and flat; the property-list viewer
// read-only and hierarchical, arrays and dictionaries expanding one level
// at a time. Key names show readable (from the Info.plist key table) or raw,
// one switch for every open editor, kept in the user defaults.
//
// What a user types here ends up in a shipped file, so every edit is stored
// with its type at once, and one that can't be stored (a key the dictionary
// already holds, an empty key, number text that is no number) is refused:
// the cell goes back.
#include <QMetaType>
#include <memory>

#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "controls/altRowListBox.h"
#include "framework/Dictionary.h"
#include "services/twNotificationListener.h"

class QAction;
class QTimer;

class NSDictionaryEditor : public altRowListBox {
    Q_OBJECT
public:
    enum Column { KeyColumn = 0, TypeColumn = 1, ValueColumn = 2 };
    static constexpr const char* kRawNamesKey = "NSDictioanryEditor.useRawKeyNames";
    static constexpr const char* kRawNamesNotification = "CLNotificationUseRawKeyNamesHasChangedValue";
    static constexpr const char* kDisplayRawKeyNames = "Display Raw Key Names";

    explicit NSDictionaryEditor(QWidget* parent = nullptr);
    ~NSDictionaryEditor() override;

    // The dictionary shown; edits change this very object.
    NSDictionaryRef NSDictionaryValue;
    // Raw key to readable name; nil: raw names only.
    std::shared_ptr<fw::Dictionary> readableNames;
    // No menus, no editing, no checkboxes, no pop-up marks.
    bool readOnly = false;
    // Off: containers are plain rows that don't expand (the Info pane).
    bool hierarchical = true;
    // On: update() adds the top-level rows of a dictionary of more than
    // kRowsAtOnce keys a batch per turn of the event loop, each batch made
    // within kBatchMilliseconds, so that a list of a hundred thousand keys
    // never holds the window; filled() says when the last batch is in.
    bool fillsInBatches = false;
    static constexpr int kRowsAtOnce = 4000;
    static constexpr int kBatchMilliseconds = 8;

    // The shared switch, read from the user defaults at every use; setting a
    // new value stores it and tells every open editor.
    static bool useRawNames();
    static void setUseRawNames(bool raw);

    // Rebuilds every row from NSDictionaryValue (see fillsInBatches).
    void update();
    // Whether batches of rows are still to come.
    bool isFilling() const { return !m_pendingKeys.isEmpty(); }
    // The number of top-level rows the running update adds in all (its keys).
    qsizetype keysToFill() const { return m_keysToFill; }
    // Adds a top-level entry, or opens the editor of the existing one.
    void add(const QString& key, const QString& type, const fw::Variant& value, bool edit);
    void removeSelected();

    // The type name a value shows, empty for a value that gets no row.
    static QString typeName(const fw::Variant& value);
    // What the Key column shows for the row.
    QString shownKey(const QTreeWidgetItem* item) const;

    // Container rows: the container and the row's depth.
    struct ContainerTag {
        std::shared_ptr<NSObject> container;
        int depth = 0;
    };

signals:
    void changed();
    // The last row of an update is in (at once, unless it fills in batches).
    void filled();
    void removeAvailable(bool available);

protected:
    bool onCellTextPaint(QPainter& g, const QSize& cell, QTreeWidgetItem* item, int column, int x, int y) override;
    bool onCellClick(QTreeWidgetItem* item, int column, int x, int y) override;
    void onCellAction(QTreeWidgetItem* item, int column) override;
    void onChange() override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    class Listener;
    friend class Listener;

    // The top-level row of the key; nullptr for a value that gets no row.
    QTreeWidgetItem* makeTopRow(const QString& key);
    void addBatch();
    QTreeWidgetItem* makeScalarRow(const QString& key, const fw::Variant& value, bool editable);
    QTreeWidgetItem* makeContainerRow(const QString& key, const fw::Variant& value, int depth);
    void expand(QTreeWidgetItem* item);
    void collapse(QTreeWidgetItem* item);
    // Converts the row's cells to the type and, for a top-level row with a
    // key, the stored entry; false (nothing changed) when the value can't
    // be that type.
    bool changeRowType(QTreeWidgetItem* item, const QString& type);
    // The row's value read as its Type cell says; nullopt when the text is no
    // value of that type.
    std::optional<fw::Variant> rowValue(const QTreeWidgetItem* item, const QString& type) const;
    void renameKey(QTreeWidgetItem* item, const QString& newKey);
    void showStoredValue(QTreeWidgetItem* item);

    std::shared_ptr<Listener> m_listener;
    QStringList m_pendingKeys; // the keys of the batches still to come, last first
    qsizetype m_keysToFill = 0;
    // A timer rather than a posted call: the next batch waits for the
    // events that came meanwhile, paints and other timers included.
    QTimer* m_nextBatch = nullptr;
};

Q_DECLARE_METATYPE(NSDictionaryEditor::ContainerTag)
