// DownloadUrlToFile (httprequest.h): one URL into one file, replacing it
// only with a whole reply.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "foundation/ccfile.h"
#include "foundation/ccpathtext.h"
#include "foundation/ccprofile.h"
#include "foundation/ccsystem.h"
#include "platform/filesystem.h"
#include "support/productversion.h"
#include "support/httprequest.h"
#include "support/url.h"

namespace {

constexpr int kUniqueKeySize = 32;
constexpr int kOsTextSize = 128;
// Sibling names tried before giving up: each one taken means another
// download of the same file is running or was left behind.
constexpr int kSiblingTries = 100;

// The new body's file beside the target, created exclusively: never an
// existing file, never through a link.
class Sibling {
public:
    explicit Sibling(const char* target) : target_(target) {}
    ~Sibling() { Discard(); }
    Sibling(const Sibling&) = delete;
    Sibling& operator=(const Sibling&) = delete;

    bool Create() {
        CCCreateParentDirectories(target_.c_str());
        // The body replaces the target: it takes the target's permission
        // bits before it holds a byte, so that replacing a private file
        // (a 0600 temporary file) never makes its content readable to others.
        zqplat::FileStatus target;
        const bool keepMode = zqplat::StatPath(target_, target) == 0;
        for (int i = 0; i < kSiblingTries; ++i) {
            path_ = target_ + ".dl" + std::to_string(i);
            int error = 0;
            FILE* stream = zqplat::OpenStream(path_, "wbx", zqplat::ShareLock::None, &error);
            if (stream != nullptr) {
                stream_.reset(stream);
                if (keepMode && zqplat::SetNodeMode(path_, target.mode & 07777) != 0) {
                    Discard();
                    return false;
                }
                return true;
            }
            if (error != EEXIST) break;
        }
        path_.clear();
        return false;
    }
    bool Write(const void* data, size_t size) {
        return size == 0 || std::fwrite(data, 1, size, stream_.get()) == size;
    }
    // Closes the sibling and renames it over the target.
    bool Commit() {
        const bool closed = std::fflush(stream_.get()) == 0 && stream_.Close() == 0;
        if (!closed || zqplat::RenamePath(path_, target_) != 0) return false;
        path_.clear();
        return true;
    }
    // Removes the sibling unless it replaced the target.
    void Discard() {
        if (path_.empty()) return;
        if (stream_) {
            zqplat::RemoveFileOfStream(path_, stream_.get());
            stream_.Close();
        } else {
            zqplat::RemoveFile(path_);
        }
        path_.clear();
    }

private:
    class Holder {
    public:
        void reset(FILE* stream) { holder_ = std::make_unique<zqplat::StreamHolder>(stream); }
        FILE* get() const { return holder_ ? holder_->get() : nullptr; }
        explicit operator bool() const { return holder_ && holder_->get() != nullptr; }
        int Close() {
            const int result = holder_ ? holder_->Close() : 0;
            holder_.reset();
            return result;
        }

    private:
        std::unique_ptr<zqplat::StreamHolder> holder_;
    };

    std::string target_;
    std::string path_;
    Holder stream_;
};

// The body of a 2xx reply goes straight into the sibling, run by run: a
// download never holds the file in memory.
class SiblingSink : public HttpBodySink {
public:
    explicit SiblingSink(Sibling& sibling) : sibling_(sibling) {}
    bool Accepts(int statusCode) override { return statusCode >= 200 && statusCode <= 299; }
    int Write(const void* bytes, size_t length) override {
        return sibling_.Write(bytes, length) ? HTTP_OK : HTTP_BAD_ARGUMENT;
    }

private:
    Sibling& sibling_;
};

// "UID=<key>,OS=<text>,ODX=<version>".
CCString UserAgent() {
    CCString file = HttpRequest::SettingsDirectory();
    CCPathCombine(file, "httpd.ini");
    char key[kUniqueKeySize];
    CCGetProfileStringBuf("httpd settings", "UniqueKey", "", key, sizeof key, file.GetString());
    char os[kOsTextSize];
    if (CCGetOSVersionText(os, sizeof os) != 0) os[0] = '\0';
    CCString agent;
    agent.FormatVa("UID=%s,OS=%s,ODX=%s", key, os, kProductAgentVersion);
    return agent;
}

}  // namespace

int DownloadUrlToFile(const char* url, const char* file, const ProxySettings* proxySettings,
                      ProgressSink* progress, const HttpLimits* limits) {
    Url source(url);
    if (!source.IsValid()) return HTTP_INVALID_URL;
    if (file == nullptr || *file == '\0') return HTTP_BAD_ARGUMENT;
    Sibling sibling(file);
    if (!sibling.Create()) return HTTP_BAD_ARGUMENT;
    // Without a record the request keeps its defaults and, like a record
    // without a proxy host, reads httpd.ini's proxy settings.
    if (proxySettings != nullptr) source.SetProxy(proxySettings, true);
    HttpRequest* request = source.GetRequest();
    if (request == nullptr) return HTTP_CANNOT_CONNECT;
    if (progress != nullptr) request->SetProgress(progress);
    if (limits != nullptr) request->SetLimits(*limits);
    SiblingSink sink(sibling);
    request->SetBodySink(&sink);
    request->AddHeader("Cache-Control", "no-cache");
    request->AddHeader("Pragma", "no-cache");
    const CCString agent = UserAgent();
    request->AddHeader("User-Agent", agent);
    const int sent = request->Send();
    if (sent != HTTP_OK) return sent;
    // An error page is not the file asked for.
    if (request->StatusCode() < 200 || request->StatusCode() > 299) return HTTP_NO_DATA;
    return sibling.Commit() ? HTTP_OK : HTTP_BAD_ARGUMENT;
}
