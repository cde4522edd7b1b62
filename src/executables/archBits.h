#pragma once
// The processor architectures that an executable holds, or that a run keeps:
// one bit per architecture. The bit values are shared with the settings and
// the run logic, so they never change.
#include <QString>
#include <QtGlobal>

class archBits {
public:
    static constexpr qint32 kPowerPC = 1;
    static constexpr qint32 kIntel32 = 2;
    static constexpr qint32 kIntel64 = 4;
    static constexpr qint32 kPowerPC64 = 8;
    // Added after the four above, so stored sets of those read as before.
    static constexpr qint32 kArm64 = 16;

    // Stored unchanged: bits above 16 are kept and seen by whole-value tests.
    explicit archBits(qint32 value = 0) : integerValue(value) {}

    qint32 integerValue = 0;

    operator qint32() const { return integerValue; }
    bool sameAs(qint64 value) const { return qint64(integerValue) == value; }
    int count() const;
    QString stringValue() const;

    bool hasPowerPC() const { return has(kPowerPC); }
    void setHasPowerPC(bool on);
    bool hasIntel32() const { return has(kIntel32); }
    bool hasIntel64() const { return has(kIntel64); }
    bool hasPowerPC64() const { return has(kPowerPC64); }
    bool hasArm64() const { return has(kArm64); }
    // Each "only" test asks for the absence of every other family.
    bool isPowerPCOnly() const { return !has(kIntel32) && !has(kIntel64) && !has(kArm64); }
    bool isIntelOnly() const { return !has(kPowerPC) && !has(kPowerPC64) && !has(kArm64); }
    void setIsIntelOnly(bool on);
    bool isIntel32Only() const { return integerValue == kIntel32; }
    void setIsIntel32Only(bool on);
    bool isIntel64Only() const { return integerValue == kIntel64; }
    void setIsIntel64Only(bool on);
    bool hasNoValue() const { return integerValue == 0; }
    bool isUniversalBinary() const { return count() > 1; }

private:
    // Made on the value widened with its sign, so a negative value holds every bit.
    bool has(qint32 bit) const { return (qint64(integerValue) & bit) == bit; }
};
