// Installing and removing one package of many files, against GNU tar
// extracting the same payload and rm -r removing the same tree, in the same
// run. Two sizes show whether the cost per file stays flat.
//
//   kivinstall_bench [files...]      (default: 2000 20000; 4 KB per file)
//
// The package is written by bench/make_pkg_fixture.py (an outside writer)
// into a fresh temporary directory that is also the emulated machine's
// root. Install: Installer::InstallFiles through a journal and its commit,
// with the record added to zqokiv.db. Removal: KIVManager::Remove of that
// record (journal, commit and database save).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kiv/installer.h"
#include "kiv/kivmanager.h"
#include "kiv/kivresult.h"
#include "kiv/transfs.h"
#include "platform/process.h"

namespace {

int Run(const std::string& commandLine) {
    return zqplat::RunProcess(commandLine, zqplat::EnvironmentEntries(), true);
}

template <typename F>
double Millis(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Fail(const char* what) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {2000, 20000};
    char pattern[] = "/tmp/kivinstall-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) Fail("mkdtemp");
    const std::string dir = pattern;
    ::setenv("ZQ_SYSTEM_ROOT", dir.c_str(), 1);

    std::printf("%8s %12s %10s %7s %12s %10s %7s\n", "files", "install ms", "tar -x ms", "ratio", "remove ms",
                "rm -r ms", "ratio");
    for (int files : sizes) {
        const std::string kvp = dir + "/bench.kvp", payload = dir + "/bench.tar.gz";
        if (Run("python3 " ZQ_BENCH_DIR "/make_pkg_fixture.py \"" + kvp + "\" \"" + payload + "\" " +
                std::to_string(files) + " 4096") != 0) {
            Fail("fixture");
        }
        const std::string peer = dir + "/peer";
        std::filesystem::create_directories(peer);
        const double tarMs = Millis([&] {
            if (Run("tar -xzf \"" + payload + "\" -C \"" + peer + "\"") != 0) Fail("tar");
        });
        const double rmMs = Millis([&] {
            if (Run("rm -r \"" + peer + "\"") != 0) Fail("rm");
        });

        const double installMs = Millis([&] {
            Installer installer(kvp.c_str());
            Transfs transfs;
            KIVResultList results;
            if (installer.InstallFiles(transfs, results) != 0 || transfs.Commit() != 0) Fail("install");
            KIVInstalledDatabase database;
            if (database.AddPackage(installer) != 0 || database.Commit() != 0) Fail("record");
        });
        const double removeMs = Millis([&] {
            KIVManager manager;
            KIVResultList results;
            if (manager.Remove("bench", results) != 0) Fail("remove");
        });
        std::printf("%8d %12.1f %10.1f %7.2f %12.1f %10.1f %7.2f\n", files, installMs, tarMs, installMs / tarMs,
                    removeMs, rmMs, removeMs / rmMs);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
