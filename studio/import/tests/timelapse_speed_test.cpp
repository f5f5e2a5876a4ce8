#include <gtest/gtest.h>

#include "TimelapseSpeed.h"

namespace {

// Steps from 1X: '-' one step down, '+' one step up; after each step the
// label and the final movie's length.
struct Step {
  char press;
  const char* label;
  int duration;
};

TEST(TimelapseSpeed, WorkedExamples) {
  const struct {
    int pictures;
    int duration1x;
    std::vector<Step> steps;
  } cases[] = {
      {300, 10000, {{'+', "2X", 5000}, {'+', "4X", 2500}, {'+', "4X", 2500}}},
      {300, 10000, {{'-', "1/2X", 20000}, {'-', "1/4X", 40000}, {'-', "1/4X", 40000}}},
      {20, 666, {{'+', "2X", 333}}},
      {20, 666, {{'-', "1/2X", 1000}, {'-', "1/4X", 3000}, {'+', "1/2X", 1000}, {'+', "1X", 1000}, {'+', "2X", 500}}},
      {32, 1066, {{'-', "1/2X", 1000}}},
      {33, 1100, {{'-', "1/2X", 2200}, {'+', "1X", 1100}}},
  };
  for (const auto& c : cases) {
    TimelapseSpeed s;
    s.SetPictureCount(c.pictures);
    EXPECT_EQ(s.duration(), c.duration1x) << c.pictures;
    EXPECT_EQ(s.Label(), "1X");
    std::string trail;
    for (const Step& step : c.steps) {
      trail += step.press;
      const bool limit = step.press == '+' ? s.speed() >= 4 : s.speed() <= 0.25f;
      EXPECT_EQ(step.press == '+' ? s.StepUp() : s.StepDown(), !limit) << c.pictures << trail;
      EXPECT_EQ(s.Label(), step.label) << c.pictures << trail;
      EXPECT_EQ(s.duration(), step.duration) << c.pictures << trail;
    }
  }
}

TEST(TimelapseSpeed, ShownTimes) {
  const struct {
    int pictures;
    int stepsUp;  // negative: steps down
    int previewMs;
    const char* played;
    const char* total;
  } cases[] = {
      {300, 2, 8000, "00:02", "00:02"},
      {300, -2, 1000, "00:04", "00:40"},
      {3, 0, 50, "00:00", "00:01"},
      {300, 1, 4000, "00:02", "00:05"},
      {30 * 3700, 0, 3700000, "01:01:40", "01:01:40"},
  };
  for (const auto& c : cases) {
    TimelapseSpeed s;
    s.SetPictureCount(c.pictures);
    for (int i = 0; i < c.stepsUp; ++i) s.StepUp();
    for (int i = 0; i > c.stepsUp; --i) s.StepDown();
    EXPECT_EQ(TimelapseSpeed::FormatTime(s.FinalMilliseconds(c.previewMs) / 1000), c.played) << c.pictures;
    EXPECT_EQ(TimelapseSpeed::FormatTime(s.TotalSeconds()), c.total) << c.pictures;
  }
}

}  // namespace
