// The foundation's result codes and their names. 0 is success. errno values
// are never passed through as these codes: a routine that meets an errno
// picks the code by the errno's name (ENOENT, EACCES ...), never by number.
#pragma once

#include "foundation/ccstring.h"

enum CCErrorCode : int {
    ERR_OK = 0,                      // success
    ERR_OK_NO_PAGE = 1,              // success, nothing to show
    ERR_NO_VALUE = 2,                // no value (code 3 carries the same name)
    ERR_NEED_INFO = 4,               // more information needed
    ERR_NEED_DEV_PASSWORD_INFO = 5,  // a device password is needed
    ERR_NEED_SET_COMM_INFO = 6,      // write community information is needed
    ERR_NEED_SNMPv3_INFO = 7,        // SNMPv3 credentials are needed
    ERR_SYNTAX = 8,                  // malformed input; also no Windows version
    ERR_ARGUMENT = 9,                // a bad or missing argument
    ERR_NOT_SUPPORTED = 10,          // the operation is not supported
    ERR_MEMORY = 11,                 // out of memory
    ERR_UNKNOWN = 12,                // a failure of no known kind
    ERR_NORESP = 13,                 // no response
    ERR_WRITING = 14,                // a short write
    ERR_OPEN_WRITE = 15,             // the destination could not be opened
    ERR_OPEN_READ = 16,              // the source could not be opened
};

// The name of a code ("ERR_OK" ... "ERR_OPEN_READ"; 3 is "ERR_NO_VALUE" like
// 2); the empty text for any other value.
CCString CCErrorName(int code);
