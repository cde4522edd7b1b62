#pragma once
// The system log: diagnostics that never reach the user. Lines go to the
// process's standard error, and to every capture that is open (tests read them).
#include <QString>
#include <QStringList>

namespace fw {

void systemLog(const QString& line);

// Collects every line written while it lives, from any thread.
class SystemLogCapture {
public:
    SystemLogCapture();
    ~SystemLogCapture();
    SystemLogCapture(const SystemLogCapture&) = delete;
    SystemLogCapture& operator=(const SystemLogCapture&) = delete;

    QStringList lines() const;
    int count() const { return lines().size(); }
    bool contains(const QString& text) const; // some line contains the text
    void clear();

private:
    friend void systemLog(const QString&);
    void append(const QString& line);
    struct State;
    State* m_state;
};

// Whether lines also go to standard error (tests quieten it).
void setSystemLogEcho(bool on);

} // namespace fw
