/*
 * Reads and writes typed values in a Cocoa dictionary, tolerating whatever a stored file holds.
 * The static readers go through one lookup that turns a bridge exception into an empty variant,
 * and then test the kind before converting. The setters either store a value or take the key out,
 * so that a default stays out of the file. Nothing is cached: a change is visible at the next
 * read.
 */
#include "document/SettingsView.h"

#include "bridge/Halyard2015.h"
#include "framework/Exceptions.h"

namespace {

fw::Variant read(const NSDictionary& d, const QString& key) {
    // A value the bridge cannot express (an unknown Cocoa class) counts as
    // one of the wrong kind.
    try {
        return d.lookup(key, fw::Variant());
    } catch (const fw::RuntimeException&) {
        // The empty variant matches none of the kinds tested by the readers, so they end up at
        // their fallback or at nil.
        return {};
    }
}

} // namespace

SettingsView::SettingsView() : NSDictionary() {}

SettingsView::SettingsView(macos::id handle, bool retain) : NSDictionary(handle, retain) {}

bool SettingsView::boolIn(const NSDictionary& d, const QString& key, bool fallback) {
    const fw::Variant v = read(d, key);
    if (v.kind() == fw::Kind::Boolean)
        return v.get<bool>();
    // Numbers count by being non-zero, without rounding first: 0.5 reads as true.
    if (v.isNumber())
        return v.toDouble() != 0;
    return fallback;
}

std::optional<int64_t> SettingsView::integerOf(const fw::Variant& v) {
    switch (v.kind()) {
    case fw::Kind::Int32:
    case fw::Kind::UInt32:
    case fw::Kind::Int64:
    case fw::Kind::UInt64: return v.toInt64();
    case fw::Kind::Single:
    case fw::Kind::Double: {
        const double x = v.toDouble();
        // NaN and out-of-range reals are no integer at all.
        if (!(x > -9.2e18 && x < 9.2e18))
            return std::nullopt;
        // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
        return int64_t(x);
    }
    default: return std::nullopt;
    }
}

int64_t SettingsView::integerIn(const NSDictionary& d, const QString& key, int64_t fallback) {
    return integerOf(read(d, key)).value_or(fallback);
}

QString SettingsView::textIn(const NSDictionary& d, const QString& key, const QString& fallback) {
    const fw::Variant v = read(d, key);
    // A stored empty text is still a text and is returned as it is; the fallback serves a missing
    // key or another kind.
    return v.isText() ? v.get<QString>() : fallback;
}

NSDictionaryRef SettingsView::dictionaryIn(const NSDictionary& d, const QString& key) {
    return read(d, key).object<NSDictionary>();
}

NSArrayRef SettingsView::arrayIn(const NSDictionary& d, const QString& key) {
    return read(d, key).object<NSArray>();
}

QStringList SettingsView::textsIn(const NSArray& a) {
    QStringList out;
    const int64_t n = a.count();
    for (int64_t i = 0; i < n; ++i) {
        macos::id o = a.objectAtIndex(i);
        // The class is checked on the raw object first, so stringAtIndex is asked for texts alone.
        if (o && o->isKindOfClass(Halyard2015::NSStringClass()))
            out << a.stringAtIndex(i);
    }
    return out;
}

void SettingsView::removeKey(const QString& key) {
    if (hasKey(key))
        remove(key);
}

void SettingsView::storeBoolUnlessDefault(const QString& key, bool v, bool fallback) {
    // A removed key later reads as the reader's fallback, so getter and setter must name the same
    // default; otherwise storing the default would read back as another value.
    if (v == fallback)
        removeKey(key);
    else
        storeBool(key, v);
}

void SettingsView::storeIntegerUnlessDefault(const QString& key, int64_t v, int64_t fallback) {
    if (v == fallback)
        removeKey(key);
    else
        storeInteger(key, v);
}

void SettingsView::storeTextUnlessEmpty(const QString& key, const QString& v) {
    // A reader with its own fallback then shows that: storing an empty versionString removes the
    // key, and the next read gives "1".
    if (v.isEmpty())
        removeKey(key);
    else
        storeText(key, v);
}

std::shared_ptr<TWBookmark> SettingsView::bookmarkValue(const QString& key) const {
    const QString stored = textValue(key);
    return stored.isEmpty() ? nullptr : std::make_shared<TWBookmark>(stored);
}

void SettingsView::storeBookmark(const QString& key, const std::shared_ptr<TWBookmark>& b) {
    if (b)
        storeText(key, b->saveData(0));
    else
        removeKey(key);
}

void SettingsView::storeObject(const QString& key, const std::shared_ptr<NSObject>& o) {
    // A wrapper without a handle is treated like nil, so a null object never reaches the
    // dictionary.
    if (o && o->Handle)
        setValueForKey(o->Handle, key);
    else
        removeKey(key);
}
