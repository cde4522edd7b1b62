#pragma once
// Numbers on the tools' command lines, read by their fronts without Qt in
// the forms the tools have always taken.
#include <optional>
#include <string_view>

namespace commands {

// An int written as an optional sign and decimal digits, nothing else; none
// when the text is of another form or beyond int's range.
std::optional<int> decimalInt(std::string_view text);

// A verbosity raised by `by`: it only grows, and a huge level stays the largest one.
int raised(int level, int by);

} // namespace commands
