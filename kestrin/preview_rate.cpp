// The preview decode stage's conversion of a source's pictures to the
// engine's 30 frames per second: the 33/33/34 ms step, the table of source
// rates that are dropped or repeated by fixed patterns, and the conversion
// by time stamps for rates that are no whole number.
#include <cmath>
#include <initializer_list>

#include "container/media_info_probe.h"
#include "preview_decoder.h"

namespace {

bool Near(float r, float value) { return std::fabs(r - value) <= 0.001f; }

bool InList(float r, std::initializer_list<float> list) {
  for (float v : list) {
    if (Near(r, v)) return true;
  }
  return false;
}

struct RateRow {
  float rate;
  uint16_t a, b;
};
// Source rates that are dropped or repeated to 30 frames per second, with the
// two counters each pattern is built from. Every row averages exactly 30
// frames per second (1.5 repeats each picture 20 times, 16.5 shows 9 of 11
// pictures twice, 100 shows 6 of 20 pictures).
constexpr RateRow kRateTable[] = {
    {1.5f, 1, 19},   {2.5f, 1, 11},   {3, 1, 9},       {3.75f, 1, 7},   {4.5f, 3, 2},    {5, 1, 5},
    {6, 1, 4},       {6.25f, 5, 4},   {7.5f, 1, 3},    {9, 3, 2},       {10, 1, 2},      {10.5f, 7, 2},
    {12, 2, 1},      {12.5f, 5, 2},   {13.5f, 9, 1},   {15, 1, 1},      {16.5f, 11, 9}, {17.5f, 7, 5},
    {18, 3, 2},      {20, 2, 1},      {21, 7, 3},      {22.5f, 3, 1},   {24, 4, 1},      {25, 5, 1},
    {25.5f, 17, 3},  {27, 9, 1},      {27.5f, 11, 1},  {28.5f, 19, 1},  {30, 1, 0},      {32.5f, 13, 1},
    {33, 11, 1},     {35, 7, 1},      {36, 6, 1},      {37.5f, 5, 1},   {39, 13, 3},     {40, 4, 1},
    {42, 7, 2},      {42.5f, 17, 5},  {45, 3, 1},      {47.5f, 19, 7},  {48, 8, 3},      {50, 5, 2},
    {51, 17, 7},     {54, 9, 4},      {57, 19, 9},     {60, 2, 1},      {66, 11, 6},     {72, 12, 7},
    {78, 13, 8},     {84, 14, 9},     {90, 3, 2},      {96, 16, 11},    {100, 20, 13},    {102, 17, 12},
    {108, 18, 13},   {114, 19, 14},   {120, 4, 3},     {132, 22, 17},   {144, 24, 19},   {156, 26, 21},
    {168, 28, 23},   {180, 6, 5},     {192, 32, 27},   {204, 34, 29},   {216, 36, 31},   {228, 38, 33},
    {240, 8, 7},     {264, 44, 39},   {288, 48, 43},   {312, 52, 47},   {336, 56, 51},   {360, 12, 11},
    {384, 64, 59},   {408, 68, 63},   {432, 72, 67},   {456, 76, 71},   {480, 16, 15},
};
static_assert(sizeof(kRateTable) / sizeof(kRateTable[0]) == 77, "77 source rates");

// Mode 1: 0 drops the picture, 1 shows it once.
uint32_t DropCount(KstRateRecord* c, float r) {
  if (c->f == 0) {
    c->f = 1;
    c->p = 1;
    return 1;
  }
  if (InList(r, {60, 90, 120, 180, 240, 360, 480})) {
    if (++c->g == c->b) {
      c->g = 0;
      c->f = 0;
    }
    return 0;
  }
  if (InList(r, {32.5f, 33, 35, 36, 37.5f, 40, 45})) {
    if (c->f + 1 < c->a) {
      ++c->f;
      return 1;
    }
    c->f = 0;
    return 0;
  }
  if (InList(r, {42,  48,  54,  66,  72,  78,  84,  96,  100, 102, 108, 114, 132, 144,
                 156, 168, 192, 204, 216, 228, 264, 288, 312, 336, 384, 408, 432, 456})) {
    if (c->q == 0 && c->s == 0) {
      c->q = 5;
      c->s = static_cast<uint16_t>(c->a / 5);
    }
    if (c->p + 1 == c->a) {
      const uint32_t result = c->f < c->q ? 1 : 0;
      c->g = c->f = c->p = c->k = 0;
      return result;
    }
    ++c->p;
    if (c->k == c->b) {
      ++c->f;
      return 1;
    }
    if (c->g >= c->s) {
      c->g = 0;
      ++c->f;
      return 1;
    }
    ++c->g;
    ++c->k;
    return 0;
  }
  if (InList(r, {39, 42.5f})) {
    if (++c->p == c->a) {
      c->p = c->f = 0;
      return 1;
    }
    if (c->f < 3) {
      ++c->f;
      return 1;
    }
    c->f = 1;
    return 0;
  }
  if (InList(r, {47.5f, 51})) {
    if (++c->p == c->a) {
      c->p = c->f = 0;
      return 0;
    }
    if (c->p == 2 || (Near(r, 51) && c->p == 3)) {
      if (Near(r, 47.5f)) ++c->f;
      return 0;
    }
    if (c->f < 3) {
      ++c->f;
      return 1;
    }
    c->f = 1;
    return 0;
  }
  if (InList(r, {50, 57})) {
    if (++c->p == c->a) {
      c->p = c->f = 0;
      return 0;
    }
    return c->p % 2 == 0 ? 1 : 0;
  }
  return 1;
}

// Mode 2: how many times the picture is output.
uint32_t RepeatCount(KstRateRecord* c, float r) {
  if (InList(r, {1.5f, 2.5f, 3, 3.75f, 5, 6, 7.5f, 10, 15})) return c->b + 1u;
  if (InList(r, {20, 22.5f, 24, 25, 27, 27.5f, 28.5f})) {
    if (c->f == 0) c->f = 1;
    if (c->f == c->a) {
      c->f = 1;
      return 1;
    }
    if (c->f == 1) {
      c->f = 2;
      return 2;
    }
    ++c->f;
    return 1;
  }
  // Runs of `run` pictures shown `many` times, then pictures shown `few`
  // times until f reaches `wrap` (12.5 and 6.25).
  auto cycle = [c](uint16_t run, uint32_t many, uint32_t few, uint16_t wrap) -> uint32_t {
    if (c->f == 0) c->f = 1;
    if (c->f < run) {
      ++c->f;
      return many;
    }
    if (++c->f == wrap) c->f = 1;
    return few;
  };
  if (Near(r, 12.5f)) return cycle(4, 2, 3, 6);
  if (Near(r, 6.25f)) return cycle(5, 5, 4, 6);
  if (Near(r, 9)) {
    if (c->f == 0) c->f = 1;
    if (c->f < 3) {
      ++c->f;
      return 3;
    }
    c->f = 1;
    return 4;
  }
  if (Near(r, 12)) {
    if (c->f == 0) {
      c->f = 1;
      return 2;
    }
    c->f = 0;
    return 3;
  }
  if (InList(r, {16.5f, 17.5f, 18, 21, 25.5f})) {
    if (c->f == 0) c->f = 1;
    if (c->f <= c->b) {
      ++c->f;
      return 2;
    }
    if (++c->f == c->a + 1) c->f = 0;
    return 1;
  }
  if (Near(r, 4.5f) || Near(r, 10.5f)) {
    const uint16_t run = Near(r, 4.5f) ? 3 : 7;
    if (c->f == 0) c->f = 1;
    if (c->f < run) {
      ++c->f;
      return Near(r, 4.5f) ? 7 : 3;
    }
    c->f = 0;
    return Near(r, 4.5f) ? 6 : 2;
  }
  if (Near(r, 13.5f)) {
    if (c->f == 0) c->f = 1;
    if (c->f < 8) {
      ++c->f;
      return 2;
    }
    if (++c->f == c->a + 1) c->f = 0;
    return 3;
  }
  return 1;
}

}  // namespace

