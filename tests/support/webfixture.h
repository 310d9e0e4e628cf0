// Shared fixture of the web client's tests: a fresh system root with the
// network layer's seams, and the two python3 servers of tests/ on
// 127.0.0.1 (killed by pid when the test ends).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/progress.h"
#include "support/httprequest.h"
#include "tests/testsupport/nettest.h"
#include "tests/testsupport/quietsink.h"
#include "tests/testsupport/scriptserver.h"

namespace zqtest {

class WebTest : public NetLayerTest {
protected:
    void TearDown() override {
        server_.Stop();
        NetLayerTest::TearDown();
    }

    // The canned-reply server: replays reply in mode "reply", "hold",
    // "stall" or "close" and records each request.
    // The reply is read afresh for every connection, so one server serves
    // a whole table of replies in one mode.
    void StartCanned(const std::string& reply, const char* mode = "reply") {
        {
            std::ofstream file(RootPath() + "/reply.bin", std::ios::binary | std::ios::trunc);
            file << reply;
        }
        if (server_.Port() != 0 && cannedMode_ == mode) return;
        cannedMode_ = mode;
        ASSERT_TRUE(server_.Start("cannedreplyserver.py",
                                  {RootPath() + "/reply.bin", RootPath() + "/request.bin", mode}));
    }
    // The last request the canned server received.
    std::string Recorded() const {
        std::ifstream file(RootPath() + "/request.bin", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    void StartHttp() { ASSERT_TRUE(server_.Start("httptestserver.py")); }
    int Port() const { return server_.Port(); }

    std::unique_ptr<HttpRequest> Request(const char* path, const char* query = "") const {
        return std::make_unique<HttpRequest>("http", "127.0.0.1", server_.Port(), path, query);
    }
    // Connect and Send; the result of the first that fails.
    static int Run(HttpRequest& request) {
        const int connected = request.Connect();
        return connected != HTTP_OK ? connected : request.Send();
    }
    static std::string Data(const HttpRequest& request) {
        std::string data(request.DataLength(), '\0');
        if (!data.empty()) request.CopyData(data.data(), static_cast<int>(data.size()));
        return data;
    }

    ScriptServer server_;
    std::string cannedMode_;
};

// The bytes /size/N of the HTTP test server sends.
inline std::string SizedBody(int n) {
    std::string body(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i) body[static_cast<size_t>(i)] = static_cast<char>(i % 251);
    return body;
}

// A sink that records the calls a download makes; Step answers false from
// the cancelAt-th call on (0: never).
class RecordingSink : public zqtest::QuietSink {
public:
    bool SetCurrentStageLength(int length) override {
        calls.push_back("length " + std::to_string(length));
        return true;
    }
    bool Step(int steps) override {
        calls.push_back("step " + std::to_string(steps));
        return cancelAt == 0 || ++stepCalls < cancelAt;
    }

    std::vector<std::string> calls;
    int cancelAt = 0;
    int stepCalls = 0;
};

}  // namespace zqtest
