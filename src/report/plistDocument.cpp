#include "report/plistDocument.h"

#include "docframework/FileTypes.h"
#include "framework/SafeFiles.h"
#include "macos/Foundation.h"
#include "macos/PropertyList.h"
#include "report/NSDictionaryViewer.h"
#include "services/TWRecentItems.h"

namespace {
// Larger property lists than this are no settings file anyone opens to read.
constexpr qint64 kMaxBytes = qint64(256) * 1024 * 1024;

// The file's top-level dictionary, or why it has none in the reader's own
// words (with its line). Any thread.
NSDictionaryViewer::Reading parse(const QByteArray& bytes) {
    macos::NSError* problem = nullptr;
    macos::id root = nullptr;
    try {
        root = macos::NSPropertyListSerialization::propertyListWithBytes(bytes, macos::NSPropertyListSerialization::Immutable,
                                                                         nullptr, &problem);
    } catch (...) {
        root = nullptr;
    }
    if (root && root->isKindOfClass(macos::NSDictionary::classObject()))
        return {NSDictionary::make(root, true), {}};
    QString failure = plistDocument::kUnableToOpen() + QLatin1Char(' ');
    if (!root)
        failure += problem && !problem->localizedDescription().isEmpty() ? problem->localizedDescription()
                                                                          : QStringLiteral("It is not a property list.");
    else
        failure += QStringLiteral("Its top level is not a dictionary.");
    return {nullptr, failure};
}
} // namespace

bool plistDocument::readFromFolderitem(const fw::FileRef& file, const FileTypeRef&, QString& error) {
    propertyList = nullptr;
    m_bytes.clear();
    m_parseInWindow = false;
    // A folder, pipe or device named "x.plist" is refused without blocking.
    fw::CheckedRead read = file ? fw::readRegularFile(file->nativePath(), kMaxBytes) : fw::CheckedRead{};
    if (!file || read.error) {
        error = kUnableToOpen();
        if (file && read.error && !read.error->message.isEmpty())
            error += QLatin1Char(' ') + read.error->message;
        return false;
    }
    // A large list would hold the window's thread while it is parsed: the
    // window comes up first, and its reading parses it (see createWindow).
    // A small one is parsed here, so that its failure comes before any window;
    // so is a revert's, whose window shows what was read before.
    if (!window() && read.data.size() >= NSDictionaryViewer::kReadInBackground) {
        m_bytes = std::move(read.data);
        m_parseInWindow = true;
        return true;
    }
    NSDictionaryViewer::Reading parsed = parse(read.data);
    if (!parsed.dictionary) {
        error = parsed.failure;
        return false;
    }
    propertyList = std::move(parsed.dictionary);
    m_bytes = std::move(read.data);
    return true;
}

bool plistDocument::writeToFolderitem(const fw::FileRef& file, const FileTypeRef&, writeAction action, QString& error) {
    // The viewer never edits: a save has nothing to write.
    if (action != actionSaveAs)
        return true;
    if (!file || m_bytes.isNull()) {
        error = kUnableToOpen();
        return false;
    }
    if (const auto failed = fw::saveAtomically(file->nativePath(), m_bytes)) {
        error = failed->message;
        return false;
    }
    return true;
}

TWDocBasedWindow* plistDocument::createWindow() {
    auto* viewer = new NSDictionaryViewer;
    // The window goes with its document, not on close by itself.
    viewer->setAttribute(Qt::WA_DeleteOnClose, false);
    const bool infoPlist = currentFileType && currentFileType == Otherformats::PropertyListFiles();
    const auto names = infoPlist ? NSDictionaryViewer::infoPlistNames() : NSDictionaryViewer::entitlementNames();
    viewer->setDocument(shared_from_this());
    if (!std::exchange(m_parseInWindow, false)) {
        viewer->fill(propertyList, names, false);
        return viewer;
    }
    // A file that turns out to be no dictionary closes the document and the
    // window with the message a failed open shows.
    viewer->readInBackground([bytes = m_bytes] { return parse(bytes); }, names, false,
                             [document = weak_from_this()](const NSDictionaryViewer::Reading& reading) {
                                 const auto self = std::static_pointer_cast<plistDocument>(document.lock());
                                 if (!self)
                                     return;
                                 if (reading.dictionary) {
                                     self->propertyList = reading.dictionary;
                                     return;
                                 }
                                 // Listed as it opened, it didn't open after all.
                                 TWRecentItems::removeFromRecentMenu(self->file());
                                 self->readFailed(reading.failure);
                             });
    return viewer;
}
