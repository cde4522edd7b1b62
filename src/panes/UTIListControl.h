#pragma once
// The Info pane's list of the document's UTI declarations, one row per
// declaration. Each row keeps the declaration it shows (a live view of the
// document's dictionary), so the UTI editor changes the document's data
// itself; after every change the list stores an array of those same
// dictionaries. A declaration is edited in the UTI editor popover, opened
// by a double-click on one row or by a file dropped on the list.
#include <QPointer>
#include <memory>

#include "controls/NSArrayEditor.h"

class UTIEditor;
class UTIItem;
class crateloomDocument;

class UTIListControl : public NSArrayEditor {
    Q_OBJECT
public:
    enum Column { DescriptionColumn = 0, IdentifierColumn = 1, ExtensionsColumn = 2, OwnedColumn = 3 };
    explicit UTIListControl(QWidget* parent = nullptr);
    ~UTIListControl() override;

    std::shared_ptr<crateloomDocument> document() const { return mDocument.lock(); }
    // Shows the document's declarations (none: the rows stay). An editor
    // open on the rows being replaced closes without writing.
    void setDocument(const std::shared_ptr<crateloomDocument>& document);

    // Appends a row for the declaration; with store, writes the list back.
    void addUTI(const std::shared_ptr<UTIItem>& item, bool store);
    void updateRow(int row);
    // The row showing that very declaration; -1 when none does.
    int rowOfItem(const UTIItem* item) const;
    std::shared_ptr<UTIItem> itemAt(int row) const;
    // Stores the rows' declarations in the document (which marks itself edited).
    void updateUTIs();

    // Opens the editor on a declaration for this list, shown at anchor.
    UTIEditor* openEditor(const std::shared_ptr<UTIItem>& item, bool isNew, QWidget* anchor, int edge);
    UTIEditor* openEditor() const { return m_editor.data(); }
    // What a drop of these files does.
    void dropFiles(const QList<fw::FileRef>& files);

protected:
    void displayArray(const NSArrayRef& value) override;
    NSArrayRef buildArray() override;
    bool deleteRow(int row) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void closeEditorWithoutWriting();
    static void fillCells(QTreeWidgetItem* cells, const UTIItem& item);
    std::weak_ptr<crateloomDocument> mDocument;
    QPointer<UTIEditor> m_editor;
};
