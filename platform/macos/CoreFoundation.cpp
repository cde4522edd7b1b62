/*
 * Opens framework directories as reference-counted bundles and resolves exported constants by
 * framework and symbol name. A file URL becomes a cached CFBundle, whose base name then selects a
 * table of strings or font weights, so nothing is loaded from the directory itself. The bundle
 * cache changes at run time and is guarded by a mutex. The constant tables are built once, on
 * first use, and only read afterwards, so lookups take no lock.
 */
#include "macos/CoreFoundation.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <map>

#include "macos/NSURL.h"

namespace macos {

MACOS_DEFINE_CLASS(CFBundle, Object)

QString CFBundle::name() const { return QFileInfo(m_path).completeBaseName(); }
QString CFBundle::description() const { return QStringLiteral("CFBundle <%1>").arg(m_path); }

namespace {
QMutex g_bundlesMutex;
// Bundles, like the constants below, live for the process: the addresses
// handed out stay valid to the end.
QHash<QString, Strong>& bundles() {
    // Allocated and never deleted, so no destructor runs at exit while other code may still hold a
    // bundle. Callers must hold g_bundlesMutex while they use the returned hash.
    static auto* b = new QHash<QString, Strong>;
    return *b;
}

using Constants = std::map<QString, NSString*>; // node addresses are stable

// The string constants each stand-in framework exports, with the values
// that the stand-in's own classes use under those keys.
const std::map<QString, Constants>& exportTable() {
    static const auto* table = new std::map<QString, Constants>([] {
        // Turns literal pairs into a map from symbol to NSString. emplace keeps the first entry if
        // a symbol is listed twice.
        auto make = [](std::initializer_list<std::pair<const char*, const char*>> entries) {
            Constants c;
            for (const auto& [symbol, value] : entries)
                c.emplace(QString::fromLatin1(symbol), NSString::make(QString::fromLatin1(value))); // immortal
            return c;
        };
        // The keys must equal what CFBundle::name() yields: a path ending in Security.framework
        // gives "Security".
        std::map<QString, Constants> t;
        t[QStringLiteral("Security")] = make({
            {"kSecCodeInfoCertificates", "certificates"},
            {"kSecCodeInfoEntitlementsDict", "entitlements-dict"},
            {"kSecCodeInfoFormat", "format"},
            {"kSecCodeInfoIdentifier", "identifier"},
            {"kSecCodeInfoRequirements", "requirements"},
            {"kSecCodeInfoTeamIdentifier", "teamid"},
            {"kSecCodeInfoTime", "signing-time"},
            {"kSecCodeInfoTimestamp", "signing-timestamp"},
            {"kSecCodeInfoTrust", "trust"},
            {"kSecClass", "class"},
            {"kSecClassCertificate", "cert"},
            {"kSecClassIdentity", "idnt"},
            {"kSecAttrLabel", "labl"},
            {"kSecReturnRef", "r_Ref"},
            {"kSecMatchLimit", "m_Limit"},
            {"kSecMatchLimitAll", "m_LimitAll"},
            {"kSecMatchTrustedOnly", "m_TrustedOnly"},
            {"kSecMatchValidOnDate", "m_ValidOnDate"},
            {"kSecMatchSearchList", "m_SearchList"},
            // Certificate fields are keyed by their object identifiers.
            {"kSecOIDCommonName", "2.5.4.3"},
            {"kSecOIDOrganizationName", "2.5.4.10"},
            {"kSecOIDOrganizationalUnitName", "2.5.4.11"},
            {"kSecOIDSubjectKeyIdentifier", "2.5.29.14"},
            {"kSecOIDBasicConstraints", "2.5.29.19"},
            {"kSecOIDAuthorityKeyIdentifier", "2.5.29.35"},
            {"kSecOIDExtendedKeyUsage", "2.5.29.37"},
            {"kSecOIDX509V1ValidityNotBefore", "2.16.840.1.113741.2.1.1.1.3"},
            {"kSecOIDX509V1ValidityNotAfter", "2.16.840.1.113741.2.1.1.1.4"},
            {"kSecOIDX509V1IssuerName", "2.16.840.1.113741.2.1.1.1.5"},
            {"kSecOIDX509V1SubjectName", "2.16.840.1.113741.2.1.1.1.8"},
        });
        t[QStringLiteral("AppKit")] = make({
            {"NSFontAttributeName", "NSFont"},
            {"NSBaselineOffsetAttributeName", "NSBaselineOffset"},
            {"NSImageNameActionTemplate", "NSActionTemplate"},
            {"NSImageNameAddTemplate", "NSAddTemplate"},
            {"NSImageNameApplicationIcon", "NSApplicationIcon"},
            {"NSImageNameCaution", "NSCaution"},
            {"NSImageNameFollowLinkFreestandingTemplate", "NSFollowLinkFreestandingTemplate"},
            {"NSImageNameMenuOnStateTemplate", "NSMenuOnStateTemplate"},
            {"NSImageNameQuickLookTemplate", "NSQuickLookTemplate"},
            {"NSImageNameRefreshFreestandingTemplate", "NSRefreshFreestandingTemplate"},
            {"NSImageNameRemoveTemplate", "NSRemoveTemplate"},
            {"NSImageNameRevealFreestandingTemplate", "NSRevealFreestandingTemplate"},
            {"NSImageNameStopProgressFreestandingTemplate", "NSStopProgressFreestandingTemplate"},
            {"NSAppearanceNameAqua", "NSAppearanceNameAqua"},
            {"NSAppearanceNameVibrantDark", "NSAppearanceNameVibrantDark"},
            {"NSAppearanceNameVibrantLight", "NSAppearanceNameVibrantLight"},
        });
        t[QStringLiteral("Foundation")] = make({
            {"NSLocaleIdentifier", "locale:id"},
        });
        // The umbrella framework re-exports AppKit's and Foundation's symbols.
        Constants cocoa;
        // Must run after both parts are filled, because t[] would quietly create an empty entry
        // for a missing one. Only the pointers are copied, so NSFontAttributeName is the same
        // NSString object through AppKit and Cocoa, though each map has its own slot holding it.
        for (const char* part : {"AppKit", "Foundation"})
            for (const auto& [symbol, value] : t[QString::fromLatin1(part)])
                cocoa.emplace(symbol, value);
        t[QStringLiteral("Cocoa")] = std::move(cocoa);
        return t;
    }());
    return *table;
}

// The CGFloat constants: AppKit's font weights, exported by AppKit and the umbrella.
const std::map<QString, std::map<QString, CGFloat>>& floatTable() {
    static const auto* table = new std::map<QString, std::map<QString, CGFloat>>([] {
        const std::map<QString, CGFloat> weights = {
            {QStringLiteral("NSFontWeightUltraLight"), -0.8}, {QStringLiteral("NSFontWeightThin"), -0.6},
            {QStringLiteral("NSFontWeightLight"), -0.4},      {QStringLiteral("NSFontWeightRegular"), 0.0},
            {QStringLiteral("NSFontWeightMedium"), 0.23},     {QStringLiteral("NSFontWeightSemibold"), 0.3},
            {QStringLiteral("NSFontWeightBold"), 0.4},        {QStringLiteral("NSFontWeightHeavy"), 0.56},
            {QStringLiteral("NSFontWeightBlack"), 0.62},
        };
        // Each framework gets its own copy of the weights, so the same symbol has equal values but
        // different addresses in the two.
        return std::map<QString, std::map<QString, CGFloat>>{{QStringLiteral("AppKit"), weights},
                                                              {QStringLiteral("Cocoa"), weights}};
    }());
    return *table;
}

// Returns the address of the stored value rather than the value, so NSFontWeightRegular, which is
// 0.0, stays distinct from an unknown symbol, which gives null.
const CGFloat* lookupFloat(const QString& framework, const QString& symbol) {
    const auto& table = floatTable();
    const auto f = table.find(framework);
    if (f == table.end())
        return nullptr;
    const auto s = f->second.find(symbol);
    return s == f->second.end() ? nullptr : &s->second;
}

// The result points at the map's slot, not at the string, which matches how an exported NSString*
// variable is read. It is null if either the framework or the symbol is unknown.
NSString* const* lookup(const QString& framework, const QString& symbol) {
    const auto& table = exportTable();
    const auto f = table.find(framework);
    if (f == table.end())
        return nullptr;
    const auto s = f->second.find(symbol);
    return s == f->second.end() ? nullptr : &s->second;
}
} // namespace

// Returns null for a null URL, a non-file URL or a path that is not an existing directory.
// Otherwise the caller owns one reference and gives it back with CFRelease. The allocator is
// ignored.
CFBundleRef CFBundleCreate(CFAllocatorRef, const NSURL* url) {
    if (!url || !url->isFileURL())
        return nullptr;
    // Cleaning lets /a/./B.framework/ and /a/B.framework share one cache entry. It also drops the
    // trailing slash, which would otherwise leave CFBundle::name() empty.
    const QString path = QDir::cleanPath(url->path());
    if (!QFileInfo(path).isDir())
        return nullptr;
    // Held until return, because another thread's insertion could rehash the table and invalidate
    // the reference taken below.
    QMutexLocker lock(&g_bundlesMutex);
    Strong& b = bundles()[path];
    // operator[] has just inserted an empty Strong if the path is new, so the bundle is created
    // once per path.
    if (!b)
        b = Strong::adopt(new CFBundle(path));
    // This extra reference belongs to the caller. The cache keeps its own, so a balanced CFRelease
    // never destroys the bundle.
    return static_cast<CFBundleRef>(b->retain());
}

void CFRelease(const Object* object) {
    if (object)
        const_cast<Object*>(object)->release();
}

// The caller must know the symbol's type: the address is an NSString** for a string constant and a
// CGFloat* for a font weight. For AppKit, NSFontAttributeName gives a slot whose string is
// "NSFont", while NSFontWeightBold gives the address of 0.4. The storage is shared by the whole
// process, so it must not be written to, although the const is cast away.
void* CFBundleGetDataPointerForName(CFBundleRef bundle, const NSString* symbolName) {
    if (!bundle || !symbolName)
        return nullptr;
    if (NSString* const* string = lookup(bundle->name(), symbolName->string()))
        return const_cast<NSString**>(string);
    // Reached only when no string matches; it yields null if the float table has no match either.
    return const_cast<CGFloat*>(lookupFloat(bundle->name(), symbolName->string()));
}

// Reads the slot for callers that have no bundle and want the string itself. The string belongs to
// the table, so it is not the caller's to release.
NSString* exportedStringConstant(const QString& framework, const QString& symbol) {
    NSString* const* p = lookup(framework, symbol);
    return p ? *p : nullptr;
}

} // namespace macos
