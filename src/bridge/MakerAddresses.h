#pragma once
// The maker's web addresses that the standard Help menu items open. They
// are settings of the build: each release replaces these placeholders.
#include <QString>

namespace MakerAddresses {

inline const QString kWebsite = QStringLiteral("https://www.example.com/");
inline const QString kAppStorePage = QStringLiteral("macappstores://apps.example.com/developer/example");
inline const QString kFacebookPage = QStringLiteral("https://www.facebook.example.com/example");
// Share addresses end with their query key; the shared text follows, percent-encoded.
inline const QString kFacebookShare = QStringLiteral("https://www.facebook.example.com/sharer.php?u=");
inline const QString kTwitterStatus = QStringLiteral("https://twitter.example.com/home?status=");

// Where the launch's tool check sends the user for the command-line tools.
inline const QString kDeveloperToolsPage = QStringLiteral("https://developer.example.com/download/");
// The product's own page, the update feed and the name of the certificate
// that every downloaded update package must be signed with.
inline const QString kProductPage = QStringLiteral("https://www.example.com/crateloom/");
inline const QString kUpdateFeed = QStringLiteral("https://updates.example.com/crateloom/Crateloom.v7Update");
inline const QString kUpdateCertificateName = QStringLiteral("Developer ID Installer: Example Maker");
// The update feed's Ed25519 public key (the raw 32 bytes in Base64): only the
// holder of its private key, kept by the feed's writer, can sign a feed the
// program accepts.
inline const QString kUpdateFeedPublicKey = QStringLiteral("LrwrKSMqzLWA5P6+uK2YKtUcTNVmNBt1lgBZ9DVsoag=");
// The SHA-256 fingerprint (hex) of the certificate that signs update
// packages; empty: any certificate with the expected name that the system
// trusts.
inline const QString kUpdatePackageFingerprint = QString();
// Where error reports and feedback are mailed (the setting
// "supportEmailAddress" replaces it).
inline const QString kSupportEmail = QStringLiteral("support@example.com");
// The outside disk-image tool's page, offered while it is not installed.
inline const QString kDMGCanvasPage = QStringLiteral("https://www.example.com/dmgcanvas/");
// The store page of Xcode and the article on the developer certificates'
// issuer, offered by the disk-image signer's identity selector.
inline const QString kXcodeStorePage = QStringLiteral("macappstores://apps.example.com/app/xcode");
inline const QString kIssuerCertificateArticle = QStringLiteral("https://www.example.com/crateloom/support/invalid-issuer/");
// The domain that ends the what's-new notification's text.
inline const QString kWebsiteDomain = QStringLiteral("example.com");


// --- The promotion items -----------------------------------------------------
// The maker's account on the short-message service, its page and the name
// its Follow help tag shows.
inline const QString kTwitterPage = QStringLiteral("https://twitter.example.com/example");
inline const QString kTwitterAccount = QStringLiteral("example");
// The store page of the maker's applications, for the store edition.
inline const QString kStoreArtistPage = QStringLiteral("macappstores://itunes.example.com/us/artist/example/id000000000?mt=12");
// The two review sites of the promotion popover: title, page.
inline const QString kReviewSite1Title = QStringLiteral("Mac Software Reviews");
inline const QString kReviewSite1Page = QStringLiteral("https://reviews.example.com/crateloom/");
inline const QString kReviewSite2Title = QStringLiteral("App Review Board");
inline const QString kReviewSite2Page = QStringLiteral("https://appboard.example.org/crateloom/");
// The mailing list's site: its sign-up page, thank-you page and cancel
// action are paths under it.
inline const QString kMailingListSite = QStringLiteral("https://www.example.com/");
// The what's-new site: its check and page are paths under it.
inline const QString kWhatsNewSite = QStringLiteral("https://www.example.com/");
// The product the Help menu advertises.
inline const QString kAdvertisedPage = QStringLiteral("https://www.example.com/pictavel/");

} // namespace MakerAddresses
