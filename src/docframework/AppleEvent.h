#pragma once
// What reaches the application from outside in place of an Apple event: an
// "odoc" with its files, an "rapp" (the program started again) or a "GURL"
// with its URL text. Event class and identifier are the four-letter codes.
#include <QList>
#include <QString>
#include <QMetaType>
#include <optional>

#include "framework/FileHandle.h"

struct AppleEvent {
    QString eventClass;
    QString eventID;
    // The direct parameter: a list of files ("odoc"), or a text ("GURL").
    std::optional<QList<fw::FileRef>> fileList;
    QString text;

    static AppleEvent openDocuments(QList<fw::FileRef> files) {
        return {QStringLiteral("aevt"), QStringLiteral("odoc"), std::move(files), {}};
    }
    static AppleEvent reopenApplication() { return {QStringLiteral("aevt"), QStringLiteral("rapp"), std::nullopt, {}}; }
    static AppleEvent getURL(QString url) { return {QStringLiteral("GURL"), QStringLiteral("GURL"), std::nullopt, std::move(url)}; }
};
Q_DECLARE_METATYPE(AppleEvent)
