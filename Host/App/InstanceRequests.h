#pragma once

// The running host's side of the instance socket: a later launch connects and writes one
// request line, "show" (show the panel) or "pair" (open pairing and follow it). "show" is
// answered with "shown" (or "no display"); "pair" with the lines of a pairing follower until pairing ends, when
// the host closes the connection. A launch that hangs up while following ends pairing. Main
// thread (Qt's event loop).

#include "Host/App/PairingFollower.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;

namespace host {

class InstanceRequests {
public:
    static constexpr std::size_t maxRequest = 64;

    struct Handlers {
        // Shows the panel; false when there is nothing to show it on (no display).
        std::function<bool()> show;
        // Opens pairing and returns its follower, telling `sink`.
        std::function<std::unique_ptr<PairingFollower>(PairingFollower::Sink sink)> pair;
        // The launch that followed pairing went away before it ended.
        std::function<void()> pairAbandoned;
    };

    InstanceRequests(int listeningSocket, Handlers handlers);
    ~InstanceRequests();
    InstanceRequests(const InstanceRequests&) = delete;
    InstanceRequests& operator=(const InstanceRequests&) = delete;

private:
    struct Client;

    void accept();
    void read(std::uint64_t id);
    void drop(std::uint64_t id);

    const int listening_;
    const Handlers handlers_;
    std::unique_ptr<QSocketNotifier> acceptor_;
    // By a number of their own: a queued drop must not meet a later client on a reused descriptor.
    std::map<std::uint64_t, std::unique_ptr<Client>> clients_;
    std::uint64_t nextClient_ = 1;
};

// The later launch's side, before anything of its own starts.
namespace instanceClient {
enum class ShowAnswer { shown, noDisplay, none };
// Asks the host on `fd` to show its panel. Closes `fd`.
ShowAnswer show(int fd);
// Asks it to open pairing and prints every step to this terminal until pairing ends (or the
// host goes away); true when it ended by a pairing. Closes `fd`.
bool pair(int fd);
} // namespace instanceClient

} // namespace host
