#include "LyntKit/VNC/RFBCancelled.h"
#include "LyntKit/VNC/RFBClient.h"
#include "LyntKit/VNC/RFBEncoding.h"
#include "LyntKit/VNC/RFBError.h"
#include "LyntKit/VNC/RFBLiveness.h"
#include "Tests/Support/Hex.h"
#include "Tests/Unit/VNC/RFBTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>

namespace {

using lynt::RFBError;
using lynt::RFBRect;
using lynt::RFBServerMessage;
using lynt::RFBUpdate;
using platform::Bytes;
using rfbtest::bytes;
using rfbtest::concat;
using rfbtest::text;
using rfbtest::u16;
using rfbtest::u32;
using testsupport::fromHex;
using namespace std::chrono_literals;
namespace RFBEncoding = lynt::RFBEncoding;


// Builds the 12 bytes that precede a rectangle's data. The cast keeps the bit pattern of a
// negative encoding number.
Bytes header(int x, int y, int width, int height, std::int32_t encoding) {
    return concat({u16(x), u16(y), u16(width), u16(height), u32(std::uint32_t(encoding))});
}

// count is written as given and need not match rects, so a test can announce 65,535 and send
// fewer.
Bytes update(int count, std::initializer_list<Bytes> rects) {
    Bytes out = concat({bytes({0, 0}), u16(count)});
    for (const auto& rect : rects) out.insert(out.end(), rect.begin(), rect.end());
    return out;
}

// The fourth byte is filler that must not reach the picture; a stray 0x77 in a pixel would show
// that it did.
Bytes rawPixels(int count, std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    Bytes out;
    for (int i = 0; i < count; ++i) out.insert(out.end(), {blue, green, red, 0x77});
    return out;
}

// One zlib stream with a sync flush after each rectangle's data, as a server sends it.
class ZlibStream {
public:
    // deflateInit reads the allocator fields of stream_, so they must be set first; the zeroing
    // initialiser below selects zlib's own allocator.
    ZlibStream() { deflateInit(&stream_, Z_DEFAULT_COMPRESSION); }
    ~ZlibStream() { deflateEnd(&stream_); }
    Bytes compress(const Bytes& data) {
        // Short input can grow when compressed, so the extra 128 bytes leave room for the stream
        // header and the flush marker.
        Bytes out(data.size() + 128);
        stream_.next_in = const_cast<Bytef*>(data.data());
        stream_.avail_in = uInt(data.size());
        stream_.next_out = out.data();
        stream_.avail_out = uInt(out.size());
        // A sync flush brings out the data so far on a byte boundary without ending the stream, so
        // a later call can still refer back to it.
        deflate(&stream_, Z_SYNC_FLUSH);
        out.resize(out.size() - stream_.avail_out);
        return out;
    }

private:
    z_stream stream_{};
};

class RFBMessageLoopTest : public ::testing::Test {
protected:
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::shared_ptr<rfbtest::ScriptedTransport> transport = std::make_shared<rfbtest::ScriptedTransport>();
    // Members are initialised in declaration order, so runtime and transport have to stand above
    // client.
    lynt::RFBClient client{transport, lynt::RFBAuth::randomBytes, {}, runtime->clock()};

