#pragma once
// macOS extended attributes over Linux "user." attributes: the macOS name
// "com.apple.quarantine" is stored as "user.com.apple.quarantine". Attributes
// of the other Linux namespaces (security, system, trusted) have no macOS
// counterpart and are left alone.
#include <optional>
#include <string>
#include <vector>

namespace commands {

std::string linuxAttributeName(const std::string& macName);
std::optional<std::string> macAttributeName(const std::string& linuxName);

// `follow` false acts on a symbolic link itself. Each returns 0 or an errno.
int listAttributes(const std::string& path, bool follow, std::vector<std::string>& macNames);
int readAttribute(const std::string& path, const std::string& macName, bool follow, std::string& value);
// The same of an open file.
int listAttributes(int fd, std::vector<std::string>& macNames);
int readAttribute(int fd, const std::string& macName, std::string& value);
int writeAttribute(const std::string& path, const std::string& macName, const std::string& value, bool follow);
int removeAttribute(const std::string& path, const std::string& macName, bool follow);

} // namespace commands
