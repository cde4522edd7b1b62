/*
 * Builds a fixed toolbar of four items, three blank actions and one expanding spacer, and keeps
 * their pointers by position so that the window can put its controls into them later.
 */
#include "launcher/openAppWindowToolbar.h"

#include <QAction>
#include <QSizePolicy>
#include <QWidget>

openAppWindowToolbar::openAppWindowToolbar(QWidget* parent) : QToolBar(parent) {
    setObjectName(QStringLiteral("openAppWindowToolbar1"));
    setMovable(false);
    setFloatable(false);
    setContextMenuPolicy(Qt::PreventContextMenu);
    for (int i = 0; i < 4; ++i) {
        QAction* item = nullptr;
        if (i == 1) {
            auto* space = new QWidget(this);
            space->setObjectName(QStringLiteral("flexibleSpace"));
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            item = addWidget(space);
        } else {
            item = addAction(QStringLiteral("Untitled"));
        }
        // Object names count from 1 and positions from 0, so the spacer at position 1 is
        // ToolItem2.
        item->setObjectName(QStringLiteral("ToolItem%1").arg(i + 1));
        item->setText(QStringLiteral("Untitled"));
        item->setToolTip(QString());
        item->setEnabled(true);
        m_items[i] = item;
    }
}
