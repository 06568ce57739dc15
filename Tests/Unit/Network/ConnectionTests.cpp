#include "Platform/Network/Endpoint.h"
#include "Platform/Network/MemoryConnection.h"
#include "Platform/Runtime/Runtime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::Bytes;
using platform::ConnectionState;
using platform::NetworkError;
using Kind = ConnectionState::Kind;

namespace {

// One receive completion, with its three arguments kept apart: no content is not the same as empty
// content, and the end of the stream is not an error.
struct Received {
    std::optional<std::string> content;
    bool complete = false;
    std::optional<NetworkError> error;
    bool operator==(const Received&) const = default;
};

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

struct ConnectionPairTest : ::testing::Test {
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::shared_ptr<platform::Queue> queue = runtime->makeQueue("connections");
    std::shared_ptr<platform::Connection> a, b;
    std::vector<std::string> events;

    ConnectionPairTest() { std::tie(a, b) = platform::makeConnectionPair(); }

    void watch(const std::shared_ptr<platform::Connection>& connection, const std::string& name) {
        // The handler writes the state's name by using its kind as an index, so the names must
        // stay in the order of the enum.
        connection->setStateHandler([this, name](const ConnectionState& state) {
            static const char* names[] = {"setup", "preparing", "ready", "waiting", "failed", "cancelled"};
            events.push_back(name + " " + names[int(state.kind)]);
        });
    }

    // `into` is held by reference until the receive completes, so the vector must outlive it.
    void receive(const std::shared_ptr<platform::Connection>& connection, std::size_t size, std::vector<Received>& into) {
        connection->receive(size, [this, &into](std::optional<Bytes> content, bool complete, std::optional<NetworkError> error) {
            Received r{std::nullopt, complete, error};
            if (content) r.content = std::string(content->begin(), content->end());
            into.push_back(r);
            events.push_back("received");
        });
    }

    void startBoth() {
        a->start(queue);
        b->start(queue);
        runtime->runUntilIdle();
    }
};

TEST_F(ConnectionPairTest, ReceivesExactlyTheAskedBytesAcrossSends) {
    a->send(bytes("abc"));  // before start: waits until ready
    startBoth();
    a->send(bytes("defgh"));
    std::vector<Received> got;
    // Eight bytes are on their way, as "abc" and "defgh", and come out as "abcd" and "efgh"
    // whatever the borders between the sends. The third receive finds nothing left and stays
    // pending until "i" is sent.
    receive(b, 4, got);
    receive(b, 4, got);
    receive(b, 1, got);
    runtime->runUntilIdle();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Received{"abcd", false, std::nullopt}));
    EXPECT_EQ(got[1], (Received{"efgh", false, std::nullopt}));
    a->send(bytes("i"));
    runtime->runUntilIdle();
    EXPECT_EQ(got.at(2), (Received{"i", false, std::nullopt}));
}

TEST_F(ConnectionPairTest, EndOfStreamIsCompleteNotAnError) {
    startBoth();
    a->send(bytes("xy"));
    a->cancel();
    std::vector<Received> got;
    receive(b, 4, got);
    receive(b, 4, got);
    runtime->runUntilIdle();
    // The first receive asked for four bytes and gets the two that came, marked complete. The next
    // has no content but is still complete, without an error.
    EXPECT_EQ(got, (std::vector<Received>{{"xy", true, std::nullopt}, {std::nullopt, true, std::nullopt}}));
}

