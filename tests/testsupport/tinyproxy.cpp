/*
 * Finds a port by binding to port 0 and closing the socket, then writes it into a tinyproxy
 * configuration and starts the program on it. The port may be taken in between, so a start that
 * yields no port is repeated with a fresh one, five attempts in all.
 */
#include "tests/testsupport/tinyproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace zqtest {

int FreeLoopbackPort() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
        port = ntohs(a.sin_port);
    }
    close(s);
    return port;
}

bool StartTinyproxy(ScriptServer& server, const std::string& configHostPath) {
    for (int attempt = 0; attempt < 5 && server.Port() == 0; ++attempt) {
        const int port = FreeLoopbackPort();
        {
            // The inner block closes the stream, which flushes the file before tinyproxy reads it.
            std::ofstream config(configHostPath, std::ios::trunc);
            config << "Port " << port
                   << "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\nMaxClients 10\nBasicAuth user secret\n";
        }
        server.StartProgram({"tinyproxy", "-d", "-c", configHostPath}, [port](const std::string& line) {
            return line.find("Accepting connections") != std::string::npos ? port : 0;
        });
    }
    return server.Port() != 0;
}

}  // namespace zqtest
