/*
 * Keeps a document's cleaning options and its manual-control table, which maps relative paths to
 * an action. makeEasy turns them into lookup tables for a run and releaseEasy drops those again;
 * applyCleaning depends on the signing identity that makeEasy stores. The editing methods fetch a
 * changeable dictionary, alter it, store it back, and remove the key when nothing is left.
 * updateToManualControl folds the older lists into the table and logs what it can't use.
 */
#include "document/otherOptions.h"

#include <optional>

#include "bridge/Halyard2015.h"
#include "document/SigningServices.h"
#include "document/csFileItem.h"
#include "framework/Exceptions.h"
#include "macos/Foundation.h"

namespace {

const QString kManualControl = QStringLiteral("manualControl");
const QString kCleaning = QStringLiteral("cleaning");
const QString kAction = QStringLiteral("action");

// The action of a table entry: a dictionary whose "action" is a number.
std::optional<int64_t> readAction(macos::id entry) {
    auto* d = dynamic_cast<const macos::NSDictionary*>(entry);
    if (!d)
        return std::nullopt;
    macos::id action = d->objectForKey(kAction);
    if (!action)
        return std::nullopt;
    try {
        // A conversion that throws counts as no action, so one bad entry doesn't end the caller's
        // walk over the table.
        return SettingsView::integerOf(Halyard2015::XojoValue(action, false));
    } catch (const fw::RuntimeException&) {
        return std::nullopt;
    }
}

const macos::NSDictionary* platformDictionary(const NSDictionaryRef& d) {
    // The raw pointer owns nothing: callers keep the binding in a local of their own while they
    // walk the entries.
    return d ? dynamic_cast<const macos::NSDictionary*>(d->Handle) : nullptr;
}

void report(const SettingsLog& log, const QString& message) {
    if (log)
        log(message);
}

NSDictionaryRef newEntry(int64_t action) {
    auto entry = NSDictionary::make();
    entry->value(kAction, fw::Variant(action));
    return entry;
}

} // namespace

NSDictionaryRef otherOptions::mutableDictionaryIn(const NSDictionary& d, const QString& key) {
    NSDictionaryRef stored = dictionaryIn(d, key);
    if (!stored)
        return nullptr;
    // A changeable dictionary comes back as stored, so edits to it act at once; otherwise the
    // caller gets a detached copy and must store it to keep its edits.
    if (stored->Handle->isKindOfClass(macos::NSMutableDictionary::classObject()))
        return stored;
    return stored->mutableCopy();
}

// --- The run cache ----------------------------------------------------------

bool otherOptions::applyCleaning(int64_t target) const {
    // For a target outside the three known ones nothing is cleaned, whatever the identity.
    switch (target) {
    case otherOptionsModule::targetBoth: return true;
    case otherOptionsModule::targetAppStoreOnly: return identityMenu::isAppStoreCert(codesignature);
    case otherOptionsModule::targetOther: return !identityMenu::isAppStoreCert(codesignature);
    default: return false;
    }
}

void otherOptions::makeEasy(const QString& signingIdentity, const SettingsLog& log) {
    // Set before applyCleaning runs, which reads it; the previous identity would otherwise decide
    // whether the extensions apply.
    codesignature = signingIdentity;
    searchExtensions = fw::Dictionary::make();
    if (applyCleaning(cleanFileExtenstionsTarget()))
        if (NSArrayRef extensions = cleanByFileExtensions())
            for (const QString& e : textsIn(*extensions))
                searchExtensions->setValue(fw::Variant(e), fw::Variant(true));

    // Created before the early return, so a document without a table still gets an empty
    // dictionary to look in, not a null one.
    searchIgnoreFiles = fw::Dictionary::make();
    searchFalseExecutables.clear();
    const NSDictionaryRef t = table();
    const macos::NSDictionary* entries = platformDictionary(t);
    if (!entries)
        return;
    // The table can hold tens of thousands of entries: it is walked on the
    // platform's own objects, without a binding per entry.
    qsizetype skipped = 0;
    for (const auto& [path, entry] : entries->entries()) {
        const std::optional<int64_t> action = readAction(entry.get());
        if (!action) {
            ++skipped;
            continue;
        }
        // Other readable actions, such as the deletions, are passed over here and don't add to
        // skipped.
        if (*action == actionIgnore)
            searchIgnoreFiles->setValue(fw::Variant(path), fw::Variant(true));
        else if (*action == actionNotExecutable)
            searchFalseExecutables.append(path);
    }
    if (skipped)
        report(log, QStringLiteral("Manual control: %1 entries without a readable action were left out.").arg(skipped));
}

