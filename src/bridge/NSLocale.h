#pragma once
// The system's binding of the platform's NSLocale.
#include <QString>
#include <memory>

#include "bridge/NSObject.h"

// The binding of a Foundation locale: names languages for the user.
class NSLocale : public NSObject {
public:
    using NSObject::NSObject;

    // nullptr when the platform gives no locale.
    static std::shared_ptr<NSLocale> localeWithLocaleIdentifier(const QString& identifier);
    // The user's locale, asked once and kept for the life of the process.
    static std::shared_ptr<NSLocale> currentLocale();

    // The platform's name of the value under the key, or the value itself
    // when the platform has none. fw::NilObjectException on an empty binding.
    virtual QString displayNameForKey(const QString& key, const QString& value) const;
    // A language folder's name ("en.lproj") or a language code, named.
    virtual QString localizedName(const QString& name) const;
    QString localeIdentifier() const;
};

using NSLocaleRef = std::shared_ptr<NSLocale>;
