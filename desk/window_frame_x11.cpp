// The frame asked of an X window manager (EWMH _NET_REQUEST_FRAME_EXTENTS): it answers by setting
// _NET_FRAME_EXTENTS on the window, which is read back here on the connection Qt itself uses.
#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "window_frame.h"

#if QT_CONFIG(xcb)

namespace desk {

namespace {

// xcb's replies are malloc'ed.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The 32-bit values of a window's property of the given type (none when it is missing).
Reply<xcb_get_property_reply_t> Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                         xcb_atom_t type, uint32_t longest) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, longest), nullptr));
    if (!reply || reply->type != type || reply->format != 32) return nullptr;
    return reply;
}

}  // namespace

std::optional<QMargins> FrameBeforeMapping(QWindow* window, int wait_ms) {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (window == nullptr || x11 == nullptr || x11->connection() == nullptr) return std::nullopt;
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t root = tree->root;

    // Only a window manager that says it answers is asked: with none the wait would be in vain.
    const xcb_atom_t request = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
    const auto supported = Property(c, root, Atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096);
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE || !supported) return std::nullopt;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
    const int count = xcb_get_property_value_length(supported.get()) / static_cast<int>(sizeof(xcb_atom_t));
    bool answers = false;
    for (int i = 0; i < count && !answers; ++i) answers = atoms[i] == request;
    if (!answers) return std::nullopt;

    xcb_client_message_event_t ask{};
    ask.response_type = XCB_CLIENT_MESSAGE;
    ask.format = 32;
    ask.window = id;
    ask.type = request;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ask));
    xcb_flush(c);
    // The answer is read back rather than waited for as an event: Qt's own reader takes the events.
    QElapsedTimer waited;
    waited.start();
    do {
        if (const auto value = Property(c, id, extents, XCB_ATOM_CARDINAL, 4);
            value && xcb_get_property_value_length(value.get()) == 4 * 4) {
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(value.get()));
            // Left, right, top, bottom.
            return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                            static_cast<int>(v[3]));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (waited.elapsed() < wait_ms);
    return std::nullopt;
}

}  // namespace desk

#else  // Qt without its X platform: nothing to ask.

namespace desk {

std::optional<QMargins> FrameBeforeMapping(QWindow* /*window*/, int /*wait_ms*/) {
    return std::nullopt;
}

}  // namespace desk

#endif
