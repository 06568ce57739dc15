#include "LyntKit/Wire/Message.h"
#include "LyntKit/Wire/Wire.h"
#include "LyntKit/Wire/WireError.h"
#include "Platform/Foundation/Json.h"
#include "Tests/Support/Hex.h"
#include "Tests/Support/WireErrors.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

using namespace lynt;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::wireErrorOf;

namespace {

// Takes a whole body, type byte first. A wire error is not caught here, so this is for bodies that
// are expected to decode.
Message decodeHex(std::string_view hex) {
    const Bytes body = fromHex(hex);
    return Message::decode(body);
}

// Gives the error that decoding throws, or nullopt when the body decodes; the decoded message
// itself is dropped.
std::optional<WireError> decodeErrorOf(std::string_view hex) {
    return wireErrorOf([&] { Message::decode(fromHex(hex)); });
}

} // namespace

TEST(MessageCodec, EncodingVectors) {
    // The literals are split by field: the type byte, then big-endian integers and floats as their
    // IEEE 754 bits. Port 7790 is 0x1e6e, 0.25f is 3e800000, and a step of -1 is the single byte
    // ff. An optional point is the flag 01 and two floats, or the lone flag 00 when unset.
    // Parameter sets are a one-byte count, then a two-byte length before each set, so {0x40} and
    // an empty set become 02, 000140, 0000.
    const std::pair<Message, const char*> cases[] = {
        {Message::Authenticated{}, "08"},
        {Message::KeyframeRequest{}, "12"},
        {Message::Ping{1}, "06" "0000000000000001"},
        {Message::Pong{0x0102030405060708}, "07" "0102030405060708"},
        {Message::VideoFrame{{.number = 5, .isKeyframe = true, .timestampMicros = 0, .data = {0xAA}}},
         "11" "01" "00000005" "0000000000000000" "aa"},
        {Message::Button{.button = PointerButton::left, .action = ButtonAction::down}, "22" "00" "00" "00000000" "00"},
        {Message::Button{.button = PointerButton::middle, .action = ButtonAction::click, .at = NormalizedPoint{1, 0.5f},
                         .modifiers = Modifiers::shift},
         "22" "02" "02" "00000001" "01" "3f800000" "3f000000"},
        {Message::Key{.usage = 4, .down = true, .modifiers = Modifiers::command}, "24" "0004" "01" "00000008"},
        {Message::Clipboard{.text = "hi", .paste = true}, "30" "01" "6869"},
        {Message::Bye{"ok"}, "05" "6f6b"},
        {Message::Text{""}, "25"},
        {Message::LockOnDisconnect{true}, "0a" "01"},
        {Message::AudioEnable{false}, "40" "00"},
        {Message::FrameAck{0x01020304}, "13" "01020304"},
        {Message::UdpOffer{.port = 7790, .token = fromHex("0102030405060708")}, "14" "1e6e" "0102030405060708"},
        {Message::VideoPath{VideoPath::udp}, "15" "01"},
        {Message::PointerMove{{0.25f, 1}}, "20" "3e800000" "3f800000"},
        {Message::PointerDelta{.dx = -1, .dy = 2}, "21" "bf800000" "40000000"},
        {Message::Scroll{.dx = 0, .dy = 1, .phase = ScrollPhase::cancelled, .momentum = MomentumPhase::ended},
         "23" "00000000" "3f800000" "04" "03" "00"},
        {Message::Gesture{.gesture = GestureKind::rotate, .phase = GesturePhase::cancelled, .value = 1, .at = NormalizedPoint{0, 0}},
         "26" "02" "04" "3f800000" "01" "00000000" "00000000"},
        {Message::SwitchApp{-1}, "27" "ff"},
        {Message::AudioFormat{{.sampleRate = 48000, .channels = 2, .framesPerPacket = 960}}, "41" "0000bb80" "02" "03c0"},
        {Message::AudioPacket{{.sequence = 3, .timestampMicros = 20000, .data = {0xFC}}}, "42" "00000003" "0000000000004e20" "fc"},
        {Message::ScreenMode{ScreenMode::moveHere}, "50" "01"},
        {Message::ShowDisplay{69734208}, "52" "04280f40"},
        {Message::AppIcon{.bundleID = "a.b", .png = {0x89, 0x50}}, "61" "0003" "612e62" "8950"},
        {Message::ActivateApp{-2}, "62" "fffffffe"},
        {Message::VideoFormat{{.codec = VideoCodec::hevc, .width = 1920, .height = 4294967295, .parameterSets = {{0x40}, {}}}},
         "10" "02" "00000780" "ffffffff" "02" "000140" "0000"},
        {Message::DebugCommand{"x"}, "78" "78"},
    };
    for (const auto& [message, hex] : cases) {
        EXPECT_EQ(toHex(message.encoded()), hex);
    }
}

