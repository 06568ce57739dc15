#pragma once

// The host's side of one connected device: its encrypted control channel, the decision whether
// the device may stay, the routing of every message to the queue that handles it, the hello that
// makes it the active session, and an end that runs once and releases everything in a fixed order.
//
//   auto session = HostSession::make(runtime, connection, nullptr, HostSession::Route::network(), context);
//   session->onActive = [weakServer](const std::shared_ptr<HostSession>& s) { ... };   // main queue
//   session->onPaired = [weakServer](const std::string& deviceName) { ... };           // main queue
//   session->onEnded = [weakServer](const std::shared_ptr<HostSession>& s) { ... };    // main queue, last
//   session->start();
//   ...
//   session->end("Pairing was reset on the computer. ...");   // any thread; the teardown follows the close
//
// Three queues share the session's fields; each field below is written on one of them only (the
// comments group them). The channel's queue runs authentication, the dispatch and all input; the
// main queue runs hello, the stream configuration, the services and the teardown; the video
// queue runs frames, acknowledgements, keyframes and the UDP path.
//
// Stream setup, frame pacing, the UDP path and the session services work on these fields through
// the member functions declared under "Stream and services" and "UDP path": they are defined
// beside this file, in HostSessionStream.cpp, HostSessionServices.cpp and HostSessionPath.cpp, and
// called from the dispatch and the teardown here.

#include "Host/Audio/SystemAudioStreamer.h"
#include "Host/Capture/ScreenCapturer.h"
#include "Host/Encode/VideoEncoder.h"
#include "Host/Input/InputInjector.h"
#include "Host/Net/DatagramLink.h"
#include "Host/Net/FramePacer.h"
#include "Host/Net/HostContext.h"
#include "Host/Net/SendBacklog.h"
#include "Host/Net/StreamSetup.h"
#include "Host/System/ClipboardWatcher.h"
#include "Host/System/PowerAssertion.h"
#include "LyntKit/Channel/HostHandshake.h"
#include "LyntKit/Channel/SecureChannel.h"
#include "LyntKit/Crypto/DatagramKeys.h"
#include "LyntKit/Wire/MediaTypes.h"
#include "LyntKit/Wire/Message.h"
#include "LyntKit/Wire/SessionRecords.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Desktop/Displays.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Network/Connection.h"
#include "Platform/Runtime/Queue.h"
#include "Platform/Runtime/RepeatingTimer.h"
#include "Platform/Runtime/Runtime.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace host {

class HostSession : public std::enable_shared_from_this<HostSession> {
public:
    // How the device is connected: a TCP connection from the local network, or a tunnel through
    // the usbmux daemon to the device with that daemon-assigned ID.
    struct Route {
        static Route network() { return {}; }
        static Route usb(std::int64_t deviceID) { return Route{deviceID}; }

        bool isUSB() const { return usbDeviceID.has_value(); }
        // "Network" or "USB", as log lines and Move Here name the route.
        std::string_view name() const { return isUSB() ? "USB" : "Network"; }

        std::optional<std::int64_t> usbDeviceID;
        friend bool operator==(const Route&, const Route&) = default;
    };

    // Texts the device's user sees.
    static constexpr std::string_view takeoverSuffix = " is using this computer now.";
    static constexpr std::string_view codeRefusedReason = "That code was used or ran out. Use the new code in Ovalis Host.";
    static constexpr std::string_view moveHereKeyReason =
        "Someone pressed a key at the computer, so the session ended and the computer locked.";
    // "This iPhone isn’t paired with <name> anymore. ..."
    static std::string notPairedReason(std::string_view deviceKind, std::string_view hostName);

    // Seconds the host waits for a device that went to the background (the lock on disconnect and
    // its virtual display), and keeps the virtual display after any other end.
    static constexpr double backgroundGraceSeconds = 60;
    static constexpr double displayKeepSeconds = 10;

