#pragma once
// The packaging options of a document ("packaging") and the making of a
// package's base file name from the application's name.
#include <QString>
#include <memory>

#include "document/SettingsView.h"
#include "services/TWBookmark.h"

class packagingSettings : public SettingsView {
public:
    using SettingsView::SettingsView;

    enum packageType : int64_t {
        none = 0,
        installer = 1,
        zip = 2,
        installerAndZip = 3,
        dmgCanvas = 4,
        dmgCanvasAndInstaller = 5,
    };

    // The base name of the package file for name (the caller adds the
    // extension). Never holds "/" or a NUL character.
    QString processThisName(const QString& name) const;

    int64_t type() const { return integerValue(QStringLiteral("packageType"), 0); }
    void type(int64_t v) { storeInteger(QStringLiteral("packageType"), v); }
    bool cleanFileName() const { return boolValue(QStringLiteral("cleanFileName"), false); }
    void cleanFileName(bool v) { storeBool(QStringLiteral("cleanFileName"), v); }
    QString cleanReplacementCharacter() const { return textValue(QStringLiteral("cleanReplacementCharacter")); }
    void cleanReplacementCharacter(const QString& v) {
        storeTextUnlessEmpty(QStringLiteral("cleanReplacementCharacter"), v);
    }
    // 0 none, 1 upper case, 2 lower case, 3 title case, 4 camel case.
    int64_t cleanCaseAdjustment() const { return integerValue(QStringLiteral("cleanCaseAdjustment"), 0); }
    void cleanCaseAdjustment(int64_t v) { storeIntegerUnlessDefault(QStringLiteral("cleanCaseAdjustment"), v, 0); }
    bool preserveAccents() const { return boolValue(QStringLiteral("preserveAccents"), false); }
    void preserveAccents(bool v) { storeBoolUnlessDefault(QStringLiteral("preserveAccents"), v, false); }
    QString fileNameFooter() const { return textValue(QStringLiteral("fileNameFooter")); }
    void fileNameFooter(const QString& v) { storeTextUnlessEmpty(QStringLiteral("fileNameFooter"), v); }
    bool includeVersionNumber() const { return boolValue(QStringLiteral("includeVersionNumber"), false); }
    void includeVersionNumber(bool v) { storeBoolUnlessDefault(QStringLiteral("includeVersionNumber"), v, false); }
    QString appVersionNumber() const { return textValue(QStringLiteral("appVersionNumber")); }
    void appVersionNumber(const QString& v) { storeTextUnlessEmpty(QStringLiteral("appVersionNumber"), v); }
    // A new bookmark on every read; nil when no template is stored.
    std::shared_ptr<TWBookmark> DMGCanvasTemplate() const { return bookmarkValue(QStringLiteral("DMGCanvasTemplate")); }
    void DMGCanvasTemplate(const std::shared_ptr<TWBookmark>& b) { storeBookmark(QStringLiteral("DMGCanvasTemplate"), b); }

    // Each word (a run of letters and digits) begins in upper case and goes on in lower case.
    static QString titleCase(const QString& text);
    // Accents taken off; what has no ASCII form is left for the cleaning to replace.
    static QString toASCII(const QString& text);
};
