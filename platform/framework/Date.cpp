/*
 * Keeps a moment as UTC seconds and applies the offset only when converting to or from wall-clock
 * values. Changing the offset therefore alters what is shown, not the moment.
 */
#include "framework/Date.h"

#include <QTimeZone>
#include <cmath>

namespace fw {

namespace {
// 66 years with 17 leap days: 24107 days of 86400 seconds.
constexpr double kEpoch1904To1970 = 2082844800.0;
}

double Date::localOffsetHours() {
    const QDateTime now = QDateTime::currentDateTime();
    return now.offsetFromUtc() / 3600.0;
}

Date::Date() : m_utc(QDateTime::currentMSecsSinceEpoch() / 1000.0), m_offsetHours(localOffsetHours()) {}

Date::Date(double utc, double offsetHours) : m_utc(utc), m_offsetHours(offsetHours) {}

Date Date::fromUnix(double utc) { return Date(utc, localOffsetHours()); }

double Date::totalSeconds() const { return m_utc + m_offsetHours * 3600.0 + kEpoch1904To1970; }

void Date::setTotalSeconds(double seconds) { m_utc = seconds - kEpoch1904To1970 - m_offsetHours * 3600.0; }

QString Date::sqlDateTime() const {
    const double wall = m_utc + m_offsetHours * 3600.0;
    // Rounding down keeps moments before 1970 in the right second: -0.5 becomes -1, shown as
    // 23:59:59, where truncation would give 00:00:00.
    const QDateTime t = QDateTime::fromSecsSinceEpoch(qint64(std::floor(wall)), QTimeZone::utc());
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool Date::setSQLDateTime(const QString& text) {
    QDateTime t = QDateTime::fromString(text.trimmed(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!t.isValid()) {
        t = QDateTime::fromString(text.trimmed(), QStringLiteral("yyyy-MM-dd"));
        if (!t.isValid())
            return false;
    }
    t.setTimeZone(QTimeZone::utc());
    // At offset 2, "1970-01-01 02:00:00" reads as 7200 and is stored as 0. Text that doesn't parse
    // returns earlier, leaving the moment unchanged.
    m_utc = double(t.toSecsSinceEpoch()) - m_offsetHours * 3600.0;
    return true;
}

} // namespace fw
