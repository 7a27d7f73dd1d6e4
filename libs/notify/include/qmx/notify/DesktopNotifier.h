#pragma once
// Desktop notifications over the session bus: shows a notification with one action, closes it, and
// tells which action the user chose and when a notification went away. Calls wait at most a short
// while for the bus, so a missing or hanging notification service never holds up the caller for long.

#include <QObject>
#include <QString>

namespace qmx::notify {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr);
    bool available() const; // a notification service answers on the session bus
    QString whyUnavailable() const;
    uint notify(const QString& summary, const QString& body, const QString& actionKey = {},
                const QString& actionLabel = QString::fromUtf8("確認")); // 0 when it could not be shown
    void close(uint id);

signals:
    void actionInvoked(uint id, const QString& actionKey);
    void closed(uint id, uint reason);

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onClosed(uint id, uint reason);

private:
    // Asks the service for its name; sets the cached answer.
    bool probe() const;

    mutable bool probed_ = false;
    mutable qint64 probedAt_ = 0; // steady milliseconds of the last probe
    mutable bool available_ = false;
    mutable QString why_;
};

} // namespace qmx::notify
