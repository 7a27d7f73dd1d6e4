#pragma once
// Where the acquisition threads hand their readings to the alarms of their unit. A unit's
// alarms are attached by its monitor window; the thread evaluates them (no I/O, a short lock)
// and posts what changed to the window's receiver by value.

#include <QEvent>
#include <QObject>

#include <memory>
#include <vector>

#include "alarm/UnitAlarms.h"
#include "qmx/PostEvent.h"

namespace qmx::alarmhook {

inline const QEvent::Type kNoticeEvent = static_cast<QEvent::Type>(QEvent::User + 24);

// The changes of one reading, posted to the receiver.
class NoticeEvent : public QEvent {
public:
    explicit NoticeEvent(std::vector<AlarmNotice> notices) : QEvent(kNoticeEvent), notices(std::move(notices)) {}
    const std::vector<AlarmNotice> notices;
};

// Milliseconds on the monotonic and on the wall clock.
int64_t steadyMs();
int64_t epochMs();

// The acquisition thread of @p handle has a reading. Does nothing for a unit without alarms.
void feedReading(int handle, const ReadingRecord& reading);
// From the user interface thread: the alarms of @p handle, and who hears of their changes.
void attach(int handle, std::shared_ptr<UnitAlarms> alarms, QObject* receiver);
// After this returns nothing more is posted to @p receiver for @p handle.
void detach(int handle, QObject* receiver);
// Posts @p notices to @p receiver (any thread).
void post(QObject* receiver, std::vector<AlarmNotice> notices);

} // namespace qmx::alarmhook
