#pragma once
// AppKit's document class of the stand-in: what the system asks of a
// document object made for a file, its file URL.
#include "macos/NSURL.h"

namespace macos {

class NSDocument : public Object {
    MACOS_CLASS(NSDocument)
public:
    NSDocument() = default;
    ~NSDocument() override;
    NSURL* fileURL() const { return m_fileURL; }
    void setFileURL(NSURL* url);
    QString displayName() const; // the file's name, or "Untitled"

private:
    NSURL* m_fileURL = nullptr; // retained
};

} // namespace macos
