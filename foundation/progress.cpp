#include "foundation/progress.h"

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
    if (newStages == nullptr || numStages < 1) return false;
    stages_.assign(newStages, newStages + numStages);
    NormalizeTo100(stages_.data(), numStages);
    // A length table of another size is dropped; one of this size is reused.
    // Either way every stage now takes one step.
    stageLengths_.assign(stages_.size(), 1);
    return true;
}

bool TextProgressSink::SetStageLengths(const int* newLengths, int numLengths) {
    if (newLengths == nullptr || numLengths < 1) return false;
    stageLengths_.assign(newLengths, newLengths + numLengths);
    if (stages_.empty()) {
        stages_ = stageLengths_;
        NormalizeTo100(stages_.data(), numLengths);
    }
    return true;
}

bool TextProgressSink::SetCurrentStageLength(int length) {
    if (currentStage_ < LengthCount()) {
        stageLengths_[currentStage_] = length;
        Step(0);
    }
    return true;
}

bool TextProgressSink::Message(const char* /*text*/) {
    return true;
}

bool TextProgressSink::Step(int steps) {
    stageSteps_ += steps;

    int weightsBefore = 0;
    for (int i = 0; i < currentStage_ && i < StageCount(); ++i) weightsBefore += stages_[i];
    const float base = static_cast<float>(weightsBefore);

    float p = base;
    if (currentStage_ < StageCount()) {
        const float weight = static_cast<float>(stages_[currentStage_]);
        // A stage beyond a shorter length table has the length SetStages
        // gives every stage.
        const int length = currentStage_ < LengthCount() ? stageLengths_[currentStage_] : 1;
        if (length != 0) {
            p = static_cast<float>(stageSteps_) / static_cast<float>(length) * weight + base;
        } else {
            p = weight + base;  // a stage of no steps is complete
        }
    }
    DrawTo(Round(p));
    return true;
}

bool TextProgressSink::NextStage() {
    stageSteps_ = 0;
    if (currentStage_ < StageCount()) {
        ++currentStage_;
        Step(0);
    } else {
        DrawTo(100);
    }
    return true;
}

bool TextProgressSink::Reset() {
    userFlag_ = 0;
    stages_.clear();
    stages_.shrink_to_fit();
    stageLengths_.clear();
    stageLengths_.shrink_to_fit();
    currentStage_ = 0;
    stageSteps_ = 0;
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
