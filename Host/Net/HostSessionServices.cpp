// The session's services: applications, clipboard, sound, displays and screen mode, on the
// session's fields. Main queue unless said otherwise.

#include "Host/Net/HostSession.h"

#include "Host/Display/DisplayArrangement.h"
#include "Host/Display/PlatformGeometry.h"
#include "Host/Display/MoveHereController.h"
#include "Host/Display/VirtualDisplayManager.h"
#include "Host/Display/WindowMover.h"
#include "Host/System/RunningApps.h"
#include "LyntKit/Datagram/DatagramKind.h"
#include "LyntKit/Log/LyntLog.h"
#include "Platform/Desktop/Desktop.h"

#include <chrono>

namespace host {

using lynt::LyntLog;
using lynt::Message;

namespace {

constexpr std::uint16_t kVirtualKeyV = 9;
constexpr std::uint64_t kCommandFlag = 0x100000;
// Gives the app time to come forward before logFrontApp reads which one is in front.
constexpr auto kFrontAppLogDelay = std::chrono::milliseconds(500);

} // namespace

// ---- Applications ----

void HostSession::sendApps() {
    if (!hello || ended || !context.apps) return;
    const auto apps = context.apps->snapshot();
    for (const auto& app : apps) {
        if (app.bundleID.empty() || sentIcons.contains(app.bundleID)) continue;
        // Icons wait for a device that has stopped reading; the next list tries again.
        if (channelBacklogged()) continue;
        sentIcons.insert(app.bundleID);
        if (auto png = context.apps->iconPNG(app.bundleID)) send(Message::AppIcon{app.bundleID, std::move(*png)});
    }
    reply(Message::Apps{apps});
}

std::optional<lynt::Rect> HostSession::currentWindowTarget() const {
    if (ended || displayID() == 0 || stream->shownDisplay() != 0) return std::nullopt;
    return toLynt(platform::desktop().displays->bounds(displayID()));
}

// The callback notes a window's frame through StreamSetup::remember, which keeps the first entry,
// so a window brought twice still has its earliest frame on record.
std::function<void(const Window&, const lynt::Rect&)> HostSession::rememberBrought() {
    // Move Here puts the windows back itself.
    if (context.moveHere && context.moveHere->isActive()) return {};
    return [displays = std::weak_ptr(context.displays)](const Window& window, const lynt::Rect& frame) {
        if (auto manager = displays.lock()) StreamSetup::remember(*manager->brought(), window, frame);
    };
}

std::function<std::optional<lynt::Rect>()> HostSession::windowTarget() {
    // Works out the target when it is called, not when the switch was asked for, so a display
    // rebuilt in between is taken into account.
    return [weak = weak_from_this()]() -> std::optional<lynt::Rect> {
        if (auto self = weak.lock()) return self->currentWindowTarget();
        return std::nullopt;
    };
}

void HostSession::switchApp(int step) {
    if (!context.apps) return;
    context.apps->switchApp(step, windowTarget(), rememberBrought(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->logFrontApp(std::nullopt);
    });
}

void HostSession::activateApp(std::int32_t pid) {
    if (!context.apps) return;
    context.apps->activate(pid, windowTarget(), rememberBrought(), [weak = weak_from_this(), pid] {
        if (auto self = weak.lock()) self->logFrontApp(pid);
    });
}

void HostSession::logFrontApp(std::optional<std::int32_t> asked) {
    std::weak_ptr<HostSession> weak = shared_from_this();
    mainQueue->asyncAfter(kFrontAppLogDelay, [weak, asked] {
        auto self = weak.lock();
        if (!self) return;
        auto& workspace = *platform::desktop().workspace;
        const auto front = workspace.frontmostApplication();
        const platform::Pid target = asked.value_or(front ? front->pid : 0);
        std::string name = "pid " + std::to_string(target);
        for (const auto& app : workspace.runningApplications())
            if (app.pid == target && app.localizedName) name = *app.localizedName;
        std::string where = "no window found";
        const auto window = WindowMover::frontWindow(target);
        if (const auto frame = window ? WindowMover::frame(*window) : std::nullopt) {
            const lynt::Point centre{frame->midX(), frame->midY()};
            platform::DisplayID on = 0;
            for (auto id : DisplayArrangement::activeDisplays())
                if (toLynt(platform::desktop().displays->bounds(id)).contains(centre)) {
                    on = id;
                    break;
                }
            where = "its window is on display " + std::to_string(on) + " (Lynt's display: " +
                    (on != 0 && on == self->displayID() ? "yes" : "no") + ")";
        }
        LyntLog::info("host: brought " + name + " to the front; frontmost is " +
                      (front && front->localizedName ? *front->localizedName : std::string("nothing")) + "; " + where);
    });
}

// ---- Clipboard ----

void HostSession::writeClipboard(const std::string& text, bool paste) {
    auto& pasteboard = *platform::desktop().pasteboard;
    pasteboard.clearContents();
    pasteboard.setString(text, platform::pasteboardType::string);
    // The host's own write is not relayed back to the device.
    if (clipboard) clipboard->ignoreChangeCount = pasteboard.changeCount();
    if (!paste) return;
    on(channel->queue(), [](HostSession& self) {
        if (!self.injector) return;
        auto& events = *platform::desktop().events;
        auto down = events.createKeyboardEvent(self.injector->source(), kVirtualKeyV, true);
        auto up = events.createKeyboardEvent(self.injector->source(), kVirtualKeyV, false);
        if (!down || !up) return; // the text is on the pasteboard anyway
        down->flags = up->flags = kCommandFlag;
        InputInjector::postMarked(*down);
        InputInjector::postMarked(*up);
    });
}

// ---- Sound ----

const std::shared_ptr<platform::Queue>& HostSession::audioControl() const {
    // A session made without a server (a test's) starts its sound on the main queue.
    return context.audioControl ? context.audioControl : mainQueue;
}

void HostSession::setAudio(bool on) {
    if (!on) {
        stopAudio();
        return;
    }
    if (audio || ended) return;
    auto streamer = SystemAudioStreamer::make(runtime);
    std::weak_ptr<HostSession> weak = shared_from_this();
    streamer->onFormat = [weak](const lynt::SoundFormat& format) {
        if (auto self = weak.lock()) self->send(Message::AudioFormat{format});
    };
    streamer->onPacket = [weak](lynt::AudioPacket packet) {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<DatagramLink> link;
        {
            std::lock_guard lock(self->provenLinkLock);
            link = self->provenLink;
        }
        if (link) {
            link->send(lynt::DatagramKind::audio, packet.encoded());
            return;
        }
        // Late sound is worthless, and a device that stops reading must not grow the queue.
        if (self->channelBacklogged()) return;
        self->send(Message::AudioPacket{std::move(packet)});
    };
    audio = streamer;
    audioControl()->async([weak, streamer, main = mainQueue] {
        try {
            streamer->start();
            LyntLog::info("host: sound on: tapping this computer's output, Opus to the device");
        } catch (const AudioCaptureError& error) {
            LyntLog::error("host: sound didn't start: " + error.description());
            streamer->stop();
            main->async([weak, streamer, localized = std::string(error.what())] {
                auto self = weak.lock();
                if (!self || self->audio != streamer) return;
                self->audio.reset();
                self->reply(Message::Notice{{lynt::Notice::Kind::warning, "No sound from the computer", localized}});
                self->send(Message::AudioEnable{false});
            });
        }
    });
}

void HostSession::stopAudio() {
    // Emptying the field makes a second call do nothing; the queued task keeps the streamer alive
    // until it has stopped.
    auto streamer = std::exchange(audio, nullptr);
    if (!streamer) return;
    audioControl()->async([streamer] { streamer->stop(); });
}

// ---- Displays ----

void HostSession::screenParametersChanged() {
    if (!hello || ended) return;
    stream->screenParametersChanged();
}

void HostSession::showDisplay(std::uint32_t shown) { stream->showDisplay(shown); }

// ---- Screen mode ----

void HostSession::applyScreenMode() {
    if (context.moveHere) {
        auto& moveHere = *context.moveHere;
        if (wantedScreenMode == lynt::ScreenMode::moveHere) {
            if (screenMode == lynt::ScreenMode::moveHere && moveHere.isActive()) {
                moveHere.displayChanged(displayID());
            } else {
                std::weak_ptr<HostSession> weak = shared_from_this();
                moveHere.activate(displayID(), deviceName, deviceKind, std::string(route.name()), [weak] {
                    if (auto self = weak.lock()) self->endFromComputer();
                });
            }
        } else if (screenMode == lynt::ScreenMode::moveHere) {
            moveHere.deactivate("the device chose Extend", false);
        }
    }
    screenMode = wantedScreenMode;
    LyntLog::info(std::string("host: screen mode ") +
                  (screenMode == lynt::ScreenMode::moveHere ? "move here" : "extend"));
    send(Message::ScreenMode{screenMode});
}

void HostSession::endFromComputer() {
    if (ended) return;
    LyntLog::info("host: move here: a key was pressed at the computer; ending the session");
    end(std::string(moveHereKeyReason));
}

} // namespace host
