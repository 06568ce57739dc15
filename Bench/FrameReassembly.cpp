// The device side of the UDP picture: fragments joined into frames and put in order, for a second
// of 60 fps video (a 300 KB keyframe, sent twice, then 20 KB frames), lightly reordered.
#include "LyntKit/Datagram/Datagram.h"
#include "LyntKit/Datagram/FrameAssembler.h"
#include "LyntKit/Datagram/FrameSequencer.h"
#include "LyntKit/Datagram/VideoFragment.h"

#include <benchmark/benchmark.h>

#include <utility>

namespace {

struct Arrival {
    lynt::VideoFragment fragment;
    double at;
};

std::vector<Arrival> oneSecond(std::size_t& payloadBytes) {
    std::vector<Arrival> arrivals;
    payloadBytes = 0;
    for (std::uint32_t n = 0; n < 60; ++n) {
        lynt::VideoFrame frame{n, n == 0, n * 16667ull, lynt::Bytes(n == 0 ? 300000 : 20000, std::uint8_t(n))};
        const auto fragments = lynt::VideoFragment::split(frame, lynt::Datagram::maxFragmentPayload);
        for (int copy = 0; copy < (frame.isKeyframe ? 2 : 1); ++copy) {
            for (const auto& fragment : fragments) {
                arrivals.push_back({fragment, n / 60.0});
                payloadBytes += fragment.payload.size();
            }
        }
    }
    // Neighbours swapped here and there, as datagrams of different sends overtake each other.
    for (std::size_t i = 5; i + 1 < arrivals.size(); i += 7) std::swap(arrivals[i], arrivals[i + 1]);
    return arrivals;
}

void reassembleAndOrder(benchmark::State& state) {
    std::size_t payloadBytes = 0;
    const auto arrivals = oneSecond(payloadBytes);
    for (auto _ : state) {
        lynt::FrameAssembler assembler;
        lynt::FrameSequencer sequencer;
        std::size_t delivered = 0;
        for (const auto& arrival : arrivals) {
            if (auto frame = assembler.add(arrival.fragment, arrival.at)) {
                delivered += sequencer.add(std::move(*frame), arrival.at).frames.size();
            }
        }
        if (delivered != 60) {
            state.SkipWithError("frames lost");
            break;
        }
        benchmark::DoNotOptimize(delivered);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * arrivals.size()));
    state.SetBytesProcessed(std::int64_t(state.iterations() * payloadBytes));
}
BENCHMARK(reassembleAndOrder)->Unit(benchmark::kMicrosecond);

} // namespace
