#include "Platform/X11/X11Pasteboard.h"

#include "Platform/X11/XConnection.h"

#include <xcb/xfixes.h>

#include <poll.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

xcb_window_t makeWindow(XConnection& x) {
    const xcb_window_t window = xcb_generate_id(x.get());
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(x.get(), 0, window, x.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_EVENT_MASK, &events);
    return window;
}

void notify(XConnection& x, const xcb_selection_request_event_t& request, xcb_atom_t property) {
    xcb_selection_notify_event_t event{};
    event.response_type = XCB_SELECTION_NOTIFY;
    event.time = request.time;
    event.requestor = request.requestor;
    event.selection = request.selection;
    event.target = request.target;
    event.property = property;
    xcb_send_event(x.get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
}

} // namespace

std::unique_ptr<X11Pasteboard> X11Pasteboard::open(const std::string& display, std::string& error, std::size_t incrAbove) {
    auto owner = XConnection::open(display, &error);
    if (!owner) return nullptr;
    auto reader = XConnection::open(display, &error);
    if (!reader) return nullptr;
    if (!owner->hasExtension(&xcb_xfixes_id)) {
        error = "the X server has no XFIXES extension";
        return nullptr;
    }
    std::unique_ptr<X11Pasteboard> pasteboard(new X11Pasteboard(std::move(owner), std::move(reader), incrAbove));
    if (!pasteboard->setUp()) {
        error = "the X server did not answer the clipboard's set-up";
        return nullptr;
    }
    return pasteboard;
}

X11Pasteboard::X11Pasteboard(std::shared_ptr<XConnection> owner, std::shared_ptr<XConnection> reader, std::size_t incrAbove)
    : owner_(std::move(owner)), reader_(std::move(reader)), incrAbove_(incrAbove) {}

bool X11Pasteboard::setUp() {
    if (incrAbove_ == 0) {
        // The largest request, less ChangeProperty's own header.
        const std::size_t largest = std::size_t(xcb_get_maximum_request_length(owner_->get())) * 4;
        incrAbove_ = std::min<std::size_t>(largest > 1024 ? largest - 1024 : 1024, std::size_t(4) << 20);
    }
    auto version = owner_->reply<xcb_xfixes_query_version_reply_t>(xcb_xfixes_query_version(owner_->get(), 5, 0));
    if (!version) return false;
    xfixesEvent_ = xcb_get_extension_data(owner_->get(), &xcb_xfixes_id)->first_event;
    clipboard_ = owner_->atom("CLIPBOARD");
    targets_ = owner_->atom("TARGETS");
    timestamp_ = owner_->atom("TIMESTAMP");
    utf8_ = owner_->atom("UTF8_STRING");
    incr_ = owner_->atom("INCR");
    textPlain_ = owner_->atom("text/plain;charset=utf-8");
    hint_ = owner_->atom("x-kde-passwordManagerHint");
    multiple_ = owner_->atom("MULTIPLE");
    property_ = reader_->atom("OVALIS_SELECTION");
    if (clipboard_ == XCB_ATOM_NONE || utf8_ == XCB_ATOM_NONE || property_ == XCB_ATOM_NONE) return false;
    ownerWindow_ = makeWindow(*owner_);
    readerWindow_ = makeWindow(*reader_);
    xcb_xfixes_select_selection_input(owner_->get(), owner_->root(), clipboard_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    if (!owner_->reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(owner_->get())) || !reader_->flush()) return false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

X11Pasteboard::~X11Pasteboard() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

std::int64_t X11Pasteboard::changeCount() { return changeCount_; }

void X11Pasteboard::serve() {
    while (!stopping_ && !owner_->broken()) {
        pollfd descriptor{owner_->fileDescriptor(), POLLIN, 0};
        ::poll(&descriptor, 1, 100);
        while (auto* event = xcb_poll_for_event(owner_->get())) {
            XReply<xcb_generic_event_t> held(event);
            handle(event);
        }
        std::lock_guard lock(lock_);
        const auto now = Clock::now();
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            if (now - it->second.lastProgress > transferDeadline) it = transfers_.erase(it);
            else ++it;
        }
        owner_->flush();
    }
}

