/*
 * Reads the version text from the environment on each call, so a changed setting shows at once,
 * and splits it at the dots.
 */
#include "macos/SystemVersion.h"

#include <QStringList>

namespace macos {

QString systemVersionText() {
    const QString set = qEnvironmentVariable("CRATELOOM_SYSTEM_VERSION").trimmed();
    return set.isEmpty() ? QStringLiteral("13.6.0") : set;
}

OperatingSystemVersion operatingSystemVersion() {
    const QStringList parts = systemVersionText().split(QLatin1Char('.'));
    const auto part = [&parts](int i) {
        bool ok = false;
        // ok stays false for a missing part, so "14.x" gives 14, 0, 0.
        const int v = i < parts.size() ? parts.at(i).trimmed().toInt(&ok) : 0;
        return ok ? v : 0;
    };
    return {part(0), part(1), part(2)};
}

QString operatingSystemVersionString() { return QStringLiteral("Version ") + systemVersionText(); }

} // namespace macos
