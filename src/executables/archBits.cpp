/*
 * Reads and changes a set of processor architectures kept as bits in one integer; counting and
 * naming look at the five known bits, so other bits add nothing to either.
 */
#include "executables/archBits.h"

#include <QStringList>

int archBits::count() const {
    int n = 0;
    for (qint32 bit : {kPowerPC, kIntel32, kIntel64, kPowerPC64, kArm64})
        n += has(bit) ? 1 : 0;
    return n;
}

// The names follow the order of the tests, not the bit values: 9 gives "PowerPC, PowerPC 64-Bit"
// and 0 an empty text.
QString archBits::stringValue() const {
    QStringList names;
    if (has(kIntel32))
        names << QStringLiteral("Intel 32-Bit");
    if (has(kIntel64))
        names << QStringLiteral("Intel 64-Bit");
    if (has(kPowerPC))
        names << QStringLiteral("PowerPC");
    if (has(kPowerPC64))
        names << QStringLiteral("PowerPC 64-Bit");
    if (has(kArm64))
        names << QStringLiteral("ARM 64-Bit");
    return names.join(QStringLiteral(", "));
}

void archBits::setHasPowerPC(bool on) {
    if (on && !has(kPowerPC))
        integerValue |= kPowerPC;
    else if (!on && has(kPowerPC))
        integerValue &= ~kPowerPC;
}

// True replaces the whole set, PowerPC and ARM bits included; false changes nothing.
void archBits::setIsIntelOnly(bool on) {
    if (on)
        integerValue = kIntel32 | kIntel64;
}

void archBits::setIsIntel32Only(bool on) {
    if (on)
        integerValue = kIntel32;
}

void archBits::setIsIntel64Only(bool on) {
    if (on)
        integerValue = kIntel64;
}
