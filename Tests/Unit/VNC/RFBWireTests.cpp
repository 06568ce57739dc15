/*
 * Pins down the client's wire layer: how bytes are pulled from a transport, which bytes go out,
 * and how errors and names read. The reader tests queue chunks in a scripted transport, run the
 * reader's coroutines on a virtual runtime, then check the returned bytes together with the
 * reader's counters, so the order of reads inside a test matters. The message tests need no
 * transport: they compare encodings as hex and mix in out-of-range arguments to show the clamping.
 */
#include "LyntKit/VNC/RFBCancelled.h"
#include "LyntKit/VNC/RFBClientMessage.h"
#include "LyntKit/VNC/RFBEncoding.h"
#include "LyntKit/VNC/RFBError.h"
#include "LyntKit/VNC/RFBLimits.h"
#include "LyntKit/VNC/RFBReader.h"
#include "LyntKit/VNC/RFBSecurityType.h"
#include "Tests/Support/Hex.h"
#include "Tests/Unit/VNC/RFBTestSupport.h"

#include <gtest/gtest.h>

namespace {

using lynt::RFBError;
using lynt::RFBReader;
using platform::Bytes;
using rfbtest::ScriptedTransport;
using testsupport::fromHex;
using testsupport::toHex;
using namespace std::chrono_literals;

class RFBReaderTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, and the reader takes the transport and the
    // runtime's clock, so both must stay above it.
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    RFBReader reader{transport, runtime->clock()};
};

TEST_F(RFBReaderTest, ZeroAndOversizedReadsLeaveTheTransportAlone) {
    EXPECT_TRUE(rfbtest::run(*runtime, reader.bytes(0)).empty());
    EXPECT_TRUE(rfbtest::run(*runtime, reader.bytes(-3)).empty());
    // 1,048,577 is 2^20 + 1. The size is refused before a receive is tried, which the count of 0
    // below confirms.
    const auto error = rfbtest::thrownBy<RFBError>(*runtime, reader.bytes(1'048'577));
    EXPECT_EQ(error, RFBError::tooLarge("read"));
    EXPECT_EQ(transport->receives, 0);
}

TEST_F(RFBReaderTest, ByteByByteChunksGiveExactReadsAndCountWaiting) {
    transport->add(rfbtest::concat({fromHex("0102"), rfbtest::u32(0xDEADBEEF), fromHex("0a0b0c")}));
    transport->splitIntoBytes();
    transport->receiveDelay = 10ms;
    EXPECT_EQ(rfbtest::run(*runtime, reader.bytes(2)), fromHex("0102"));
    EXPECT_EQ(rfbtest::run(*runtime, reader.u32()), 0xDEADBEEFu);
    EXPECT_EQ(rfbtest::run(*runtime, reader.bytes(3)), fromHex("0a0b0c"));
    // The reads take 2 + 4 + 3 = 9 bytes at one byte per receive, so nine waits of 10 ms give
    // exactly 90 ms of virtual time.
    EXPECT_EQ(transport->receives, 9);
    EXPECT_EQ(reader.waited, 90ms);
    EXPECT_EQ(reader.bytesRead, 9u);
    // Must follow the counter checks, because this read makes a tenth receive to learn that the
    // stream has ended.
    EXPECT_EQ(rfbtest::thrownBy<RFBError>(*runtime, reader.bytes(1)), RFBError::connectionClosed());
}

TEST_F(RFBReaderTest, EndOfStreamInsideAReadIsConnectionClosed) {
    transport->add(fromHex("010203"));
    EXPECT_EQ(rfbtest::thrownBy<RFBError>(*runtime, reader.bytes(4)), RFBError::connectionClosed());
}

TEST_F(RFBReaderTest, BufferedBytesAreBoundedAtExactlyTheLimit) {
    transport->add(Bytes(4'194'300, 1));
    transport->add(Bytes(4, 2));
    // 4,194,300 + 4 is exactly the limit, so both chunks are needed and the full buffer is still
    // accepted.
    rfbtest::run(*runtime, reader.fill(4'194'304));
    EXPECT_EQ(reader.available(), 4'194'304u);

    auto other = std::make_shared<ScriptedTransport>();
    RFBReader overfull(other, runtime->clock());
    other->add(Bytes(4'194'300, 1));
    other->add(Bytes(5, 2));
    // 4,194,300 + 5 = 4,194,305 goes one byte over. A second reader is used because the first
    // one's buffer is already full.
    EXPECT_EQ(rfbtest::thrownBy<RFBError>(*runtime, overfull.fill(4'194'305)), RFBError::tooLarge("receive buffer"));
}

TEST_F(RFBReaderTest, CompactsOnceHalfTheBufferIsUsed) {
    transport->add(Bytes(10, 7));
    transport->add(Bytes(10, 8));
    EXPECT_EQ(rfbtest::run(*runtime, reader.bytes(6)), Bytes(6, 7));
    // Four bytes are left after the first read, so this one needs the second chunk: 4 + 10 = 14
    // buffered, 8 of them used. bytesRead also ends at 14, but as the 6 + 8 bytes handed out, not
    // the 20 received.
    EXPECT_EQ(rfbtest::run(*runtime, reader.bytes(8)), rfbtest::concat({Bytes(4, 7), Bytes(4, 8)}));
    EXPECT_EQ(reader.buffer.size(), 14u); // the 6 used bytes were dropped before the second chunk
    EXPECT_EQ(reader.offset, 8u);
    EXPECT_EQ(reader.bytesRead, 14u);
}

