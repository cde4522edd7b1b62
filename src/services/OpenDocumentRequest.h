#pragma once
// The application's open-document request: hands a file to the document
// framework's open-document handling exactly as a file opened from the
// desktop. The recent items and the window restoration use it; the
// document-based application registers its handling when it starts.
#include <functional>

#include "framework/FileHandle.h"

namespace OpenDocumentRequest {

using Handler = std::function<void(const fw::FileRef& file)>;

// nullptr-safe: an empty handler withdraws the registration.
void setHandler(Handler handler);
bool hasHandler();
// False (with a log line) when nothing is registered to open documents.
bool open(const fw::FileRef& file);

} // namespace OpenDocumentRequest