// A buffer handed back for reuse holds the next large body, and never shows what it held before.
TEST_F(ConnectionPairTest, ReusedReceiveBuffersCarryOnlyTheNewBytes) {
    startBoth();
    constexpr std::size_t size = 200 * 1024;
    std::vector<Bytes> got;
    std::vector<bool> complete;
    const auto receiveLarge = [&] {
        b->receive(size, [&](std::optional<Bytes> content, bool isComplete, std::optional<NetworkError>) {
            got.push_back(std::move(content).value_or(Bytes{}));
            complete.push_back(isComplete);
        });
    };
    a->send(Bytes(size, 0x11));
    receiveLarge();
    runtime->runUntilIdle();
    ASSERT_EQ(got.size(), 1u);
    // Kept for comparing addresses. Moving a vector keeps its storage, so the same address in the
    // second receive shows that the buffer given to reuse() was used again.
    const std::uint8_t* storage = got[0].data();
    b->reuse(std::move(got[0]));

    a->send(Bytes(size, 0x22));
    receiveLarge();
    runtime->runUntilIdle();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], Bytes(size, 0x22));
    EXPECT_EQ(got[1].data(), storage);
    b->reuse(std::move(got[1]));

    // Half the size on purpose: the reused buffer last held 200 KiB of 0x22, so a size left too
    // long would show those old bytes after the 100 KiB of 0x33.
    a->send(Bytes(size / 2, 0x33));
    a->cancel();
    receiveLarge();
    runtime->runUntilIdle();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], Bytes(size / 2, 0x33));
    EXPECT_EQ(complete, (std::vector<bool>{false, false, true}));
}

// A large body's buffer grows as its bytes come; a kept buffer longer than the next body holds
// that body only, and what follows it belongs to the next receive.
TEST_F(ConnectionPairTest, LargeBodiesArriveWholeWhateverTheBufferTheyGrowIn) {
    startBoth();
    std::vector<Bytes> got;
    const auto receive = [&](std::size_t size) {
        b->receive(size, [&](std::optional<Bytes> content, bool, std::optional<NetworkError>) {
            got.push_back(std::move(content).value_or(Bytes{}));
        });
    };
    Bytes large(3 << 20);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = std::uint8_t(i * 7 + i / 4096);
    for (std::size_t at = 0; at < large.size(); at += 100'000)
        a->send(Bytes(large.begin() + std::ptrdiff_t(at), large.begin() + std::ptrdiff_t(std::min(large.size(), at + 100'000))));
    receive(large.size());
    runtime->runUntilIdle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == large);

    b->reuse(std::move(got[0]));
    receive(100 * 1024);
    receive(100 * 1024);
    runtime->runUntilIdle();
    a->send(Bytes(10 * 1024, 0x22)); // the body's start, then the rest with the next body behind it
    runtime->runUntilIdle();
    a->send(Bytes(90 * 1024, 0x22));
    a->send(Bytes(100 * 1024, 0x33));
    runtime->runUntilIdle();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], Bytes(100 * 1024, 0x22));
    EXPECT_EQ(got[2], Bytes(100 * 1024, 0x33));
}

// Large bodies come back for later sends once written, and only once; small ones are not kept.
TEST_F(ConnectionPairTest, WrittenLargeBodiesAreKeptForLaterSends) {
    startBoth();
    Bytes large(100 * 1024, 0x44);
    // Taken before the move, so that the check below can tell the same storage coming back from a
    // copy with equal bytes.
    const std::uint8_t* storage = large.data();
    a->send(bytes("head"), std::move(large));
    a->send(Bytes(1000, 0x55));
    EXPECT_TRUE(a->takeSentBuffer().empty()); // not written yet
    runtime->runUntilIdle();
    const Bytes kept = a->takeSentBuffer();
    EXPECT_EQ(kept.data(), storage);
    EXPECT_EQ(kept, Bytes(100 * 1024, 0x44));
    // The large buffer was already taken, and the 1000-byte one sent after it was not kept, so
    // there is nothing more to hand out.
    EXPECT_TRUE(a->takeSentBuffer().empty());
}

TEST_F(ConnectionPairTest, StatesAndCancelOrder) {
    watch(a, "a");
    EXPECT_EQ(a->state().kind, Kind::setup);
    a->start(queue);
    b->start(queue);
    EXPECT_TRUE(events.empty()); // reported on the queue, never inside start()
    runtime->runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"a preparing", "a ready"}));

    std::vector<Received> got;
    // Left pending on purpose, to see what cancel() does with a receive that waits.
    receive(a, 1, got);
    runtime->runUntilIdle();
    a->cancel();
    a->start(queue); // not started again
    runtime->runUntilIdle();
    // The state change is reported before the pending receive fails, so a handler learns of the
    // cancel first. The second start() adds no events.
    EXPECT_EQ(events, (std::vector<std::string>{"a preparing", "a ready", "a cancelled", "received"}));
    // A local cancel gives ECANCELED with `complete` false, unlike the end of the stream from the
    // other side.
    EXPECT_EQ(got, (std::vector<Received>{{std::nullopt, false, NetworkError{ECANCELED}}}));

    std::optional<NetworkError> late;
    // A send after the cancel is refused, but its completion still runs, so a caller waiting for
    // it is not left hanging.
    a->send(bytes("late"), [&](std::optional<NetworkError> error) { late = error; });
    runtime->runUntilIdle();
    EXPECT_EQ(late, NetworkError{ECANCELED});
}

