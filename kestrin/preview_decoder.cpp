#include "preview_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "container/media_info_probe.h"
#include "formats/chroma_planes.h"
#include "play_state.h"
#include "kst_memory.h"
#include "kst_util.h"
#include "photo_range.h"

namespace {

constexpr uint32_t kSilenceBytes = 1280;
constexpr uint32_t kLargestFrame = 0x2000000;
constexpr uint32_t kNearEdgeMs = 1000;
// Pictures further apart than this (and than four pictures' time) leave a
// hole in a slice.
constexpr uint32_t kLargestGapMs = 250;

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

float SpeedOf(const KstSliceEntry& slice) { return slice.speed == 0.0f ? 1.0f : slice.speed; }

bool Valid(const KstSliceEntry* slice) { return slice && slice->magic == kKstSliceMagic; }

bool IsFrontTail(const KstSliceEntry* slice) {
  return slice->path && std::strstr(slice->path, "FrontTailEffect") != nullptr;
}

// The source time that a slice's timeline position stands for: its in-point,
// or one second later when the previous slice dissolves into it (that second
// is shown during the dissolve).
uint32_t SliceBase(const KstSliceEntry& slice) {
  return slice.inPoint + (slice.transitionIn == 2 ? kKstDissolveMs : 0);
}

// Half the time between two pictures of a video slice, whole ms; 0 for a
// photo or an unknown rate.
uint32_t HalfPicture(const KstSliceEntry& slice) {
  const float rate = slice.ownRate > 0 ? slice.ownRate : static_cast<float>(slice.frameRate);
  if (slice.isPicture || rate <= 0) return 0;
  return static_cast<uint32_t>(500.0f / rate);
}

// The time one picture of a video slice lasts, whole ms (at least 1); 0 for
// a photo.
uint32_t PictureMs(const KstSliceEntry& slice) {
  const float rate = slice.ownRate > 0 ? slice.ownRate : static_cast<float>(slice.frameRate);
  if (slice.isPicture) return 0;
  return rate > 0 ? static_cast<uint32_t>(1000.0f / rate) + 1 : 1000;
}

}  // namespace

// ---------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------

CPreviewDecoder::CPreviewDecoder() {
  Plat_InitLock(&mainLock_);
  Plat_InitLock(&audioLock_);
  Plat_InitLock(&errorLock_);
}

CPreviewDecoder::~CPreviewDecoder() {
  Release();
  Plat_DeleteLock(&mainLock_);
  Plat_DeleteLock(&audioLock_);
  Plat_DeleteLock(&errorLock_);
}

uint32_t CPreviewDecoder::Init(const KstDecoderWiring& wiring) {
  Release();
  state_ = 0;
  previous_ = 0;
  idle_ = 1;
  sliceFinished_ = 1;
  overlapDone_ = 1;
  go_ = 1;
  seekPending_ = 0;
  stopping_ = 0;
  main_ = overlapConversion_ = Conversion{};
  main_.lastRate = 1.0f;
  videoClock_ = 0;
  audioClock_ = 0;
  staged_.clear();
  overlapClock_ = 0;
  step_ = overlapStep_ = KstStepState{};
  wiring_ = wiring;
  if (wiring_.nextSliceVideo) wiring_.nextSliceVideo->AddListener(&wake_);
  {
    std::lock_guard<std::mutex> hold(endLock_);
    ++run_;
    endSent_ = false;
  }
  trackEnded_ = 0;
  mainIndex_ = 0;
  handOver_ = false;
  if (MakeSessions() != KST_OK) {
    Release();
    return KST_ERR_RESOURCE;
  }
  const int priority = PLAT_PRIORITY_HIGHEST;
  thread_ = Plat_CreateThread(&priority, &CPreviewDecoder::ThreadMain, this);
  if (!thread_) {
    Release();
    return KST_ERR_DECODER;
  }
  return KST_OK;
}

uint32_t CPreviewDecoder::Release() {
  // The thread ends at its next turn; callbacks drop what still comes.
  state_ = kKstIdle;
  stopping_ = 1;
  wake_.Notify();
  for (CFramePool* pool : {wiring_.decodedVideo, wiring_.decodedAudio, wiring_.nextSliceVideo}) {
    if (pool) pool->Interrupt();
  }
  if (thread_) {
    Plat_WaitThread(thread_);
    Plat_CloseThreadHandle(thread_);
    thread_ = nullptr;
  }
  // The dissolve's watcher stops a session: it ends before they go.
  JoinWatcher();
  DestroySessions();
  handOver_ = false;
  KstFree(silence_);
  silence_ = nullptr;
  silenceSize_ = 0;
  {
    PlatScopedLock hold(&mainLock_);
    current_.Reset();
    next_.Reset();
  }
  if (wiring_.nextSliceVideo) wiring_.nextSliceVideo->RemoveListener(&wake_);
  stopping_ = 0;
  return KST_OK;
}

uint32_t CPreviewDecoder::SessionCount() const {
  return (sessions_[0] ? 1u : 0u) + (sessions_[1] ? 1u : 0u) + (picture_ ? 1u : 0u);
}

uint32_t CPreviewDecoder::MakeSessions() {
  if (SessionCount() == 3) return KST_OK;
  GRV_HANDLE made[3] = {sessions_[0], sessions_[1], picture_};
  const int kinds[3] = {GRV_SESSION_VIDEO_FILE, GRV_SESSION_VIDEO_FILE, GRV_SESSION_PICTURE};
  bool ok = true;
  for (int i = 0; i < 3; ++i) {
    if (!made[i]) ok = ok && (made[i] = GRV_CreateHandle(kinds[i])) != nullptr;
  }
  if (!ok) {
    // Only the handles made here go; those the stage held stay.
    const GRV_HANDLE held[3] = {sessions_[0], sessions_[1], picture_};
    for (int i = 0; i < 3; ++i) {
      if (made[i] && made[i] != held[i]) GRV_DestroyHandle(made[i]);
    }
    return KST_ERR_RESOURCE;
  }
  // Each video file session asks how far its run may shed (only the
  // library's own sessions take the question).
  for (uint32_t i = 0; i < 2; ++i) GRV_SetNeedCallback(made[i], &CPreviewDecoder::NeedCallback, &sessionUsers_[i]);
  PlatScopedLock hold(&mainLock_);
  sessions_[0] = made[0];
  sessions_[1] = made[1];
  picture_ = made[2];
  return KST_OK;
}

uint32_t CPreviewDecoder::NeedCallback(void* user) {
  const CallbackUser* from = static_cast<CallbackUser*>(user);
  return from->stage->NeededSource(from->index);
}

uint32_t CPreviewDecoder::NeededSource(uint32_t index) {
  const CKstPlayClock* clock = playClock_;
  if (!clock || index > 1 || state_ != kKstPlaying || hold_ != kHoldNone || !clock->Started()) return 0;
  NeedMap map;
  {
    std::lock_guard<std::mutex> hold(needLock_);
    map = needMap_[index];
  }
  if (map.speed <= 0) return 0;
  // A picture decoded now reaches the screen a little later: one the clock
  // will have passed by then is late.
  const double due = clock->Now() + kShedLeadMs;
  if (due <= map.timelineStart) return 0;
  const double source = map.sourceStart + (due - map.timelineStart) * map.speed;
  const uint32_t needed = source >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(source);
  {
    std::lock_guard<std::mutex> hold(needLock_);
    if (needed > lastSource_[index]) {
      behind_[index] = true;
      asked_[index] = std::max(asked_[index], needed);
    }
  }
  return needed;
}

