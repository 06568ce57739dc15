// The session's picture: its stream setup on the main queue and its frame pacer on the video
// queue, wired to the session's channel, hello and screen mode.

#include "Host/Net/HostSession.h"

#include "Host/Display/DisplaySettleGuard.h"
#include "Host/Display/MoveHereController.h"
#include "Host/Display/VirtualDisplayManager.h"
#include "Host/System/ComputerName.h"
#include "Host/System/HostIdentity.h"

namespace host {

void HostSession::makeStream() {
    // The session holds the stream and the stream keeps these hooks, so a strong reference in them
    // would be a cycle that keeps both alive.
    std::weak_ptr<HostSession> weak = shared_from_this();
    auto ended = [weak] {
        auto self = weak.lock();
        // A session that is gone counts as ended, which makes StreamSetup give up its rebuilds.
        return !self || self->ended;
    };
    StreamSetup::Session hooks{
        .owner = id,
        .ended = ended,
        .hello = [weak]() -> std::optional<lynt::Hello> {
            auto self = weak.lock();
            return self ? self->hello : std::nullopt;
        },
        .send = [weak](const lynt::Message& message) {
            if (auto self = weak.lock()) self->send(message);
        },
        .hostID = [identity = context.identity] { return identity->hostID(); },
        .hostName = [] { return computerName(); },
        .setInputBounds = [weak](const lynt::Rect& bounds, bool centreCursor) {
            auto self = weak.lock();
            if (!self) return;
            // Input is injected on the channel's queue, so its bounds change there too.
            self->on(self->channel->queue(), [bounds, centreCursor](HostSession& session) {
                if (!session.injector) return;
                session.injector->displayBounds = bounds;
                // restartStream asks for this after choosing the source; refreshInputBounds does
                // not, so a change of the displays leaves the cursor where it is.
                if (centreCursor) session.injector->move({bounds.midX(), bounds.midY()});
            });
        },
        .wantedScreenMode = [weak] {
            auto self = weak.lock();
            return self ? self->wantedScreenMode : lynt::ScreenMode::extend;
        },
        .moveHereActive = [moveHere = std::weak_ptr(context.moveHere)] {
            auto controller = moveHere.lock();
            return controller && controller->isActive();
        },
        .makeSettleGuard = [weak, displays = std::weak_ptr(context.displays),
                            moveHere = std::weak_ptr(context.moveHere)](platform::DisplayID current) {
            // The guard is made here, before restartStream changes the display, while the watch
            // starts only when the returned function is called, after the new display has settled.
            // The function holds the guard until then.
            auto guard = DisplaySettleGuard::make(current);
            return std::function<void()>([guard, weak, displays, moveHere] {
                auto manager = displays.lock();
                if (!manager) return;
                guard->watch(
                    [displays] {
                        auto m = displays.lock();
                        return m ? m->displayID() : platform::DisplayID(0);
                    },
                    [weak, moveHere] {
                        // Answers false while Move Here is active or wanted, and true when the
                        // session is gone and Move Here is not active.
                        if (auto controller = moveHere.lock(); controller && controller->isActive()) return false;
                        auto self = weak.lock();
                        return !self || self->wantedScreenMode == lynt::ScreenMode::extend;
                    },
                    manager->brought());
            });
        },
        .streamStarted = [weak] {
            auto self = weak.lock();
            if (!self) return;
            // Both modes are looked at because leaving Move Here needs the call as much as
            // entering it. From Extend to Extend there is nothing to apply.
            if (self->wantedScreenMode == lynt::ScreenMode::moveHere || self->screenMode == lynt::ScreenMode::moveHere)
                self->applyScreenMode();
            // Comes after the Welcome, which restartStream sends before it calls this hook.
            self->offerDatagramsIfNeeded();
        },
    };
    stream = StreamSetup::make(std::move(hooks), context.displays, pacer);
}

void HostSession::configure(const lynt::Viewport& viewport) { stream->configure(viewport); }

void HostSession::acknowledge(std::uint32_t frame) { pacer->acknowledge(frame); }

void HostSession::forceKeyframe() { pacer->forceKeyframe(); }

} // namespace host
