#pragma once
// The test process's resident high-water mark, and starting it afresh, so
// that a test can bound what one call takes at its peak. Linux only: read
// from /proc/self.
#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QList>

namespace testsupport {

// The resident high-water mark in bytes, -1 when it can't be read.
inline qint64 peakResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLongLong() * 1024;
    return -1;
}

// Starts the high-water mark afresh at the current resident size, so that
// what earlier tests of the process took doesn't hide what follows.
inline bool resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace testsupport
