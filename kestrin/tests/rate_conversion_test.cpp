// Conversion of source pictures to the 30 frames-per-second timeline: the
// table's drop and repeat patterns, and conversion by time stamps for the
// rates that are not whole numbers.
#include "preview_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<uint32_t> Counts(uint32_t frameRate, float speed, int pictures) {
  const float r = KstEffectiveRate(frameRate, speed);
  KstRateRecord record;
  KstMakeRateRecord(&record, r);
  std::vector<uint32_t> counts;
  for (int i = 0; i < pictures; ++i) counts.push_back(KstConversionCount(&record, r));
  return counts;
}

TEST(RateConversion, PatternsOfWholeRates) {
  using V = std::vector<uint32_t>;
  struct Case {
    uint32_t frameRate;
    float speed;
    V counts;
  } cases[] = {
      {25, 1.0f, {2, 1, 1, 1, 1, 2, 1, 1, 1, 1}},
      {60, 1.0f, {1, 0, 1, 0, 1, 0}},
      {60, 0.5f, {1, 1, 1, 1}},  // taken as 30
      {48, 1.0f, {1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1}},
      {15, 1.0f, {2, 2, 2}},
      {30, 1.0f, {1, 1, 1}},
      {29, 1.0f, {1, 1, 1}},  // not in the table: every picture once
      {120, 1.0f, {1, 0, 0, 0, 1, 0, 0, 0}},
      {50, 1.0f, {1, 1, 0, 1, 0, 1, 1, 0, 1, 0}},
      {10, 1.0f, {3, 3}},
      {25, 0.5f, {2, 2, 2, 3, 3, 2, 2, 2, 3, 3}},  // 12.5
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Counts(c.frameRate, c.speed, static_cast<int>(c.counts.size())), c.counts)
        << c.frameRate << " at " << c.speed;
  }
}

// Whatever the source rate and speed, the table's patterns keep the timeline
// at 30 frames per second: two minutes of pictures give two minutes of frames.
TEST(RateConversion, EveryTableRateAveragesThirtyFramesPerSecond) {
  const float rates[] = {1.5f, 2.5f,  3,     3.75f, 4.5f, 5,     6,    6.25f, 7.5f, 9,    10,  10.5f, 12,  12.5f,
                         13.5f, 15,   16.5f, 17.5f, 18,   20,    21,   22.5f, 24,   25,   25.5f, 27,  27.5f, 28.5f,
                         30,   32.5f, 33,    35,    36,   37.5f, 39,   40,    42,   42.5f, 45, 47.5f, 48,  50,
                         51,   54,    57,    60,    66,   72,    78,   84,    90,   96,   100, 102,   108, 114,
                         120,  132,   144,   156,   168,  180,   192,  204,   216,  228,  240, 264,   288, 312,
                         336,  360,   384,   408,   432,  456,   480};
  for (float r : rates) {
    KstRateRecord record;
    KstMakeRateRecord(&record, r);
    EXPECT_EQ(record.mode, r == 30 ? 0 : (r > 30 ? 1 : 2)) << r;
    uint64_t frames = 0;
    const int pictures = static_cast<int>(std::lround(r * 120));
    for (int i = 0; i < pictures; ++i) frames += KstConversionCount(&record, r);
    EXPECT_NEAR(static_cast<double>(frames), 30.0 * 120, 3) << r;
  }
}

