#pragma once
// A drag and drop of files onto a widget as the window system delivers it:
// the events go to the widget's window, which picks the widget under the
// point that takes drops (so a widget that refuses drops is passed over, as
// on a real display), and the drop follows only when the enter was accepted.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <QWindow>

namespace testsupport {

struct DragOutcome {
    bool entered = false; // the enter (and move) was accepted
    bool dropped = false; // the drop was accepted
};

inline DragOutcome dragFilesOnto(QWidget* target, const QStringList& paths, QPoint at = {-1, -1}) {
    DragOutcome outcome;
    QWidget* top = target->window();
    QWindow* window = top->windowHandle();
    if (!window)
        return outcome;
    if (at.x() < 0)
        at = target->rect().center();
    const QPoint point = target->mapTo(top, at);
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    QDragEnterEvent enter(point, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    outcome.entered = enter.isAccepted();
    if (outcome.entered) {
        // As Qt's own drag does: the move after an accepted enter comes
        // accepted, with the action the enter chose, so a widget that only
        // answers the enter takes the drop.
        QDragMoveEvent move(point, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        move.setDropAction(enter.dropAction());
        move.accept();
        QApplication::sendEvent(window, &move);
        outcome.entered = move.isAccepted();
    }
    if (!outcome.entered) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(window, &leave);
        return outcome;
    }
    QDropEvent drop(point, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    outcome.dropped = drop.isAccepted();
    return outcome;
}

} // namespace testsupport
