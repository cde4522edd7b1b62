#pragma once
// What the settings document needs of help-book authoring: the manifest of a
// help book the program builds, a live view over its dictionary (the
// "helpManifest" entry of the help settings). Its keys are those of the
// stored settings file, so they are a file format. Publishing lives with the
// authoring subsystem (helpbook/publishBook.h), which runs the tools.
#include <QString>
#include <memory>

#include "bridge/NSArray.h"
#include "document/SettingsView.h"
#include "services/TWBookmark.h"

class helpManifest : public SettingsView {
public:
    using SettingsView::SettingsView;

    // The key of the language folders: the word between two double quotation
    // marks and a trailing blank, as every stored file spells it.
    static const QString kHelpContentsKey;

    QString identifier() const { return textValue(QStringLiteral("CFBundleIdentifier")); }
    void identifier(const QString& v) { setValue(QStringLiteral("CFBundleIdentifier"), v); }
    QString title() const { return textValue(QStringLiteral("HPDBookTitle")); }
    void title(const QString& v) { setValue(QStringLiteral("HPDBookTitle"), v); }
    QString developmentRegion() const { return textValue(QStringLiteral("CFBundleDevelopmentRegion")); }
    void developmentRegion(const QString& v) { setValue(QStringLiteral("CFBundleDevelopmentRegion"), v); }
    QString supportURL() const { return textValue(QStringLiteral("HPDBookKBURL")); }
    void supportURL(const QString& v) { setValue(QStringLiteral("HPDBookKBURL"), v); }
    QString remoteURL() const { return textValue(QStringLiteral("HPDBookRemoteURL")); }
    void remoteURL(const QString& v) { setValue(QStringLiteral("HPDBookRemoteURL"), v); }
    // A new bookmark on every read; nil removes the key.
    std::shared_ptr<TWBookmark> icon() const { return bookmarkValue(QStringLiteral("iconBookmark")); }
    void icon(const std::shared_ptr<TWBookmark>& b) { storeBookmark(QStringLiteral("iconBookmark"), b); }
    QString indexPage() const { return textValue(QStringLiteral("HPDBookAccessPath")); }
    void indexPage(const QString& v) { setValue(QStringLiteral("HPDBookAccessPath"), v); }
    // Entries: dictionaries of "folder" (a stored bookmark) and
    // "languageIdentifier". nil when absent; nil or an empty array removes
    // the key, any other array is kept as given (no copy).
    NSArrayRef helpContents() const { return arrayValue(kHelpContentsKey); }
    void helpContents(const NSArrayRef& contents);
    QString versionString() const { return textValue(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1")); }
    void versionString(const QString& v) { setValue(QStringLiteral("CFBundleShortVersionString"), v); }
    QString build() const { return textValue(QStringLiteral("CFBundleVersion"), QStringLiteral("1")); }
    void build(const QString& v) { setValue(QStringLiteral("CFBundleVersion"), v); }
    bool publishOnBuild() const { return boolValue(QStringLiteral("publishOnBuild"), false); }
    void publishOnBuild(bool v) { storeBoolUnlessDefault(QStringLiteral("publishOnBuild"), v, false); }

    // The single path of every text property: an empty value removes the key.
    void setValue(const QString& key, const QString& value) { storeTextUnlessEmpty(key, value); }

    // The title without anything that is not a letter or a digit: names the
    // published bundle and its index files.
    QString bundleName() const;

    // The first field of publishing's report lines, by which the editor
    // groups them. An empty language: the user's.
    static QString kErrorFolderMissing(const QString& language = {});
    static QString kErrorFolderDoesntExist(const QString& language = {});
    static QString kErrorIndexPageMissing(const QString& language = {});
    static QString kErrorDuplicateLanguage(const QString& language = {});
};
