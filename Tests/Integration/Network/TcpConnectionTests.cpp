/*
 * Runs the platform's TCP and UNIX connections over real kernel sockets, while their time-outs
 * follow a virtual clock. The TCP fixture opens a listener on a free loopback port, connects a
 * client to it and keeps the accepted end, so both ends live in this process and share one queue.
 * Callbacks are delivered while the runtime is being run, which is why the tests wait through
 * runUntil. Where a test needs what the connection interface does not offer, it finds the
 * descriptor by its ports or works on plain sockets.
 */
#include "Platform/Network/TcpConnection.h"
#include "Platform/Network/TcpListener.h"
#include "Platform/Runtime/Runtime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace std::chrono_literals;
using platform::Bytes;
using platform::ConnectionState;
using platform::ListenerState;
using platform::NetworkError;

namespace {

// The descriptor of this process's TCP socket with these local and peer ports, or -1.
int socketWithPorts(std::uint16_t local, std::uint16_t peer) {
    // Tries the descriptor numbers after the three standard streams. Unused numbers and files that
    // are not sockets fail the first call, and a listening socket has no peer and fails the
    // second. The order of the ports tells the two ends apart, since each end has the other's pair
    // reversed.
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_storage mine{}, theirs{};
        socklen_t mineLength = sizeof mine, theirsLength = sizeof theirs;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineLength) != 0) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsLength) != 0) continue;
        const auto a = platform::Endpoint::fromSocketAddress(reinterpret_cast<sockaddr*>(&mine), mineLength);
        const auto b = platform::Endpoint::fromSocketAddress(reinterpret_cast<sockaddr*>(&theirs), theirsLength);
        if (a && b && a->port == local && b->port == peer) return fd;
    }
    return -1;
}

int intOption(int fd, int level, int name) {
    // If the call fails, the -1 stays and matches none of the values the tests expect.
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(fd, level, name, &value, &length);
    return value;
}

// One listener and the connection it accepted last, both on the same queue. The runtime is
// declared first, so it outlives the other members.
struct Loopback : ::testing::Test {
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::shared_ptr<platform::Queue> queue = runtime->makeQueue("net");
    std::shared_ptr<platform::TcpListener> listener;
    std::shared_ptr<platform::Connection> accepted;

    void listen() {
        // Port 0 lets the system pick a free port, so tests running side by side do not collide;
        // connect() reads the real one from the listener.
        listener = platform::TcpListener::make(*runtime, 0, {}, "127.0.0.1");
        listener->setNewConnectionHandler([this](std::shared_ptr<platform::Connection> c) {
            accepted = std::move(c);
            accepted->start(queue);
        });
        listener->start(queue);
        EXPECT_EQ(listener->state().kind, ListenerState::Kind::setup); // ready comes later, on the queue
        // Waiting for the end of setup, not for ready, lets a listener that failed end the wait at
        // once; the next line then reports its state.
        ASSERT_TRUE(runtime->runUntil([&] { return listener->state().kind != ListenerState::Kind::setup; }));
        ASSERT_EQ(listener->state().kind, ListenerState::Kind::ready);
    }

    std::shared_ptr<platform::Connection> connect(const std::string& host = "127.0.0.1") {
        // Needs listen() to have run, since the port comes from the listener.
        auto client = platform::makeTcpConnection(*runtime, host, listener->port(), {});
        client->start(queue);
        // The accepted end is null until the handler has run, so it is tested before its state.
        // EXPECT is used because ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(runtime->runUntil([&] { return accepted && client->state().kind == ConnectionState::Kind::ready &&
                                                   accepted->state().kind == ConnectionState::Kind::ready; }));
        return client;
    }

    // Receives `size` bytes (or up to the end) and waits for them.
    std::optional<std::string> receive(platform::Connection& connection, std::size_t size, bool* complete = nullptr,
                                       std::optional<NetworkError>* error = nullptr) {
        bool done = false;
        std::optional<std::string> text;
        connection.receive(size, [&](std::optional<Bytes> content, bool isComplete, std::optional<NetworkError> e) {
            // At the end of the stream there is no content, so the text stays unset and the caller
            // gets nullopt, which differs from an empty string.
            if (content) text = std::string(content->begin(), content->end());
            if (complete) *complete = isComplete;
            if (error) *error = e;
            done = true;
        });
        EXPECT_TRUE(runtime->runUntil([&] { return done; }));
        return text;
    }
};

