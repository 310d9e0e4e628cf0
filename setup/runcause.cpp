#include "setup/runcause.h"

#include <cerrno>

#include "kiv/kivresult.h"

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
    if (cause.kind == CauseKind::kNone || Noted().kind != CauseKind::kNone) return;
    Noted() = cause;
}

void NoteFailedChange(const char* change, const std::string& about, int errnoValue) {
    if (errnoValue == 0) return;
    NoteFailure(RunCause{KindOfErrno(errnoValue), errnoValue, change != nullptr ? change : "", about});
}

void NoteFailedChangeFromErrno(const char* change, const std::string& about) {
    const int fault = errno;
    NoteFailedChange(change, about, fault != 0 ? fault : EIO);
}

const RunCause& NotedFailure() { return Noted(); }

void ClearNotedFailure() { Noted() = RunCause{}; }

}  // namespace zqsetup
