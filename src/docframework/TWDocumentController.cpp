#include "docframework/TWDocumentController.h"

#include <QApplication>
#include <QFile>
#include <QWidget>
#include <sys/stat.h>

#include "bridge/MenuItems.h"
#include "docframework/DocServices.h"
#include "docframework/FileTypes.h"
#include "docframework/TWDocBasedApplication.h"
#include "docframework/TWDocBasedWindow.h"
#include "docframework/TWDocument.h"
#include "framework/SystemLog.h"

namespace TWDocumentController {
namespace {

QList<std::shared_ptr<TWDocument>>& item() {
    static QList<std::shared_ptr<TWDocument>> list;
    return list;
}

bool trace() { return TWDocBasedApplication::debugDocBasedFrameWork; }

bool sameInode(const QString& a, const QString& b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

bool addDocument(const std::shared_ptr<TWDocument>& document) {
    if (!document)
        return false;
    if (trace())
        fw::systemLog(QStringLiteral("TWDocumentController.addDocument"));
    for (const auto& entry : item()) {
        if (entry->identifier().compare(document->identifier(), Qt::CaseInsensitive) == 0) {
            fw::systemLog(QStringLiteral("TWDocumentController.addDocument this document is already loaded:") +
                          document->name() + QStringLiteral(" identifier:") + document->identifier());
            return false;
        }
    }
    item().append(document);
    return true;
}

void removeDocument(const TWDocument* document) {
    if (!document)
        return;
    if (trace())
        fw::systemLog(QStringLiteral("TWDocumentController.removeDocument docName:") + document->name());
    auto& list = item();
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        if (list.at(i).get() == document) {
            // Take the entry out before it is released, so that a document
            // whose last reference this was never sees itself still listed.
            std::shared_ptr<TWDocument> keep = list.takeAt(i);
            return;
        }
    }
}

const QList<std::shared_ptr<TWDocument>>& documents() { return item(); }

int count() { return int(item().size()); }

std::shared_ptr<TWDocument> currentDocument() {
    for (QWidget* window : Halyard2015::windowsFrontToBack()) {
        if (auto* docWindow = qobject_cast<TWDocBasedWindow*>(window))
            return docWindow->document();
    }
    return nullptr;
}

bool sameFile(const fw::FileRef& a, const fw::FileRef& b) {
    if (!a || !b)
        return false;
    const QString pa = a->nativePath();
    const QString pb = b->nativePath();
    if (pa == pb || a->urlPath() == b->urlPath())
        return true;
    // Only a file system that folds letter case makes "Report" and "report"
    // one file; there both names lead to the same item on disk.
    if (pa.compare(pb, Qt::CaseInsensitive) != 0)
        return false;
    return sameInode(pa, pb);
}

bool hasOpenDocument(const fw::FileRef& file) {
    if (!file)
        return false;
    for (const auto& document : item()) {
        if (!document->file())
            continue;
        if (sameFile(document->file(), file)) {
            document->showWindow();
            return true;
        }
    }
    return false;
}

bool autoSave() {
    // A copy: an autosave may show a message, and the list may change meanwhile.
    const auto list = item();
    if (trace())
        fw::systemLog(QStringLiteral("TWDocumentController.autoSave"));
    bool allWritten = true;
    for (const auto& document : list)
        allWritten = document->autoSave() && allWritten;
    return allWritten;
}

bool aboutToQuit() {
    static bool running = false;
    if (running)
        return true;
    running = true;
    // Kept windows come back from their autosaves: one that could not be
    // written would lose its edits, so the quit stops and it stays open.
    if (docframework::quitAlwaysKeepsWindows() && !autoSave()) {
        running = false;
        return false;
    }
    docframework::storeOpenWindows();
    running = false;
    return true;
}

QString fileExtension(const fw::FileRef& file) {
    if (!file)
        return {};
    return file->name().split(QLatin1Char('.')).last();
}

bool isFileType(const FileType& type, const QString& extension) { return type.isFileType(extension); }

} // namespace TWDocumentController
