// zqreboot: the restart of the emulated machine. Carries out the file
// operations delayed until the restart (PendingFileRenameOperations), clears
// them and the restart request, and prints one line per action. The host is
// never restarted.
//
//   zqreboot
//
// Exit status: 0 when every operation was carried out (a missing file and a
// directory kept because it is not empty count as done, as at a Windows
// restart, and so does a node kept because it is not the one queued or lies
// beyond a link), 1 when one failed or the registry could not be read or
// changed, 64 for a usage error.
#include <cstdio>
#include <cstring>

#include "platform/reboot.h"

namespace {

constexpr const char* kUsage =
    "usage: zqreboot\n"
    "Simulates a restart of the machine under ZQ_SYSTEM_ROOT: carries out the\n"
    "pending delayed deletions and renames, then clears them and the reboot request.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 64;
    }
    zqplat::RestartReport report;
    const int32_t rc = zqplat::SimulateRestart(report);
    for (const std::string& line : report.lines) std::printf("%s\n", line.c_str());
    if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "zqreboot: the pending operations could not be read or cleared (error %d)\n",
                     static_cast<int>(rc));
        return 1;
    }
    return report.allDone ? 0 : 1;
}
