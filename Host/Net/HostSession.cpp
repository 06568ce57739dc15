#include "Host/Net/HostSession.h"

#include "Host/Display/MoveHereController.h"
#include "Host/Display/VirtualDisplayManager.h"
#include "Host/Input/LYPostGesture.h"
#include "Host/Net/DatagramServer.h"
#include "Host/System/ComputerName.h"
#include "Host/System/HostIdentity.h"
#include "Host/System/NetworkInterfaces.h"
#include "Host/System/PairingWindow.h"
#include "Host/System/Permissions.h"
#include "Host/System/PowerSettings.h"
#include "Host/System/RunningApps.h"
#include "Host/System/ScreenLock.h"
#include "Host/System/TrustedDevices.h"
#include "LyntKit/Log/LyntLog.h"
#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Desktop/Desktop.h"
#include "Platform/Runtime/Coroutine.h"

#include <charconv>
#include <chrono>
#include <system_error>

namespace host {

using lynt::LyntLog;
using lynt::Message;

namespace {

std::string queueLabel(std::string_view role) { return std::string(platform::kAppIdentifier) + "." + std::string(role); }

// The handshake holds the pairing window weakly and asks it for a ticket through the callback.
// Once the window is gone the callback yields no ticket, so a late handshake cannot keep the
// window alive.
std::shared_ptr<lynt::HostHandshake> makeHandshake(const HostContext& context) {
    std::weak_ptr<PairingWindow> pairing = context.pairing;
    return std::make_shared<lynt::HostHandshake>(
        context.identity->staticKey(), lynt::HostIntro{context.identity->hostID(), computerName()},
        [pairing]() -> std::optional<lynt::PairingTicket> {
            if (auto window = pairing.lock()) return window->admit();
            return std::nullopt;
        });
}

// The shortest text that reads back, with ".0" on whole numbers: "3.0", "2.5".
std::string realText(double value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error != std::errc()) return "?";
    // to_chars writes no terminating zero, so the string is built from the range it filled.
    std::string out(text, end);
    // A point marks a fraction, an e an exponent, and an n catches "inf" and "nan". Just a plain
    // integer gains the suffix: 3 becomes "3.0", while 2.5 and 1e+20 stay as they are.
    if (out.find_first_of(".en") == std::string::npos) out += ".0";
    return out;
}

} // namespace

// Any kind other than "ipad" reads as iPhone, including one this host does not know.
std::string HostSession::notPairedReason(std::string_view deviceKind, std::string_view hostName) {
    return "This " + std::string(deviceKind == "ipad" ? "iPad" : "iPhone") + " isn\u2019t paired with " +
           std::string(hostName) + " anymore. Pair it again with the code in Ovalis Host.";
}

std::shared_ptr<HostSession> HostSession::make(platform::Runtime& runtime, std::shared_ptr<platform::Connection> connection,
                                               std::shared_ptr<platform::Queue> queue, Route route, HostContext context) {
    auto session = std::make_shared<HostSession>(Token{}, runtime, std::move(connection), std::move(queue), route,
                                                 std::move(context));
    // The stream setup refers back to the session weakly, which needs an owning shared_ptr. That
    // does not exist inside the constructor, so this is a second step, and teardown() and
    // displayID() rely on it having run.
    session->makeStream();
    return session;
}

HostSession::HostSession(Token, platform::Runtime& runtime, std::shared_ptr<platform::Connection> connection,
                         std::shared_ptr<platform::Queue> queue, Route route, HostContext context)
    : id(platform::uuid::randomString()),
      route(route),
      context(std::move(context)),
      runtime(runtime),
      mainQueue(runtime.mainQueue()),
      trustResets(this->context.trusted->resets()),
      handshake(makeHandshake(this->context)),
      channel(lynt::SecureChannel::make(std::move(connection), handshake, runtime, std::move(queue),
                                        queueLabel("session"))),
      backlog(std::make_shared<SendBacklog>(channel, runtime.clock(), lynt::SecureChannel::handshakeTimeout)),
      videoQueue(runtime.makeQueue(queueLabel("video"))),
      pacer(FramePacer::make(videoQueue, {[channel = std::weak_ptr(channel)](const Message& message) {
                                              if (auto c = channel.lock()) c->send(message);
                                          },
                                          [backlog = backlog] { return backlog->pendingBytes(); }})) {}

