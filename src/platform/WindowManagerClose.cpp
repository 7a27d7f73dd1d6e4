/*
 * Lets the window manager's close of one window through to a callback while a caller-given test
 * says closes are blocked. The constructor finds the X11 connection, looks up the two protocol
 * atoms and installs the object as an application-wide native event filter only when both exist.
 * From then on, nativeEventFilter() swallows each matching client message and calls onClose_.
 * Every other event goes on to Qt.
 */
#include "platform/WindowManagerClose.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace qmx {

namespace {

// Looks the atom up without creating it (only_if_exists is 1), so a missing atom or a failed
// request yields 0, which the constructor treats as "do not filter".
uint32_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const uint32_t atom = reply ? reply->atom : 0;
    // The reply is allocated by xcb and must be released with free(), which also accepts the null
    // of a failed request.
    std::free(reply);
    return atom;
}

} // namespace

WindowManagerClose::WindowManagerClose(QWidget* window, std::function<bool()> blocked, std::function<void()> onClose)
    : window_(window), blocked_(std::move(blocked)), onClose_(std::move(onClose))
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    protocolsAtom_ = internAtom(x11->connection(), "WM_PROTOCOLS");
    deleteAtom_ = internAtom(x11->connection(), "WM_DELETE_WINDOW");
    if (protocolsAtom_ && deleteAtom_)
        QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowManagerClose::~WindowManagerClose()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WindowManagerClose::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    // window_ is a QPointer, so it reads null once the widget is destroyed and the filter then
    // stops matching.
    if (eventType != "xcb_generic_event_t" || !window_ || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks an event sent by another client, as a window manager's
    // WM_DELETE_WINDOW is, so it is masked off before comparing the type.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    // windowHandle() is checked first so that winId() is asked only of a widget that already has a
    // native window, rather than making one for the comparison.
    if (client->format != 32 || client->type != protocolsAtom_ || client->data.data32[0] != deleteAtom_ ||
        !window_->windowHandle() || client->window != static_cast<xcb_window_t>(window_->winId()))
        return false;
    if (!blocked_())
        return false; // the usual way: the window's own close
    onClose_();
    // True swallows the event, so Qt never runs the window's own close for it.
    return true;
}

} // namespace qmx
