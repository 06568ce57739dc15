// The device's input on a private X desktop: from a pointer message handed to the injector to
// its XTEST request flushed to the server, and typing a thousand characters of mixed text, half
// of them off the keyboard map (each bound to a spare key for its keystroke).
#include "Host/Input/InputInjector.h"
#include "Platform/Desktop/Desktop.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/X11/X11Events.h"
#include "Tests/Support/XDesktop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

struct Desktop {
    std::unique_ptr<testsupport::XDesktop> desktop = testsupport::XDesktop::startWithoutWindowManager();
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::unique_ptr<platform::X11Events> events;
    std::string why = desktop->whyNot();

    Desktop() {
        if (desktop->ready()) events = platform::X11Events::open(desktop->display(), runtime->mainQueue(), why);
    }
    bool ready(benchmark::State& state) const {
        if (!events) state.SkipWithError(("no X desktop: " + why).c_str());
        return events != nullptr;
    }
    platform::Desktop platform() const {
        platform::Desktop p;
        p.events = events.get();
        p.clock = &runtime->clock();
        p.mainQueue = runtime->mainQueue();
        return p;
    }
};

void pointerMessageToFlushedRequest(benchmark::State& state) {
    Desktop d;
    if (!d.ready(state)) return;
    platform::ScopedDesktop scoped(d.platform());
    host::InputInjector injector;
    injector.displayBounds = {0, 0, 1920, 1080};
    std::vector<double> samples;
    double x = 0;
    for (auto _ : state) {
        x = x > 0.99 ? 0 : x + 0.001;
        const auto start = std::chrono::steady_clock::now();
        injector.move(injector.location({float(x), 0.5f}));
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (samples.size() % 1000 == 0) d.events->sync();
    }
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ms"] = samples[samples.size() / 2];
    state.counters["p95_ms"] = samples[samples.size() * 95 / 100];
}
BENCHMARK(pointerMessageToFlushedRequest)->Iterations(20000);

void typeThousandMixedCharacters(benchmark::State& state) {
    Desktop d;
    if (!d.ready(state)) return;
    platform::ScopedDesktop scoped(d.platform());
    host::InputInjector injector;
    const std::string offMap[] = {"漢", "字", "仮", "名", "€", "£", "¥", "©", "®", "°", "±", "µ", "¶", "ß", "÷", "ø",
                                  "Ł", "ł", "Œ", "œ", "Š", "š", "Ÿ", "Ž", "ž", "ƒ", "☺", "★", "♥", "♦", "♣", "♠"};
    // As many distinct off-map characters as the argument: more than the spare keys makes keys be
    // bound again while a client may still be reading the last keystroke, which waits.
    const auto distinct = std::size_t(state.range(0));
    std::string text;
    for (std::size_t i = 0; i < 500; ++i) {
        text += char('a' + i % 26);
        text += offMap[(i * 7) % distinct];
    }
    for (auto _ : state) {
        injector.type(text);
        d.events->sync();
    }
    state.counters["characters"] = 1000;
}
BENCHMARK(typeThousandMixedCharacters)->Arg(12)->Arg(32)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