// Pictures at a whole rate, converted by the table with the time-stamp check:
// the check adds nothing to a clip whose time stamps match its rate, and keeps
// a 59.94 clip reported as 60 with its sound over ten minutes.
TEST(RateConversion, TableKeepsWithTheTimeStamps) {
  struct Case {
    uint32_t frameRate;
    double trueRate;
    bool adds;
  } cases[] = {{60, 60, false},  {25, 25, false},  {50, 50, false},        {120, 120, false},
               {24, 24, false},  {10, 10, false},  {15, 15, false},        {240, 240, false},
               {30, 30, false},  {60, 60000.0 / 1001, true}};
  for (const Case& c : cases) {
    const float r = KstEffectiveRate(c.frameRate, 1.0f);
    KstRateRecord table, checked;
    KstMakeRateRecord(&table, r);
    KstMakeRateRecord(&checked, r);
    KstStepState step{};
    KstNextStep(&step);  // a slice's start: the first frame one step after its place
    const uint32_t place = 1000;
    KstStampState anchor{0, place, 0, 1.0f};
    uint32_t clock = place;
    bool added = false;
    double largest = 0;
    const int pictures = static_cast<int>(600 * c.trueRate);
    for (int i = 0; i < pictures; ++i) {
      const uint32_t time = static_cast<uint32_t>(i * 1000 / c.trueRate);
      const uint32_t plain = KstConversionCount(&table, r);
      const uint32_t n = KstKeepWithTimeStamps(anchor, step, clock, time, KstConversionCount(&checked, r));
      added = added || n != plain;
      for (uint32_t k = 0; k < n; ++k) {
        clock += KstNextStep(&step);
        largest = std::max(largest, static_cast<double>(place) + time - clock);
      }
    }
    EXPECT_EQ(added, c.adds) << c.trueRate;
    // At most a frame ahead of the sound: 33.3 ms, and a millisecond either
    // way for the whole-ms times of the clock and the pictures.
    EXPECT_LE(largest, 35.0) << c.trueRate;
  }
}

TEST(RateConversion, StepsOfThirtyFramesPerSecond) {
  KstStepState step{};
  const uint32_t expected[] = {0, 33, 33, 34, 33, 33, 34, 33};
  for (uint32_t e : expected) {
    EXPECT_EQ(KstPeekStep(step), e);
    EXPECT_EQ(KstNextStep(&step), e);
  }
}

// Pictures at 23.976, 29.97 and 59.94 frames per second (time stamps in whole
// milliseconds, as the sessions give them) over ten minutes: each frame of the
// 30-fps timeline shows the picture nearest to it in time, so the pictures
// never drift from the sound. The clock starts either on the first frame
// (after a seek) or one step later (at a slice's start).
TEST(RateConversion, NonWholeRatesFollowTheirTimeStamps) {
  struct Case {
    double rate;
    float speed;
    bool started;
  } cases[] = {{24000.0 / 1001, 1.0f, false}, {30000.0 / 1001, 1.0f, false}, {60000.0 / 1001, 1.0f, true},
               {30000.0 / 1001, 1.0f, true},  {30000.0 / 1001, 2.0f, false}, {24000.0 / 1001, 0.5f, true}};
  for (const Case& c : cases) {
    ASSERT_TRUE(KstConvertsByTimeStamps(static_cast<float>(c.rate)));
    const uint32_t start = 5000, clockStart = 90000;
    KstStepState step{};
    if (c.started) KstNextStep(&step);
    KstStampState state{start, clockStart, static_cast<float>(c.rate) * c.speed, c.speed};
    uint32_t clock = clockStart;
    const double period = 1000.0 / c.rate / c.speed;  // timeline ms between pictures
    std::vector<uint32_t> times;
    for (int i = 0; i < static_cast<int>(600 * c.rate); ++i) {
      times.push_back(start + static_cast<uint32_t>(std::lround(i * 1000.0 / c.rate)));
    }
    size_t frames = 0, worst = 0;
    double largest = 0;
    for (size_t i = 0; i < times.size(); ++i) {
      const uint32_t n = KstStampCount(state, step, clock, times[i]);
      for (uint32_t k = 0; k < n; ++k) {
        clock += KstNextStep(&step);
        ++frames;
        // Where this picture lies on the timeline, against the frame's time.
        const double at = clockStart + (times[i] - start) / c.speed;
        const double off = std::fabs(at - clock);
        if (off > largest) largest = off, worst = frames;
      }
    }
    EXPECT_LE(largest, period / 2 + 1.5) << c.rate << " x" << c.speed << " at frame " << worst;
    // The frames reach to half a picture past the last one.
    const double covered = (times.back() - start) / c.speed + period / 2 + (c.started ? 0 : 33.4);
    EXPECT_NEAR(static_cast<double>(frames), covered * 30 / 1000, 1.5) << c.rate << " x" << c.speed;
  }
  EXPECT_FALSE(KstConvertsByTimeStamps(30.0f));
  EXPECT_FALSE(KstConvertsByTimeStamps(25.0f));
  EXPECT_FALSE(KstConvertsByTimeStamps(0.0f));
}

}  // namespace

