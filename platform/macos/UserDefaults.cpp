/*
 * Keeps each defaults domain as a dictionary in memory, backed by one property-list file. Reads go
 * through domainAt, which loads a file once and then answers from the cache. Changes go through
 * modifyDomain, which reads the file again, applies the change and saves it while holding a file
 * lock. The cache and the standard instance are globals under g_mutex, which the public methods
 * take before they call those helpers. The mutex is not recursive, so a method holding it must not
 * call another one that locks.
 */
#include "macos/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <cerrno>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/SafeFiles.h"
#include "framework/SystemLog.h"
#include "macos/Bundle.h"
#include "macos/PropertyList.h"

namespace macos {

MACOS_DEFINE_CLASS(NSUserDefaults, Object, "standardUserDefaults", "resetStandardUserDefaults", "objectForKey:",
                   "setObject:forKey:", "removeObjectForKey:", "stringForKey:", "dictionaryForKey:", "arrayForKey:",
                   "boolForKey:", "integerForKey:", "doubleForKey:", "setBool:forKey:", "setInteger:forKey:",
                   "setDouble:forKey:", "dictionaryRepresentation", "synchronize", "persistentDomainForName:",
                   "setPersistentDomain:forName:", "removePersistentDomainForName:")

const QString NSUserDefaults::NSGlobalDomain = QStringLiteral("NSGlobalDomain");

namespace {

// One domain as this process knows it, keyed by its file so that a change
// of the defaults folder (tests) never mixes two folders' domains.
struct Domain {
    // Not null once readDomain has filled the entry: a missing or damaged file gives an empty
    // dictionary, so callers of valuesOf need no check.
    Strong values;        // NSMutableDictionary
    bool damaged = false; // the file is there but is no property-list dictionary: never overwritten
};

QMutex g_mutex;
// A std::map keeps its elements in place when others are added, so a Domain reference stays good
// while another domain is loaded. Clearing the map ends it.
std::map<QString, Domain> g_domains;
Strong g_standard;

QString domainFile(const QString& name) {
    return NSUserDefaults::defaultsFolder() + QLatin1Char('/') + name + QStringLiteral(".plist");
}

// Three outcomes: no file gives an empty, writable domain; a file that can't be read or parsed
// gives an empty domain marked damaged; otherwise the file's dictionary is taken over as a mutable
// copy.
Domain readDomain(const QString& file) {
    Domain d;
    d.values = Strong::adopt(new NSMutableDictionary());
    struct stat st {};
    // lstat does not follow links, so a symbolic link whose target is gone counts as present and
    // goes on to the read, instead of passing for a domain that doesn't exist yet.
    if (::lstat(QFile::encodeName(file).constData(), &st) != 0 && errno == ENOENT)
        return d;
    const fw::CheckedRead read = fw::readRegularFile(file, NSPropertyListSerialization::kMaxBytes);
    if (read.error) {
        d.damaged = true;
        fw::systemLog(QStringLiteral("NSUserDefaults unable to read %1: %2").arg(file, read.error->message));
        return d;
    }
    id root = read.data.isEmpty() ? nullptr
                                  : NSPropertyListSerialization::propertyListWithBytes(
                                        read.data, NSPropertyListSerialization::Immutable);
    // The cast of a null root is null as well, so an empty file, a parse that yields nothing and a
    // root of another type, such as an array, all end in the branch below.
    auto* dict = dynamic_cast<NSDictionary*>(root);
    if (!dict) {
        d.damaged = true;
        fw::systemLog(QStringLiteral("NSUserDefaults %1 is no property-list dictionary; it is left as it is").arg(file));
        return d;
    }
    d.values = Strong::adopt(dict->mutableCopy());
    return d;
}

// The domain of a file, read on first use. Caller holds g_mutex.
Domain& domainAt(const QString& file) {
    auto it = g_domains.find(file);
    // A damaged result is cached too, so lookups don't read and log the same file again and again;
    // synchronize or the next change reads it afresh.
    if (it == g_domains.end())
        it = g_domains.emplace(file, readDomain(file)).first;
    return it->second;
}

NSMutableDictionary* valuesOf(Domain& d) { return static_cast<NSMutableDictionary*>(d.values.get()); }

bool writeDomain(const QString& file, Domain& d) {
    if (d.damaged)
        return false;
    // The domain is turned into bytes in full before the file is touched, so a value that can't be
    // encoded leaves the old file in place.
    QByteArray xml;
    QString why;
    if (!NSPropertyListSerialization::xmlBytes(d.values.get(), xml, &why)) {
        fw::systemLog(QStringLiteral("NSUserDefaults unable to write %1: %2").arg(file, why));
        return false;
    }
    if (auto e = fw::saveAtomically(file, xml)) {
        fw::systemLog(QStringLiteral("NSUserDefaults unable to write %1: %2").arg(file, e->message));
        return false;
    }
    return true;
}

// A read-modify-write of a domain file. The `defaults` tool writes the same
// files, so the change is made under the lock beside the file that the tool
// takes too, to the values as the file holds them now, and written before
// the lock is let go: neither side's write is lost. Caller holds g_mutex.
template <class Change>
void modifyDomain(const QString& file, Change change) {
    // The folder has to exist first, because the lock is taken beside the domain file.
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder))
        fw::systemLog(QStringLiteral("NSUserDefaults unable to create %1").arg(folder));
    const fw::FileLock lock(file);
    if (!lock.locked())
        fw::systemLog(QStringLiteral("NSUserDefaults unable to lock %1: %2").arg(file, lock.error()->message));
    Domain& d = g_domains[file];
    // Replaces the cached values, which may be older than what another process wrote. Applying the
    // change to the stale cache would write that process's keys away.
    d = readDomain(file);
    // The change returns whether the domain needs saving; false leaves the file alone.
    if (change(d))
        writeDomain(file, d);
}

