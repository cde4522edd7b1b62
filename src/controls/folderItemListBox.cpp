/*
 * Builds two-line rows for files and paints them from a Row stored as each item's tag. All the
 * addFile forms end in addFiles, which works out the display path once, so painting needs no path
 * conversion. onCellTextPaint draws the name from the item's own text and the rest from the tag;
 * onCellClick turns a press near the right edge into a reveal, using a new handle made from the
 * stored path.
 */
#include "controls/folderItemListBox.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QPainter>

#include "bridge/FilesAndWorkspace.h"
#include "controls/PlainText.h"
#include "nativeui/Dotwell.h"

folderItemListBox::folderItemListBox(QWidget* parent) : altRowListBox(parent) {
    setColumnCount(1);
    setHeaderHidden(true);
    setRootIsDecorated(false);
}

void folderItemListBox::addFile(const QString& name, const QString& path, const std::optional<DWPicture>& image) {
    // missing keeps its default of false, so a row added this way is never faded, even if nothing
    // is at the path.
    addFiles({Entry{name, path, image}});
}

void folderItemListBox::addFiles(const std::vector<Entry>& entries) {
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(entries.size()));
    // Rows side by side mostly share their folder: its display form is
    // worked out once for a run of them.
    QString folder, pretty;
    bool known = false;
    for (const Entry& entry : entries) {
        if (entry.path.trimmed().isEmpty())
            continue;
        Row row;
        row.path = entry.path;
        row.icon = entry.icon;
        const qsizetype slash = entry.path.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash >= 0 ? entry.path.left(slash) : QString();
        // known covers the first row: folder starts empty, so a path without a slash, whose parent
        // is empty too, would otherwise match it and skip prettyPath.
        if (!known || parent != folder) {
            folder = parent;
            pretty = Halyard2015::prettyPath(parent);
            known = true;
        }
        row.prettyPath = pretty;
        row.missing = entry.missing;
        auto* item = new QTreeWidgetItem(QStringList{entry.name});
        if (entry.missing)
            item->setToolTip(0, missingTip());
        setRowTag(item, QVariant::fromValue(row));
        items << item;
    }
    // One call hands the tree all the items, which it owns from here on.
    addTopLevelItems(items);
}

QString folderItemListBox::missingTip() {
    return QCoreApplication::translate("folderItemListBox", "It can't be found at this path any more.");
}

void folderItemListBox::addFile(const fw::FileRef& file) {
    if (!file)
        return;
    addFile(file->name(), file->nativePath(), Dotwell::iconForFile(file));
}

QVariant folderItemListBox::rowProperty(int row, const QString& name) const {
    const QVariant tag = rowTag(topLevelItem(row));
    if (!tag.canConvert<Row>())
        return {};
    const Row r = tag.value<Row>();
    if (name == QLatin1String("path"))
        return r.path;
    if (name == QLatin1String("prettyPath"))
        return r.prettyPath;
    if (name == QLatin1String("icon") && r.icon)
        return QVariant::fromValue(*r.icon);
    return {}; // a key the row lacks reads as nothing
}

// Makes a new handle on each call and doesn't check that the file exists; nullptr when the row's
// tag is not a Row.
fw::FileRef folderItemListBox::file(int row) const {
    const QVariant path = rowProperty(row, QStringLiteral("path"));
    return path.isValid() ? fw::FileHandle::make(path.toString()) : nullptr;
}

bool folderItemListBox::onCellTextPaint(QPainter& g, const QSize& cell, QTreeWidgetItem* item, int, int x, int) {
    const QVariant tag = rowTag(item);
    if (!tag.canConvert<Row>())
        return false;
    const Row r = tag.value<Row>();
    const int H = cell.height();
    const int W = cell.width();
    // A row whose item is gone shows faded: a dim icon, its name in the
    // disabled colour, and no reveal mark, which would find nothing.
    if (r.icon) {
        DWPicture icon = *r.icon;
        g.setOpacity(r.missing ? 0.35 : 1.0);
        Dotwell::drawPicture(g, icon, x, (H - 32) / 2.0, 32, 32, 0, 0, -1, -1);
        g.setOpacity(1.0);
    }
    const QFontMetrics metrics = g.fontMetrics();
    // N is the name's baseline, with two lines of the name's font centred in the cell: H = 40,
    // line height 16 and ascent 13 give 4 + 13 = 17.
    const int N = (H - 2 * metrics.height()) / 2 + metrics.ascent();
    // The 40 holds the 32-pixel icon and a gap of 8, and is kept without an icon so that names
    // line up.
    const int left = x + 40;
    const QPen pen = g.pen();
    if (r.missing && !item->isSelected())
        g.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    // The 28 keeps the name clear of the reveal mark: with W = 300 and x = 0 it ends by 272, and
    // the mark starts at 276.
    g.drawText(left, N, metrics.elidedText(controls::oneLine(item->text(0)), Qt::ElideRight, std::max(0, W - left - 28)));
    g.setPen(pen);
    if (!revealIconLooked) {
        // Set before the lookup, so a picture that isn't found is not searched for again at every
        // row painted.
        revealIconLooked = true;
        revealIcon = Dotwell::imageNamed(QStringLiteral("NSImageNameRevealFreestandingTemplate"));
        if (revealIcon)
            Dotwell::setDrawingMode(*revealIcon, 1);
    }
    if (revealIcon && !r.missing) {
        g.setOpacity(0.5);
        Dotwell::drawPicture(g, *revealIcon, W - 24, N - 12, 12, 12, 0, 0, -1, -1);
        g.setOpacity(1.0);
    }
    QFont small = g.font();
    small.setPointSizeF(11.0 * small.pointSizeF() / 13.0);
    g.setFont(small);
    const QFontMetrics sm(small);
    const int R = sm.height();
    if (!item->isSelected())
        g.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    const QString path = controls::oneLine(r.prettyPath);
    const int room = W - left;
    const int textWidth = sm.horizontalAdvance(path);
    if (item == currentItem() && item->isSelected() && textWidth > room) {
        // The selected row shows the end of a long path, its start cut at the left.
        const QRect area(left, N + R - sm.ascent(), room, sm.height());
        g.save();
        g.setClipRect(area);
        // The text ends 8 pixels before the right edge: with a room of 200 and a path 260 wide it
        // starts 68 pixels left of the area, and the clip keeps that part off the icon.
        g.drawText(area.left() + area.width() - (textWidth + 8), area.top() + sm.ascent(), path);
        g.restore();
    } else {
        g.drawText(left, N + R, sm.elidedText(path, Qt::ElideRight, std::max(0, room)));
    }
    return true;
}

bool folderItemListBox::onCellClick(QTreeWidgetItem* item, int, int x, int) {
    // Adding the column's position allows for sideways scrolling, so the 40-pixel zone stays at
    // the visible right edge: in a viewport 300 wide it begins past 260.
    const int listX = x + header()->sectionViewportPosition(0);
    if (listX <= viewport()->width() - 40)
        return false;
    // The disk is asked at the click, not the row's missing flag, which may be out of date. The
    // answer is true even when nothing could be shown.
    if (const fw::FileRef f = file(indexOfTopLevelItem(item)); f && f->exists())
        Halyard2015::showInFinder(f);
    return true;
}
