/*
 * Turns a path into its other spellings (shell word, file URL, parent, child) by string work, and
 * asks the file system about the item afresh on each query. The constructor's trimming of trailing
 * slashes is what lets name and parent simply cut at the last slash. Paths derived here go through
 * make, which turns an empty path into nullptr, so callers must test the result.
 */
#include "framework/FileHandle.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace fw {

FileHandle::FileHandle(const QString& nativePath) {
    // Keep the path as given, without a trailing separator (but keep "/").
    QString p = nativePath;
    // "/tmp//" becomes "/tmp", while "///" stops at "/" because the last character is never taken.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    m_path = p;
}

FileRef FileHandle::make(const QString& nativePath) {
    if (nativePath.isEmpty())
        return nullptr;
    return std::make_shared<FileHandle>(nativePath);
}

FileRef FileHandle::fromURLPath(const QString& url) {
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return nullptr;
    const QString local = u.toLocalFile();
    if (local.isEmpty())
        return nullptr;
    return make(local);
}

QString FileHandle::name() const {
    if (m_path == QLatin1String("/"))
        return m_path;
    const qsizetype slash = m_path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? m_path : m_path.mid(slash + 1);
}

QString FileHandle::shellPath() const {
    // A backslash before a line end is a line continuation to the shell,
    // which drops both; a line end goes between single quotes instead.
    static const QString special = QStringLiteral(" \t\\'\"`$&|;<>()[]{}*?!#~=%^");
    QString out;
    out.reserve(m_path.size() + 8);
    for (QChar c : m_path) {
        if (c == QLatin1Char('\n')) {
            out += QStringLiteral("'\n'");
            continue;
        }
        if (special.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString FileHandle::shellUnescaped(const QString& shellForm) {
    QString out;
    out.reserve(shellForm.size());
    for (qsizetype i = 0; i < shellForm.size(); ++i) {
        const QChar c = shellForm[i];
        // A backslash that ends the text has nothing to protect, so it falls through and is kept.
        if (c == QLatin1Char('\\') && i + 1 < shellForm.size()) {
            out += shellForm[++i];
            continue;
        }
        // A quoted line end; any other quote was escaped and taken above.
        if (c == QLatin1Char('\'') && i + 2 < shellForm.size() && shellForm[i + 1] == QLatin1Char('\n') &&
            shellForm[i + 2] == QLatin1Char('\'')) {
            out += QLatin1Char('\n');
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

QString FileHandle::urlPath() const {
    QString s = QString::fromUtf8(QUrl::fromLocalFile(m_path).toEncoded());
    // The slash depends on what is on disk now: a folder that does not exist yet gets none.
    if (isFolder() && !s.endsWith(QLatin1Char('/')))
        s += QLatin1Char('/');
    return s;
}

bool FileHandle::exists() const {
    const QFileInfo fi(m_path);
    // QFileInfo::exists follows links and is false for a link whose target is gone; the second
    // test still counts that link as present.
    return fi.exists() || fi.isSymLink();
}

bool FileHandle::isFolder() const { return QFileInfo(m_path).isDir(); }
bool FileHandle::isAlias() const { return QFileInfo(m_path).isSymLink(); }
bool FileHandle::isReadable() const { return QFileInfo(m_path).isReadable(); }
bool FileHandle::isWriteable() const { return QFileInfo(m_path).isWritable(); }
qint64 FileHandle::length() const { return QFileInfo(m_path).size(); }

FileRef FileHandle::parent() const {
    if (m_path == QLatin1String("/"))
        return nullptr;
    const qsizetype slash = m_path.lastIndexOf(QLatin1Char('/'));
    // A bare relative name such as "a.txt" lies in the process's current folder, so the result
    // changes with it.
    if (slash < 0)
        return make(QDir::currentPath());
    // For "/etc" the slash is at 0 and left(0) would be empty, which make turns into nullptr; the
    // root is named explicitly instead.
    return make(slash == 0 ? QStringLiteral("/") : m_path.left(slash));
}

FileRef FileHandle::child(const QString& childName) const {
    if (childName.isEmpty() || childName.contains(QLatin1Char('/')))
        return nullptr;
    // The root already ends in its separator; adding another would give "//etc".
    return make(m_path == QLatin1String("/") ? m_path + childName : m_path + QLatin1Char('/') + childName);
}

} // namespace fw