void CPreviewDecoder::CatchUp(uint32_t index, const KstStampState& stamps, uint32_t sourceTime, uint32_t* clock,
                              KstStepState* step) {
  if (index > 1) return;
  {
    std::lock_guard<std::mutex> hold(needLock_);
    lastSource_[index] = sourceTime;
  }
  if (!behind_[index] || stamps.speed <= 0 || sourceTime < stamps.sourceStart) return;
  const double at = stamps.timelineStart + (static_cast<double>(sourceTime) - stamps.sourceStart) / stamps.speed;
  // The next frame lands within a frame before the picture's place.
  constexpr double kFrameMs = 34;
  while (*clock + KstPeekStep(*step) + kFrameMs < at) *clock += KstNextStep(step);
}

void CPreviewDecoder::SetNeedMap(uint32_t index, const KstStampState& stamps) {
  if (index > 1) return;
  std::lock_guard<std::mutex> hold(needLock_);
  needMap_[index] = NeedMap{stamps.sourceStart, stamps.timelineStart, stamps.speed};
}

void CPreviewDecoder::CloseSessions() {
  if (state_ != kKstStopped) return;
  // The stop joined the dissolve's watcher and stopped every run; nothing
  // calls back any more.
  JoinWatcher();
  DestroySessions();
  // A picture taken into video range belongs to a run that is over.
  std::vector<uint8_t>().swap(photo_);
  std::vector<uint8_t>().swap(overlapPhoto_);
}

void CPreviewDecoder::DestroySessions() {
  GRV_HANDLE handles[3];
  {
    // A turn of the thread that started before the stop finds no session
    // (StartSlice looks under this lock).
    PlatScopedLock hold(&mainLock_);
    handles[0] = sessions_[0].exchange(nullptr);
    handles[1] = sessions_[1].exchange(nullptr);
    handles[2] = picture_.exchange(nullptr);
  }
  // Outside the lock: a session's callbacks take it until its worker ends.
  for (GRV_HANDLE handle : handles) {
    if (!handle) continue;
    GRV_Stop(handle);
    GRV_DestroyHandle(handle);
  }
}

uint32_t CPreviewDecoder::SetOutputFormat(const KstOutputFormat& format) {
  format_ = format;
  if (format_.sampleRate == 0) {
    format_.sampleRate = 44100;
    format_.bits = 16;
  }
  return KST_OK;
}

uint32_t CPreviewDecoder::SetErrorCallback(KST_ErrorCallback callback, void* user) {
  // Not the main lock: a frame callback holds it while it waits for room.
  PlatScopedLock hold(&errorLock_);
  errorCallback_ = callback;
  errorUser_ = user;
  return KST_OK;
}

uint32_t CPreviewDecoder::SetClocks(uint32_t sliceNumber, uint32_t sliceTime) {
  if (!wiring_.video) return KST_ERR_CALLORDER;
  uint32_t time = 0;
  if (!wiring_.video->SliceToTime(&time, sliceNumber, sliceTime)) return KST_ERR_PARAMETER;
  PlatScopedLock hold(&audioLock_);
  videoClock_ = time;
  audioClock_ = time;
  staged_.clear();
  return KST_OK;
}

uint32_t CPreviewDecoder::SetState(uint32_t state) {
  uint32_t result = KST_OK;
  // Every state that decodes needs the sessions a settled stop gave back.
  if (state != kKstStopped && state != kKstIdle && MakeSessions() != KST_OK) return KST_ERR_DECODER;
  // A paused seek's hold lasts through the seek's own play and the pause
  // after it; any other state ends it (the waiting frames go on or, at a
  // stop or seek, are dropped).
  if (state == kKstPlaying && hold_ == kHoldArmed) {
    hold_ = kHoldShowing;
  } else if (state != kKstPaused) {
    hold_ = kHoldNone;
  }
  switch (state) {
    case kKstPlaying:
      GRV_Pause(MainSession(), 0);
      GRV_Pause(picture_, 0);
      break;
    case kKstPaused:
      // The pause that ends a paused seek's own play leaves the run to its
      // hold: pausing its session as well would stop it wherever the worker
      // happens to be (mid-way through feeding the next picture when
      // decoding is slow), so where the run stops would depend on timing.
      if (hold_ != kHoldShowing) GRV_Pause(MainSession(), 1);
      GRV_Pause(picture_, 1);
      break;
    case kKstStopped:
      result = StopAll();
      if (result == KST_OK) ResetAfterStop();
      break;
    case kKstSeeking:
      result = StopAll();
      break;
    default:
      break;
  }
  if (result != KST_OK) return result;
  previous_ = state_.load();
  state_ = state;
  if (state != kKstSeeking) go_ = 1;
  // A frame put waiting for room hears of the new state (a paused run drops
  // its sound rather than wait).
  for (CFramePool* pool : {wiring_.decodedVideo, wiring_.decodedAudio}) {
    if (pool) pool->Interrupt();
  }
  wake_.Notify();
  return KST_OK;
}

uint32_t CPreviewDecoder::StopAll() {
  go_ = 0;
  {
    // An end-of-stream frame of this run is in the pools before the flush
    // below, or never put.
    std::lock_guard<std::mutex> hold(endLock_);
    ++run_;
    endSent_ = false;
    trackEnded_ = 0;
    runBroken_ = 0;
  }
  wake_.Notify();
  stopping_ = 1;
  for (CFramePool* pool : {wiring_.decodedVideo, wiring_.decodedAudio, wiring_.nextSliceVideo}) {
    if (pool) pool->Reset();
  }
  {
    // A turn of the thread that saw the go flag before it was cleared may be
    // starting a slice's run or its dissolve's, under the main lock (which a
    // frame callback waiting for room gives up now that the pools are
    // emptied). Once it has, the stop below ends that run too; a later turn
    // looks at the flag under the lock and starts none. A run started after
    // the stop would go on decoding the old place and end, stopped by the
    // thread or by itself, as if its file had given out.
    PlatScopedLock hold(&mainLock_);
  }
  JoinWatcher();  // the cleared go flag makes it stop the dissolve's session
  // Both video file sessions: a dissolve's run handed over meanwhile is the
  // current slice's now.
  GRV_Stop(sessions_[0]);
  GRV_Stop(sessions_[1]);
  handOver_ = false;
  // Sessions given back by an earlier stop have nothing to stop.
  const GRV_HANDLE picture = picture_;
  const int pictureStop = picture ? GRV_Stop(picture) : GRV_OK;
  // A frame that was being put while the pools were emptied is gone with the
  // sessions' stop; empty them once more so nothing of the old place is left.
  for (CFramePool* pool : {wiring_.decodedVideo, wiring_.decodedAudio, wiring_.nextSliceVideo}) {
    if (pool) pool->Reset();
  }
  stopping_ = 0;
  if (pictureStop != 0) return KST_ERR_DECODER;
  sliceFinished_ = 1;
  overlapDone_ = 1;
  seekPending_ = 0;
  trackEnded_ = 0;
  wake_.Notify();
  return KST_OK;
}

