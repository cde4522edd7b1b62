#pragma once
// What the settings document needs of the signing subsystems: the rules on
// identity names, the known identities (registered by the identities
// subsystem; none until then), where the signing tools are, and the bundle
// cleaning before signing (registered by the signing subsystem).
#include <QString>
#include <QStringList>
#include <functional>

#include "framework/FileHandle.h"

class identityMenu {
public:
    // True when the identity's kind (its name up to the first ":", the whole
    // name without one) is a Mac App Store kind, letter case ignored.
    static bool isAppStoreCert(const QString& identity);
    // The installer identity that pairs with an application identity; empty
    // for a kind that has none.
    static QString installerIdentity(const QString& identity);
    // The first known identity whose name contains text (letter case
    // ignored); text itself when none does.
    static QString findClosestMatch(const QString& text);

    // The names of the signing identities on this system. Registered once at
    // start-up; may be called from any thread.
    using IdentityList = std::function<QStringList()>;
    static void registerIdentities(IdentityList list);
    // The registered list's names now; empty without a list.
    static QStringList knownIdentities();
};

class codeSigningFunctions {
public:
    // The macOS path of the tool when the platform root holds it, else empty.
    static QString codesignPath();
    static bool codesignAvailable();
    static bool allocateAvailable();
    static bool productBuildAvailable();
};

class Sierra {
public:
    // Cleans a bundle before signing and answers its log text; without a
    // registered cleaner nothing is done and the text is empty.
    static QString cleanContents(const fw::FileRef& folder);
    using Cleaner = std::function<QString(const fw::FileRef&)>;
    static void registerCleaner(Cleaner cleaner);
};
