#pragma once
// The framework's reference to a file or folder. It names an item by path;
// the item need not exist. Held through shared_ptr: a nil handle is nullptr.
#include <QString>
#include <memory>

#include "framework/Object.h"

namespace fw {

class FileHandle;
using FileRef = std::shared_ptr<FileHandle>;

class FileHandle : public Object {
public:
    explicit FileHandle(const QString& nativePath);
    static FileRef make(const QString& nativePath);
    // From a "file://" URL with percent escapes; nullptr when the text is no file URL.
    static FileRef fromURLPath(const QString& url);

    QString name() const;        // last path component
    QString nativePath() const { return m_path; }
    // The path as one shell word: each shell metacharacter after a
    // backslash, a line end between single quotes.
    QString shellPath() const;
    // The path a shell word of that form stands for: a backslash keeps the
    // character after it, "'" line end "'" is a line end.
    static QString shellUnescaped(const QString& shellForm);
    QString urlPath() const;     // "file://" URL, percent-escaped, "/" after a folder
    bool exists() const;         // the item, or the link itself, is there
    bool isFolder() const;       // follows links
    bool isAlias() const;        // a symbolic link
    bool isReadable() const;
    bool isWriteable() const;
    qint64 length() const;
    FileRef parent() const;      // nullptr at the root
    FileRef child(const QString& name) const;

    bool operator==(const FileHandle& o) const { return m_path == o.m_path; }

private:
    QString m_path;
};

} // namespace fw
