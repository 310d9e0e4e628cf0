// tinyproxy, the outside proxy of the web tests, on 127.0.0.1.
#pragma once

#include <string>

#include "tests/testsupport/scriptserver.h"

namespace zqtest {

// A port of 127.0.0.1 that was free when asked (it may be taken again).
int FreeLoopbackPort();

// Starts tinyproxy in the foreground (-d) in server, on a free port of
// 127.0.0.1 with Basic authorization user:secret, its configuration written
// to configHostPath; a few ports are tried when one is taken meanwhile.
// True when it accepts connections (server.Port()); tinyproxy-bin must be
// installed.
bool StartTinyproxy(ScriptServer& server, const std::string& configHostPath);

}  // namespace zqtest
