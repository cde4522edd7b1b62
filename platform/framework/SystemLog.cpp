#include "framework/SystemLog.h"

#include <QMutex>
#include <QMutexLocker>
#include <atomic>
#include <cstdio>
#include <vector>

namespace fw {

struct SystemLogCapture::State {
    mutable QMutex mutex;
    QStringList lines;
};

namespace {
QMutex& registryMutex() {
    static QMutex m;
    return m;
}
std::vector<SystemLogCapture*>& captures() {
    static std::vector<SystemLogCapture*> c;
    return c;
}
std::atomic<bool> echo{qEnvironmentVariableIsEmpty("CRATELOOM_QUIET_LOG")};
} // namespace

void setSystemLogEcho(bool on) { echo = on; }

void systemLog(const QString& line) {
    if (echo) {
        const QByteArray bytes = line.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
    }
    QMutexLocker lock(&registryMutex());
    for (SystemLogCapture* c : captures())
        c->append(line);
}

SystemLogCapture::SystemLogCapture() : m_state(new State) {
    QMutexLocker lock(&registryMutex());
    captures().push_back(this);
}

SystemLogCapture::~SystemLogCapture() {
    {
        QMutexLocker lock(&registryMutex());
        auto& c = captures();
        std::erase(c, this);
    }
    delete m_state;
}

void SystemLogCapture::append(const QString& line) {
    QMutexLocker lock(&m_state->mutex);
    m_state->lines.append(line);
}

QStringList SystemLogCapture::lines() const {
    QMutexLocker lock(&m_state->mutex);
    return m_state->lines;
}

bool SystemLogCapture::contains(const QString& text) const {
    for (const QString& l : lines())
        if (l.contains(text))
            return true;
    return false;
}

void SystemLogCapture::clear() {
    QMutexLocker lock(&m_state->mutex);
    m_state->lines.clear();
}

} // namespace fw