    // The opening of a server that asks for no login, on `client`'s transport.
    void open(lynt::RFBClient& opened, int width, int height) {
        // One security type on offer, a zero result, then the size, pixel format and an empty
        // name. They are queued before the handshake starts, and it takes its answers from there.
        transport->add(concat({text("RFB 003.008\n"), bytes({1, 1}), u32(0), u16(width), u16(height),
                               fromHex("2018000100ff00ff00ff100800000000"), u32(0)}));
        rfbtest::run(*runtime, opened.handshake({}, true));
        // Drops the handshake replies, so that later checks of sent data see the requests alone.
        transport->sent.clear();
    }
    void connect(int width, int height) { open(client, width, height); }
    RFBServerMessage next() { return rfbtest::run(*runtime, client.nextMessage()); }
    RFBUpdate nextUpdate() { return std::get<RFBUpdate>(next().value); }
    std::optional<RFBError> failure() { return rfbtest::thrownBy<RFBError>(*runtime, client.nextMessage()); }
    // Dereferences an optional, so the client must be open and (x, y) must lie inside the
    // framebuffer.
    std::uint32_t pixel(int x, int y) { return *client.framebuffer()->pixel(x, y); }
};

TEST_F(RFBMessageLoopTest, EmptyUpdateCountsItsFourBytes) {
    connect(100, 100);
    transport->add(update(0, {}));
    const auto result = nextUpdate();
    EXPECT_EQ(result.rects, 0);
    EXPECT_EQ(result.bytes, 4u);
    EXPECT_TRUE(result.damage.empty());
}

TEST_F(RFBMessageLoopTest, RawAndCopyRectDrawAndReportDamage) {
    connect(100, 100);
    // The copy takes its source from the raw rectangle before it, which shows that rectangles are
    // applied in order. The last one has no width: it counts as a rectangle but adds no damage.
    transport->add(update(3, {concat({header(10, 20, 2, 2, RFBEncoding::raw), rawPixels(4, 0x11, 0x22, 0x33)}),
                              concat({header(50, 60, 2, 2, RFBEncoding::copyRect), u16(10), u16(20)}),
                              header(0, 0, 0, 5, RFBEncoding::raw)}));
    transport->splitIntoBytes();
    const auto result = nextUpdate();
    EXPECT_EQ(result.rects, 3);
    EXPECT_EQ(result.encodings, (std::map<std::int32_t, int>{{0, 2}, {1, 1}}));
    EXPECT_EQ(result.damage, (std::vector<RFBRect>{{10, 20, 2, 2}, {50, 60, 2, 2}}));
    EXPECT_EQ(result.bytes, 4u + 12 + 16 + 12 + 4 + 12);
    EXPECT_EQ(pixel(11, 21), 0xFF332211u);
    EXPECT_EQ(pixel(51, 61), 0xFF332211u);
    EXPECT_EQ(pixel(12, 21), 0xFF000000u);
}

TEST_F(RFBMessageLoopTest, WaitingForTheNetworkIsTimedApartFromDecoding) {
    connect(100, 100);
    transport->add(bytes({0}));
    transport->add(update(1, {concat({header(0, 0, 1, 1, RFBEncoding::raw), rawPixels(1, 1, 2, 3)})}));
    // The first chunk already supplies the type byte; left in the second too, it would shift the
    // fields after it by one.
    transport->incoming.back().erase(transport->incoming.back().begin());
    transport->splitIntoBytes();
    transport->receiveDelay = 10ms;
    const auto result = nextUpdate();
    // 3 more header bytes, 12 of the rectangle header, 4 of pixels: 19 receives after the type byte.
    EXPECT_EQ(result.receiveWait, 190ms);
    // Timing starts after the type byte, so the wait for an update to begin is not counted.
    // Decoding takes no virtual time, which makes elapsed equal to the wait.
    EXPECT_EQ(result.elapsed, 190ms);
    EXPECT_EQ(result.decodeTime(), 0ms);
    // Unlike the timing, the byte count includes the type byte: 1 + 19.
    EXPECT_EQ(result.bytes, 20u);
}

TEST_F(RFBMessageLoopTest, LastRectEndsAnOpenEndedUpdate) {
    connect(100, 100);
    const Bytes empty = header(0, 0, 0, 0, RFBEncoding::raw);
    // 65,535 stands for a count not known in advance. The closing lastRect ends the update and is
    // not counted itself.
    transport->add(update(65'535, {empty, empty, empty, header(0, 0, 0, 0, RFBEncoding::lastRect)}));
    EXPECT_EQ(nextUpdate().rects, 3);
}

TEST_F(RFBMessageLoopTest, OpenEndedUpdateStopsAtTheRectangleCap) {
    connect(100, 100);
    Bytes body = update(65'535, {});
    const Bytes empty = header(0, 0, 0, 0, RFBEncoding::raw);
    // One rectangle more than the cap of 100,000, so the cap and not a lack of data stops the
    // loop. Its header stays unread, as the byte count below shows.
    for (int i = 0; i < 100'001; ++i) body.insert(body.end(), empty.begin(), empty.end());
    transport->add(body);
    const auto before = client.bytesReceived();
    EXPECT_EQ(failure(), RFBError::tooLarge("rectangles"));
    EXPECT_EQ(client.bytesReceived() - before, 4u + 100'000u * 12u);
}

TEST_F(RFBMessageLoopTest, WorkBudgetIsFourScreensAndDesktopSizeRaisesIt) {
    connect(100, 100);
    // One screen is 10,000 pixels or 40,000 bytes, and four of them use up the budget exactly.
    const Bytes screen = concat({header(0, 0, 100, 100, RFBEncoding::raw), rawPixels(10'000, 1, 1, 1)});
    transport->add(update(4, {screen, screen, screen, screen}));
    EXPECT_EQ(nextUpdate().rects, 4);

    // The budget starts anew with this update; after four screens a single pixel is too much.
    transport->add(update(5, {screen, screen, screen, screen, header(0, 0, 1, 1, RFBEncoding::raw)}));
    const auto before = client.bytesReceived();
    EXPECT_EQ(failure(), RFBError::tooMuchWork());
    EXPECT_EQ(client.bytesReceived() - before, 4u + 4u * (12u + 40'000u) + 12u); // the pixel was not read

    // 40,000 for the resize itself, then three more 200 x 200 screens: 160,000 in all.
    transport->incoming.clear();
    // The first client stopped in the middle of an update, so the next case needs a new one and an
    // emptied queue.
    lynt::RFBClient other(transport, lynt::RFBAuth::randomBytes, {}, runtime->clock());
    open(other, 100, 100);
    const Bytes big = concat({header(0, 0, 200, 200, RFBEncoding::raw), rawPixels(40'000, 0, 0, 0)});
    transport->add(update(4, {header(0, 0, 200, 200, RFBEncoding::desktopSize), big, big, big}));
    const auto resized = std::get<RFBUpdate>(rfbtest::run(*runtime, other.nextMessage()).value);
    EXPECT_TRUE(resized.resized);
    EXPECT_EQ(resized.rects, 4);
    EXPECT_EQ(other.framebuffer()->width(), 200);
}

TEST_F(RFBMessageLoopTest, DesktopSizeResizesInPlaceAndForcesAFullRequest) {
    connect(100, 100);
    const auto framebuffer = client.framebuffer();
    // The pixel drawn first is lost in the resize, so the damage is the whole new screen and not a
    // list of two. The position 7, 7 of the desktopSize rectangle plays no part.
    transport->add(update(2, {concat({header(0, 0, 1, 1, RFBEncoding::raw), rawPixels(1, 9, 9, 9)}),
                              header(7, 7, 300, 200, RFBEncoding::desktopSize)}));
    const auto result = nextUpdate();
    EXPECT_TRUE(result.resized);
    EXPECT_EQ(result.damage, (std::vector<RFBRect>{{0, 0, 300, 200}}));
    // The same object is resized, so holders of the pointer see the new size.
    EXPECT_EQ(client.framebuffer(), framebuffer);
    EXPECT_EQ(framebuffer->width(), 300);
    EXPECT_EQ(pixel(0, 0), 0xFF000000u);
    EXPECT_TRUE(client.needsFullUpdate());
    // Both calls ask for an incremental update. After the resize the first goes out as a full one
    // (0300), which settles the need, and the second as incremental (0301). 012c is 300 and 00c8
    // is 200.
    rfbtest::run(*runtime, client.requestUpdate(true));
    rfbtest::run(*runtime, client.requestUpdate(true));
    EXPECT_EQ(testsupport::toHex(transport->sentBytes()), "0300" "0000" "0000" "012c" "00c8" "0301" "0000" "0000" "012c" "00c8");
}

TEST_F(RFBMessageLoopTest, ResizesAreLimitedPerUpdateAndPerConnection) {
    connect(100, 100);
    transport->add(update(2, {header(0, 0, 50, 50, RFBEncoding::desktopSize),
                              header(0, 0, 60, 60, RFBEncoding::desktopSize)}));
    EXPECT_EQ(failure(), RFBError::tooMuchWork());

    transport->incoming.clear();
    lynt::RFBClient other(transport, lynt::RFBAuth::randomBytes, {}, runtime->clock());
    open(other, 100, 100);
    // Widths 11 to 18 differ, so each update really changes the size. Eight are accepted, one per
    // update, and the ninth on the same connection fails.
    for (int i = 1; i <= 8; ++i) transport->add(update(1, {header(0, 0, 10 + i, 10, RFBEncoding::desktopSize)}));
    for (int i = 1; i <= 8; ++i) rfbtest::run(*runtime, other.nextMessage());
    EXPECT_EQ(other.resizes(), 8);
    transport->add(update(1, {header(0, 0, 40, 10, RFBEncoding::desktopSize)}));
    EXPECT_EQ(rfbtest::thrownBy<RFBError>(*runtime, other.nextMessage()), RFBError::tooMuchWork());
}

TEST_F(RFBMessageLoopTest, ADesktopSizeThatRepeatsTheCurrentSizeIsNoResize) {
    // As Xvnc sends a change: the old size, then the new one, in one update or in two.
    connect(100, 100);
    transport->add(update(1, {concat({header(0, 0, 1, 1, RFBEncoding::raw), rawPixels(1, 9, 9, 9)})}));
    next();
    transport->add(update(1, {header(0, 0, 100, 100, RFBEncoding::desktopSize)}));
    const auto repeat = nextUpdate();
    EXPECT_FALSE(repeat.resized);
    EXPECT_EQ(repeat.rects, 1);
    EXPECT_EQ(repeat.encodings.at(RFBEncoding::desktopSize), 1);
    EXPECT_TRUE(repeat.damage.empty());
    EXPECT_EQ(pixel(0, 0), 0xFF090909u); // the picture stays
    EXPECT_FALSE(client.needsFullUpdate());
    EXPECT_EQ(client.resizes(), 0);

    int width = 100;
    for (int change = 1; change <= 8; ++change) {
        SCOPED_TRACE(change);
        const int next = 100 + change * 10;
        if (change % 2) {
            transport->add(update(2, {header(0, 0, width, 100, RFBEncoding::desktopSize),
                                      header(0, 0, next, 100, RFBEncoding::desktopSize)}));
            const auto both = nextUpdate();
            EXPECT_TRUE(both.resized);
            EXPECT_EQ(both.rects, 2);
        } else {
            transport->add(update(1, {header(0, 0, width, 100, RFBEncoding::desktopSize)}));
            transport->add(update(1, {header(0, 0, next, 100, RFBEncoding::desktopSize)}));
            EXPECT_FALSE(nextUpdate().resized);
            EXPECT_TRUE(nextUpdate().resized);
        }
        width = next;
        EXPECT_EQ(client.framebuffer()->width(), width);
        EXPECT_EQ(client.resizes(), change);
    }
    // Twenty more repeats cost nothing; the ninth real change still ends the connection.
    for (int i = 0; i < 20; ++i) transport->add(update(1, {header(0, 0, width, 100, RFBEncoding::desktopSize)}));
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(nextUpdate().resized);
    EXPECT_EQ(client.resizes(), 8);
    transport->add(update(1, {header(0, 0, width + 10, 100, RFBEncoding::desktopSize)}));
    EXPECT_EQ(failure(), RFBError::tooMuchWork());
}

TEST_F(RFBMessageLoopTest, ARepeatedSizeStillCountsTowardTheUpdatesBounds) {
    // A 100 x 100 framebuffer: four screens of work, the repeat's area among them.
    connect(100, 100);
    const Bytes screen = concat({header(0, 0, 100, 100, RFBEncoding::raw), rawPixels(10'000, 1, 1, 1)});
    transport->add(update(4, {header(0, 0, 100, 100, RFBEncoding::desktopSize), screen, screen, screen}));
    EXPECT_EQ(nextUpdate().rects, 4);
    transport->add(update(5, {header(0, 0, 100, 100, RFBEncoding::desktopSize), screen, screen, screen,
                              header(0, 0, 1, 1, RFBEncoding::raw)}));
    EXPECT_EQ(failure(), RFBError::tooMuchWork());
}

TEST_F(RFBMessageLoopTest, BadRectanglesFailBeforeTheirDataIsRead) {
    struct Case {
        Bytes rect;
        RFBError error;
    };
    // Two rectangles overrun by one: 91 + 10 = 101 across and 99 + 2 = 101 down, on a screen of
    // 100. 84,398 is one more than the compressed length that a 64 x 64 rectangle may announce.
    const Case cases[] = {
        {header(0, 0, 8193, 1, RFBEncoding::desktopSize), RFBError::badFramebufferSize(8193, 1)},
        {header(0, 0, 0, 10, RFBEncoding::desktopSize), RFBError::badFramebufferSize(0, 10)},
        {concat({header(91, 0, 10, 1, RFBEncoding::raw), rawPixels(10, 0, 0, 0)}), RFBError::badRectangle()},
        {concat({header(0, 99, 1, 2, RFBEncoding::zrle), u32(10)}), RFBError::badRectangle()},
        {concat({header(0, 0, 10, 10, RFBEncoding::copyRect), u16(95), u16(0)}), RFBError::badRectangle()},
        {header(0, 0, 1, 1, 7), RFBError::unknownEncoding(7)},
        {concat({header(0, 0, 64, 64, RFBEncoding::zrle), u32(84'398)}), RFBError::tooLarge("ZRLE data")},
    };
    for (const auto& c : cases) {
        // open() feeds the member transport, so that is replaced before the client is built on it.
        // Bytes left unread by the previous case go with the old one.
        transport = std::make_shared<rfbtest::ScriptedTransport>();
        lynt::RFBClient fresh(transport, lynt::RFBAuth::randomBytes, {}, runtime->clock());
        open(fresh, 100, 100);
        transport->add(update(1, {c.rect}));
        const auto before = fresh.bytesReceived();
        EXPECT_EQ(rfbtest::thrownBy<RFBError>(*runtime, fresh.nextMessage()), c.error) << c.error.logDescription();
        // Update header, rectangle header and at most four bytes of length or copy source; the
        // pixel data must stay unread.
        EXPECT_LE(fresh.bytesReceived() - before, 4u + 12u + 4u);
    }
}

TEST_F(RFBMessageLoopTest, ZrleRectanglesContinueOneStream) {
    connect(100, 100);
    ZlibStream zlib;
    // A solid 64 x 64 tile, then a 65 x 1 rectangle of two solid tiles.
    const Bytes first = zlib.compress(bytes({1, 0x10, 0x20, 0x30}));
    // Compressed on the same stream as first, so the client must keep its inflate state between
    // rectangles to decode it. A width of 65 splits into tiles of 64 and 1, each with its own
    // colour.
    const Bytes second = zlib.compress(bytes({1, 1, 2, 3, 1, 4, 5, 6}));
    ASSERT_LE(first.size(), 84'397u);
    transport->add(update(2, {concat({header(0, 0, 64, 64, RFBEncoding::zrle), u32(std::uint32_t(first.size())), first}),
                              concat({header(0, 70, 65, 1, RFBEncoding::zrle), u32(std::uint32_t(second.size())),
                                      second})}));
    transport->splitIntoBytes();
    const auto result = nextUpdate();
    EXPECT_EQ(result.encodings, (std::map<std::int32_t, int>{{16, 2}}));
    EXPECT_EQ(pixel(63, 63), 0xFF302010u);
    EXPECT_EQ(pixel(63, 70), 0xFF030201u);
    EXPECT_EQ(pixel(64, 70), 0xFF060504u);
    EXPECT_EQ(pixel(64, 63), 0xFF000000u);
}

TEST_F(RFBMessageLoopTest, OtherServerMessages) {
    connect(100, 100);
    const auto start = client.bytesReceived();
    // 6 bytes of header and 3 entries of 6 make 24. The entries are consumed, and their number is
    // what gets reported.
    transport->add(concat({bytes({1, 0, 0, 0}), u16(3), Bytes(18, 0xAB)}));
    EXPECT_EQ(next(), (RFBServerMessage{RFBServerMessage::ColourMapEntries{3}}));
    EXPECT_EQ(client.bytesReceived() - start, 24u);

    // Cut text arrives as Latin-1 and is handed on as UTF-8, so C9 becomes C3 89.
    transport->add(concat({bytes({3, 0, 0, 0}), u32(2), bytes({0x48, 0xC9})}));
    EXPECT_EQ(next(), (RFBServerMessage{RFBServerMessage::ServerCutText{"H\xC3\x89"}}));

    // One byte over 1 MiB: the text is reported as absent, but its bytes are still consumed, or
    // the bell behind it would be misread.
    transport->add(concat({bytes({3, 0, 0, 0}), u32(1'048'577), Bytes(1'048'577, 'x'), bytes({2})}));
    EXPECT_EQ(next(), (RFBServerMessage{RFBServerMessage::ServerCutText{std::nullopt}}));
    EXPECT_EQ(next(), (RFBServerMessage{RFBServerMessage::Bell{}}));

    transport->add(bytes({4}));
    EXPECT_EQ(failure(), RFBError::unknownMessage(4));
}

TEST_F(RFBMessageLoopTest, UpdateBeforeServerInitAndCancellation) {
    auto early = std::make_shared<rfbtest::ScriptedTransport>();
    lynt::RFBClient unopened(early, lynt::RFBAuth::randomBytes, {}, runtime->clock());
    // Before the handshake there is no screen to draw on, so even an update without rectangles is
    // refused.
    early->add(update(0, {}));
    EXPECT_EQ(rfbtest::thrownBy<RFBError>(*runtime, unopened.nextMessage()), RFBError::badRectangle());

    connect(100, 100);
    transport->add(update(1, {header(0, 0, 0, 0, RFBEncoding::raw)}));
    // A complete update is already waiting, so cancellation has to win over available data.
    client.cancel();
    EXPECT_TRUE(rfbtest::thrownBy<lynt::RFBCancelled>(*runtime, client.nextMessage()));
}

TEST(RFBLivenessTest, FirstPictureProbeAndGivingUp) {
    using Action = lynt::RFBLiveness::Action;
    using Reason = lynt::RFBLiveness::Reason;
    // Starts at 0 and allows 10 for the first picture, 5 of silence before a probe and 3 for its
    // answer. A limit has to be exceeded, not just reached: 10 passes and 10.5 fails.
    lynt::RFBLiveness watchdog(0, 10, 5, 3);
    EXPECT_EQ(watchdog.check(9), Action::none());
    EXPECT_EQ(watchdog.check(10), Action::none());
    EXPECT_EQ(watchdog.check(10.5), Action::fail(Reason::noFirstPicture));
    EXPECT_EQ(watchdog.check(std::nan("")), Action::none());

    watchdog.pictured(11);
    // Copies the state so that the same moment can be continued in two ways, with the probe
    // unanswered and answered.
    auto heardAgain = watchdog;
    EXPECT_EQ(watchdog.check(15), Action::none());
    EXPECT_EQ(watchdog.check(16), Action::none());
    // The silence limit ran out at 11 + 5 = 16. The answer limit counts from this probe: 19 is 2.5
    // later and in time, 19.6 is 3.1 later and too late.
    EXPECT_EQ(watchdog.check(16.5), Action::probe());
    EXPECT_EQ(watchdog.check(19), Action::none());
    EXPECT_EQ(watchdog.check(19.6), Action::fail(Reason::unanswered));
    EXPECT_NE(Action::fail(Reason::unanswered), Action::fail(Reason::noFirstPicture));

    EXPECT_EQ(heardAgain.check(16.5), Action::probe());
    // Hearing from the server at 18 answers the probe and restarts the silence, so the next probe
    // comes after 18 + 5 = 23.
    heardAgain.heard(18);
    EXPECT_EQ(heardAgain.check(22), Action::none());
    EXPECT_EQ(heardAgain.check(23), Action::none());
    EXPECT_EQ(heardAgain.check(23.1), Action::probe());
}

} // namespace
