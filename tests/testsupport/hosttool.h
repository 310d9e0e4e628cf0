// Runs a host tool (an outside oracle such as openssl or python3) without a
// shell and collects what it writes to standard output.
#pragma once

#include <string>
#include <vector>

namespace zqtest {

// Runs argv[0] found on PATH with the arguments, standard input from
// /dev/null and standard error passed through. Its exit code, or -1 when it
// could not be started or died by a signal; *out (may be null) receives its
// standard output.
int RunHostTool(const std::vector<std::string>& argv, std::string* out);

// The standard output of a shell command line written by the test itself
// (pipes and redirections of outside tools); empty when it cannot run.
std::string ShellOutput(const std::string& commandLine);

}  // namespace zqtest