TEST_F(RFBReaderTest, CancelledReaderStopsBeforeTheNextReceive) {
    transport->add(fromHex("01"));
    reader.cancel();
    EXPECT_TRUE(rfbtest::thrownBy<lynt::RFBCancelled>(*runtime, reader.bytes(1)));
    EXPECT_EQ(transport->receives, 0);
}

TEST(RFBClientMessageTest, MessagesAreByteExact) {
    using namespace lynt::RFBClientMessage;
    EXPECT_EQ(toHex(lynt::RFBPixelFormat::bgrx().encoded()), "20180001" "00ff00ff00ff" "100800" "000000");
    EXPECT_EQ(toHex(setPixelFormat(lynt::RFBPixelFormat::bgrx())), "00000000" "2018000100ff00ff00ff100800000000");
    EXPECT_EQ(toHex(setEncodings(lynt::RFBEncoding::preferred)),
              "02000005" "00000010" "00000001" "00000000" "ffffff21" "ffffff20");
    // x = -1 is raised to 0 and the width 70,000 is lowered to 0xFFFF, as the fields are unsigned
    // 16-bit; 1080 is 0x0438.
    EXPECT_EQ(toHex(framebufferUpdateRequest(true, -1, 2, 70'000, 1080)), "03" "01" "0000" "0002" "ffff" "0438");
    EXPECT_EQ(toHex(keyEvent(0xFFE1, true)), "04010000" "0000ffe1");
    EXPECT_EQ(toHex(keyEvent(0x61, false)), "04000000" "00000061");
    EXPECT_EQ(toHex(pointerEvent(lynt::RFBButtons::left(), -5, 70'000)), "05" "01" "0000" "ffff");
    // The five UTF-8 bytes hold two characters: U+00E9 becomes the single byte e9, and the euro
    // sign, which Latin-1 lacks, becomes 3f, a question mark. The length field counts the two
    // converted bytes.
    EXPECT_EQ(toHex(clientCutText("\xC3\xA9\xE2\x82\xAC")), "06000000" "00000002" "e93f");
}

TEST(RFBClientMessageTest, LongListsAreCapped) {
    // The count field has 16 bits, so the list is cut to 65,535 entries and the count matches what
    // follows it.
    const Bytes encodings = lynt::RFBClientMessage::setEncodings(std::vector<std::int32_t>(70'000, 16));
    EXPECT_EQ(toHex(Bytes(encodings.begin(), encodings.begin() + 4)), "0200ffff");
    EXPECT_EQ(encodings.size(), 4u + 4u * 65'535u);

    const std::string text = std::string(lynt::RFBLimits::maxCutText, 'a') + "tail";
    const Bytes cut = lynt::RFBClientMessage::clientCutText(text);
    // The length field holds 0x00100000 = 1,048,576, the capped size, so "tail" is neither sent
    // nor counted.
    EXPECT_EQ(toHex(Bytes(cut.begin(), cut.begin() + 8)), "0600000000100000");
    EXPECT_EQ(cut.size(), 8 + lynt::RFBLimits::maxCutText);
}

TEST(RFBNamesTest, NamesAndLevels) {
    // Levels are clamped to 0 to 9 and added to -256: 12 becomes 9 and gives -247, -3 becomes 0
    // and gives -256.
    EXPECT_EQ(lynt::RFBEncoding::compressLevel(12), -247);
    EXPECT_EQ(lynt::RFBEncoding::compressLevel(-3), -256);
    EXPECT_EQ(lynt::RFBEncoding::name(-223), "DesktopSize");
    EXPECT_EQ(lynt::RFBEncoding::name(7), "encoding 7");
    EXPECT_EQ(lynt::RFBSecurityType::name(30), "Apple Remote Desktop");
    EXPECT_EQ(lynt::RFBSecurityType::name(0), "invalid");
    EXPECT_EQ(lynt::RFBSecurityType::name(7), "type 7");
    const lynt::RFBPixelFormat format(fromHex("1010010000ff00ff00ff0a0b0c"));
    EXPECT_EQ(format, lynt::RFBPixelFormat(16, 16, true, false, 255, 255, 255, 10, 11, 12));
}

TEST(RFBErrorTest, LogTextsCountServerTextsInsteadOfShowingThem) {
    EXPECT_EQ(RFBError::badFramebufferSize(9000, 10).logDescription(), "bad screen size 9000x10");
    EXPECT_EQ(RFBError::badVersion("HTTP/1.1 400").logDescription(), "not an RFB server (12-byte greeting)");
    EXPECT_EQ(RFBError::connectionRefused("z\xC3\xA9").logDescription(),
              "the Mac refused the connection (reason of 3 bytes)");
    EXPECT_EQ(RFBError::authenticationFailed("secret reason").logDescription(), "login failed (reason of 13 bytes)");
    EXPECT_EQ(RFBError::noSupportedSecurityType({1, 2}).logDescription(),
              "no usable login among security types [1, 2]");
    EXPECT_EQ(RFBError::noSupportedSecurityType({}).logDescription(), "no usable login among security types []");
    EXPECT_EQ(RFBError::unknownEncoding(-5).logDescription(), "unrequested encoding -5");
    EXPECT_EQ(RFBError::zlib(-3).logDescription(), "zlib error -3");
    EXPECT_STREQ(RFBError::tooLarge("rectangles").what(), "server sent too much (rectangles)");
    // Equality covers the detail as well as the kind of error, which the tests that compare thrown
    // errors rely on.
    EXPECT_NE(RFBError::badZRLE("a"), RFBError::badZRLE("b"));
    EXPECT_NE(RFBError::unknownMessage(4), RFBError::unknownEncoding(4));
}

} // namespace
