/*
 * Runs appleOnlineServiceSettings against an entitlements dictionary and checks which keys get
 * written, replaced or removed. Each test fills a settings object through its setters, hands
 * updateEntitlements a dictionary that starts with stale values, an identity and the bundle
 * identifier, and then reads the same dictionary back. The update changes that dictionary in
 * place, so a second update within a test works on what the first one left. The identity decides
 * both whether services apply and which team goes in front of the bundle identifier.
 */
#include <gtest/gtest.h>

#include "document/appleOnlineServiceSettings.h"
#include "document/IdentityNames.h"
#include "framework/SystemLog.h"

namespace {

const QString kBundle = QStringLiteral("com.example.viewer");

// The keys an update removes when services don't apply. The network and sandbox keys are left out
// because they must survive that case.
const QStringList kServiceKeys{
    QStringLiteral("com.apple.developer.ubiquity-container-identifiers"),
    QStringLiteral("com.apple.developer.ubiquity-kvstore-identifier"),
    QStringLiteral("com.apple.developer.aps-environment"),
    QStringLiteral("com.apple.application-identifier"),
    QStringLiteral("com.apple.developer.game-center"),
    QStringLiteral("com.apple.developer.maps"),
};

// Every service key starts with the text "old", so a stale value left behind can be told from one
// that was rewritten.
NSDictionaryRef entitlementsWithEverything() {
    auto e = NSDictionary::make();
    for (const QString& k : kServiceKeys)
        e->value(k, fw::Variant(QStringLiteral("old")));
    e->value(QStringLiteral("com.apple.security.app-sandbox"), fw::Variant(true));
    return e;
}

TEST(AppleOnlineServices, NotApplyingRemovesEveryServiceKey) {
    appleOnlineServiceSettings s;
    s.gameCenter(true);
    s.pushNotifications(2);
    s.iCloudDocuments(kBundle);
    // Either condition alone stops the services: the master switch is on with a Developer ID or an
    // empty identity, then off with an App Store one.
    for (const auto& [identity, master] : {std::pair{kDevID, true}, std::pair{QString(), true}, std::pair{kMAS, false}}) {
        s.master(master);
        auto e = entitlementsWithEverything();
        // Starts as false because an update that applies sets it to true; a value still false
        // proves the key was left alone.
        e->value(QStringLiteral("com.apple.security.network.client"), fw::Variant(false));
        EXPECT_FALSE(s.updateEntitlements(*e, identity, kBundle));
        for (const QString& k : kServiceKeys)
            EXPECT_FALSE(e->hasKey(k)) << k.toStdString();
        EXPECT_FALSE(e->lookup(QStringLiteral("com.apple.security.network.client"), {}).toBool()); // untouched
        EXPECT_TRUE(e->hasKey(QStringLiteral("com.apple.security.app-sandbox")));
    }
}

TEST(AppleOnlineServices, AppStoreWithServices) {
    appleOnlineServiceSettings s;
    s.master(true);
    auto e = entitlementsWithEverything();
    s.updateEntitlements(*e, kMAS, kBundle);
    EXPECT_EQ(e->lookup(QStringLiteral("com.apple.application-identifier"), {}).toText(),
              QStringLiteral("Q1W2E3R4T5.com.example.viewer"));
    EXPECT_TRUE(e->lookup(QStringLiteral("com.apple.security.network.server"), {}).toBool());
    // Of the seven starting entries five stale service keys go, the application identifier is
    // rewritten and two network keys are added: 7 - 5 + 2 = 4.
    EXPECT_EQ(e->count(), 4); // application identifier, two network keys, sandbox

    s.pushNotifications(2);
    s.keyValueStorage(true);
    s.gameCenter(true);
    s.maps(true);
    // Lines are trimmed and empty ones dropped, which leaves three. The first equals the bundle
    // identifier apart from letter case, so it becomes the team plus the bundle's own spelling.
    // The last merely begins with the bundle identifier and stays as typed.
    s.iCloudDocuments(QStringLiteral("COM.example.viewer\n\n\r\n  com.example.shared  \ncom.example.viewer.more"));
    s.updateEntitlements(*e, kMAS, kBundle);
    EXPECT_EQ(e->lookup(QStringLiteral("com.apple.developer.aps-environment"), {}).toText(),
              QStringLiteral("production"));
    EXPECT_EQ(e->lookup(QStringLiteral("com.apple.developer.ubiquity-kvstore-identifier"), {}).toText(),
              QStringLiteral("Q1W2E3R4T5.com.example.viewer"));
    EXPECT_TRUE(e->lookup(QStringLiteral("com.apple.developer.game-center"), {}).toBool());
    EXPECT_TRUE(e->lookup(QStringLiteral("com.apple.developer.maps"), {}).toBool());
    auto containers = e->lookup(QStringLiteral("com.apple.developer.ubiquity-container-identifiers"), {}).object<NSArray>();
    ASSERT_NE(containers, nullptr);
    ASSERT_EQ(containers->count(), 3);
    EXPECT_EQ(containers->stringAtIndex(0), QStringLiteral("Q1W2E3R4T5.com.example.viewer"));
    EXPECT_EQ(containers->stringAtIndex(1), QStringLiteral("com.example.shared"));
    EXPECT_EQ(containers->stringAtIndex(2), QStringLiteral("com.example.viewer.more"));

    // Switching services off removes what the earlier call wrote; an
    // unknown push value leaves the key as it is.
    s.pushNotifications(3);
    s.gameCenter(false);
    // Blanks alone name no container, so the key is removed and no empty array is written.
    s.iCloudDocuments(QStringLiteral("   "));
    s.updateEntitlements(*e, kMAS, kBundle);
    EXPECT_FALSE(e->hasKey(QStringLiteral("com.apple.developer.game-center")));
    EXPECT_FALSE(e->hasKey(QStringLiteral("com.apple.developer.ubiquity-container-identifiers")));
    EXPECT_EQ(e->lookup(QStringLiteral("com.apple.developer.aps-environment"), {}).toText(),
              QStringLiteral("production"));
    // Zero means off and removes the key, unlike the unknown 3 above.
    s.pushNotifications(0);
    s.updateEntitlements(*e, kMAS, kBundle);
    EXPECT_FALSE(e->hasKey(QStringLiteral("com.apple.developer.aps-environment")));
}

TEST(AppleOnlineServices, TeamIdentifierAndDefaults) {
    EXPECT_EQ(appleOnlineServiceSettings::teamIdentifier(kMAS), QStringLiteral("Q1W2E3R4T5"));
    EXPECT_EQ(appleOnlineServiceSettings::teamIdentifier(QStringLiteral("Mac Developer: Me")), QString());
    // The team runs from the first parenthesis to the next one of either kind, so the inner "("
    // ends it and the blank before it is kept.
    EXPECT_EQ(appleOnlineServiceSettings::teamIdentifier(QStringLiteral("A (B (C) D)")), QStringLiteral("B "));

    // No team: no key that carries the application identifier, one line why;
    // the services without an identifier are still written.
    appleOnlineServiceSettings s;
    s.master(true);
    s.keyValueStorage(true);
    s.gameCenter(true);
    s.iCloudDocuments(kBundle);
    auto e = entitlementsWithEverything();
    fw::SystemLogCapture log;
    // This identity counts as an App Store one, so the update applies, but it has no parentheses
    // to take a team from.
    s.updateEntitlements(*e, QStringLiteral("Mac Developer: Me"), kBundle);
    for (const char* key : {"com.apple.application-identifier", "com.apple.developer.ubiquity-kvstore-identifier",
                            "com.apple.developer.ubiquity-container-identifiers"})
        EXPECT_FALSE(e->hasKey(QString::fromLatin1(key))) << key;
    EXPECT_TRUE(e->lookup(QStringLiteral("com.apple.developer.game-center"), {}).toBool());
    EXPECT_TRUE(e->lookup(QStringLiteral("com.apple.security.network.client"), {}).toBool());
    // Three keys are held back for the same reason, yet the log gets a single line.
    EXPECT_EQ(log.count(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("names no team")));

    // Wrong kinds read as defaults; the setters store defaults too.
    appleOnlineServiceSettings w;
    // The text "on" is not converted to a boolean, nor the number below to text.
    w.value(QStringLiteral("master"), fw::Variant(QStringLiteral("on")));
    w.value(QStringLiteral("iCloudDocuments"), fw::Variant(int64_t(4)));
    EXPECT_FALSE(w.master());
    EXPECT_EQ(w.iCloudDocuments(), QString());
    w.gameCenter(false);
    // False is also what a missing key would give, so only hasKey shows that the setter stored it.
    EXPECT_TRUE(w.hasKey(QStringLiteral("gameCenter")));
    EXPECT_EQ(w.profile(), nullptr);
}

} // namespace