void X11Pasteboard::handle(xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == xfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto* change = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        // The host's own taking of the selection was counted when it wrote.
        if (change->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && change->owner == ownerWindow_) return;
        ++changeCount_;
        return;
    }
    switch (type) {
    case XCB_SELECTION_REQUEST: answer(*reinterpret_cast<const xcb_selection_request_event_t*>(event)); break;
    case XCB_SELECTION_CLEAR: {
        std::lock_guard lock(lock_);
        owned_ = false;
        text_.reset();
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        std::lock_guard lock(lock_);
        if (change->window == ownerWindow_) {
            stamp_ = change->time;
            stamped_.notify_all();
            return;
        }
        if (change->state != XCB_PROPERTY_DELETE) return;
        const auto found = transfers_.find({change->window, change->atom});
        if (found != transfers_.end()) sendPiece(change->window, change->atom, found->second);
        break;
    }
    default: break;
    }
    owner_->flush();
}

void X11Pasteboard::sendPiece(xcb_window_t requestor, xcb_atom_t property, Transfer& transfer) {
    const std::size_t length = std::min(incrAbove_, transfer.data->size() - transfer.sent);
    xcb_change_property(owner_->get(), XCB_PROP_MODE_REPLACE, requestor, property, transfer.type, 8, std::uint32_t(length),
                        transfer.data->data() + transfer.sent);
    transfer.sent += length;
    transfer.lastProgress = Clock::now();
    if (length == 0) {
        // The empty piece ends the transfer.
        const std::uint32_t none = 0;
        xcb_change_window_attributes(owner_->get(), requestor, XCB_CW_EVENT_MASK, &none);
        transfers_.erase({requestor, property});
    }
}

void X11Pasteboard::answer(const xcb_selection_request_event_t& request) {
    // Obsolete requestors name no property: the target is the property then.
    const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
    std::lock_guard lock(lock_);
    const bool current = owned_ && request.selection == clipboard_ &&
                         (request.time == XCB_CURRENT_TIME || request.time >= ownedSince_);
    if (!current || request.target == multiple_) {
        notify(*owner_, request, XCB_ATOM_NONE);
        return;
    }
    auto& x = *owner_;
    if (request.target == targets_) {
        std::vector<xcb_atom_t> offered{targets_, timestamp_};
        if (text_) offered.insert(offered.end(), {utf8_, textPlain_});
        xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                            std::uint32_t(offered.size()), offered.data());
    } else if (request.target == timestamp_) {
        xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32, 1,
                            &ownedSince_);
    } else if (text_ && (request.target == utf8_ || request.target == textPlain_)) {
        if (text_->size() <= incrAbove_) {
            xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                                std::uint32_t(text_->size()), text_->data());
        } else {
            // In pieces: each one after the requestor deleted the last.
            const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(x.get(), request.requestor, XCB_CW_EVENT_MASK, &events);
            const auto size = std::uint32_t(std::min<std::size_t>(text_->size(), UINT32_MAX));
            xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, incr_, 32, 1, &size);
            transfers_[{request.requestor, property}] = Transfer{text_, 0, request.target, Clock::now()};
        }
    } else {
        notify(x, request, XCB_ATOM_NONE);
        return;
    }
    notify(x, request, property);
}

bool X11Pasteboard::takeOwnership() {
    // A server timestamp for the selection: the time of a property change of the window's own.
    std::unique_lock lock(lock_);
    stamp_.reset();
    lock.unlock();
    xcb_change_property(owner_->get(), XCB_PROP_MODE_APPEND, ownerWindow_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    owner_->flush();
    lock.lock();
    if (!stamped_.wait_for(lock, readDeadline, [&] { return stamp_.has_value(); })) return false;
    const xcb_timestamp_t time = *stamp_;
    owned_ = true;
    ownedSince_ = time;
    lock.unlock();
    xcb_set_selection_owner(owner_->get(), ownerWindow_, clipboard_, time);
    auto owner = owner_->reply<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner(owner_->get(), clipboard_));
    lock.lock();
    if (!owner || owner->owner != ownerWindow_) owned_ = false;
    return owned_;
}

std::int64_t X11Pasteboard::clearContents() {
    {
        std::lock_guard lock(lock_);
        text_.reset();
    }
    ++changeCount_;
    takeOwnership();
    return changeCount_;
}

bool X11Pasteboard::setString(std::string_view text, std::string_view type) {
    if (type != pasteboardType::string) return false;
    std::unique_lock lock(lock_);
    text_ = std::make_shared<const std::string>(text);
    if (owned_) return true;
    lock.unlock();
    ++changeCount_;
    return takeOwnership();
}

xcb_generic_event_t* X11Pasteboard::waitForReaderEvent(std::uint8_t responseType, Clock::time_point until) {
    for (;;) {
        while (auto* event = xcb_poll_for_event(reader_->get())) {
            if ((event->response_type & 0x7F) == responseType) return event;
            std::free(event);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0 || reader_->broken()) return nullptr;
        pollfd descriptor{reader_->fileDescriptor(), POLLIN, 0};
        ::poll(&descriptor, 1, int(std::min<std::int64_t>(left, 50)));
    }
}

