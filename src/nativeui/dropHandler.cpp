#include "nativeui/dropHandler.h"

#include <QMimeData>
#include <QUrl>

dropHandler::dropHandler(QObject* parent) : QTimer(parent) {
    setSingleShot(true);
    setInterval(kHandOverMilliseconds);
    connect(this, &QTimer::timeout, this, &dropHandler::fire);
}

void dropHandler::handleDrop(const QMimeData* drag, const QVariant& info) {
    QList<fw::FileRef> files;
    if (drag && drag->hasUrls()) {
        const QList<QUrl> urls = drag->urls();
        files.reserve(urls.size());
        for (const QUrl& url : urls)
            if (url.isLocalFile() && !url.toLocalFile().isEmpty())
                files.append(fw::FileHandle::make(url.toLocalFile()));
    }
    handleDrop(files, info);
}

void dropHandler::handleDrop(const QList<fw::FileRef>& files, const QVariant& info) {
    for (const fw::FileRef& file : files)
        if (file)
            m_droppedFile.append(file);
    m_droppedTarget = info;
    // A later drop restarts the wait; both are handed over together.
    start(kHandOverMilliseconds);
}

void dropHandler::fire() {
    stop();
    const QList<fw::FileRef> files = std::exchange(m_droppedFile, {});
    const QVariant target = std::exchange(m_droppedTarget, QVariant());
    // Owners take the first file of the batch: a batch of none is no drop.
    if (!files.isEmpty())
        emit action(files, target);
}
