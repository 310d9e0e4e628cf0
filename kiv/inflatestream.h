// The uncompressed bytes of a payload, read forward: a gzip stream (or plain
// bytes, which zlib passes through) inflated on a second thread into a
// bounded queue of blocks while the reader's thread consumes them, so that
// inflating overlaps with whatever the reader does with the bytes (hashing
// and writing files). At most kQueueBlocks blocks of kBlockSize bytes wait
// in the queue; the inflating thread waits while it is full.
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

    // Owns the stream from here on; it is closed with the object. fd, when
    // given, is the descriptor the stream reads (gzdopen), whose last bytes
    // are the gzip trailer: it spares the check of a doubtful end (below) a
    // second inflating.
    explicit InflateStream(gzFile stream, int fd = -1);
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
    // After a read that filled its block, zlib answers the next one with a
    // clean 0 also when the stream was cut in its trailer (the inflater
    // took the trailer's first bytes with the last block's and was never
    // asked again). Whether the stream really is whole: its trailer's
    // length is the count inflated, or, where that cannot tell, a second
    // inflating in pieces that end elsewhere meets the cut. Leaves the
    // stream at its end.
    bool EndIsWhole();
    void Work();
    void Stop();

    gzFile stream_;
    int fd_ = -1;
    // Of the thread that inflates: the bytes inflated so far, and whether
    // the last read filled its block.
    int64_t inflated_ = 0;
    bool lastFull_ = false;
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
