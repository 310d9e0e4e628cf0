// Standard input of a console program: dropping what was typed ahead.
#pragma once

namespace zqplat {

// Discards input that is waiting on standard input when it is a terminal,
// so a prompt is answered only by what is typed after it. Nothing for a
// pipe or a file (their content is the answer). Any thread.
void DiscardPendingInput();

}  // namespace zqplat