TEST_F(Loopback, ExchangesBytesAndReportsThePeer) {
    listen();
    auto client = connect();
    client->send(Bytes{'h', 'i', '!'});
    EXPECT_EQ(receive(*accepted, 3), "hi!");
    accepted->send(Bytes(100000, 'x'));
    EXPECT_EQ(receive(*client, 100000), std::string(100000, 'x'));

    ASSERT_TRUE(accepted->remoteEndpoint());
    EXPECT_EQ(accepted->remoteEndpoint()->host, "127.0.0.1");
    EXPECT_EQ(client->remoteEndpoint()->port, listener->port());

    // Both ends carry the socket options.
    const std::uint16_t clientPort = accepted->remoteEndpoint()->port;
    // The accepted end has the listener's port as its local port, and the client's end has it as
    // its peer.
    for (int fd : {socketWithPorts(listener->port(), clientPort), socketWithPorts(clientPort, listener->port())}) {
        ASSERT_GE(fd, 0);
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
        EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 5);
    }
    client->cancel();
    accepted->cancel();
    // Cancelled connections may still be flushing; the clock moves on so that their time limit can
    // pass before the fixture goes away.
    runtime->advance(1s);
}

TEST_F(Loopback, DualStackListenerShowsIPv4PeersPlainly) {
    listener = platform::TcpListener::make(*runtime, 0, {}, "::1");
    listener->start(queue);
    ASSERT_TRUE(runtime->runUntil([&] { return listener->state().kind != ListenerState::Kind::setup; }));
    if (listener->state().kind != ListenerState::Kind::ready) GTEST_SKIP() << "no IPv6 loopback here";
    // Set only after the skip, which is early enough because no client has tried the port yet.
    listener->setNewConnectionHandler([this](std::shared_ptr<platform::Connection> c) {
        accepted = std::move(c);
        accepted->start(queue);
    });
    auto client = connect("::1");
    ASSERT_TRUE(accepted->remoteEndpoint());
    EXPECT_EQ(accepted->remoteEndpoint()->host, "::1");
}

TEST_F(Loopback, BusyPortIsTheFailedState) {
    listen();
    auto second = platform::TcpListener::make(*runtime, listener->port(), {}, "127.0.0.1");
    std::vector<ListenerState> states;
    second->setStateHandler([&](const ListenerState& s) { states.push_back(s); });
    second->start(queue);
    ASSERT_TRUE(runtime->runUntil([&] { return !states.empty(); }));
    // The whole list is compared, so the failure must be the one state reported, with no ready
    // before it.
    EXPECT_EQ(states, (std::vector<ListenerState>{{ListenerState::Kind::failed, NetworkError{EADDRINUSE}}}));
}

TEST_F(Loopback, RefusedConnectionFails) {
    listen();
    const auto port = listener->port();
    listener->cancel();
    // The port must have lost its listener before the client tries it, and the cancel takes effect
    // later, on the queue.
    ASSERT_TRUE(runtime->runUntil([&] { return listener->state().kind == ListenerState::Kind::cancelled; }));
    auto client = platform::makeTcpConnection(*runtime, "127.0.0.1", port, {});
    client->start(queue);
    ASSERT_TRUE(runtime->runUntil([&] { return client->state().kind == ConnectionState::Kind::failed; }));
    EXPECT_EQ(client->state().error, NetworkError{ECONNREFUSED});
}