// A clip's own rate beside its nominal one: the camera rates that the nominal
// rate stands for are told apart from whole rates whose duration was cut to
// whole milliseconds; clips too short to tell, and whole rates, keep 0.
TEST(RateConversion, OwnRateOfClipsWithANominalRate) {
  struct Case {
    uint32_t frames, durationMs;
    float nominal, own;
  } cases[] = {
      {360, 12012, 30, 30000.0f / 1001},   // 29.97
      {18000, 600600, 30, 30000.0f / 1001},
      {288, 12012, 25, 24000.0f / 1001},   // 23.976
      {36, 1502, 25, 23.968f},             // 1.5 s of 23.976: tells
      {120, 2002, 60, 59.94f},             // 59.94
      {30, 1001, 30, 0},                   // one second of 29.97: too short to tell
      {61, 2033, 30, 0},                   // 30, the duration cut from 2033.3 ms
      {59, 2360, 25, 0},                   // 25
      {300, 10000, 30, 0},
      {50, 2500, 25, 0},                   // 2 s of 25 behind an empty edit of 0.5 s
      {0, 1000, 30, 0},
      {30, 0, 30, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(KstOwnRate(c.frames, c.durationMs, c.nominal), c.own, 0.001) << c.frames << " in " << c.durationMs;
  }
}

// The black frames in front of a run's first picture that lies later than
// the run's start: every 30-fps frame more than half a frame before the
// picture's place, none past the slice's end, at other speeds as far as
// the picture lies on the timeline.
TEST(RateConversion, FramesBeforeALateFirstPicture) {
  struct Case {
    uint32_t sourceStart, timelineStart, time;
    float speed;
    uint32_t end, frames;
  } cases[] = {
      {0, 0, 0, 1, 3000, 0},        // on time
      {0, 0, 16, 1, 3000, 0},       // within half a frame of the run's first frame
      {0, 0, 17, 1, 3000, 1},       // nearer the second frame
      {0, 0, 120, 1, 3000, 4},      // MPEG-4 with B-VOPs in AVI: shown from the frame at 133
      {0, 0, 500, 1, 3000, 15},     // behind an empty edit of 0.5 s
      {0, 5000, 500, 1, 8000, 15},  // the same slice later on the timeline
      {200, 0, 500, 1, 3000, 9},    // a slice that begins inside the empty edit
      {0, 0, 500, 2, 3000, 8},      // at twice the speed: 250 ms on the timeline
      {0, 0, 500, 1, 100, 3},       // a slice that ends before the picture
  };
  for (const Case& c : cases) {
    const KstStampState state{c.sourceStart, c.timelineStart, 25, c.speed};
    EXPECT_EQ(KstFramesBefore(state, KstStepState{}, c.timelineStart, c.time, c.end), c.frames)
        << c.time << " from " << c.sourceStart << " at x" << c.speed;
  }
  // A run that has begun: the next frame lies a step after the clock.
  KstStepState step{};
  uint32_t clock = 0;
  clock += KstNextStep(&step);
  EXPECT_EQ(KstFramesBefore(KstStampState{0, 0, 25, 1}, step, clock, 120, 3000), 3u);
}
