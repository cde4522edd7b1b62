// sdef: prints the scripting definition of an application.
//
//   sdef <application>
//
// The definition is the file the application's Info.plist names under
// "OSAScriptingDefinition", in "Contents/Resources": a plain file name, a
// regular file inside the bundle (not reached through a link leading out),
// at most 16 MiB, well-formed XML with a "dictionary" root. Exit 0 with the
// text; else exit 1 with "sdef: <path>: no scripting definition found" or
// the XML error.
#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QXmlStreamReader>
#include <cstdio>
#include <cstdlib>
#include "framework/Plist.h"

#include "framework/SafeFiles.h"

namespace {

constexpr qint64 kMaxInfoPlist = 8 * 1024 * 1024;
constexpr qint64 kMaxDefinition = 16 * 1024 * 1024;

int fail(const QString& path, const QString& why) {
    std::fprintf(stderr, "sdef: %s: %s\n", path.toLocal8Bit().constData(), why.toLocal8Bit().constData());
    return 1;
}

int notFound(const QString& path) { return fail(path, QStringLiteral("no scripting definition found")); }

QString definitionName(const QByteArray& plistBytes) {
    const fw::PlistNode owner = fw::plistFromMemory(plistBytes);
    plist_t root = owner.get();
    if (!root)
        return {};
    QString name;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_t node = plist_dict_get_item(root, "OSAScriptingDefinition");
        if (node && plist_get_node_type(node) == PLIST_STRING) {
            char* text = nullptr;
            plist_get_string_val(node, &text);
            if (text) {
                name = QString::fromUtf8(text);
                std::free(text);
            }
        }
    }
    return name;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: sdef application\n", stderr);
        return 1;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QFileInfo app(path);
    if (!app.isDir())
        return notFound(path);
    const QString root = app.canonicalFilePath();
    const fw::CheckedRead info =
        fw::readRegularFile(root + QStringLiteral("/Contents/Info.plist"), kMaxInfoPlist, fw::FinalLink::Refuse);
    if (info.error)
        return notFound(path);
    const QString name = definitionName(info.data);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..") || name == QLatin1String(".") ||
        name.contains(QChar(u'\0')))
        return notFound(path);
    const QString file = root + QStringLiteral("/Contents/Resources/") + name;
    // The folders on the way may be links; where they lead must stay inside.
    const QString resolved = QFileInfo(file).canonicalFilePath();
    if (resolved.isEmpty() || !resolved.startsWith(root + QLatin1Char('/')))
        return notFound(path);
    const fw::CheckedRead definition = fw::readRegularFile(file, kMaxDefinition + 1, fw::FinalLink::Refuse);
    if (definition.error || definition.data.size() > kMaxDefinition)
        return notFound(path);
    QXmlStreamReader xml(definition.data);
    bool rootSeen = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && !rootSeen) {
            rootSeen = true;
            if (xml.name() != QLatin1String("dictionary"))
                return notFound(path);
        }
    }
    if (xml.hasError())
        return fail(path, QStringLiteral("%1 (line %2)").arg(xml.errorString()).arg(xml.lineNumber()));
    if (!rootSeen)
        return notFound(path);
    std::fwrite(definition.data.constData(), 1, size_t(definition.data.size()), stdout);
    return 0;
}
