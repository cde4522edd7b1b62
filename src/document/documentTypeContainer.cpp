/*
 * Swaps dictionary entries for mutable copies, removing the old entry only once its copy exists,
 * so a failed copy loses nothing.
 */
#include "document/documentTypeContainer.h"

void documentTypeContainer::makeContentsMutable() {
    for (const QString& key : allKeys()) {
        const NSDictionaryRef entry = dictionaryValue(key);
        if (!entry)
            continue;
        NSDictionaryRef copy = entry->mutableCopy();
        if (!copy)
            continue;
        remove(key);
        setValueForKey(copy->Handle, key);
    }
}