uint32_t KstPeekStep(const KstStepState& state) {
  if (!state.started) return 0;
  if (state.last == 0 || state.last == 34) return 33;
  return state.run == 2 ? 34 : 33;
}

uint32_t KstNextStep(KstStepState* s) {
  if (!s->started) {
    s->started = 1;
    return 0;
  }
  if (s->last == 0 || s->last == 34) {
    s->last = 33;
    s->run = 1;
  } else if (s->run == 2) {
    s->last = 34;
    s->run = 1;
  } else {
    s->last = 33;
    s->run = 2;
  }
  return s->last;
}

float KstEffectiveRate(uint32_t frameRate, float speed) {
  const float thousandths = static_cast<float>(frameRate) * speed * 1000.0f;
  return static_cast<float>(static_cast<uint32_t>(thousandths)) / 1000.0f;
}

void KstMakeRateRecord(KstRateRecord* record, float r) {
  *record = KstRateRecord{};
  record->rate = static_cast<uint16_t>(r);
  for (const RateRow& row : kRateTable) {
    if (!Near(r, row.rate)) continue;
    if (!Near(r, 30)) {
      record->mode = r > 30 ? 1 : 2;
      record->a = row.a;
      record->b = row.b;
    }
    return;
  }
}

uint32_t KstConversionCount(KstRateRecord* record, float r) {
  switch (record->mode) {
    case 1:
      return DropCount(record, r);
    case 2:
      return RepeatCount(record, r);
    default:
      return 1;
  }
}

