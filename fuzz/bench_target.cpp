// Executions per second of one fuzz target, without libFuzzer's own work per
// run: a whole sound upgrade, and the target's committed seeds one after
// another. Not a test: `bench_TARGET [--benchmark_filter=...]`; the figures
// depend on the machine and its load. Built beside each fuzz target.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> committed_seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    for (const auto &entry : std::filesystem::directory_iterator(CDRW_FUZZ_CORPUS)) {
        std::ifstream file(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return seeds;
}

void SoundUpgrade(benchmark::State &state) {
    // One drive at the primary slave, every choice the sound one: for every target.
    const uint8_t input[] = {0x00};
    for (auto _ : state)
        LLVMFuzzerTestOneInput(input, sizeof input);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SoundUpgrade)->Unit(benchmark::kMicrosecond);

void CommittedSeeds(benchmark::State &state) {
    static const std::vector<std::vector<uint8_t>> seeds = committed_seeds();
    size_t next = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> &seed = seeds[next];
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
        next = (next + 1) % seeds.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CommittedSeeds)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