// Leaves the lookup dictionaries null, so makeEasy has to run again before they are used.
void otherOptions::releaseEasy() {
    searchExtensions.reset();
    searchIgnoreFiles.reset();
    codesignature.clear();
    searchFalseExecutables.clear();
}

// --- The manual-control table -----------------------------------------------

void otherOptions::setManualControl(const QString& relativePath, const NSDictionaryRef& entry) {
    NSDictionaryRef t = mutableDictionaryIn(*this, kManualControl);
    if (!t)
        t = NSDictionary::make();
    // A null entry passes a null value, which Foundation's setValue:forKey: takes as removal; the
    // count below then decides whether the table is kept.
    t->setValueForKey(entry ? entry->Handle : nullptr, relativePath);
    if (t->count() > 0)
        storeObject(kManualControl, t);
    else
        removeKey(kManualControl);
}

void otherOptions::removeManualControl(const QString& relativePath) {
    NSDictionaryRef t = mutableDictionaryIn(*this, kManualControl);
    if (!t)
        return;
    if (t->hasKey(relativePath))
        t->remove(relativePath);
    // Stored even when the path wasn't there, as t may be a copy. Taking out the last path removes
    // the whole key.
    if (t->count() > 0)
        storeObject(kManualControl, t);
    else
        removeKey(kManualControl);
}

NSDictionaryRef otherOptions::manualControl(const QString& relativePath) const {
    const NSDictionaryRef t = table();
    return t ? dictionaryIn(*t, relativePath) : nullptr;
}

// Unlike makeEasy, gives whole entries, copied into framework dictionaries. Null means there is no
// table; a table whose entries were all skipped gives an empty list.
std::shared_ptr<fw::Dictionary> otherOptions::manualControlList(const SettingsLog& log) const {
    const NSDictionaryRef t = table();
    const macos::NSDictionary* entries = platformDictionary(t);
    if (!entries)
        return nullptr;
    auto list = fw::Dictionary::make();
    list->reserve(entries->count());
    qsizetype skipped = 0;
    for (const auto& [path, entry] : entries->entries()) {
        const std::optional<int64_t> action = readAction(entry.get());
        std::shared_ptr<fw::Dictionary> copy;
        if (action) {
            try {
                copy = Halyard2015::XojoValue(entry.get(), false).dictionary();
            } catch (const fw::RuntimeException&) {
            }
        }
        if (!copy) {
            ++skipped;
            continue;
        }
        // Puts the action in as the int64_t already read, so users of the list needn't handle
        // other number types.
        copy->setValue(fw::Variant(kAction), fw::Variant(*action));
        list->setValue(fw::Variant(path), fw::Variant(copy));
    }
    if (skipped)
        report(log, QStringLiteral("Manual control: %1 entries without a readable action were left out.").arg(skipped));
    return list;
}

