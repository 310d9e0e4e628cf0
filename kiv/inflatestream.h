// The uncompressed bytes of a payload, read forward: a gzip stream inflated
// with zlib's inflate() on a second thread into a bounded queue of blocks
// while the reader's thread consumes them, so that inflating overlaps with
// whatever the reader does with the bytes (hashing and writing files). At
// most kQueueBlocks blocks of kBlockSize bytes wait in the queue; the
// inflating thread waits while it is full.
//
// The stream ends cleanly only where a gzip member ended with its header,
// CRC-32 and length checked and no byte follows. Several members in a row
// are one stream, as the format allows. Anything else is a failure: bytes
// that are no gzip member (there is no pass-through of plain bytes), a
// damaged header or body, a failed check, a cut anywhere (within a member
// or after a member's first byte), and anything after the last member.
// The bytes of the block a failure is met in are never handed out.
//
// The thread starts at the first read and stops at Rewind or destruction.
// Should it not start, the reader inflates on its own thread: the same
// bytes and results, only without the overlap.
//
// One reader thread per stream (the worker is the stream's own).
#pragma once

#include <zlib.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class InflateStream {
public:
    static constexpr int kBlockSize = 128 * 1024;
    static constexpr size_t kQueueBlocks = 8;
    // Compressed bytes taken from the descriptor at a time: large reads
    // cost fewer system calls.
    static constexpr int kInputSize = 64 * 1024;

    // Owns the descriptor from here on (closed with the object); the stream
    // starts at its current position, where Rewind returns.
    explicit InflateStream(int fd);
    ~InflateStream();
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    // Up to length bytes into buffer: the count (less than length only at
    // the end or before an error), 0 at the end, -1 once the stream failed
    // (a damaged, cut short or unreadable stream stays failed).
    int Read(void* buffer, int64_t length);
    // Reads and drops count bytes: false once the stream failed. The end
    // of the stream is no failure: the next read gives 0.
    bool Skip(int64_t count);
    // Back to uncompressed offset 0, whatever the inflating thread met
    // ahead of the reader: false when the stream cannot be rewound (it is
    // then failed), as after a failure the reader itself met.
    bool Rewind();
    // The uncompressed offset of the next byte Read gives.
    int64_t Position() const { return position_; }

private:
    struct Block {
        std::unique_ptr<char[]> data;
        int size = 0;  // bytes; 0 ends the stream, -1 is a failure
    };

    // The next block into current_: false at the end or after a failure
    // (state_ says which).
    bool NextBlock();
    // One block inflated from the stream (on whichever thread calls it).
    Block Inflate();
    // Fills block with inflated bytes: their count, 0 at the clean end, -1
    // on a failure.
    int InflateInto(char* block);
    // Back to the stream's first byte on the inflating side.
    bool Restart();
    void Work();
    void Stop();

    int fd_ = -1;
    int64_t start_ = 0;  // the descriptor's offset of the stream's first byte
    // Of the side that inflates.
    z_stream zstream_{};
    bool zstreamReady_ = false;
    std::unique_ptr<unsigned char[]> input_;
    bool inputEnded_ = false;
    // No byte of a member has been taken since the last one ended (or
    // since the start); members_ have ended whole so far.
    bool betweenMembers_ = true;
    int64_t members_ = 0;
    bool finished_ = false;  // the end or a failure was met

    std::thread worker_;
    bool running_ = false;
    bool threadless_ = false;  // the thread could not start
    std::mutex mutex_;
    std::condition_variable changed_;
    // A ring of filled blocks, so that queueing never allocates.
    std::array<Block, kQueueBlocks> queue_;          // guarded by mutex_
    size_t queueHead_ = 0;                           // guarded by mutex_
    size_t queued_ = 0;                              // guarded by mutex_
    std::vector<std::unique_ptr<char[]>> spare_;     // guarded by mutex_
    bool stop_ = false;                              // guarded by mutex_

    Block current_;
    int offset_ = 0;  // into current_
    int state_ = 0;   // 0 reading, 1 at the end, -1 failed
    int64_t position_ = 0;
};
