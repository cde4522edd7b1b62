/*
 * Generic passwords are kept as dictionaries in one property list, and each operation starts by
 * reading the whole list into a vector. Finding a password just scans that vector, without the
 * lock. Adding, changing and deleting each hand a lambda to changeItems, which locks the file,
 * reads it, runs the lambda and writes the vector back. A lambda reports a missing or duplicate
 * item by throwing, which skips the write and leaves the file as it was.
 */
#include "macos/KeychainItems.h"

#include <QDir>
#include <QFileInfo>

#include <vector>

#include "framework/Exceptions.h"
#include "framework/SafeFiles.h"
#include "macos/PlatformRoot.h"
#include "macos/PropertyList.h"

namespace macos {

namespace {

// Passwords of a handful of programs: far below this.
constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

const QString kItemsKey = QStringLiteral("Items");

// The password is held beside the item because KeychainItem has no field for it. A field added
// here has to be handled in both readItems and writeItems, or the next change of any item drops it
// from the file.
struct StoredItem {
    KeychainItem item;
    QString password;
};

// Being noreturn lets keychainFindPassword end with this call and no return statement.
[[noreturn]] void fail(int32_t status, const QString& message) { throw fw::KeychainException(status, message); }

QString notFoundText() { return QStringLiteral("The specified item could not be found in the keychain."); }

QString textOf(const NSDictionary* entry, const QString& key) {
    return toQString(entry->objectForKey(key));
}

// Every item of the file; none when there is no file. A file that is not
// the keychain's (damaged, not a dictionary, a link, a pipe) is refused
// rather than read as empty, so no write replaces what it may still hold.
std::vector<StoredItem> readItems(const QString& path) {
    // exists() follows links and so is false for a link whose target is gone. The isSymLink test
    // sends such a link on to the read below, which refuses it, instead of taking it for a
    // keychain not yet made.
    if (!QFileInfo(path).isSymLink() && !QFileInfo::exists(path))
        return {};
    fw::CheckedRead file = fw::readRegularFile(path, kMaxFileBytes, fw::FinalLink::Refuse);
    if (file.error)
        fail(errSecIO, QStringLiteral("The keychain could not be read: %1").arg(file.error->message));
    AutoreleasePool pool;
    id root = NSPropertyListSerialization::propertyListWithBytes(file.data, NSPropertyListSerialization::Immutable);
    const auto* dictionary = dynamic_cast<const NSDictionary*>(root);
    // The cast gives null both for a failed parse and for a root of another kind, so one test
    // covers the two.
    if (!dictionary)
        fail(errSecDecode, QStringLiteral("The keychain file \u201C%1\u201D is damaged.").arg(QFileInfo(path).fileName()));
    std::vector<StoredItem> items;
    const auto* list = dynamic_cast<const NSArray*>(dictionary->objectForKey(kItemsKey));
    // A dictionary without an Items array counts as a keychain with no items, not as a damaged
    // one.
    if (!list)
        return items;
    for (id object : list->objects()) {
        const auto* entry = dynamic_cast<const NSDictionary*>(object);
        if (!entry)
            continue;
        StoredItem stored;
        stored.item.serviceName = textOf(entry, QStringLiteral("service"));
        stored.item.accountName = textOf(entry, QStringLiteral("account"));
        stored.item.label = textOf(entry, QStringLiteral("label"));
        stored.item.description = textOf(entry, QStringLiteral("description"));
        stored.password = textOf(entry, QStringLiteral("password"));
        items.push_back(std::move(stored));
    }
    return items;
}

void writeItems(const QString& path, const std::vector<StoredItem>& items) {
    AutoreleasePool pool;
    NSMutableArray* list = NSMutableArray::array();
    for (const StoredItem& stored : items) {
        NSMutableDictionary* entry = NSMutableDictionary::dictionary();
        entry->setObject(NSString::stringWithString(stored.item.serviceName), QStringLiteral("service"));
        entry->setObject(NSString::stringWithString(stored.item.accountName), QStringLiteral("account"));
        entry->setObject(NSString::stringWithString(stored.item.label), QStringLiteral("label"));
        entry->setObject(NSString::stringWithString(stored.item.description), QStringLiteral("description"));
        entry->setObject(NSString::stringWithString(stored.password), QStringLiteral("password"));
        list->addObject(entry);
    }
    // The root is built anew from the vector, so nothing else from the file that was read is
    // carried over.
    NSMutableDictionary* root = NSMutableDictionary::dictionary();
    root->setObject(list, kItemsKey);
    QByteArray bytes;
    QString why;
    if (!NSPropertyListSerialization::xmlBytes(root, bytes, &why))
        fail(errSecIO, QStringLiteral("The keychain item could not be stored: %1").arg(why));
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        fail(errSecIO, QStringLiteral("The keychain folder could not be made."));
    // Mode 0600 gives the owner read and write and everyone else nothing.
    if (const auto error = fw::saveAtomically(path, bytes, mode_t(0600)))
        fail(errSecIO, QStringLiteral("The keychain could not be written: %1").arg(error->message));
}

// Service and account together are the identity, compared exactly and with letter case. Label and
// description are left out, so an item is still found after its label has changed.
bool sameItem(const KeychainItem& a, const KeychainItem& b) {
    return a.serviceName == b.serviceName && a.accountName == b.accountName;
}

// Runs a change of the items under the file's lock, so two writers never
// lose each other's items.
template <typename Change>
void changeItems(Change change) {
    const QString path = keychainItemsPath();
    // The result is not checked here; writeItems makes the same call and reports its failure.
    QDir().mkpath(QFileInfo(path).absolutePath());
    fw::FileLock lock(path);
    if (!lock.locked())
        fail(errSecIO, QStringLiteral("The keychain could not be locked."));
    // The read has to come after the lock is held: a list read earlier could lack an item that
    // another writer has just added, and writing it back would remove that item.
    std::vector<StoredItem> items = readItems(path);
    change(items);
    writeItems(path, items);
}

} // namespace

QString keychainItemsPath() {
    // An empty variable counts as unset. The path is worked out at each call, so a changed
    // variable takes effect with the next operation.
    const QString set = qEnvironmentVariable("CRATELOOM_KEYCHAIN_ITEMS");
    if (!set.isEmpty())
        return set;
    return platformPath(QStringLiteral("/Library/Keychains/Items.plist"));
}

QString keychainFindPassword(const KeychainItem& item) {
    for (const StoredItem& stored : readItems(keychainItemsPath()))
        if (sameItem(stored.item, item))
            return stored.password;
    fail(errSecItemNotFound, notFoundText());
}

void keychainAddPassword(const KeychainItem& item, const QString& password) {
    changeItems([&](std::vector<StoredItem>& items) {
        for (const StoredItem& stored : items)
            if (sameItem(stored.item, item))
                fail(errSecDuplicateItem, QStringLiteral("The specified item already exists in the keychain."));
        items.push_back({item, password});
    });
}

void keychainChangePassword(const KeychainItem& item, const QString& password) {
    changeItems([&](std::vector<StoredItem>& items) {
        for (StoredItem& stored : items)
            if (sameItem(stored.item, item)) {
                // The whole item is replaced, so an empty label or description from the caller
                // overwrites the stored one.
                stored.item = item;
                stored.password = password;
                // This leaves only the lambda; changeItems then writes the list.
                return;
            }
        fail(errSecItemNotFound, notFoundText());
    });
}

void keychainDeleteItem(const KeychainItem& item) {
    changeItems([&](std::vector<StoredItem>& items) {
        for (auto it = items.begin(); it != items.end(); ++it)
            if (sameItem(it->item, item)) {
                items.erase(it);
                // Returning at once matters, since erase has invalidated the iterator that the
                // loop would advance next.
                return;
            }
        fail(errSecItemNotFound, notFoundText());
    });
}

} // namespace macos