    // `queue` runs the channel: none on the network route (the channel makes its own), the USB
    // watcher's queue on the USB route. Nothing happens on the connection until start().
    static std::shared_ptr<HostSession> make(platform::Runtime& runtime, std::shared_ptr<platform::Connection> connection,
                                             std::shared_ptr<platform::Queue> queue, Route route, HostContext context);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Wires the channel's events to the session (held weakly) and starts the channel. Call once,
    // after setting the callbacks.
    void start();

    // Any thread. Records the reason on the main queue unless one is recorded already (the first
    // wins), and closes the channel after a bye with it; the teardown follows from the close.
    void end(const std::string& reason);

    // Whether the handshake completed and the device was accepted (any thread).
    bool isAuthorized() const { return authorized.load(std::memory_order_acquire); }
    // The remote address of a network connection ("" for a tunnel or when unknown).
    std::string remoteHost() const;

    // ---- Identity and callbacks ----
    const std::string id; // owner key for the virtual display
    const Route route;
    const HostContext context;
    platform::Runtime& runtime;
    const std::shared_ptr<platform::Queue> mainQueue;
    const std::uint64_t trustResets; // the trust store's resets when the connection came in
    const std::shared_ptr<lynt::HostHandshake> handshake;
    const std::shared_ptr<lynt::SecureChannel> channel;
    // Bounds what waits to be sent, for the picture and every answer alike (any thread).
    const std::shared_ptr<SendBacklog> backlog;
    // Written on the channel's queue when the device is accepted; empty: never accepted.
    std::string deviceID;
    std::string deviceName = "Device";
    std::string deviceKind = "iphone";
    bool wasUsed = false; // main queue: the device said hello
    std::function<void(const std::shared_ptr<HostSession>&)> onActive;
    std::function<void(const std::shared_ptr<HostSession>&)> onAuthorized; // the device was accepted
    std::function<void(const std::string& deviceName)> onPaired;
    std::function<void(const std::shared_ptr<HostSession>&)> onEnded;

    // ---- Channel's queue ----
    // Made when the device is accepted, so that connections not yet authenticated hold none.
    std::optional<InputInjector> injector;
    std::deque<lynt::Message> waitingInput;
    std::size_t droppedInput = 0;
    std::atomic<bool> authorized{false};
    std::optional<lynt::DatagramKeys> datagramKeys;
    std::optional<lynt::Message> deviceBye;
    std::atomic<bool> endRequested{false}; // any thread: end() sent its bye

    // Runs capture output, encoder hand-off, acknowledgements and the UDP path checks.
    const std::shared_ptr<platform::Queue> videoQueue;

    // The UDP link the device confirmed; the sound queue reads it. Only under provenLinkLock.
    std::mutex provenLinkLock;
    std::shared_ptr<DatagramLink> provenLink;

    // ---- Main queue ----
    std::optional<lynt::Hello> hello;
    // The stream's own state (generation, capture, virtual display, shown display, viewport,
    // picture source, pending settle guard) lives in its setup.
    std::shared_ptr<StreamSetup> stream;
    std::unique_ptr<PowerAssertion> power;
    // Made when the device is accepted (on the channel's queue), used on the main queue after.
    std::shared_ptr<ClipboardWatcher> clipboard;
    bool ended = false;
    lynt::ScreenMode screenMode = lynt::ScreenMode::extend;
    lynt::ScreenMode wantedScreenMode = lynt::ScreenMode::extend;
    std::shared_ptr<SystemAudioStreamer> audio;
    platform::NotificationCenter::Registration appsObserver;
    std::optional<platform::ObserverToken> displaysObserver;
    std::set<std::string> sentIcons;
    std::optional<lynt::Bytes> datagramToken; // offered once per session
    bool lockWhenDone = false;
    bool takenOver = false; // set by the server when another device's hello took over
    std::optional<std::string> hostEndReason;

    // ---- Video queue ----
    // The picture pipeline: encoder, frame counters, acknowledgement watchdog, held-back picture,
    // format, path, UDP flow and probe.
    const std::shared_ptr<FramePacer> pacer;
    int probeCount = 0;
    platform::RepeatingTimer pathTimer;
    // Teardown reached the video queue: a device flow that attaches later is turned away.
    bool pathClosed = false;

