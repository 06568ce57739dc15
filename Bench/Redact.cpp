#include "LyntKit/Log/DiagnosticsReport.h"

#include <benchmark/benchmark.h>

namespace {

// Typical host lines of about 120 bytes: with nothing to change, with an IPv4 address, and with
// IPv4 and IPv6 addresses (every rule but the code rule runs).
constexpr std::string_view kWithIPv4 =
    "host: connection from 192.168.1.20:54012 accepted, handshake mode pair, device iPad Pro, protocol 2, route network";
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

BENCHMARK_CAPTURE(redact, plainLine, kPlain);
BENCHMARK_CAPTURE(redact, lineWithIPv4, kWithIPv4);
BENCHMARK_CAPTURE(redact, lineWithIPv4AndIPv6, kWithAddresses);
