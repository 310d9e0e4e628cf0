#include "kiv/inflatestream.h"

#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "platform/filesystem.h"

InflateStream::InflateStream(gzFile stream, int fd) : stream_(stream), fd_(fd) {}

InflateStream::~InflateStream() {
    Stop();
    if (stream_ != nullptr) gzclose(stream_);
}

InflateStream::Block InflateStream::Inflate() {
    Block block;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_.empty()) {
            block.data = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (!block.data) block.data.reset(new (std::nothrow) char[kBlockSize]);
    if (!block.data) {
        block.size = -1;
        return block;
    }
    int got = gzread(stream_, block.data.get(), static_cast<unsigned>(kBlockSize));
    // zlib answers an input that ends too soon (a stream cut in its data,
    // its trailer or behind the archive's last block) with 0, as at the
    // end, and keeps the error only for gzerror: read as the end, the cut
    // stream would pass for whole without its CRC and size ever checked.
    if (got == 0) {
        int error = Z_OK;
        gzerror(stream_, &error);
        if (error != Z_OK) got = -1;
        else if (lastFull_ && gzdirect(stream_) == 0 && !EndIsWhole()) got = -1;
    }
    lastFull_ = got == kBlockSize;
    if (got > 0) inflated_ += got;
    block.size = got < 0 ? -1 : got;
    return block;
}

bool InflateStream::EndIsWhole() {
    if (fd_ >= 0) {
        zqplat::FileIdentity identity;
        unsigned char length[4];
        int error = 0;
        if (zqplat::DescriptorIdentity(fd_, identity) == 0 && identity.size >= 8 &&
            zqplat::ReadDescriptorAt(fd_, length, sizeof length, identity.size - 4, &error) == 4) {
            const uint32_t recorded = static_cast<uint32_t>(length[0]) | static_cast<uint32_t>(length[1]) << 8 |
                                      static_cast<uint32_t>(length[2]) << 16 | static_cast<uint32_t>(length[3]) << 24;
            if (recorded == static_cast<uint32_t>(inflated_)) return true;
        }
        // Several members, or bytes after the stream: only the second
        // inflating tells.
    }
    const int64_t expected = inflated_;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBlockSize]);
    if (!buffer) return false;
    for (int piece = kBlockSize - 1; piece > kBlockSize - 4; --piece) {
        if (gzrewind(stream_) != 0) return false;
        int64_t total = 0;
        int got;
        bool full = false;
        while ((got = gzread(stream_, buffer.get(), static_cast<unsigned>(piece))) > 0) {
            total += got;
            full = got == piece;
        }
        int error = Z_OK;
        gzerror(stream_, &error);
        if (got < 0 || error != Z_OK || total != expected) return false;
        if (!full) return true;
    }
    return false;
}

void InflateStream::Work() {
    for (;;) {
        Block block = Inflate();
        const bool last = block.size <= 0;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || queued_ < kQueueBlocks; });
        if (stop_) return;
        queue_[(queueHead_ + queued_) % kQueueBlocks] = std::move(block);
        ++queued_;
        changed_.notify_all();
        if (last) return;
    }
}

void InflateStream::Stop() {
    if (!running_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
    running_ = false;
    stop_ = false;
    for (Block& block : queue_) block = Block();
    queueHead_ = 0;
    queued_ = 0;
}

bool InflateStream::NextBlock() {
    if (state_ != 0 || stream_ == nullptr) {
        if (stream_ == nullptr) state_ = -1;
        return false;
    }
    if (!running_ && !threadless_) {
        try {
            worker_ = std::thread(&InflateStream::Work, this);
            running_ = true;
        } catch (const std::system_error&) {
            threadless_ = true;
        }
    }
    Block next;
    if (threadless_) {
        next = Inflate();
    } else {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return queued_ != 0; });
        next = std::move(queue_[queueHead_]);
        queueHead_ = (queueHead_ + 1) % kQueueBlocks;
        --queued_;
        changed_.notify_all();
    }
    if (current_.data) {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            spare_.push_back(std::move(current_.data));
        } catch (const std::bad_alloc&) {
            // The block is simply freed.
        }
    }
    current_ = std::move(next);
    offset_ = 0;
    if (current_.size > 0) return true;
    state_ = current_.size == 0 ? 1 : -1;
    current_.size = 0;
    return false;
}

int InflateStream::Read(void* buffer, int64_t length) {
    auto* out = static_cast<char*>(buffer);
    int64_t copied = 0;
    while (copied < length) {
        if (offset_ == current_.size && !NextBlock()) break;
        const int64_t available = current_.size - offset_;
        const int64_t n = available < length - copied ? available : length - copied;
        std::memcpy(out + copied, current_.data.get() + offset_, static_cast<size_t>(n));
        offset_ += static_cast<int>(n);
        copied += n;
    }
    position_ += copied;
    if (copied == 0 && state_ < 0) return -1;
    return static_cast<int>(copied);
}

bool InflateStream::Skip(int64_t count) {
    while (count > 0) {
        if (offset_ == current_.size && !NextBlock()) return state_ >= 0;
        const int64_t available = current_.size - offset_;
        const int64_t n = available < count ? available : count;
        offset_ += static_cast<int>(n);
        position_ += n;
        count -= n;
    }
    return state_ >= 0;
}

bool InflateStream::Rewind() {
    // Nothing consumed yet: whatever the worker inflated is still the
    // stream from its start.
    if (position_ == 0 && state_ == 0) return true;
    Stop();
    // The worker reads ahead of the reader and may have met a damage the
    // reader never reached; zlib then refuses to rewind. The reader rewinds
    // as it would have on its own thread: what it has not met is cleared.
    if (stream_ != nullptr && state_ == 0) gzclearerr(stream_);
    current_ = Block();
    offset_ = 0;
    position_ = 0;
    inflated_ = 0;
    lastFull_ = false;
    if (stream_ == nullptr || gzrewind(stream_) != 0) {
        state_ = -1;
        return false;
    }
    state_ = 0;
    return true;
}
