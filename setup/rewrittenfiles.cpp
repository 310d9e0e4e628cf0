/*
 * Clears away the temporaries that killed writers left beside the files they were replacing. The
 * sweep takes fixed system-wide files first, then shell links folder by folder, then the named
 * files of each product directory. Those directories are the caller's plus what two registry
 * values yield, so an installation can be found from either value alone. No result is reported: a
 * target that is skipped or left over does not stop the ones after it.
 */
#include "setup/rewrittenfiles.h"

#include "foundation/ccpath.h"
#include "foundation/cctrace.h"
#include "kiv/kivdbindex.h"
#include "kiv/kivfiles.h"
#include "platform/filereplacement.h"
#include "platform/pathmap.h"
#include "platform/reboot.h"
#include "platform/registry.h"
#include "platform/systemroot.h"
#include "platform/terminal.h"
#include "setup/integration.h"
#include "setup/runrecord.h"

std::string WithoutClosingSeparator(std::string path) {
    while (path.size() > 3 && path.back() == '\\') path.pop_back();
    return path;
}

void RegisteredProductPlaces(std::vector<std::string>& places) {
    char text[2048];
    if (ReadRegistryString(HKEY_LOCAL_MACHINE, kProductRegistryKey, "ProgramFiles", text, sizeof text) &&
        text[0] != '\0') {
        places.push_back(WithoutClosingSeparator(text));
    }
    const std::string program = "\\setup.exe -uninstall";
    if (ReadRegistryString(HKEY_LOCAL_MACHINE, kUninstallEntryRegistryKey, "UninstallString", text, sizeof text)) {
        const std::string command = text;
        // The ending must match exactly, and something must stand before it: "C:\App\setup.exe
        // -uninstall" yields "C:\App", but a command with quotes around the program or a further
        // argument yields nothing.
        if (command.size() > program.size() &&
            command.compare(command.size() - program.size(), program.size(), program) == 0) {
            places.push_back(command.substr(0, command.size() - program.size()));
        }
    }
}

void SweepDeadWriters(const std::vector<std::string>& productDirectories, long deadPid,
                      const std::vector<std::string>& linkFolders) {
    using zqplat::FileReplacement;
    // The signal is asked about before each target, so once one has arrived the remaining calls
    // fall through without touching the disk.
    const auto sweep = [deadPid](const std::string& target) {
        if (!target.empty() && !zqplat::InterruptArrived()) FileReplacement::RemoveLeftovers(target, deadPid);
    };
    const std::string windows = zqplat::WindowsDirectory() + "\\";
    sweep(RunRecord::Path());
    for (const char* name : {KIV_DATABASE_FILE, kivdbindex::kIndexFile, kivdbindex::kPathsFile, KIV_REGISTRY_FILE}) sweep(windows + name);
    // Host paths: in drive form they are read the same wherever the run
    // started.
    sweep(zqplat::FromHostPath(zqplat::RegistryHivePath()));
    sweep(zqplat::FromHostPath(zqplat::RebootRequestPath()));
    CCPath trace;
    CCTraceResolveIniFile(trace);
    sweep(trace.FullPath());
    sweep(WindowsIntegration::UrlFilePath().FullPath());

    std::vector<std::string> folders = linkFolders;
    char group[2048];
    if (ReadRegistryString(HKEY_LOCAL_MACHINE, kProductRegistryKey, "ProgramGroup", group, sizeof group) &&
        group[0] != '\0') {
        folders.emplace_back(group);
    }
    for (const std::string& folder : folders) {
        if (!folder.empty() && !zqplat::InterruptArrived()) FileReplacement::RemoveLeftoversIn(folder, ".lnk", deadPid);
    }

    std::vector<std::string> directories = productDirectories;
    RegisteredProductPlaces(directories);
    // A directory named by both the caller and the registry is simply swept again.
    for (const std::string& directory : directories) {
        if (directory.empty()) continue;
        for (const char* name : kUserFiles) sweep(directory + "\\" + name);
        for (const char* name : kRewrittenFiles) sweep(directory + "\\" + name);
    }
}
