#include "Platform/X11/XConnection.h"

#include <xcb/xcbext.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace platform {

std::shared_ptr<XConnection> XConnection::open(const std::string& display, std::string* error) {
    int screenNumber = 0;
    xcb_connection_t* connection;
    {
        // xcb_connect reads the authority file through libXau, whose file name lives in a static
        // buffer: connections opened on two threads at once race on it.
        static std::mutex connecting;
        std::lock_guard guard(connecting);
        connection = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    }
    if (const int failure = xcb_connection_has_error(connection); failure != 0) {
        xcb_disconnect(connection);
        if (error != nullptr) {
            const std::string name = display.empty() ? "the display" : display;
            *error = "cannot connect to X display " + name + " (xcb error " + std::to_string(failure) + ")";
        }
        return nullptr;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        if (error != nullptr) *error = "X display " + display + " has no screen " + std::to_string(screenNumber);
        return nullptr;
    }
    std::string name = display;
    if (name.empty())
        if (const char* variable = std::getenv("DISPLAY"); variable != nullptr) name = variable;
    return std::shared_ptr<XConnection>(new XConnection(connection, screens.data, std::move(name)));
}

XConnection::~XConnection() { xcb_disconnect(connection_); }

void* XConnection::waitForReply(unsigned int sequence, std::chrono::milliseconds deadline,
                                XReply<xcb_generic_error_t>* error) {
    if (error != nullptr) error->reset();
    if (!flush()) return nullptr;
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* failure = nullptr;
        if (xcb_poll_for_reply(connection_, sequence, &reply, &failure) != 0) {
            if (failure != nullptr) {
                if (error != nullptr) error->reset(failure);
                else std::free(failure);
            }
            return reply;
        }
        if (broken()) return nullptr;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return nullptr;
        // Another thread may read the reply off the socket first, so wake up now and then even
        // when the descriptor stays quiet.
        pollfd descriptor{fileDescriptor(), POLLIN, 0};
        ::poll(&descriptor, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 5)));
    }
}

bool XConnection::check(xcb_void_cookie_t cookie, std::chrono::milliseconds deadline,
                        XReply<xcb_generic_error_t>* error) {
    // A request without a reply is known to have completed once a later reply arrives.
    const auto sync = xcb_get_input_focus(connection_);
    if (!reply<xcb_get_input_focus_reply_t>(sync, deadline)) return false;
    void* none = nullptr;
    xcb_generic_error_t* failure = nullptr;
    if (xcb_poll_for_reply(connection_, cookie.sequence, &none, &failure) == 0) return !broken();
    std::free(none);
    if (failure == nullptr) return true;
    if (error != nullptr) error->reset(failure);
    else std::free(failure);
    return false;
}

xcb_atom_t XConnection::atom(std::string_view name) {
    const std::string key(name);
    {
        std::lock_guard lock(atomsLock_);
        if (const auto found = atoms_.find(key); found != atoms_.end()) return found->second;
    }
    const auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(key.size()), key.data());
    const auto answer = reply<xcb_intern_atom_reply_t>(cookie);
    if (!answer) return XCB_ATOM_NONE;
    std::lock_guard lock(atomsLock_);
    atoms_[key] = answer->atom;
    return answer->atom;
}

bool XConnection::hasExtension(xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection_, extension);
    return data != nullptr && data->present != 0;
}

} // namespace platform
