#pragma once
// What an object implements to receive named notifications from
// twNotificationCenter. The centre holds listeners only weakly, so a
// registration never keeps a window or a document alive.
#include <QString>

#include "framework/Variant.h"

class twNotificationListener {
public:
    virtual ~twNotificationListener() = default;
    // Called on the main thread with the name as it was posted.
    virtual void notificationReceived(const QString& name, const fw::Variant& payload, const fw::Variant& poster) = 0;
};
