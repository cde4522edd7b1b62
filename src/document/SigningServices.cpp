/*
 * Sorts the signing identities supplied by a registered callback into application and installer
 * lists, and answers questions about identity names, tool paths and bundle cleaning. One registry
 * holds the three callbacks and the current catalogue behind a mutex. A refresh copies the
 * callback out, builds a new catalogue without the lock and then swaps it in; the first read
 * triggers a refresh if there is none. Until the callbacks are registered, the lists are empty, no
 * pop-up is made and cleaning returns empty text.
 */
#include "document/SigningServices.h"

#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <memory>
#include <array>

#include "macos/PlatformRoot.h"
#include "services/Preferences.h"

namespace {

// The lists keep the order for display, while the lower-case sets answer membership without a
// scan. Both are filled through addTo, which keeps them in step.
struct Catalogue {
    QStringList signing, installer;
    QSet<QString> signingKeys, installerKeys; // lower case
};

// The mutex guards the other fields. A published catalogue is const, so a reader that copied the
// pointer can go on using it without the lock while a refresh installs another.
struct Registry {
    QMutex mutex;
    identityMenu::IdentityList identities;
    identityMenu::PopupMaker popupMaker;
    Sierra::Cleaner cleaner;
    std::shared_ptr<const Catalogue> catalogue; // null until the first refresh
};

const QString kShowAllKey = QStringLiteral("identityMenu.showAllCertificates");

// Names that differ in letter case alone count as duplicates: the first spelling is kept and later
// ones are dropped.
void addTo(QStringList& names, QSet<QString>& keys, const QString& name) {
    const QString key = name.toLower();
    if (keys.contains(key))
        return;
    keys.insert(key);
    names << name;
}

bool beginsWith(const QString& name, const char* text) { return name.startsWith(QLatin1String(text), Qt::CaseInsensitive); }

Registry& registry() {
    // Built on first call, so a registration made during static initialisation elsewhere still
    // finds a constructed registry.
    static Registry r;
    return r;
}

std::shared_ptr<const Catalogue> catalogue() {
    {
        QMutexLocker lock(&registry().mutex);
        if (registry().catalogue)
            return registry().catalogue;
    }
    // Called after the first lock is released, because the refresh takes the same non-recursive
    // mutex and would otherwise deadlock.
    identityMenu::updateAvailableCertificates();
    QMutexLocker lock(&registry().mutex);
    // A registration between the two steps forgets the new one: answer empty.
    return registry().catalogue ? registry().catalogue : std::make_shared<const Catalogue>();
}

bool toolExists(const QString& macPath) { return QFileInfo(macos::platformPath(macPath)).isFile(); }

} // namespace

