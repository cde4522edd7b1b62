#pragma once
// Foundation's user defaults of the stand-in. Every domain is one XML
// property list, $XDG_CONFIG_HOME/crateloom-defaults/<domain>.plist
// (~/.config when the variable is unset), the same files the `defaults`
// tool reads and deletes. A value written is visible to the whole process at
// once and goes to its file straight away; synchronize reads back what other
// processes (the `defaults` tool) changed. Callable from any thread.
#include <QString>

#include "macos/Foundation.h"

namespace macos {

class NSUserDefaults : public Object {
    MACOS_CLASS(NSUserDefaults)
public:
    static const QString NSGlobalDomain;

    // The defaults of the running application: its domain is the main
    // bundle's identifier (the program's name when it has none); lookups fall
    // back to the global domain.
    static NSUserDefaults* standardUserDefaults();
    // Forgets the standard instance, so that the next one follows the main bundle again.
    static void resetStandardUserDefaults();
    // The folder of the domain files.
    static QString defaultsFolder();
    // Whether a name can name a domain (one plain file name).
    static bool isValidDomainName(const QString& name);

    QString domainName() const { return m_domain; }

    // Autoreleased; nil when neither the domain nor the global domain has the key.
    id objectForKey(const QString& key) const;
    // Stores a copy; a nil value removes the key. A value that no property
    // list can hold raises NSInvalidArgumentException and stores nothing.
    void setObject(id value, const QString& key);
    void removeObjectForKey(const QString& key);

    NSString* stringForKey(const QString& key) const; // strings, and numbers as text; else nil
    NSDictionary* dictionaryForKey(const QString& key) const;
    NSArray* arrayForKey(const QString& key) const;
    // Numbers by value; strings as Cocoa reads them ("YES", "true", "1"); else NO.
    bool boolForKey(const QString& key) const;
    int64_t integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    void setBool(bool value, const QString& key);
    void setInteger(int64_t value, const QString& key);
    void setDouble(double value, const QString& key);

    // The global domain merged with this one (autoreleased).
    NSDictionary* dictionaryRepresentation() const;
    // Reads every domain in use again from its file. False when a domain
    // could not be written or read back.
    bool synchronize();

    // A domain as its file holds it (autoreleased); nil when there is none.
    NSDictionary* persistentDomainForName(const QString& name) const;
    void setPersistentDomain(const NSDictionary* domain, const QString& name);
    void removePersistentDomainForName(const QString& name);

private:
    explicit NSUserDefaults(QString domain) : m_domain(std::move(domain)) {}
    QString m_domain;
};

} // namespace macos
