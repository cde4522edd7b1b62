/*
 * Decides which online-service entitlements a Mac App Store build receives and edits the given
 * dictionary to match. updateEntitlements() starts with a set of all the service keys marked for
 * removal, takes a key out of the set when its service is in use, and finally deletes what remains
 * in the set. The application identifier, formed from the team in the signing identity's name, has
 * to be known first, because the key-value store and the containers are built from it.
 */
#include "document/appleOnlineServiceSettings.h"

#include <QSet>

#include "bridge/NSHelpers.h"
#include "document/SigningServices.h"
#include "framework/SystemLog.h"

namespace {

const QString kContainers = QStringLiteral("com.apple.developer.ubiquity-container-identifiers");
const QString kKeyValueStore = QStringLiteral("com.apple.developer.ubiquity-kvstore-identifier");
const QString kPush = QStringLiteral("com.apple.developer.aps-environment");
const QString kApplicationIdentifier = QStringLiteral("com.apple.application-identifier");
const QString kGameCenter = QStringLiteral("com.apple.developer.game-center");
const QString kMaps = QStringLiteral("com.apple.developer.maps");

} // namespace

QString appleOnlineServiceSettings::teamIdentifier(const QString& signingIdentity) {
    // "Example Name (ABCDE12345)" splits into "Example Name " and "ABCDE12345)", and cutting the
    // second piece at ")" leaves "ABCDE12345". If the closing parenthesis is missing, the rest of
    // that piece is returned.
    const QStringList pieces = signingIdentity.split(QLatin1Char('('));
    if (pieces.size() < 2)
        return {};
    return pieces[1].split(QLatin1Char(')')).first();
}

bool appleOnlineServiceSettings::apply(const QString& signingIdentity) const {
    return identityMenu::isAppStoreCert(signingIdentity) && master();
}

bool appleOnlineServiceSettings::updateEntitlements(NSDictionary& entitlements, const QString& signingIdentity,
                                                    const QString& bundleIdentifier) const {
    // When the services don't apply, the set stays full, so service keys already in the dictionary
    // are deleted as well. A new service key belongs in this set, or an old value would survive
    // after its option is switched off.
    QSet<QString> removals{kContainers, kKeyValueStore, kPush, kApplicationIdentifier, kGameCenter, kMaps};
    if (apply(signingIdentity)) {
        // The application identifier is the team's prefix before the bundle
        // identifier; without a team in the identity's name there is none, and
        // a bare "." before the bundle identifier names no application.
        const QString team = teamIdentifier(signingIdentity).trimmed();
        const QString applicationIdentifier = team.isEmpty() ? QString() : team + QLatin1Char('.') + bundleIdentifier;
        if (team.isEmpty()) {
            fw::systemLog(QStringLiteral("appleOnlineServiceSettings: the signing identity \"") + signingIdentity +
                          QStringLiteral("\" names no team, so the application identifier, the key-value store and "
                                         "the iCloud containers are left out of the entitlements"));
        } else {
            entitlements.value(kApplicationIdentifier, fw::Variant(applicationIdentifier));
            removals.remove(kApplicationIdentifier);
        }
        // The two network keys are written even when the identity names no team. They are not in
        // removals, so this method doesn't take them out when the services don't apply.
        entitlements.value(QStringLiteral("com.apple.security.network.client"), fw::Variant(true));
        entitlements.value(QStringLiteral("com.apple.security.network.server"), fw::Variant(true));

        const int64_t push = pushNotifications();
        if (push != 0) {
            removals.remove(kPush);
            if (push == 1)
                entitlements.value(kPush, fw::Variant(QStringLiteral("development")));
            else if (push == 2)
                entitlements.value(kPush, fw::Variant(QStringLiteral("production")));
        }
        if (keyValueStorage() && !applicationIdentifier.isEmpty()) {
            entitlements.value(kKeyValueStore, fw::Variant(applicationIdentifier));
            removals.remove(kKeyValueStore);
        }
        QString containers = iCloudDocuments().trimmed();
        if (!containers.isEmpty() && !applicationIdentifier.isEmpty()) {
            // Only the first mention of the application's own identifier
            // stands for its container.
            if (!bundleIdentifier.isEmpty()) {
                const qsizetype at = containers.indexOf(bundleIdentifier, 0, Qt::CaseInsensitive);
                // With team ABCDE12345 and bundle identifier com.example.app, the line
                // "com.example.app" becomes "ABCDE12345.com.example.app". The match ignores letter
                // case, and the replacement brings in the bundle identifier's own spelling.
                if (at >= 0)
                    containers.replace(at, bundleIdentifier.size(), applicationIdentifier);
            }
            // The pair "\r\n" has to be replaced first; replacing single "\r" first would turn it
            // into two line feeds and so put an empty line between containers.
            containers.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
            if (auto list = NSHelpers::NSArrayFromString(containers, QStringLiteral("\n"))) {
                // The key leaves removals only once a list has been made, so without one an older
                // container list is deleted below.
                entitlements.value(kContainers, fw::Variant(list));
                removals.remove(kContainers);
            }
        }
        if (gameCenter()) {
            entitlements.value(kGameCenter, fw::Variant(true));
            removals.remove(kGameCenter);
        }
        if (maps()) {
            entitlements.value(kMaps, fw::Variant(true));
            removals.remove(kMaps);
        }
    }
    for (const QString& key : removals)
        if (entitlements.hasKey(key))
            entitlements.remove(key);
    return false;
}