uint32_t KstKeepWithTimeStamps(const KstStampState& state, const KstStepState& step, uint32_t clock, uint32_t time,
                               uint32_t copies) {
  if (copies == 0 || state.speed <= 0) return copies;
  const double at = state.timelineStart + (static_cast<double>(time) - state.sourceStart) / state.speed;
  const double first = static_cast<double>(clock) + KstPeekStep(step);
  // A frame of the timeline is 33.3 ms, and both the clock and the pictures'
  // times are whole milliseconds: a picture exactly one frame behind (a
  // writer that left one picture's place empty, as behind a sound's encoder
  // delay) reads up to 34 ms behind and keeps its one copy; the clip's
  // pictures then follow one for one.
  return at - first > 34 ? copies + 1 : copies;
}

uint32_t KstFramesBefore(const KstStampState& state, const KstStepState& step, uint32_t clock, uint32_t time,
                         uint32_t end) {
  if (state.speed <= 0) return 0;
  const double at = state.timelineStart + (static_cast<double>(time) - state.sourceStart) / state.speed;
  constexpr double kHalfFrame = 1000.0 / 60;
  KstStepState s = step;
  uint32_t c = clock, n = 0;
  while (c + KstPeekStep(s) < end && at - (c + KstPeekStep(s)) > kHalfFrame) {
    c += KstNextStep(&s);
    ++n;
  }
  return n;
}

bool KstConvertsByTimeStamps(float sourceRate) {
  return sourceRate > 0 && std::fabs(sourceRate - std::round(sourceRate)) > 0.001f;
}

float KstOwnRate(uint32_t frames, uint32_t durationMs, float nominal) {
  if (frames == 0 || durationMs == 0 || nominal <= 0) return 0;
  const double measured = frames * 1000.0 / durationMs;
  // A duration cut to whole milliseconds moves the measured rate by up to
  // nominal / durationMs; half as much again leaves room for rounding.
  const double tolerance = 1.5 * nominal / durationMs;
  if (std::fabs(measured - nominal) <= tolerance) return 0;
  // A rate that the nominal one does not stand for is none of the pictures'
  // own: the duration holds time without pictures too (a video track that
  // starts late, after an empty edit).
  if (media::CMediaInfoProbe::NominalFrameRate(static_cast<float>(measured)) != nominal) return 0;
  return static_cast<float>(measured);
}

uint32_t KstStampCount(const KstStampState& state, const KstStepState& step, uint32_t clock, uint32_t time) {
  if (state.rate <= 0 || state.speed <= 0) return 1;
  // The picture covers the timeline up to half a picture after its own time.
  const double at = (static_cast<double>(time) - state.sourceStart) / state.speed;
  const double until = at + 500.0 / state.rate;
  KstStepState s = step;
  uint32_t c = clock, n = 0;
  while (n < 1000) {
    const uint32_t next = c + KstPeekStep(s);
    if (static_cast<double>(next) - state.timelineStart >= until) break;
    c += KstNextStep(&s);
    ++n;
  }
  return n;
}

