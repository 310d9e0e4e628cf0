// A python3 test server from tests/ as a child process: it binds 127.0.0.1
// on a free port and prints the port on its first line. The server is
// killed by pid and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zqtest {

class ScriptServer {
public:
    ScriptServer() = default;
    ~ScriptServer() { Stop(); }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    // Starts python3 with tests/<script> and the arguments, and reads the
    // port it prints (waiting at most 10 s for it). False when the script
    // could not start or printed no port.
    bool Start(const char* script, const std::vector<std::string>& arguments = {});
    // Kills the server by pid and reaps it; nothing when none runs.
    void Stop();
    int Port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace zqtest
