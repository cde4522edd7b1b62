#pragma once
// What a window that is to survive quitting gives the window restoration.
// A top-level QWidget implements it by also deriving from this class.
#include <QJsonValue>
#include <QString>
#include <optional>

class TWRestorableWindow {
public:
    virtual ~TWRestorableWindow() = default;

    // The window's own state to keep (a JSON object or array); nullopt is
    // stored as null.
    virtual std::optional<QJsonValue> storeData() = 0;
    // The identifier under which the restoration makes such a window again.
    virtual QString classIdentifier() = 0;
    // The stored state: an object or an array; nullopt when the stored value
    // was null or a plain value.
    virtual void restoreData(const std::optional<QJsonValue>& data) = 0;
    // Called just before a window made again by class identifier is shown.
    virtual void prepareToShow() = 0;
};
