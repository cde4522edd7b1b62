/*
 * Turns dotted text into three-part version numbers, compares them, reports the running system's
 * version and words durations as short texts. Text passes field by field through leadingNumber and
 * then toInt32, so odd input ends as a number in range and not as an error. asTime starts with the
 * same toInt32, then splits the seconds and fills the count into a caption. The system version is
 * kept in a variable that threads share under a mutex, and operatingSystemIsAtLeastVersion reads
 * it through operatingSystemVersion.
 */
#include "bridge/VersionNumbers.h"
#include "framework/Localized.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <cmath>
#include <limits>

#include "bridge/ObjCGuard.h"
#include "macos/SystemVersion.h"

namespace {

// NaN has to go first: its comparisons with the limits are false, so it would reach the cast,
// which is undefined for a value int32_t can't hold. A value of 3e9 gives 2147483647.
int32_t toInt32(double value) {
    // Truncation toward zero, held within the 32-bit range.
    if (std::isnan(value))
        return 0;
    const double t = std::trunc(value);
    if (t >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (t <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(t);
}

// The number at the start of a field, read as the user's locale writes it:
// leading blanks, a sign, digits and a fraction after the locale's decimal
// separator. No number reads as 0.
double leadingNumber(const QString& field) {
    const QLocale locale;
    const QString decimal = locale.decimalPoint();
    qsizetype i = 0;
    while (i < field.size() && field.at(i).isSpace())
        ++i;
    const qsizetype start = i;
    if (i < field.size() && (field.at(i) == QLatin1Char('-') || field.at(i) == QLatin1Char('+')))
        ++i;
    qsizetype digits = 0;
    // isDigit also accepts the digits of other scripts, so the code limit keeps the run to 0 to 9.
    while (i < field.size() && field.at(i).isDigit() && field.at(i).unicode() < 128) {
        ++i;
        ++digits;
    }
    if (digits == 0)
        return 0;
    QString number = field.mid(start, i - start);
    if (!decimal.isEmpty() && field.mid(i, decimal.size()) == decimal) {
        qsizetype j = i + decimal.size();
        qsizetype fraction = 0;
        while (j < field.size() && field.at(j).isDigit() && field.at(j).unicode() < 128) {
            ++j;
            ++fraction;
        }
        if (fraction > 0)
            number += QLatin1Char('.') + field.mid(i + decimal.size(), fraction);
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok ? value : 0;
}

// Compares instead of subtracting, since the difference of two int32_t values can overflow.
int32_t compareParts(int32_t a, int32_t b) { return a > b ? 1 : (a < b ? -1 : 0); }

// A caption from the application's localisations, else its English text.
QString caption(const char* key, const char* english, const QString& language) {
    Q_UNUSED(language); // the installed translators are those of the user's language
    return fw::localizedText("Halyard2014", key, QString::fromUtf8(english));
}

// Replaces the first "<x>", in any letter case.
QString fill(const QString& text, const QString& value) { return fw::replaceFirst(text, QStringLiteral("<x>"), value); }

QMutex g_versionMutex;
Halyard2015::NSOperatingSystemVersion g_version; // filled when majorVersion != 0

} // namespace

namespace Halyard2014 {

// " 2.10b3.x" gives 2, 10 and 0. Empty text still splits into one empty field and so gives 0, 0,
// 0; a fourth field and later ones are ignored.
TWVersionNumber TWVersionNumberMake(const QString& text) {
    TWVersionNumber v;
    const QStringList fields = text.split(QLatin1Char('.'));
    v.major = toInt32(leadingNumber(fields.value(0)));
    if (fields.size() >= 2)
        v.minor = toInt32(leadingNumber(fields.at(1)));
    if (fields.size() >= 3)
        v.bug = toInt32(leadingNumber(fields.at(2)));
    return v;
}

// The first part that differs decides, as a number and not as text, so 1.10 is later than 1.9.
int32_t compareWith(const TWVersionNumber& self, const TWVersionNumber& other) {
    if (self.major != other.major)
        return compareParts(self.major, other.major);
    if (self.minor != other.minor)
        return compareParts(self.minor, other.minor);
    return compareParts(self.bug, other.bug);
}

QString khour(const QString& language) { return caption("Halyard2014.khour", "an hour", language); }
QString khours(const QString& language) { return caption("Halyard2014.khours", "<x> hours", language); }
QString kminute(const QString& language) { return caption("Halyard2014.kminute", "a min", language); }
QString kminutes(const QString& language) { return caption("Halyard2014.kminutes", "<x> mins", language); }
QString ksecond(const QString& language) { return caption("Halyard2014.ksecond", "one second", language); }
QString kSeconds(const QString& language) { return caption("Halyard2014.kSeconds", "<x> seconds", language); }
QString klessThanASecond(const QString& language) {
    return caption("Halyard2014.klessThanASecond", "less than a second", language);
}

// 3725.9 seconds become 3725, then h = 1, m = 2 and s = 5, which the clock form writes without
// padding as "1:2:5".
QString asTime(double seconds, timeFormat format) {
    int32_t s = toInt32(seconds);
    int32_t h = 0;
    int32_t m = 0;
    if (s >= 3600) {
        h = s / 3600;
        s %= 3600;
    }
    if (s >= 60) {
        m = s / 60;
        s %= 60;
    }
    switch (format) {
    case timeFormat::clock:
        if (h >= 1)
            return QStringLiteral("%1:%2:%3").arg(h).arg(m).arg(s);
        if (m >= 1)
            return QStringLiteral("%1:%2").arg(m).arg(s);
        return fill(kSeconds(), QString::number(s));
    case timeFormat::words:
        if (h >= 1) {
            // Leftover seconds are dropped here, so 3630 also reads as an hour.
            if (h == 1 && m == 0)
                return khour();
            // Minutes become hundredths of an hour, padded to two digits: 2 hours 5 minutes give 8
            // and read "2.08". At most 59 minutes remain, giving 98, so nothing carries into the
            // hours.
            const int hundredths = int(std::lround(double(m) / 60.0 * 100.0));
            return fill(khours(), QStringLiteral("%1.%2").arg(h).arg(hundredths, 2, 10, QLatin1Char('0')));
        }
        if (m >= 1)
            return m == 1 ? kminute() : fill(kminutes(), QString::number(m));
        if (s == 1)
            return ksecond();
        if (s > 1)
            return fill(kSeconds(), QString::number(s));
        // Zero and negative durations end here too.
        return klessThanASecond();
    }
    return {};
}

} // namespace Halyard2014

namespace Halyard2015 {

NSOperatingSystemVersion operatingSystemVersion() {
    {
        // The lock is released before the system is asked, so two first callers may both ask and
        // both store their answer.
        QMutexLocker lock(&g_versionMutex);
        if (g_version.majorVersion != 0)
            return g_version;
    }
    const macos::OperatingSystemVersion running = objcGuard([] { return macos::operatingSystemVersion(); });
    const NSOperatingSystemVersion version{running.majorVersion, running.minorVersion, running.patchVersion};
    if (version.majorVersion != 0) {
        // All three parts are published together.
        QMutexLocker lock(&g_versionMutex);
        g_version = version;
    }
    return version;
}

QString operatingSystemVersionString() {
    return objcGuard([] { return macos::operatingSystemVersionString(); });
}

bool operatingSystemIsAtLeastVersion(int32_t major, int32_t minor, int32_t patch) {
    const NSOperatingSystemVersion v = operatingSystemVersion();
    // A later major version settles it whatever the minor: 11.0 satisfies a demand for 10.15.
    if (v.majorVersion != major)
        return v.majorVersion > major;
    if (v.minorVersion != minor)
        return v.minorVersion > minor;
    return v.patchVersion >= patch;
}

} // namespace Halyard2015