TEST(MessageCodec, JsonKindsCarryTheRecordAfterTheTypeByte) {
    const Bytes body = Message(Message::Displays{{{.id = 7, .name = "A", .pixelWidth = 1, .pixelHeight = 2, .isMain = true}}}).encoded();
    // The checks below read body[0] and start parsing at begin() + 1, so the test must stop here
    // if the body is empty.
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body[0], 81);
    // Parsed values are compared, not text, so key order and spacing are free to change while
    // names and values are not.
    EXPECT_EQ(nlohmann::json::parse(body.begin() + 1, body.end()),
        nlohmann::json::parse(R"([{"id":7,"name":"A","pixelWidth":1,"pixelHeight":2,"isMain":true}])"));

    // An empty list must still be written as the JSON array [], not as a bare type byte.
    const Bytes none = Message(Message::Apps{}).encoded();
    EXPECT_EQ(nlohmann::json::parse(none.begin() + 1, none.end()), nlohmann::json::array());
}

TEST(MessageCodec, LargePayloadsFillAnExactReservation) {
    const Bytes data(100000, 0x11);
    const Message messages[] = {
        Message::VideoFrame{{.number = 1, .data = data}},
        Message::AudioPacket{{.sequence = 1, .data = data}},
        Message::AppIcon{.bundleID = "com.example.app", .png = data},
    };
    for (const auto& message : messages) {
        const Bytes body = message.encoded();
        // The capacity shows that the buffer was reserved once at its final size plus
        // trailingRoom. If a field were left out of the size sum, the buffer would have to grow
        // while being filled, copy the large payload again and end up with another capacity.
        EXPECT_EQ(body.capacity(), body.size() + Message::trailingRoom) << int(message.kind());
    }
    const Bytes framed = Wire::frame(data);
    // A frame has no trailing room: its reservation is the length prefix and the body, nothing
    // more.
    EXPECT_EQ(framed.capacity(), framed.size());
}

TEST(MessageCodec, EncodingRefusesValuesTheirFieldCannotHold) {
    // Returns whatever wire error encoding gives, or nullopt when it succeeds, so the rows below
    // can test both sides of a limit.
    const auto tooLarge = [](const Message& message) { return wireErrorOf([&] { message.encoded(); }); };
    // Width and height are 64-bit here, so that values outside the unsigned 32-bit wire field,
    // such as -1 and 4294967296, can be built at all.
    const auto format = [](std::int64_t width, std::int64_t height, std::size_t sets, std::size_t setBytes) {
        return Message::VideoFormat{{.codec = VideoCodec::h264, .width = width, .height = height,
                                     .parameterSets = std::vector<Bytes>(sets, Bytes(setBytes, 0))}};
    };
    // The number of sets is written in one byte, so 255 is the last count that fits. The length of
    // each set takes two bytes, so a set of 65536 bytes is refused even when it is the only one.
    EXPECT_EQ(tooLarge(format(1, 1, 256, 1)), WireError::tooLarge());
    EXPECT_EQ(tooLarge(format(1, 1, 255, 1)), std::nullopt);
    EXPECT_EQ(tooLarge(format(1, 1, 1, 65536)), WireError::tooLarge());
    EXPECT_EQ(tooLarge(format(-1, 1, 0, 0)), WireError::tooLarge());
    EXPECT_EQ(tooLarge(format(1, 4294967296, 0, 0)), WireError::tooLarge());
    // The bundle ID also has a two-byte length: 65535 is 0xffff and encodes, one byte more would
    // wrap to zero and is refused.
    EXPECT_EQ(tooLarge(Message::AppIcon{.bundleID = std::string(65536, 'a')}), WireError::tooLarge());
    EXPECT_EQ(tooLarge(Message::AppIcon{.bundleID = std::string(65535, 'a')}), std::nullopt);

    // A float JSON cannot carry reaches the caller as the JSON encoder's error.
    EXPECT_THROW(Message(Message::Resize{{.zoom = NAN}}).encoded(), platform::json::EncodeError);
    // The bad value sits in the nested display record, so the error has to come out through the
    // record around it.
    EXPECT_THROW(Message(Message::Welcome{{.display = {.refreshRate = -INFINITY}}}).encoded(), platform::json::EncodeError);
}

