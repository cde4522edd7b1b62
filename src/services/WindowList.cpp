#include "services/WindowList.h"

#include <QWidget>

#include "bridge/MenuItems.h"

// One window order for the whole program: the bridge keeps it (shown and
// activated windows, front first); this list is its visible part.
namespace WindowList {

void track() { Halyard2015::windowsFrontToBack(); }

QList<QWidget*> windows() {
    QList<QWidget*> result;
    for (QWidget* w : Halyard2015::windowsFrontToBack())
        if (w->isVisible())
            result.append(w);
    return result;
}

} // namespace WindowList
