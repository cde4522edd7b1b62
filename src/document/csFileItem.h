#pragma once
// One element of an older edition's per-file cleaning list ("cleanTheseFiles").
#include <QString>

#include "document/SettingsView.h"

class csFileItem : public SettingsView {
public:
    using SettingsView::SettingsView;

    // fw::KeyNotFoundException when the element has no text under "relativePath".
    QString relativePath() const;
    void relativePath(const QString& v) { storeText(QStringLiteral("relativePath"), v); }
    // 0 every build, 1 Mac App Store only, 2 other builds only.
    int64_t target() const { return integerValue(QStringLiteral("target"), 0); }
    void target(int64_t v) { storeInteger(QStringLiteral("target"), v); }
};
