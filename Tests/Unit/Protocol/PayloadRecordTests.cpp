#include "LyntKit/Wire/HostRecords.h"
#include "LyntKit/Wire/InputTypes.h"
#include "LyntKit/Wire/MediaTypes.h"
#include "LyntKit/Wire/Message.h"
#include "LyntKit/Wire/SessionRecords.h"
#include "Platform/Foundation/Json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>

using namespace lynt;
namespace json = platform::json;

namespace {

// Works for records whose JSON is an object, as fromJson is handed root.object(). Text that does
// not fit the record surfaces as json::DecodeError.
template <class Record>
Record decodeRecord(std::string_view text) {
    return json::decode(text, [](const json::Value& root) { return Record::fromJson(root.object()); });
}

// The text is parsed again instead of being compared as a string. Numbers then compare by value,
// so a scale written as 2 equals the 2.0 in the expected text.
template <class Record>
nlohmann::json parsedJson(const Record& record) {
    return nlohmann::json::parse(record.toJson().text());
}

const Hello kHello{
    .protocolVersion = 2,
    .deviceID = "D-1",
    .deviceName = "Anna's iPad",
    .deviceKind = "iPad",
    .viewport = {.pixelWidth = 2388, .pixelHeight = 1668, .deviceScale = 2, .zoom = 1.5},
    .codecs = {"hevc", "h264"},
    .maxFPS = 60,
};

// Must describe the same record as kHello: one test compares the two, another edits this text and
// expects kHello back. Change them together.
constexpr const char* kHelloJson = R"({"protocolVersion":2,"deviceID":"D-1","deviceName":"Anna's iPad","deviceKind":"iPad",
    "viewport":{"pixelWidth":2388,"pixelHeight":1668,"deviceScale":2.0,"zoom":1.5},"codecs":["hevc","h264"],"maxFPS":60})";

} // namespace

// The key names are the wire format the device speaks: check each record against its JSON.
TEST(PayloadRecords, JsonKeysAreTheFieldNames) {
    EXPECT_EQ(parsedJson(kHello), nlohmann::json::parse(kHelloJson));

    // The displayID is the largest unsigned 32-bit value; written through a signed type it would
    // appear as -1.
    const Welcome welcome{
        .protocolVersion = 2, .hostID = "H", .hostName = "Studio",
        .display = {.pointWidth = 1512, .pointHeight = 982, .pixelWidth = 3024, .pixelHeight = 1964, .refreshRate = 120},
        .codec = "hevc", .fps = 60, .displayID = 4294967295u, .shapedToDevice = true,
    };
    EXPECT_EQ(parsedJson(welcome), nlohmann::json::parse(R"({"protocolVersion":2,"hostID":"H","hostName":"Studio",
        "display":{"pointWidth":1512,"pointHeight":982,"pixelWidth":3024,"pixelHeight":1964,"refreshRate":120.0},
        "codec":"hevc","fps":60,"displayID":4294967295,"shapedToDevice":true})"));

    // The second target has no broadcast and no address, and the expected JSON leaves those keys
    // out. wakeForNetwork is set to false, which is not the same as unset, so its key is written.
    const HostInfo info{
        .hostID = "H", .hostName = "Studio",
        .wakeTargets = {{.hardwareAddress = "aa:bb:cc:dd:ee:ff", .broadcast = "192.168.1.255", .address = "192.168.1.7"},
                        {.hardwareAddress = "00:11:22:33:44:55"}},
        .wakeForNetwork = false,
    };
    EXPECT_EQ(parsedJson(info), nlohmann::json::parse(R"({"hostID":"H","hostName":"Studio","wakeTargets":[
        {"hardwareAddress":"aa:bb:cc:dd:ee:ff","broadcast":"192.168.1.255","address":"192.168.1.7"},
        {"hardwareAddress":"00:11:22:33:44:55"}],"wakeForNetwork":false})"));

    EXPECT_EQ(parsedJson(MacDisplay{.id = 1, .name = "Built-in", .pixelWidth = 3024, .pixelHeight = 1964, .isMain = true}),
        nlohmann::json::parse(R"({"id":1,"name":"Built-in","pixelWidth":3024,"pixelHeight":1964,"isMain":true})"));
    EXPECT_EQ(parsedJson(RunningApp{.pid = -1, .bundleID = "com.x", .name = "X", .isActive = false, .isHidden = true}),
        nlohmann::json::parse(R"({"pid":-1,"bundleID":"com.x","name":"X","isActive":false,"isHidden":true})"));
    EXPECT_EQ(parsedJson(Notice{.kind = Notice::Kind::warning, .title = "T", .message = "M"}),
        nlohmann::json::parse(R"({"kind":"warning","title":"T","message":"M"})"));
}