void CPreviewDecoder::ResetAfterStop() {
  GRV_Stop(MainSession());
  GRV_Stop(picture_);
  {
    PlatScopedLock hold(&mainLock_);
    current_.Reset();
    main_ = Conversion{};
    step_ = KstStepState{};
    videoClock_ = 0;
  }
  if (wiring_.video) wiring_.video->ClearCursor();
  {
    PlatScopedLock hold(&audioLock_);
    audioClock_ = 0;
    staged_.clear();
    soundRun_ = SoundRun{};
  }
  JoinWatcher();
}

uint32_t CPreviewDecoder::Seek(uint32_t time, bool holdAfterFirst) {
  if (!wiring_.video) return KST_ERR_DECODER;
  PlatScopedLock hold(&mainLock_);
  if (!wiring_.video->FindByTime(&current_, time)) return KST_ERR_DECODER;
  holdReached_ = false;
  hold_ = holdAfterFirst ? kHoldArmed : kHoldNone;
  const KstSliceEntry& slice = *current_.get();
  const double offset = (static_cast<double>(time) - slice.position) * SpeedOf(slice);
  seekPosition_ = SliceBase(slice) + static_cast<uint32_t>(offset);
  videoClock_ = time;
  {
    PlatScopedLock audio(&audioLock_);
    audioClock_ = time;
    staged_.clear();
    soundRun_ = SoundRun{};
  }
  step_.started = 0;
  seekPending_ = 1;
  {
    std::lock_guard<std::mutex> end(endLock_);
    trackEnded_ = 0;
    endSent_ = false;
  }
  wake_.Notify();
  return KST_OK;
}

void CPreviewDecoder::JoinWatcher() {
  if (!watcher_) return;
  Plat_WaitThread(watcher_);
  Plat_CloseThreadHandle(watcher_);
  watcher_ = nullptr;
}

bool CPreviewDecoder::Stopping() const {
  const uint32_t state = state_;
  return state == kKstIdle || state == kKstStopped || stopping_;
}

void CPreviewDecoder::RaiseError(uint32_t code) {
  runBroken_ = 1;
  PlatScopedLock hold(&errorLock_);
  if (errorCallback_) errorCallback_(code, errorUser_);
}

void CPreviewDecoder::CheckFile(const KstSliceEntry& slice) {
  PlatFile file = slice.path ? Plat_OpenFile(slice.path, PLAT_FILE_READ) : nullptr;
  if (!file) {
    RaiseError(KST_ERR_DEMUXER);
    return;
  }
  Plat_CloseFile(file);
}

// ---------------------------------------------------------------------------
// The decode thread

unsigned CPreviewDecoder::ThreadMain(void* self) {
  static_cast<CPreviewDecoder*>(self)->Run();
  return 0;
}

void CPreviewDecoder::Run() {
  uint32_t retry = 0, transition = 0, first = 1;
  for (;;) {
    // Whatever changes after the mark wakes the wait below.
    const uint64_t mark = wake_.Mark();
    if (!Turn(&retry, &transition, &first)) break;
    wake_.WaitFrom(mark);
  }
}

void CPreviewDecoder::MarkSliceFinished() {
  sliceFinished_ = 1;
  wake_.Notify();
}

void CPreviewDecoder::SendEnd() {
  uint64_t run;
  {
    std::lock_guard<std::mutex> hold(endLock_);
    if (!go_ || !trackEnded_ || endSent_) return;
    run = run_;
    endSent_ = true;
  }
  {
    // The sound of the last slice goes before the end.
    PlatScopedLock audio(&audioLock_);
    PutStagedSound();
  }
  KstFrameHeader h{};
  h.valid = 1;
  h.marks = runBroken_ ? kKstMarkEnd | kKstMarkBroken : kKstMarkEnd;
  h.timelineTime = videoClock_;
  for (CFramePool* pool : {wiring_.decodedVideo, wiring_.decodedAudio}) {
    if (!pool) continue;
    h.mediaCode = pool == wiring_.decodedVideo ? kKstMediaVideo : kKstMediaAudio;
    for (;;) {
      const uint64_t generation = pool->Generation();
      {
        std::lock_guard<std::mutex> hold(endLock_);
        if (run != run_ || Stopping()) return;
        if (FrameSlot* slot = pool->GetWritableSlot()) {
          std::memcpy(slot->header, &h, sizeof h);
          slot->headerLength = sizeof h;
          slot->dataLength = 0;
          slot->kind = 1;  // never the frame shown last
          pool->CommitSlot();
          break;
        }
      }
      pool->WaitWritable(generation);
    }
  }
}

bool CPreviewDecoder::Turn(uint32_t* retry, uint32_t* transition, uint32_t* first) {
  const uint32_t state = state_;
  if (state == kKstIdle) return false;
  if (state == kKstConstructed || state == kKstStopped || !wiring_.video) return true;
  if (!go_) {
    idle_ = 1;
    *retry = 0;
    return true;
  }
  idle_ = 0;
  CSliceTrack* track = wiring_.video;

  if (!sliceFinished_) {
    // While a slice decodes, its dissolve into the next one is started (and
    // retried until the previous dissolve has been taken).
    PlatScopedLock hold(&mainLock_);
    KstSliceEntry* slice = current_.get();
    if (!slice) return true;
    if (*retry == 1 || (slice->transitionOut != *transition && slice->transitionOut == 2)) {
      *transition = slice->transitionOut;
      dissolveOut_ = DissolvesIntoNext(*slice);
      *retry = !dissolveOut_ || OpenNextSlice() == KST_OK ? 0 : 1;
    } else if (Valid(slice) && IsFrontTail(slice) && *first == 1) {
      // The opening clip dissolves into the first clip of the edit, once.
      KstSliceRef after;
      if (track->GetAt(&after, slice->number + 1) && Valid(after.get()) && !IsFrontTail(after.get())) {
        *transition = slice->transitionOut;
        *retry = OpenNextSlice() == KST_OK ? 0 : 1;
        *first = 0;
      }
    }
    return true;
  }

  // GRV_Stop fails only for a handle that is not the library's.
  if (GRV_Stop(MainSession()) != 0 || GRV_Stop(picture_) != 0) return true;
  if (track->GetCount() == 0) return true;
  if (*retry == 1 && dissolveWaits_) {
    // The slice's run ended before its dissolve was due (a file cut short):
    // the dissolve's run starts now, so the dissolve still has its partner.
    PlatScopedLock hold(&mainLock_);
    if (dissolveOut_) *retry = OpenNextSlice(true) == KST_OK ? 0 : 1;
  }
  // A dissolve's run is handed over only once it has given the dissolve's
  // last picture: a slow run taken on earlier would drop the pictures it
  // still had to give, and the dissolve would end without its partner. The
  // run's callback or its end wakes the thread; a seek or stop does not wait.
  if (handOver_ && !handOverReady_ && overlapDone_ == 0 && !seekPending_) return true;
  if (!StartSlice(retry, transition) && trackEnded_) SendEnd();
  return true;
}

