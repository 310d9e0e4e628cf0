// The package database at scale: load, save, lookups and the patch merge
// over a database of 5,000 packages with 100 files each (by default),
// measured against xmllint on the same file in the same run.
//
//   kivdb_bench [--packages=N] [--files=N] [benchmark options]
//
// The fixture is written by bench/make_db_fixture.py (an outside writer,
// so that the benchmark never measures a file its subject made) into a
// fresh temporary directory, which also serves as the emulated machine's
// root. Figures printed at the end:
//   load / xmllint --noout                 parse into a tree, both sides
//   save / xmllint --format                xmllint's whole format run
//   save / (xmllint --format less xmllint --noblanks --noout)
//                                          xmllint's writing alone: its
//                                          format run less the same parse
//   peak RSS of one load, in a fresh child process, against the file size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/collector.h"
#include "kiv/kivdatabase.h"
#include "kiv/kivheader.h"
#include "kiv/kivresult.h"
#include "platform/process.h"
#include "support/xmlnode.h"
#include "support/xmlparser.h"

namespace {

int g_packages = 5000;
int g_files = 100;
std::string g_dir;      // the temporary directory of this run
std::string g_fixture;  // the database document

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

int Run(const std::string& commandLine) {
    return zqplat::RunProcess(commandLine, zqplat::EnvironmentEntries(), true);
}

// A database loaded from the fixture, kept for the lookups and the save.
KIVDatabase& Loaded() {
    static std::unique_ptr<KIVDatabase> db;
    if (!db) {
        db = std::make_unique<KIVDatabase>(false);
        int fd = ::open(g_fixture.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || db->LoadFromFile(fd) != 0) {
            std::fprintf(stderr, "cannot load %s\n", g_fixture.c_str());
            std::exit(1);
        }
        ::close(fd);
    }
    return *db;
}

std::string PackageName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "pkg%05d", i);
    return name;
}

std::string FilePath(int package, int file) {
    char path[96];
    std::snprintf(path, sizeof path, "C:\\Program Files\\ZQ\\%s\\d%d\\file%03d.dll",
                  PackageName(package).c_str(), file % 8, file);
    return path;
}

// ------------------------------------------------------------ the peer

