#pragma once
// Foundation's locale class of the stand-in; names come from ICU's locale data.
#include <QString>

#include "macos/Runtime.h"

namespace macos {

// The key under which a locale names a locale identifier; the key's
// Core Foundation spelling names it too.
extern const QString NSLocaleIdentifier;
extern const QString kCFLocaleIdentifierKey;

class NSLocale : public Object {
    MACOS_CLASS(NSLocale)
public:
    // Autoreleased; a locale is made for any identifier, as Foundation does.
    static NSLocale* localeWithLocaleIdentifier(const QString& identifier);
    // The user's locale, from the process's language settings.
    static NSLocale* currentLocale();

    QString localeIdentifier() const { return m_identifier; }
    // The name of the value, read as a locale identifier or as the English
    // name of a language ("English"), in the language of this locale; an
    // empty text when the key is no identifier key or the value names no
    // language that the locale data knows ("Base").
    QString displayNameForKey(const QString& key, const QString& value) const;

    QString description() const override { return m_identifier; }
    bool isEqual(const Object* o) const override;
    id copy() const override { return const_cast<NSLocale*>(this)->retain(); }

private:
    explicit NSLocale(QString identifier);
    QString m_identifier;
};

} // namespace macos