bool CPreviewDecoder::StartSlice(uint32_t* retry, uint32_t* transition) {
  CSliceTrack* track = wiring_.video;
  PlatScopedLock hold(&mainLock_);
  // A stop or seek that came during this turn: it stops nothing started
  // after it, and a stop gave the sessions back.
  if (!go_ || !MainSession() || !picture_) return false;
  uint32_t start;
  bool handedOver = false;
  if (seekPending_) {
    // The place a seek chose.
    seekPending_ = 0;
    start = seekPosition_;
  } else {
    KstSliceEntry* before = track->Cursor();
    if (!track->FindByTime(&current_, 0xFFFFFFFFu) || current_.get() == before) {
      // The last slice has been decoded.
      trackEnded_ = 1;
      return false;
    }
    start = SliceBase(*current_.get());
    videoClock_ = current_->position;
    // The slice's first picture lands on its place, as its sound does.
    step_ = KstStepState{};
    handedOver = TakeHandOver(current_.get());
  }
  // A dissolve's run that is not this slice's (the track was edited, or a
  // seek came) is not waited for.
  if (!handedOver && handOver_) CancelHandOver();
  KstSliceEntry* slice = current_.get();
  if (!slice) return false;
  trackEnded_ = 0;
  if (handedOver) {
    // The dissolve's session is the current slice's now: the other one is
    // free for this slice's own dissolve.
    mainIndex_ = handOverIndex_;
    handOver_ = false;
    overlapDone_ = 1;
  }
  dissolveOut_ = DissolvesIntoNext(*slice);
  runStart_ = videoClock_;
  if (dissolveOut_) *retry = OpenNextSlice() == KST_OK ? 0 : 1;
  *transition = slice->transitionOut;
  sliceBase_ = SliceBase(*slice);
  sliceEnd_ = sliceBase_ + slice->duration;
  runFloor_ = handedOver ? sliceBase_ : 0;
  runPictures_ = 0;
  runLastPicture_ = 0;
  runDamaged_ = false;
  SetSoundRun(slice);
  tailKept_ = false;
  {
    std::lock_guard<std::mutex> need(needLock_);
    asked_[mainIndex_] = 0;
  }
  // A fresh conversion: the start of the range lands on the clock.
  main_ = Conversion{};
  main_.stamps.sourceStart = start;
  main_.stamps.timelineStart = videoClock_;
  input_ = GRV_INPUT_PARAM{};
  input_.path = slice->path;
  // The session decodes from the key picture before the start and hands
  // over the pictures from the start on. Asked from half a picture earlier,
  // it hands over the picture nearest the start too, which is the one the
  // timeline shows there.
  input_.start = start - std::min(HalfPicture(*slice), start - sliceBase_);
  input_.end = sliceEnd_;
  input_.callback = &CPreviewDecoder::MainCallback;
  input_.user = &mainUser_;
  input_.audio = 1;
  input_.keyFramesOnly = 0;
  input_.motion = slice->motion;
  sliceFinished_ = 0;
  if (handedOver) {
    // Its frames past the dissolve, waiting, go on as this slice's.
    GRV_Pause(MainSession(), state_ == kKstPaused ? 1 : 0);
    wake_.Notify();
    return true;
  }
  if (!slice->isPicture) {
    input_.callback = &CPreviewDecoder::SessionCallback;
    input_.user = &sessionUsers_[mainIndex_];
    ++videoRuns_;
    // The run before is stopped: a picture it still handed over after a
    // look at the count is not this run's.
    picturesTaken_ = 0;
    // Nothing kept from a run handed over earlier belongs to this one (the
    // session is stopped; the lock is never taken under the main lock).
    heldSound_[mainIndex_].clear();
    SetNeedMap(mainIndex_, KstStampState{});
    behind_[mainIndex_] = false;
  }
  if (GRV_InputParam(slice->isPicture ? picture_.load() : MainSession(), &input_) != GRV_OK) {
    // Nothing will come from this slice: it counts as finished so the next
    // one starts, and the caller learns of it.
    RaiseError(KST_ERR_DEMUXER);
    MarkSliceFinished();
  }
  return true;
}

// A dissolve goes into the next slice, and only when that slice takes it in
// (the track gives none to a slice too short for one). A picture marked for
// a dissolve whose partner never comes would hold the compose stage up.
bool CPreviewDecoder::DissolvesIntoNext(const KstSliceEntry& slice) {
  if (slice.transitionOut != 2 || !wiring_.video) return false;
  KstSliceRef next;
  return wiring_.video->GetAt(&next, slice.number + 1) && next->transitionIn == 2;
}

bool CPreviewDecoder::DissolveDue() {
  const KstSliceEntry* slice = current_.get();
  if (!slice || state_ == kKstExporting) return true;
  const uint32_t end = slice->position + static_cast<uint32_t>(slice->duration / static_cast<double>(SpeedOf(*slice)));
  const uint32_t latest = end > kKstDissolveMs + kDissolveLeadMs ? end - kKstDissolveMs - kDissolveLeadMs : 0;
  const uint32_t from = std::min(runStart_ + kDissolveAfterMs, latest);
  // Set before the look at the clock: a picture that moves the clock past
  // `from` meanwhile wakes the thread.
  dissolveFrom_ = from;
  dissolveWaits_ = true;
  if (videoClock_ < from) return false;
  dissolveWaits_ = false;
  return true;
}

uint32_t CPreviewDecoder::OpenNextSlice(bool now) {
  // Not while a stop or seek is under way (see StartSlice).
  if (overlapDone_ != 1 || !go_) return 1;
  if (!now && !DissolveDue()) return 1;
  if (wiring_.nextSliceVideo && wiring_.nextSliceVideo->GetFilledCount() > 0) return 1;
  JoinWatcher();
  overlapDone_ = 0;
  std::memset(overlapHeader_.extra.flags, 0, sizeof(overlapHeader_.extra.flags));
  const int priority = PLAT_PRIORITY_HIGHEST;
  watcher_ = Plat_CreateThread(&priority, &CPreviewDecoder::WatcherMain, this);
  if (!watcher_) {
    overlapDone_ = 1;
    wake_.Notify();
    return KST_ERR_DECODER;
  }
  const KstSliceEntry* slice = current_.get();
  if (!slice || !wiring_.video->GetAt(&next_, slice->number + 1)) {
    overlapDone_ = 1;
    wake_.Notify();
    return KST_OK;
  }
  const KstSliceEntry& next = *next_.get();
  // A video file slice whose own range begins where the dissolve's second
  // ends is decoded on by the same run: handed over when this slice has
  // ended, it goes on as the next slice's own, which decodes nothing twice.
  dissolveEnd_ = next.inPoint + kKstDissolveMs;
  const bool handOver = !next.isPicture && SliceBase(next) == dissolveEnd_;
  overlapInput_ = GRV_INPUT_PARAM{};
  overlapInput_.path = next.path;
  overlapInput_.start = next.inPoint;
  overlapInput_.end = handOver ? dissolveEnd_ + next.duration : dissolveEnd_;
  overlapInput_.callback = &CPreviewDecoder::SessionCallback;
  handOverIndex_ = 1 - mainIndex_;
  overlapInput_.user = &sessionUsers_[handOverIndex_];
  if (handOver) {
    overlapInput_.audio = 1;
    overlapInput_.motion = next.motion;
  }
  handOverReady_ = false;
  handOver_ = handOver;
  // The session is idle: nothing of it calls back (and the lock is not
  // taken under the main lock, which the callbacks take under it).
  heldSound_[handOverIndex_].clear();
  SetNeedMap(handOverIndex_, KstStampState{});
  behind_[handOverIndex_] = false;
  {
    std::lock_guard<std::mutex> need(needLock_);
    asked_[handOverIndex_] = 0;
  }
  ++videoRuns_;
  overlapClock_ = next.position - kKstDissolveMs;
  overlapFirst_ = 0;
  overlapStep_ = KstStepState{};  // the first picture lands on the dissolve's start
  overlapConversion_ = Conversion{};
  overlapConversion_.stamps.sourceStart = next.inPoint;
  overlapConversion_.stamps.timelineStart = overlapClock_;
  if (GRV_InputParam(OverlapSession(), &overlapInput_) != GRV_OK) {
    handOver_ = false;
    overlapDone_ = 1;
    wake_.Notify();
  }
  return KST_OK;
}

