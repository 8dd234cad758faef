// Executions per second of the drive target, without libFuzzer's own work
// per run: a whole sound upgrade, and the committed seeds one after another.
// Not a test: `bench_drive [--benchmark_filter=...]`; the figures depend on
// the machine and its load. Built with the fuzz targets, in each fuzz preset.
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
    for (const auto &entry : std::filesystem::directory_iterator(CDRW_FUZZ_DRIVE_CORPUS)) {
        std::ifstream file(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return seeds;
}

void SoundUpgrade(benchmark::State &state) {
    const uint8_t input[] = {0x02};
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
