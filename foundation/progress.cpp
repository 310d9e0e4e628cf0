#include "foundation/progress.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

// ------------------------------------------------------- stage arithmetic

int ProgressSink::Round(float x) {
    const double rounded = std::floor(static_cast<double>(x) + 0.5);
    if (std::isnan(rounded)) return 0;
    if (rounded >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (rounded <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(rounded);
}

void ProgressSink::Normalize(int* values, int count, int target) {
    if (values == nullptr || count < 1) return;
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) sum += values[i];
    // A table without a positive sum has no proportions to keep: scaling it
    // would divide by zero or turn every sign round.
    if (sum == target || sum <= 0) return;

    // Every intermediate is a float on purpose; see the header.
    const float scale = static_cast<float>(target) / static_cast<float>(sum);
    float carry = 0.0f;
    for (int i = 0; i < count; ++i) {
        const float x = static_cast<float>(values[i]) * scale;
        values[i] = Round(x);
        carry = carry + x - static_cast<float>(values[i]);
        // A negative carry is never paid back, and a positive one is paid
        // whole once it rounds to at least 1.
        const int payable = Round(carry);
        if (payable > 0) {
            values[i] += payable;
            carry = 0.0f;
        }
    }
}

// ------------------------------------------------------------- stage model

bool ProgressStages::SetWeights(const int* weights, int count) {
    if (weights == nullptr || count < 1) return false;
    weights_.assign(weights, weights + count);
    ProgressSink::NormalizeTo100(weights_.data(), count);
    // A length table of another size is dropped; one of this size is reused.
    // Either way every stage now takes one step.
    lengths_.assign(weights_.size(), 1);
    return true;
}

bool ProgressStages::SetLengths(const int* lengths, int count) {
    if (lengths == nullptr || count < 1) return false;
    lengths_.assign(lengths, lengths + count);
    if (weights_.empty()) {
        weights_ = lengths_;
        ProgressSink::NormalizeTo100(weights_.data(), count);
    }
    return true;
}

bool ProgressStages::SetCurrentLength(int length) {
    if (stage_ >= static_cast<int>(lengths_.size())) return false;
    lengths_[static_cast<size_t>(stage_)] = length;
    return true;
}

void ProgressStages::AddSteps(int steps) {
    const int64_t sum = static_cast<int64_t>(steps_) + steps;
    steps_ = static_cast<int>(std::clamp<int64_t>(sum, INT_MIN, INT_MAX));
}

bool ProgressStages::Advance() {
    steps_ = 0;
    if (stage_ >= static_cast<int>(weights_.size())) return false;
    ++stage_;
    return true;
}

void ProgressStages::Clear() {
    weights_.clear();
    weights_.shrink_to_fit();
    lengths_.clear();
    lengths_.shrink_to_fit();
    stage_ = 0;
    steps_ = 0;
}

float ProgressStages::Position(int lengthWithoutEntry) const {
    const int stageCount = static_cast<int>(weights_.size());
    int64_t weightsBefore = 0;
    for (int i = 0; i < stage_ && i < stageCount; ++i) weightsBefore += weights_[static_cast<size_t>(i)];
    const float base = static_cast<float>(weightsBefore);
    if (stage_ >= stageCount) return base;

    const float weight = static_cast<float>(weights_[static_cast<size_t>(stage_)]);
    const int length =
        stage_ < static_cast<int>(lengths_.size()) ? lengths_[static_cast<size_t>(stage_)] : lengthWithoutEntry;
    if (length == 0) return weight + base;  // a stage of no steps is complete
    // Single precision, in this order; see ProgressSink.
    return static_cast<float>(steps_) / static_cast<float>(length) * weight + base;
}

// ------------------------------------------------------------ console meter

TextProgressSink::TextProgressSink(FILE* stream) : stream_(stream != nullptr ? stream : stdout) {
    fprintf(stream_, "0%% |----|----|----|----|----|----|----|----|----|----| 100%%\n   %c", '>');
    fflush(stream_);
}

TextProgressSink::~TextProgressSink() {
    fprintf(stream_, "\n");
}

bool TextProgressSink::SetFlag(uint8_t flag) {
    userFlag_ = flag;
    return true;
}

uint8_t TextProgressSink::GetFlag() {
    return userFlag_;
}

bool TextProgressSink::IsCancelled() {
    return false;
}

bool TextProgressSink::SetStages(const int* newStages, int numStages) {
    return stages_.SetWeights(newStages, numStages);
}

bool TextProgressSink::SetStageLengths(const int* newLengths, int numLengths) {
    return stages_.SetLengths(newLengths, numLengths);
}

bool TextProgressSink::SetCurrentStageLength(int length) {
    if (stages_.SetCurrentLength(length)) Step(0);
    return true;
}

bool TextProgressSink::Message(const char* /*text*/) {
    return true;
}

bool TextProgressSink::Step(int steps) {
    stages_.AddSteps(steps);
    // A stage beyond a shorter length table has the length SetStages gives
    // every stage.
    DrawTo(Round(stages_.Position(1)));
    return true;
}

bool TextProgressSink::NextStage() {
    if (stages_.Advance()) {
        Step(0);
    } else {
        DrawTo(100);
    }
    return true;
}

bool TextProgressSink::Reset() {
    userFlag_ = 0;
    stages_.Clear();
    drawnPercent_ = 0;
    return true;
}

void TextProgressSink::DrawTo(int percent) {
    // percent - drawnPercent_ in 64 bits: percent may be near INT_MIN.
    while (drawnPercent_ < 100 && static_cast<int64_t>(percent) - drawnPercent_ >= 2) {
        fprintf(stream_, "%c%c%c", 8, '-', '>');
        fflush(stream_);
        drawnPercent_ += 2;
    }
    // Every redraw at the end repeats the end mark, not only the first.
    if (drawnPercent_ == 100) {
        fprintf(stream_, "%c%c", 8, '=');
        fflush(stream_);
    }
}