unsigned CPreviewDecoder::WatcherMain(void* self) {
  static_cast<CPreviewDecoder*>(self)->Watch();
  return 0;
}

void CPreviewDecoder::Watch() {
  for (;;) {
    const uint64_t mark = wake_.Mark();
    const uint32_t state = state_;
    if (state == kKstIdle || state == kKstStopped || !go_ || overlapDone_ != 0) break;
    wake_.WaitFrom(mark);
  }
  overlapDone_ = 1;
  // The dissolve's session; after a hand-over the other one, whose run has
  // ended.
  GRV_Stop(OverlapSession());
}

bool CPreviewDecoder::TakeHandOver(KstSliceEntry* slice) {
  if (!handOver_ || !slice || next_.get() != slice || overlapDone_ != 0 || !go_) return false;
  // The run decodes the slice as it stands (it may have been edited since).
  return !slice->isPicture && slice->path && overlapInput_.path && std::strcmp(slice->path, overlapInput_.path) == 0 &&
         overlapInput_.start == slice->inPoint && dissolveEnd_ == SliceBase(*slice) &&
         overlapInput_.end == dissolveEnd_ + slice->duration;
}

void CPreviewDecoder::CancelHandOver() {
  handOver_ = false;
  // Its waiting frames are dropped; the watcher stops the run.
  overlapDone_ = 1;
  wake_.Notify();
}

bool CPreviewDecoder::AwaitHandOver(uint32_t index) {
  for (;;) {
    const uint64_t mark = wake_.Mark();
    if (Stopping() || !go_) return false;
    if (!handOver_) return mainIndex_ == index;
    wake_.WaitFrom(mark);
  }
}

// ---------------------------------------------------------------------------
// Frame callbacks

int CPreviewDecoder::MainCallback(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  CPreviewDecoder* stage = static_cast<CallbackUser*>(user)->stage;
  const uint8_t* bytes = data ? static_cast<const uint8_t*>(*data) : nullptr;
  const uint32_t count = length && *length > 0 ? static_cast<uint32_t>(*length) : 0;
  return stage->OnMainFrame(info, bytes, count);
}

int CPreviewDecoder::OnMainFrame(GRV_FRAME_INFOR* info, const uint8_t* data, uint32_t length) {
  if (info && info->kind == GRV_FRAME_PCM16) return OnMainSound(*info, data, length);
  PlatScopedLock hold(&mainLock_);
  const KstSliceEntry* slice = current_.get();
  if (!info) {
    // End of the run. A file that went away meanwhile is reported, and so
    // is a run that ended short of the slice's end (a file damaged in the
    // middle stops its decoding there).
    if (!data && length == 0) {
      if (Valid(slice)) CheckFile(*slice);
      if (Valid(slice) && !stopping_) CheckRunReachedEnd(*slice);
      if (Valid(slice) && !stopping_ && !runDamaged_) HoldTailPicture(*slice);
      MarkSliceFinished();
    }
    return 0;
  }
  if (stopping_ || !slice) return 0;
  // The dissolve's second of a run handed over early (its last pictures and
  // their sound still on the way when the slice before ended) is dropped:
  // the dissolve has moved on, and the slice begins after it.
  if (info->time < runFloor_ && !info->last) return 0;
  if (info->kind == GRV_FRAME_YUV420 && data && length > 0) CheckPictureGap(*slice, info->time);
  // The slice covers its range up to, not including, its end: the session
  // also hands over what is stamped at the end and the first picture past
  // it (marked last), and both belong to what follows on the timeline. The
  // frame marked last still ends the slice.
  const bool inside = info->time < sliceEnd_;
  if (inside && data && length > 0 && info->kind == GRV_FRAME_YUV420) {
    VideoFrame(*slice, *info, data, length);
    KeepTailPicture(*slice, *info, data, length);
  }
  if (info->last) MarkSliceFinished();
  return 0;
}

int CPreviewDecoder::OnMainSound(const GRV_FRAME_INFOR& info, const uint8_t* data, uint32_t length) {
  {
    PlatScopedLock audio(&audioLock_);
    const SoundRun& run = soundRun_;
    if (stopping_ || !run.valid) return 0;
    // As for the pictures: the dissolve's second of a run handed over early
    // is dropped, and the slice covers its range up to its end.
    if (info.time < run.floor && !info.last) return 0;
    if (info.time < run.end && data && length > 0) AudioFrame(run.slice, run.base, info, data, length);
  }
  if (info.last) MarkSliceFinished();
  return 0;
}

void CPreviewDecoder::SetSoundRun(const KstSliceEntry* slice) {
  PlatScopedLock audio(&audioLock_);
  soundRun_ = SoundRun{};
  if (!slice) return;
  soundRun_.slice = *slice;
  // Only the slice's numbers are read; its buffers stay the track's.
  soundRun_.slice.path = soundRun_.slice.tempPath = soundRun_.slice.text = nullptr;
  soundRun_.slice.data = nullptr;
  soundRun_.slice.prev = soundRun_.slice.next = nullptr;
  soundRun_.base = sliceBase_;
  soundRun_.end = sliceEnd_;
  soundRun_.floor = runFloor_;
  soundRun_.valid = true;
}

// A file damaged in the middle gives its pictures up to the damage and, in
// a stream that finds its way again (program and transport streams), on
// from a later picture: the pictures leave a gap of far more than a picture's
// time. The decoding that goes on cannot fill it: the slice has a hole.
void CPreviewDecoder::CheckPictureGap(const KstSliceEntry& slice, uint32_t time) {
  const uint32_t pictureMs = PictureMs(slice);
  if (pictureMs == 0) return;
  const uint32_t gap = std::max(4 * pictureMs, kLargestGapMs);
  if (runPictures_ > 0 && time > runLastPicture_ + gap && time <= sliceEnd_ && !ShedPast(runLastPicture_)) {
    ReportDamage(slice, time);
  }
  if (runPictures_ == 0 || time > runLastPicture_) runLastPicture_ = time;
  ++runPictures_;
}

// A run whose pictures ended before the slice's end, by more than the last
// picture's own time, ended at damage in the file (its decoder failed, or the
// file's data ran out before its index did). A run that gave no picture is
// measured from the start of the range it was given: a seek into the last
// picture's time of a clip that ends with its file asks for a range that
// begins after that picture, and the file has nothing in it to give.
void CPreviewDecoder::CheckRunReachedEnd(const KstSliceEntry& slice) {
  const uint32_t pictureMs = PictureMs(slice);
  if (pictureMs == 0) return;
  const uint32_t slack = std::max(2 * pictureMs, 100u);
  const uint32_t reached = runPictures_ ? runLastPicture_ : input_.start;
  if (static_cast<uint64_t>(reached) + slack < sliceEnd_ && !ShedPast(reached)) ReportDamage(slice, reached);
}