TEST(MessageCodec, DecodeErrorsInReadingOrder) {
    // The first read that fails, in layout order, decides the error. The body 22 00 03 lacks its
    // modifiers as well, but the action byte 03 is read first and gives badPayload; 22 00 00
    // 000000 has good enumeration bytes and fails as truncated on three bytes of a four-byte
    // field. Announced lengths count too: 61 0005 6162 promises five bytes of text and holds two.
    const std::pair<const char*, WireError> cases[] = {
        {"", WireError::truncated()},
        {"7f", WireError::unknownType(0x7F)},
        {"00", WireError::unknownType(0x00)},
        {"0b", WireError::unknownType(0x0B)},
        {"ff", WireError::unknownType(0xFF)},
        // A fixed first field right after the type byte.
        {"06", WireError::truncated()},
        {"06" "00000000000000", WireError::truncated()},
        {"0a", WireError::truncated()},
        {"10", WireError::truncated()},
        {"11", WireError::truncated()},
        {"11" "01" "00000005" "00000000000000", WireError::truncated()},
        {"13" "000000", WireError::truncated()},
        {"14" "1e", WireError::truncated()},
        {"15", WireError::truncated()},
        {"20" "3f800000" "3f8000", WireError::truncated()},
        {"22", WireError::truncated()},
        {"24" "0004" "01" "000000", WireError::truncated()},
        {"27", WireError::truncated()},
        {"30", WireError::truncated()},
        {"41" "0000bb80" "02" "03", WireError::truncated()},
        {"42" "00000001" "00000000000000", WireError::truncated()},
        {"52" "0000", WireError::truncated()},
        {"61" "00", WireError::truncated()},
        {"61" "0005" "6162", WireError::truncated()},
        {"62" "ffffff", WireError::truncated()},
        // Enumeration bytes outside their list; a bad byte fails before later fields are looked at.
        {"10" "00", WireError::badPayload()},
        {"10" "03" "00000001" "00000001" "00", WireError::badPayload()},
        {"15" "02", WireError::badPayload()},
        {"50" "02", WireError::badPayload()},
        {"22" "03", WireError::badPayload()},
        {"22" "00" "03", WireError::badPayload()},
        {"22" "00" "00" "000000", WireError::truncated()},
        {"22" "00" "00" "00000000", WireError::truncated()},
        {"22" "00" "00" "00000000" "01" "3f800000", WireError::truncated()},
        {"23" "00000000" "00000000" "05", WireError::badPayload()},
        {"23" "00000000" "00000000" "04" "04", WireError::badPayload()},
        {"23" "00000000" "00000000" "04", WireError::truncated()},
        {"26" "00", WireError::badPayload()},
        {"26" "03" "01", WireError::badPayload()},
        {"26" "01" "00", WireError::badPayload()},
        {"26" "01" "05", WireError::badPayload()},
        {"26" "01", WireError::truncated()},
        // Parameter sets: two announced, one present.
        {"10" "01" "00000001" "00000001" "02" "000140", WireError::truncated()},
        {"10" "01" "00000001" "00000001" "01" "0002" "40", WireError::truncated()},
        // The UDP token is exactly 8 bytes.
        {"14" "1e6e" "01020304050607", WireError::badPayload()},
        {"14" "1e6e" "010203040506070809", WireError::badPayload()},
        {"14" "1e6e", WireError::badPayload()},
    };
    // A row has no name, so the hex is printed to identify it on failure.
    for (const auto& [hex, expected] : cases) {
        EXPECT_EQ(decodeErrorOf(hex), expected) << hex;
    }
}

