/*
 * Turns errno values, package manager codes and registry faults into one RunCause and keeps it in
 * a process-wide slot. Each noting function ends in NoteFailure, the one gate to that slot, and
 * NotedFailure reads it back.
 */
#include "setup/runcause.h"

#include <cerrno>

#include "kiv/kivresult.h"
#include "platform/filesystem.h"
#include "platform/registry.h"

namespace zqsetup {

namespace {

RunCause& Noted() {
    static RunCause noted;
    return noted;
}

}  // namespace

CauseKind KindOfErrno(int errnoValue) {
    switch (errnoValue) {
    case ENOSPC:
    case EDQUOT: return CauseKind::kNoSpace;
    case EACCES:
    case EPERM: return CauseKind::kNoPermission;
    case EROFS: return CauseKind::kReadOnly;
    default: return CauseKind::kIoError;
    }
}

CauseKind KindOfPackageCode(int code) {
    return code == KIV_ERR_NOSPACE ? CauseKind::kNoSpace : CauseKind::kPackageManager;
}

void NoteFailure(const RunCause& cause) {
    // Kind kNone doubles as the mark of an empty slot, so storing it would leave the slot open.
    if (cause.kind == CauseKind::kNone || Noted().kind != CauseKind::kNone) return;
    Noted() = cause;
}

void NoteFailedChange(const char* change, const std::string& about, int errnoValue) {
    if (errnoValue == 0) return;
    // A std::string must not be built from a null pointer.
    NoteFailure(RunCause{KindOfErrno(errnoValue), errnoValue, change != nullptr ? change : "", about});
}

int TellingFault(int fault, const std::string& about) {
    switch (fault) {
    case ENOSPC:
    case EDQUOT:
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return fault;
    default: break;
    }
    // The writers behind "failed" (the profile functions, the copies) may
    // leave the errno of their clean-up or none: what stands at the file's
    // name and its directory tells the cause.
    const bool windowsPath = about.size() > 2 && about[1] == ':';
    // Only a drive path such as C:\x is probed; for another name ENOENT stays ENOENT and 0 becomes
    // EIO.
    const int seen = windowsPath ? zqplat::WhyNotWritable(about) : 0;
    return seen != 0 ? seen : fault != 0 ? fault : EIO;
}

void NoteFailedChangeFromErrno(const char* change, const std::string& about) {
    // errno is read before the probe can change it, and the result is never 0, so NoteFailedChange
    // does not drop it.
    NoteFailedChange(change, about, TellingFault(errno, about));
}

void NoteRegistryFault(int32_t code, const std::string& about) {
    if (code == ERROR_SHARING_VIOLATION) {
        NoteFailure(RunCause{CauseKind::kLockHeld, 0, "", zqplat::RegistryLockPath()});
        return;
    }
    const int fault = zqplat::LastHiveFault();
    // EBADMSG is picked out first because KindOfErrno would call it kIoError.
    const CauseKind kind = fault == EBADMSG ? CauseKind::kDamaged : KindOfErrno(fault != 0 ? fault : EIO);
    NoteFailure(RunCause{kind, fault != 0 ? fault : EIO, "registry-set", about});
}

// The reference is to the live slot: ClearNotedFailure empties what a caller still holds.
const RunCause& NotedFailure() { return Noted(); }

void ClearNotedFailure() { Noted() = RunCause{}; }

}  // namespace zqsetup
