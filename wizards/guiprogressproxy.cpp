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
    if (!stages_.SetWeights(newStages, numStages)) return false;
    // The total grows with every table until Reset: a driver that gives a
    // second table runs the bar on over a longer total.
    int64_t total = totalSteps_;
    for (int weight : stages_.Weights()) total += weight;
    totalSteps_ = ClampToInt(total);
    BarSetMaximum(totalSteps_);
    return true;
}

bool GuiProgressProxy::SetStageLengths(const int* newLengths, int numLengths) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application != nullptr && QThread::currentThread() == application->thread()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
    return stages_.SetLengths(newLengths, numLengths);
}

bool GuiProgressProxy::SetCurrentStageLength(int length) {
    if (stages_.SetCurrentLength(length)) Step(0);
    return true;
}

bool GuiProgressProxy::Message(const char* /*text*/) {
    return true;
}

bool GuiProgressProxy::Step(int steps) {
    stages_.AddSteps(steps);
    // A stage beyond the length table counts as done.
    percent_ = stages_.Position(0);
    UpdateBar();
    return !cancelled_;
}

bool GuiProgressProxy::NextStage() {
    if (stages_.Advance()) {
        Step(0);
    } else {
        Finish();
    }
    return !cancelled_;
}

bool GuiProgressProxy::Reset() {
    // The cancel stays: a worker resets the bar before each operation, and
    // a confirmed Cancel must not be undone by the next one.
    flag_ = 0;
    stages_.Clear();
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