void CPreviewDecoder::KeepTailPicture(const KstSliceEntry& slice, const GRV_FRAME_INFOR& info, const uint8_t* data,
                                      uint32_t length) {
  const uint32_t pictureMs = PictureMs(slice);
  // Only the pictures that CheckRunReachedEnd would let end the run.
  if (pictureMs == 0 || info.time < runLastPicture_ ||
      static_cast<uint64_t>(info.time) + std::max(2 * pictureMs, 100u) < sliceEnd_) {
    return;
  }
  try {
    tailPicture_.assign(data, data + length);
  } catch (const std::bad_alloc&) {
    tailKept_ = false;
    return;
  }
  tailInfo_ = info;
  tailKept_ = true;
}

void CPreviewDecoder::HoldTailPicture(const KstSliceEntry& slice) {
  if (!tailKept_) return;
  tailKept_ = false;
  const uint32_t pictureMs = PictureMs(slice);
  if (pictureMs == 0 || static_cast<uint64_t>(tailInfo_.time) + pictureMs >= sliceEnd_) return;
  GRV_FRAME_INFOR info = tailInfo_;
  info.time = sliceEnd_ - pictureMs;
  VideoFrame(slice, info, tailPicture_.data(), static_cast<uint32_t>(tailPicture_.size()));
}

bool CPreviewDecoder::ShedPast(uint32_t time) {
  std::lock_guard<std::mutex> need(needLock_);
  return asked_[mainIndex_] > time;
}

void CPreviewDecoder::ReportDamage(const KstSliceEntry& slice, uint32_t time) {
  if (runDamaged_) return;
  runDamaged_ = true;
  KstDebugLog("preview: %s is damaged near %u ms", slice.path ? slice.path : "", time);
  RaiseError(KST_ERR_DECODER);
}

uint32_t CPreviewDecoder::CopiesOf(Conversion* c, const KstStepState& step, uint32_t clock,
                                   const KstSliceEntry& slice, const GRV_FRAME_INFOR& info) {
  const float speed = SpeedOf(slice);
  // A clip whose reported rate stands for another (29.97 as 30) goes by the
  // time stamps of its pictures, at their own rate, so it never drifts.
  float sourceRate = info.rate.frameRate > 0 ? info.rate.frameRate : static_cast<float>(slice.frameRate);
  if (slice.ownRate > 0) sourceRate = slice.ownRate;
  if (slice.ownRate > 0 || KstConvertsByTimeStamps(sourceRate)) {
    const float r = sourceRate * speed;
    if (std::fabs(c->lastRate - r) > 0.001f) {
      if (c->lastRate != 0) {
        // The speed changed within the slice: go on from this picture.
        c->stamps.sourceStart = info.time;
        c->stamps.timelineStart = clock + KstPeekStep(step);
      }
      c->lastRate = r;
      c->stamps.rate = r;
      c->stamps.speed = speed;
    }
    return KstStampCount(c->stamps, step, clock, info.time);
  }
  const float r = KstEffectiveRate(slice.frameRate, speed);
  if (std::fabs(c->lastRate - r) > 0.001f) {
    if (c->lastRate != 0) {
      c->stamps.sourceStart = info.time;
      c->stamps.timelineStart = clock + KstPeekStep(step);
    }
    c->lastRate = r;
    c->stamps.speed = speed;
    KstMakeRateRecord(&c->record, r);
  }
  return KstKeepWithTimeStamps(c->stamps, step, clock, info.time, KstConversionCount(&c->record, r));
}

void CPreviewDecoder::VideoFrame(const KstSliceEntry& slice, const GRV_FRAME_INFOR& info, const uint8_t* data,
                                 uint32_t length) {
  if (slice.isPicture || slice.fullRange) data = InVideoRange(info, data, length, &photo_);
  KstFrameHeader& h = videoHeader_;
  std::memset(h.extra.flags, 0, sizeof(h.extra.flags));
  h.transition = 0;
  if (info.time - slice.inPoint < kNearEdgeMs) {
    h.extra.flags[2] = 1;
    if (slice.transitionIn == 1) h.transition = 1;
  } else if (sliceEnd_ - info.time <= kNearEdgeMs) {
    // The last second: the pictures from end - 1000 up to the end.
    h.extra.flags[3] = 1;
    h.transition = slice.transitionOut == 2 && !dissolveOut_ ? 0 : slice.transitionOut;
  }
  h.valid = 1;
  h.sliceNumber = slice.number;
  h.mediaCode = kKstMediaVideo;
  h.sourceTime = info.time;
  h.sliceTime = info.time - slice.inPoint;
  h.outputTime = 0;
  h.rate.frameRate = 30.0f;
  h.width = info.width;
  h.height = info.height;
  h.rotation = slice.rotation;  // turned by the compose stage
  uint32_t clock = videoClock_;
  CatchUp(mainIndex_, main_.stamps, info.time, &clock, &step_);
  videoClock_ = clock;
  if (dissolveWaits_ && clock >= dissolveFrom_) {
    // The slice's dissolve may start now: the thread starts its run.
    dissolveWaits_ = false;
    wake_.Notify();
  }
  // A slice gives no picture at or past its end on the timeline: a rate
  // conversion that repeats pictures would otherwise round up there.
  const uint32_t end = slice.position + static_cast<uint32_t>(slice.duration / static_cast<double>(SpeedOf(slice)));
  // The run's first picture keeps its own place: a video track that starts
  // later than the run (after an empty edit, or after its sound) shows black
  // up to it, as players show nothing there. (Photos have no times of their
  // own.)
  if (!main_.placed && !slice.isPicture) {
    main_.placed = true;
    main_.stamps.speed = SpeedOf(slice);
    const uint32_t frames = KstFramesBefore(main_.stamps, step_, videoClock_, info.time, end);
    const uint8_t* black = frames ? KstBlackPicture(info.width, info.height, &black_) : nullptr;
    for (uint32_t i = 0; black && i < frames; ++i) {
      videoClock_ += KstNextStep(&step_);
      h.timelineTime = videoClock_;
      PutRetrying(wiring_.decodedVideo, black, static_cast<uint32_t>(black_.size()), h, false);
      if (hold_ != kHoldNone) holdReached_ = true;
      if (state_ == kKstExporting) {
        PlatScopedLock audio(&audioLock_);
        FillSilence(slice);
      }
    }
  }
  const uint32_t copies = CopiesOf(&main_, step_, videoClock_, slice, info);
  SetNeedMap(mainIndex_, main_.stamps);
  for (uint32_t i = 0; i < copies && videoClock_ + KstPeekStep(step_) < end; ++i) {
    videoClock_ += KstNextStep(&step_);
    h.timelineTime = videoClock_;
    PutRetrying(wiring_.decodedVideo, data, length, h, false);
    if (hold_ != kHoldNone) holdReached_ = true;
    if (state_ == kKstExporting) {
      PlatScopedLock audio(&audioLock_);
      FillSilence(slice);
    }
  }
}

// The samples of a photo and of a JPEG-coded clip (MJPEG) are full range;
// the stages and the movie are video range.
const uint8_t* CPreviewDecoder::InVideoRange(const GRV_FRAME_INFOR& info, const uint8_t* data, uint32_t length,
                                             std::vector<uint8_t>* buffer) {
  const size_t w = info.width, h = info.height;
  if (length < w * h + 2 * ((w / 2) * (h / 2))) return data;
  try {
    buffer->assign(data, data + length);
  } catch (const std::bad_alloc&) {
    return data;
  }
  KstPhotoToVideoRange(buffer->data(), w, h);
  return buffer->data();
}

