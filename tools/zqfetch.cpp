// zqfetch: fetches one URL with the web client, for the benchmark and the
// tests that measure a fetch from outside (its peak memory).
//
//   zqfetch [--memory] [--deadline MS] [--low-speed BYTES MS] [--proxy HOST:PORT] URL FILE
//
// Without --memory: DownloadUrlToFile(URL, FILE) with no progress sink.
// With --memory: the URL's request keeps the body in memory (FILE is not
// written). --deadline sets the request's overall deadline in milliseconds
// and --low-speed its low-speed rule (fewer than BYTES in the last MS
// milliseconds end the reply); --proxy names a proxy without authorization
// (without it, no proxy record is handed over). Prints "result N" (the
// HttpResult) and, with --memory, "length N"; a result other than 0 is
// explained on stderr by its name and text. Exits 0 for result 0, else 1;
// 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "foundation/cclibrary.h"
#include "support/httprequest.h"
#include "support/url.h"

namespace {

long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

int FetchIntoMemory(const char* text, const ProxySettings* proxy) {
    Url url(text);
    if (!url.IsValid()) return HTTP_INVALID_URL;
    if (proxy != nullptr) url.SetProxy(proxy, false);
    HttpRequest* request = url.GetRequest();
    if (request == nullptr) return HTTP_CANNOT_CONNECT;
    const int result = request->Send();
    std::printf("length %u\n", request->DataLength());
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    bool memory = false;
    std::string proxyHost;
    ProxySettings proxy{};
    proxy.timeoutSeconds = 60;
    HttpLimits limits = HttpRequest::DefaultLimits();
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--memory") == 0) {
            memory = true;
        } else if (std::strcmp(argv[i], "--deadline") == 0 && i + 1 < argc) {
            limits.deadlineMs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--low-speed") == 0 && i + 2 < argc) {
            limits.lowSpeedBytes = std::atoi(argv[++i]);
            limits.lowSpeedWindowMs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--proxy") == 0 && i + 1 < argc && std::strchr(argv[i + 1], ':')) {
            const char* text = argv[++i];
            const char* colon = std::strrchr(text, ':');
            proxyHost.assign(text, static_cast<size_t>(colon - text));
            proxy.proxyPort = static_cast<uint16_t>(std::atoi(colon + 1));
        } else {
            break;
        }
    }
    if (argc - i != 2) {
        std::fputs("usage: zqfetch [--memory] [--deadline MS] [--low-speed BYTES MS] [--proxy HOST:PORT] URL FILE\n",
                   stderr);
        return 2;
    }
    if (CCLibraryStart() != 1) {
        std::fputs("zqfetch: the class library did not start\n", stderr);
        return 2;
    }
    HttpRequest::SetDefaultLimits(limits);
    proxy.proxyHost = proxyHost.c_str();
    const ProxySettings* record = proxyHost.empty() ? nullptr : &proxy;
    const int result =
        memory ? FetchIntoMemory(argv[i], record) : DownloadUrlToFile(argv[i], argv[i + 1], record, nullptr);
    std::printf("result %d\npeak %ld\n", result, PeakResidentKiB());
    if (result != HTTP_OK) {
        const char* name = HttpResultName(result);
        const char* text = HttpResultText(result);
        std::fprintf(stderr, "zqfetch: %d %s: %s\n", result, name != nullptr ? name : "(unknown code)",
                     text != nullptr ? text : "");
    }
    CCLibraryStop();
    return result == HTTP_OK ? 0 : 1;
}