// Closing a socket with unread input makes the kernel send a reset, which throws away what was
// sent last. A cancelled connection must still deliver its last bytes.
TEST_F(Loopback, CancelWithUnreadInputStillDeliversTheLastBytes) {
    listen();
    auto client = connect();
    bool written = false;
    client->send(Bytes(64 * 1024, 'u'), [&](std::optional<NetworkError>) { written = true; }); // never read
    // The 64 KiB have to be in the kernel's hands before the other end cancels, so that it really
    // closes with unread input.
    ASSERT_TRUE(runtime->runUntil([&] { return written; }));
    accepted->send(Bytes{'b', 'y', 'e'});
    // The runtime does not run between the send and the cancel, so the cancel finds the last bytes
    // just queued.
    accepted->cancel();
    bool complete = false;
    std::optional<NetworkError> error;
    EXPECT_EQ(receive(*client, 3, &complete, &error), "bye");
    EXPECT_EQ(error, std::nullopt);
    // The second read meets a regular end: no content, complete and no error. A reset would show
    // up as an error here or above.
    EXPECT_EQ(receive(*client, 1, &complete, &error), std::nullopt);
    EXPECT_TRUE(complete);
    EXPECT_EQ(error, std::nullopt);
}

// The peer may end its side of the stream while it still reads: a cancel then still sends
// everything queued before it.
TEST_F(Loopback, APeersEndDuringCancelDoesNotCutTheQueuedSendsShort) {
    listen();
    auto client = connect();
    const std::uint16_t clientPort = accepted->remoteEndpoint()->port;
    // The plain descriptor lets the test end the peer's sending side while the accepted connection
    // object goes on reading.
    const int acceptedSocket = socketWithPorts(listener->port(), clientPort);
    ASSERT_GE(acceptedSocket, 0);
    bool receiveEnded = false;
    // A read must be pending for the client to notice the peer's end while it flushes; the test
    // later checks that this read was ended too.
    client->receive(1, [&](std::optional<Bytes>, bool, std::optional<NetworkError>) { receiveEnded = true; });
    runtime->runUntilIdle(); // the client is now reading

    const Bytes bulk(4 << 20, 'b');
    // Starts as an error so that one check covers both cases: if the callback has not run or
    // reports a failure, a value remains, and only success clears it.
    std::optional<NetworkError> bulkError{NetworkError{-1}};
    client->send(bulk, [&](std::optional<NetworkError> error) { bulkError = error; });
    client->send(Bytes{'b', 'y', 'e'});
    client->cancel();
    ::shutdown(acceptedSocket, SHUT_WR); // the peer's end reaches the client while it flushes

    // Reading starts only after the cancel. The 4 MiB are meant to exceed what the sockets take at
    // once, so most of the flushing happens while the client is already cancelled.
    const auto body = receive(*accepted, bulk.size());
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), bulk.size());
    EXPECT_EQ(receive(*accepted, 3), "bye");
    EXPECT_TRUE(runtime->runUntil([&] { return !bulkError.has_value() && receiveEnded; }));
}