// A deep, immutable copy of a property-list value; nullptr (+0), and the
// reason in why, when the value holds something no property list can, or
// text that the domain's XML file can't carry.
id propertyListCopy(const Object* value, QString& why) {
    // Goes through the same XML encoding that writeDomain uses, so one round trip both checks the
    // value and detaches the result from objects the caller may still alter.
    QByteArray xml;
    if (!NSPropertyListSerialization::xmlBytes(value, xml, &why))
        return nullptr;
    return NSPropertyListSerialization::propertyListWithBytes(xml, NSPropertyListSerialization::Immutable);
}

// The extra reference is taken while the caller holds g_mutex. Without it another thread could
// replace the value, and free it, as soon as the lock is released.
id autoreleasedCopyOf(id o) { return o ? o->retain()->autorelease() : nullptr; }

// Both candidates are checked because the name becomes a file name. An empty identifier fails the
// check and leads on to the application name, and an unusable one there to the fixed name.
QString standardDomainName() {
    const QString identifier = NSBundle::mainBundle()->bundleIdentifier();
    if (NSUserDefaults::isValidDomainName(identifier))
        return identifier;
    // A program without a bundle identifier keeps its defaults under its name.
    const QString name = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    return NSUserDefaults::isValidDomainName(name) ? name : QStringLiteral("crateloom");
}

// The leading number of a text, as Cocoa's intValue/doubleValue read it.
double leadingNumber(const QString& text) {
    // Exponents are accepted and trailing text is ignored: "12.5 MB" gives 12.5, "-3e2x" gives
    // -300 and "abc" gives 0.
    static const QRegularExpression re(QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
}

} // namespace

QString NSUserDefaults::defaultsFolder() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Catches an unset, empty or relative value alike; only an absolute path is accepted. With
    // HOME at /home/u the result is then /home/u/.config/crateloom-defaults.
    if (!base.startsWith(QLatin1Char('/'))) {
        const QString home = qEnvironmentVariable("HOME");
        base = home.isEmpty() ? QStringLiteral("/tmp") : home + QStringLiteral("/.config");
    }
    return QDir::cleanPath(base) + QStringLiteral("/crateloom-defaults");
}

