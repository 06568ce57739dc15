#pragma once

// Pairing followed from outside the panel: this terminal (`LyntHost --pair`) or a later launch
// that asked the running host over the instance socket. It hears every code the model shows with
// its pairing link, then how pairing ended: paired (with the device's name) or closed. Main queue.
//
//   model->openPairing();
//   host::PairingFollower follower(model, runtime.mainQueue(), [](const auto& event) { ... });

#include "Host/App/HostModel.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Queue;
}

namespace host {

class PairingFollower {
public:
    struct Event {
        enum class Kind { code, paired, closed };
        Kind kind = Kind::closed;
        std::string code; // code: the six digits
        std::string link; // code: the pairing link
        std::string name; // paired: the device's name

        static Event shown(std::string code, std::string link) { return {Kind::code, std::move(code), std::move(link), {}}; }
        static Event paired(std::string name) { return {Kind::paired, {}, {}, std::move(name)}; }
        static Event closed() { return {Kind::closed, {}, {}, {}}; }
        friend bool operator==(const Event&, const Event&) = default;
    };
    using Sink = std::function<void(const Event&)>;

    // How long a code withdrawn while the pane stays open waits for its device to finish pairing
    // before pairing counts as closed (the pane then says so too).
    static constexpr std::chrono::seconds redeemedWait{20};

    // Tells the current code at once when pairing is open, else that it is closed.
    PairingFollower(std::shared_ptr<HostModel> model, std::shared_ptr<platform::Queue> mainQueue, Sink sink);
    ~PairingFollower();
    PairingFollower(const PairingFollower&) = delete;
    PairingFollower& operator=(const PairingFollower&) = delete;

    // Paired or closed was told; nothing more follows.
    bool finished() const { return *finished_; }

    // The wire form between launches: one line per event, ending in a line break.
    static std::string line(const Event& event);
    // None for a line that is not an event.
    static std::optional<Event> parse(std::string_view line);

private:
    void tell(const Event& event);
    void tellCode();

    const std::shared_ptr<HostModel> model_;
    const std::shared_ptr<platform::Queue> main_;
    const Sink sink_;
    HostModel::ObserverID observer_ = 0;
    // Shared with a queued check, which does nothing once the follower is gone.
    std::shared_ptr<bool> finished_ = std::make_shared<bool>(false);
    std::optional<std::string> lastCode_;
};

} // namespace host