// A write larger than the peer takes at once waits for room off the queue and goes on where it
// stopped; one the peer never takes ends with the cancel's drain limit instead of hanging.
TEST_F(Loopback, WritesBeyondWhatTheSocketTakesArriveWholeAndInOrder) {
    listen();
    auto client = connect();
    const std::uint16_t clientPort = accepted->remoteEndpoint()->port;
    const int receiving = socketWithPorts(listener->port(), clientPort);
    ASSERT_GE(receiving, 0);
    // A small receive buffer fills early, so the large write has to stop and resume many times.
    const int small = 16 * 1024;
    ::setsockopt(receiving, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    Bytes first(6 << 20);
    // The term i / 251 breaks the repeat of 256 bytes: position 0 gives 0, while position 256
    // gives 1792 + 1, which is 1 in a byte. A block that was lost, doubled or moved by 256 bytes
    // would therefore differ.
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = std::uint8_t(i * 7 + i / 251);
    std::vector<int> written;
    client->send(first, [&](std::optional<NetworkError> error) { written.push_back(error ? error->code : 0); });
    client->send(Bytes{'e', 'n', 'd'}, [&](std::optional<NetworkError> error) { written.push_back(error ? error->code : 0); });
    const auto body = receive(*accepted, first.size());
    ASSERT_TRUE(body);
    EXPECT_TRUE(Bytes(body->begin(), body->end()) == first);
    EXPECT_EQ(receive(*accepted, 3), "end");
    ASSERT_TRUE(runtime->runUntil([&] { return written.size() == 2; }));
    // Two zeros mean that each callback ran once and without an error.
    EXPECT_EQ(written, (std::vector<int>{0, 0}));

    std::optional<NetworkError> unread;
    client->send(Bytes(first.size(), 'u'), [&](std::optional<NetworkError> error) { unread = error; });
    // Nobody reads the accepted end now, so the write must still be waiting after 50 ms. That
    // shows it was the cancel which ended it, not an early failure.
    EXPECT_FALSE(runtime->runUntil([&] { return unread.has_value(); }, 50ms));
    client->cancel();
    runtime->advance(1s);
    ASSERT_TRUE(runtime->runUntil([&] { return unread.has_value(); }));
    EXPECT_EQ(unread, NetworkError{ECANCELED});
    EXPECT_EQ(client->state().kind, ConnectionState::Kind::cancelled);
}

// A listener that never accepts and has a full queue drops further handshakes, so the connect
// hangs until the 8-second time-out, which runs on virtual time.
TEST_F(Loopback, ConnectTimesOutAfterTheParametersTimeout) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 0), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> fillers;
    // The fillers do not block, so each connect call returns at once even when its handshake stays
    // unanswered. Their results do not matter; they only have to take up the queue.
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    platform::TcpSocketOptions options;
    auto client = platform::makeTcpConnection(*runtime, "127.0.0.1", ntohs(address.sin_port), options);
    client->start(queue);
    // Gives the kernel 100 ms to finish or refuse the handshake. If it does, there is nothing left
    // to time out, and the sockets are closed before the skip because the skip returns from the
    // test.
    const bool settled = runtime->runUntil([&] { return client->state().kind != ConnectionState::Kind::preparing; }, 100ms);
    if (settled) {
        for (int fd : fillers) ::close(fd);
        ::close(server);
        GTEST_SKIP() << "the kernel completed the handshake anyway";
    }
    // One millisecond before the limit the client must still be preparing: with 8 s, at 7999 ms.
    // The next step reaches the limit itself.
    runtime->advance(options.connectionTimeout - 1ms);
    EXPECT_EQ(client->state().kind, ConnectionState::Kind::preparing);
    runtime->advance(1ms);
    EXPECT_EQ(client->state(), ConnectionState::of(ConnectionState::Kind::failed, NetworkError{ETIMEDOUT}));
    for (int fd : fillers) ::close(fd);
    ::close(server);
}

TEST(UnixConnection, ConnectsToAStreamSocket) {
    auto runtime = platform::Runtime::makeVirtual();
    auto queue = runtime->makeQueue("unix");
    // An array and not a pointer to a literal, because mkdtemp writes the chosen letters over the
    // X's in place.
    char folder[] = "/tmp/ovalis-unix-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/socket";
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 1), 0);

    auto client = platform::makeUnixConnection(*runtime, path);
    client->start(queue);
    ASSERT_TRUE(runtime->runUntil([&] { return client->state().kind == ConnectionState::Kind::ready; }));
    // The kernel completes a UNIX connect as soon as it is in the listener's queue, so the client
    // is ready before this call and accept finds it waiting.
    const int peer = ::accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::write(peer, "plist", 5), 5);
    std::optional<std::string> text;
    client->receive(5, [&](std::optional<Bytes> content, bool, std::optional<NetworkError>) {
        if (content) text = std::string(content->begin(), content->end());
    });
    ASSERT_TRUE(runtime->runUntil([&] { return text.has_value(); }));
    EXPECT_EQ(*text, "plist");
    EXPECT_EQ(client->remoteEndpoint()->path, path);

    // No socket was ever made under this name, so the connect fails with the error for a missing
    // file.
    auto missing = platform::makeUnixConnection(*runtime, std::string(folder) + "/none");
    missing->start(queue);
    ASSERT_TRUE(runtime->runUntil([&] { return missing->state().kind == ConnectionState::Kind::failed; }));
    EXPECT_EQ(missing->state().error, NetworkError{ENOENT});

    ::close(peer);
    ::close(server);
    // Closing a UNIX socket leaves its file behind, so the folder is removed with everything in
    // it.
    std::filesystem::remove_all(folder);
}

} // namespace
