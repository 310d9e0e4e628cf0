// The wizards' progress sink: shows the staged progress of one long
// operation, driven from a worker thread, on a progress bar of a wizard page.
//
// The stage arithmetic is the console meter's (ProgressSink::Round and
// Normalize), so a console run and a wizard run show the same percentages.
// The last stretch of the bar is kept for an explicit finish: while work
// runs the bar never moves to 98 or beyond; Finish (called by the worker
// when its operation returns, and by NextStage after the last stage) runs it
// up to 100.
//
// Threads. The GUI thread makes the proxy and may call SetCancelled; one
// worker at a time calls everything else. The worker never touches the bar:
// every change is posted to the bar's thread as a queued call, in order, and
// a call still queued when the bar is destroyed is dropped with it. The
// proxy decides from its own copy of what it last gave the bar (the bar's
// range and value, under the bar's own rules), never by reading the bar.
// The bar must outlive every call the worker makes on the proxy.
//
// SetStageLengths lets the GUI thread process pending events for up to
// 100 ms when it is called there; from a worker it processes nothing.
#pragma once

#include "foundation/progress.h"

#include <atomic>
#include <cstdint>

class QProgressBar;

class GuiProgressProxy : public ProgressSink {
public:
    // Takes the bar's range from the bar (GUI thread), then resets: the bar
    // is reset and set to 0. The bar is not owned.
    explicit GuiProgressProxy(QProgressBar* progressBar);
    ~GuiProgressProxy() override;
    GuiProgressProxy(const GuiProgressProxy&) = delete;
    GuiProgressProxy& operator=(const GuiProgressProxy&) = delete;

    bool SetFlag(uint8_t flag) override;
    uint8_t GetFlag() override;
    // The cancel flag, set by SetCancelled. A confirmed Cancel holds for the
    // rest of the run: Reset leaves it set.
    bool IsCancelled() override;
    // Rescales the weights to about 100 and gives every stage one step; the
    // rescaled weights are added to the bar's total, which only Reset clears.
    // A table that sums to 0 or less is kept as it is. False, with nothing
    // changed, for a null table or a count below 1.
    bool SetStages(const int* newStages, int numStages) override;
    // Takes the step count of every stage; without weights, the lengths are
    // rescaled into weights too (the bar's total stays). False for a null
    // table or a count below 1.
    bool SetStageLengths(const int* newLengths, int numLengths) override;
    // Sets the running stage's length and moves the bar; a stage without a
    // length entry is left alone. True.
    bool SetCurrentStageLength(int length) override;
    // The bar shows no texts. True.
    bool Message(const char* text) override;
    // Adds steps and moves the bar (below 98 only). A stage of length 0, or
    // without a length entry, counts as complete; past the weight table the
    // position is the sum of all weights. The bar moves even when cancelled;
    // the answer is then false.
    bool Step(int steps) override;
    // Moves to the next stage; past the last stage (or without stages) it
    // finishes the bar. False when cancelled.
    bool NextStage() override;
    // Back to no stages, total 0, flag cleared (the cancel stays); the bar
    // is reset and set to 0. True.
    bool Reset() override;

    // Runs the bar up to 100 in steps of 2 from the value last given, then
    // sets 100. From 100 or more it only sets 100.
    void Finish();
    // GUI thread (the wizard's Cancel); the worker sees it at its next Step
    // or NextStage. True.
    bool SetCancelled(bool cancelled);

private:
    // Each applies the change to the copy and posts it to the bar.
    void BarSetValue(int value);
    void BarSetMaximum(int maximum);
    void BarResetToZero();
    // Moves the bar to percent_ while that lies below 98.
    void UpdateBar();

    QProgressBar* progressBar_;
    // Written by the worker only; atomic so that a GUI-thread reader (a
    // wizard's poll) sees whole values.
    std::atomic<int> barMinimum_{0};
    std::atomic<int> barMaximum_{100};
    std::atomic<int> barValue_{-1};

    std::atomic<bool> cancelled_{false};
    uint8_t flag_ = 0;
    ProgressStages stages_;
    int totalSteps_ = 0;
    float percent_ = 0.0f;
};
