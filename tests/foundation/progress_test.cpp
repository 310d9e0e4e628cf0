/*
 * Tests progress reporting in two layers. The first part checks the arithmetic that rounds values
 * and scales stage weights to about 100. The second drives a text meter through stages and steps
 * and compares everything it wrote with an expected string. Because the meter moves its arrow with
 * backspaces, the complete byte sequence is compared, not the picture on the screen. Most tests
 * write to a stream in memory; the last one redirects standard output.
 */
#include "foundation/progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// ------------------------------------------------------- stage arithmetic

TEST(ProgressSinkRound, HalvesRoundUpInDoublePrecision) {
    struct Row {
        const char* name;
        float x;
        int expected;
    };
    // The expected values are those of floor(x + 0.5), so a half goes up even below zero: -1.5
    // gives -1, where std::round would give -2.
    const Row rows[] = {
        {"half up", 2.5f, 3},
        {"negative half up", -0.5f, 0},
        {"negative one and a half", -1.5f, -1},
        {"just below a half", 1.4999999f, 1},
        // In single precision 0.49999997 + 0.5 would round to 1.0.
        {"largest float below a half", 0.49999997f, 0},
        {"whole", 37.0f, 37},
        {"above the range of int", 1e20f, INT_MAX},
        {"below the range of int", -1e20f, INT_MIN},
        {"not a number", std::nanf(""), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, ProgressSink::Round(row.x));
    }
}