bool NSUserDefaults::isValidDomainName(const QString& name) {
    // A slash would lead into another folder, and a null character would cut the path short in the
    // C calls.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

NSUserDefaults* NSUserDefaults::standardUserDefaults() {
    QMutexLocker lock(&g_mutex);
    if (!g_standard) {
        lock.unlock();
        const QString name = standardDomainName(); // outside the lock: reads the main bundle
        lock.relock();
        // Checked again because another thread may have created the instance while the lock was
        // released.
        if (!g_standard)
            g_standard = Strong::adopt(new NSUserDefaults(name));
    }
    // Retained under the lock, so that a reset on another thread can't free the instance before
    // the caller uses it.
    return static_cast<NSUserDefaults*>(g_standard.get()->retain()->autorelease());
}

void NSUserDefaults::resetStandardUserDefaults() {
    QMutexLocker lock(&g_mutex);
    g_standard = Strong();
    // Drops only the cache; the files stay, and the next access loads them again.
    g_domains.clear();
}

id NSUserDefaults::objectForKey(const QString& key) const {
    QMutexLocker lock(&g_mutex);
    if (id o = valuesOf(domainAt(domainFile(m_domain)))->objectForKey(key))
        return autoreleasedCopyOf(o);
    // Skipped when this is the global domain itself, which was searched just above.
    if (m_domain != NSGlobalDomain)
        return autoreleasedCopyOf(valuesOf(domainAt(domainFile(NSGlobalDomain)))->objectForKey(key));
    return nullptr;
}

void NSUserDefaults::setObject(id value, const QString& key) {
    // Handled before the lock is taken, since removeObjectForKey takes g_mutex itself.
    if (!value) {
        removeObjectForKey(key);
        return;
    }
    QString why;
    // Copied before locking, so an unsuitable value raises with the mutex free and no domain
    // changed.
    id copy = propertyListCopy(value, why);
    if (!copy)
        NSException::raise(NSInvalidArgumentException,
                           QStringLiteral("Attempt to insert non-property list object %1 for key %2 (%3)")
                               .arg(value->description(), key, why));
    QMutexLocker lock(&g_mutex);
    modifyDomain(domainFile(m_domain), [&](Domain& d) {
        valuesOf(d)->setObject(copy, key);
        return true;
    });
}

void NSUserDefaults::removeObjectForKey(const QString& key) {
    QMutexLocker lock(&g_mutex);
    modifyDomain(domainFile(m_domain), [&](Domain& d) {
        // Tested on the values just read from the file, so removing a key that isn't there causes
        // no write.
        if (!valuesOf(d)->objectForKey(key))
            return false;
        valuesOf(d)->removeObjectForKey(key);
        return true;
    });
}

NSString* NSUserDefaults::stringForKey(const QString& key) const {
    id o = objectForKey(key);
    if (auto* s = dynamic_cast<NSString*>(o))
        return s;
    if (auto* n = dynamic_cast<NSNumber*>(o))
        return NSString::stringWithString(n->description());
    return nullptr;
}

NSDictionary* NSUserDefaults::dictionaryForKey(const QString& key) const {
    // A value of another type fails the cast and gives nil.
    return dynamic_cast<NSDictionary*>(objectForKey(key));
}

NSArray* NSUserDefaults::arrayForKey(const QString& key) const { return dynamic_cast<NSArray*>(objectForKey(key)); }

bool NSUserDefaults::boolForKey(const QString& key) const {
    id o = objectForKey(key);
    if (auto* n = dynamic_cast<NSNumber*>(o))
        return n->boolValue();
    if (auto* s = dynamic_cast<NSString*>(o)) {
        const QString t = s->string();
        if (t.isEmpty())
            return false;
        // Only the first character decides: "yes", "True" and "7" are true, while "NO", "0", "01"
        // and " 1" are false.
        const QChar c = t.at(0);
        return c == QLatin1Char('T') || c == QLatin1Char('t') || c == QLatin1Char('Y') || c == QLatin1Char('y') ||
               (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
    }
    return false;
}

int64_t NSUserDefaults::integerForKey(const QString& key) const {
    id o = objectForKey(key);
    if (auto* n = dynamic_cast<NSNumber*>(o))
        return n->isReal() ? int64_t(n->doubleValue()) : n->longLongValue();
    if (auto* s = dynamic_cast<NSString*>(o))
        return int64_t(leadingNumber(s->string()));
    return 0;
}

double NSUserDefaults::doubleForKey(const QString& key) const {
    id o = objectForKey(key);
    if (auto* n = dynamic_cast<NSNumber*>(o))
        return n->doubleValue();
    if (auto* s = dynamic_cast<NSString*>(o))
        return leadingNumber(s->string());
    return 0.0;
}

void NSUserDefaults::setBool(bool value, const QString& key) { setObject(NSNumber::numberWithBool(value), key); }
void NSUserDefaults::setInteger(int64_t value, const QString& key) {
    setObject(NSNumber::numberWithLongLong(value), key);
}
void NSUserDefaults::setDouble(double value, const QString& key) { setObject(NSNumber::numberWithDouble(value), key); }

NSDictionary* NSUserDefaults::dictionaryRepresentation() const {
    QMutexLocker lock(&g_mutex);
    auto* out = NSMutableDictionary::dictionary();
    // The global values go in first, so that for a key in both domains this domain's value
    // replaces the global one.
    if (m_domain != NSGlobalDomain)
        for (const auto& [k, v] : valuesOf(domainAt(domainFile(NSGlobalDomain)))->entries())
            out->setObject(v.get(), k);
    for (const auto& [k, v] : valuesOf(domainAt(domainFile(m_domain)))->entries())
        out->setObject(v.get(), k);
    return out;
}

bool NSUserDefaults::synchronize() {
    QMutexLocker lock(&g_mutex);
    // Every value written is on disk already; what is left is to see what
    // other processes changed.
    bool ok = true;
    for (auto& [file, d] : g_domains) {
        // Runs before the result is combined, so a damaged domain doesn't keep the later ones from
        // being read. A file that has disappeared becomes an empty domain and counts as success.
        d = readDomain(file);
        ok = ok && !d.damaged;
    }
    return ok;
}

NSDictionary* NSUserDefaults::persistentDomainForName(const QString& name) const {
    if (!isValidDomainName(name))
        return nullptr;
    QMutexLocker lock(&g_mutex);
    const QString file = domainFile(name);
    // A missing file would otherwise come back as an empty dictionary, which the caller couldn't
    // tell from a domain that exists but holds nothing.
    if (!QFileInfo::exists(file))
        return nullptr;
    Domain& d = domainAt(file);
    if (d.damaged)
        return nullptr;
    // Copied because the cached dictionary is mutable and later changes would show through.
    return static_cast<NSDictionary*>(valuesOf(d)->copy()->autorelease());
}

void NSUserDefaults::setPersistentDomain(const NSDictionary* domain, const QString& name) {
    if (!isValidDomainName(name))
        NSException::raise(NSInvalidArgumentException, QStringLiteral("Invalid domain name \"%1\"").arg(name));
    // This text is the reason reported for a null domain, where no copy is tried and why is not
    // overwritten.
    QString why = QStringLiteral("no dictionary");
    id copy = domain ? propertyListCopy(domain, why) : nullptr;
    auto* dict = dynamic_cast<NSDictionary*>(copy);
    if (!dict)
        NSException::raise(NSInvalidArgumentException,
                           QStringLiteral("Attempt to set a non-property-list domain for %1 (%2)").arg(name, why));
    QMutexLocker lock(&g_mutex);
    modifyDomain(domainFile(name), [&](Domain& d) {
        d.values = Strong::adopt(dict->mutableCopy());
        // Must be cleared here, as writeDomain refuses damaged domains; the other setters leave
        // the mark in place.
        d.damaged = false; // replaced on purpose by the caller
        return true;
    });
}

void NSUserDefaults::removePersistentDomainForName(const QString& name) {
    if (!isValidDomainName(name))
        return;
    QMutexLocker lock(&g_mutex);
    const QString file = domainFile(name);
    // Used for its file lock and fresh read. The change returns false on both paths, because
    // saving would create the file again right after the unlink.
    modifyDomain(file, [&](Domain& d) {
        valuesOf(d)->removeAllObjects();
        if (d.damaged)
            return false; // a damaged file is left for the user to look at
        // ENOENT is no failure: the domain had no file, which is the state wanted.
        if (::unlink(QFile::encodeName(file).constData()) != 0 && errno != ENOENT)
            fw::systemLog(QStringLiteral("NSUserDefaults unable to remove %1").arg(file));
        return false;
    });
}

} // namespace macos
