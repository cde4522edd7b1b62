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

} // namespace MakerAddresses
