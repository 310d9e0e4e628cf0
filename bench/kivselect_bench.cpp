// The package selection at scale: offered packages in groups of ten with
// dependency chains and diamonds (bench/make_select_fixture.py, an outside
// writer), 1,250, 2,500, 5,000 and 10,000 packages. Each figure's per_package counter
// stays flat when the work grows linearly with the packages; every group
// needs ten dependency passes, so a pass that were quadratic would show as a
// per_package rising with N.
//
//   kivselect_bench [benchmark options]
//
// Also: the file checksum of verification against sha1sum on one 64 MiB
// file, printed as a ratio at the end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/collector.h"
#include "foundation/ccstring.h"
#include "kiv/kivresult.h"
#include "kiv/kivselect.h"
#include "kiv/kivverify.h"
#include "platform/process.h"

namespace {

std::string g_dir;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }
int Run(const std::string& commandLine) { return zqplat::RunProcess(commandLine, zqplat::EnvironmentEntries(), true); }

// The index of n packages (made once per size and shape).
std::string Index(int n, bool missing) {
    const std::string path = g_dir + "/index-" + std::to_string(n) + (missing ? "-missing" : "") + ".kvi";
    if (!std::filesystem::exists(path) &&
        Run("python3 " + Quoted(std::string(ZQ_BENCH_DIR) + "/make_select_fixture.py") + " " + Quoted(path) + " " +
            std::to_string(n) + (missing ? " 1" : " 0")) != 0) {
        std::fprintf(stderr, "cannot write the fixture\n");
        std::exit(1);
    }
    return path;
}

// A selection with the index loaded, made outside the clock.
std::unique_ptr<KIVSelect> Loaded(benchmark::State& state, const std::string& index) {
    state.PauseTiming();
    auto select = std::make_unique<KIVSelect>();
    if (select->LoadAvailableIndex(index.c_str()) != 0) state.SkipWithError("index not loaded");
    state.ResumeTiming();
    return select;
}

void PerPackage(benchmark::State& state, int n) {
    state.counters["per_package"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The group heads chosen, then ten passes complete the chains.
void BM_SelectDependencies(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string index = Index(n, false);
    for (auto _ : state) {
        auto select = Loaded(state, index);
        char name[16];
        for (int i = 0; i < n; i += 10) {
            std::snprintf(name, sizeof name, "p%06d", i);
            select->SelectPackage(name, nullptr, false, nullptr);
        }
        KIVResultList results;
        int selected = 0;
        const bool complete =
            select->SelectDependencies(results, &selected) == 0 && select->State().selected.Count() == n;
        state.PauseTiming();
        select.reset();
        state.ResumeTiming();
        if (!complete) state.SkipWithError("selection incomplete");
    }
    PerPackage(state, n);
}
BENCHMARK(BM_SelectDependencies)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Every offered package chosen, then one dependency pass.
void BM_SelectNew(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string index = Index(n, false);
    for (auto _ : state) {
        auto select = Loaded(state, index);
        KIVResultList results;
        const bool complete = select->SelectNew(results, false) == 0 && select->State().selected.Count() == n;
        state.PauseTiming();
        select.reset();
        state.ResumeTiming();
        if (!complete) state.SkipWithError("selection incomplete");
    }
    PerPackage(state, n);
}
BENCHMARK(BM_SelectNew)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Every group stranded by its last member: ten pruning passes.
void BM_Prune(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string index = Index(n, true);
    for (auto _ : state) {
        auto select = Loaded(state, index);
        select->PruneAvailableByMissingDependencies();
        state.PauseTiming();
        const bool complete = KIVDatabaseIterator(select->State().available).Remaining() == 0;
        select.reset();
        state.ResumeTiming();
        if (!complete) state.SkipWithError("pruning incomplete");
    }
    PerPackage(state, n);
}
BENCHMARK(BM_Prune)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ checksum against sha1sum

std::string g_big;

void BM_ComputeFileSHA1(benchmark::State& state) {
    for (auto _ : state) {
        CCString sum;
        if (ComputeFileSHA1(g_big.c_str(), sum) != 0) state.SkipWithError("no sum");
    }
}
BENCHMARK(BM_ComputeFileSHA1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Sha1sum(benchmark::State& state) {
    for (auto _ : state) {
        std::FILE* pipe = zqplat::OpenProcessPipe("sha1sum " + Quoted(g_big), "r", zqplat::EnvironmentEntries());
        char line[128] = {};
        if (pipe == nullptr || std::fgets(line, sizeof line, pipe) == nullptr) state.SkipWithError("sha1sum failed");
        if (pipe != nullptr) zqplat::CloseProcessPipe(pipe);
    }
}
BENCHMARK(BM_Sha1sum)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/kivselect-bench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    g_dir = pattern;
    // The emulated machine lives in the run's directory.
    ::setenv("ZQ_SYSTEM_ROOT", g_dir.c_str(), 1);
    g_big = g_dir + "/big.bin";
    {
        std::ofstream big(g_big, std::ios::binary);
        std::vector<char> block(1 << 20);
        uint32_t x = 2463534242u;
        for (int b = 0; b < 64; ++b) {
            for (char& c : block) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                c = static_cast<char>(x);
            }
            big.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        if (!big) {
            std::fprintf(stderr, "cannot write the checksum file\n");
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const double ours = collector.Get("BM_ComputeFileSHA1/iterations:5/real_time");
    const double peer = collector.Get("BM_Sha1sum/iterations:5/real_time");
    if (ours > 0 && peer > 0) std::printf("ComputeFileSHA1 / sha1sum (64 MiB): %.2f\n", ours / peer);
    std::filesystem::remove_all(g_dir);
    return 0;
}