    // ---- Stream and services (HostSessionStream.cpp, HostSessionServices.cpp) ----
    // Main queue.
    void configure(const lynt::Viewport& viewport);
    void setAudio(bool on);
    void stopAudio();
    void showDisplay(std::uint32_t displayID);
    void applyScreenMode();
    void sendApps();
    void switchApp(int step);
    void activateApp(std::int32_t pid);
    void writeClipboard(const std::string& text, bool paste);
    // The system's screen-parameters-changed notification, while the session observes it.
    void screenParametersChanged();
    // The virtual display's identifier, 0 while there is none.
    std::uint32_t displayID() const { return stream->displayID(); }
    // Video queue.
    void acknowledge(std::uint32_t frame);
    void forceKeyframe();

    // ---- UDP path (HostSessionPath.cpp) ----
    // At most this many probes per session; then the picture stays on TCP.
    static constexpr int maxProbes = 3;
    // Main queue, at the end of every stream rebuild: the UDP offer, once, on the network route.
    void offerDatagramsIfNeeded();
    // Video queue.
    void udpAttached(std::shared_ptr<DatagramLink> link);
    void udpConfirmed();
    void checkPath();
    void fallBackToTCP();
    void startPathTimer();
    // Teardown's part on the video queue: the path timer, the UDP flow and the proven link go.
    void closePath();

    // Sends on the channel (any thread).
    void send(const lynt::Message& message) { channel->send(message); }
    // An answer to the device (pong, list, notice): dropped while it reads too little (any thread).
    void reply(const lynt::Message& message) {
        if (!channelBacklogged()) channel->send(message);
    }

private:
    struct Token {};

public:
    HostSession(Token, platform::Runtime& runtime, std::shared_ptr<platform::Connection> connection,
                std::shared_ptr<platform::Queue> queue, Route route, HostContext context);

private:
    void handle(const lynt::SecureChannel::Event& event);
    void authenticated(const lynt::SecurePeer& peer);
    void accept(const lynt::SecurePeer& peer, const lynt::DeviceIntro& intro);
    void closed(const std::optional<lynt::ChannelError>& error);
    void handle(const lynt::Message& message);
    // Input keeps the device's order: while a text is being typed, what comes after it waits
    // behind it (the messages that are not input go on meanwhile).
    void handleInput(const lynt::Message& message);
    void applyInput(const lynt::Message& message);
    // Types the next slice of queued text, and queues the one after behind whatever came in;
    // once the text is typed, the input that waited behind it follows.
    void typeOn();
    void releaseWaitingInput();
    static constexpr auto typingPause = std::chrono::milliseconds(1);
    // Input messages that may wait behind one text; beyond this they are dropped (and counted).
    static constexpr std::size_t maxWaitingInput = 4096;
    void begin(const lynt::Hello& hello);
    void removeObservers();
    void teardown(const std::string& cause, bool deviceWentAway);
    // Makes the stream setup, which holds the session weakly (HostSessionStream.cpp).
    void makeStream();
    // Services (HostSessionServices.cpp), main queue.
    std::optional<lynt::Rect> currentWindowTarget() const;
    // currentWindowTarget for the running-applications tracker, holding the session weakly.
    std::function<std::optional<lynt::Rect>()> windowTarget();
    std::function<void(const Window&, const lynt::Rect&)> rememberBrought();
    void logFrontApp(std::optional<std::int32_t> asked);
    void endFromComputer();
    // Whether the device has stopped reading: more than the bound waits to be sent (any thread).
    bool channelBacklogged() const { return backlog->isOver(); }
    const std::shared_ptr<platform::Queue>& audioControl() const;

    // Queues work onto a queue, holding the session until it ran.
    void on(const std::shared_ptr<platform::Queue>& queue, std::function<void(HostSession&)> work);
};

} // namespace host
