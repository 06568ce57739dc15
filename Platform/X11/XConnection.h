#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
// A reply or event as xcb hands it over: malloc'ed, freed with free().
template <class T>
using XReply = std::unique_ptr<T, FreeDeleter>;

// One connection to an X server. xcb connections are thread-safe, but a reply waited on one
// stalls everything else queued behind it, so each concern that must not wait on another (capture,
// input, the clipboard) opens its own. Every reply is waited with a deadline: a server that stops
// answering makes calls fail, never hang.
class XConnection {
public:
    static constexpr std::chrono::milliseconds kReplyDeadline{2000};

    // Connects to the named display (empty: $DISPLAY); nothing, with the reason, when it cannot.
    static std::shared_ptr<XConnection> open(const std::string& display, std::string* error = nullptr);

    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    const xcb_screen_t& screen() const { return *screen_; }
    xcb_window_t root() const { return screen_->root; }
    const std::string& display() const { return display_; }
    int fileDescriptor() const { return xcb_get_file_descriptor(connection_); }
    // True once the server has gone away (or the connection failed otherwise).
    bool broken() const { return xcb_connection_has_error(connection_) != 0; }
    bool flush() { return xcb_flush(connection_) > 0; }

    // The atom of a name, interned on first use and cached; XCB_ATOM_NONE when the server did
    // not answer.
    xcb_atom_t atom(std::string_view name);

    // Waits for the reply to a request until the deadline; nothing on an error, a time-out or a
    // lost connection (the X error, if any, in `error`).
    template <class Reply, class Cookie>
    XReply<Reply> reply(Cookie cookie, std::chrono::milliseconds deadline = kReplyDeadline,
                        XReply<xcb_generic_error_t>* error = nullptr) {
        return XReply<Reply>(static_cast<Reply*>(waitForReply(cookie.sequence, deadline, error)));
    }

    // Whether a checked request without a reply succeeded, within the deadline.
    bool check(xcb_void_cookie_t cookie, std::chrono::milliseconds deadline = kReplyDeadline,
               XReply<xcb_generic_error_t>* error = nullptr);

    // Whether the server has the extension (a cached QueryExtension).
    bool hasExtension(xcb_extension_t* extension);

private:
    XConnection(xcb_connection_t* connection, const xcb_screen_t* screen, std::string display)
        : connection_(connection), screen_(screen), display_(std::move(display)) {}
    void* waitForReply(unsigned int sequence, std::chrono::milliseconds deadline, XReply<xcb_generic_error_t>* error);

    xcb_connection_t* connection_;
    const xcb_screen_t* screen_;
    std::string display_;
    std::mutex atomsLock_;
    std::unordered_map<std::string, xcb_atom_t> atoms_;
};

} // namespace platform
