#pragma once
// Bytes passed between the signing library's Qt arrays and the readers
// without Qt below it, which take views and give standard strings.
#include <QByteArray>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace signing {

inline QByteArray bytes(const std::string& s) { return QByteArray::fromStdString(s); }
inline std::string_view view(const QByteArray& b) { return {b.constData(), size_t(b.size())}; }
inline std::optional<QByteArray> bytes(const std::optional<std::string>& s) {
    return s ? std::optional<QByteArray>(bytes(*s)) : std::nullopt;
}
inline std::optional<std::string_view> view(const std::optional<QByteArray>& b) {
    return b ? std::optional<std::string_view>(view(*b)) : std::nullopt;
}

} // namespace signing
