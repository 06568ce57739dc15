#pragma once

#include "LyntKit/Wire/AudioPacket.h"
#include "LyntKit/Wire/HostRecords.h"
#include "LyntKit/Wire/InputTypes.h"
#include "LyntKit/Wire/MediaTypes.h"
#include "LyntKit/Wire/SessionRecords.h"
#include "Platform/Foundation/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace lynt {

// Everything host and device say to each other after the handshake. Each case is a small
// struct named after it, carrying its payload; `kind` is its type byte on the wire.
class Message {
public:
    enum class Kind : std::uint8_t {
        hello = 1,
        welcome = 2,
        resize = 3,
        notice = 4,
        bye = 5,
        ping = 6,
        pong = 7,
        authenticated = 8,
        hostInfo = 9,
        lockOnDisconnect = 10,
        videoFormat = 16,
        videoFrame = 17,
        keyframeRequest = 18,
        frameAck = 19,
        udpOffer = 20,
        videoPath = 21,
        pointerMove = 32,
        pointerDelta = 33,
        button = 34,
        scroll = 35,
        key = 36,
        text = 37,
        gesture = 38,
        switchApp = 39,
        clipboard = 48,
        audioEnable = 64,
        audioFormat = 65,
        audioPacket = 66,
        screenMode = 80,
        displays = 81,
        showDisplay = 82,
        apps = 96,
        appIcon = 97,
        activateApp = 98,
        debugCommand = 120,
    };

    struct Hello {
        static constexpr Kind kind = Kind::hello;
        lynt::Hello hello{};
        bool operator==(const Hello&) const = default;
    };
    struct Welcome {
        static constexpr Kind kind = Kind::welcome;
        lynt::Welcome welcome{};
        bool operator==(const Welcome&) const = default;
    };
    struct Resize {
        static constexpr Kind kind = Kind::resize;
        Viewport viewport{};
        bool operator==(const Resize&) const = default;
    };
    struct Notice {
        static constexpr Kind kind = Kind::notice;
        lynt::Notice notice{};
        bool operator==(const Notice&) const = default;
    };
    struct Bye {
        static constexpr Kind kind = Kind::bye;
        std::string reason{};
        bool operator==(const Bye&) const = default;
    };
    struct Ping {
        static constexpr Kind kind = Kind::ping;
        std::uint64_t value = 0;
        bool operator==(const Ping&) const = default;
    };
    struct Pong {
        static constexpr Kind kind = Kind::pong;
        std::uint64_t value = 0;
        bool operator==(const Pong&) const = default;
    };
    struct Authenticated {
        static constexpr Kind kind = Kind::authenticated;
        bool operator==(const Authenticated&) const = default;
    };
    struct HostInfo {
        static constexpr Kind kind = Kind::hostInfo;
        lynt::HostInfo hostInfo{};
        bool operator==(const HostInfo&) const = default;
    };
    struct LockOnDisconnect {
        static constexpr Kind kind = Kind::lockOnDisconnect;
        bool enabled = false;
        bool operator==(const LockOnDisconnect&) const = default;
    };
    struct VideoFormat {
        static constexpr Kind kind = Kind::videoFormat;
        lynt::VideoFormat format{};
        bool operator==(const VideoFormat&) const = default;
    };
    struct VideoFrame {
        static constexpr Kind kind = Kind::videoFrame;
        lynt::VideoFrame frame{};
        bool operator==(const VideoFrame&) const = default;
    };
    struct KeyframeRequest {
        static constexpr Kind kind = Kind::keyframeRequest;
        bool operator==(const KeyframeRequest&) const = default;
    };
    struct FrameAck {
        static constexpr Kind kind = Kind::frameAck;
        std::uint32_t number = 0; // acknowledges this frame and every earlier one
        bool operator==(const FrameAck&) const = default;
    };
    struct UdpOffer {
        static constexpr Kind kind = Kind::udpOffer;
        std::uint16_t port = 0;
        Bytes token{}; // exactly 8 bytes
        bool operator==(const UdpOffer&) const = default;
    };
    struct VideoPath {
        static constexpr Kind kind = Kind::videoPath;
        lynt::VideoPath path = lynt::VideoPath::tcp;
        bool operator==(const VideoPath&) const = default;
    };
    struct PointerMove {
        static constexpr Kind kind = Kind::pointerMove;
        NormalizedPoint point{};
        bool operator==(const PointerMove&) const = default;
    };
    struct PointerDelta {
        static constexpr Kind kind = Kind::pointerDelta;
        float dx = 0;
        float dy = 0;
        bool operator==(const PointerDelta&) const = default;
    };
    struct Button {
        static constexpr Kind kind = Kind::button;
        PointerButton button = PointerButton::left;
        ButtonAction action = ButtonAction::down;
        std::optional<NormalizedPoint> at{};
        Modifiers modifiers{};
        bool operator==(const Button&) const = default;
    };
    struct Scroll {
        static constexpr Kind kind = Kind::scroll;
        float dx = 0;
        float dy = 0;
        ScrollPhase phase = ScrollPhase::none;
        MomentumPhase momentum = MomentumPhase::none;
        std::optional<NormalizedPoint> at{};
        bool operator==(const Scroll&) const = default;
    };
    struct Key {
        static constexpr Kind kind = Kind::key;
        std::uint16_t usage = 0; // HID usage
        bool down = false;
        Modifiers modifiers{};
        bool operator==(const Key&) const = default;
    };
    struct Text {
        static constexpr Kind kind = Kind::text;
        std::string text{};
        bool operator==(const Text&) const = default;
    };
    struct Gesture {
        static constexpr Kind kind = Kind::gesture;
        GestureKind gesture = GestureKind::magnify;
        GesturePhase phase = GesturePhase::began;
        float value = 0;
        std::optional<NormalizedPoint> at{};
        bool operator==(const Gesture&) const = default;
    };
    struct SwitchApp {
        static constexpr Kind kind = Kind::switchApp;
        std::int8_t step = 0;
        bool operator==(const SwitchApp&) const = default;
    };
    struct Clipboard {
        static constexpr Kind kind = Kind::clipboard;
        std::string text{};
        bool paste = false; // asks the receiver to paste it
        bool operator==(const Clipboard&) const = default;
    };
    struct AudioEnable {
        static constexpr Kind kind = Kind::audioEnable;
        bool enabled = false;
        bool operator==(const AudioEnable&) const = default;
    };
    struct AudioFormat {
        static constexpr Kind kind = Kind::audioFormat;
        SoundFormat format{};
        bool operator==(const AudioFormat&) const = default;
    };
    struct AudioPacket {
        static constexpr Kind kind = Kind::audioPacket;
        lynt::AudioPacket packet{};
        bool operator==(const AudioPacket&) const = default;
    };
    struct ScreenMode {
        static constexpr Kind kind = Kind::screenMode;
        lynt::ScreenMode mode = lynt::ScreenMode::extend;
        bool operator==(const ScreenMode&) const = default;
    };
    struct Displays {
        static constexpr Kind kind = Kind::displays;
        std::vector<MacDisplay> displays{};
        bool operator==(const Displays&) const = default;
    };
    struct ShowDisplay {
        static constexpr Kind kind = Kind::showDisplay;
        std::uint32_t displayID = 0;
        bool operator==(const ShowDisplay&) const = default;
    };
    struct Apps {
        static constexpr Kind kind = Kind::apps;
        std::vector<RunningApp> apps{};
        bool operator==(const Apps&) const = default;
    };
    struct AppIcon {
        static constexpr Kind kind = Kind::appIcon;
        std::string bundleID{};
        Bytes png{};
        bool operator==(const AppIcon&) const = default;
    };
    struct ActivateApp {
        static constexpr Kind kind = Kind::activateApp;
        std::int32_t pid = 0;
        bool operator==(const ActivateApp&) const = default;
    };
    struct DebugCommand {
        static constexpr Kind kind = Kind::debugCommand;
        std::string command{}; // free-form; the host does not act on it
        bool operator==(const DebugCommand&) const = default;
    };

