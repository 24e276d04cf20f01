#include "frontend/conversion_progress.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ferrule::frontend {
namespace {

using Stage = convert::Progress::Stage;

// One report as the build makes it, when it is seen, and what the progress then says.
struct Step {
  Stage stage;
  std::uint64_t bytesDone;
  std::uint64_t bytesToDo;
  double seconds;
  double fraction;
  std::optional<double> secondsLeft;
};

struct ProgressCase {
  const char* what;
  bool readsBack;
  std::vector<Step> steps;
};

constexpr double kShare = ConversionProgress::kReadBackShare;

// A ZIP of 1000 bytes, added in 4 s; with the read-back, its share of the work (250) follows.
const ProgressCase kCases[] = {
    {"read back: one bar across both stages, full only at the end",
     true,
     {
         {Stage::Adding, 0, 1000, 0.0, 0.0, std::nullopt},
         // Less than a second gone: no pace yet.
         {Stage::Adding, 200, 1000, 0.5, 200 / 1250.0, std::nullopt},
         {Stage::Adding, 400, 1000, 2.0, 400 / 1250.0, 850 * 2.0 / 400},
         // Every byte added: the read-back's share is still to go, at the adding's pace.
         {Stage::Adding, 1000, 1000, 4.0, 1000 / 1250.0, 250 * 4.0 / 1000},
         {Stage::Verifying, 0, 1000, 4.0, 1000 / 1250.0, kShare * 1000 * 4.0 / 1000},
         // Half a second into the read-back: still the adding's pace.
         {Stage::Verifying, 100, 1000, 4.5, (1000 + kShare * 100) / 1250.0, kShare * 900 * 4.0 / 1000},
         // A second into it and more: its own pace.
         {Stage::Verifying, 500, 1000, 6.0, (1000 + kShare * 500) / 1250.0, 500 * 2.0 / 500},
         // A report of the adding seen late changes nothing.
         {Stage::Adding, 1000, 1000, 6.0, (1000 + kShare * 500) / 1250.0, 500 * 2.0 / 500},
         {Stage::Done, 1000, 1000, 7.0, 1.0, 0.0},
     }},
    {"read back, some files skipped: the bar goes on from where the adding left it",
     true,
     {
         {Stage::Adding, 1000, 1000, 2.0, 1000 / 1250.0, 250 * 2.0 / 1000},
         {Stage::Verifying, 0, 600, 2.0, 1000 / (1000 + kShare * 600), kShare * 600 * 2.0 / 1000},
         {Stage::Verifying, 600, 600, 3.5, 1.0, 0.0},
         {Stage::Done, 1000, 1000, 3.5, 1.0, 0.0},
     }},
    {"not read back: the adding is all the work",
     false,
     {
         {Stage::Adding, 400, 1000, 2.0, 0.4, 600 * 2.0 / 400},
         {Stage::Adding, 1000, 1000, 5.0, 1.0, 0.0},
         {Stage::Done, 1000, 1000, 5.0, 1.0, 0.0},
     }},
    {"nothing to add: no pace, full at the end",
     true,
     {
         {Stage::Adding, 0, 0, 2.0, 0.0, std::nullopt},
         {Stage::Verifying, 0, 0, 2.0, 0.0, std::nullopt},
         {Stage::Done, 0, 0, 2.0, 1.0, 0.0},
     }},
};

TEST(ConversionProgress, OneFractionAndOneTimeLeftAcrossTheStages) {
  for (const ProgressCase& run : kCases) {
    SCOPED_TRACE(run.what);
    ConversionProgress progress(run.readsBack);
    double last = 0;
    for (const Step& step : run.steps) {
      SCOPED_TRACE(step.seconds);
      convert::Progress report;
      report.stage = step.stage;
      report.bytesDone = step.bytesDone;
      report.bytesToDo = step.bytesToDo;
      progress.update(report, step.seconds);
      EXPECT_DOUBLE_EQ(progress.fraction(), step.fraction);
      EXPECT_GE(progress.fraction(), last);
      last = progress.fraction();
      ASSERT_EQ(progress.secondsLeft().has_value(), step.secondsLeft.has_value());
      if (step.secondsLeft) {
        EXPECT_DOUBLE_EQ(*progress.secondsLeft(), *step.secondsLeft);
      }
    }
  }
}

// The same report given again later, as a window's clock does between reports: the time left grows with
// the time it takes, the fraction stays.
TEST(ConversionProgress, TheTimeLeftFollowsTheClockBetweenReports) {
  ConversionProgress progress(false);
  convert::Progress report;
  report.bytesDone = 500;
  report.bytesToDo = 1000;
  progress.update(report, 1.0);
  EXPECT_DOUBLE_EQ(progress.secondsLeft().value_or(-1), 1.0);
  progress.update(report, 3.0);
  EXPECT_DOUBLE_EQ(progress.secondsLeft().value_or(-1), 3.0);
  EXPECT_DOUBLE_EQ(progress.fraction(), 0.5);
}

}  // namespace
}  // namespace ferrule::frontend
