// A test server as a child process on 127.0.0.1: a python3 script from
// tests/ that binds a free port and prints it on its first line, or any
// other program whose output names its port. The server is killed by pid
// and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zqtest {

// The python3 the tests run: Debian's /usr/bin/python3 when it exists (a
// version manager's shim found first on PATH costs about a second per
// start), else python3 from PATH.
const char* PythonProgram();

class ScriptServer {
public:
    ScriptServer() = default;
    ~ScriptServer() { Stop(); }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    // Starts python3 with tests/<script> and the arguments, and reads the
    // port it prints on its first line. False when the script could not
    // start or printed no port.
    bool Start(const char* script, const std::vector<std::string>& arguments = {});
    // Starts argv (argv[0] found on PATH) with standard input from
    // /dev/null, in directory (null: the current one), and reads its
    // standard output line by line until portOf gives a port above 0 for a
    // line (at most 64 lines; 30 s in all). The rest of the output stays in
    // the pipe until Stop: a server that writes more than the pipe holds
    // (64 KiB) blocks, so keep servers short-lived. False when the program
    // could not start or named no port (it is then stopped).
    bool StartProgram(const std::vector<std::string>& argv, const std::function<int(const std::string&)>& portOf,
                      const char* directory = nullptr);
    // Kills the server by pid and reaps it; nothing when none runs.
    void Stop();
    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int output_ = -1;  // read end of the server's standard output
};

}  // namespace zqtest