TEST(ProgressSinkNormalize, RescalesToAbout100) {
    struct Row {
        const char* name;
        std::vector<int> weights;
        std::vector<int> expected;
    };
    // What rounding cuts off is carried on: each third of 100 is 33.33, the first becomes 33, and
    // the 0.33 left over lifts the second to 33.67, which becomes 34. Rounding up leaves a
    // negative rest that is not taken from the next value, so six times 16.67 gives six times 17,
    // a sum of 102. Callers must therefore not count on exactly 100.
    const Row rows[] = {
        {"install stages (sum 101)", {2, 50, 5, 10, 10, 50, 5, 5}, {1, 37, 4, 7, 7, 37, 4, 4}},
        {"five stages (sum 101)", {20, 10, 5, 50, 5}, {22, 11, 6, 56, 6}},
        {"four stages", {10, 5, 50, 5}, {14, 7, 72, 7}},
        {"single stage of 100", {100}, {100}},
        {"single stage", {7}, {100}},
        {"three equal: the carry is paid in the middle", {1, 1, 1}, {33, 34, 33}},
        {"six equal: negative carries are never paid (sum 102)", {1, 1, 1, 1, 1, 1}, {17, 17, 17, 17, 17, 17}},
        {"one and two", {1, 2}, {33, 67}},
        {"9 and 15 in single precision (double gives 63)", {9, 15}, {38, 62}},
        {"already 100, uneven", {1, 98, 1}, {1, 98, 1}},
        {"already 100, with a zero", {0, 100, 0}, {0, 100, 0}},
        {"above 100", {100, 100}, {50, 50}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The table is scaled in place, so each row works on a copy.
        std::vector<int> values = row.weights;
        ProgressSink::NormalizeTo100(values.data(), static_cast<int>(values.size()));
        EXPECT_EQ(row.expected, values);
    }
}

TEST(ProgressSinkNormalize, OtherTargetAndTablesThatCannotBeScaled) {
    std::vector<int> values = {1, 1, 1};
    ProgressSink::Normalize(values.data(), 3, 10);
    EXPECT_EQ((std::vector<int>{3, 4, 3}), values);

    std::vector<int> zeros = {0, 0};
    ProgressSink::NormalizeTo100(zeros.data(), 2);
    EXPECT_EQ((std::vector<int>{0, 0}), zeros);
    // The sums are 0 and -2, which give no usable scale, so both tables must come back unchanged.
    std::vector<int> negative = {5, -7};
    ProgressSink::NormalizeTo100(negative.data(), 2);
    EXPECT_EQ((std::vector<int>{5, -7}), negative);
    ProgressSink::NormalizeTo100(nullptr, 3);  // must not crash
}

// ------------------------------------------------------------ console meter

const std::string kScale = "0% |----|----|----|----|----|----|----|----|----|----| 100%\n   >";

// What the meter writes after the scale line: one "\b->" per 2 %, then one
// "\b=" per redraw at 100 %.
std::string Drawn(int moves, int endMarks) {
    // The scale already ends with the arrow head. Each move steps back over it, draws a dash in
    // its place and puts a new head one column further on. The ruler is 50 columns long from its
    // first bar to its last, so 50 moves reach 100 %.
    std::string text = kScale;
    for (int i = 0; i < moves; ++i) text += "\b->";
    for (int i = 0; i < endMarks; ++i) text += "\b=";
    return text;
}

// A runtime stream into memory that the meter writes to.
class CapturedStream {
public:
    // The stream keeps the addresses of buffer_ and size_ and writes to them later. Both must be
    // declared before stream_, or their initializers would run afterwards and wipe what
    // open_memstream stored.
    CapturedStream() : stream_(open_memstream(&buffer_, &size_)) {}
    ~CapturedStream() {
        // Closing comes first because it still updates the buffer, which then belongs to the
        // caller and has to be freed.
        fclose(stream_);
        free(buffer_);
    }
    FILE* stream() { return stream_; }
    std::string Text() {
        // The buffer pointer and the size are only up to date after a flush.
        fflush(stream_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    FILE* stream_;
};

// Scaled, these weights are 1, 37, 4, 7, 7, 37, 4 and 4. Their sum of 101 lets the rows below show
// that the meter stops at 100.
const int kInstallStages[] = {2, 50, 5, 10, 10, 50, 5, 5};
const int kTwoHalves[] = {50, 50};
const int kFourEqual[] = {1, 1, 1, 1};

// One scenario: drive makes the calls on a fresh meter, and the two numbers are the total output
// expected from them.
struct MeterRow {
    const char* name;
    std::function<void(TextProgressSink&)> drive;
    int moves;
    int endMarks;
};

TEST(TextProgressSink, DrawsTheArrowByteForByte) {
    const MeterRow rows[] = {
        {"a fresh meter shows the scale and the arrow", [](TextProgressSink&) {}, 0, 0},
        {"four equal stages, one step: 25 % draws to 24 %",
         [](TextProgressSink& sink) {
             sink.SetStages(kFourEqual, 4);
             // Each stage weighs 25 and has length 1, so one step completes it. A move stands for
             // 2 %, and 25 / 2 rounds down to 12.
             sink.Step(1);
         },
         12, 0},
        {"every stage length is 1 after SetStages",
         [](TextProgressSink& sink) {
             sink.SetStages(kTwoHalves, 2);
             sink.Step(1);
             // The second stage starts at 50 %, where the step already brought the arrow, so
             // nothing more is drawn.
             sink.NextStage();
         },
         25, 0},
        {"install stages run through end at 100 with one end mark",
         [](TextProgressSink& sink) {
             sink.SetStages(kInstallStages, 8);
             for (int stage = 0; stage < 8; ++stage) {
                 if (stage > 0) sink.NextStage();
                 sink.Step(1);
             }
         },
         50, 1},
        {"NextStage past the last stage and once more each redraw at 100",
         [](TextProgressSink& sink) {
             // The last step of the loop draws the first end mark, and the three calls after it
             // add one each, which makes 4.
             sink.SetStages(kInstallStages, 8);
             for (int stage = 0; stage < 8; ++stage) {
                 if (stage > 0) sink.NextStage();
                 sink.Step(1);
             }
             sink.NextStage();  // past the last stage: the sum of all weights
             sink.NextStage();  // already past: to 100
             sink.Step(0);      // the stage index stayed past the end
         },
         50, 4},
        {"NextStage while the last stage runs draws the sum of all weights",
         [](TextProgressSink& sink) {
             sink.SetStages(kInstallStages, 8);
             // Seven calls lead to the start of the last stage at 97 %, or 48 moves. The eighth
             // adds the last weight, and the sum of 101 is drawn as 100.
             for (int stage = 0; stage < 7; ++stage) sink.NextStage();
             sink.NextStage();
         },
         50, 1},
        {"steps within a stage of known length",
         [](TextProgressSink& sink) {
             sink.SetStages(kTwoHalves, 2);
             sink.SetCurrentStageLength(10);
             sink.Step(3);  // 15 %
             sink.Step(2);  // 25 %
         },
         12, 0},
        {"a stage of length 0 is complete at its next redraw",
         [](TextProgressSink& sink) {
             sink.SetStages(kTwoHalves, 2);
             // No step follows, so the 25 moves show that setting the length redraws by itself.
             sink.SetCurrentStageLength(0);
         },
         25, 0},
        {"steps beyond a stage's length pass its share but not 100",
         [](TextProgressSink& sink) {
             sink.SetStages(kTwoHalves, 2);
             // Three steps in a stage of length 1 come to 3 * 50 = 150 %, which is cut to 100.
             sink.Step(3);
         },
         50, 1},
        {"lengths alone serve as weights",
         [](TextProgressSink& sink) {
             const int lengths[] = {1, 3};  // weights 25, 75
             sink.SetStageLengths(lengths, 2);
             sink.Step(1);  // 25 %
             sink.NextStage();
             sink.Step(1);  // 25 + 75 / 3 = 50 %
         },
         25, 0},
        {"lengths keep weights set before them",
         [](TextProgressSink& sink) {
             const int lengths[] = {4, 4};
             sink.SetStages(kTwoHalves, 2);
             sink.SetStageLengths(lengths, 2);
             sink.Step(1);  // 12.5 rounds to 13, drawn to 12
         },
         6, 0},
        {"SetStages of the same count sets every length back to 1",
         [](TextProgressSink& sink) {
             const int lengths[] = {10, 10};
             sink.SetStageLengths(lengths, 2);
             // With the old length of 10 the step would reach only 5 % and draw 2 moves instead of
             // 25.
             sink.SetStages(kTwoHalves, 2);
             sink.Step(1);
         },
         25, 0},
        {"SetStages of another count replaces both tables",
         [](TextProgressSink& sink) {
             sink.SetStages(kTwoHalves, 2);
             sink.SetStages(kFourEqual, 4);
             sink.NextStage();
             sink.NextStage();
             sink.NextStage();              // the fourth stage: 75 %
             sink.SetCurrentStageLength(5); // within the new length table
             sink.Step(1);                  // 75 + 5 = 80 %
         },
         40, 0},
        {"refused tables change nothing",
         [](TextProgressSink& sink) {
             sink.SetStages(kTwoHalves, 2);
             // The step at the end still reaches 50 %, which proves that neither the weights nor
             // the lengths were touched.
             EXPECT_FALSE(sink.SetStages(nullptr, 2));
             EXPECT_FALSE(sink.SetStages(kFourEqual, 0));
             EXPECT_FALSE(sink.SetStageLengths(nullptr, 2));
             EXPECT_FALSE(sink.SetStageLengths(kFourEqual, -1));
             sink.Step(1);
         },
         25, 0},
        {"a length outside the table is ignored",
         [](TextProgressSink& sink) { EXPECT_TRUE(sink.SetCurrentStageLength(5)); }, 0, 0},
        {"Reset prints nothing and restarts the arrow's count",
         [](TextProgressSink& sink) {
             sink.SetStages(kTwoHalves, 2);
             sink.Step(1);  // 25 moves
             // The stream keeps the first 25 moves. Without the restart the meter would take the
             // arrow to be past 25 % already and draw nothing.
             EXPECT_TRUE(sink.Reset());
             sink.SetStages(kFourEqual, 4);
             sink.Step(1);  // 12 moves more, counted from 0 again
         },
         37, 0},
        {"messages print nothing",
         [](TextProgressSink& sink) { EXPECT_TRUE(sink.Message("copying")); }, 0, 0},
    };
    for (const MeterRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The stream is declared before the meter and so outlives it, which matters because the
        // meter writes a line end when it is destroyed. The text is read before that, so the rows
        // expect no line end.
        CapturedStream out;
        TextProgressSink sink(out.stream());
        row.drive(sink);
        EXPECT_EQ(Drawn(row.moves, row.endMarks), out.Text());
    }
}

TEST(TextProgressSink, DestructionEndsTheLine) {
    CapturedStream out;
    {
        TextProgressSink sink(out.stream());
        sink.SetStages(kFourEqual, 4);
        sink.Step(1);
    }
    EXPECT_EQ(Drawn(12, 0) + "\n", out.Text());
}

TEST(TextProgressSink, CannotBeCancelled) {
    CapturedStream out;
    TextProgressSink sink(out.stream());
    EXPECT_FALSE(sink.IsCancelled());
    EXPECT_TRUE(sink.SetStages(kTwoHalves, 2));
    EXPECT_TRUE(sink.Step(1));
    EXPECT_TRUE(sink.NextStage());
    // Running past the stage's length and then past the last stage is no reason to return false.
    EXPECT_TRUE(sink.Step(100));
    EXPECT_TRUE(sink.NextStage());
    EXPECT_TRUE(sink.NextStage());
    EXPECT_FALSE(sink.IsCancelled());
}

TEST(TextProgressSink, KeepsTheFlagUntilReset) {
    CapturedStream out;
    TextProgressSink sink(out.stream());
    EXPECT_EQ(0, sink.GetFlag());
    EXPECT_TRUE(sink.SetFlag(0xA5));
    EXPECT_EQ(0xA5, sink.GetFlag());
    sink.Reset();
    EXPECT_EQ(0, sink.GetFlag());
    EXPECT_EQ(kScale, out.Text());
}

// The interface is driven through its base, as the drivers do.
TEST(TextProgressSink, WorksThroughTheInterface) {
    CapturedStream out;
    {
        // The line end expected below is written by the derived destructor, so this also checks
        // that deleting through the base pointer reaches it.
        std::unique_ptr<ProgressSink> sink = std::make_unique<TextProgressSink>(out.stream());
        ASSERT_TRUE(sink->SetStages(kFourEqual, 4));
        ASSERT_TRUE(sink->Step(1));
    }
    EXPECT_EQ(Drawn(12, 0) + "\n", out.Text());
}

// Reads what fd 1 receives while the action runs.
std::string CaptureStandardOutput(const std::function<void()>& action) {
    // Text still buffered from before would otherwise end up in the pipe.
    fflush(stdout);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return "pipe failed";
    const int saved = dup(STDOUT_FILENO);
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[1]);
    // The pipe is read only after the action has finished, so the action must not write more than
    // the pipe can hold, or it would block.
    action();
    fflush(stdout);
    // This also closes the last write end of the pipe; while one stayed open, the read loop would
    // never see the end of the data.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    char chunk[256];
    ssize_t got = 0;
    while ((got = read(pipeEnds[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    close(pipeEnds[0]);
    return text;
}

TEST(TextProgressSink, WritesToStandardOutputWithoutAStream) {
    const std::string text = CaptureStandardOutput([] {
        // The meter is destroyed inside the action, so its line end is captured too.
        TextProgressSink sink;
        sink.SetStages(kTwoHalves, 2);
        sink.Step(1);
    });
    EXPECT_EQ(Drawn(25, 0) + "\n", text);
}

}  // namespace
