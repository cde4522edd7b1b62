/*
 * Wraps Foundation's locale objects and asks them for display names. The two factories first check
 * that the NSLocale class exists and give nullptr without it; the instance methods reach the Cocoa
 * object through target, which raises on an empty binding. The current locale is shared by all
 * callers under one mutex.
 */
#include "bridge/NSLocale.h"

#include <QMutex>
#include <QMutexLocker>

#include "bridge/ObjCGuard.h"
#include "framework/Exceptions.h"
#include "macos/Locale.h"

namespace {
// Checks the handle before the guard runs, so an empty binding raises an error that names the
// selector.
const macos::NSLocale* target(const NSLocale& l, const char* selector) {
    if (!l.Handle)
        throw fw::NilObjectException(QStringLiteral("NSLocale.%1").arg(QLatin1String(selector)));
    return objcGuard([&] { return macos::messageTarget<macos::NSLocale>(l.Handle, selector); });
}

bool hasLocaleClass() { return macos::NSClassFromString(QStringLiteral("NSLocale")) != nullptr; }

// The current locale, kept once found; threads other than the main one ask too.
QMutex g_currentMutex;
// Never released: it serves for the life of the process.
NSLocaleRef& g_current = *new NSLocaleRef;
} // namespace

NSLocaleRef NSLocale::localeWithLocaleIdentifier(const QString& identifier) {
    if (!hasLocaleClass())
        return nullptr;
    macos::id locale = objcGuard([&] { return static_cast<macos::id>(macos::NSLocale::localeWithLocaleIdentifier(identifier)); });
    return locale ? std::make_shared<NSLocale>(locale, true) : nullptr;
}

NSLocaleRef NSLocale::currentLocale() {
    // Held through the lookup as well, so threads that arrive together on the first call get the
    // same binding.
    QMutexLocker lock(&g_currentMutex);
    if (g_current)
        return g_current;
    if (!hasLocaleClass())
        return nullptr;
    macos::id locale = objcGuard([] { return static_cast<macos::id>(macos::NSLocale::currentLocale()); });
    // A nil answer is not stored, so the next call asks again.
    if (locale)
        g_current = std::make_shared<NSLocale>(locale, true);
    return g_current;
}

QString NSLocale::displayNameForKey(const QString& key, const QString& value) const {
    const auto* l = target(*this, "displayNameForKey:value:");
    const QString name = objcGuard([&] { return l->displayNameForKey(key, value); });
    return name.isEmpty() ? value : name;
}

QString NSLocale::localizedName(const QString& name) const {
    QString code = name;
    // In "en.lproj" the suffix is found at 2 and removing its 6 characters leaves "en"; a plain
    // "en" passes unchanged.
    const qsizetype at = code.indexOf(QLatin1String(".lproj"), 0, Qt::CaseInsensitive);
    if (at >= 0)
        code.remove(at, 6);
    return displayNameForKey(QStringLiteral("kCFLocaleIdentifierKey"), code);
}

QString NSLocale::localeIdentifier() const {
    const auto* l = target(*this, "localeIdentifier");
    return objcGuard([&] { return l->localeIdentifier(); });
}
