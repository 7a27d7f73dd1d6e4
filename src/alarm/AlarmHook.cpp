/*
 * Links each unit handle to that unit's alarms and to the object that hears of their changes.
 * attach and detach edit a single registry map under a mutex. feedReading looks up the handle
 * under that same lock, evaluates the reading with both clock times, and posts any resulting
 * notices. The lock is held through the post, so once detach returns, nothing more is posted for
 * that handle.
 */
#include "alarm/AlarmHook.h"

#include <chrono>
#include <map>
#include <mutex>

namespace qmx::alarmhook {

namespace {

struct Attached {
    std::shared_ptr<UnitAlarms> alarms;
    QObject* receiver = nullptr;
};

struct Registry {
    std::mutex mutex; // guards units; held while posting, so a detached receiver gets nothing more
    std::map<int, Attached> units;
};

Registry& registry()
{
    // A function-local static is built on first use, and its initialisation is thread-safe in C++.
    static Registry r;
    return r;
}

} // namespace

int64_t steadyMs()
{
    using namespace std::chrono;
    // The steady clock is never set back, so the spans computed from it stay right even when the
    // wall clock is changed.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t epochMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void post(QObject* receiver, std::vector<AlarmNotice> notices)
{
    // A reading that changes nothing allocates no event.
    if (notices.empty())
        return;
    auto* event = new NoticeEvent(std::move(notices));
#if defined(QMX_TSAN)
    __tsan_release(receiver);
#endif
    // postEvent takes ownership of the heap event and deletes it after delivery.
    QCoreApplication::postEvent(receiver, event);
}

void feedReading(int handle, const ReadingRecord& reading)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.units.find(handle);
    if (it == r.units.end())
        return;
    post(it->second.receiver,
         it->second.alarms->feed(steadyMs(), epochMs(), reading.values, reading.status, reading.channels));
}

void attach(int handle, std::shared_ptr<UnitAlarms> alarms, QObject* receiver)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Attaching again under the same handle replaces the earlier alarms and receiver.
    r.units[handle] = {std::move(alarms), receiver};
}

void detach(int handle, QObject* receiver)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.units.find(handle);
    // A detach from a receiver that is no longer the attached one leaves the newer attachment in
    // place.
    if (it != r.units.end() && it->second.receiver == receiver)
        r.units.erase(it);
}

} // namespace qmx::alarmhook