HostSession::~HostSession() = default;

std::string HostSession::remoteHost() const {
    if (route.isUSB()) return {};
    const auto remote = channel->remoteEndpoint();
    return remote ? remote->host : std::string();
}

void HostSession::start() {
    std::weak_ptr<HostSession> weak = shared_from_this();
    // The session owns the channel, so a strong capture here would form a cycle and neither would
    // be freed. The handler is set before the channel starts so that no event comes without one.
    channel->setOnEvent([weak](const lynt::SecureChannel::Event& event) {
        if (auto self = weak.lock()) self->handle(event);
    });
    channel->start();
}

void HostSession::end(const std::string& reason) {
    // The reason is posted before the channel is closed, so it is on the main queue ahead of the
    // teardown that the close brings about. With end("A") followed by end("B"), A stays recorded
    // and B sends no second bye.
    on(mainQueue, [reason](HostSession& self) {
        if (!self.hostEndReason) self.hostEndReason = reason;
    });
    // The device hears the reason that is logged: the first.
    if (!endRequested.exchange(true)) channel->close(Message::Bye{reason});
}

// Needs a session already owned by a shared_ptr, so it must not be called from the constructor or
// destructor. The work gets a live session but may run after teardown, and has to allow for that.
void HostSession::on(const std::shared_ptr<platform::Queue>& queue, std::function<void(HostSession&)> work) {
    queue->async([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

// ---- Channel's queue ----

void HostSession::handle(const lynt::SecureChannel::Event& event) {
    if (const auto* authenticatedEvent = std::get_if<lynt::SecureChannel::Authenticated>(&event)) {
        authenticated(authenticatedEvent->peer);
    } else if (const auto* received = std::get_if<lynt::SecureChannel::Received>(&event)) {
        handle(received->message);
    } else {
        // Closed is taken to be the one remaining alternative. A new event type without its own
        // branch would make std::get throw here.
        closed(std::get<lynt::SecureChannel::Closed>(event).error);
    }
}

// A finished handshake is not yet admission; this decides it. A reconnecting device must match the
// trust store by both its ID and its static key, so a known ID with a different key is refused. A
// pairing device must redeem the ticket its handshake was given. Each refusal returns before
// accept(), leaving authorized false.
void HostSession::authenticated(const lynt::SecurePeer& peer) {
    if (!peer.device) {
        channel->close();
        return;
    }
    const lynt::DeviceIntro& intro = *peer.device;
    if (peer.mode == lynt::HandshakeMode::reconnect) {
        if (!context.trusted->isTrusted(intro.deviceID, peer.staticKey)) {
            channel->close(Message::Bye{notPairedReason(intro.deviceKind, computerName())});
            return;
        }
    } else {
        // The ticket was handed out during the handshake and may have been used up or run out
        // since, so it is redeemed now. This comes before the trust store is touched, so a refused
        // code leaves no remembered device.
        const auto& ticket = handshake->ticket();
        // A successful redemption notifies the pairing window's observer itself.
        if (!ticket || !context.pairing->redeem(*ticket)) {
            channel->close(Message::Bye{std::string(codeRefusedReason)});
            return;
        }
        // A reset of pairing since this connection came in ends the session with its own
        // reason; the device it paired with the old identity is not remembered.
        if (!context.trusted->add(TrustedDevice{intro.deviceID, intro.deviceName, intro.deviceKind,
                                                platform::Bytes(peer.staticKey.begin(), peer.staticKey.end()),
                                                std::chrono::system_clock::now()},
                                  trustResets)) {
            return;
        }
        // The name is copied because the block runs later, when the peer that intro refers to may
        // be gone.
        on(mainQueue, [name = intro.deviceName](HostSession& self) {
            if (self.onPaired) self.onPaired(name);
        });
    }
    accept(peer, intro);
}

void HostSession::accept(const lynt::SecurePeer& peer, const lynt::DeviceIntro& intro) {
    deviceID = intro.deviceID;
    deviceName = intro.deviceName;
    deviceKind = intro.deviceKind;
    datagramKeys = peer.datagramKeys;
    injector.emplace();
    clipboard = ClipboardWatcher::make();
    authorized.store(true, std::memory_order_release);
    on(mainQueue, [](HostSession& self) {
        if (self.onAuthorized) self.onAuthorized(self.shared_from_this());
    });
    LyntLog::info("host: " + deviceName + " (" + deviceKind + ") " +
                  (peer.mode == lynt::HandshakeMode::reconnect ? "reconnected" : "paired") + " over " +
                  std::string(route.name()));
    send(Message::Authenticated{});
    send(Message::HostInfo{lynt::HostInfo{context.identity->hostID(), computerName(), NetworkInterfaces::wakeTargets(),
                                          PowerSettings::wakeForNetwork()}});
}

void HostSession::closed(const std::optional<lynt::ChannelError>& error) {
    if (handshake->mode() == lynt::HandshakeMode::pair && deviceID.empty() && handshake->ticket())
        context.pairing->failed(*handshake->ticket());
    if (injector) {
        injector->cancelTyping();
        waitingInput.clear();
        injector->releaseAll();
    }
    std::string cause;
    const auto* bye = deviceBye ? deviceBye->as<Message::Bye>() : nullptr;
    if (bye) cause = "the device said: " + bye->reason;
    else if (error) cause = "connection lost: " + lynt::describe(*error);
    else cause = "connection closed";
    const bool wentAway = deviceBye && deviceBye->isBackgroundBye();
    on(mainQueue, [cause, wentAway](HostSession& self) { self.teardown(cause, wentAway); });
}

void HostSession::handle(const Message& message) {
    if (!isAuthorized()) return;
    using Kind = Message::Kind;
    switch (message.kind()) {
    case Kind::hello: {
        const auto& h = message.as<Message::Hello>()->hello;
        if (h.protocolVersion == lynt::lyntProtocolVersion) {
            on(mainQueue, [h](HostSession& self) { self.begin(h); });
        } else {
            channel->close(Message::Notice{
                {lynt::Notice::Kind::error, "Update needed",
                 "Ovalis Host and Ovalis on this device are different versions. Update both."}});
        }
        break;
    }
    case Kind::resize:
        on(mainQueue, [viewport = message.as<Message::Resize>()->viewport](HostSession& self) { self.configure(viewport); });
        break;
    case Kind::bye:
        deviceBye = message;
        channel->close();
        break;
    case Kind::ping:
        reply(Message::Pong{message.as<Message::Ping>()->value});
        break;
    case Kind::lockOnDisconnect:
        on(mainQueue, [on = message.as<Message::LockOnDisconnect>()->enabled](HostSession& self) { self.lockWhenDone = on; });
        break;
    case Kind::frameAck:
        on(videoQueue, [number = message.as<Message::FrameAck>()->number](HostSession& self) { self.acknowledge(number); });
        break;
    case Kind::videoPath:
        if (message.as<Message::VideoPath>()->path == lynt::VideoPath::udp)
            on(videoQueue, [](HostSession& self) { self.udpConfirmed(); });
        break;
    case Kind::keyframeRequest:
        on(videoQueue, [](HostSession& self) { self.forceKeyframe(); });
        break;
    case Kind::pointerMove:
    case Kind::pointerDelta:
    case Kind::button:
    case Kind::scroll:
    case Kind::key:
    case Kind::text:
    case Kind::gesture:
        handleInput(message);
        break;
    case Kind::switchApp:
        on(mainQueue, [step = message.as<Message::SwitchApp>()->step](HostSession& self) { self.switchApp(step); });
        break;
    case Kind::clipboard: {
        const auto& clip = *message.as<Message::Clipboard>();
        on(mainQueue, [text = clip.text, paste = clip.paste](HostSession& self) { self.writeClipboard(text, paste); });
        break;
    }
    case Kind::audioEnable:
        on(mainQueue, [on = message.as<Message::AudioEnable>()->enabled](HostSession& self) { self.setAudio(on); });
        break;
    case Kind::screenMode:
        on(mainQueue, [mode = message.as<Message::ScreenMode>()->mode](HostSession& self) {
            self.wantedScreenMode = mode;
            if (self.displayID() != 0) self.applyScreenMode();
        });
        break;
    case Kind::showDisplay: {
        const auto shown = message.as<Message::ShowDisplay>()->displayID;
        LyntLog::info("host: show display " + (shown == 0 ? std::string("Lynt's") : std::to_string(shown)));
        on(mainQueue, [shown](HostSession& self) { self.showDisplay(shown); });
        break;
    }
    case Kind::activateApp: {
        const auto pid = message.as<Message::ActivateApp>()->pid;
        LyntLog::info("host: bring app " + std::to_string(pid) + " forward");
        on(mainQueue, [pid](HostSession& self) { self.activateApp(pid); });
        break;
    }
    default:
        break; // the host's own messages and debug commands
    }
}

// Between slices the queue takes what came in meanwhile, and the desktop a moment for the events
// posted: 64 characters a millisecond at most, far beyond any typist.
void HostSession::typeOn() {
    if (!injector) return;
    if (injector->typeSome()) {
        channel->queue()->asyncAfter(typingPause, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->typeOn();
        });
        return;
    }
    releaseWaitingInput();
}

// A text among what waited starts typing again (through typeOn), and the rest waits for it.
void HostSession::releaseWaitingInput() {
    if (droppedInput > 0) {
        LyntLog::info("host: dropped " + std::to_string(droppedInput) + " input messages that came in behind a long text");
        droppedInput = 0;
    }
    while (!waitingInput.empty() && injector && !injector->isTyping()) {
        const Message next = std::move(waitingInput.front());
        waitingInput.pop_front();
        applyInput(next);
    }
}

void HostSession::handleInput(const Message& message) {
    if (injector->isTyping() || !waitingInput.empty()) {
        if (waitingInput.size() < maxWaitingInput) waitingInput.push_back(message);
        else ++droppedInput;
        return;
    }
    applyInput(message);
}

void HostSession::applyInput(const Message& message) {
    InputInjector& input = *injector;
    if (const auto* move = message.as<Message::PointerMove>()) {
        input.move(input.location(move->point));
    } else if (const auto* delta = message.as<Message::PointerDelta>()) {
        input.moveRelative(delta->dx, delta->dy);
    } else if (const auto* button = message.as<Message::Button>()) {
        if (button->at) input.move(input.location(*button->at));
        switch (button->action) {
        case lynt::ButtonAction::down: input.press(button->button, true, button->modifiers); break;
        case lynt::ButtonAction::up: input.press(button->button, false, button->modifiers); break;
        case lynt::ButtonAction::click:
            input.press(button->button, true, button->modifiers);
            input.press(button->button, false, button->modifiers);
            break;
        }
    } else if (const auto* scroll = message.as<Message::Scroll>()) {
        input.scroll(scroll->dx, scroll->dy, scroll->phase, scroll->momentum, scroll->at);
    } else if (const auto* key = message.as<Message::Key>()) {
        input.key(key->usage, key->down, key->modifiers);
    } else if (const auto* text = message.as<Message::Text>()) {
        // The first slice at once; a long text goes on in slices, and the input after it waits.
        input.queueText(text->text);
        typeOn();
    } else if (const auto* gesture = message.as<Message::Gesture>()) {
        if (gesture->at && gesture->phase == lynt::GesturePhase::began && !input.isHoldingButton())
            input.move(input.location(*gesture->at));
        const auto cursor = input.cursor();
        LYPostGesture(gestureType(gesture->gesture), gesturePhase(gesture->phase),
                      static_cast<std::uint64_t>(injectedEventMarker), gesture->value, cursor.x, cursor.y);
    }
}

// ---- Main queue ----

void HostSession::begin(const lynt::Hello& h) {
    // A hello that comes in after this session was told to end (another device took over, or
    // the host ended it) must not make it the active one again.
    if (ended || endRequested || takenOver) return;
    LyntLog::info("host: hello, viewport " + std::to_string(h.viewport.pixelWidth) + "x" + std::to_string(h.viewport.pixelHeight) +
                  " @" + realText(h.viewport.deviceScale) + "x, max " + std::to_string(h.maxFPS) + " fps");
    hello = h;
    wasUsed = true;
    ScreenLock::cancelPendingLock(deviceName + " said hello");
    if (onActive) onActive(shared_from_this());
    // The previous assertion, if any, is released by the assignment.
    power = PowerAssertion::make("Ovalis Host is showing this computer on " + deviceName);
    PowerAssertion::declareUserActivity("Ovalis session");

    std::weak_ptr<HostSession> weak = shared_from_this();
    clipboard->onCopy = [weak](const std::string& text) {
        if (auto self = weak.lock()) self->send(Message::Clipboard{text, false});
    };
    clipboard->start();

    if (!Permissions::screenRecordingAllowed()) {
        reply(Message::Notice{{lynt::Notice::Kind::error, "Screen Recording is off",
                               "On the computer, allow Screen & System Audio Recording for Ovalis Host, then open it "
                               "again."}});
        Permissions::requestScreenRecordingOnce();
    }
    if (!Permissions::accessibilityAllowed()) {
        reply(Message::Notice{{lynt::Notice::Kind::warning, "Touch and keys are off",
                               "On the computer, allow Accessibility for Ovalis Host."}});
    }

    // A hello again on this session replaces the observers of the first.
    removeObservers();
    appsObserver = platform::NotificationCenter::defaultCenter().observe(lyntRunningAppsChanged, [weak] {
        if (auto self = weak.lock()) self->sendApps();
    });
    sendApps();
    displaysObserver = platform::desktop().displays->observeScreenParameters([weak] {
        if (auto self = weak.lock()) self->screenParametersChanged();
    });

    configure(h.viewport);
}

void HostSession::removeObservers() {
    if (displaysObserver) platform::desktop().displays->removeScreenParametersObserver(*displaysObserver);
    displaysObserver.reset();
    appsObserver.reset();
}

void HostSession::teardown(const std::string& cause, bool deviceWentAway) {
    if (ended) return;
    // A takeover outranks the reason given to end(), which outranks the cause found by closed().
    // After a pairing reset the log thus shows the reset text and not "connection closed".
    const std::string reason = takenOver ? "another device took over" : hostEndReason.value_or(cause);
    LyntLog::info("host: session with " + deviceName + " ended: " + reason);
    ended = true;
    stream->end(); // no rebuild goes on; the capture stops in the background

    if (clipboard) clipboard->stop();
    removeObservers();
    stopAudio();

    // In Move Here mode its controller handles the end, and lock on disconnect is not consulted.
    // The second argument is false on a takeover.
    if (screenMode == lynt::ScreenMode::moveHere) {
        if (context.moveHere) context.moveHere->deactivate(reason, !takenOver);
    } else if (lockWhenDone && wasUsed && !takenOver) {
        // Lock on disconnect applies after a hello and not on a takeover, where another device is
        // using the Mac. A plain end locks at once; a background bye waits 60 s, which begin() of
        // a returning device can cancel.
        if (!deviceWentAway) {
            ScreenLock::lock("lock on disconnect: " + reason);
        } else {
            ScreenLock::lock(backgroundGraceSeconds,
                             "lock on disconnect: " + deviceName + " went to the background and didn't come back");
        }
    } else if (deviceWentAway) {
        LyntLog::info("host: " + deviceName + " went to the background; keeping Lynt's display " +
                      std::to_string(int(backgroundGraceSeconds)) + " s for it");
    }

    if (datagramToken && context.datagrams) context.datagrams->unregister(*datagramToken);

    // The pacer and the UDP path belong to the video queue, so they are stopped there. The posted
    // block keeps the session alive until that has happened, even if its owner lets go first.
    on(videoQueue, [](HostSession& self) {
        self.pacer->stop();
        self.closePath();
    });

    // The virtual display is released under this session's id with a delay: 60 s after a
    // background bye, 10 s after any other end.
    if (context.displays) context.displays->release(id, deviceWentAway ? backgroundGraceSeconds : displayKeepSeconds);

    power.reset();
    // Called last, so the owner can drop the session knowing that the main queue's part of the
    // release is done.
    if (onEnded) onEnded(shared_from_this());
}

} // namespace host
