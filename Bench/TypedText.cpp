// Mapping a typed text to keys, character by character.
#include "LyntKit/Common/HIDKeyMap.h"
#include "Platform/Foundation/Characters.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Repeats the 52-byte line past the wanted size and then cuts: 64 bytes come from two lines. The
// text is ASCII, so the cut cannot split a character's encoding.
std::string sampleText(std::size_t bytes) {
    const std::string line = "The quick brown fox: 12 jumps (over) the lazy dog?\r\n";
    std::string text;
    while (text.size() < bytes) {
        text += line;
    }
    text.resize(bytes);
    return text;
}

void typeText(benchmark::State& state) {
    const std::string text = sampleText(std::size_t(state.range(0)));
    for (auto _ : state) {
        std::size_t keys = 0;
        for (const auto character : platform::characters(text)) {
            // Adds 1 for a character that has a key and 0 for one without.
            keys += lynt::HIDKeyMap::usage(character).has_value();
        }
        benchmark::DoNotOptimize(keys);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(typeText)->Arg(64)->Arg(4096);

void keyCodeLookup(benchmark::State& state) {
    std::uint16_t usage = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lynt::HIDKeyMap::macKeyCode(usage));
        // Wraps from 255 to 0, so the lookups run through all codes from 0 to 255, mapped or not.
        usage = std::uint16_t((usage + 1) & 0xFF);
    }
}
BENCHMARK(keyCodeLookup);

} // namespace
