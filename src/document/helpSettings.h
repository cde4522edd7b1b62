#pragma once
// The help-book options of a document ("help"). The document keeps one view,
// so the bookmark made from the stored text lasts as long as the document.
#include <QString>
#include <memory>

#include "document/HelpServices.h"
#include "document/SettingsView.h"
#include "framework/FileHandle.h"
#include "services/TWBookmark.h"

class helpSettings : public SettingsView {
public:
    using SettingsView::SettingsView;

    // Whether file is the help book the bookmark refers to (see the rules in the .cpp).
    bool isFile(const fw::FileRef& file) const;

    QString identifier() const { return textValue(QStringLiteral("identifier")); }
    void identifier(const QString& v) { storeText(QStringLiteral("identifier"), v); }
    QString foldername() const { return textValue(QStringLiteral("foldername")); }
    void foldername(const QString& v) { storeText(QStringLiteral("foldername"), v); }
    bool onlyOnBuild() const { return boolValue(QStringLiteral("onlyOnBuild"), false); }
    void onlyOnBuild(bool v) { storeBool(QStringLiteral("onlyOnBuild"), v); }
    // Made once from the stored text and kept; nil while there is no text.
    std::shared_ptr<TWBookmark> bookmark() const;
    void bookmark(const std::shared_ptr<TWBookmark>& b);
    // A new live view over the stored manifest on every read; nil when absent.
    std::shared_ptr<helpManifest> manifest() const { return overKey<helpManifest>(*this, QStringLiteral("helpManifest")); }
    void manifest(const std::shared_ptr<helpManifest>& m);

private:
    mutable std::shared_ptr<TWBookmark> mBookmark;
};
