/*
 * Each function here casts the value it finds, and on a mismatch adds a message to the run and
 * hands back an empty result instead of failing. A caller gets an array from arrayUnder, walks it
 * with dictionaryElement and reads the fields of its entries with textOf or textList. The key goes
 * along from call to call so that the messages can say where the value stands.
 */
#include "wraprun/StepSupport.h"

namespace wraprun {

NSArrayRef arrayUnder(RunContext& run, const NSDictionary& d, const QString& key, const QString& where) {
    macos::id value = d.valueForKey(key);
    if (!value)
        return nullptr;
    if (dynamic_cast<macos::NSArray*>(value))
        return NSArray::make(value, true);
    run.addMessage(RunContext::kPotentialIssue,
                   QStringLiteral("%1 in %2 is not a list and was skipped.").arg(quoted(key), where));
    return nullptr;
}

macos::NSDictionary* dictionaryElement(RunContext& run, const NSArray& array, int64_t index, const QString& key) {
    macos::id element = array.objectAtIndex(index);
    if (auto* d = dynamic_cast<macos::NSDictionary*>(element))
        return d;
    run.addMessage(RunContext::kPotentialIssue,
                   QStringLiteral("Entry %1 of %2 is not a dictionary and was skipped.").arg(index).arg(quoted(key)));
    return nullptr;
}

QString textOf(RunContext& run, macos::NSDictionary* element, const QString& field, int64_t index, const QString& key,
               bool& ok, bool* present) {
    ok = true;
    // A null element gives the same result as an absent key, an empty text with ok still true, so
    // a caller that passes on what dictionaryElement returned has to test the element itself.
    macos::id value = element ? element->objectForKey(field) : nullptr;
    if (present)
        *present = value != nullptr;
    if (!value)
        return {};
    if (auto* s = dynamic_cast<macos::NSString*>(value))
        return macos::toQString(s);
    ok = false;
    run.addMessage(RunContext::kPotentialIssue, QStringLiteral("Entry %1 of %2 was skipped: its %3 is not a text.")
                                                    .arg(index)
                                                    .arg(quoted(key), quoted(field)));
    return {};
}

QStringList textList(RunContext& run, macos::id value, const QString& key) {
    if (!value)
        return {};
    if (auto* s = dynamic_cast<macos::NSString*>(value))
        return {macos::toQString(s)};
    auto* list = dynamic_cast<macos::NSArray*>(value);
    if (!list) {
        run.addMessage(RunContext::kPotentialIssue,
                       QStringLiteral("%1 is neither a text nor a list and was skipped.").arg(quoted(key)));
        return {};
    }
    QStringList texts;
    // Entries that are no text leave no gap: text, number, text gives two texts, and the message
    // names entry 1.
    for (qsizetype i = 0; i < list->count(); ++i) {
        if (auto* s = dynamic_cast<macos::NSString*>(list->objectAtIndex(i)))
            texts << macos::toQString(s);
        else
            run.addMessage(RunContext::kPotentialIssue,
                           QStringLiteral("Entry %1 of %2 is not a text and was skipped.").arg(i).arg(quoted(key)));
    }
    return texts;
}

} // namespace wraprun
