#include "Platform/Mutter/MutterVirtualDisplays.h"

#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Foundation/SystemLog.h"
#include "Platform/Mutter/MutterDisplays.h"
#include "Platform/Mutter/MutterStreamRegistry.h"
#include "Platform/Runtime/Queue.h"

#include <algorithm>

namespace platform {

namespace {

constexpr std::chrono::milliseconds kMonitorDeadline{5000};
// Until settings are applied the display shows a small default mode.
constexpr int kDefaultWidth = 1024;
constexpr int kDefaultHeight = 768;

bool refused(const std::string& why) {
    SystemLog(kAppIdentifier, "display").write(SystemLog::Level::error, "virtual display: " + why);
    return false;
}

} // namespace

class MutterVirtualDisplays::Display final : public VirtualDisplay {
public:
    Display(MutterDisplays& displays, MutterStreamRegistry& streams, DisplayID id, std::string connector,
            std::shared_ptr<MutterScreenStream> stream)
        : displays_(displays), streams_(streams), id_(id), connector_(std::move(connector)), stream_(std::move(stream)),
          token_(streams_.add(id_, stream_)) {}

    ~Display() override {
        streams_.remove(token_);
        // Releasing the stream stops its session, and mutter removes the monitor.
        stream_.reset();
        displays_.release(id_);
    }

    DisplayID displayID() const override { return id_; }

    bool applySettings(const VirtualDisplaySettings& settings) override {
        if (settings.modes.empty() || stream_->ended()) return false;
        const auto& spec = settings.modes.front();
        if (spec.width == 0 || spec.height == 0 || spec.width > 8192 || spec.height > 8192) return false;
        const int scale = settings.hiDPI ? 2 : 1;
        const int width = int(spec.width) * scale, height = int(spec.height) * scale;
        const auto size = std::to_string(width) + " x " + std::to_string(height);
        if (stream_->width() != width || stream_->height() != height) {
            if (!stream_->resize(width, height)) return refused("the stream refused the size " + size);
            // Taken once mutter tells the monitor's new mode and frames of that size can flow: a
            // scale applied before the stream settled did not stay.
            if (!stream_->waitUntilRunningAt(width, height, kMonitorDeadline))
                return refused("the stream did not settle at " + size);
            const bool resized = displays_.waitUntil(
                [&](const MutterDisplayState& state) {
                    const auto* monitor = state.find(connector_);
                    const auto* mode = monitor ? monitor->currentMode() : nullptr;
                    return mode && mode->width == width && mode->height == height;
                },
                kMonitorDeadline);
            if (!resized) return refused("mutter did not give the monitor the size " + size);
        }
        const auto state = displays_.state();
        const auto* monitor = state.find(connector_);
        if (!monitor) return refused("mutter has no monitor " + connector_);
        if (monitor->scale == scale) return true;
        if (displays_.applyMonitor(connector_, std::nullopt, double(scale)) != CGError::success)
            return refused("mutter refused the scale " + std::to_string(scale) + " at " + size);
        return true;
    }

    const std::shared_ptr<MutterScreenStream>& stream() const { return stream_; }

private:
    MutterDisplays& displays_;
    MutterStreamRegistry& streams_;
    const DisplayID id_;
    const std::string connector_;
    std::shared_ptr<MutterScreenStream> stream_;
    const MutterStreamRegistry::Token token_;
};

MutterVirtualDisplays::MutterVirtualDisplays(std::shared_ptr<DBusConnection> bus, MutterDisplays& displays,
                                             MutterStreamRegistry& streams, std::shared_ptr<Queue> mainQueue)
    : bus_(std::move(bus)), displays_(displays), streams_(streams), mainQueue_(std::move(mainQueue)) {}

MutterVirtualDisplays::~MutterVirtualDisplays() = default;

std::shared_ptr<VirtualDisplay> MutterVirtualDisplays::create(const VirtualDisplayDescriptor& descriptor) {
    std::lock_guard creating(creating_);
    displays_.refresh();
    const auto before = displays_.state();
    std::string error;
    auto stream = MutterScreenStream::start(bus_, {"", 1}, kDefaultWidth, kDefaultHeight, error);
    if (!stream) return nullptr;
    const std::string connector = displays_.waitForNewMonitor(before, kMonitorDeadline);
    if (connector.empty()) return nullptr;
    const DisplayID id = displays_.reserveID();
    displays_.bind(id, connector);
    auto display = std::make_shared<Display>(displays_, streams_, id, connector, stream);
    if (descriptor.terminationHandler) {
        // The system ends the display when mutter closes its session; not when it is released.
        std::weak_ptr<Display> weak = display;
        auto queue = mainQueue_;
        auto handler = descriptor.terminationHandler;
        stream->addEndedHandler([weak, queue, handler](const std::string&) {
            if (weak.expired()) return;
            queue->async([handler] { handler(); });
        });
    }
    std::lock_guard lock(lock_);
    made_.erase(std::remove_if(made_.begin(), made_.end(), [](const auto& weak) { return weak.expired(); }), made_.end());
    made_.push_back(display);
    return display;
}

std::shared_ptr<MutterScreenStream> MutterVirtualDisplays::streamOf(DisplayID display) {
    std::lock_guard lock(lock_);
    for (const auto& weak : made_) {
        auto made = weak.lock();
        if (made && made->displayID() == display) return made->stream();
    }
    return nullptr;
}

} // namespace platform
