#include "Platform/Mutter/MutterPasteboard.h"

#include "Platform/Mutter/MutterScreenStream.h"
#include "Platform/Mutter/MutterStreamRegistry.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::chrono::milliseconds kTransferDeadline{3000};
const char* const kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING"};
constexpr const char* kSecretHint = "x-kde-passwordManagerHint";
constexpr const char* kConcealedType = "org.nspasteboard.ConcealedType";

bool isText(const std::string& mime) {
    for (const char* type : kTextTypes)
        if (mime == type) return true;
    return false;
}

// Reads until the writer closes, the limit, or the deadline.
std::optional<std::string> readAll(int descriptor, std::size_t limit) {
    std::string data;
    const auto until = std::chrono::steady_clock::now() + kTransferDeadline;
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    char buffer[65536];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd entry{descriptor, POLLIN, 0};
        if (::poll(&entry, 1, int(left)) < 0) return std::nullopt;
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got == 0) return data;
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return std::nullopt;
        }
        if (data.size() + std::size_t(got) > limit) return std::nullopt;
        data.append(buffer, std::size_t(got));
    }
}

bool writeAll(int descriptor, const std::string& data) {
    std::size_t done = 0;
    const auto until = std::chrono::steady_clock::now() + kTransferDeadline;
    while (done < data.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{descriptor, POLLOUT, 0};
        if (::poll(&entry, 1, int(left)) < 0) return false;
        const ssize_t wrote = ::write(descriptor, data.data() + done, data.size() - done);
        if (wrote < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return false;
        }
        done += std::size_t(wrote);
    }
    return true;
}

std::vector<DBusValue> textTypes() {
    std::vector<DBusValue> types;
    for (const char* type : kTextTypes) types.push_back(DBusValue::string(type));
    return types;
}

} // namespace

struct MutterPasteboard::State {
    std::mutex lock;
    std::int64_t changeCount = 0;
    // What another client offers, or what the host set.
    std::vector<std::string> offered;
    std::optional<std::string> own;
    bool hostOwns = false;
    std::weak_ptr<MutterScreenStream> enabledOn;
    // Clients' requests for the host's text, those being answered, and when either last changed.
    std::uint64_t requests = 0;
    int answering = 0;
    std::chrono::steady_clock::time_point lastActivity;
    std::chrono::steady_clock::time_point lastRequest;
    std::condition_variable activity;

    void requested() {
        std::lock_guard guard(lock);
        ++requests;
        ++answering;
        lastActivity = lastRequest = std::chrono::steady_clock::now();
        activity.notify_all();
    }
    void answered() {
        std::lock_guard guard(lock);
        --answering;
        lastActivity = std::chrono::steady_clock::now();
        activity.notify_all();
    }
};

MutterPasteboard::MutterPasteboard(MutterStreamRegistry& streams) : streams_(streams), state_(std::make_shared<State>()) {}

MutterPasteboard::~MutterPasteboard() = default;

std::shared_ptr<MutterScreenStream> MutterPasteboard::session() {
    std::lock_guard enabling(enabling_);
    auto stream = streams_.any();
    if (!stream) return nullptr;
    {
        std::lock_guard lock(state_->lock);
        if (state_->enabledOn.lock() == stream) return stream;
    }
    auto& session = stream->session();
    std::weak_ptr<State> weakState = state_;
    session.subscribe("SelectionOwnerChanged", [weakState](const DBusSignal& signal) {
        auto state = weakState.lock();
        if (!state || signal.arguments.empty()) return;
        const auto& options = signal.arguments[0];
        const auto* isOwner = options.find("session-is-owner");
        std::lock_guard lock(state->lock);
        if (isOwner && isOwner->asBoolean()) return; // the host's own selection, counted when set
        ++state->changeCount;
        state->hostOwns = false;
        state->own.reset();
        state->offered.clear();
        // mutter sends the list inside a one-field structure.
        if (const auto* types = options.find("mime-types")) {
            const auto& list = types->type() == '(' ? (*types)[0] : *types;
            for (const auto& type : list.children()) state->offered.push_back(type.asString());
        }
    });
    std::weak_ptr<MutterScreenStream> weakStream = stream;
    session.subscribe("SelectionTransfer", [weakState, weakStream](const DBusSignal& signal) {
        auto state = weakState.lock();
        auto owner = weakStream.lock();
        if (!state || !owner || signal.arguments.size() < 2) return;
        const auto serial = signal.arguments[1].asUint32();
        std::optional<std::string> text;
        {
            std::lock_guard lock(state->lock);
            if (state->hostOwns && isText(signal.arguments[0].asString())) text = state->own;
        }
        auto& session = owner->session();
        if (!text) {
            session.callAsync("SelectionWriteDone", {DBusValue::uint32(serial), DBusValue::boolean(false)});
            return;
        }
        state->requested();
        session.callAsync("SelectionWrite", {DBusValue::uint32(serial)}, [weakState, weakStream, serial, text](DBusReply reply) {
            auto owner = weakStream.lock();
            const int descriptor = owner && reply.ok ? ::dup(reply[0].asFileDescriptor()) : -1;
            // Writing may wait for the reader; not on the bus's thread.
            std::thread([weakState, weakStream, serial, text, descriptor] {
                const bool written = descriptor >= 0 && writeAll(descriptor, *text);
                if (descriptor >= 0) ::close(descriptor);
                if (auto state = weakState.lock()) state->answered();
                if (auto owner = weakStream.lock())
                    owner->session().callAsync("SelectionWriteDone", {DBusValue::uint32(serial), DBusValue::boolean(written)});
            }).detach();
        });
    });
    if (!session.call("EnableClipboard", {DBusValue::dictionary({})}).ok) return nullptr;
    std::lock_guard lock(state_->lock);
    state_->enabledOn = stream;
    return stream;
}

