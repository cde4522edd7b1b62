#pragma once
// The two certificate names the settings tests sign with.
#include <QString>

inline const QString kMAS = QStringLiteral("3rd Party Mac Developer Application: Example Corp (Q1W2E3R4T5)");
inline const QString kDevID = QStringLiteral("Developer ID Application: Example Corp (Q1W2E3R4T5)");
