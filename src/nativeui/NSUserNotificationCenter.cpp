/*
 * Sends notifications to the desktop's service over the session bus and routes its signals back to
 * the program. deliverNotification asks the presentation hook, starts listening, makes a blocking
 * call and files a copy of the notification under the number the service returns. That shared map
 * links the two directions: handleMessage looks up a signal's number there, then drops the entry
 * on a close or passes a copy to the activation hook on a click. An unknown number is ignored.
 */
#include "nativeui/NSUserNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>
#include <map>
#include <optional>

namespace NSUserNotificationCenter {

std::function<bool(const NSUserNotification&)> shouldPresentNatification;
std::function<bool(const NSUserNotification&)> didActivateNotification;

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kTimeoutMs = 3000;

std::map<uint32_t, NSUserNotification>& delivered() {
    static std::map<uint32_t, NSUserNotification> d;
    return d;
}

// Empty when the bus or the owner can't be had. The owner is looked up again for every signal that
// gets this far, so a restarted service is recognised under its new bus name.
QString serviceOwner(const QDBusConnection& bus) {
    if (!bus.interface())
        return {};
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(kService);
    return owner.isValid() ? owner.value() : QString();
}

} // namespace

// Receives the service's signals; each is checked for its sender and shape.
class Delegate : public QObject {
    Q_OBJECT
public:
    static Delegate& shared() {
        static Delegate* d = new Delegate();
        return *d;
    }
    // Connects once however often it is called; a second connection would run the slot twice for
    // one signal.
    void listen() {
        if (m_listening)
            return;
        m_listening = true;
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The empty service name matches any sender, so handleMessage has to compare the sender
        // itself.
        bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(handleMessage(QDBusMessage)));
        bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(handleMessage(QDBusMessage)));
    }

public slots:
    void handleMessage(const QDBusMessage& message) {
        const QList<QVariant> args = message.arguments();
        if (args.size() < 2 || args[0].metaType() != QMetaType::fromType<uint>())
            return;
        // Only the service itself speaks for its notifications: any peer on
        // the bus could send the same signal.
        if (message.service().isEmpty() || message.service() != serviceOwner(QDBusConnection::sessionBus()))
            return;
        const uint32_t id = args[0].toUInt();
        auto it = delivered().find(id);
        if (it == delivered().end())
            return;
        if (message.member() == QLatin1String("NotificationClosed")) {
            delivered().erase(it);
            return;
        }
        if (message.member() != QLatin1String("ActionInvoked") || args[1].metaType() != QMetaType::fromType<QString>())
            return;
        // A copy, so the handler may remove delivered notifications without pulling this one away;
        // the stored entry keeps activation 0.
        NSUserNotification n = it->second;
        n.m_activation = args[1].toString() == QLatin1String("default") ? 1 : 2;
        if (didActivateNotification)
            didActivateNotification(n);
    }

private:
    bool m_listening = false;
};


bool available() {
    static std::optional<bool> known;
    if (known)
        return *known;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bool present = false;
    if (bus.isConnected() && bus.interface()) {
        // An invalid reply counts as absent, and that answer too is kept for the life of the
        // process.
        const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(kService);
        present = owned.isValid() && owned.value();
        if (!present) {
            const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
            present = activatable.isValid() && activatable.value().contains(kService);
        }
    }
    known = present;
    return present;
}

void deliverNotification(NSUserNotification& notification) {
    if (!available())
        return;
    if (shouldPresentNatification && !shouldPresentNatification(notification))
        return;
    // Connected before the call goes out, so a signal sent right after the reply isn't missed.
    Delegate::shared().listen();
    QStringList body;
    // Empty parts are skipped so that no stray line break appears: subtitle "Ready" with no text
    // gives "Ready", with text "Done" it gives two lines.
    for (const QString& part : {notification.subtitle(), notification.informativeText()})
        if (!part.isEmpty())
            body << part;
    // The list alternates key and label: "default" is the key that comes back in ActionInvoked,
    // the second string is what the user may see.
    QStringList actions{QStringLiteral("default"),
                        notification.actionButtonTitle().isEmpty() ? QStringLiteral("Show") : notification.actionButtonTitle()};
    QVariantMap hints;
    if (!notification.soundName().isEmpty())
        hints.insert(QStringLiteral("sound-name"), notification.soundName());
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The argument types form the D-Bus signature, hence the explicit uint and int. Here 0
    // replaces no earlier notification and -1 leaves the expiry to the service.
    call << QCoreApplication::applicationName() << uint(0) << QString() << notification.title() << body.join(QLatin1Char('\n'))
         << actions << hints << int(-1);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kTimeoutMs);
    // On a timeout, error or unexpected reply the notification stays unchanged and isn't filed.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
        reply.arguments().first().metaType() != QMetaType::fromType<uint>())
        return;
    // Both fields are set before the copy is stored, so the activation hook sees them too.
    notification.m_id = reply.arguments().first().toUInt();
    notification.m_presented = true;
    delivered()[notification.m_id] = notification;
}

void removeAllDeliveredNotifications() {
    if (!available())
        return;
    for (const auto& [id, n] : delivered()) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
        call << uint(id);
        // A blocking call doesn't run the event loop, so handleMessage can't erase entries during
        // this iteration. Each call may wait up to 3 seconds, and its result is ignored.
        QDBusConnection::sessionBus().call(call, QDBus::Block, kTimeoutMs);
    }
    delivered().clear();
}

int deliveredCount() { return int(delivered().size()); }

} // namespace NSUserNotificationCenter

#include "NSUserNotificationCenter.moc"
