// Staged progress: the one progress interface of the system, and the console
// meter that shows it as an arrow under a 0-100 % scale.
//
// A driver calls SetStages once with its stage weights, then per stage
// SetCurrentStageLength when it knows the stage's step count, Step as work is
// done, and NextStage between two stages. A false answer from Step or
// NextStage means the user cancelled: the driver stops and reports its own
// cancel code. A driver without a sink acts as if every answer were true.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// Drivers and implementations are built separately against this interface:
// the order of the virtual operations is part of it and must not change.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;

    // Stores a byte for the caller; true.
    virtual bool SetFlag(uint8_t flag) = 0;
    // The byte last given to SetFlag.
    virtual uint8_t GetFlag() = 0;
    // The user asked to cancel.
    virtual bool IsCancelled() = 0;
    // Takes numStages relative weights, rescaled to sum to about 100, and sets
    // every stage's length to 1 step. False, with nothing changed, for a null
    // table or a count below 1.
    virtual bool SetStages(const int* newStages, int numStages) = 0;
    // Takes the step count of every stage; without weights, the lengths serve
    // as the weights too. False, with nothing changed, for a null table or a
    // count below 1.
    virtual bool SetStageLengths(const int* newLengths, int numLengths) = 0;
    // The step count of the running stage; true.
    virtual bool SetCurrentStageLength(int length) = 0;
    // A text for the user (UTF-8); true.
    virtual bool Message(const char* text) = 0;
    // Adds steps to the running stage. False means cancelled.
    virtual bool Step(int steps) = 0;
    // Moves on to the next stage. False means cancelled.
    virtual bool NextStage() = 0;
    // Back to the state without stages; true.
    virtual bool Reset() = 0;

    // The stage arithmetic every implementation shares, so that a console run
    // and a graphical run show the same percentages. Single precision is part
    // of the rule: double precision gives other values (9, 15 would become
    // 38, 63 instead of 38, 62).

    // floor(x + 0.5), the addition in double precision: halves round up.
    // Values beyond the range of int are held at its ends.
    static int Round(float x);
    // Rescales count values in place towards the target sum in single
    // precision, carrying the rounding remainder forward. Only a carry that
    // rounds to a positive amount is applied, and nothing corrects the total
    // afterwards, so the result may miss the target by a little (the install
    // stages 2, 50, 5, 10, 10, 50, 5, 5 give 101). Values that already sum to
    // the target are left alone; a table that sums to 0 or less is too.
    static void Normalize(int* values, int count, int target);
    static void NormalizeTo100(int* values, int count) { Normalize(values, count, 100); }
};

// The stage model every sink shares, so that they place the same work at the
// same position: the rescaled weight table, the step count of each stage, the
// running stage and the steps done in it. One thread uses it.
class ProgressStages {
public:
    // Copies the weights rescaled to about 100 and gives every stage one
    // step; the running stage and its steps stay. False, with nothing
    // changed, for a null table or a count below 1.
    bool SetWeights(const int* weights, int count);
    // Copies the step counts; without weights, the counts rescaled to about
    // 100 become the weights too. False, with nothing changed, for a null
    // table or a count below 1.
    bool SetLengths(const int* lengths, int count);
    // Sets the running stage's step count. False, with nothing changed, when
    // the stage has no entry in the length table.
    bool SetCurrentLength(int length);
    // Adds to the steps done in the running stage, held at the ends of int.
    void AddSteps(int steps);
    // Moves to the next stage with no steps done. False when the running
    // stage is already past the last one (or there is no table): the index
    // stays, and the caller finishes instead.
    bool Advance();
    // Back to no tables, stage 0, no steps.
    void Clear();
    // The position on the 0-100 scale: the weights of the stages before the
    // running one plus its done share of its weight; past the weight table,
    // the sum of all weights. A stage of length 0 counts as done; a stage
    // beyond the length table takes lengthWithoutEntry steps.
    float Position(int lengthWithoutEntry) const;
    // The rescaled weights; empty while there is no table.
    const std::vector<int>& Weights() const { return weights_; }

private:
    std::vector<int> weights_;
    std::vector<int> lengths_;
    int stage_ = 0;
    int steps_ = 0;
};

// The console meter: a scale line and an arrow below it that moves one column
// per 2 %, written to a runtime stream. It cannot be cancelled: IsCancelled,
// Step and NextStage always answer false, true and true. It has no lock; one
// thread drives it. Write errors of the stream are ignored.
//
// Output, byte for byte: construction writes
//   "0% |----|----|----|----|----|----|----|----|----|----| 100%\n   >"
// each 2 % writes backspace, '-', '>'; every redraw at 100 % writes
// backspace, '='; destruction writes "\n".
class TextProgressSink : public ProgressSink {
public:
    // Writes to stream, or to standard output when it is null. The stream is
    // not owned and must outlive the meter.
    explicit TextProgressSink(FILE* stream = nullptr);
    ~TextProgressSink() override;
    TextProgressSink(const TextProgressSink&) = delete;
    TextProgressSink& operator=(const TextProgressSink&) = delete;

    bool SetFlag(uint8_t flag) override;
    uint8_t GetFlag() override;
    bool IsCancelled() override;
    bool SetStages(const int* newStages, int numStages) override;
    bool SetStageLengths(const int* newLengths, int numLengths) override;
    bool SetCurrentStageLength(int length) override;
    // The text is ignored.
    bool Message(const char* text) override;
    bool Step(int steps) override;
    // At the end of the last stage, moves past it; past the last stage, draws
    // to 100 % and stays there.
    bool NextStage() override;
    // Drops the tables and restarts the arrow's count at 0, printing nothing:
    // the printed arrow stays where it is.
    bool Reset() override;

private:
    // Moves the arrow forward towards percent, never back and never past 100.
    void DrawTo(int percent);

    FILE* stream_;
    uint8_t userFlag_ = 0;
    ProgressStages stages_;
    // Where the arrow stands: 0 to 100, always even.
    int drawnPercent_ = 0;
};
