#include "platform/Waits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <utility>
#include <vector>

#include "platform/Termination.h"
#include "qmx/PostEvent.h"

namespace qmx {

namespace {

QPointer<QWidget> g_closingWindow; // user interface thread only

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

// Holds the windows' input while a wait runs and hands it to them once no wait is left.
// Lives on the user interface thread; installed on the application at the first wait.
class InputHold : public QObject {
public:
    static InputHold& instance()
    {
        // One per application object: it goes with it.
        static QPointer<InputHold> hold;
        if (!hold) {
            hold = new InputHold(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(hold);
        }
        return *hold;
    }

    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (!insideWait_)
            return false;
        acceptPosted(receiver); // a worker's posted message passes here before its receiver
        if (event->type() == QEvent::ShortcutOverride) {
            // Taken as the key's own: no shortcut fires in the middle of a wait. The key
            // itself is held and delivered afterwards.
            event->accept();
            return true;
        }
        if (!event->spontaneous() || !receiver->isWindowType())
            return false;
        const bool close = event->type() == QEvent::Close && !closesProgram(static_cast<QWindow*>(receiver));
        if (!close && !isUserInput(event->type()))
            return false;
        held_.emplace_back(QPointer<QObject>(receiver), std::unique_ptr<QEvent>(event->clone()));
        scheduleRelease();
        return true;
    }

    int insideWait_ = 0;

private:
    using QObject::QObject;

    static bool closesProgram(QWindow* window) { return g_closingWindow && g_closingWindow->windowHandle() == window; }

    void scheduleRelease()
    {
        if (!releaseScheduled_) {
            releaseScheduled_ = true;
            QTimer::singleShot(0, this, [this] { release(); });
        }
    }

    // Runs from the event loop; while a wait is still running (its next step took this),
    // tries again later.
    void release()
    {
        releaseScheduled_ = false;
        if (insideWait_ > 0) {
            scheduleRelease();
            return;
        }
        std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held;
        held.swap(held_);
        for (auto& [receiver, event] : held)
            if (receiver) // a window that a modal one now blocks drops it, as usual
                QCoreApplication::sendEvent(receiver, event.get());
    }

    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held_;
    bool releaseScheduled_ = false;
};

} // namespace

void setWindowClosingProgram(QWidget* window) { g_closingWindow = window; }

void waitStepKeepingWindowsPainted()
{
    if (QCoreApplication::instance()) {
        const WaitScope scope;
        InputHold& hold = InputHold::instance();
        ++hold.insideWait_;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        --hold.insideWait_;
    }
    QThread::msleep(1);
}

void waitKeepingWindowsPainted(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !closingRequested())
        waitStepKeepingWindowsPainted();
}

} // namespace qmx
