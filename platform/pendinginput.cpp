/*
 * Empties the terminal's queue of received but unread bytes; pending output stays.
 */
#include "platform/pendinginput.h"

#include <termios.h>
#include <unistd.h>

namespace zqplat {

void DiscardPendingInput() {
    if (isatty(STDIN_FILENO) == 1) {
        tcflush(STDIN_FILENO, TCIFLUSH);
    }
}

}  // namespace zqplat
