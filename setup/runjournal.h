// The undo journal of a run under way, odxsetup.jnl beside its record: one
// line before each change the run makes to a node it may have to undo (the
// node, "*": the change may be under way), and one after it (the node as
// the change left it: its mark). The record keeps the run's identity and
// decisions; the journal alone carries the nodes, so the record stays the
// same size whatever the run makes, and no line rewrites another.
//
// Each line ends with the CRC-32 of its own bytes, and the first names the
// run: a journal whose lines do not all check (bar a last one cut by a
// kill while it was being written, whose change was then not yet made) or
// that names another run is not acted on. A line before a change is synced
// before the change is made; a line after one is synced with the next line
// before, or when the journal closes: a line after that a power cut takes
// leaves its node at "*", which a roll-back treats with care.
//
// The room the run holds on the disk for its record (RunRecord::ReserveRoom)
// covers the journal too: before the journal outgrows its share, the room
// grows, and a line the room cannot be grown for refuses its change.
//
// Not thread-safe: its owner (the run's record) serialises the calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class RunJournal {
public:
    // Its place: "odxsetup.jnl" in the Windows directory.
    static std::string Path();

    struct Line {
        std::string tag;   // "made" (a node inside an entry the run made) or "wrote" (a file of the user's)
        std::string path;  // the node's Windows path
        std::string mark;  // "*" before the change; after it, the node's mark
    };

    RunJournal() = default;
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // Starts the journal of the run runId afresh (its first line names the
    // run), or, with keep, carries on the journal lines (read by Load) of a
    // killed run: they are written again whole before any is added, so a
    // line cut by the kill is gone. 0 or an errno value.
    int Begin(const std::string& runId, const std::vector<Line>& keep = {});
    bool IsOpen() const { return fd_ >= 0; }
    // Appends a line; synced (with every line before it) when sync. 0 or
    // an errno value: the line is then not in the journal.
    int Append(const Line& line, bool sync);
    // Syncs what was appended and closes the journal.
    void Close();
    // Deletes the journal file: 0 or the errno value when it stays.
    static int Remove();

    enum class Loaded { None, Whole, Untrusted };
    // Reads the journal of the run runId into lines, in their order. A
    // journal cut inside its last line is read up to it.
    static Loaded Load(const std::string& runId, std::vector<Line>& lines, std::string* why);

    // The journal's share of the room held when a run begins; each growth
    // adds kRoomStep to both.
    static constexpr uint64_t kRoomStep = 256 << 10;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t allowance_ = 0;
    bool unsynced_ = false;
};

// Replays journal lines into the lists a plan reads: the last line of a
// path gives its mark; a node whose last mark says nothing stands there
// ("-") is dropped. Order of first appearance is kept (parents first).
void ReplayJournal(const std::vector<RunJournal::Line>& lines,
                   std::vector<std::pair<std::string, std::string>>& madeNodes,
                   std::vector<std::pair<std::string, std::string>>& writtenFiles);
