#include "report/plistDocument.h"

#include "docframework/FileTypes.h"
#include "framework/SafeFiles.h"
#include "macos/Foundation.h"
#include "macos/PropertyList.h"
#include "report/NSDictionaryViewer.h"

namespace {
// Larger property lists than this are no settings file anyone opens to read.
constexpr qint64 kMaxBytes = qint64(256) * 1024 * 1024;
} // namespace

bool plistDocument::readFromFolderitem(const fw::FileRef& file, const FileTypeRef&, QString& error) {
    propertyList = nullptr;
    m_bytes.clear();
    // A folder, pipe or device named "x.plist" is refused without blocking.
    fw::CheckedRead read = file ? fw::readRegularFile(file->nativePath(), kMaxBytes) : fw::CheckedRead{};
    if (file && !read.error) {
        macos::NSError* problem = nullptr;
        macos::id root = nullptr;
        try {
            root = macos::NSPropertyListSerialization::propertyListWithBytes(
                read.data, macos::NSPropertyListSerialization::Immutable, nullptr, &problem);
        } catch (...) {
            root = nullptr;
        }
        if (root && root->isKindOfClass(macos::NSDictionary::classObject())) {
            propertyList = NSDictionary::make(root, true);
            m_bytes = std::move(read.data);
            return true;
        }
        // The reader's own reason, with its line, says what is wrong with the file.
        error = kUnableToOpen() + QLatin1Char(' ');
        if (!root)
            error += problem && !problem->localizedDescription().isEmpty() ? problem->localizedDescription()
                                                                            : QStringLiteral("It is not a property list.");
        else
            error += QStringLiteral("Its top level is not a dictionary.");
        return false;
    }
    error = kUnableToOpen();
    if (file && read.error && !read.error->message.isEmpty())
        error += QLatin1Char(' ') + read.error->message;
    return false;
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
    viewer->fill(propertyList, infoPlist ? NSDictionaryViewer::infoPlistNames() : NSDictionaryViewer::entitlementNames(),
                 false);
    viewer->setDocument(shared_from_this());
    return viewer;
}
