/*
 * Translates a host errno value into a Windows error number with one stateless switch; several
 * errno values share a number, so the result cannot be mapped back.
 */
#include "platform/winerror.h"

#include <cerrno>

namespace zqplat {

int32_t WindowsErrorFromErrno(int error) {
    switch (error) {
        case 0: return ERROR_SUCCESS;
        // A missing parent folder also gives ENOENT, so it comes back as 2, not 3.
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        // errno does not tell reading from writing, so a failed read also gives 29.
        case EIO: return ERROR_WRITE_FAULT;
        // The same value as EAGAIN on Linux; adding that as a case would not compile.
        case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ELOOP: return ERROR_INVALID_NAME;
        default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace zqplat
