/*
 * Records a run's messages and log lines, forwards them to the sinks, and turns native paths into
 * paths relative to the copy. A message sets the error and abort flags first, is then stored and
 * sent to its sink, and is logged last. One mutex guards both lists; it is released before a sink
 * is called, so a sink may read messages() or log() without deadlock.
 */
#include "wraprun/StepContext.h"

#include <QMutexLocker>

namespace wraprun {

namespace {
QString prefixOf(int type) {
    switch (type) {
    case masRejection: return QStringLiteral("MAS Rejection: ");
    case autoFixed: return QStringLiteral("Auto Fixed: ");
    case criticalError: return QStringLiteral("Critical Error: ");
    case potentialIssue: return QStringLiteral("Potential Issue: ");
    case removedFile: return QStringLiteral("Removed: ");
    case codeSignedFile: return QStringLiteral("code signed: ");
    case permissionCorrected: return QStringLiteral("fixedPermissions: ");
    case retinaAsset: return QStringLiteral("retinaAsset: ");
    // Other types are still logged, as bare text.
    default: return {};
    }
}
} // namespace

void RunContext::addMessage(int type, const QString& text) {
    if (type == masRejection || type == criticalError || type == potentialIssue)
        m_errors = true;
    if (type == criticalError)
        m_aborted = 2;
    {
        QMutexLocker lock(&m_mutex);
        m_messages.append({type, text});
    }
    if (messageSink)
        messageSink(type, text);
    // The replacement edits a copy: "A && B" is logged as "A & B", while the stored message keeps
    // the doubled form.
    QString line = text;
    addLogMessage(prefixOf(type) + line.replace(QStringLiteral("&&"), QStringLiteral("&")));
}

void RunContext::addLogMessage(const QString& line) {
    {
        QMutexLocker lock(&m_mutex);
        m_log.append(line);
    }
    if (logSink)
        logSink(line);
}

QList<RunContext::Message> RunContext::messages() const {
    QMutexLocker lock(&m_mutex);
    return m_messages;
}

QStringList RunContext::log() const {
    QMutexLocker lock(&m_mutex);
    return m_log;
}

QString RunContext::relativePath(const QString& nativePath) const {
    if (!wrappedApplication)
        return nativePath;
    const QString base = wrappedApplication->nativePath();
    // The slash test keeps siblings out: with base "/a/X.app", "/a/x.APP/f" gives "/f", but
    // "/a/X.app2/f" stays whole.
    if (nativePath.startsWith(base, Qt::CaseInsensitive)
        && (nativePath.size() == base.size() || nativePath.at(base.size()) == QLatin1Char('/')))
        return nativePath.mid(base.size());
    return nativePath;
}

QString RunContext::relativePath(const fw::FileRef& item) const {
    return item ? relativePath(item->nativePath()) : QString();
}

} // namespace wraprun
