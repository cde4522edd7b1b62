#pragma once
// The application's window list: its visible top-level windows, the most
// recently active first, as the desktop's window order. Windows that were
// never active follow, in the order in which Qt lists them. Main thread only.
#include <QList>

class QWidget;

namespace WindowList {

QList<QWidget*> windows();
// Starts following activations (done on first use of windows(); the
// application calls it early so that the order is known from the start).
void track();

} // namespace WindowList
