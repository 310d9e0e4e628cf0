// Test hook: holds the process at a named step of its work until the test
// that started it lets it go, so that a test can act (send a signal, start
// a second process) at exactly that step without waiting on a clock.
//
// Two environment variables arm it: ZQ_TEST_HOLD_AT names the step (or
// several, separated by commas, each held once in the order the process
// reaches them) and
// ZQ_TEST_HOLD_DIR a host directory that holds two FIFOs the test has
// made, "held" and "go". Without both variables (every real run)
// HoldForTests does nothing but compare a text.
//
// The first time a named step is reached, the process opens "go" for
// reading (without waiting), then writes its process id, a space, the
// step and a newline to "held" (waiting until the test has it open for
// reading) and closes it; it then waits until something is written to "go", or the last writer of
// "go" closes it. So once the test has read the id, "go" has a reader, and
// the test's own open of it for writing cannot block. A signal that
// arrives meanwhile does not end the hold. Later arrivals at the step, and
// every other step, pass straight through.
#pragma once

#include <string>

namespace zqplat {

void HoldForTests(const char* step);

// Test hook: appends text to the host file hostPath in one write, opening
// it for appending (created 0644 when missing), so that several processes
// may log to one file. Failures are ignored: a log of a test never changes
// a run.
void AppendLineForTests(const std::string& hostPath, const std::string& text);

}  // namespace zqplat