namespace {

// Compares the whole kind, not a prefix: "Mac Developer: Example" matches "Mac Developer", but
// "Mac Developer Extra: Example" does not.
bool kindIsOneOf(const QString& identity, std::initializer_list<const char*> kinds) {
    const QString kind = identityMenu::kindOf(identity);
    for (const char* k : kinds)
        if (kind.compare(QLatin1String(k), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

QString identityMenu::kindOf(const QString& identity) {
    // The cut is at the first colon, so further colons stay in the name part and do not affect the
    // kind.
    const qsizetype colon = identity.indexOf(QLatin1Char(':'));
    return colon < 0 ? identity : identity.left(colon);
}

bool identityMenu::isAppStoreApplication(const QString& identity) {
    return kindIsOneOf(identity, {"3rd Party Mac Developer Application", "Mac App Distribution", "Apple Distribution"});
}

bool identityMenu::isDevelopmentIdentity(const QString& identity) {
    return kindIsOneOf(identity, {"Mac Developer", "Apple Development"});
}

bool identityMenu::isAppStoreCert(const QString& identity) {
    return isAppStoreApplication(identity) || isDevelopmentIdentity(identity);
}

QString identityMenu::installerIdentity(const QString& identity) {
    // An "Apple Distribution" application pairs with the store's installer
    // identity, as a "3rd Party Mac Developer Application" does.
    static const std::array<std::pair<QString, QString>, 4> pairs{{
        {QStringLiteral("3rd Party Mac Developer Application"), QStringLiteral("3rd Party Mac Developer Installer: ")},
        {QStringLiteral("Apple Distribution"), QStringLiteral("3rd Party Mac Developer Installer: ")},
        {QStringLiteral("Developer ID Application"), QStringLiteral("Developer ID Installer: ")},
        {QStringLiteral("Mac App Distribution"), QStringLiteral("Mac Installer Distribution: ")},
    }};
    const qsizetype colon = identity.indexOf(QLatin1Char(':'));
    // Without a colon there is no name to carry over to the installer identity, so no pair can be
    // formed.
    if (colon < 0)
        return {};
    const QString kind = identity.left(colon);
    for (const auto& [application, installer] : pairs)
        if (kind.compare(application, Qt::CaseInsensitive) == 0)
            return installer + identity.mid(colon + 1).trimmed();
    return {};
}

QString identityMenu::developmentIdentity() {
    // The colon test is needed as well, since kindOf returns a name without one whole: a bare "Mac
    // Developer" would otherwise pass as an identity.
    for (const QString& name : signingcertificates())
        if (isDevelopmentIdentity(name) && name.contains(QLatin1Char(':')))
            return name;
    return {};
}

void identityMenu::updateAvailableCertificates() {
    IdentityList scan;
    {
        QMutexLocker lock(&registry().mutex);
        // The callback is copied under the lock and called outside it, so a slow scan does not
        // block readers and the callback may itself use the catalogue.
        scan = registry().identities;
    }
    // Read once before the loop, so one scan cannot mix the filtered and the unfiltered rules.
    const bool showAll = showAllCertificates();
    auto built = std::make_shared<Catalogue>();
    for (const QString& label : scan ? scan() : QStringList()) {
        if (showAll) {
            addTo(built->signing, built->signingKeys, label);
            // With show-all on, an installer label lands in both lists; in the filtered branch
            // below it goes to the installer list alone.
            if (label.contains(QLatin1String("installer"), Qt::CaseInsensitive))
                addTo(built->installer, built->installerKeys, label);
            continue;
        }
        const QString kind = kindOf(label);
        const auto is = [&](const char* k) { return kind.compare(QLatin1String(k), Qt::CaseInsensitive) == 0; };
        if (is("Developer ID Installer") || is("3rd Party Mac Developer Installer") || is("Mac Installer Distribution"))
            addTo(built->installer, built->installerKeys, label);
        else if (is("iPhone Developer") || is("iPhone Distribution") || beginsWith(label, "com.apple."))
            continue;
        else
            addTo(built->signing, built->signingKeys, label);
    }
    QMutexLocker lock(&registry().mutex);
    // The finished catalogue replaces the old one in a single step, so readers see either the
    // earlier lists or the new ones, never a half-filled state.
    registry().catalogue = std::move(built);
}

QStringList identityMenu::signingcertificates() { return catalogue()->signing; }
QStringList identityMenu::installerCertificates() { return catalogue()->installer; }
QStringList identityMenu::knownIdentities() { return signingcertificates(); }

bool identityMenu::signingIdentityValid(const QString& name) {
    return catalogue()->signingKeys.contains(name.toLower());
}

bool identityMenu::installerCertificateKnown(const QString& name) {
    return catalogue()->installerKeys.contains(name.toLower());
}

QString identityMenu::findClosestMatch(const QString& text) {
    for (const QString& name : signingcertificates())
        if (name.contains(text, Qt::CaseInsensitive))
            return name;
    return text;
}

QStringList identityMenu::teamIDs() {
    QStringList out;
    for (const QString& name : signingcertificates()) {
        const qsizetype open = name.indexOf(QLatin1Char('('));
        if (open < 0)
            continue;
        // For "Apple Development: Example (AB12)" this leaves "AB12)", and the cut at the closing
        // bracket gives "AB12". Removing "(AB12)" from the name and trimming then yields "AB12 -
        // Apple Development: Example".
        QString team = name.mid(open + 1);
        if (const qsizetype next = team.indexOf(QLatin1Char('(')); next >= 0)
            team = team.left(next);
        if (const qsizetype close = team.indexOf(QLatin1Char(')')); close >= 0)
            team = team.left(close);
        QString rest = name;
        const QString wrapped = QLatin1Char('(') + team + QLatin1Char(')');
        if (const qsizetype at = rest.indexOf(wrapped, 0, Qt::CaseInsensitive); at >= 0)
            rest.remove(at, wrapped.size());
        out << team + QStringLiteral(" - ") + rest.trimmed();
    }
    return out;
}

void identityMenu::registerIdentities(IdentityList list) {
    QMutexLocker lock(&registry().mutex);
    registry().identities = std::move(list);
    // Dropping the catalogue makes the next read scan with the new callback instead of serving
    // names from the old one.
    registry().catalogue.reset();
}

bool identityMenu::showAllCertificates() { return Preferences::boolForKey(kShowAllKey); }

void identityMenu::setShowAllCertificates(bool value) {
    if (value == showAllCertificates())
        return;
    Preferences::setBoolforKey(kShowAllKey, value);
    // Rebuilds at once in the calling thread, after the setting is stored, because the refresh
    // reads it back from the preferences.
    updateAvailableCertificates();
}

void identityMenu::registerPopupMaker(PopupMaker maker) {
    QMutexLocker lock(&registry().mutex);
    registry().popupMaker = std::move(maker);
}

IdentityPopup* identityMenu::makePopup(int showMacDeveloperCertificates, QWidget* parent) {
    PopupMaker maker;
    {
        QMutexLocker lock(&registry().mutex);
        // As in the refresh, the maker is copied out first: building a pop-up may call back into
        // functions that take this mutex.
        maker = registry().popupMaker;
    }
    return maker ? maker(showMacDeveloperCertificates, parent) : nullptr;
}

QString codeSigningFunctions::codesignPath() {
    const QString path = QStringLiteral("/usr/bin/codesign");
    // The check goes through the platform root, but the returned text is the plain macOS path, not
    // the translated one.
    return toolExists(path) ? path : QString();
}

bool codeSigningFunctions::codesignAvailable() { return toolExists(QStringLiteral("/usr/bin/codesign")); }
bool codeSigningFunctions::allocateAvailable() { return toolExists(QStringLiteral("/usr/bin/codesign_allocate")); }
bool codeSigningFunctions::productBuildAvailable() { return toolExists(QStringLiteral("/usr/bin/productbuild")); }

QString Sierra::cleanContents(const fw::FileRef& folder) {
    Cleaner cleaner;
    {
        QMutexLocker lock(&registry().mutex);
        cleaner = registry().cleaner;
    }
    // Runs without the lock held, so a long cleaning does not hold up catalogue reads, and
    // replacing the cleaner meanwhile does not disturb the copy in use.
    return cleaner ? cleaner(folder) : QString();
}

void Sierra::registerCleaner(Cleaner cleaner) {
    QMutexLocker lock(&registry().mutex);
    registry().cleaner = std::move(cleaner);
}

namespace document {
// Looks at the three callbacks under one lock, so the answer describes a single moment. An empty
// list means that all three are registered; a missing catalogue is not reported, since it is built
// on demand.
QStringList unfilledSigningHooks() {
    QMutexLocker lock(&registry().mutex);
    QStringList empty;
    if (!registry().identities)
        empty << QStringLiteral("identityMenu identities");
    if (!registry().popupMaker)
        empty << QStringLiteral("identityMenu popupMaker");
    if (!registry().cleaner)
        empty << QStringLiteral("Sierra cleaner");
    return empty;
}
} // namespace document
