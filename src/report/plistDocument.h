#pragma once
// The document of a property-list (".plist") or entitlements
// (".entitlements") file that the program is asked to open: read once and
// shown in a property-list viewer, never edited. Save reports success and
// writes nothing; Save As writes a copy of the file's own bytes. A file whose
// root is no dictionary does not open. A large file is parsed on a thread of
// the window's while the window answers under its placard; one that fails
// there closes again with the message of a failed open.
#include <QByteArray>

#include "bridge/NSDictionary.h"
#include "docframework/TWDocument.h"

class plistDocument : public TWDocument {
public:
    static constexpr const char* kClassName = "plistDocument";
    static QString kUnableToOpen() { return QStringLiteral("Unable to open the property list file."); }

    // The file's top-level dictionary; nil until read.
    NSDictionaryRef propertyList;

protected:
    bool readFromFolderitem(const fw::FileRef& file, const FileTypeRef& type, QString& error) override;
    bool writeToFolderitem(const fw::FileRef& file, const FileTypeRef& type, writeAction action, QString& error) override;
    TWDocBasedWindow* createWindow() override;
    QString className() const override { return QString::fromLatin1(kClassName); }

private:
    QByteArray m_bytes; // the file as read, for Save As
    bool m_parseInWindow = false; // read, and parsed once the window is up
};
