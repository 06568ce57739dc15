// Other applications' windows on a private X desktop with openbox and ten xterms: the window
// list, the running applications, naming an application by its desktop file, one window's
// frame, and a move the window manager carries out and the host reads back.
#include "Platform/Linux/ChildProcess.h"
#include "Platform/Linux/DesktopEntries.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/X11/X11Accessibility.h"
#include "Platform/X11/X11Clients.h"
#include "Platform/X11/X11WindowList.h"
#include "Platform/X11/X11Workspace.h"
#include "Tests/Support/XDesktop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int terminals = 10;

struct Desktop {
    std::unique_ptr<testsupport::XDesktop> desktop = testsupport::XDesktop::start();
    std::vector<std::unique_ptr<platform::ChildProcess>> clients;
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::shared_ptr<platform::X11Clients> x11;
    std::string why = desktop->whyNot();

    Desktop() {
        if (!desktop->ready()) return;
        for (int i = 0; i < terminals; ++i)
            if (auto c = desktop->launch({"xterm", "-geometry", "40x10+" + std::to_string(40 * i) + "+40"}))
                clients.push_back(std::move(c));
        x11 = std::make_shared<platform::X11Clients>(platform::XConnection::open(desktop->display()));
        for (int i = 0; i < 500 && x11->clientList().size() < clients.size(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (x11->clientList().size() < clients.size()) x11.reset(), why = "the terminals did not appear";
    }
    ~Desktop() {
        clients.clear();
        x11.reset();
    }
};

Desktop& desktop() {
    static Desktop d;
    return d;
}

bool ready(benchmark::State& state) {
    if (desktop().x11) return true;
    state.SkipWithError(("no X desktop: " + desktop().why).c_str());
    return false;
}

void onScreenWindows(benchmark::State& state) {
    if (!ready(state)) return;
    platform::X11WindowList list(desktop().x11);
    for (auto _ : state) benchmark::DoNotOptimize(list.onScreenWindows(true));
}
BENCHMARK(onScreenWindows)->Unit(benchmark::kMillisecond);

void runningApplications(benchmark::State& state) {
    if (!ready(state)) return;
    platform::X11Workspace workspace(desktop().x11, nullptr, desktop().runtime->mainQueue(), {});
    for (auto _ : state) benchmark::DoNotOptimize(workspace.runningApplications());
}
BENCHMARK(runningApplications)->Unit(benchmark::kMillisecond);

// What a listing does for a process it has not named yet: xterm, found by its command.
void identifyApplication(benchmark::State& state) {
    platform::DesktopEntries entries;
    for (auto _ : state) benchmark::DoNotOptimize(entries.find("XTerm", "xterm", "/usr/bin/xterm"));
}
BENCHMARK(identifyApplication)->Unit(benchmark::kMicrosecond);

void windowFrame(benchmark::State& state) {
    if (!ready(state)) return;
    platform::X11Accessibility ax(desktop().x11);
    const platform::AXElement window{desktop().x11->pidOf(desktop().x11->clientList().front()),
                                     desktop().x11->clientList().front()};
    platform::AXValue position, size;
    for (auto _ : state) {
        ax.copyAttributeValue(window, platform::ax::position, position);
        ax.copyAttributeValue(window, platform::ax::size, size);
    }
}
BENCHMARK(windowFrame)->Unit(benchmark::kMillisecond);

void moveReadBack(benchmark::State& state) {
    if (!ready(state)) return;
    platform::X11Accessibility ax(desktop().x11);
    const platform::AXElement window{desktop().x11->pidOf(desktop().x11->clientList().back()),
                                     desktop().x11->clientList().back()};
    int step = 0;
    for (auto _ : state) {
        const platform::Point to{double(300 + 200 * (step++ % 2)), 300};
        benchmark::DoNotOptimize(ax.setAttributeValue(window, platform::ax::position, platform::AXValue(to)));
    }
}
BENCHMARK(moveReadBack)->Unit(benchmark::kMillisecond);

} // namespace
