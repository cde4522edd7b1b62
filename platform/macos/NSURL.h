#pragma once
// Foundation's URL class of the stand-in.
#include <QString>
#include <QUrl>

#include "macos/Foundation.h"

namespace macos {

class NSURL : public Object {
    MACOS_CLASS(NSURL)
public:
    // nullptr when the text is no valid URL.
    static NSURL* URLWithString(const QString& text);
    // A file URL; looks on disk whether the path names a folder.
    static NSURL* fileURLWithPath(const QString& path);
    static NSURL* fileURLWithPath(const QString& path, bool isDirectory);

    QString absoluteString() const { return m_text; }
    QString path() const;              // decoded, without a trailing "/"
    QString lastPathComponent() const;
    QString pathExtension() const;
    QString scheme() const { return m_url.scheme(); }
    bool isFileURL() const;
    const QUrl& url() const { return m_url; }

    QString description() const override { return m_text; }
    bool isEqual(const Object* o) const override;
    id copy() const override { return const_cast<NSURL*>(this)->retain(); }

protected:
    NSURL() = default;
    QString m_text;
    QUrl m_url;
};

} // namespace macos
