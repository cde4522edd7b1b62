#pragma once
// The system log: diagnostics that never reach the user. Lines go to the
// log file once the program has named one (standard error stays for
// errors), else to the process's standard error, and to every capture that
// is open (tests read them).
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

// Whether lines also go to standard error (tests quieten it). Naming a log
// file turns it off unless CRATELOOM_LOG_ECHO is set.
void setSystemLogEcho(bool on);

// The file the lines are appended to, each after its time stamp; an empty
// path goes back to standard error. A file grown past a megabyte is first
// renamed with ".1" appended, replacing the one before it. The file is
// opened for each line and written by its owner only; a line that can't be
// written goes to standard error, unless the echo was turned off.
void setSystemLogFile(const QString& path);
QString systemLogFile();
// The log file opened for appending (close-on-exec), for a program started
// to write its output into it; -1 when there is none or it can't be opened.
int openSystemLogFile();

} // namespace fw