TEST_F(ConnectionPairTest, CancelFlushesQueuedSendsThenDrainsAtMostOneSecond) {
    startBoth();
    int written = 0;
    // Counts the sends that completed without an error. All three were queued before the cancel
    // and must still be written.
    for (int i = 0; i < 3; ++i) a->send(bytes("last"), [&](std::optional<NetworkError> e) { written += !e; });
    a->cancel();
    std::vector<Received> got;
    // Three sends of four bytes make exactly twelve, so this receive is full and not marked
    // complete; the end of the stream shows up in the next one.
    receive(b, 12, got);
    receive(b, 1, got);
    runtime->runUntilIdle();
    EXPECT_EQ(written, 3);
    EXPECT_EQ(got, (std::vector<Received>{{"lastlastlast", false, std::nullopt}, {std::nullopt, true, std::nullopt}}));

    // The cancelled side still reads (and drops) what b sends, until b ends or a second passes.
    std::vector<std::optional<NetworkError>> results;
    auto sendFromB = [&] { b->send(bytes("unread"), [&](std::optional<NetworkError> e) { results.push_back(e); }); };
    sendFromB();
    // The drain limit counts from the cancel. A send at 999 ms is still taken, and one at 1000 ms
    // meets a closed end, gets EPIPE and moves b to the failed state.
    runtime->advance(999ms);
    sendFromB();
    runtime->advance(1ms);
    sendFromB();
    runtime->runUntilIdle();
    EXPECT_EQ(results, (std::vector<std::optional<NetworkError>>{std::nullopt, std::nullopt, NetworkError{EPIPE}}));
    EXPECT_EQ(b->state(), ConnectionState::of(Kind::failed, NetworkError{EPIPE}));
}

sockaddr_in6 v6(const char* text, std::uint16_t port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, text, &a.sin6_addr);
    return a;
}

TEST(Endpoint, IPv4PeersAppearInPlainIPv4Form) {
    // An IPv4 peer on a socket that serves both families shows up as an IPv6 address of this
    // mapped form. It must read the same as a plain IPv4 address.
    const auto mapped = v6("::ffff:192.168.1.20", 7790);
    // A real IPv6 address gets brackets, since its own colons would otherwise run into the one
    // before the port.
    const auto plain6 = v6("fe80::1", 50000);
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(1234);
    ::inet_pton(AF_INET, "10.0.0.7", &v4.sin_addr);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::strcpy(un.sun_path, "/var/run/usbmuxd");

    // The path has 16 characters, and the length given for it is 17 because it counts the closing
    // zero, which must not end up in the description.
    struct Case {
        const sockaddr* address;
        socklen_t length;
        std::string description;
    } cases[] = {
        {reinterpret_cast<const sockaddr*>(&mapped), sizeof mapped, "192.168.1.20:7790"},
        {reinterpret_cast<const sockaddr*>(&plain6), sizeof plain6, "[fe80::1]:50000"},
        {reinterpret_cast<const sockaddr*>(&v4), sizeof v4, "10.0.0.7:1234"},
        {reinterpret_cast<const sockaddr*>(&un), socklen_t(offsetof(sockaddr_un, sun_path) + 17), "/var/run/usbmuxd"},
    };
    for (const auto& c : cases) {
        const auto endpoint = platform::Endpoint::fromSocketAddress(c.address, c.length);
        ASSERT_TRUE(endpoint) << c.description;
        EXPECT_EQ(endpoint->description(), c.description);
    }
    // Eight bytes are too few for an IPv6 socket address. The length passed in decides, even
    // though the memory behind the pointer holds the whole structure.
    EXPECT_EQ(platform::Endpoint::fromSocketAddress(reinterpret_cast<const sockaddr*>(&mapped), 8), std::nullopt);
}

} // namespace
