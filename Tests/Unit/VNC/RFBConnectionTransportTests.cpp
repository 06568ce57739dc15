/*
 * Drives an RFBConnectionTransport over one end of an in-memory connection pair while the test
 * plays the server on the other. Incoming data goes from pair.second through the transport into
 * the reader, and sends go the opposite way. Both ends share one virtual runtime and queue, so
 * nothing moves until a test runs or advances that runtime. SetUp starts both ends and lets them
 * settle before it builds the transport on the first.
 */
#include "LyntKit/VNC/RFBConnectionTransport.h"
#include "LyntKit/VNC/RFBError.h"
#include "LyntKit/VNC/RFBReader.h"
#include "Platform/Network/MemoryConnection.h"
#include "Tests/Unit/VNC/RFBTestSupport.h"

#include <gtest/gtest.h>

namespace {

using lynt::RFBError;
using platform::Bytes;
using rfbtest::text;

class RFBConnectionTransportTest : public ::testing::Test {
protected:
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::shared_ptr<platform::Queue> queue = runtime->makeQueue("transport");
    std::pair<std::shared_ptr<platform::Connection>, std::shared_ptr<platform::Connection>> pair =
        platform::makeConnectionPair();
    std::shared_ptr<lynt::RFBConnectionTransport> transport;
    std::unique_ptr<lynt::RFBReader> reader;

    void SetUp() override {
        pair.first->start(queue);
        pair.second->start(queue);
        runtime->runUntilIdle();
        transport = std::make_shared<lynt::RFBConnectionTransport>(pair.first);
        reader = std::make_unique<lynt::RFBReader>(transport, runtime->clock());
    }
};

TEST_F(RFBConnectionTransportTest, ReadsWhatTheReaderNeedsAndSendsBlocks) {
    pair.second->send(text("RFB 003.008\n"));
    pair.second->send(text("xyz"));
    EXPECT_EQ(rfbtest::run(*runtime, reader->bytes(12)), text("RFB 003.008\n"));
    EXPECT_EQ(rfbtest::run(*runtime, reader->bytes(2)), text("xy"));

    std::optional<Bytes> received;
    // The receive is posted before the send and fills received from a callback, so the runtime has
    // to drain its work before the comparison.
    pair.second->receive(4, [&](std::optional<Bytes> content, bool, auto) { received = std::move(content); });
    rfbtest::run(*runtime, transport->send(text("ping")));
    runtime->runUntilIdle();
    EXPECT_EQ(received, text("ping"));
    // A memory pair has no network peer: never direct, no address.
    EXPECT_FALSE(rfbtest::run(*runtime, transport->isDirectConnection()));
    EXPECT_FALSE(transport->remoteHost());
}

TEST_F(RFBConnectionTransportTest, PeerClosingEndsTheStreamAfterItsLastBytes) {
    pair.second->send(text("ab"));
    pair.second->cancel();
    runtime->runUntilIdle();
    EXPECT_EQ(rfbtest::run(*runtime, reader->bytes(1)), text("a"));
    EXPECT_EQ(rfbtest::thrownBy<RFBError>(*runtime, reader->bytes(4)), RFBError::connectionClosed());
    // The failed four-byte read consumes nothing: the b was buffered when the stream ended and is
    // still there.
    EXPECT_EQ(reader->available(), 1u);
}

TEST_F(RFBConnectionTransportTest, CancellingTheConnectionFailsAPendingReceive) {
    auto work = reader->bytes(4);
    std::optional<lynt::RFBTransportError> failure;
    // The read and the result are parameters because those are kept in the coroutine frame,
    // whereas captures would live in the lambda object.
    auto waiting = [](asio::awaitable<Bytes> read, std::optional<lynt::RFBTransportError>& failure)
        -> asio::awaitable<void> {
        try {
            co_await std::move(read);
        } catch (const lynt::RFBTransportError& error) {
            failure = error;
        }
    };
    platform::spawn(queue, waiting(std::move(work), failure));
    runtime->runUntilIdle();
    // No bytes were sent, so the read must still be suspended here; otherwise the later error
    // could not be credited to the cancel.
    EXPECT_FALSE(failure);
    pair.first->cancel();
    runtime->advance(std::chrono::seconds(2));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error().code, ECANCELED);
}

} // namespace
