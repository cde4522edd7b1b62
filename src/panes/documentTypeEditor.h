#pragma once
// The Info pane's list of the settings a document gives to the document
// types of its application: per type an icon file and whether documents of
// the type are packages. It edits the document's "docTypes" container in
// place (live views), so nothing is copied back; every change is announced
// through docTypeChanged for the window to mark the document edited.
#include <QHash>
#include <QImage>
#include <QString>
#include <functional>
#include <memory>

#include "controls/altRowListBox.h"
#include "framework/FileHandle.h"

class documentTypeContainer;
class QMenu;

class documentTypeEditor : public altRowListBox {
    Q_OBJECT
public:
    enum Column { NameColumn = 0, IconColumn = 1, PackageColumn = 2 };
    explicit documentTypeEditor(QWidget* parent = nullptr);

    static QString kClickToChoose(const QString& language = {}); // "Click to choose..."

    std::shared_ptr<documentTypeContainer> documentTypes() const { return mdocumentTypes; }
    // Rebuilds every row from the container; announces nothing.
    void setDocumentTypes(const std::shared_ptr<documentTypeContainer>& container);

    void removeSelection();
    // A new row and empty settings stored under the name.
    void addDocType(const QString& name);

    // The icon menu, as the list pops it up; the tests reach it here. The
    // caller owns it. Nil for a row without entry.
    QMenu* iconMenu(QTreeWidgetItem* item) const;
    // What a click on the icon cell does, with the menu's choice already
    // made (nil: dismissed) or none to make (the cell shows kClickToChoose).
    void iconCellChosen(QTreeWidgetItem* item, QAction* chosen, bool menuShown);

signals:
    void docTypeChanged();
    void canDelete(bool value);

protected:
    bool onCellClick(QTreeWidgetItem* item, int column, int x, int y) override;
    bool onCellTextPaint(QPainter& g, const QSize& cell, QTreeWidgetItem* item, int column, int x, int y) override;
    void onCellAction(QTreeWidgetItem* item, int column) override;
    void onChange() override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void showIcon(QTreeWidgetItem* item, const fw::FileRef& file, const QString& name,
                  QHash<QString, QImage>* icons = nullptr);
    void chooseIconFile(QTreeWidgetItem* item);
    std::shared_ptr<documentTypeContainer> mdocumentTypes;
};