std::int64_t MutterPasteboard::changeCount() {
    session();
    std::lock_guard lock(state_->lock);
    return state_->changeCount;
}

std::vector<std::string> MutterPasteboard::types() {
    session();
    std::lock_guard lock(state_->lock);
    std::vector<std::string> types;
    if (state_->hostOwns) {
        if (state_->own) types.emplace_back(pasteboardType::string);
        return types;
    }
    bool text = false, png = false, concealed = false;
    for (const auto& mime : state_->offered) {
        text |= isText(mime);
        png |= mime == "image/png";
        concealed |= mime == kSecretHint;
    }
    if (text) types.emplace_back(pasteboardType::string);
    if (png) types.emplace_back(pasteboardType::png);
    if (concealed) types.emplace_back(kConcealedType);
    return types;
}

std::optional<std::string> MutterPasteboard::stringForType(std::string_view type) {
    if (type != pasteboardType::string) return std::nullopt;
    auto stream = session();
    std::string mime;
    {
        std::lock_guard lock(state_->lock);
        if (state_->hostOwns) return state_->own;
        for (const char* preferred : kTextTypes) {
            for (const auto& offered : state_->offered)
                if (offered == preferred && mime.empty()) mime = offered;
        }
    }
    if (!stream || mime.empty()) return std::nullopt;
    auto reply = stream->session().call("SelectionRead", {DBusValue::string(mime)});
    if (!reply.ok || reply[0].asFileDescriptor() < 0) return std::nullopt;
    return readAll(reply[0].asFileDescriptor(), kMaxBytes);
}

std::int64_t MutterPasteboard::clearContents() {
    auto stream = session();
    std::lock_guard lock(state_->lock);
    state_->hostOwns = true;
    state_->own.reset();
    state_->offered.clear();
    if (stream) stream->session().callAsync("SetSelection", {DBusValue::dictionary({{"mime-types", DBusValue::array("s", {})}})});
    return ++state_->changeCount;
}

bool MutterPasteboard::setString(std::string_view text, std::string_view type) {
    if (type != pasteboardType::string) return false;
    return own(text, true);
}

bool MutterPasteboard::offerForPaste(std::string_view text) { return own(text, false); }

bool MutterPasteboard::own(std::string_view text, bool counted) {
    if (text.size() > kMaxBytes) return false;
    auto stream = session();
    if (!stream) return false;
    // Owned before mutter is told, so a paste that follows at once finds the text.
    {
        std::lock_guard lock(state_->lock);
        state_->hostOwns = true;
        state_->own = std::string(text);
        state_->offered.clear();
        if (counted) ++state_->changeCount;
    }
    if (stream->session().call("SetSelection", {DBusValue::dictionary({{"mime-types", DBusValue::array("s", textTypes())}})}).ok)
        return true;
    std::lock_guard lock(state_->lock);
    state_->hostOwns = false;
    state_->own.reset();
    return false;
}

std::uint64_t MutterPasteboard::requests() {
    std::lock_guard lock(state_->lock);
    return state_->requests;
}

bool MutterPasteboard::waitSettled(std::optional<std::uint64_t> after, std::chrono::milliseconds quiet,
                                   std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + limit;
    // Once the requests have come, their answers and the quiet after them are waited for past
    // the limit, up to this.
    const auto latest = until + quiet + 2 * limit;
    std::unique_lock lock(state_->lock);
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        const bool came = !after || state_->requests > *after;
        if (came && state_->answering == 0) {
            // An application slow to ask (a busy machine) is given twice as long again: it reads
            // what it gets after it was answered, and takes the text in only then.
            const auto asked = std::min<std::chrono::steady_clock::duration>(std::max(state_->lastRequest, start) - start, limit);
            const auto settle = std::max(state_->lastActivity, start) + quiet + 2 * asked;
            if (now >= settle || now >= latest) return true;
            state_->activity.wait_until(lock, std::min(settle, latest));
            continue;
        }
        const auto deadline = came ? latest : until;
        if (now >= deadline) return false;
        state_->activity.wait_until(lock, deadline);
    }
}

} // namespace platform
