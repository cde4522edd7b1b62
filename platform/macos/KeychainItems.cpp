#include "macos/KeychainItems.h"

#include "framework/Exceptions.h"
#include "macos/PlatformRoot.h"

namespace macos {

QString keychainItemsPath() { return platformPath(QStringLiteral("/Library/Keychains/Items.plist")); }
QString keychainFindPassword(const KeychainItem&) { throw fw::KeychainException(errSecItemNotFound, QStringLiteral("The specified item could not be found in the keychain.")); }
void keychainAddPassword(const KeychainItem&, const QString&) { throw fw::KeychainException(errSecIO, QStringLiteral("I/O error.")); }
void keychainChangePassword(const KeychainItem&, const QString&) { throw fw::KeychainException(errSecItemNotFound, QStringLiteral("The specified item could not be found in the keychain.")); }
void keychainDeleteItem(const KeychainItem&) { throw fw::KeychainException(errSecItemNotFound, QStringLiteral("The specified item could not be found in the keychain.")); }

} // namespace macos
