#pragma once
// The online-service options of a document ("appleOnlineServices") and the
// entitlement keys they give a Mac App Store build.
#include <QString>
#include <memory>

#include "document/SettingsView.h"
#include "services/TWBookmark.h"

class appleOnlineServiceSettings : public SettingsView {
public:
    using SettingsView::SettingsView;

    // Writes the online-service keys into entitlements (edited in place) when
    // the services apply to signingIdentity, and removes every one it does
    // not write. bundleIdentifier: the document's application's. Answers false.
    bool updateEntitlements(NSDictionary& entitlements, const QString& signingIdentity,
                            const QString& bundleIdentifier) const;
    // A Mac App Store identity and the master switch on.
    bool apply(const QString& signingIdentity) const;

    // The team identifier in an identity's name: the text in its first
    // parentheses; empty without any.
    static QString teamIdentifier(const QString& signingIdentity);

    bool gameCenter() const { return boolValue(QStringLiteral("gameCenter"), false); }
    void gameCenter(bool v) { storeBool(QStringLiteral("gameCenter"), v); }
    bool maps() const { return boolValue(QStringLiteral("maps"), false); }
    void maps(bool v) { storeBool(QStringLiteral("maps"), v); }
    bool keyValueStorage() const { return boolValue(QStringLiteral("keyValueStorage"), false); }
    void keyValueStorage(bool v) { storeBool(QStringLiteral("keyValueStorage"), v); }
    // One container identifier per line.
    QString iCloudDocuments() const { return textValue(QStringLiteral("iCloudDocuments")); }
    void iCloudDocuments(const QString& v) { storeText(QStringLiteral("iCloudDocuments"), v); }
    // 0 not used, 1 development, 2 production.
    int64_t pushNotifications() const { return integerValue(QStringLiteral("pushNotifications"), 0); }
    void pushNotifications(int64_t v) { storeInteger(QStringLiteral("pushNotifications"), v); }
    std::shared_ptr<TWBookmark> profile() const { return bookmarkValue(QStringLiteral("profile")); }
    void profile(const std::shared_ptr<TWBookmark>& b) { storeBookmark(QStringLiteral("profile"), b); }
    bool master() const { return boolValue(QStringLiteral("master"), false); }
    void master(bool v) { storeBool(QStringLiteral("master"), v); }
};
