#pragma once
// Files or bundles, one per two-line row: the icon, the name and, below it,
// the enclosing folder's path in display form; a reveal mark at the row's
// right end shows the item in the file manager. Owners set the row height
// (40 gives room for both lines and the 32-point icon).
#include <QVariant>
#include <optional>
#include <vector>

#include "bridge/NativeServices.h"
#include "controls/altRowListBox.h"
#include "framework/FileHandle.h"

class folderItemListBox : public altRowListBox {
    Q_OBJECT
public:
    explicit folderItemListBox(QWidget* parent = nullptr);

    int iconSize = 32;
    // The reveal mark of the rows: looked up when the first row is painted,
    // so that a list in a window on its way up costs no picture.
    std::optional<DWPicture> revealIcon;
    bool revealIconLooked = false;

    // Appends a row; a path of blanks adds none.
    void addFile(const QString& name, const QString& path, const std::optional<DWPicture>& image);
    struct Entry {
        QString name;
        QString path;
        std::optional<DWPicture> icon;
        bool missing = false; // the item is no longer at its path: the row shows it faded
    };
    // Appends the rows in their order, all in one insertion: lists refilled
    // at every keystroke add hundreds at a time. Paths of blanks add none.
    void addFiles(const std::vector<Entry>& entries);
    void addFile(const fw::FileRef& file);
    // "path", "prettyPath" or "icon" of the row (an index of the top level);
    // invalid when the row has no such value.
    QVariant rowProperty(int row, const QString& name) const;
    fw::FileRef file(int row) const;

    struct Row {
        QString path;
        std::optional<DWPicture> icon;
        QString prettyPath;
        bool missing = false;
    };
    // The tip of a row whose item is no longer at its path.
    static QString missingTip();

protected:
    bool onCellTextPaint(QPainter& g, const QSize& cell, QTreeWidgetItem* item, int column, int x, int y) override;
    bool onCellClick(QTreeWidgetItem* item, int column, int x, int y) override;
};