TEST(PayloadRecords, HelloDecodingIsStrictAboutFieldsOnly) {
    auto withExtra = nlohmann::json::parse(kHelloJson);
    // An unknown key is ignored whatever it holds, which lets a sender add fields. A whole number
    // written as 2.0 is accepted for an integer field, while 59.5 below is not.
    withExtra["unknown"] = {{"nested", nullptr}};
    withExtra["protocolVersion"] = 2.0;
    EXPECT_EQ(decodeRecord<Hello>(withExtra.dump()), kHello);

    // The JSON library reads a braced list of name and value pairs as an object and other lists as
    // arrays. So the first viewport is an object that lacks zoom, and codecs is an array whose
    // second element is a number.
    const std::pair<const char*, nlohmann::json> bad[] = {
        {"maxFPS", nullptr},          // erased below: a missing key
        {"maxFPS", 59.5},
        {"deviceID", 7},
        {"codecs", {"hevc", 264}},
        {"viewport", {{"pixelWidth", 1}, {"pixelHeight", 1}, {"deviceScale", 1}}},
        {"viewport", "2388x1668"},
    };
    // Marks the first row, the one case that removes its key instead of replacing the value, so
    // that row has to stay at the top.
    bool first = true;
    for (const auto& [key, value] : bad) {
        auto broken = nlohmann::json::parse(kHelloJson);
        // The comma joins both steps into one statement, so the else below still belongs to this
        // if.
        if (first) broken.erase(key), first = false;
        else broken[key] = value;
        EXPECT_THROW(decodeRecord<Hello>(broken.dump()), json::DecodeError) << broken.dump();
    }
}

TEST(PayloadRecords, OptionalFieldsAreAbsentWhenMissingOrNull) {
    // A missing key and an explicit null both decode to an unset field, and encoding then leaves
    // the key out, so a null is not sent back as null.
    for (const char* text : {R"({"hostID":"H","hostName":"N","wakeTargets":[]})",
                             R"({"hostID":"H","hostName":"N","wakeTargets":[],"wakeForNetwork":null})"}) {
        const auto info = decodeRecord<HostInfo>(text);
        EXPECT_FALSE(info.wakeForNetwork.has_value()) << text;
        EXPECT_FALSE(parsedJson(info).contains("wakeForNetwork"));
    }
    const auto target = decodeRecord<WakeTarget>(R"({"hardwareAddress":"a","broadcast":null})");
    EXPECT_EQ(target, WakeTarget{.hardwareAddress = "a"});
    EXPECT_EQ(parsedJson(target), nlohmann::json::parse(R"({"hardwareAddress":"a"})"));

    // One bad element fails the whole record.
    EXPECT_THROW(decodeRecord<HostInfo>(R"({"hostID":"H","hostName":"N","wakeTargets":[{"hardwareAddress":"a"},{"address":"b"}]})"),
        json::DecodeError);
}

TEST(PayloadRecords, FieldWidthsAreChecked) {
    // The id is unsigned, so -1 has no place in it. The next two rows show that a fraction is
    // refused, not rounded, and that the number 1 is not taken for true, unlike the boolean bytes
    // of the binary messages.
    EXPECT_THROW(decodeRecord<MacDisplay>(R"({"id":-1,"name":"","pixelWidth":1,"pixelHeight":1,"isMain":true})"), json::DecodeError);
    EXPECT_THROW(decodeRecord<MacDisplay>(R"({"id":1,"name":"","pixelWidth":1.5,"pixelHeight":1,"isMain":true})"), json::DecodeError);
    EXPECT_THROW(decodeRecord<MacDisplay>(R"({"id":1,"name":"","pixelWidth":1,"pixelHeight":1,"isMain":1})"), json::DecodeError);
    // 2147483648 is one above the largest signed 32-bit pid. The row after it takes the smallest
    // one, which still fits.
    EXPECT_THROW(decodeRecord<RunningApp>(R"({"pid":2147483648,"bundleID":"","name":"","isActive":true,"isHidden":true})"), json::DecodeError);
    EXPECT_EQ(decodeRecord<RunningApp>(R"({"pid":-2147483648,"bundleID":"","name":"","isActive":true,"isHidden":true})").pid,
        -2147483647 - 1);
}

