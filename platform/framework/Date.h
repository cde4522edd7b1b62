#pragma once
// The framework's date: a moment and the GMT offset at which it is shown.
#include <QDateTime>
#include <QString>

namespace fw {

// A moment with the GMT offset (in hours) at which it shows as wall-clock
// time. The moment is kept as seconds since 1970-01-01 00:00:00 UTC, so
// conversions never depend on the offset in force today.
class Date {
public:
    // Now, at the local offset in force now.
    Date();
    // The moment at the given offset.
    Date(double secondsSince1970UTC, double gmtOffsetHours);
    // The moment at the local offset in force now (what a new date takes).
    static Date fromUnix(double secondsSince1970UTC);

    double secondsSince1970() const { return m_utc; }
    double gmtOffset() const { return m_offsetHours; }
    void setGMTOffset(double hours) { m_offsetHours = hours; }

    // Seconds since 1904-01-01 00:00:00 counted in the date's own offset.
    double totalSeconds() const;
    void setTotalSeconds(double seconds);

    // "YYYY-MM-DD HH:MM:SS" at the date's offset.
    QString sqlDateTime() const;
    bool setSQLDateTime(const QString& text);

    static double localOffsetHours(); // offset in force now, in hours

    bool operator==(const Date& o) const { return m_utc == o.m_utc && m_offsetHours == o.m_offsetHours; }

private:
    double m_utc = 0;
    double m_offsetHours = 0;
};

} // namespace fw