// Order matters: ignoreFiles, then cleanTheseFiles, then falseExecutables, each overwriting
// earlier entries for the same path. A path in both ignoreFiles and falseExecutables thus ends as
// actionNotExecutable. Lists that could be read are removed, so a second call doesn't move them
// again.
void otherOptions::updateToManualControl(const SettingsLog& log) {
    NSDictionaryRef t = mutableDictionaryIn(*this, kManualControl);
    if (!t)
        t = NSDictionary::make();
    bool changed = false;

    // "ignoreFiles" and "falseExecutables": arrays of relative paths.
    const auto moveList = [&](const QString& key, int64_t action) {
        if (!hasKey(key))
            return;
        const NSArrayRef paths = arrayValue(key);
        if (!paths) {
            report(log, QStringLiteral("Cleaning settings: \"%1\" is not a list and was left as it is.").arg(key));
            return;
        }
        const int64_t n = paths->count();
        const QStringList texts = textsIn(*paths);
        // With 5 elements of which 3 are texts, 2 are reported and the 3 still move.
        if (texts.size() != n)
            report(log, QStringLiteral("Cleaning settings: %1 elements of \"%2\" that are no path were skipped.")
                            .arg(n - texts.size())
                            .arg(key));
        for (const QString& path : texts)
            t->setValueForKey(newEntry(action)->Handle, path);
        remove(key);
        changed = true;
    };

    moveList(QStringLiteral("ignoreFiles"), actionIgnore);

    // "cleanTheseFiles" in "cleaning": elements with a path and a target.
    const QString kOld = QStringLiteral("cleanTheseFiles");
    if (NSDictionaryRef c = dictionaryValue(kCleaning); c && c->hasKey(kOld)) {
        if (const NSArrayRef items = arrayIn(*c, kOld)) {
            const int64_t n = items->count();
            for (int64_t i = 0; i < n; ++i) {
                macos::id element = items->objectAtIndex(i);
                if (!dynamic_cast<const macos::NSDictionary*>(element)) {
                    report(log, QStringLiteral("Cleaning settings: element %1 of \"cleanTheseFiles\" is no entry and was skipped.").arg(i + 1));
                    continue;
                }
                csFileItem item(element, true);
                // Used only to check the type; a missing target becomes 0 and so means every
                // build.
                const fw::Variant target = item.lookup(QStringLiteral("target"), fw::Variant(int64_t(0)));
                QString path;
                try {
                    path = item.relativePath();
                } catch (const fw::KeyNotFoundException&) {
                    report(log, QStringLiteral("Cleaning settings: element %1 of \"cleanTheseFiles\" has no \"relativePath\" and was skipped.").arg(i + 1));
                    continue;
                }
                int64_t action = -1;
                // A Boolean is turned away by its kind, so that true isn't read as target 1.
                if (target.isNumber() && target.kind() != fw::Kind::Boolean) {
                    switch (item.target()) {
                    case otherOptionsModule::targetAppStoreOnly: action = actionDeleteMAS; break;
                    case otherOptionsModule::targetBoth: action = actionDelete; break;
                    case otherOptionsModule::targetOther: action = actionDeleteOther; break;
                    default: break;
                    }
                }
                // -1 stands for no match: target 2 gives actionDeleteOther, while 7 or a text
                // stays at -1 and the path is only logged.
                if (action < 0) {
                    report(log, QStringLiteral("Cleaning settings: \"%1\" has no known target and was skipped.").arg(path));
                    continue;
                }
                t->setValueForKey(newEntry(action)->Handle, path);
                changed = true;
            }
            // Taken out in place; a "cleaning" read as unchangeable is
            // replaced by its changeable copy.
            NSDictionaryRef editable = mutableDictionaryIn(*this, kCleaning);
            // Runs even if no element could be used, so skipped ones go with the list.
            editable->remove(kOld);
            if (editable->Handle != c->Handle)
                storeObject(kCleaning, editable);
        } else {
            report(log, QStringLiteral("Cleaning settings: \"cleanTheseFiles\" is not a list and was left as it is."));
        }
    }

    moveList(QStringLiteral("falseExecutables"), actionNotExecutable);

    // The table stays empty when the old lists held nothing usable, and is then not stored.
    if (changed && t->count() > 0)
        storeObject(kManualControl, t);
}

// --- "cleaning" and its keys ------------------------------------------------

NSDictionaryRef otherOptions::cleaning() const {
    // The fallback dictionary isn't attached to the settings; edits to it are lost unless passed
    // to the setter.
    NSDictionaryRef c = dictionaryValue(kCleaning);
    return c ? c : NSDictionary::make();
}

void otherOptions::cleaning(const NSDictionaryRef& d) {
    if (d && d->count() > 0)
        storeObject(kCleaning, d);
    else
        removeKey(kCleaning);
}

NSDictionaryRef otherOptions::editableCleaning() const {
    NSDictionaryRef c = mutableDictionaryIn(*this, kCleaning);
    return c ? c : NSDictionary::make();
}

void otherOptions::storeCleaningValue(const QString& key, const std::shared_ptr<NSObject>& v) {
    NSDictionaryRef c = editableCleaning();
    if (v && v->Handle) {
        c->setValueForKey(v->Handle, key);
        cleaning(c);
    } else if (c->hasKey(key)) {
        // If this was the last key, the setter finds a count of 0 and removes "cleaning" itself.
        c->remove(key);
        cleaning(c);
    }
}

void otherOptions::setCleaningInteger(const QString& key, int64_t v) {
    // Zero is kept as an absent key, so clearing a number that was not set writes nothing.
    if (v != 0) {
        NSDictionaryRef c = editableCleaning();
        c->value(key, fw::Variant(v));
        cleaning(c);
    } else {
        storeCleaningValue(key, nullptr);
    }
}

void otherOptions::cleanByFileExtensions(const NSArrayRef& extensions) {
    storeCleaningValue(QStringLiteral("cleanByFileExtension"),
                       extensions && extensions->count() > 0 ? extensions : nullptr);
}

// An empty dictionary is passed on as null and so removes the key.
void otherOptions::cleanTheseLanguages(const NSDictionaryRef& languages) {
    storeCleaningValue(QStringLiteral("cleanTheseLanguages"), languages && languages->count() > 0 ? languages : nullptr);
}