void CPreviewDecoder::AudioFrame(const KstSliceEntry& slice, uint32_t sliceBase, const GRV_FRAME_INFOR& info,
                                 const uint8_t* data, uint32_t length) {
  if (SpeedOf(slice) != 1.0f) return;
  KstFrameHeader& h = audioHeader_;
  h = KstFrameHeader{};
  h.valid = 1;
  h.sliceNumber = slice.number;
  h.mediaCode = kKstMediaAudio;
  h.sourceTime = info.time;
  h.sliceTime = info.time - slice.inPoint;
  h.timelineTime = slice.position + (info.time > sliceBase ? info.time - sliceBase : 0);
  h.extra.volume = slice.volume;
  h.height = slice.audioBits;
  h.width = slice.channels ? slice.channels : info.width;
  h.rate.sampleRate = slice.audioRate;
  const uint32_t frameBytes = 2u * h.width;
  if (h.rate.sampleRate == 0 || frameBytes == 0 || h.height != 16) {
    PutStagedSound();
    audioClock_ = h.timelineTime;
    PutRetrying(wiring_.decodedAudio, data, length, h, true);
    return;
  }
  // The stages downstream play the blocks one after the other from the
  // run's start: the block goes where its time puts it on the timeline. A
  // gap before it (sound that starts after the pictures, or after the slice
  // before it ended its own) is silence; what lies before the sound played
  // so far (a frame that begins before the run's start) or past the slice's
  // end is cut off. Gaps and overlaps of a millisecond are the rounding of
  // the frames' times.
  const double msPerFrame = 1000.0 / h.rate.sampleRate;
  const double at = static_cast<double>(slice.position) + (static_cast<double>(info.time) - sliceBase);
  const double end = static_cast<double>(slice.position) + slice.duration;
  uint32_t frames = length / frameBytes, skip = 0;
  const int64_t sourceOffset = static_cast<int64_t>(sliceBase) - slice.position;
  if (at > audioClock_ + 1.0) {
    StageSound(h, nullptr, static_cast<uint32_t>(std::lround((std::min(at, end) - audioClock_) / msPerFrame)),
               sourceOffset);
  } else if (at < audioClock_ - 1.0) {
    skip = std::min<uint32_t>(frames, static_cast<uint32_t>(std::lround((audioClock_ - at) / msPerFrame)));
  }
  const double from = std::max(at, audioClock_);
  if (from >= end) return;
  frames = std::min<uint32_t>(frames - skip, static_cast<uint32_t>(std::lround((end - from) / msPerFrame)));
  if (frames == 0) return;
  audioClock_ = from;
  StageSound(h, data + skip * frameBytes, frames, sourceOffset);
}

void CPreviewDecoder::StageSound(const KstFrameHeader& format, const uint8_t* data, uint32_t frames,
                                 int64_t sourceOffset) {
  const uint32_t frameBytes = 2u * format.width;
  const double msPerFrame = 1000.0 / format.rate.sampleRate;
  const KstFrameHeader& s = stagedHeader_;
  if (!staged_.empty() && (s.width != format.width || s.rate.sampleRate != format.rate.sampleRate ||
                           s.extra.volume != format.extra.volume)) {
    PutStagedSound();
  }
  while (frames > 0) {
    if (staged_.empty()) {
      // The block's times are those of its first sample; made silence has
      // no source time.
      stagedHeader_ = format;
      stagedHeader_.timelineTime = static_cast<uint32_t>(audioClock_);
      const int64_t source = data ? static_cast<int64_t>(stagedHeader_.timelineTime) + sourceOffset : 0;
      stagedHeader_.sliceTime = data ? format.sliceTime + static_cast<uint32_t>(source - format.sourceTime) : 0;
      stagedHeader_.sourceTime = static_cast<uint32_t>(source);
    }
    const size_t held = staged_.size() / frameBytes;
    const uint32_t n = std::min<uint32_t>(frames, static_cast<uint32_t>(kSoundBlockFrames - held));
    try {
      if (data) {
        staged_.insert(staged_.end(), data, data + size_t{n} * frameBytes);
        data += size_t{n} * frameBytes;
      } else {
        staged_.resize(staged_.size() + size_t{n} * frameBytes, 0);
      }
    } catch (const std::bad_alloc&) {
      return;  // not staged: the sound goes on without it
    }
    frames -= n;
    audioClock_ += n * msPerFrame;
    if (staged_.size() / frameBytes == kSoundBlockFrames) PutStagedSound();
  }
}

void CPreviewDecoder::PutStagedSound() {
  if (staged_.empty()) return;
  PutRetrying(wiring_.decodedAudio, staged_.data(), static_cast<uint32_t>(staged_.size()), stagedHeader_, true);
  staged_.clear();
}

void CPreviewDecoder::FillSilence(const KstSliceEntry& slice) {
  if (slice.hasAudio && SpeedOf(slice) == 1.0f) return;
  PutStagedSound();
  if (!silence_) {
    silence_ = static_cast<uint8_t*>(KstAllocZeroed(kSilenceBytes));
    if (!silence_) return;
    silenceSize_ = kSilenceBytes;
  }
  if (audioClock_ >= videoClock_) return;
  const uint32_t rate = format_.sampleRate ? format_.sampleRate : 44100;
  const double block = kSilenceBytes * 8000.0 / (rate * 16.0);
  const uint32_t blocks = static_cast<uint32_t>((videoClock_ - audioClock_) / block);
  for (uint32_t i = 0; i < blocks; ++i) {
    KstFrameHeader& h = audioHeader_;
    h = KstFrameHeader{};
    h.valid = 1;
    h.sliceNumber = slice.number;
    h.mediaCode = kKstMediaAudio;
    h.timelineTime = static_cast<uint32_t>(audioClock_ + block);
    audioClock_ += block;
    h.height = 16;
    h.width = 1;
    h.rate.sampleRate = rate;
    PutRetrying(wiring_.decodedAudio, silence_, silenceSize_, h, false);
  }
}

uint32_t CPreviewDecoder::PutFrame(CFramePool* pool, const uint8_t* data, uint32_t length,
                                   const KstFrameHeader& header) {
  if (!pool || !data || length == 0) return KST_OK;
  FrameSlot* slot = pool->GetWritableSlot();
  if (!slot) return KST_ERR_BUFOVER;
  if (slot->dataCapacity < length) {
    // A picture larger than the slots: the slot gets a buffer of its size.
    if (length > kLargestFrame || !slot->data) return KST_ERR_RESOURCE;
    uint8_t* bigger = static_cast<uint8_t*>(KstAllocZeroed(length));
    if (!bigger) return KST_ERR_RESOURCE;
    KstFree(slot->data);
    slot->data = bigger;
    slot->dataCapacity = length;
  }
  slot->dataLength = 0;
  slot->headerLength = 0;
  slot->kind = 0;
  // Pictures go through the stages in Y, U, V order; the decode library
  // gives them Y, V, U (a black picture is the same in both).
  const size_t planes =
      formats::LumaBytes420(header.width, header.height) + 2 * formats::ChromaBytes420(header.width, header.height);
  if (header.mediaCode == kKstMediaVideo && planes <= length) {
    formats::CopySwappingChroma420(data, header.width, header.height, slot->data);
    std::memcpy(slot->data + planes, data + planes, length - planes);
  } else {
    std::memcpy(slot->data, data, length);
  }
  slot->dataLength = length;
  std::memcpy(slot->header, &header, sizeof(KstFrameHeader));
  if (header.mediaCode == kKstMediaVideo) slot->header->pixelFormat = kKstPixelYuv420;
  slot->headerLength = sizeof(KstFrameHeader);
  pool->CommitSlot();
  return KST_OK;
}

