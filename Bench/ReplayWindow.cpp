/*
 * Measures how fast a replay window takes in sequence numbers, in rising order and in shuffled
 * order. Both benchmarks build a permutation of 0 to 65535 and pass it to one shared loop, which
 * offers it again on each pass.
 */
#include "LyntKit/Crypto/ReplayWindow.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace {

constexpr std::uint64_t span = 1 << 16;

void run(benchmark::State& state, const std::vector<std::uint64_t>& order) {
    lynt::ReplayWindow window;
    std::uint64_t base = 0;
    for (auto _ : state) {
        for (std::uint64_t s : order) {
            benchmark::DoNotOptimize(window.accept(base + s));
        }
        // The order covers 0 to 65535, so the next pass runs from 65536 to 131071; without this
        // step it would offer numbers already taken.
        base += span;
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(order.size()));
}

} // namespace

static void BM_ReplayWindowInOrder(benchmark::State& state) {
    std::vector<std::uint64_t> order(span);
    std::iota(order.begin(), order.end(), 0);
    run(state, order);
}
BENCHMARK(BM_ReplayWindowInOrder);

// Shuffled within blocks of the window's width, so every number is still inside the window.
static void BM_ReplayWindowShuffled(benchmark::State& state) {
    std::vector<std::uint64_t> order(span);
    std::iota(order.begin(), order.end(), 0);
    std::mt19937_64 random(42);
    // The span must be a multiple of the window's size, or the last block would run past the end.
    // The fixed seed gives the same order in each run.
    for (auto block = order.begin(); block != order.end(); block += lynt::ReplayWindow::size) {
        std::shuffle(block, block + lynt::ReplayWindow::size, random);
    }
    run(state, order);
}
BENCHMARK(BM_ReplayWindowShuffled);