    // In type-byte order.
    using Payload = std::variant<Hello, Welcome, Resize, Notice, Bye, Ping, Pong, Authenticated, HostInfo,
        LockOnDisconnect, VideoFormat, VideoFrame, KeyframeRequest, FrameAck, UdpOffer, VideoPath, PointerMove,
        PointerDelta, Button, Scroll, Key, Text, Gesture, SwitchApp, Clipboard, AudioEnable, AudioFormat,
        AudioPacket, ScreenMode, Displays, ShowDisplay, Apps, AppIcon, ActivateApp, DebugCommand>;

    // The reason of the `bye` with which a device says that it went to the background.
    static constexpr std::string_view backgroundByeReason = "Lynt went to the background on the device.";

    template <class Case>
        requires std::is_constructible_v<Payload, Case&&>
    Message(Case&& payload) : payload(std::forward<Case>(payload)) {}

    Kind kind() const;

    template <class Case>
    const Case* as() const { return std::get_if<Case>(&payload); }
    template <class Case>
    Case* as() { return std::get_if<Case>(&payload); }

    // True for a `bye` whose reason is exactly `backgroundByeReason`.
    bool isBackgroundBye() const;

    // The frame body: type byte, then payload. Throws WireError::tooLarge for a field that
    // cannot hold its value, and platform::json::EncodeError for a JSON record it cannot
    // write (a non-finite float). The buffer has room for `trailingRoom` more bytes, so a cipher
    // can append its tag in place without moving the body.
    Bytes encoded() const;
    static constexpr std::size_t trailingRoom = 16;

    // The same body as two consecutive pieces, so a large payload can reach a cipher without
    // being copied behind its header first: a video frame's data is the tail, a view into this
    // message; every other message is all head, with the room above.
    struct Pieces {
        Bytes head;
        BytesView tail;
    };
    Pieces encodedPieces() const;

    // The message in a frame body. Throws WireError only.
    static Message decode(BytesView body);
    // The same for a body in two consecutive pieces. A video frame whose data is exactly the
    // tail (its head being `videoFrameHeadBytes` long) takes the tail as it is, uncopied; any
    // other body is joined first.
    static Message decode(BytesView head, Bytes tail);
    static constexpr std::size_t videoFrameHeadBytes = 1 + 1 + 4 + 8;

    Payload payload;
};

} // namespace lynt
