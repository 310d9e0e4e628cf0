// Helpers for the network layer's tests: a private network for a forked
// child, and the UDP responder script (tests/udpresponder.py).
//
// Traffic stays on loopback: the private network has only its own "lo",
// and the responder binds 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/sockets.h"
#include "tests/testsupport/scriptserver.h"
#include "tests/testsupport/systemroot.h"

namespace zqtest {

// Runs body in a forked child inside a new user and network namespace: the
// child is root there, "lo" is up and ping_group_range is pingRange (null
// keeps a new network's default, "1 0": no group may open echo sockets). The
// child's exit code is body's result (keep it within 0..125). The parent
// waits at most timeoutMs for the child; on a time-out it kills the child
// by pid and gives -1. kNoNamespace when the host refuses the namespaces
// (the test then skips).
constexpr int kNoNamespace = 126;
int RunInPrivateNetwork(const std::function<int()>& body, const char* pingRange, int timeoutMs = 60000);

// Drops every capability of the calling process (for a child that must not
// open raw sockets). 0, or -1.
int DropAllCapabilities();

// The responder script as a child process on 127.0.0.1, killed by pid
// and reaped when the object goes.
class UdpResponder {
public:
    // Starts the script with the port (0: any) and the mode ("reply",
    // "wrong-port", "both") and reads the port it bound (ScriptServer).
    // False when the script could not start or bind.
    bool Start(int port, const char* mode) {
        return server_.Start("udpresponder.py", {std::to_string(port), mode});
    }
    int Port() const { return server_.Port(); }

private:
    ScriptServer server_;
};

// A fresh system root (its trace settings on drive C:, so that the library
// start writes nothing beside the test program) with the network layer's
// seams set: "zqpts.ini" lies
// at the top of the root (written by WriteSetting before the start), and the interface list is the fixture's (SetInterfaces; by
// default one adapter 192.168.1.20/24). TearDown stops the layer as often
// as it was left started and resets the resolver, the tick source, the
// settings file and the interface list.
class NetLayerTest : public SystemRootTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Interfaces as (address, mask) texts.
    void SetInterfaces(const std::vector<std::pair<const char*, const char*>>& interfaces);
    // Makes the interface list fail.
    void FailInterfaces() { failInterfaces_ = true; }
    // Adds "key=value" to [Settings] of the settings file.
    void WriteSetting(const char* key, const char* value);
    void StartNet();

    std::vector<zqplat::InterfaceAddress> interfaces_;
    bool failInterfaces_ = false;
    std::string settings_ = "[Settings]\n";
};

// A resolver from a table, counting its calls.
class TableResolver : public zqplat::Resolver {
public:
    struct Answer {
        int error = 0;
        std::string name;
        std::vector<uint32_t> addresses;  // network order
    };
    int ByName(const char* name, std::string& canonicalName, std::vector<uint32_t>& addresses) override;
    int ByAddress(uint32_t address, std::string& name) override;

    // Answers by name ("" for any other name) and by address.
    std::vector<std::pair<std::string, Answer>> byName;
    std::vector<std::pair<uint32_t, Answer>> byAddress;
    Answer otherwise{11001, {}, {}};
    int nameCalls = 0;
    int addressCalls = 0;
};

// The host-order value of a dotted text.
uint32_t HostOrder(const char* dotted);

}  // namespace zqtest
