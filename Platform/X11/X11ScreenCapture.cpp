#include "Platform/X11/X11ScreenCapture.h"

#include "Platform/Desktop/WindowList.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/X11/RandrLayout.h"
#include "Platform/X11/X11CaptureStream.h"
#include "Platform/X11/XConnection.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {

struct X11ScreenCapture::State {
    const std::string display;
    const std::shared_ptr<Queue> framework;
    const std::shared_ptr<Queue> main;
    const Clock& clock;
    // Framework queue only.
    std::shared_ptr<XConnection> connection;

    std::mutex lock;
    WindowList* windows = nullptr;
    Workspace* workspace = nullptr;
    std::vector<std::weak_ptr<X11CaptureStream>> streams;

    State(std::string d, std::shared_ptr<Queue> f, std::shared_ptr<Queue> m, const Clock& c)
        : display(std::move(d)), framework(std::move(f)), main(std::move(m)), clock(c) {}

    std::optional<RandrLayout> layout() {
        if (!connection || connection->broken()) {
            connection = XConnection::open(display);
            if (connection && !x11randr::prepare(*connection)) connection.reset();
        }
        if (!connection) return std::nullopt;
        return RandrLayout::read(*connection);
    }

    std::vector<std::shared_ptr<X11CaptureStream>> liveStreams() {
        std::lock_guard guard(lock);
        std::vector<std::shared_ptr<X11CaptureStream>> live;
        for (auto& weak : streams)
            if (auto s = weak.lock()) live.push_back(std::move(s));
        return live;
    }
};

X11ScreenCapture::X11ScreenCapture(Runtime& runtime, std::string display)
    : state_(std::make_shared<State>(std::move(display), runtime.makeQueue("x11.screencapture"), runtime.mainQueue(),
                                     runtime.clock())) {}

X11ScreenCapture::~X11ScreenCapture() {
    stopEveryStream(StreamError(stream_error_code::systemStoppedStream, "Capture ended."));
}

void X11ScreenCapture::setWindowSources(WindowList* windows, Workspace* workspace) {
    std::lock_guard guard(state_->lock);
    state_->windows = windows;
    state_->workspace = workspace;
}

void X11ScreenCapture::stopEveryStream(const StreamError& error) {
    for (auto& stream : state_->liveStreams()) stream->stopBySystem(error);
}

void X11ScreenCapture::getShareableContent(bool excludingDesktopWindows, bool, ShareableContentCompletion completion) {
    std::shared_ptr<State> state = state_;
    state->framework->async([state, excludingDesktopWindows, completion = std::move(completion)] {
        auto layout = state->layout();
        if (!layout) {
            if (completion)
                completion(std::nullopt, StreamError(stream_error_code::failedToStart, "The X display cannot be reached."));
            return;
        }
        ShareableContent content;
        for (const auto& d : layout->displays())
            content.displays.push_back({d.id, std::int64_t(d.rect.width), std::int64_t(d.rect.height), layout->globalFrame(d)});

        WindowList* windows;
        Workspace* workspace;
        {
            std::lock_guard guard(state->lock);
            windows = state->windows;
            workspace = state->workspace;
        }
        if (!windows && !workspace) {
            if (completion) completion(std::move(content), std::nullopt);
            return;
        }
        // The window sources answer on the main queue; the answer goes back to the framework's.
        state->main->async([state, windows, workspace, excludingDesktopWindows, completion,
                            content = std::move(content)]() mutable {
            if (workspace)
                for (const auto& app : workspace->runningApplications())
                    if (!app.isTerminated)
                        content.applications.push_back(
                            {app.pid, app.bundleIdentifier.value_or(""), app.localizedName.value_or("")});
            if (windows)
                if (auto list = windows->onScreenWindows(excludingDesktopWindows))
                    for (const auto& w : *list)
                        content.windows.push_back({w.windowNumber, w.bounds.value_or(Rect{}), w.ownerPid, {}, true});
            state->framework->async([completion, content = std::move(content)]() mutable {
                if (completion) completion(std::move(content), std::nullopt);
            });
        });
    });
}

std::shared_ptr<CaptureStream> X11ScreenCapture::makeStream(const ContentFilter& filter,
                                                            const StreamConfiguration& configuration,
                                                            std::weak_ptr<StreamDelegate> delegate) {
    auto stream = std::make_shared<X11CaptureStream>(state_->display, state_->framework, state_->clock, filter,
                                                     configuration, std::move(delegate));
    std::lock_guard guard(state_->lock);
    auto& streams = state_->streams;
    streams.erase(std::remove_if(streams.begin(), streams.end(), [](auto& w) { return w.expired(); }), streams.end());
    streams.push_back(stream);
    return stream;
}

} // namespace platform
