/*
 * Finds the permission bits for a file named in a run record by trying the file itself, then its
 * counterpart in the previous copy, then a default chosen from the path's ending.
 */
#include "setup/savedfilemode.h"

#include "platform/filesystem.h"

namespace {

// Leaves mode untouched on failure, so the caller can go on to its next source.
bool RegularFileMode(const std::string& path, uint32_t& mode) {
    zqplat::FileStatus status;
    if (zqplat::StatPath(path, status, false) != 0 ||
        (status.mode & zqplat::kFileTypeMask) != zqplat::kFileTypeRegular) {
        return false;
    }
    mode = status.mode & 07777;
    return true;
}

// Where the previous product's copy holds original: its tree keeps the
// previous directory under that directory's last name.
std::string InPreviousCopy(const RunRecord& record, const std::string& original) {
    const std::string& previous = record.oldTarget.empty() ? record.target : record.oldTarget;
    // The trailing separator keeps a sibling such as C:\App2\x from matching C:\App.
    const std::string inside = previous + "\\";
    const size_t leaf = previous.find_last_of('\\');
    if (record.previousCopy.empty() || leaf == std::string::npos || original.compare(0, inside.size(), inside) != 0) {
        return std::string();
    }
    // With previous C:\App and previousCopy D:\old, C:\App\bin\x becomes D:\old\tree\App\bin\x.
    return record.previousCopy + "\\tree\\" + previous.substr(leaf + 1) + "\\" + original.substr(inside.size());
}

}  // namespace

bool SavedFileMode(const RunRecord& record, const std::string& original, uint32_t& mode) {
    if (record.version != 1) return false;
    if (RegularFileMode(original, mode)) return true;
    if (const std::string copied = InPreviousCopy(record, original); !copied.empty() && RegularFileMode(copied, mode)) {
        return true;
    }
    const std::string secret = "\\auth\\local.users";
    // The size test comes first because the subtraction would wrap on a shorter path.
    const bool holdsHashes =
        original.size() > secret.size() && original.compare(original.size() - secret.size(), secret.size(), secret) == 0;
    // Neither file could be read as a regular one, so the user list gets owner-only access.
    mode = holdsHashes ? 0600 : 0644;
    return true;
}