std::optional<std::string> X11Pasteboard::read(xcb_atom_t target, xcb_atom_t* type) {
    std::lock_guard lock(readLock_);
    auto& x = *reader_;
    const auto until = Clock::now() + readDeadline;
    // Events of an earlier read that ran out of time must not answer this one.
    while (auto* stale = xcb_poll_for_event(x.get())) std::free(stale);
    xcb_delete_property(x.get(), readerWindow_, property_);
    xcb_convert_selection(x.get(), readerWindow_, clipboard_, target, property_, XCB_CURRENT_TIME);
    x.flush();
    for (;;) {
        XReply<xcb_generic_event_t> event(waitForReaderEvent(XCB_SELECTION_NOTIFY, until));
        if (!event) return std::nullopt;
        const auto* notice = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
        if (notice->requestor != readerWindow_ || notice->target != target) continue;
        if (notice->property == XCB_ATOM_NONE) return std::nullopt;
        break;
    }
    auto whole = [&](bool remove) -> XReply<xcb_get_property_reply_t> {
        auto head = x.reply<xcb_get_property_reply_t>(
            xcb_get_property(x.get(), 0, readerWindow_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
        if (!head || head->bytes_after > maximumRead) return nullptr;
        return x.reply<xcb_get_property_reply_t>(xcb_get_property(x.get(), remove, readerWindow_, property_,
                                                                  XCB_GET_PROPERTY_TYPE_ANY, 0, (head->bytes_after + 3) / 4));
    };
    auto bytesOf = [](const xcb_get_property_reply_t& reply) {
        const auto length = std::size_t(xcb_get_property_value_length(&reply));
        return std::string(static_cast<const char*>(xcb_get_property_value(&reply)), length);
    };
    auto first = whole(false);
    if (!first) return std::nullopt;
    if (type) *type = first->type;
    if (first->type != incr_) {
        xcb_delete_property(x.get(), readerWindow_, property_);
        x.flush();
        return bytesOf(*first);
    }
    // In pieces: deleting the property asks for the next; an empty piece is the end.
    std::string out;
    xcb_delete_property(x.get(), readerWindow_, property_);
    x.flush();
    for (auto pieceUntil = Clock::now() + readDeadline;;) {
        XReply<xcb_generic_event_t> event(waitForReaderEvent(XCB_PROPERTY_NOTIFY, pieceUntil));
        if (!event) return std::nullopt;
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
        if (change->window != readerWindow_ || change->atom != property_ || change->state != XCB_PROPERTY_NEW_VALUE) continue;
        auto piece = whole(true);
        if (!piece) return std::nullopt;
        if (type) *type = piece->type;
        x.flush();
        const auto bytes = bytesOf(*piece);
        if (bytes.empty()) return out;
        if (out.size() + bytes.size() > maximumRead) return std::nullopt;
        out += bytes;
        pieceUntil = Clock::now() + readDeadline;
    }
}

std::vector<std::string> X11Pasteboard::types() {
    {
        std::lock_guard lock(lock_);
        if (owned_) return text_ ? std::vector<std::string>{std::string(pasteboardType::string)} : std::vector<std::string>{};
    }
    const auto offered = read(targets_);
    std::vector<std::string> out;
    if (!offered || offered->size() % 4 != 0) return out;
    const xcb_atom_t png = owner_->atom("image/png");
    bool text = false, image = false, hint = false;
    for (std::size_t i = 0; i + 4 <= offered->size(); i += 4) {
        xcb_atom_t atom;
        std::memcpy(&atom, offered->data() + i, 4);
        text = text || atom == utf8_ || atom == textPlain_ || atom == XCB_ATOM_STRING;
        image = image || atom == png;
        hint = hint || atom == hint_;
    }
    if (text) out.emplace_back(pasteboardType::string);
    if (image) out.emplace_back(pasteboardType::png);
    if (hint && read(hint_) == std::optional<std::string>("secret")) out.emplace_back(concealedType);
    return out;
}

std::optional<std::string> X11Pasteboard::stringForType(std::string_view type) {
    if (type != pasteboardType::string) return std::nullopt;
    {
        std::lock_guard lock(lock_);
        if (owned_) return text_ ? std::optional<std::string>(*text_) : std::nullopt;
    }
    if (auto text = read(utf8_)) return text;
    return read(textPlain_);
}

} // namespace platform
