/*
 * Turns a gzip payload on a descriptor into plain bytes for one forward reader. Read and Skip
 * consume the current block and call NextBlock when it is used up. NextBlock takes blocks from a
 * ring that Work fills through Inflate and InflateInto, or calls Inflate itself when no thread
 * could start. The mutex covers the ring, the spare buffers and the stop flag; the zlib state and
 * the descriptor have no lock, so Stop must join the worker before another thread touches them.
 */
#include "kiv/inflatestream.h"

#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "platform/filesystem.h"

InflateStream::InflateStream(int fd) : fd_(fd) {
    int error = 0;
    start_ = fd_ >= 0 ? zqplat::DescriptorPosition(fd_, &error) : -1;
    input_.reset(new (std::nothrow) unsigned char[kInputSize]);
    // Gzip members only: a zlib or raw deflate stream, or plain bytes, are
    // no payload.
    zstreamReady_ = input_ && start_ >= 0 && inflateInit2(&zstream_, 16 + MAX_WBITS) == Z_OK;
    // Marking the stream failed here keeps NextBlock from ever starting a worker on a zlib state
    // that was not set up.
    if (!zstreamReady_) state_ = -1;
}

InflateStream::~InflateStream() {
    // The worker uses both the zlib state and the descriptor, so it is joined before either is
    // released.
    Stop();
    if (zstreamReady_) inflateEnd(&zstream_);
    if (fd_ >= 0) zqplat::CloseDescriptor(fd_);
}

int InflateStream::InflateInto(char* block) {
    if (finished_) return -1;  // the end was handed out once; any more is misuse
    zstream_.next_out = reinterpret_cast<Bytef*>(block);
    zstream_.avail_out = static_cast<uInt>(kBlockSize);
    // Blocks are filled to the brim except the last: 300000 bytes come out as 131072, 131072 and
    // 37856, and the call after that returns 0.
    while (zstream_.avail_out > 0) {
        if (zstream_.avail_in == 0 && !inputEnded_) {
            int error = 0;
            const int64_t got = zqplat::ReadDescriptor(fd_, input_.get(), static_cast<size_t>(kInputSize), &error);
            if (got < 0) return -1;
            inputEnded_ = got == 0;
            zstream_.next_in = input_.get();
            zstream_.avail_in = static_cast<uInt>(got);
        }
        if (zstream_.avail_in == 0) {
            // The input ended: cleanly only right after a whole member.
            if (betweenMembers_ && members_ > 0) break;
            return -1;
        }
        if (betweenMembers_) {
            // A byte follows a member: it must begin another one, whose
            // header inflate checks like the first.
            if (members_ > 0 && inflateReset(&zstream_) != Z_OK) return -1;
            betweenMembers_ = false;
        }
        const int code = inflate(&zstream_, Z_NO_FLUSH);
        if (code == Z_STREAM_END) {
            ++members_;
            betweenMembers_ = true;
        } else if (code != Z_OK && !(code == Z_BUF_ERROR && zstream_.avail_in == 0)) {
            return -1;
        }
    }
    return kBlockSize - static_cast<int>(zstream_.avail_out);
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
    block.size = block.data ? InflateInto(block.data.get()) : -1;
    if (block.size <= 0) finished_ = true;
    return block;
}

bool InflateStream::Restart() {
    if (!zstreamReady_ || zqplat::SeekDescriptor(fd_, start_) != 0 || inflateReset(&zstream_) != Z_OK) return false;
    // Compressed bytes still buffered belong to the old file position and are dropped.
    zstream_.next_in = input_.get();
    zstream_.avail_in = 0;
    inputEnded_ = false;
    betweenMembers_ = true;
    members_ = 0;
    finished_ = false;
    return true;
}

void InflateStream::Work() {
    for (;;) {
        // Inflating happens without the lock, so the reader can take queued blocks meanwhile.
        Block block = Inflate();
        const bool last = block.size <= 0;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || queued_ < kQueueBlocks; });
        if (stop_) return;
        // The slot wraps round: with the head at 6 and 3 blocks queued, the new one goes to slot
        // 1.
        queue_[(queueHead_ + queued_) % kQueueBlocks] = std::move(block);
        ++queued_;
        changed_.notify_all();
        // The end or failure block is queued before the thread leaves, so a waiting reader is
        // always woken. running_ stays true until Stop joins the thread, which keeps NextBlock
        // from starting a second one.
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
    // The worker has been joined, so this and the ring can be reset without the lock.
    stop_ = false;
    for (Block& block : queue_) block = Block();
    queueHead_ = 0;
    queued_ = 0;
}

bool InflateStream::NextBlock() {
    if (state_ != 0) return false;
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
    // The used buffer goes back to Inflate for reuse, which saves an allocation per block.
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
    // A size of 0 equals offset_, so later reads come back to NextBlock and get the stored state.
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
    // Bytes copied before a failure are returned first as a short count; the next call then gives
    // -1.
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
    if (state_ < 0) return false;
    // Nothing consumed yet: whatever the worker inflated is still the
    // stream from its start.
    if (position_ == 0 && state_ == 0) return true;
    // The worker reads ahead of the reader and may have met a damage the
    // reader never reached: what the reader has not met does not count.
    Stop();
    current_ = Block();
    offset_ = 0;
    position_ = 0;
    if (!Restart()) {
        state_ = -1;
        return false;
    }
    state_ = 0;
    return true;
}
