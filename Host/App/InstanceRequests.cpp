#include "Host/App/InstanceRequests.h"

#include "Host/App/TerminalPairing.h"

#include <QSocketNotifier>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace host {

namespace {

void sendAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(std::size_t(n));
    }
}

// Reads one line from a blocking socket, waiting at most `timeoutMs` (-1: for ever); none at its end.
std::optional<std::string> readLine(int fd, std::string& buffer, int timeoutMs) {
    for (;;) {
        if (const auto end = buffer.find('\n'); end != std::string::npos) {
            std::string line = buffer.substr(0, end + 1);
            buffer.erase(0, end + 1);
            return line;
        }
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char bytes[4096];
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        buffer.append(bytes, std::size_t(n));
        if (buffer.size() > 1 << 16) return std::nullopt;
    }
}

} // namespace

struct InstanceRequests::Client {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    std::string request;
    std::unique_ptr<PairingFollower> follower;
};

InstanceRequests::InstanceRequests(int listeningSocket, Handlers handlers)
    : listening_(listeningSocket), handlers_(std::move(handlers)) {
    acceptor_ = std::make_unique<QSocketNotifier>(listening_, QSocketNotifier::Read);
    QObject::connect(acceptor_.get(), &QSocketNotifier::activated, [this] { accept(); });
}

InstanceRequests::~InstanceRequests() {
    acceptor_.reset();
    for (auto& [id, client] : clients_) {
        client->follower.reset();
        client->notifier.reset();
        ::close(client->fd);
    }
}

void InstanceRequests::accept() {
    for (;;) {
        const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        const std::uint64_t id = nextClient_++;
        QObject::connect(client->notifier.get(), &QSocketNotifier::activated, [this, id] { read(id); });
        clients_[id] = std::move(client);
    }
}

void InstanceRequests::read(std::uint64_t id) {
    const auto found = clients_.find(id);
    if (found == clients_.end()) return;
    Client& client = *found->second;
    const int fd = client.fd;
    char bytes[256];
    const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        const bool abandoned = client.follower && !client.follower->finished();
        drop(id);
        if (abandoned && handlers_.pairAbandoned) handlers_.pairAbandoned();
        return;
    }
    if (client.follower) return; // a follower only listens for the hang-up
    client.request.append(bytes, std::size_t(n));
    const auto end = client.request.find('\n');
    if (end == std::string::npos) {
        if (client.request.size() > maxRequest) drop(id);
        return;
    }
    const std::string request = client.request.substr(0, end);
    if (request == "show") {
        const bool shown = handlers_.show && handlers_.show();
        sendAll(fd, shown ? "shown\n" : "no display\n");
        drop(id);
    } else if (request == "pair" && handlers_.pair) {
        // The sink may run inside pair() already, before the follower is stored.
        client.follower = handlers_.pair([this, id, fd](const PairingFollower::Event& event) {
            sendAll(fd, PairingFollower::line(event));
            if (event.kind != PairingFollower::Event::Kind::code) {
                // Ended: hang up once the current call is over.
                QMetaObject::invokeMethod(acceptor_.get(), [this, id] { drop(id); }, Qt::QueuedConnection);
            }
        });
    } else {
        drop(id);
    }
}

void InstanceRequests::drop(std::uint64_t id) {
    const auto found = clients_.find(id);
    if (found == clients_.end()) return;
    auto client = std::move(found->second);
    clients_.erase(found);
    client->follower.reset();
    client->notifier.reset();
    ::close(client->fd);
}

instanceClient::ShowAnswer instanceClient::show(int fd) {
    sendAll(fd, "show\n");
    std::string buffer;
    const auto answer = readLine(fd, buffer, 10000);
    ::close(fd);
    if (answer == "shown\n") return ShowAnswer::shown;
    if (answer == "no display\n") return ShowAnswer::noDisplay;
    return ShowAnswer::none;
}

bool instanceClient::pair(int fd) {
    sendAll(fd, "pair\n");
    const bool colour = ::isatty(STDOUT_FILENO) == 1;
    std::string buffer;
    bool paired = false;
    while (const auto line = readLine(fd, buffer, -1)) {
        const auto event = PairingFollower::parse(*line);
        if (!event) continue;
        TerminalPairing::print(TerminalPairing::text(*event, colour));
        if (event->kind == PairingFollower::Event::Kind::paired) paired = true;
        if (event->kind != PairingFollower::Event::Kind::code) break;
    }
    ::close(fd);
    return paired;
}

} // namespace host
