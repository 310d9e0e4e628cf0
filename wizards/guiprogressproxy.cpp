#include "wizards/guiprogressproxy.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QProgressBar>
#include <QThread>
#include <algorithm>
#include <climits>

namespace {

int ClampToInt(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// Runs change on the bar's thread: at once when that is the calling thread,
// else as a queued call, which Qt drops if the bar is gone by then.
template <class Change>
void OnBar(QProgressBar* bar, Change change) {
    QMetaObject::invokeMethod(bar, [bar, change] { change(bar); }, Qt::AutoConnection);
}

}  // namespace

GuiProgressProxy::GuiProgressProxy(QProgressBar* progressBar) : progressBar_(progressBar) {
    barMinimum_ = progressBar_->minimum();
    barMaximum_ = progressBar_->maximum();
    barValue_ = progressBar_->value();
    Reset();
}

GuiProgressProxy::~GuiProgressProxy() = default;

bool GuiProgressProxy::SetFlag(uint8_t flag) {
    flag_ = flag;
    return true;
}

uint8_t GuiProgressProxy::GetFlag() {
    return flag_;
}

bool GuiProgressProxy::IsCancelled() {
    return cancelled_;
}

bool GuiProgressProxy::SetCancelled(bool cancelled) {
    cancelled_ = cancelled;
    return true;
}

bool GuiProgressProxy::SetStages(const int* newStages, int numStages) {
    if (newStages == nullptr || numStages < 1) return false;
    stages_.assign(newStages, newStages + numStages);
    NormalizeTo100(stages_.data(), numStages);
    stageLengths_.assign(stages_.size(), 1);
    // The total grows with every table until Reset, as the bar's total did
    // in the driver's original.
    int64_t total = totalSteps_;
    for (int weight : stages_) total += weight;
    totalSteps_ = ClampToInt(total);
    BarSetMaximum(totalSteps_);
    return true;
}

bool GuiProgressProxy::SetStageLengths(const int* newLengths, int numLengths) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application != nullptr && QThread::currentThread() == application->thread()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
    if (newLengths == nullptr || numLengths < 1) return false;
    stageLengths_.assign(newLengths, newLengths + numLengths);
    if (stages_.empty()) {
        stages_ = stageLengths_;
        NormalizeTo100(stages_.data(), numLengths);
    }
    return true;
}

bool GuiProgressProxy::SetCurrentStageLength(int length) {
    if (currentStage_ < LengthCount()) {
        stageLengths_[static_cast<size_t>(currentStage_)] = length;
        Step(0);
    }
    return true;
}

bool GuiProgressProxy::Message(const char* /*text*/) {
    return true;
}

bool GuiProgressProxy::Step(int steps) {
    float base = 0.0f;
    for (int i = 0; i < currentStage_ && i < StageCount(); ++i) base += static_cast<float>(stages_[static_cast<size_t>(i)]);
    currentSteps_ = ClampToInt(static_cast<int64_t>(currentSteps_) + steps);

    if (currentStage_ < StageCount()) {
        const float weight = static_cast<float>(stages_[static_cast<size_t>(currentStage_)]);
        const int length = currentStage_ < LengthCount() ? stageLengths_[static_cast<size_t>(currentStage_)] : 0;
        if (length != 0) {
            percent_ = static_cast<float>(currentSteps_) / static_cast<float>(length) * weight + base;
        } else {
            percent_ = weight + base;  // a stage of no steps is complete
        }
    } else {
        percent_ = base;
    }
    UpdateBar();
    return !cancelled_;
}

bool GuiProgressProxy::NextStage() {
    currentSteps_ = 0;
    if (currentStage_ < StageCount()) {
        ++currentStage_;
        Step(0);
    } else {
        Finish();
    }
    return !cancelled_;
}

bool GuiProgressProxy::Reset() {
    flag_ = 0;
    cancelled_ = false;
    stages_.clear();
    stages_.shrink_to_fit();
    stageLengths_.clear();
    stageLengths_.shrink_to_fit();
    currentStage_ = 0;
    currentSteps_ = 0;
    totalSteps_ = 0;
    percent_ = 0.0f;
    BarResetToZero();
    return true;
}

void GuiProgressProxy::Finish() {
    int value = barValue_;
    if (value < 100) {
        // Runs on past 100: the last value lies beyond a total of 100 and the
        // bar ignores it, but it lands on a larger total.
        while (value <= 100) {
            value += 2;
            BarSetValue(value);
        }
    }
    BarSetValue(100);
}

void GuiProgressProxy::UpdateBar() {
    // The stretch from 98 up belongs to Finish.
    if (!(percent_ < 98.0f)) return;
    const int rounded = Round(percent_);
    if (barValue_ != rounded) BarSetValue(rounded);
}

// The copies follow QProgressBar's own rules, so that the proxy's later
// decisions see what the bar will hold once the queued calls have run.

void GuiProgressProxy::BarSetValue(int value) {
    const int minimum = barMinimum_;
    const int maximum = barMaximum_;
    const bool outside = value < minimum || value > maximum;
    // A 0..0 bar (a busy indicator) takes any value.
    if (barValue_ == value || (outside && (minimum != 0 || maximum != 0))) return;
    barValue_ = value;
    OnBar(progressBar_, [value](QProgressBar* bar) { bar->setValue(value); });
}

void GuiProgressProxy::BarSetMaximum(int maximum) {
    // A negative total (a weight table that was kept because it summed below
    // 1) must not drag the bar's minimum down with it.
    const int minimum = barMinimum_;
    const int clamped = std::max(maximum, minimum);
    if (clamped != barMaximum_) {
        barMaximum_ = clamped;
        const int64_t value = barValue_;
        if (value < static_cast<int64_t>(minimum) - 1 || value > clamped) barValue_ = minimum == INT_MIN ? INT_MIN : minimum - 1;
    }
    OnBar(progressBar_, [clamped](QProgressBar* bar) { bar->setMaximum(clamped); });
}

void GuiProgressProxy::BarResetToZero() {
    const int minimum = barMinimum_;
    barValue_ = minimum == INT_MIN ? INT_MIN : minimum - 1;
    OnBar(progressBar_, [](QProgressBar* bar) { bar->reset(); });
    BarSetValue(0);
}
