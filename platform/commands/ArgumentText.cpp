/*
 * Reads whole-text decimal numbers strictly and raises levels without overflowing.
 */
#include "ArgumentText.h"

#include <charconv>
#include <climits>
#include <system_error>

namespace commands {

std::optional<int> decimalInt(std::string_view number) {
    std::string_view digits = number;
    const bool plus = !digits.empty() && digits.front() == '+';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    // Also stops "+-5": once the plus is gone, from_chars would accept the rest.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // from_chars takes a minus sign but no plus.
    const std::string_view s = plus ? digits : number;
    int value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

// Comparing with INT_MAX - by avoids overflowing in the test itself; by must not be negative.
int raised(int level, int by) { return level > INT_MAX - by ? INT_MAX : level + by; }

} // namespace commands