TEST(MessageCodec, BadJsonPayloadsAreBadPayload) {
    // Each row is a type byte and the text after it. Besides broken or empty text, the rows hold
    // valid JSON of the wrong shape: a missing maxFPS, zoom or isHidden, an array or object where
    // the other is needed, an unlisted notice kind, a number for a hardware address, a negative
    // id, and a second value after the first. All of them must come out as the same wire error,
    // not as an exception of the JSON layer.
    const std::pair<std::uint8_t, std::string> cases[] = {
        {1, "{not json"},
        {1, ""},
        {1, R"({"protocolVersion":2,"deviceID":"d","deviceName":"n","deviceKind":"k",
             "viewport":{"pixelWidth":1,"pixelHeight":1,"deviceScale":1,"zoom":1},"codecs":[]})"},
        {2, "[]"},
        {3, R"({"pixelWidth":1,"pixelHeight":1,"deviceScale":1})"},
        {4, R"({"kind":"fatal","title":"","message":""})"},
        {9, R"({"hostID":"h","hostName":"n","wakeTargets":[{"hardwareAddress":1}]})"},
        {81, R"({"id":1})"},
        {81, R"([{"id":-1,"name":"","pixelWidth":1,"pixelHeight":1,"isMain":true}])"},
        {96, R"([{"pid":1,"bundleID":"","name":"","isActive":true}])"},
        {96, "[] []"},
    };
    for (const auto& [type, text] : cases) {
        // Braces make a body of one byte that holds the type; parentheses would make one of that
        // many zero bytes.
        Bytes body{type};
        body.insert(body.end(), text.begin(), text.end());
        EXPECT_EQ(wireErrorOf([&] { Message::decode(body); }), WireError::badPayload()) << int(type) << " " << text;
    }
}

TEST(MessageCodec, DecodingLeniencies) {
    // Optional point: any flag but 1 means no point.
    const auto button = decodeHex("22" "01" "01" "00000008" "02" "3f800000" "3f800000");
    // The next check dereferences this result, so the test has to stop if the body decoded as
    // another kind.
    ASSERT_TRUE(button.as<Message::Button>());
    // Flag 02 leaves the point unset, and the two floats behind it are then passed over as
    // trailing bytes.
    EXPECT_EQ(*button.as<Message::Button>(),
        (Message::Button{.button = PointerButton::right, .action = ButtonAction::up, .modifiers = Modifiers::command}));

    // Only bit 0 of this byte marks a keyframe: 03 has it set, 02 does not. The plain boolean
    // bytes further down differ, as there 02 is true.
    EXPECT_TRUE(decodeHex("11" "03" "00000001" "0000000000000000").as<Message::VideoFrame>()->frame.isKeyframe);
    EXPECT_FALSE(decodeHex("11" "02" "00000001" "0000000000000000").as<Message::VideoFrame>()->frame.isKeyframe);
    // The step is one signed byte, so values from 80 up are negative: ff is -1 and 80 is -128.
    EXPECT_EQ(decodeHex("27" "ff").as<Message::SwitchApp>()->step, -1);
    EXPECT_EQ(decodeHex("27" "80").as<Message::SwitchApp>()->step, -128);
    // The pid is a signed four-byte value. The smallest one is spelled as a subtraction because
    // 2147483648 does not fit a 32-bit int, so negating that literal would give a wider type.
    EXPECT_EQ(decodeHex("62" "80000000").as<Message::ActivateApp>()->pid, -2147483647 - 1);

    // Any non-zero byte is true.
    EXPECT_TRUE(decodeHex("0a" "02").as<Message::LockOnDisconnect>()->enabled);
    EXPECT_TRUE(decodeHex("40" "ff").as<Message::AudioEnable>()->enabled);
    // The byte 80 has bit 0 clear and still counts as down, which tells a test for non-zero from a
    // test of the lowest bit.
    EXPECT_TRUE(decodeHex("24" "0004" "80" "00000000").as<Message::Key>()->down);
    EXPECT_TRUE(decodeHex("30" "09").as<Message::Clipboard>()->paste);

    // Text is repaired, never refused.
    EXPECT_EQ(decodeHex("25" "61ff62").as<Message::Text>()->text, "a\xEF\xBF\xBD" "b");
    // With nothing after the type byte the text is empty; this is a valid bye, not a truncated
    // one.
    EXPECT_EQ(decodeHex("05").as<Message::Bye>()->reason, "");
    // The bytes e2 82 begin a three-byte character that never ends. The pair is replaced by one
    // U+FFFD, not by one for each byte.
    EXPECT_EQ(decodeHex("30" "00" "e282").as<Message::Clipboard>()->text, "\xEF\xBF\xBD");
    // The byte c3 needs a continuation byte and 28 is none, so c3 alone is replaced and 28 stays
    // as an opening bracket. The length 0002 counts the raw bytes; the repaired text has four.
    EXPECT_EQ(decodeHex("61" "0002" "c328" "01").as<Message::AppIcon>()->bundleID, "\xEF\xBF\xBD(");

    // Trailing bytes after a fixed layout are ignored.
    EXPECT_EQ(decodeHex("06" "0000000000000009" "ffff").as<Message::Ping>()->value, 9u);
    // These two kinds have no fields, so whatever follows the type byte is trailing.
    EXPECT_EQ(decodeHex("08" "0102").kind(), Message::Kind::authenticated);
    EXPECT_EQ(decodeHex("12" "00").kind(), Message::Kind::keyframeRequest);
    EXPECT_EQ(decodeHex("15" "01" "ff").as<Message::VideoPath>()->path, VideoPath::udp);

    // Empty rests are fine.
    EXPECT_TRUE(decodeHex("61" "0000").as<Message::AppIcon>()->png.empty());
    EXPECT_TRUE(decodeHex("42" "00000001" "0000000000000002").as<Message::AudioPacket>()->packet.data.empty());
    // A count of 00 gives no sets, and a width and height of zero are accepted: decoding checks
    // the layout, not whether the size is usable.
    EXPECT_TRUE(decodeHex("10" "01" "00000000" "00000000" "00").as<Message::VideoFormat>()->format.parameterSets.empty());

    // A NaN payload survives the trip untouched.
    const auto nan = decodeHex("20" "7fc00001" "00000000");
    // The bits are compared as hex because a NaN never equals itself. The low bit of 7fc00001
    // would be lost if the value were replaced by the usual quiet NaN 7fc00000.
    EXPECT_EQ(toHex(nan.encoded()), "20" "7fc00001" "00000000");
}

