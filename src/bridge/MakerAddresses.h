#pragma once
// The maker's web addresses that the standard Help menu items open. They
// are settings of the build: each release replaces these placeholders.
#include <QString>

namespace MakerAddresses {

inline const QString kWebsite = QStringLiteral("https://www.example.com/");
inline const QString kAppStorePage = QStringLiteral("macappstores://apps.example.com/developer/example");
inline const QString kFacebookPage = QStringLiteral("https://www.facebook.example.com/example");
// Share addresses end with their query key; the shared text follows, percent-encoded.
inline const QString kFacebookShare = QStringLiteral("https://www.facebook.example.com/sharer/sharer.php?u=");
inline const QString kTwitterStatus = QStringLiteral("https://twitter.example.com/home?status=");

// Where the launch's tool check sends the user for the command-line tools.
inline const QString kDeveloperToolsPage = QStringLiteral("https://developer.example.com/download/");
// The product's own page, the update feed and the name of the certificate
// that every downloaded update package must be signed with.
inline const QString kProductPage = QStringLiteral("https://www.example.com/crateloom/");
inline const QString kUpdateFeed = QStringLiteral("https://www.example.com/crateloom/updates.xml");
inline const QString kUpdateCertificateName = QStringLiteral("Developer ID Installer: Example Maker");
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

} // namespace MakerAddresses
