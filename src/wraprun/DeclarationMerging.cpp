// Merging the document's UTI declarations and URL types into the
// application's arrays by identifier.
#include "framework/Dictionary.h"
#include "wraprun/BundleChecks.h"
#include "wraprun/StepSupport.h"

using wraprun::quoted;

namespace wrappingWindow {

namespace {
const QString kIdentifierKey = QStringLiteral("UTTypeIdentifier");

// The cast is unchecked, so use this only on arrays made here with NSArray::make(), not on ones
// handed in.
macos::NSMutableArray* mutableArrayOf(const NSArrayRef& array) {
    return static_cast<macos::NSMutableArray*>(array->Handle);
}
} // namespace

// The first pass copies the usable existing entries and notes their positions, the second replaces
// at a noted position or appends. With existing A, B and incoming b, C, "b" finds position 1 and C
// finds none, so the result is A, b, C.
NSArrayRef mergeUTIs(RunContext& run, const NSArrayRef& existing, const NSArrayRef& incoming, const QString& key) {
    auto result = NSArray::make();
    fw::Dictionary index; // identifier (letter case ignored) -> position in result
    const int64_t existingCount = existing->count();
    for (int64_t i = 0; i < existingCount; ++i) {
        macos::NSDictionary* element = wraprun::dictionaryElement(run, *existing, i, key);
        bool ok = true;
        const QString identifier = wraprun::textOf(run, element, kIdentifierKey, i, key, ok);
        // The test comes after textOf has been called, so textOf has to cope with a null element.
        if (!element || !ok)
            continue;
        if (identifier.isEmpty()) {
            bool descriptionOk = true;
            const QString description =
                wraprun::textOf(run, element, QStringLiteral("UTTypeDescription"), i, key, descriptionOk);
            run.addMessage(RunContext::kAutoFix,
                           QStringLiteral("UTI ") + quoted(description) + QStringLiteral(" has no identifier and shall be removed."));
            continue;
        }
        result->addObjectHandle(element);
        // The position is taken from result and not from i, because skipped entries make the two
        // differ: when entry 0 is dropped, entry 1 lands at position 0.
        index.setValue(identifier, int64_t(result->count() - 1));
    }
    const QString documentKey = QStringLiteral("the document's ") + key;
    for (int64_t i = 0; i < incoming->count(); ++i) {
        macos::NSDictionary* element = wraprun::dictionaryElement(run, *incoming, i, documentKey);
        bool ok = true;
        const QString identifier = wraprun::textOf(run, element, kIdentifierKey, i, documentKey, ok);
        if (!element || !ok)
            continue;
        if (identifier.isEmpty()) {
            run.addMessage(RunContext::kAutoFix, QStringLiteral("UTI ") + quoted(element->description()) +
                                                     QStringLiteral(" has no identifier and shall not be included."));
            continue;
        }
        // The index isn't extended in this pass. Two incoming entries that share an identifier new
        // to the application are therefore both appended, while of two that match an existing
        // entry the later one stays.
        if (index.hasKey(identifier))
            mutableArrayOf(result)->replaceObjectAtIndex(qsizetype(index.value(identifier).toInt64()), element);
        else
            result->addObjectHandle(element);
    }
    return result;
}

// Works in two passes like mergeUTIs, but an entry without the identifier key is kept and appended
// without a message. The identifier is used as the value it is, without a check that it is text.
NSArrayRef mergeArray(RunContext& run, const NSArrayRef& existing, const NSArrayRef& incoming, const QString& key) {
    auto result = NSArray::make();
    fw::Dictionary index; // identifier value -> position in result
    const int64_t existingCount = existing->count();
    for (int64_t i = 0; i < existingCount; ++i) {
        macos::NSDictionary* element = wraprun::dictionaryElement(run, *existing, i, key);
        if (!element)
            continue;
        result->addObjectHandle(element);
        NSDictionary view(element, true);
        if (view.hasKey(kIdentifierKey))
            index.setValue(view.value(kIdentifierKey), int64_t(result->count() - 1));
    }
    const QString documentKey = QStringLiteral("the document's ") + key;
    for (int64_t i = 0; i < incoming->count(); ++i) {
        macos::NSDictionary* element = wraprun::dictionaryElement(run, *incoming, i, documentKey);
        if (!element)
            continue;
        NSDictionary view(element, true);
        if (view.hasKey(kIdentifierKey)) {
            const fw::Variant identifier = view.value(kIdentifierKey);
            if (index.hasKey(identifier)) {
                // Replacing in place keeps the positions in the index valid for the entries still
                // to come; removing and appending would shift them.
                mutableArrayOf(result)->replaceObjectAtIndex(qsizetype(index.value(identifier).toInt64()), element);
                continue;
            }
        }
        result->addObjectHandle(element);
    }
    return result;
}

NSArrayRef NSArrayMakeMutable(const NSArrayRef& array) {
    auto result = NSArray::make();
    mutableArrayOf(result)->addObjectsFromArray(dynamic_cast<macos::NSArray*>(array->Handle));
    return result;
}

} // namespace wrappingWindow
