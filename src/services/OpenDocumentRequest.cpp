/*
 * Keeps one process-wide handler behind a mutex and passes files to it, calling a copy once the
 * mutex is released.
 */
#include "services/OpenDocumentRequest.h"

#include <QMutex>
#include <QMutexLocker>

#include "framework/SystemLog.h"

namespace OpenDocumentRequest {

namespace {
QMutex g_mutex;
Handler g_handler;
} // namespace

void setHandler(Handler handler) {
    QMutexLocker lock(&g_mutex);
    g_handler = std::move(handler);
}

bool hasHandler() {
    QMutexLocker lock(&g_mutex);
    return bool(g_handler);
}

bool open(const fw::FileRef& file) {
    Handler handler;
    {
        QMutexLocker lock(&g_mutex);
        // Copied so that the call below runs unlocked: QMutex is not recursive, so a handler
        // calling setHandler or open would otherwise deadlock.
        handler = g_handler;
    }
    if (!handler) {
        fw::systemLog(QStringLiteral("OpenDocumentRequest.open nothing opens documents; not opened: ") +
                      (file ? file->nativePath() : QStringLiteral("(nil)")));
        return false;
    }
    handler(file);
    return true;
}

} // namespace OpenDocumentRequest
