/*
 * Serves pasteboard reads and writes from Qt's clipboard, translating type identifiers to MIME
 * types through one table. The board keeps no content of its own, so each call sees the clipboard
 * as it is at that moment. NSImageWithPasteboard builds on dataForType to make a picture.
 */
#include "macos/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "macos/AppKit.h"
#include "macos/ImageData.h"

namespace macos {

MACOS_DEFINE_CLASS(NSPasteboard, Object, "generalPasteboard", "types", "dataForType:", "setData:forType:", "clearContents")

namespace {
// The order of the rows is also the order in which types() lists them.
const std::pair<const char*, const char*> kTypes[] = {
    {"public.png", "image/png"},
    {"public.tiff", "image/tiff"},
    {"public.jpeg", "image/jpeg"},
    {"public.utf8-plain-text", "text/plain"},
    {"public.file-url", "text/uri-list"},
};

// Without a GUI application there is no clipboard, so callers have to handle nullptr; the cast
// gives that for a missing application object too.
QClipboard* clipboard() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}
} // namespace

NSPasteboard* NSPasteboard::generalPasteboard() {
    static NSPasteboard* board = new NSPasteboard(); // lives for the process, as AppKit's
    return board;
}

QString NSPasteboard::mimeTypeFor(const QString& type) {
    for (const auto& [uti, mime] : kTypes)
        if (type == QLatin1String(uti))
            return QString::fromLatin1(mime);
    return {};
}

QStringList NSPasteboard::types() const {
    QStringList out;
    QClipboard* c = clipboard();
    const QMimeData* data = c ? c->mimeData() : nullptr;
    if (!data)
        return out;
    for (const auto& [uti, mime] : kTypes)
        if (data->hasFormat(QLatin1String(mime)) || (QLatin1String(mime) == QLatin1String("image/png") && data->hasImage()))
            out << QString::fromLatin1(uti);
    return out;
}

NSData* NSPasteboard::dataForType(const QString& type) const {
    const QString mime = mimeTypeFor(type);
    QClipboard* c = clipboard();
    const QMimeData* data = c ? c->mimeData() : nullptr;
    if (mime.isEmpty() || !data || !data->hasFormat(mime))
        return nullptr;
    const QByteArray bytes = data->data(mime);
    // The limit holds for every type, text included.
    if (bytes.isEmpty() || bytes.size() > kMaximumImageFileSize)
        return nullptr;
    // Autoreleased here, so the caller retains the data to keep it.
    auto* d = NSData::make(bytes);
    d->autorelease();
    return d;
}

bool NSPasteboard::setDataForType(const NSData* data, const QString& type) {
    const QString mime = mimeTypeFor(type);
    QClipboard* c = clipboard();
    if (mime.isEmpty() || !data || !c)
        return false;
    auto* m = new QMimeData();
    m->setData(mime, data->byteArray());
    // The clipboard takes ownership of the object, so it is not deleted here, and its former
    // content is replaced.
    c->setMimeData(m);
    return true;
}

void NSPasteboard::clearContents() {
    if (QClipboard* c = clipboard())
        c->clear();
}

NSImage* NSImageWithPasteboard(const NSPasteboard* pasteboard) {
    if (!pasteboard)
        return nullptr;
    // TIFF is also tried when PNG data is present but doesn't read.
    for (const char* type : {"public.png", "public.tiff"}) {
        NSData* data = pasteboard->dataForType(QString::fromLatin1(type));
        if (!data)
            continue;
        // The stand-in's one image reader, with its bounds on sizes and counts.
        if (NSImage* image = (new NSImage())->initWithData(data))
            return image;
    }
    return nullptr;
}

} // namespace macos