void CPreviewDecoder::PutRetrying(CFramePool* pool, const uint8_t* data, uint32_t length,
                                  const KstFrameHeader& header, bool audio) {
  for (;;) {
    // The generation is taken before the look at the state: a flush or a
    // command after it ends the wait below.
    const uint64_t generation = pool ? pool->Generation() : 0;
    if (PutFrame(pool, data, length, header) != KST_ERR_BUFOVER) return;
    if (Stopping() || (audio && state_ == kKstPaused)) return;
    pool->WaitWritable(generation);
  }
}

int CPreviewDecoder::SessionCallback(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  const CallbackUser* from = static_cast<CallbackUser*>(user);
  const uint8_t* bytes = data ? static_cast<const uint8_t*>(*data) : nullptr;
  const uint32_t count = length && *length > 0 ? static_cast<uint32_t>(*length) : 0;
  return from->stage->OnSessionFrame(from->index, info, bytes, count);
}

void CPreviewDecoder::AwaitHoldEnd() {
  bool counted = false;
  for (;;) {
    const uint64_t mark = wake_.Mark();
    // A run whose slice has ended (its picture was the last one) is stopped
    // by the thread, which waits for its worker: nothing of it waits then.
    if (hold_ == kHoldNone || !holdReached_ || Stopping() || !go_ || sliceFinished_) return;
    if (!counted) ++holdWaits_;
    counted = true;
    wake_.WaitFrom(mark);
  }
}

int CPreviewDecoder::PutMainFrame(uint32_t index, GRV_FRAME_INFOR* info, const uint8_t* data, uint32_t length) {
  // The run's end call never waits: it only tells that nothing more comes.
  if (info) AwaitHoldEnd();
  {
    std::lock_guard<std::mutex> hold(heldLock_);
    for (HeldSound& s : heldSound_[index]) OnMainFrame(&s.info, s.bytes.data(), static_cast<uint32_t>(s.bytes.size()));
    heldSound_[index].clear();
  }
  return OnMainFrame(info, data, length);
}

int CPreviewDecoder::OnSessionFrame(uint32_t index, GRV_FRAME_INFOR* info, const uint8_t* data, uint32_t length) {
  // Pictures of a run being stopped (the worker goes on until its session's
  // stop reaches it) are not counted: the count tells how far the live run
  // has read.
  if (info && info->kind == GRV_FRAME_YUV420 && data && length > 0 && go_) ++picturesTaken_;
  if (index == mainIndex_) return PutMainFrame(index, info, data, length);
  if (handOver_ && index == handOverIndex_) {
    // A run to be handed over: the dissolve's second goes to the next-slice
    // pool, sound of that second is the slice before's; what lies past it
    // (and the run's end) is the next slice's own once it is handed over.
    const bool past = !info || info->time >= dissolveEnd_;
    // (A run that ends inside the second ends with its end call, below:
    // only the hand-over or a stop ends it.)
    if (!past) return info->kind == GRV_FRAME_YUV420 && !info->last ? OnOverlapFrame(info, data, length) : 0;
    // Pictures leave in presentation order: the first one past the
    // dissolve waits, after every picture of the dissolve. Sound is read
    // ahead of the pictures it goes with and is kept until then (up to a
    // few seconds of it; more waits too).
    constexpr size_t kHeldSoundFrames = 256;
    if (info && info->kind == GRV_FRAME_PCM16) {
      if (!data || length == 0) return 0;
      std::lock_guard<std::mutex> hold(heldLock_);
      if (heldSound_[index].size() < kHeldSoundFrames) {
        try {
          heldSound_[index].push_back(HeldSound{*info, std::vector<uint8_t>(data, data + length)});
          return 0;
        } catch (const std::bad_alloc&) {
          // Not kept: it waits for the hand-over like a picture.
        }
      }
    }
    if (!handOverReady_.exchange(true)) wake_.Notify();
    if (!AwaitHandOver(index)) return 0;
    return PutMainFrame(index, info, data, length);
  }
  return OnOverlapFrame(info, data, length);
}

int CPreviewDecoder::OnOverlapFrame(GRV_FRAME_INFOR* info, const uint8_t* data, uint32_t length) {
  if (!info || info->last) {
    overlapDone_ = 1;
    wake_.Notify();
    return 0;
  }
  const KstSliceEntry* next = next_.get();
  if (info->kind != GRV_FRAME_YUV420 || stopping_ || !next || !data || length == 0) return 0;
  // The dissolve shows the next slice's first second up to, not including,
  // its end: the picture stamped there opens the next slice's own decoding.
  if (info->time >= dissolveEnd_) return 0;
  if (next->isPicture || next->fullRange) data = InVideoRange(*info, data, length, &overlapPhoto_);
  KstFrameHeader& h = overlapHeader_;
  h.extra.flags[0] = overlapFirst_ == 0 ? 1 : 0;
  overlapFirst_ = 1;
  h.extra.flags[2] = 1;
  h.transition = 2;
  h.valid = 1;
  h.mediaCode = kKstMediaVideo;
  h.sliceNumber = next->number;
  h.sourceTime = info->time;
  h.sliceTime = info->time - next->inPoint;
  h.rate.frameRate = 30.0f;
  h.width = static_cast<uint16_t>(info->width);  // as decoded: the compose stage turns it
  h.height = static_cast<uint16_t>(info->height);
  h.rotation = next->rotation;
  CatchUp(1 - mainIndex_, overlapConversion_.stamps, info->time, &overlapClock_, &overlapStep_);
  if (!overlapConversion_.placed && !next->isPicture) {
    // As in the slice's own run: black up to a first picture that lies later.
    overlapConversion_.placed = true;
    overlapConversion_.stamps.speed = SpeedOf(*next);
    const uint32_t frames =
        KstFramesBefore(overlapConversion_.stamps, overlapStep_, overlapClock_, info->time, next->position);
    const uint8_t* black = frames ? KstBlackPicture(info->width, info->height, &overlapBlack_) : nullptr;
    for (uint32_t i = 0; black && i < frames; ++i) {
      overlapClock_ += KstNextStep(&overlapStep_);
      h.timelineTime = overlapClock_;
      const uint32_t state = state_;
      if (state == kKstIdle || state == kKstStopped) continue;
      PutFrame(wiring_.nextSliceVideo, black, static_cast<uint32_t>(overlapBlack_.size()), h);
      h.extra.flags[0] = 0;
    }
  }
  const uint32_t copies = CopiesOf(&overlapConversion_, overlapStep_, overlapClock_, *next, *info);
  SetNeedMap(1 - mainIndex_, overlapConversion_.stamps);
  // The dissolve's pictures end where the next slice's own begin.
  for (uint32_t i = 0; i < copies && overlapClock_ + KstPeekStep(overlapStep_) < next->position; ++i) {
    overlapClock_ += KstNextStep(&overlapStep_);
    h.timelineTime = overlapClock_;
    const uint32_t state = state_;
    if (state == kKstIdle || state == kKstStopped) continue;
    // A full pool drops the frame: the dissolve never holds up the decoding.
    PutFrame(wiring_.nextSliceVideo, data, length, h);
  }
  return 0;
}
