#include "macos/NSURL.h"

#include <QDir>
#include <QFileInfo>

namespace macos {

MACOS_DEFINE_CLASS(NSURL, Object, "absoluteString", "path", "lastPathComponent", "pathExtension", "isFileURL",
                   "URLWithString:", "fileURLWithPath:", "fileURLWithPath:isDirectory:")

NSURL* NSURL::URLWithString(const QString& text) {
    if (text.isEmpty())
        return nullptr;
    QUrl u(text, QUrl::StrictMode);
    if (!u.isValid())
        return nullptr;
    auto* o = new NSURL();
    o->m_text = text;
    o->m_url = u;
    o->autorelease();
    return o;
}

NSURL* NSURL::fileURLWithPath(const QString& path) { return fileURLWithPath(path, QFileInfo(path).isDir()); }

NSURL* NSURL::fileURLWithPath(const QString& path, bool isDirectory) {
    if (path.isEmpty())
        NSException::raise(NSInvalidArgumentException, QStringLiteral("*** -[NSURL initFileURLWithPath:]: nil string parameter"));
    QString absolute = QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
    QUrl u = QUrl::fromLocalFile(absolute);
    QString text = QString::fromUtf8(u.toEncoded());
    if (isDirectory && !text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    auto* o = new NSURL();
    o->m_text = text;
    o->m_url = QUrl(text, QUrl::StrictMode);
    o->autorelease();
    return o;
}

QString NSURL::path() const {
    QString p = m_url.path(QUrl::FullyDecoded);
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

QString NSURL::lastPathComponent() const {
    const QString p = path();
    if (p == QLatin1String("/"))
        return p;
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

QString NSURL::pathExtension() const {
    const QString name = lastPathComponent();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : name.mid(dot + 1);
}

bool NSURL::isFileURL() const { return m_url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0; }

bool NSURL::isEqual(const Object* o) const {
    auto u = dynamic_cast<const NSURL*>(o);
    return u && u->m_text == m_text;
}

} // namespace macos
