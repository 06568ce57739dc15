#pragma once

#include "Platform/Desktop/Pasteboard.h"

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace platform {

class XConnection;

// The general pasteboard as the X11 CLIPBOARD selection. The host's own text is served from an
// unmapped window by a thread of its own (TARGETS, TIMESTAMP, UTF8_STRING; INCR above the largest
// request); other programs' text is read by ConvertSelection, following INCR, on a second
// connection. The change count rises with every XFIXES owner notification and every write of the
// host's own. A password manager's hint (x-kde-passwordManagerHint "secret") reads as the concealed
// type. Every wait has a deadline: an owner or a reader that never answers cannot hold anything up.
class X11Pasteboard : public Pasteboard {
public:
    static constexpr std::string_view concealedType = "org.nspasteboard.ConcealedType";
    static constexpr std::chrono::milliseconds readDeadline{1500};
    // A transfer in pieces whose reader stops taking them is dropped after this.
    static constexpr std::chrono::milliseconds transferDeadline{5000};
    // Nothing larger is read from another program.
    static constexpr std::size_t maximumRead = 64u << 20;

    // `incrAbove`: the largest text sent in one piece; 0 for what the server's request size allows.
    static std::unique_ptr<X11Pasteboard> open(const std::string& display, std::string& error, std::size_t incrAbove = 0);
    ~X11Pasteboard() override;

    std::int64_t changeCount() override;
    std::vector<std::string> types() override;
    std::optional<std::string> stringForType(std::string_view type) override;
    std::int64_t clearContents() override;
    bool setString(std::string_view text, std::string_view type) override;

private:
    struct Transfer {
        std::shared_ptr<const std::string> data;
        std::size_t sent = 0;
        xcb_atom_t type = XCB_ATOM_NONE;
        std::chrono::steady_clock::time_point lastProgress;
    };

    X11Pasteboard(std::shared_ptr<XConnection> owner, std::shared_ptr<XConnection> reader, std::size_t incrAbove);
    bool setUp();
    void serve();
    void handle(xcb_generic_event_t* event);
    void answer(const xcb_selection_request_event_t& request);
    void sendPiece(xcb_window_t requestor, xcb_atom_t property, Transfer& transfer);
    bool takeOwnership();
    // What another program offers: its targets, or one target's bytes (INCR followed).
    // `answered` tells a refusal from an owner that did not answer in time.
    std::optional<std::string> read(xcb_atom_t target, bool* answered = nullptr);
    xcb_generic_event_t* waitForReaderEvent(std::uint8_t responseType, std::chrono::steady_clock::time_point until);

    std::shared_ptr<XConnection> owner_;
    std::shared_ptr<XConnection> reader_;
    std::size_t incrAbove_;
    xcb_window_t ownerWindow_ = 0;
    xcb_window_t readerWindow_ = 0;
    xcb_atom_t clipboard_ = 0, targets_ = 0, timestamp_ = 0, utf8_ = 0, incr_ = 0, textPlain_ = 0, hint_ = 0,
               property_ = 0, multiple_ = 0;
    std::uint8_t xfixesEvent_ = 0;

    std::atomic<std::int64_t> changeCount_{0};
    std::mutex lock_;
    std::condition_variable stamped_;
    std::optional<xcb_timestamp_t> stamp_;
    bool owned_ = false;
    xcb_timestamp_t ownedSince_ = 0;
    std::shared_ptr<const std::string> text_;
    std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers_;

    std::mutex readLock_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace platform
