/*
 * Writes a byte count as text by dividing it down to the largest fitting unit, rounding it to that
 * unit's decimals and trimming trailing zeros.
 */
#include "macos/ByteCountFormatter.h"

#include <QLocale>
#include <cmath>

namespace macos {

MACOS_DEFINE_CLASS(NSByteCountFormatter, Object, "stringFromByteCount:countStyle:")

QString NSByteCountFormatter::stringFromByteCount(int64_t byteCount, long countStyle) {
    // Styles other than Memory and Binary, unknown values included, count in thousands.
    const double base = (countStyle == Memory || countStyle == Binary) ? 1024.0 : 1000.0;
    if (byteCount == 0)
        return QStringLiteral("Zero KB");
    const bool negative = byteCount < 0;
    // The magnitude of INT64_MIN doesn't fit an int64_t; a double holds it.
    const double magnitude = negative ? -double(byteCount) : double(byteCount);
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (magnitude < base)
        return sign + QString::number(int64_t(magnitude)) + (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));

    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    // Kilobytes are whole, megabytes have one decimal, larger units two.
    static const int decimals[] = {0, 1, 2, 2, 2, 2};
    int unit = 0;
    double value = magnitude / base;
    while (unit < 5) {
        const double scale = std::pow(10.0, decimals[unit]);
        // Compares the rounded value, so no "1000 KB" appears: 999,950 bytes are 999.95 KB, which
        // rounds to 1000, so they become "1 MB".
        if (std::round(value * scale) / scale < base)
            break;
        value /= base;
        ++unit;
    }
    QString text = QString::number(value, 'f', decimals[unit]);
    // Zeros are trimmed after a decimal point, so "1.50" becomes "1.5" while "100" stays whole.
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return sign + text + QLatin1Char(' ') + QLatin1String(units[unit]);
}

} // namespace macos
