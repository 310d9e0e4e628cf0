#include "setup/runrecord.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/ccfile.h"
#include "platform/environment.h"
#include "platform/filereplacement.h"
#include "platform/filesync.h"
#include "platform/filesystem.h"
#include "platform/processinfo.h"
#include "platform/systemroot.h"

namespace {

// A value with a line end would end its line early and forge the keys after
// it; such a value is not recorded.
bool Storable(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

void Put(std::string& out, const char* key, const std::string& value) {
    if (!Storable(value)) return;
    out += key;
    out += '=';
    out += value;
    out += "\r\n";
}

void Put(std::string& out, const char* key, long value) { Put(out, key, std::to_string(value)); }

void PutList(std::string& out, const char* section, const std::vector<std::string>& items) {
    out += '[';
    out += section;
    out += "]\r\n";
    for (size_t i = 0; i < items.size(); ++i) Put(out, std::to_string(i + 1).c_str(), items[i]);
}

// "a|b": '|' is no character of a Windows path or a package name.
void PutPairs(std::string& out, const char* section, const std::vector<std::pair<std::string, std::string>>& items) {
    std::vector<std::string> joined;
    joined.reserve(items.size());
    for (const auto& [first, second] : items) joined.push_back(first + "|" + second);
    PutList(out, section, joined);
}

std::pair<std::string, std::string> SplitPair(const std::string& text) {
    const size_t bar = text.find('|');
    if (bar == std::string::npos) return {text, std::string()};
    return {text.substr(0, bar), text.substr(bar + 1)};
}

int ToInt(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

}  // namespace

std::string RunRecord::Path() { return zqplat::WindowsDirectory() + "\\odxsetup.run"; }

void RunRecord::Remove() {
    const std::string path = Path();
    zqplat::RemoveFile(path.c_str());
    zqplat::SyncParentDirectory(path);
}

void RunRecord::AddWorkingFile(const std::string& path) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (const std::string& known : workingFiles) {
            if (known == path) return;
        }
        workingFiles.push_back(path);
    }
    Save();
}

int RunRecord::Save() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!active) return 0;
    std::string out = "[run]\r\n";
    Put(out, "pid", pid);
    Put(out, "kind", kind);
    Put(out, "step", step);
    Put(out, "source", source);
    Put(out, "target", target);
    Put(out, "old_target", oldTarget);
    Put(out, "previous_version", previousVersion);
    Put(out, "install_ini", installIni);
    Put(out, "log", log);
    Put(out, "loc_file", locFile);
    Put(out, "program_group", programGroup);
    Put(out, "hostname", hostname);
    Put(out, "upgrade_dir", upgradeDir);
    Put(out, "upgrade_ini", upgradeIni);
    Put(out, "previous_copy", previousCopy);
    Put(out, "port", port);
    Put(out, "ssl_port", sslPort);
    Put(out, "keep_settings", keepSettings);
    Put(out, "kiv_upgrade", kivUpgrade);
    Put(out, "kiv_root_forced", kivRootForced);
    Put(out, "target_created", targetCreated);
    Put(out, "target_flagged", targetFlagged);
    Put(out, "service_stopped", serviceStopped);
    Put(out, "standard_uninstall", standardUninstall);
    Put(out, "root_noted", rootNoted);
    Put(out, "root_existed", rootExisted);
    Put(out, "root_before", rootBefore);
    Put(out, "existing_noted", existingNoted);
    PutList(out, "working files", workingFiles);
    PutPairs(out, "saved files", savedFiles);
    PutList(out, "existing entries", existingEntries);
    PutList(out, "packages before", packagesBefore);
    PutPairs(out, "versions before", versionsBefore);
    zqplat::FileReplacement replacement;
    int rc = replacement.Begin(Path(), 0600);
    if (rc == 0) rc = zqplat::WriteAll(replacement.Descriptor(), out.data(), out.size());
    if (rc == 0) rc = replacement.Commit();
    return rc;
}

bool RunRecord::Load() {
    std::lock_guard<std::mutex> hold(lock_);
    FILE* file = CCOpenFile(Path().c_str(), "rb");
    if (file == nullptr) return false;
    std::string section;
    char line[4096];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (!text.empty() && text.front() == '[' && text.back() == ']') {
            section = text.substr(1, text.size() - 2);
            continue;
        }
        const size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = text.substr(0, equals);
        const std::string value = text.substr(equals + 1);
        if (section == "working files") {
            workingFiles.push_back(value);
        } else if (section == "saved files") {
            savedFiles.push_back(SplitPair(value));
        } else if (section == "existing entries") {
            existingEntries.push_back(value);
        } else if (section == "packages before") {
            packagesBefore.push_back(value);
        } else if (section == "versions before") {
            versionsBefore.push_back(SplitPair(value));
        } else if (section == "run") {
            struct Text {
                const char* key;
                std::string* field;
            };
            const Text texts[] = {{"kind", &kind}, {"step", &step}, {"source", &source}, {"target", &target},
                                  {"old_target", &oldTarget}, {"previous_version", &previousVersion},
                                  {"install_ini", &installIni}, {"log", &log}, {"loc_file", &locFile},
                                  {"program_group", &programGroup}, {"hostname", &hostname},
                                  {"upgrade_dir", &upgradeDir}, {"upgrade_ini", &upgradeIni},
                                  {"previous_copy", &previousCopy}, {"root_before", &rootBefore}};
            struct Number {
                const char* key;
                int* field;
            };
            const Number numbers[] = {{"port", &port}, {"ssl_port", &sslPort}, {"keep_settings", &keepSettings},
                                      {"kiv_upgrade", &kivUpgrade}, {"kiv_root_forced", &kivRootForced},
                                      {"target_created", &targetCreated}, {"target_flagged", &targetFlagged},
                                      {"service_stopped", &serviceStopped},
                                      {"standard_uninstall", &standardUninstall}, {"root_noted", &rootNoted},
                                      {"root_existed", &rootExisted},
                                      {"existing_noted", &existingNoted}};
            if (key == "pid") pid = std::strtol(value.c_str(), nullptr, 10);
            for (const Text& entry : texts) {
                if (key == entry.key) *entry.field = value;
            }
            for (const Number& entry : numbers) {
                if (key == entry.key) *entry.field = ToInt(value);
            }
        }
    }
    std::fclose(file);
    return pid > 0;
}

void RunCrashPoint(const std::string& kind, const std::string& step) {
    const auto at = zqplat::GetEnv("ZQ_SETUP_CRASH_AT");
    if (!at || *at != kind + "." + step) return;
    const auto signal = zqplat::GetEnv("ZQ_SETUP_CRASH_SIGNAL");
    if (signal && *signal == "TERM") {
        zqplat::TerminateProcessForTests();
        return;
    }
    zqplat::KillProcessForTests();
}
