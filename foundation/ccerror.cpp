/*
 * Turns a result code into its printable name through a table indexed by the code itself, so the
 * order of the table must follow the numeric values.
 */
#include "foundation/ccerror.h"

CCString CCErrorName(int code) {
    // Indexed by code; 2 and 3 share a name.
    static constexpr const char* kNames[] = {
        "ERR_OK",
        "ERR_OK_NO_PAGE",
        "ERR_NO_VALUE",
        "ERR_NO_VALUE",
        "ERR_NEED_INFO",
        "ERR_NEED_DEV_PASSWORD_INFO",
        "ERR_NEED_SET_COMM_INFO",
        "ERR_NEED_SNMPv3_INFO",
        "ERR_SYNTAX",
        "ERR_ARGUMENT",
        "ERR_NOT_SUPPORTED",
        "ERR_MEMORY",
        "ERR_UNKNOWN",
        "ERR_NORESP",
        "ERR_WRITING",
        "ERR_OPEN_WRITE",
        "ERR_OPEN_READ",
    };
    constexpr int kCount = static_cast<int>(sizeof kNames / sizeof kNames[0]);
    // The table has 17 names, so -1 and 17 both give the empty text.
    return CCString(code >= 0 && code < kCount ? kNames[code] : "");
}