TEST(MessageCodec, EveryKindRoundTrips) {
    // The device name ends in a four-byte UTF-8 character, which has to survive the JSON text
    // unchanged.
    const Hello hello{.protocolVersion = lyntProtocolVersion, .deviceID = "D", .deviceName = "Pad \xF0\x9F\x98\x80",
                      .deviceKind = "iPad", .viewport = {2048, 1536, 2, 1.25}, .codecs = {"hevc"}, .maxFPS = 120};
    // The refresh rate 59.94 has no exact binary form, so the JSON text must carry enough digits
    // to give back the very same double.
    const Welcome welcome{.protocolVersion = 2, .hostID = "H", .hostName = "Mac", .display = {1, 2, 3, 4, 59.94},
                          .codec = "h264", .fps = 30, .displayID = 3, .shapedToDevice = true};
    // The unset address must come back unset, not as an empty string.
    const HostInfo hostInfo{.hostID = "H", .hostName = "Mac",
                            .wakeTargets = {{.hardwareAddress = "aa", .broadcast = "b", .address = std::nullopt}},
                            .wakeForNetwork = true};
    // One message for each kind. Several values sit at the top of their field, such as ~0ull,
    // 0xFFFFFFFF, port 65535 and step 127. The video frame must carry some data, because the loop
    // below expects a non-empty tail from that kind.
    const Message messages[] = {
        Message::Hello{hello},
        Message::Welcome{welcome},
        Message::Resize{{.pixelWidth = 10, .pixelHeight = 20, .deviceScale = 3, .zoom = 0.5}},
        Message::Notice{{.kind = Notice::Kind::error, .title = "T", .message = "M\n\"x\""}},
        Message::Bye{"bye"},
        Message::Ping{~0ull},
        Message::Pong{42},
        Message::Authenticated{},
        Message::HostInfo{hostInfo},
        Message::LockOnDisconnect{true},
        Message::VideoFormat{{.codec = VideoCodec::hevc, .width = 3840, .height = 2160,
                              .parameterSets = {fromHex("40010c"), fromHex("4201"), fromHex("4401")}}},
        Message::VideoFrame{{.number = 0xFFFFFFFF, .isKeyframe = true, .timestampMicros = 123456789, .data = fromHex("00000001")}},
        Message::KeyframeRequest{},
        Message::FrameAck{77},
        Message::UdpOffer{.port = 65535, .token = fromHex("0011223344556677")},
        Message::VideoPath{VideoPath::tcp},
        Message::PointerMove{{0.1f, 0.9f}},
        Message::PointerDelta{.dx = -3.5f, .dy = 1e-3f},
        Message::Button{.button = PointerButton::right, .action = ButtonAction::click, .at = NormalizedPoint{0.5f, 0.5f},
                        .modifiers = Modifiers{0xFFFFFFFF}},
        Message::Scroll{.dx = 1, .dy = -1, .phase = ScrollPhase::began, .momentum = MomentumPhase::changed,
                        .at = NormalizedPoint{1, 1}},
        Message::Key{.usage = 0xE3, .down = false, .modifiers = Modifiers::control | Modifiers::option},
        Message::Text{"h\xC3\xA9llo"},
        Message::Gesture{.gesture = GestureKind::magnify, .phase = GesturePhase::changed, .value = -0.05f},
        Message::SwitchApp{127},
        Message::Clipboard{.text = "copied", .paste = false},
        Message::AudioEnable{true},
        Message::AudioFormat{{.sampleRate = 48000, .channels = 2, .framesPerPacket = 960}},
        Message::AudioPacket{{.sequence = 9, .timestampMicros = 1, .data = fromHex("fcff")}},
        Message::ScreenMode{ScreenMode::extend},
        Message::Displays{{{.id = 1, .name = "Built-in", .pixelWidth = 3024, .pixelHeight = 1964, .isMain = true},
                           {.id = 2, .name = "LG", .pixelWidth = 3840, .pixelHeight = 2160, .isMain = false}}},
        Message::ShowDisplay{2},
        Message::Apps{{{.pid = 501, .bundleID = "com.apple.finder", .name = "Finder", .isActive = true, .isHidden = false}}},
        Message::AppIcon{.bundleID = "com.apple.finder", .png = fromHex("89504e470d0a1a0a")},
        Message::ActivateApp{-501},
        Message::DebugCommand{"stats"},
    };
    std::set<Message::Kind> kinds;
    for (const auto& message : messages) {
        const Bytes body = message.encoded();
        ASSERT_FALSE(body.empty());
        // The numeric value of a kind is its type byte on the wire, so renumbering the enumeration
        // changes the protocol.
        EXPECT_EQ(body[0], static_cast<std::uint8_t>(message.kind()));
        const Message decoded = Message::decode(body);
        EXPECT_EQ(decoded.kind(), message.kind());
        EXPECT_TRUE(decoded.payload == message.payload) << "kind " << int(message.kind());
        kinds.insert(message.kind());

        // The two-piece forms: the pieces make up the same body, and a body cut where a video
        // frame's data begins decodes to the same message whatever its kind.
        const Message::Pieces pieces = message.encodedPieces();
        Bytes joined = pieces.head;
        joined.insert(joined.end(), pieces.tail.begin(), pieces.tail.end());
        EXPECT_EQ(joined, body) << "kind " << int(message.kind());
        // Only a video frame is split; each other kind puts its whole body in the head and leaves
        // the tail empty.
        EXPECT_EQ(!pieces.tail.empty(), message.kind() == Message::Kind::videoFrame);
        // For a video frame the cut comes after type, flags, number and timestamp, 1 + 1 + 4 + 8 =
        // 14 bytes. A shorter body, such as the one byte of authenticated, is cut at its own end
        // and leaves the second piece empty. A longer body of another kind may be cut in the
        // middle of a field, and decode still has to read across the gap.
        const std::size_t cut = std::min(body.size(), Message::videoFrameHeadBytes);
        const Message fromPieces = Message::decode(platform::BytesView(body).first(cut), Bytes(body.begin() + cut, body.end()));
        EXPECT_TRUE(fromPieces.payload == message.payload) << "kind " << int(message.kind());
    }
    // The set holds distinct kinds, so a new payload type without a row above fails here. The
    // fixed number below has to be raised by hand when a kind is added.
    EXPECT_EQ(kinds.size(), std::variant_size_v<Message::Payload>);
    EXPECT_EQ(kinds.size(), 35u);
}

TEST(Wire, FramePutsTheBodyLengthInFront) {
    // The length covers the body alone, not its own four bytes, so an empty body gives four zero
    // bytes.
    EXPECT_EQ(toHex(Wire::frame({})), "00000000");
    EXPECT_EQ(toHex(Wire::frame(fromHex("0102"))), "00000002" "0102");
    const Bytes big(70000, 0xEE);
    const Bytes framed = Wire::frame(big);
    // 70000 is 0x11170, a length that needs more than two bytes and shows the big-endian order.
    EXPECT_EQ(toHex(BytesView(framed).first(4)), "00011170");
    EXPECT_TRUE(std::equal(big.begin(), big.end(), framed.begin() + 4));
    // This is 32 * 1024 * 1024 bytes.
    EXPECT_EQ(Wire::maxFrameBytes, 33554432u);
}
