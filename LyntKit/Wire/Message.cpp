#include "LyntKit/Wire/Message.h"

#include "LyntKit/Wire/ByteReader.h"
#include "LyntKit/Wire/ByteWriter.h"
#include "LyntKit/Wire/Wire.h"
#include "LyntKit/Wire/WireError.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Utf8.h"

#include <limits>

namespace lynt {

namespace json = platform::json;

namespace {

using Kind = Message::Kind;

// Room for the type byte and every fixed-layout payload.
constexpr std::size_t kSmallCapacity = 64;

ByteWriter start(Kind kind, std::size_t capacity = kSmallCapacity) {
    ByteWriter writer(capacity + Message::trailingRoom);
    writer.u8(static_cast<std::uint8_t>(kind));
    return writer;
}

Bytes withText(Kind kind, std::string_view text) {
    ByteWriter writer = start(kind, 1 + text.size());
    writer.bytes(platform::asBytes(text));
    return writer.take();
}

template <class JsonWriter>
Bytes withJson(Kind kind, const JsonWriter& value) {
    return withText(kind, value.text());
}

template <class Record>
json::ArrayWriter jsonArray(const std::vector<Record>& records) {
    json::ArrayWriter array;
    for (const auto& record : records) array.add(record.toJson());
    return array;
}

Bytes encodeCase(const Message::Hello& m) { return withJson(m.kind, m.hello.toJson()); }
Bytes encodeCase(const Message::Welcome& m) { return withJson(m.kind, m.welcome.toJson()); }
Bytes encodeCase(const Message::Resize& m) { return withJson(m.kind, m.viewport.toJson()); }
Bytes encodeCase(const Message::Notice& m) { return withJson(m.kind, m.notice.toJson()); }
Bytes encodeCase(const Message::HostInfo& m) { return withJson(m.kind, m.hostInfo.toJson()); }
Bytes encodeCase(const Message::Displays& m) { return withJson(m.kind, jsonArray(m.displays)); }
Bytes encodeCase(const Message::Apps& m) { return withJson(m.kind, jsonArray(m.apps)); }

Bytes encodeCase(const Message::Bye& m) { return withText(m.kind, m.reason); }
Bytes encodeCase(const Message::Text& m) { return withText(m.kind, m.text); }
Bytes encodeCase(const Message::DebugCommand& m) { return withText(m.kind, m.command); }

Bytes encodeCase(const Message::Clipboard& m) {
    ByteWriter writer = start(m.kind, 2 + m.text.size());
    writer.boolean(m.paste);
    writer.bytes(platform::asBytes(m.text));
    return writer.take();
}

template <class Case>
    requires std::is_empty_v<Case>
Bytes encodeCase(const Case& m) {
    return start(m.kind, 1).take();
}

template <class Case>
Bytes encodeU64(const Case& m) {
    ByteWriter writer = start(m.kind);
    writer.u64(m.value);
    return writer.take();
}
Bytes encodeCase(const Message::Ping& m) { return encodeU64(m); }
Bytes encodeCase(const Message::Pong& m) { return encodeU64(m); }

template <class Case>
Bytes encodeU8(const Case& m, std::uint8_t value) {
    ByteWriter writer = start(m.kind);
    writer.u8(value);
    return writer.take();
}
Bytes encodeCase(const Message::LockOnDisconnect& m) { return encodeU8(m, m.enabled ? 1 : 0); }
Bytes encodeCase(const Message::AudioEnable& m) { return encodeU8(m, m.enabled ? 1 : 0); }
Bytes encodeCase(const Message::VideoPath& m) { return encodeU8(m, rawValue(m.path)); }
Bytes encodeCase(const Message::ScreenMode& m) { return encodeU8(m, rawValue(m.mode)); }
Bytes encodeCase(const Message::SwitchApp& m) { return encodeU8(m, static_cast<std::uint8_t>(m.step)); }

Bytes encodeCase(const Message::VideoFormat& m) {
    const lynt::VideoFormat& format = m.format;
    constexpr std::int64_t maxSide = std::numeric_limits<std::uint32_t>::max();
    if (format.width < 0 || format.width > maxSide || format.height < 0 || format.height > maxSide) {
        throw WireError::tooLarge();
    }
    if (format.parameterSets.size() > std::numeric_limits<std::uint8_t>::max()) throw WireError::tooLarge();
    std::size_t capacity = 1 + 1 + 4 + 4 + 1;
    for (const auto& set : format.parameterSets) capacity += 2 + set.size();
    ByteWriter writer = start(m.kind, capacity);
    writer.u8(rawValue(format.codec));
    writer.u32(static_cast<std::uint32_t>(format.width));
    writer.u32(static_cast<std::uint32_t>(format.height));
    writer.u8(static_cast<std::uint8_t>(format.parameterSets.size()));
    for (const auto& set : format.parameterSets) writer.blob16(set);
    return writer.take();
}

// Everything of a video frame before its data.
ByteWriter videoFrameHead(const Message::VideoFrame& m, std::size_t dataRoom) {
    const lynt::VideoFrame& frame = m.frame;
    ByteWriter writer = start(m.kind, 1 + 1 + 4 + 8 + dataRoom);
    writer.u8(frame.isKeyframe ? 1 : 0);
    writer.u32(frame.number);
    writer.u64(frame.timestampMicros);
    return writer;
}

Bytes encodeCase(const Message::VideoFrame& m) {
    ByteWriter writer = videoFrameHead(m, m.frame.data.size());
    writer.bytes(m.frame.data);
    return writer.take();
}

template <class Case>
Bytes encodeU32(const Case& m, std::uint32_t value) {
    ByteWriter writer = start(m.kind);
    writer.u32(value);
    return writer.take();
}
Bytes encodeCase(const Message::FrameAck& m) { return encodeU32(m, m.number); }
Bytes encodeCase(const Message::ShowDisplay& m) { return encodeU32(m, m.displayID); }
Bytes encodeCase(const Message::ActivateApp& m) { return encodeU32(m, static_cast<std::uint32_t>(m.pid)); }

Bytes encodeCase(const Message::UdpOffer& m) {
    ByteWriter writer = start(m.kind, 1 + 2 + m.token.size());
    writer.u16(m.port);
    writer.bytes(m.token);
    return writer.take();
}

Bytes encodeCase(const Message::PointerMove& m) {
    ByteWriter writer = start(m.kind);
    writer.f32(m.point.x);
    writer.f32(m.point.y);
    return writer.take();
}

Bytes encodeCase(const Message::PointerDelta& m) {
    ByteWriter writer = start(m.kind);
    writer.f32(m.dx);
    writer.f32(m.dy);
    return writer.take();
}

Bytes encodeCase(const Message::Button& m) {
    ByteWriter writer = start(m.kind);
    writer.u8(rawValue(m.button));
    writer.u8(rawValue(m.action));
    writer.u32(m.modifiers.rawValue);
    Wire::writeOptionalPoint(m.at, writer);
    return writer.take();
}

Bytes encodeCase(const Message::Scroll& m) {
    ByteWriter writer = start(m.kind);
    writer.f32(m.dx);
    writer.f32(m.dy);
    writer.u8(rawValue(m.phase));
    writer.u8(rawValue(m.momentum));
    Wire::writeOptionalPoint(m.at, writer);
    return writer.take();
}

Bytes encodeCase(const Message::Key& m) {
    ByteWriter writer = start(m.kind);
    writer.u16(m.usage);
    writer.boolean(m.down);
    writer.u32(m.modifiers.rawValue);
    return writer.take();
}

Bytes encodeCase(const Message::Gesture& m) {
    ByteWriter writer = start(m.kind);
    writer.u8(rawValue(m.gesture));
    writer.u8(rawValue(m.phase));
    writer.f32(m.value);
    Wire::writeOptionalPoint(m.at, writer);
    return writer.take();
}

Bytes encodeCase(const Message::AudioFormat& m) {
    ByteWriter writer = start(m.kind);
    writer.u32(m.format.sampleRate);
    writer.u8(m.format.channels);
    writer.u16(m.format.framesPerPacket);
    return writer.take();
}

Bytes encodeCase(const Message::AudioPacket& m) {
    ByteWriter writer = start(m.kind, 1 + lynt::AudioPacket::headerBytes + m.packet.data.size());
    m.packet.encode(writer);
    return writer.take();
}

Bytes encodeCase(const Message::AppIcon& m) {
    ByteWriter writer = start(m.kind, 1 + 2 + m.bundleID.size() + m.png.size());
    writer.blob16(platform::asBytes(m.bundleID));
    writer.bytes(m.png);
    return writer.take();
}

// MARK: Decoding

template <WireEnum E>
E readEnum(ByteReader& reader) {
    const auto value = fromRaw<E>(reader.u8());
    if (!value) throw WireError::badPayload();
    return *value;
}

// The platform decoder's own error is dropped: the caller only learns that the payload is bad.
template <class Build>
auto decodeJson(BytesView bytes, Build&& build) {
    try {
        return json::decode(bytes, std::forward<Build>(build));
    } catch (const json::DecodeError&) {
        throw WireError::badPayload();
    }
}

template <class Record>
Record jsonRecord(ByteReader& reader) {
    return decodeJson(reader.restView(), [](const json::Value& root) { return Record::fromJson(root.object()); });
}

template <class Record>
std::vector<Record> jsonRecords(ByteReader& reader) {
    return decodeJson(reader.restView(), [](const json::Value& root) {
        return root.arrayOf([](const json::Value& element) { return Record::fromJson(element.object()); });
    });
}

std::string restText(ByteReader& reader) { return platform::utf8::decode(reader.restView()); }

Message::VideoFormat readVideoFormat(ByteReader& reader) {
    lynt::VideoFormat format;
    format.codec = readEnum<VideoCodec>(reader);
    format.width = reader.u32();
    format.height = reader.u32();
    const std::size_t count = reader.u8();
    format.parameterSets.reserve(count);
    for (std::size_t i = 0; i < count; ++i) format.parameterSets.push_back(reader.blob16());
    return {std::move(format)};
}

lynt::VideoFrame readVideoFrameHead(ByteReader& reader) {
    lynt::VideoFrame frame;
    frame.isKeyframe = (reader.u8() & 1) != 0;
    frame.number = reader.u32();
    frame.timestampMicros = reader.u64();
    return frame;
}

Message::VideoFrame readVideoFrame(ByteReader& reader) {
    lynt::VideoFrame frame = readVideoFrameHead(reader);
    frame.data = reader.rest();
    return {std::move(frame)};
}

Message::UdpOffer readUdpOffer(ByteReader& reader) {
    Message::UdpOffer offer;
    offer.port = reader.u16();
    if (reader.remaining() != 8) throw WireError::badPayload();
    offer.token = reader.rest();
    return offer;
}

Message::Button readButton(ByteReader& reader) {
    Message::Button m;
    m.button = readEnum<PointerButton>(reader);
    m.action = readEnum<ButtonAction>(reader);
    m.modifiers.rawValue = reader.u32();
    m.at = Wire::readOptionalPoint(reader);
    return m;
}

Message::Scroll readScroll(ByteReader& reader) {
    Message::Scroll m;
    m.dx = reader.f32();
    m.dy = reader.f32();
    m.phase = readEnum<ScrollPhase>(reader);
    m.momentum = readEnum<MomentumPhase>(reader);
    m.at = Wire::readOptionalPoint(reader);
    return m;
}

Message::Key readKey(ByteReader& reader) {
    Message::Key m;
    m.usage = reader.u16();
    m.down = reader.boolean();
    m.modifiers.rawValue = reader.u32();
    return m;
}

Message::Gesture readGesture(ByteReader& reader) {
    Message::Gesture m;
    m.gesture = readEnum<GestureKind>(reader);
    m.phase = readEnum<GesturePhase>(reader);
    m.value = reader.f32();
    m.at = Wire::readOptionalPoint(reader);
    return m;
}

Message::AudioFormat readAudioFormat(ByteReader& reader) {
    SoundFormat format;
    format.sampleRate = reader.u32();
    format.channels = reader.u8();
    format.framesPerPacket = reader.u16();
    return {format};
}

Message::Clipboard readClipboard(ByteReader& reader) {
    Message::Clipboard m;
    m.paste = reader.boolean();
    m.text = restText(reader);
    return m;
}

Message::AppIcon readAppIcon(ByteReader& reader) {
    Message::AppIcon m;
    m.bundleID = platform::utf8::decode(BytesView(reader.blob16()));
    m.png = reader.rest();
    return m;
}

Message readPayload(std::uint8_t type, ByteReader& reader) {
    switch (static_cast<Kind>(type)) {
    case Kind::hello: return Message::Hello{jsonRecord<lynt::Hello>(reader)};
    case Kind::welcome: return Message::Welcome{jsonRecord<lynt::Welcome>(reader)};
    case Kind::resize: return Message::Resize{jsonRecord<Viewport>(reader)};
    case Kind::notice: return Message::Notice{jsonRecord<lynt::Notice>(reader)};
    case Kind::bye: return Message::Bye{restText(reader)};
    case Kind::ping: return Message::Ping{reader.u64()};
    case Kind::pong: return Message::Pong{reader.u64()};
    case Kind::authenticated: return Message::Authenticated{};
    case Kind::hostInfo: return Message::HostInfo{jsonRecord<lynt::HostInfo>(reader)};
    case Kind::lockOnDisconnect: return Message::LockOnDisconnect{reader.boolean()};
    case Kind::videoFormat: return readVideoFormat(reader);
    case Kind::videoFrame: return readVideoFrame(reader);
    case Kind::keyframeRequest: return Message::KeyframeRequest{};
    case Kind::frameAck: return Message::FrameAck{reader.u32()};
    case Kind::udpOffer: return readUdpOffer(reader);
    case Kind::videoPath: return Message::VideoPath{readEnum<lynt::VideoPath>(reader)};
    case Kind::pointerMove: {
        NormalizedPoint point;
        point.x = reader.f32();
        point.y = reader.f32();
        return Message::PointerMove{point};
    }
    case Kind::pointerDelta: {
        Message::PointerDelta m;
        m.dx = reader.f32();
        m.dy = reader.f32();
        return m;
    }
    case Kind::button: return readButton(reader);
    case Kind::scroll: return readScroll(reader);
    case Kind::key: return readKey(reader);
    case Kind::text: return Message::Text{restText(reader)};
    case Kind::gesture: return readGesture(reader);
    case Kind::switchApp: return Message::SwitchApp{static_cast<std::int8_t>(reader.u8())};
    case Kind::clipboard: return readClipboard(reader);
    case Kind::audioEnable: return Message::AudioEnable{reader.boolean()};
    case Kind::audioFormat: return readAudioFormat(reader);
    case Kind::audioPacket: return Message::AudioPacket{lynt::AudioPacket::decode(reader.restView())};
    case Kind::screenMode: return Message::ScreenMode{readEnum<lynt::ScreenMode>(reader)};
    case Kind::displays: return Message::Displays{jsonRecords<MacDisplay>(reader)};
    case Kind::showDisplay: return Message::ShowDisplay{reader.u32()};
    case Kind::apps: return Message::Apps{jsonRecords<RunningApp>(reader)};
    case Kind::appIcon: return readAppIcon(reader);
    case Kind::activateApp: return Message::ActivateApp{static_cast<std::int32_t>(reader.u32())};
    case Kind::debugCommand: return Message::DebugCommand{restText(reader)};
    }
    throw WireError::unknownType(type);
}

} // namespace

Message::Kind Message::kind() const {
    return std::visit([](const auto& c) { return c.kind; }, payload);
}

bool Message::isBackgroundBye() const {
    const auto* bye = as<Bye>();
    return bye != nullptr && bye->reason == backgroundByeReason;
}

Bytes Message::encoded() const {
    return std::visit([](const auto& c) { return encodeCase(c); }, payload);
}

Message::Pieces Message::encodedPieces() const {
    if (const auto* video = as<VideoFrame>()) return {videoFrameHead(*video, 0).take(), video->frame.data};
    return {encoded(), {}};
}

Message Message::decode(BytesView body) {
    ByteReader reader(body);
    if (reader.remaining() == 0) throw WireError::truncated();
    const std::uint8_t type = reader.u8();
    return readPayload(type, reader);
}

Message Message::decode(BytesView head, Bytes tail) {
    if (head.size() == videoFrameHeadBytes && head[0] == static_cast<std::uint8_t>(Kind::videoFrame)) {
        ByteReader reader(head.subspan(1));
        lynt::VideoFrame frame = readVideoFrameHead(reader);
        frame.data = std::move(tail);
        return VideoFrame{std::move(frame)};
    }
    Bytes body;
    body.reserve(head.size() + tail.size());
    body.insert(body.end(), head.begin(), head.end());
    body.insert(body.end(), tail.begin(), tail.end());
    return decode(body);
}

} // namespace lynt
