#include "LyntKit/DiagnosticsReport.h"

#include <benchmark/benchmark.h>

namespace {

// Typical host lines of about 120 bytes: one with addresses to blur, one with nothing to change.
constexpr std::string_view kWithAddresses =
    "host: session from iPad Pro (192.168.1.20:54012, fe80::1cd2:3ff:fe44:5566%en0) over udp, 2732x2048 at 60 fps";
constexpr std::string_view kPlain =
    "host: stream configured: hevc 2732x2048 at 60 fps, bit rate 24000000, keyframe every 120 frames, sound on";

void redact(benchmark::State& state, std::string_view line) {
    for (auto _ : state) benchmark::DoNotOptimize(lynt::DiagnosticsReport::redact(line));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * std::int64_t(line.size()));
}

} // namespace

BENCHMARK_CAPTURE(redact, lineWithAddresses, kWithAddresses);
BENCHMARK_CAPTURE(redact, plainLine, kPlain);
