#include "document/documentTypeSettings.h"

QString documentTypeSettings::iconFileName() const {
    const auto b = iconFile();
    return b ? b->name() : QString();
}

std::shared_ptr<TWBookmark> documentTypeSettings::iconFile() const {
    const QString stored = textValue(QStringLiteral("iconFile"));
    return stored.isEmpty() ? nullptr : std::make_shared<TWBookmark>(stored);
}

void documentTypeSettings::iconFile(const std::shared_ptr<TWBookmark>& b) {
    if (b)
        storeText(QStringLiteral("iconFile"), b->saveData(0));
    else
        removeKey(QStringLiteral("iconFile"));
}
