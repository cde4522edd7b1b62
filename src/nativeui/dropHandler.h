#pragma once
// Collects the files of drops on any number of controls and hands them to
// the owner in one batch 300 ms later, from the timer rather than from inside
// the drop event (where a dialog or a long task would stall the drag source).
// The owner passes, with each drop, a value naming the control that got it,
// and tells the controls apart by it in action. Main thread only.
#include <QList>
#include <QTimer>
#include <QVariant>

#include "framework/FileHandle.h"

class QMimeData;

class dropHandler : public QTimer {
    Q_OBJECT
public:
    explicit dropHandler(QObject* parent = nullptr);

    // Appends the local files the drag carries (URLs that are no files are
    // skipped), keeps info as the target and (re)starts the 300 ms wait.
    // A nil drag still records the target.
    void handleDrop(const QMimeData* drag, const QVariant& info);
    // The same with files the caller already took from a drag.
    void handleDrop(const QList<fw::FileRef>& files, const QVariant& info);

    // What is waiting for the next action.
    const QList<fw::FileRef>& droppedFile() const { return m_droppedFile; }
    QVariant droppedTarget() const { return m_droppedTarget; }

    static constexpr int kHandOverMilliseconds = 300;

signals:
    // Every file of the drops since the last action, in drop order, and the
    // info of the latest drop. Never raised for a batch without files.
    void action(const QList<fw::FileRef>& files, const QVariant& info);

private:
    void fire();

    QList<fw::FileRef> m_droppedFile;
    QVariant m_droppedTarget;
};