TEST(PayloadRecords, NoticeKindIsOneOfThreeTexts) {
    EXPECT_EQ(decodeRecord<Notice>(R"({"kind":"error","title":"","message":""})").kind, Notice::Kind::error);
    // The entries are pieces of JSON source: the first two keep their quotes and are strings, 0
    // and null are other types. "Error" fails because the match is case-sensitive.
    for (const char* kind : {R"("Error")", R"("")", "0", "null"}) {
        const std::string text = std::string(R"({"title":"","message":"","kind":)") + kind + "}";
        EXPECT_THROW(decodeRecord<Notice>(text), json::DecodeError) << kind;
    }
}

TEST(PayloadRecords, NonFiniteFloatsFailToEncode) {
    // toJson itself throws, before its text is asked for.
    EXPECT_THROW(Viewport{.zoom = std::nan("")}.toJson(), json::EncodeError);
    EXPECT_THROW(DisplayInfo{.refreshRate = INFINITY}.toJson(), json::EncodeError);
}

TEST(WireEnums, RawValuesAndTheirRanges) {
    // fromRaw gives an empty optional for a number outside the list. Codecs start at 1, so a zero
    // byte is never a codec.
    EXPECT_FALSE(fromRaw<VideoCodec>(0));
    EXPECT_FALSE(fromRaw<VideoCodec>(3));
    EXPECT_EQ(fromRaw<VideoCodec>(2), VideoCodec::hevc);
    EXPECT_EQ(name(VideoCodec::hevc), "hevc");
    EXPECT_EQ(name(VideoCodec::h264), "h264");
    EXPECT_EQ(videoCodecNamed("h264"), VideoCodec::h264);
    EXPECT_FALSE(videoCodecNamed("H264"));

    // Each enumeration has its own range: 0 is neither a gesture kind nor a gesture phase, and 4
    // is a scroll phase but not a momentum phase.
    EXPECT_FALSE(fromRaw<GesturePhase>(0));
    EXPECT_EQ(fromRaw<GesturePhase>(4), GesturePhase::cancelled);
    EXPECT_FALSE(fromRaw<GesturePhase>(5));
    EXPECT_FALSE(fromRaw<GestureKind>(0));
    EXPECT_EQ(fromRaw<ScrollPhase>(4), ScrollPhase::cancelled);
    EXPECT_FALSE(fromRaw<MomentumPhase>(4));
    EXPECT_EQ(fromRaw<PointerButton>(2), PointerButton::middle);
    EXPECT_FALSE(fromRaw<ButtonAction>(3));
    EXPECT_FALSE(fromRaw<VideoPath>(2));
    EXPECT_EQ(fromRaw<ScreenMode>(1), ScreenMode::moveHere);
}

TEST(Modifiers, OptionSetKeepsUnnamedBits) {
    const Modifiers held = Modifiers::command | Modifiers::shift | Modifiers{0x100};
    // command is 8 and shift is 1, so with the unnamed bit 0x100 the sum is 0x109. A bit without a
    // name is kept, not masked off.
    EXPECT_EQ(held.rawValue, 0x109u);
    EXPECT_TRUE(held.contains(Modifiers::command | Modifiers::shift));
    EXPECT_FALSE(held.contains(Modifiers::option));
    EXPECT_EQ(Modifiers::function.rawValue, 32u);
    EXPECT_EQ(Modifiers::capsLock.rawValue, 16u);
}

TEST(Message, BackgroundByeIsExactlyTheFixedReason) {
    // The whole text has to match, including the full stop, and the message has to be a bye: the
    // same words in another kind do not count.
    EXPECT_TRUE(Message(Message::Bye{"Lynt went to the background on the device."}).isBackgroundBye());
    EXPECT_FALSE(Message(Message::Bye{"Lynt went to the background on the device"}).isBackgroundBye());
    EXPECT_FALSE(Message(Message::Text{std::string(Message::backgroundByeReason)}).isBackgroundBye());
    EXPECT_FALSE(Message(Message::DebugCommand{std::string(Message::backgroundByeReason)}).isBackgroundBye());
}
