/*
 * Changes how a toolbar draws its buttons and swaps single items for widgets. Both item functions
 * look the item up by index first, then check the widget, so a wrong toolbar or index is reported
 * before a nil widget and nothing has changed by then. The swap itself is shared; only
 * setItemControl freezes the size beforehand.
 */
#include "nativeui/ToolbarControls.h"

#include <QAction>
#include <QToolBar>
#include <QWidget>

#include "framework/Exceptions.h"

namespace tillerset {

void setDisplayMode(QToolBar* toolbar, NSToolbarDisplayMode mode) {
    if (!toolbar)
        return;
    switch (mode) {
    case 0:
        toolbar->setToolButtonStyle(Qt::ToolButtonFollowStyle);
        break;
    case 1:
        toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        break;
    case 2:
        toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        break;
    case 3:
        toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
        break;
    default:
        break;
    }
}

namespace {
QAction* itemAt(QToolBar* toolbar, int index) {
    if (!toolbar)
        throw fw::NilObjectException(QStringLiteral("tillerset.setItemControl toolbar = nil"));
    const QList<QAction*> items = toolbar->actions();
    // An empty toolbar fails for every index, and its message then ends in [0 .. -1].
    if (index < 0 || index >= items.size())
        throw fw::ObjCException(QStringLiteral("NSRangeException"),
                                QStringLiteral("-[NSArray objectAtIndex:]: index %1 beyond bounds [0 .. %2]")
                                    .arg(index)
                                    .arg(items.size() - 1));
    return items[index];
}

// The order matters: the old item marks the place for the new one, so it can leave the toolbar
// only after the insertion.
void replace(QToolBar* toolbar, QAction* item, QWidget* view) {
    // The view takes the item's place; the item's own action goes.
    toolbar->insertWidget(item, view);
    toolbar->removeAction(item);
    view->show();
}
} // namespace

void setItemControl(QToolBar* toolbar, int index, QWidget* control) {
    QAction* item = itemAt(toolbar, index);
    if (!control)
        throw fw::NilObjectException(QStringLiteral("tillerset.setItemControl control = nil"));
    // Fixed before the toolbar takes it, while the size is still the control's own.
    control->setFixedSize(control->size());
    replace(toolbar, item, control);
}

void setItemView(QToolBar* toolbar, int index, QWidget* view) {
    QAction* item = itemAt(toolbar, index);
    if (!view)
        throw fw::NilObjectException(QStringLiteral("tillerset.setItemControl view = nil"));
    replace(toolbar, item, view);
}

} // namespace tillerset
