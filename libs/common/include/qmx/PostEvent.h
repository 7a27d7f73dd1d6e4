#pragma once
// Window messages between threads. A worker never touches a window: it posts
// an LpMessage to the receiving object, which handles it on the user interface
// thread. Texts travel inside the event by value.
//
// Debian's Qt is not built with ThreadSanitizer, so the hand-off inside
// QCoreApplication::postEvent is invisible to it. postMessage() builds the
// event, then releases on the receiver and posts; the receiver acquires it
// (acceptPosted()) before it looks at any event, even at its type. That tells
// ThreadSanitizer about the hand-off of the event and of everything the worker
// wrote before.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QString>

#include <cstdint>

#if defined(QMX_TSAN)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace qmx {

// Message numbers of the program (the first message parameter is the code).
inline constexpr int kWmUser = 1024;
inline constexpr int kMsgFrame = kWmUser + 10; // to the monitor window
inline constexpr int kMsgSheet = kWmUser + 11; // acquisition thread -> panel
inline constexpr int kMsgWait = kWmUser + 12;  // wait thread -> CDlgWait
inline constexpr int kMsgDebug = kWmUser + 20; // device library -> main window

// A reading handed to a panel by value (the acquisition thread's arrays are
// overwritten by its next poll, so nothing points into them).
struct ReadingRecord {
    double values[6] = {};
    int status[6] = {};
    int range = 0;
    int channels = 0;
};

// One event type carries every program message.
inline const QEvent::Type kLpMessageEvent = static_cast<QEvent::Type>(QEvent::User + 20);

class LpMessage : public QEvent {
public:
    LpMessage(int message, intptr_t wparam, intptr_t lparam, QString text = {}, const ReadingRecord& reading = {})
        : QEvent(kLpMessageEvent), message(message), wparam(wparam), lparam(lparam), text(std::move(text)),
          reading(reading)
    {}
    const int message;
    const intptr_t wparam;
    const intptr_t lparam;
    const QString text;
    const ReadingRecord reading;
};

// Posts @p event to @p receiver; the release follows the event's construction.
inline void postLpMessage(QObject* receiver, LpMessage* event)
{
#if defined(QMX_TSAN)
    __tsan_release(receiver);
#endif
    QCoreApplication::postEvent(receiver, event);
}

// Posts a message to @p receiver; safe from any thread.
inline void postMessage(QObject* receiver, int message, intptr_t wparam, intptr_t lparam, QString text = {})
{
    postLpMessage(receiver, new LpMessage(message, wparam, lparam, std::move(text)));
}

// Posts a reading (code 0 of the acquisition thread's message) by value.
inline void postReading(QObject* receiver, int message, const ReadingRecord& reading)
{
    postLpMessage(receiver, new LpMessage(message, 0, 0, QString(), reading));
}

// Called by a receiver at the top of its handler for posted events, before the
// event is looked at.
inline void acceptPosted(QObject* receiver)
{
#if defined(QMX_TSAN)
    __tsan_acquire(receiver);
#else
    (void)receiver;
#endif
}

} // namespace qmx
