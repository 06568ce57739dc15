// Parsing a JSON array of n empty objects, the shape a hostile peer would send to make decoding
// slow. Objects per second should stay flat as n grows: the cost is linear in the input.
#include "Platform/Foundation/Json.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void ParseArrayOfObjects(benchmark::State& state) {
    const auto count = std::size_t(state.range(0));
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "{}" : ",{}";
    text += "]";
    for (auto _ : state) {
        auto document = platform::json::Document::parse(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * count));
}
BENCHMARK(ParseArrayOfObjects)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

} // namespace
