#pragma once
// User notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Where there is no
// such service every operation does nothing. A click on a delivered
// notification reaches didActivateNotification, taken only from the
// service itself and only for a notification this process delivered.
// Main thread only.
#include <QString>
#include <cstdint>
#include <functional>

namespace NSUserNotificationCenter {

// One notification. The desktop's service has no reply field and no
// content image: those read empty and ignore what they are given.
class NSUserNotification {
public:
    QString title() const { return m_title; }
    void setTitle(const QString& v) { m_title = v; }
    QString subtitle() const { return m_subtitle; }
    void setSubtitle(const QString& v) { m_subtitle = v; }
    QString informativeText() const { return m_text; }
    void setInformativeText(const QString& v) { m_text = v; }
    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& v) { m_identifier = v; }
    QString soundName() const { return m_sound; }
    void setSoundName(const QString& v) { m_sound = v; }
    bool presented() const { return m_presented; }
    bool hasActionButton() const { return m_hasAction; }
    void setHasActionButton(bool v) { m_hasAction = v; }
    QString actionButtonTitle() const { return m_actionTitle; }
    void setActionButtonTitle(const QString& v) { m_actionTitle = v; }
    QString otherButtonTitle() const { return m_otherTitle; }
    void setOtherButtonTitle(const QString& v) { m_otherTitle = v; }
    // 1: the notification itself was clicked, 2: its action button; 0 before.
    int32_t activationType() const { return m_activation; }
    QString responsePlaceholder() const { return {}; }
    void setResponsePlaceholder(const QString&) {}
    bool hasReplyButton() const { return false; }
    void setHasReplyButton(bool) {}
    QString responseString() const { return {}; }

    // The service's number of the notification once delivered; 0 before.
    uint32_t deliveredId() const { return m_id; }

private:
    friend void deliverNotification(NSUserNotification& notification);
    friend class Delegate;
    QString m_title, m_subtitle, m_text, m_identifier, m_sound, m_actionTitle, m_otherTitle;
    bool m_presented = false;
    bool m_hasAction = true;
    int32_t m_activation = 0;
    uint32_t m_id = 0;
};

// Whether the service has an owner or can be started; asked once per process.
bool available();
// Asks shouldPresentNatification (when set; false keeps it back), then
// shows the notification: the title as the summary, the subtitle and the
// text as the body, with a "default" action.
void deliverNotification(NSUserNotification& notification);
// Closes every notification this process delivered.
void removeAllDeliveredNotifications();
// How many delivered notifications are still open.
int deliveredCount();

// The delegates, read at each event.
extern std::function<bool(const NSUserNotification&)> shouldPresentNatification;
extern std::function<bool(const NSUserNotification&)> didActivateNotification;

} // namespace NSUserNotificationCenter
