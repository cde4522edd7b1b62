#pragma once
// The document of a property-list or entitlements file: read-only, shown
// in the dictionary viewer. A file whose root is no dictionary does not
// open.
#include "bridge/NSDictionary.h"
#include "docframework/TWDocument.h"

class plistDocument : public TWDocument {
public:
    static constexpr const char* kClassName = "plistDocument";
    NSDictionaryRef contents;

protected:
    bool readFromFolderitem(const fw::FileRef& file, const FileTypeRef& type, QString& error) override;
    TWDocBasedWindow* createWindow() override;
    QString className() const override { return QString::fromLatin1(kClassName); }
};
