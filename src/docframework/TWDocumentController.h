#pragma once
// The process-wide list of open documents. It keeps them alive (a document
// holds its window; the window refers back only weakly), refuses a document
// twice, finds the open document of a file so no file opens twice, autosaves
// on deactivation and at quit, and has the open windows stored at quit.
// Main thread only.
#include <QList>
#include <QString>
#include <memory>

#include "framework/FileHandle.h"

class FileType;
class TWDocument;

namespace TWDocumentController {

// False (with a log line) when a document with that identifier is registered.
bool addDocument(const std::shared_ptr<TWDocument>& document);
void removeDocument(const TWDocument* document);
const QList<std::shared_ptr<TWDocument>>& documents();
int count();
// The document of the frontmost document window; nullptr when none.
std::shared_ptr<TWDocument> currentDocument();
// True when an open document has this file; its window then comes forward.
bool hasOpenDocument(const fw::FileRef& file);
// Whether two handles name the same file. Paths that differ only in letter
// case are one file only where the file system says so (same file on disk).
bool sameFile(const fw::FileRef& a, const fw::FileRef& b);
// Autosaves every document that needs it; false when one of them failed.
bool autoSave();
// Quit handling: autosave when windows survive quitting, then store the
// windows. False when an autosave failed: the quit must stop, nothing is
// stored, and that document stays open and edited.
bool aboutToQuit();
// The last "."-separated field of the file's name (the whole name without a ".").
QString fileExtension(const fw::FileRef& file);
bool isFileType(const FileType& type, const QString& extension);

} // namespace TWDocumentController
