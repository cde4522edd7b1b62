#pragma once
// Small value kinds of the framework that cross the bridge.
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "framework/Object.h"

namespace fw {

// One 32-bit colour: blue bits 0-7, green 8-15, red 16-23, alpha 24-31.
// Alpha counts transparency: 0 opaque, 255 fully transparent.
struct Color {
    uint32_t value = 0;
    static Color rgba(int r, int g, int b, int a = 0) {
        return Color{(uint32_t(a & 255) << 24) | (uint32_t(r & 255) << 16) | (uint32_t(g & 255) << 8) | uint32_t(b & 255)};
    }
    int red() const { return int((value >> 16) & 255); }
    int green() const { return int((value >> 8) & 255); }
    int blue() const { return int(value & 255); }
    int alpha() const { return int((value >> 24) & 255); }
    QString text() const; // "&h" and eight hexadecimal digits
    static bool fromText(const QString& text, Color& out);
    bool operator==(const Color&) const = default;
};

// A raw platform pointer carried in a variant.
struct Pointer {
    void* value = nullptr;
    bool operator==(const Pointer&) const = default;
};

// A byte buffer with its size and address.
class MemoryBlock : public Object {
public:
    MemoryBlock() = default;
    explicit MemoryBlock(qsizetype size) : m_bytes(size, '\0') {}
    explicit MemoryBlock(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    qsizetype size() const { return m_bytes.size(); }
    char* data() { return m_bytes.data(); }
    const char* data() const { return m_bytes.constData(); }
    const QByteArray& bytes() const { return m_bytes; }
    QByteArray& bytes() { return m_bytes; }

private:
    QByteArray m_bytes;
};

} // namespace fw
