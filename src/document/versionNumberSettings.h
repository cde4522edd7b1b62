#pragma once
// The version-number options of a document ("versionNumber"), and the rules
// that turn an application's version numbers into the pair a run writes.
#include <QDate>
#include <QString>
#include <optional>
#include <utility>

#include "document/SettingsView.h"

class versionNumberSettings : public SettingsView {
public:
    using SettingsView::SettingsView;

    // Short version (CFBundleShortVersionString) and bundle version (CFBundleVersion).
    using VersionPair = std::pair<QString, QString>;

    int64_t format() const { return integerValue(QStringLiteral("format"), 0); }
    void format(int64_t v) { storeInteger(QStringLiteral("format"), v); }
    bool includeStage() const { return boolValue(QStringLiteral("includeStage"), false); }
    void includeStage(bool v) { storeBool(QStringLiteral("includeStage"), v); }
    bool alwaysApply() const { return boolValue(QStringLiteral("alwaysApply"), true); }
    void alwaysApply(bool v) { storeBool(QStringLiteral("alwaysApply"), v); }
    QString additionalInfo() const { return textValue(QStringLiteral("additionalInfo")); }
    void additionalInfo(const QString& v) { storeText(QStringLiteral("additionalInfo"), v); }
    QString customStringVersion() const { return textValue(QStringLiteral("customStringVersion")); }
    void customStringVersion(const QString& v) { storeText(QStringLiteral("customStringVersion"), v); }
    QString customBuildVersion() const { return textValue(QStringLiteral("customBuildVersion")); }
    void customBuildVersion(const QString& v) { storeText(QStringLiteral("customBuildVersion"), v); }

    static QString kStageDevelopement(const QString& language = {});
    static QString kStageAlpha(const QString& language = {});
    static QString kStageBeta(const QString& language = {});
    static QString kStageFinal(const QString& language = {});

    // What a run writes for the version numbers read from the application
    // (nullopt: no readable bundle, the preview's example values are used).
    // forTheAppStore: the document signs with a Mac App Store identity.
    VersionPair process(const std::optional<VersionPair>& current, bool forTheAppStore) const;

    // The text with its first "${year}" (letter case ignored) replaced by the
    // four-digit year of today.
    static QString replaceDynamicPlistVariables(const QString& text, const QDate& today = QDate::currentDate());

    // A field's value as a whole number: its leading digits, 0 when there are none.
    static int64_t wholeNumber(const QString& field);
};
