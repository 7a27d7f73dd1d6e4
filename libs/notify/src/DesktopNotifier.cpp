#include "qmx/notify/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QStringList>
#include <QVariantMap>

namespace qmx::notify {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// A service that is there answers within milliseconds; one that must first be started by the bus
// gets a little more.
constexpr int kCallTimeoutMs = 2000;
// How long an answer about the service stands before it is asked again.
constexpr qint64 kProbeValidMs = 5000;

qint64 steadyMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

QDBusMessage call(const QString& method, const QVariantList& args)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    m.setArguments(args);
    return QDBusConnection::sessionBus().call(m, QDBus::Block, kCallTimeoutMs);
}

QString errorText(const QDBusMessage& reply)
{
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Any sender: the service's signals come from its unique name, which is the one that owns the
    // well-known name while it runs.
    bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

bool DesktopNotifier::probe() const
{
    probed_ = true;
    probedAt_ = steadyMs();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        available_ = false;
        const QString error = bus.lastError().message();
        why_ = QStringLiteral("no session bus") + (error.isEmpty() ? QString() : QStringLiteral(" (") + error + ')');
        return false;
    }
    const QDBusMessage reply = call(QStringLiteral("GetServerInformation"), {});
    available_ = reply.type() == QDBusMessage::ReplyMessage;
    why_ = available_ ? QString() : QStringLiteral("no notification service: ") + errorText(reply);
    return available_;
}

bool DesktopNotifier::available() const
{
    if (!probed_ || steadyMs() - probedAt_ > kProbeValidMs)
        probe();
    return available_;
}

QString DesktopNotifier::whyUnavailable() const
{
    if (!probed_)
        probe();
    return why_;
}

uint DesktopNotifier::notify(const QString& summary, const QString& body, const QString& actionKey,
                             const QString& actionLabel)
{
    if (!available())
        return 0;
    QStringList actions;
    if (!actionKey.isEmpty())
        actions << actionKey << actionLabel;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("com.nortavisk.QmxControl"));
    const QDBusMessage reply = call(QStringLiteral("Notify"),
                                    {QStringLiteral("QmxControl"), uint(0), QStringLiteral("com.nortavisk.QmxControl"),
                                     summary, body, actions, hints, int(-1)});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // The service went away or hangs: say why, and ask again only after a while.
        available_ = false;
        probedAt_ = steadyMs();
        why_ = QStringLiteral("the notification service did not take it: ") + errorText(reply);
        return 0;
    }
    return reply.arguments().constFirst().toUInt();
}

void DesktopNotifier::close(uint id)
{
    if (id == 0 || !QDBusConnection::sessionBus().isConnected())
        return;
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    m.setArguments({id});
    // Nobody waits for the answer: a notification already gone is no fault.
    QDBusConnection::sessionBus().send(m);
}

void DesktopNotifier::onActionInvoked(uint id, const QString& actionKey) { emit actionInvoked(id, actionKey); }

void DesktopNotifier::onClosed(uint id, uint reason) { emit closed(id, reason); }

} // namespace qmx::notify
