// A progress sink that accepts everything and never cancels: tests derive
// from it and override only the answer they are about.
#pragma once

#include "foundation/progress.h"

namespace zqtest {

class QuietSink : public ProgressSink {
public:
    bool SetFlag(uint8_t) override { return true; }
    uint8_t GetFlag() override { return 0; }
    bool IsCancelled() override { return false; }
    bool SetStages(const int*, int) override { return true; }
    bool SetStageLengths(const int*, int) override { return true; }
    bool SetCurrentStageLength(int) override { return true; }
    bool Message(const char*) override { return true; }
    bool Step(int) override { return true; }
    bool NextStage() override { return true; }
    bool Reset() override { return true; }
};

}  // namespace zqtest
