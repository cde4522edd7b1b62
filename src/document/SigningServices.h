#pragma once
// What the settings document needs of the signing subsystems: the rules on
// identity names, the known identities (registered by the identities
// subsystem; none until then), where the signing tools are, and the bundle
// cleaning before signing (registered by the signing subsystem).
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "framework/FileHandle.h"

// The identity pop-up as its owners see it (the General pane, the
// preferences window, the run window); made by the identities subsystem.
class IdentityPopup : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // The full name of the chosen identity; empty when none.
    virtual QString signingIdentity() const = 0;
    // Classifies the name against the catalogue; emits changed() unless it
    // equals the shown one (letter case ignored).
    virtual void setSigningIdentity(const QString& identity) = 0;
    // Drawn without background and frames (the run window).
    virtual void setTransparent(bool transparent) = 0;
    virtual bool transparent() const = 0;
    // The kIdentityStatus value and the status line shown under the name.
    virtual int status() const = 0;
    virtual QString statusMessage() const = 0;
signals:
    void changed();
};

// The identity catalogue: one for the whole program, in memory only. It is
// rebuilt (aside, then swapped in whole) from the keychain's trusted,
// currently valid code-signing identities when a pop-up opens, when the
// show-all setting changes, and on first use; any thread may read it.
class identityMenu {
public:
    // An identity's kind: its name up to the first ":" ("Developer ID
    // Application"), the whole name without one.
    static QString kindOf(const QString& identity);
    // True when the identity's kind (its name up to the first ":", the whole
    // name without one) is a Mac App Store kind, letter case ignored: an
    // application kind for submission or a development kind.
    static bool isAppStoreCert(const QString& identity);
    // The kinds that sign applications for submission to the store
    // ("3rd Party Mac Developer Application", "Mac App Distribution", and
    // "Apple Distribution", the name the same certificate has today).
    static bool isAppStoreApplication(const QString& identity);
    // The kinds that sign debug builds ("Mac Developer", and "Apple
    // Development", its name today).
    static bool isDevelopmentIdentity(const QString& identity);
    // The installer identity that pairs with an application identity; empty
    // for a kind that has none.
    static QString installerIdentity(const QString& identity);
    // The identity for debug builds when none is stored: the first catalogue
    // name of a development kind; empty when the catalogue has none (an
    // unset identity is none, not an invalid one).
    static QString developmentIdentity();
    // The first catalogue name that contains text (letter case ignored);
    // text itself when none does.
    static QString findClosestMatch(const QString& text);
    // "<team> - <name without (team)>" for each catalogue name holding "(".
    static QStringList teamIDs();

    // The keychain's identity labels (trusted, valid now). Registered once
    // at start-up; registering forgets the catalogue.
    using IdentityList = std::function<QStringList()>;
    static void registerIdentities(IdentityList list);

    static void updateAvailableCertificates();
    // The names that sign applications (every identity while show-all is
    // on) and those that sign installers, in the keychain's order.
    static QStringList signingcertificates();
    static QStringList installerCertificates();
    // The application identities now (the catalogue, built on first use).
    static QStringList knownIdentities();
    static bool signingIdentityValid(const QString& name);
    // Whether the installer list holds the name (letter case ignored).
    static bool installerCertificateKnown(const QString& name);

    // The user default "identityMenu.showAllCertificates"; assigning a new
    // value stores it and rebuilds the catalogue.
    static bool showAllCertificates();
    static void setShowAllCertificates(bool value);

    // A new pop-up: showMacDeveloperCertificates 0 lists every identity, 1
    // leaves out "Mac Developer" ones, 2 lists only those. nullptr until the
    // identities subsystem registers its maker.
    using PopupMaker = std::function<IdentityPopup*(int showMacDeveloperCertificates, QWidget* parent)>;
    static void registerPopupMaker(PopupMaker maker);
    static IdentityPopup* makePopup(int showMacDeveloperCertificates, QWidget* parent);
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

namespace document {
// The signing services' registrations nothing has made, by name (the
// identities, the identity pop-up's maker, the cleaner).
QStringList unfilledSigningHooks();
} // namespace document
