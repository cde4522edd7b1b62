#pragma once
// The Info pane's list of the URL schemes the processed application
// handles: one row per URL type (description, role, schemes). After every
// change it gives the document a new array built from its rows; entries it
// can't edit (no dictionary) and keys it doesn't edit are kept in place.
#include <QHash>
#include <memory>

#include "controls/NSArrayEditor.h"
#include "panes/InfoListRules.h"

class crateloomDocument;
class QMenu;

class URLAliasesList : public NSArrayEditor {
    Q_OBJECT
public:
    enum Column { DescriptionColumn = 0, RoleColumn = 1, URLColumn = 2 };
    explicit URLAliasesList(QWidget* parent = nullptr);
    ~URLAliasesList() override;

    std::shared_ptr<crateloomDocument> document() const { return mDocument.lock(); }
    // Shows the document's URL types (a document without any leaves the rows).
    void setDocument(const std::shared_ptr<crateloomDocument>& document);

    // A new row "Untitled Alias", "Editor", the application's scheme;
    // selected and written back at once.
    void addNewScheme();
    // Writes the rows back to the document and marks it edited.
    void updateURLS();

    QMenu* roleMenu() const { return m_roleMenu.get(); }
    // The rows as the write-back sees them.
    QList<infoLists::URLRow> rows() const;

protected:
    void displayArray(const NSArrayRef& value) override;
    NSArrayRef buildArray() override;
    bool deleteRow(int row) override;
    void onCellMenuSelected(QAction* chosen, QTreeWidgetItem* item, int column) override;
    // A typed URL cell holding anything but URL schemes is put back as it
    // was, with a message; the document keeps what it had.
    void onCellAction(QTreeWidgetItem* item, int column) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QTreeWidgetItem* makeRow(const infoLists::URLRow& row);
    QTreeWidgetItem* appendRow(const infoLists::URLRow& row);
    std::weak_ptr<crateloomDocument> mDocument;
    std::unique_ptr<QMenu> m_roleMenu;
    QHash<QTreeWidgetItem*, NSDictionaryRef> m_sources;
    // The array the rows were shown from or last written as.
    NSArrayRef m_stored;
};
