/*
 * Reads a property list file whose root must be a dictionary, writes one back as XML, and turns
 * any node into indented text with braces, parentheses and quoted strings. Reading and writing go
 * through the fw helpers and report failure through a problem string, with a missing file kept
 * apart from an unreadable or malformed one. The text side is recursive: containers call back into
 * the same function one indent level deeper, while scalars return a single piece of text. A string
 * that is itself the top value skips the quoting.
 */
#include "PropertyListText.h"
#include "framework/Plist.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <QFile>

#include "framework/SafeFiles.h"

namespace commands {

namespace {

constexpr int64_t kMacEpochOffset = 978307200; // 2001-01-01 in Unix seconds

// Takes ownership of a C string that libplist allocated: it is copied, then freed, so the caller
// must not use the pointer again. Null becomes an empty string.
std::string takeString(char* text) {
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

bool needsQuotes(const std::string& s) {
    if (s.empty())
        return true;
    // The unsigned type keeps bytes from 0x80 up valid for isalnum and lets them pass the last
    // test, so UTF-8 letters alone don't force quotes.
    for (const unsigned char c : s)
        if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '/' || c == '$' || c >= 0x80))
            return true;
    return false;
}

std::string quoted(const std::string& s) {
    if (!needsQuotes(s))
        return s;
    std::string out = "\"";
    for (const char c : s) {
        // A quote or backslash gets a backslash before it, and a newline becomes the two
        // characters \n, so a quoted string stays on one line.
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string pad(int indent) {
    return std::string(size_t(indent) * 4, ' ');
}

} // namespace

// Missing leaves problem untouched; the other failures fill it. The root is replaced only once
// data has been read, and is reset if it isn't a dictionary.
PlistRead readPlistFile(const std::string& path, Plist& root, std::string& problem) {
    // A domain is a settings file of modest size; a pipe or device named as
    // one is refused rather than read.
    constexpr qint64 kMaxDomainBytes = qint64(256) << 20;
    const fw::CheckedRead read = fw::readRegularFile(QString::fromLocal8Bit(path.c_str()), kMaxDomainBytes);
    if (read.error) {
        if (read.error->code == ENOENT)
            return PlistRead::Missing;
        problem = read.error->message.toStdString();
        return PlistRead::Unreadable;
    }
    const QByteArray& data = read.data;
    if (data.isEmpty()) {
        problem = "not a property list";
        return PlistRead::NotAPropertyList;
    }
    root = fw::plistFromMemory(data);
    plist_t node = root.get();
    if (!node || plist_get_node_type(node) != PLIST_DICT) {
        root.reset();
        problem = "not a property list of keys and values";
        return PlistRead::NotAPropertyList;
    }
    return PlistRead::Ok;
}

bool writePlistFile(const std::string& path, plist_t root, std::string& problem) {
    const QByteArray data = fw::plistXml(root);
    // Checked before saving, so a failed conversion leaves the existing file as it was.
    if (data.isEmpty()) {
        problem = "the values cannot be written as a property list";
        return false;
    }
    if (const auto error = fw::saveAtomically(QString::fromLocal8Bit(path.c_str()), data)) {
        problem = error->message.toStdString();
        return false;
    }
    return true;
}

// The first line carries no indent because the caller has already placed it, for example after
// "key = "; indent applies to the inner lines and the closing bracket.
std::string describePlist(plist_t node, int indent) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return value ? "1" : "0";
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        char text[32];
        // Printed as signed, so a stored 2^64-1 appears as -1.
        std::snprintf(text, sizeof text, "%" PRId64, int64_t(value));
        return text;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        char text[64];
        // Fifteen digits keep 0.1 as 0.1; seventeen would show 0.10000000000000001.
        std::snprintf(text, sizeof text, "%.15g", value);
        return text;
    }
    case PLIST_STRING: {
        char* value = nullptr;
        plist_get_string_val(node, &value);
        return quoted(takeString(value));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Seconds count from 2001, so 0 prints as "2001-01-01 00:00:00 +0000". Microseconds are
        // dropped.
        const time_t unixTime = time_t(int64_t(sec) + kMacEpochOffset);
        std::tm utc {};
        gmtime_r(&unixTime, &utc);
        char text[64];
        std::strftime(text, sizeof text, "\"%Y-%m-%d %H:%M:%S +0000\"", &utc);
        return text;
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        std::string out = "{length = " + std::to_string(length) + ", bytes = 0x";
        static const char* hex = "0123456789abcdef";
        for (uint64_t i = 0; i < length; ++i) {
            // High nibble first: the bytes 01 ff give {length = 2, bytes = 0x01ff}.
            out += hex[(uint8_t(bytes[i]) >> 4) & 0xf];
            out += hex[uint8_t(bytes[i]) & 0xf];
        }
        std::free(bytes);
        return out + "}";
    }
    case PLIST_ARRAY: {
        const uint32_t count = plist_array_get_size(node);
        if (count == 0)
            return "(\n" + pad(indent) + ")";
        std::string out = "(\n";
        for (uint32_t i = 0; i < count; ++i) {
            out += pad(indent + 1) + describePlist(plist_array_get_item(node, i), indent + 1);
            out += i + 1 < count ? ",\n" : "\n";
        }
        return out + pad(indent) + ")";
    }
    case PLIST_DICT: {
        std::string out = "{\n";
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key, &value);
            // A null key marks the end of the dictionary. Each key is freed by takeString, while
            // the value still belongs to the tree.
            if (!key)
                break;
            out += pad(indent + 1) + quoted(takeString(key)) + " = " + describePlist(value, indent + 1) + ";\n";
        }
        std::free(iter);
        return out + pad(indent) + "}";
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return "{CF$UID = " + std::to_string(value) + ";}";
    }
    default:
        return "";
    }
}

// A top-level string comes back raw: a b stays a b here, but inside a container it becomes "a b".
std::string describeTopValue(plist_t node) {
    if (plist_get_node_type(node) == PLIST_STRING) {
        char* value = nullptr;
        plist_get_string_val(node, &value);
        return takeString(value);
    }
    return describePlist(node, 0);
}

} // namespace commands
