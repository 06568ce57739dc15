/*
 * Checks the messages exchanged with the usbmux daemon: a 16-byte header followed by a property
 * list. Requests are encoded and taken apart again, and header lengths are tried at both limits.
 * The receive tests write frames into the daemon end of an in-memory connection pair and read them
 * from the host end. They look at both the result and what is left in the stream, since a reader
 * that takes too much or too little spoils the next read.
 */
#include "Host/Net/Usbmux.h"

#include "Platform/Network/MemoryConnection.h"
#include "Platform/Runtime/Runtime.h"
#include "Tests/Support/BinaryPropertyList.h"
#include "Tests/Support/UsbmuxFrames.h"

#include <gtest/gtest.h>

#include <string>

using host::Usbmux;
using platform::Bytes;
using platform::PropertyList;
using testsupport::usbmuxFrame;
using testsupport::usbmuxHeaderWords;
using testsupport::usbmuxMessage;

namespace {

// Both ends share one queue on a virtual runtime, so nothing arrives until a test runs it.
struct UsbmuxReceiveTest : ::testing::Test {
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::shared_ptr<platform::Queue> queue = runtime->makeQueue("usbmux");
    std::shared_ptr<platform::Connection> host, daemon;

    UsbmuxReceiveTest() {
        std::tie(host, daemon) = platform::makeConnectionPair();
        host->start(queue);
        daemon->start(queue);
    }

    // One receive, which must complete: none, or the dictionary.
    std::optional<Usbmux::Dictionary> receive() {
        // Tells a completion that gave none from a completion that never came; both would leave
        // `result` empty.
        bool called = false;
        std::optional<Usbmux::Dictionary> result;
        Usbmux::receive(host, [&](std::optional<Usbmux::Dictionary> message) {
            called = true;
            result = std::move(message);
        });
        // The callback writes to locals by reference, so it has to run before this function
        // returns.
        runtime->runUntilIdle();
        EXPECT_TRUE(called);
        return result;
    }

    // Reads from the same end as receive() but without any framing, which shows the bytes that
    // receive() left behind.
    std::string receiveRaw(std::size_t size) {
        std::string text;
        host->receive(size, [&](std::optional<Bytes> content, bool, auto) {
            if (content) text.assign(content->begin(), content->end());
        });
        runtime->runUntilIdle();
        return text;
    }
};

} // namespace

TEST(UsbmuxTest, RequestsAreAHeaderAndAnXmlDictionary) {
    const auto listen = Usbmux::encode(Usbmux::listenRequest());
    ASSERT_TRUE(listen);
    // The first word is the length of the whole message, header included, so it equals the size of
    // the encoded bytes.
    EXPECT_EQ(usbmuxHeaderWords(*listen), (std::array<std::uint32_t, 4>{std::uint32_t(listen->size()), 1, 8, 1}));
    const std::string body(listen->begin() + 16, listen->end());
    EXPECT_EQ(body.rfind("<?xml", 0), 0u);
    EXPECT_EQ(PropertyList::parse(platform::asBytes(body)), PropertyList(PropertyList::Dictionary{
                                                                 {"ClientVersionString", "Ovalis Host"},
                                                                 {"ProgName", "LyntHost"},
                                                                 {"kLibUSBMuxVersion", 3},
                                                                 {"MessageType", "Listen"},
                                                             }));

    const auto connect = Usbmux::encode(Usbmux::connectRequest(42, 7792));
    ASSERT_TRUE(connect);
    const auto parsed = PropertyList::parse(platform::BytesView(*connect).subspan(16));
    ASSERT_TRUE(parsed && parsed->dictionary());
    const auto& request = *parsed->dictionary();
    // The four entries of a listen request plus DeviceID and PortNumber.
    EXPECT_EQ(request.size(), 6u);
    EXPECT_EQ(*request.at("MessageType").string(), "Connect");
    EXPECT_EQ(*request.at("DeviceID").integer(), 42);
    // 7792 is 0x1E70, and swapped it is 0x701E, or 28702. The daemon wants the port in network
    // byte order inside an ordinary integer.
    EXPECT_EQ(*request.at("PortNumber").integer(), 28702); // 7792 with its bytes swapped

    // A dictionary that cannot be written sends nothing.
    EXPECT_FALSE(Usbmux::encode({{"DeviceID", -1}}));
}

