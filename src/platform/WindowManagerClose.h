#pragma once
// The window manager's close of a window (WM_DELETE_WINDOW on X11) reaches the window even
// while a modal dialog is up, where the toolkit drops it: the program can then end as on a
// termination signal instead of ignoring the user's close.

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace qmx {

class WindowManagerClose : public QAbstractNativeEventFilter {
public:
    // While @p window lives, a close of it from the window manager that arrives while
    // @p blocked() says so calls @p onClose; any other close takes the usual way.
    // Installs itself on the application; does nothing off X11.
    WindowManagerClose(QWidget* window, std::function<bool()> blocked, std::function<void()> onClose);
    ~WindowManagerClose() override;
    WindowManagerClose(const WindowManagerClose&) = delete;
    WindowManagerClose& operator=(const WindowManagerClose&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> window_;
    std::function<bool()> blocked_;
    std::function<void()> onClose_;
    uint32_t protocolsAtom_ = 0;
    uint32_t deleteAtom_ = 0;
};

} // namespace qmx