void BM_XmllintNoout(benchmark::State& state) {
    for (auto _ : state) {
        if (Run("xmllint --noout " + Quoted(g_fixture)) != 0) state.SkipWithError("xmllint failed");
    }
}
BENCHMARK(BM_XmllintNoout)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The parse that --format does (it drops blank text).
void BM_XmllintNoblanks(benchmark::State& state) {
    for (auto _ : state) {
        if (Run("xmllint --noblanks --noout " + Quoted(g_fixture)) != 0) {
            state.SkipWithError("xmllint failed");
        }
    }
}
BENCHMARK(BM_XmllintNoblanks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_XmllintFormat(benchmark::State& state) {
    const std::string out = g_dir + "/xmllint-format.xml";
    for (auto _ : state) {
        if (Run("xmllint --format --output " + Quoted(out) + " " + Quoted(g_fixture)) != 0) {
            state.SkipWithError("xmllint failed");
        }
    }
}
BENCHMARK(BM_XmllintFormat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ------------------------------------------------------------ ours

void BM_Load(benchmark::State& state) {
    for (auto _ : state) {
        auto db = std::make_unique<KIVDatabase>(false);
        int fd = ::open(g_fixture.c_str(), O_RDONLY | O_CLOEXEC);
        if (db->LoadFromFile(fd) != 0) state.SkipWithError("load failed");
        ::close(fd);
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Save(benchmark::State& state) {
    KIVDatabase& db = Loaded();
    const std::string out = g_dir + "/saved.xml";
    for (auto _ : state) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (db.SaveToFile(fd) != 0) state.SkipWithError("save failed");
        ::close(fd);
    }
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Building the file index of every record (the first lookup by file after a
// load or a change), then a lookup.
void BM_FileIndexBuild(benchmark::State& state) {
    KIVDatabase& db = Loaded();
    KIVHeader header;
    const std::string path = FilePath(g_packages / 2, g_files / 2);
    for (auto _ : state) {
        state.PauseTiming();
        db.RemovePackage(PackageName(0).c_str());  // makes the indexes stale
        state.ResumeTiming();
        if (db.FindPackageByFile(path.c_str(), header) != 0) state.SkipWithError("not found");
    }
}
BENCHMARK(BM_FileIndexBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FindPackage(benchmark::State& state) {
    KIVDatabase& db = Loaded();
    std::vector<std::string> names;
    for (int i = 0; i < g_packages; i += 7) names.push_back(PackageName(i));
    KIVHeader header;
    db.FindPackage(names[1].c_str(), header);  // the index is built outside the loop
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(db.FindPackage(names[i].c_str(), header));
        if (++i == names.size()) i = 0;
    }
}
BENCHMARK(BM_FindPackage);

void BM_FindPackageByFile(benchmark::State& state) {
    KIVDatabase& db = Loaded();
    std::vector<std::string> paths;
    for (int i = 1; i < g_packages; i += 13) paths.push_back(FilePath(i, i % g_files));
    KIVHeader header;
    db.FindPackageByFile(paths[0].c_str(), header);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(db.FindPackageByFile(paths[i].c_str(), header));
        if (++i == paths.size()) i = 0;
    }
}
BENCHMARK(BM_FindPackageByFile);

// Every dependency of every record, each one a lookup by name.
void BM_CheckAllDependencies(benchmark::State& state) {
    KIVDatabase& db = Loaded();
    for (auto _ : state) {
        KIVResultList results;
        benchmark::DoNotOptimize(db.CheckAllDependencies(results));
    }
}
BENCHMARK(BM_CheckAllDependencies)->Unit(benchmark::kMillisecond);

// A patch replacing every file of a record with n files.
void BM_ApplyPatch(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::string files;
    for (int i = 0; i < n; ++i) {
        files += "<File><Name>C:\\p\\f" + std::to_string(i) +
                 "</Name><SHASum>0123456789012345678901234567890123456789</SHASum><Mode>644</Mode></File>";
    }
    const std::string base =
        "<KIVHeader><Name>p</Name><Version>1.0</Version><Files>" + files + "</Files></KIVHeader>";
    const std::string patch = "<KIVHeader><Name>p</Name><Version>1.0.1</Version><Patch/><Files>" +
                              files + "</Files></KIVHeader>";
    std::unique_ptr<KIVDatabase> db;
    std::unique_ptr<KIVHeader> header;
    for (auto _ : state) {
        state.PauseTiming();
        // The last round's trees go outside the measured time.
        db = std::make_unique<KIVDatabase>(false);
        header = std::make_unique<KIVHeader>();
        {
            KIVHeader record;
            XmlParser parser;
            parser.Parse(base.c_str(), -1);
            record.Adopt(parser.TakeDocument());
            db->AddPackage(record);
            KIVHeader found;
            db->FindPackage("p", found);  // the name index is built before the clock runs
        }
        {
            XmlParser parser;
            parser.Parse(patch.c_str(), -1);
            header->Adopt(parser.TakeDocument());
        }
        state.ResumeTiming();
        if (db->ApplyPatch(*header) != 0) state.SkipWithError("merge failed");
    }
    state.counters["per_file"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// per_file stays flat while n grows 64-fold (it rises somewhat once the
// trees outgrow the caches): no step of the merge walks the file list.
BENCHMARK(BM_ApplyPatch)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ figures


// Loads the fixture in this (fresh) process and prints the peak RSS.
int LoadPeak(const char* path) {
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    KIVDatabase db(false);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || db.LoadFromFile(fd) != 0) return 1;
    ::close(fd);
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    // What stays once the load is over: the tree alone.
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    std::printf("%ld %ld %ld\n", before.ru_maxrss, after.ru_maxrss,
                resident * (::sysconf(_SC_PAGESIZE) / 1024));
    return 0;
}

void PrintPeak(const char* self) {
    const std::string out = g_dir + "/peak.txt";
    std::string line = "\"" + std::string(self) + "\" --load-peak=" + Quoted(g_fixture);
    std::FILE* pipe = zqplat::OpenProcessPipe(line, "r", zqplat::EnvironmentEntries());
    long before = 0;
    long after = 0;
    long tree = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%ld %ld %ld", &before, &after, &tree) != 3) {
        std::printf("load peak: not measured\n");
    } else {
        // Nodes per record of the fixture: 20 for the record itself, 7 per file.
        const double nodes = static_cast<double>(g_packages) * (20 + 7.0 * g_files);
        const double file = static_cast<double>(std::filesystem::file_size(g_fixture));
        std::printf("load peak RSS: %.0f MiB above the %.0f MiB before the load "
                    "(%.0f bytes per node, %.1f x the file)\n",
                    (after - before) / 1024.0, before / 1024.0, (after - before) * 1024.0 / nodes,
                    (after - before) * 1024.0 / file);
        std::printf("after the load: %.0f MiB resident for the tree (%.0f bytes per node)\n",
                    (tree - before) / 1024.0, (tree - before) * 1024.0 / nodes);
    }
    if (pipe != nullptr) zqplat::CloseProcessPipe(pipe);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--load-peak=", 12) == 0) return LoadPeak(argv[i] + 12);
    }
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--packages=", 11) == 0) {
            g_packages = std::atoi(argv[i] + 11);
        } else if (std::strncmp(argv[i], "--files=", 8) == 0) {
            g_files = std::atoi(argv[i] + 8);
        } else {
            rest.push_back(argv[i]);
        }
    }
    char pattern[] = "/tmp/kivdb-bench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    g_dir = pattern;
    // The emulated machine lives in the run's directory: the trace and
    // anything else the package manager writes stay out of the host.
    ::setenv("ZQ_SYSTEM_ROOT", g_dir.c_str(), 1);
    g_fixture = g_dir + "/zqokiv.db";
    if (Run("python3 " + Quoted(std::string(ZQ_BENCH_DIR) + "/make_db_fixture.py") + " " +
            Quoted(g_fixture) + " " + std::to_string(g_packages) + " " + std::to_string(g_files)) != 0) {
        std::fprintf(stderr, "cannot write the fixture\n");
        return 1;
    }
    std::printf("fixture: %d packages x %d files, %.1f MiB\n", g_packages, g_files,
                static_cast<double>(std::filesystem::file_size(g_fixture)) / (1024 * 1024));
    PrintPeak(argv[0]);

    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    const double noout = collector.Get("BM_XmllintNoout/iterations:3/real_time");
    const double format = collector.Get("BM_XmllintFormat/iterations:3/real_time");
    const double noblanks = collector.Get("BM_XmllintNoblanks/iterations:3/real_time");
    const double load = collector.Get("BM_Load/iterations:3/real_time");
    const double save = collector.Get("BM_Save/iterations:3/real_time");
    if (noout > 0 && load > 0) std::printf("load / xmllint --noout: %.2f\n", load / noout);
    if (format > 0 && save > 0) std::printf("save / xmllint --format: %.2f\n", save / format);
    if (format > noblanks && noblanks > 0 && save > 0) {
        std::printf("save / xmllint's writing (--format less --noblanks --noout): %.2f\n",
                    save / (format - noblanks));
    }
    std::filesystem::remove_all(g_dir);
    return 0;
}
