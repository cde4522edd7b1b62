#pragma once
// Keychain items of the stand-in platform: generic passwords named by a
// service and an account. They live in one property-list file beside the
// identities folder (CRATELOOM_KEYCHAIN_ITEMS, else
// <root>/Library/Keychains/Items.plist), readable by its owner only, and
// every change replaces the file as a whole through the atomic save. A
// failure raises fw::KeychainException with the keychain's status.
#include <QString>
#include <cstdint>

namespace macos {

// The keychain's statuses that these operations give.
inline constexpr int32_t errSecIO = -36;
inline constexpr int32_t errSecDuplicateItem = -25299;
inline constexpr int32_t errSecItemNotFound = -25300;
inline constexpr int32_t errSecDecode = -26275;

struct KeychainItem {
    QString serviceName;
    QString accountName;
    QString label;
    QString description;
};

// Where the items are kept.
QString keychainItemsPath();

// The password of the item with the item's service and account.
// errSecItemNotFound when there is none.
QString keychainFindPassword(const KeychainItem& item);
// A new item with the password; errSecDuplicateItem when one with the same
// service and account exists.
void keychainAddPassword(const KeychainItem& item, const QString& password);
// A new password (and the item's label and description) for the existing
// item; errSecItemNotFound when there is none.
void keychainChangePassword(const KeychainItem& item, const QString& password);
// Removes the item; errSecItemNotFound when there is none.
void keychainDeleteItem(const KeychainItem& item);

} // namespace macos