TEST(UsbmuxTest, HeaderLengthLimits) {
    struct Case {
        std::uint32_t length;
        bool accepted;
    };
    // A length counts its own header, so 16 is the least that makes sense and means an empty body.
    // The most is 0xFFFFF, or 1,048,575 bytes, which bounds what a bad header can make the reader
    // wait for.
    for (const Case c : {Case{0, false}, Case{15, false}, Case{16, true}, Case{17, true}, Case{0xFFFFF, true},
                         Case{0x100000, false}, Case{0xFFFFFFFF, false}}) {
        EXPECT_EQ(Usbmux::messageLength(usbmuxFrame({}, c.length)).has_value(), c.accepted) << c.length;
    }
    EXPECT_FALSE(Usbmux::messageLength(Bytes(15, 0)));
}

TEST_F(UsbmuxReceiveTest, ReadsExactlyOneMessageAtATime) {
    // An empty message, a binary one and bytes for whoever reads next, in one write.
    Bytes stream = usbmuxFrame({});
    const Bytes binary = usbmuxFrame(testsupport::binaryPropertyList(PropertyList::Dictionary{{"MessageType", "Result"}, {"Number", 0}}));
    stream.insert(stream.end(), binary.begin(), binary.end());
    stream.insert(stream.end(), {'L', 2, 1});
    daemon->send(stream);

    // A header without a body is a valid message and gives an empty dictionary, not none.
    EXPECT_EQ(receive(), Usbmux::Dictionary{});
    const auto reply = receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*Usbmux::integer(*reply, "Number"), 0);
    EXPECT_EQ(*Usbmux::string(*reply, "MessageType"), "Result");
    // After a successful connect the same socket carries the device's own bytes, so reading past
    // the end of the reply would swallow the start of that stream.
    EXPECT_EQ(receiveRaw(3), std::string("L\x02\x01", 3));
}

TEST_F(UsbmuxReceiveTest, GivesNoneForBadMessages) {
    // A well-formed property list, but not a dictionary, so it must be refused after its body has
    // been read.
    const std::string array = *PropertyList(PropertyList::Array{1, 2}).xml();
    for (const Bytes& message : {usbmuxFrame({}, 15), usbmuxFrame({}, 0x100000), usbmuxFrame(platform::asBytes(array)),
                                 usbmuxFrame(platform::asBytes("not a property list"))}) {
        daemon->send(message);
        EXPECT_FALSE(receive()) << message.size();
        // Nothing past the refused message was consumed: a refused header reads no body.
        daemon->send(usbmuxMessage({{"n", 1}}));
        EXPECT_EQ(receive(), (Usbmux::Dictionary{{"n", 1}}));
    }
}

TEST_F(UsbmuxReceiveTest, GivesNoneWhenTheStreamEndsEarly) {
    Bytes message = usbmuxMessage({{"MessageType", "Result"}, {"Number", 0}});
    // The header promises one byte more than ever arrives. The first receive ends inside the body
    // and the second finds no header at all; both must still complete.
    message.resize(message.size() - 1);
    daemon->send(message);
    daemon->cancel();
    EXPECT_FALSE(receive());
    EXPECT_FALSE(receive());
}

TEST_F(UsbmuxReceiveTest, ReadsTheLargestMessageAllowed) {
    // The body may hold 1,048,575 - 16 = 1,048,559 bytes. The filler leaves 1000 of them for the
    // XML around it, and line breaks after the closing tag fill up the rest. The XML around the
    // filler has to stay within 1000 bytes, or the padding count below would wrap around.
    const std::string filler(0xFFFFF - 16 - 1000, 'x');
    std::string xml = *PropertyList(PropertyList::Dictionary{{"f", filler}}).xml();
    xml.append(0xFFFFF - 16 - xml.size(), '\n');
    daemon->send(usbmuxFrame(platform::asBytes(xml)));
    const auto message = receive();
    ASSERT_TRUE(message);
    EXPECT_EQ(Usbmux::string(*message, "f")->size(), filler.size());
}
