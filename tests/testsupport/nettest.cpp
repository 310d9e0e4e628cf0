/*
 * Gives network tests an isolated place to run and a controlled setting. RunInPrivateNetwork forks
 * a child into its own namespaces and learns of its end through a pipe, then takes the result from
 * its exit status. NetLayerTest puts its own interface list and settings file under the network
 * layer before StartNet and takes them away in TearDown. TableResolver answers lookups from fixed
 * tables.
 */
#include "tests/testsupport/nettest.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>

#include "foundation/ccnet.h"
#include "foundation/ccnetaddr.h"
#include "platform/systemroot.h"

namespace zqtest {

namespace {

// The text goes out in a single write, as the kernel requires for the id maps; a short write
// counts as failure.
bool WriteProcFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

bool LoopbackUp() {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first so that adding IFF_UP keeps the others.
    bool ok = ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ok = ok && ioctl(s, SIOCSIFFLAGS, &request) == 0;
    close(s);
    return ok;
}

// Waits for fd to become readable within the time; false on a time-out.
bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int rc;
    while ((rc = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    return rc > 0;
}

void KillAndReap(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

int RunInPrivateNetwork(const std::function<int()>& body, const char* pingRange, int timeoutMs) {
    // The ids are read before unshare, because in a new user namespace without a map they would no
    // longer show the caller's own.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    int done[2];
    if (pipe2(done, O_CLOEXEC) != 0) return -1;
    // Empties the stdio buffers before the fork, so the child inherits no pending output that
    // could be written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(done[0]);
        close(done[1]);
        return -1;
    }
    if (pid == 0) {
        close(done[0]);
        int code = kNoNamespace;
        // The order matters: without privilege, gid_map can be written only after setgroups is
        // denied, and the later steps need the rights the new namespaces give. With uid 1000 the
        // map reads "0 1000 1": root inside is user 1000 outside, for one id. If a step fails,
        // body never runs and the code stays kNoNamespace.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 && WriteProcFile("/proc/self/setgroups", "deny") &&
            WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
            WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") && LoopbackUp() &&
            (pingRange == nullptr || WriteProcFile("/proc/sys/net/ipv4/ping_group_range", pingRange))) {
            code = body();
        }
        // The byte only wakes the parent, which never reads its value; the result travels in the
        // exit status.
        const char byte = static_cast<char>(code);
        (void)!write(done[1], &byte, 1);
        _exit(code);
    }
    // With the parent's write end closed, a child that dies without writing also ends the wait,
    // through the hang-up.
    close(done[1]);
    const bool finished = WaitReadable(done[0], timeoutMs);
    close(done[0]);
    if (!finished) {
        KillAndReap(pid);
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int DropAllCapabilities() {
    // Version 3 of the interface takes two data blocks of 32 bits per set; zeros clear the
    // effective, permitted and inheritable sets. Pid 0 means the caller.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    return syscall(SYS_capset, &header, data) == 0 ? 0 : -1;
}

// ------------------------------------------------------------ fixture

uint32_t HostOrder(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return ntohl(a.s_addr);
}

void NetLayerTest::SetUp() {
    // The network start starts the library: with the trace settings on
    // drive C: it writes nothing beside the test program.
    ASSERT_EQ(0, zqplat::PrepareSystemRoot());
    WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntracesEnabled=on\r\n");
    SetInterfaces({{"192.168.1.20", "255.255.255.0"}});
    // The provider reads the fixture's fields at each call, so a test can change the interfaces or
    // make them fail midway. It holds this, so TearDown must remove it before the fixture goes.
    zqplat::SetInterfaceProvider([this](std::vector<zqplat::InterfaceAddress>& out) {
        if (failInterfaces_) return zqplat::kWsaENetDown;
        out = interfaces_;
        return 0;
    });
    // Turns the host path into a drive path: /tmp/r/zqpts.ini becomes Z:\tmp\r\zqpts.ini.
    std::string file = "Z:" + HostPath("zqpts.ini");
    for (char& c : file) {
        if (c == '/') c = '\\';
    }
    CCNetSetSettingsFileForTest(file.c_str());
}

void NetLayerTest::TearDown() {
    // The bound keeps a layer that never reports itself stopped from hanging the test.
    for (int i = 0; i < 64 && CCNetIsRunning(); ++i) CCNetStop();
    zqplat::SetInterfaceProvider(nullptr);
    zqplat::SetResolver(nullptr);
    CCNetSetTickSource(nullptr);
    CCNetSetSettingsFileForTest(nullptr);
}

void NetLayerTest::SetInterfaces(const std::vector<std::pair<const char*, const char*>>& interfaces) {
    interfaces_.clear();
    for (const auto& [address, mask] : interfaces) interfaces_.push_back({htonl(HostOrder(address)), htonl(HostOrder(mask))});
}

void NetLayerTest::WriteSetting(const char* key, const char* value) {
    // The text accumulates and the whole file is rewritten, so earlier settings stay.
    settings_ += std::string(key) + "=" + value + "\n";
    WriteHostFile("zqpts.ini", settings_);
}

void NetLayerTest::StartNet() { ASSERT_EQ(0, CCNetStart()); }

int TableResolver::ByName(const char* name, std::string& canonicalName, std::vector<uint32_t>& addresses) {
    ++nameCalls;
    const Answer* answer = &otherwise;
    // The loop runs to the end, so the last of several equal keys wins; without a match, otherwise
    // answers. An error returns before the outputs are touched.
    for (const auto& [key, value] : byName) {
        if (key == name) answer = &value;
    }
    if (answer->error != 0) return answer->error;
    canonicalName = answer->name;
    addresses = answer->addresses;
    return 0;
}

int TableResolver::ByAddress(uint32_t address, std::string& name) {
    ++addressCalls;
    const Answer* answer = &otherwise;
    for (const auto& [key, value] : byAddress) {
        if (key == address) answer = &value;
    }
    if (answer->error != 0) return answer->error;
    name = answer->name;
    return 0;
}

}  // namespace zqtest
