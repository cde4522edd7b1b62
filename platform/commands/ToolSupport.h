#pragma once
// What every stand-in tool shares: messages in the form "tool: path: reason"
// on standard error, and small path helpers over native byte paths.
#include <string>
#include <string_view>

namespace commands {

// The reason text of an errno value ("Permission denied").
std::string errorText(int err);
// Prints "<tool>: <message>" and a newline to standard error.
void complain(std::string_view tool, std::string_view message);
// Prints "<tool>: <path>: <reason of err>".
void complainAbout(std::string_view tool, std::string_view path, int err);

// The last component of a path, trailing slashes ignored ("a/b/" gives "b").
std::string baseName(std::string_view path);
// The folder part of an absolute path ("/" for "/a").
std::string parentPath(const std::string& absolute);
// Joins with exactly one slash.
std::string joinPath(std::string_view folder, std::string_view name);
// The absolute, "."/".."-free form of a path, without resolving links.
std::string absolutePath(std::string_view path);
// Creates the folder and its missing parents; returns 0 or an errno value.
int makeFolders(const std::string& path, unsigned mode = 0755);

// Selects a UTF-8 character type so that libraries converting names do not
// fall back to ASCII.
void useUtf8Locale();

} // namespace commands
