#pragma once
// Desktop notifications of raised alarms: a raise sends one with the "確認" action, and the
// action acknowledges that alarm. This is the one place where the program meets the desktop's
// notification service.

#include <QObject>
#include <QString>

#include <functional>
#include <map>

#include "alarm/UnitAlarms.h"

namespace qmx {

class AlarmNotify : public QObject {
    Q_OBJECT
public:
    // @p acknowledge is called with the rule list's generation and the rule's index when the user
    // takes the action of a notification.
    AlarmNotify(std::function<void(int generation, int index)> acknowledge, QObject* parent = nullptr);
    ~AlarmNotify() override;

    // Whether notifications reach the desktop; else why not.
    bool available() const;
    QString whyUnavailable() const;
    // A change of state: a raise notifies, an acknowledge or clear closes its notification.
    void tell(const AlarmNotice& notice, const QString& summary, const QString& body);

private:
    struct Impl;
    Impl& impl() const; // made on first use
    mutable Impl* impl_ = nullptr;
    std::function<void(int, int)> acknowledge_;
    std::map<uint, std::pair<int, int>> shown_; // notification id -> (generation, index)
};

} // namespace qmx
