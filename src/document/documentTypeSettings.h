#pragma once
// What a document adds to one document type that the application declares:
// whether it is a package, and an icon file.
#include <QImage>
#include <QString>
#include <memory>

#include "document/SettingsView.h"
#include "services/TWBookmark.h"

class documentTypeSettings : public SettingsView {
public:
    using SettingsView::SettingsView;

    // The icon file's name; empty without one or when it no longer resolves.
    QString iconFileName() const;
    // No picture is kept for a type.
    std::shared_ptr<QImage> iconFileIcon() const { return nullptr; }

    bool isPackage() const { return boolValue(QStringLiteral("isPackage"), false); }
    void isPackage(bool v) { storeBool(QStringLiteral("isPackage"), v); }
    std::shared_ptr<TWBookmark> iconFile() const { return bookmarkValue(QStringLiteral("iconFile")); }
    void iconFile(const std::shared_ptr<TWBookmark>& b) { storeBookmark(QStringLiteral("iconFile"), b); }
};
