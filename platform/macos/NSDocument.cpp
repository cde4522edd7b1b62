/*
 * Keeps one retained file URL for a document and names the document after it.
 */
#include "macos/NSDocument.h"

namespace macos {

MACOS_DEFINE_CLASS(NSDocument, Object, "init", "fileURL", "setFileURL:", "displayName")

NSDocument::~NSDocument() {
    if (m_fileURL)
        m_fileURL->release();
}

void NSDocument::setFileURL(NSURL* url) {
    // Retained first, so setting the same URL again can't free it.
    if (url)
        url->retain();
    if (m_fileURL)
        m_fileURL->release();
    m_fileURL = url;
}

QString NSDocument::displayName() const {
    return m_fileURL ? m_fileURL->lastPathComponent() : QStringLiteral("Untitled");
}

} // namespace macos
