// The preview's renderers and their holders over the recording backends of
// the display and audio output layers.
#include "renderer.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "glimra.h"
#include "sonvik.h"
#include "studio_test.h"

namespace {

void* const kWindow = reinterpret_cast<void*>(uintptr_t{0x3c00007});

// A frame as the output stage hands it over: a slot with its header.
struct TestFrame {
  KstFrameHeader header{};
  std::vector<uint8_t> data;
  FrameSlot slot{};

  static TestFrame Picture(uint16_t w, uint16_t h, uint32_t sliceNumber, uint32_t sliceTime, uint32_t timelineTime,
                           uint8_t seed) {
    TestFrame f;
    f.header.valid = 1;
    f.header.mediaCode = kKstMediaVideo;
    f.header.width = w;
    f.header.height = h;
    f.header.sliceNumber = sliceNumber;
    f.header.sliceTime = sliceTime;
    f.header.timelineTime = timelineTime;
    f.data.resize(static_cast<size_t>(w) * h * 3 / 2);
    for (size_t i = 0; i < f.data.size(); ++i) f.data[i] = static_cast<uint8_t>(i * 3 + seed);
    return f;
  }
  static TestFrame Sound(uint16_t channels, uint32_t rate, uint32_t samples) {
    TestFrame f;
    f.header.valid = 1;
    f.header.mediaCode = kKstMediaAudio;
    f.header.width = channels;
    f.header.height = 16;
    f.header.rate.sampleRate = rate;
    f.header.bytesPerSecond = rate * channels * 2;
    f.data.assign(static_cast<size_t>(samples) * channels * 2, 1);
    return f;
  }
  FrameSlot* Slot() {
    slot.data = data.data();
    slot.dataLength = static_cast<uint32_t>(data.size());
    slot.header = &header;
    return &slot;
  }
};

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GLM_SetBackend(GLM_BACKEND_RECORDING);
    GLM_RecordReset();
    GLM_RecordWindow(kWindow, 1, 1);
    SVK_SetBackend(SVK_BACKEND_RECORDING);
    SVK_RecordReset(0, 0);
  }
  void TearDown() override {
    GLM_RecordReset();
    GLM_SetBackend(GLM_BACKEND_SDL);
    SVK_SetBackend(SVK_BACKEND_SDL);
  }
  std::vector<uint8_t> Shown(uint32_t* w, uint32_t* h) {
    std::vector<uint8_t> out(1 << 20);
    out.resize(GLM_RecordedPicture(kWindow, out.data(), static_cast<uint32_t>(out.size()), w, h));
    return out;
  }
};

struct DisplayCalls {
  int count = 0;
  KST_DISPLAY_INFOR last{};
  uint32_t drawsBefore = 0;
};
void OnDisplay(KST_DISPLAY_INFOR* frame, void* user) {
  auto* calls = static_cast<DisplayCalls*>(user);
  ++calls->count;
  calls->last = *frame;
  calls->drawsBefore = GLM_RecordedDraws(kWindow);
}

TEST_F(RendererTest, DrawsEachPictureAfterTheDisplayCallbackAndReportsIt) {
  CRendererHolder holder(kKstMediaVideo);
  DisplayCalls calls;
  // Kept by the holder until its renderer is made.
  EXPECT_EQ(holder.SetDisplayCallback(OnDisplay, &calls), KST_OK);
  EXPECT_EQ(holder.SetPlayWindow(kWindow), KST_ERR_RENDER) << "no renderer yet";
  uint32_t index = 0;
  KST_PLAY_POSITION position{};
  EXPECT_EQ(holder.GetShownFrameInfo(&index, &position), KST_ERR_CALLORDER);

  TestFrame a = TestFrame::Picture(64, 36, 2, 1500, 4200, 1);
  ASSERT_EQ(holder.InputData(a.Slot(), nullptr), KST_OK);
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(calls.drawsBefore, 0u) << "the callback runs before the picture is drawn";
  EXPECT_EQ(calls.last.data, a.data.data());
  EXPECT_EQ(calls.last.length, a.data.size());
  EXPECT_EQ(calls.last.width, 64u);
  EXPECT_EQ(calls.last.height, 36u);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(Shown(&w, &h), a.data);
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 36u);

  ASSERT_EQ(holder.GetShownFrameInfo(&index, &position), KST_OK);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(position.sliceTime, 1500u);
  EXPECT_EQ(position.time, 4200u);
  EXPECT_EQ(holder.GetShownFrameInfo(nullptr, &position), KST_ERR_PARAMETER);
  EXPECT_EQ(holder.GetShownFrameInfo(&index, nullptr), KST_ERR_PARAMETER);
  EXPECT_EQ(holder.Renderer()->SetVolume(10), KST_ERR_SUPPORT);
}

TEST_F(RendererTest, HiddenWindowTakesNoPicturesUntilShownAgain) {
  CRendererHolder holder(kKstMediaVideo);
  DisplayCalls calls;
  holder.SetDisplayCallback(OnDisplay, &calls);
  holder.SetPlayWindow(kWindow);
  TestFrame a = TestFrame::Picture(32, 18, 1, 0, 0, 1), b = TestFrame::Picture(32, 18, 1, 33, 33, 2);
  GLM_RecordWindow(kWindow, 1, 0);
  EXPECT_EQ(holder.InputData(a.Slot(), nullptr), KST_ERR_PARAMETER);
  GLM_RecordWindow(kWindow, 0, 0);
  EXPECT_EQ(holder.InputData(a.Slot(), nullptr), KST_ERR_PARAMETER);
  EXPECT_EQ(GLM_RecordedDraws(kWindow), 0u);
  EXPECT_EQ(calls.count, 0);
  GLM_RecordWindow(kWindow, 1, 1);
  EXPECT_EQ(holder.InputData(b.Slot(), nullptr), KST_OK);
  EXPECT_EQ(GLM_RecordedDraws(kWindow), 1u);
  EXPECT_EQ(calls.count, 1);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(Shown(&w, &h), b.data);
}

TEST_F(RendererTest, CloseDropsTheDisplayKeepsTheCallbackAndTheNextFrameSetsUpAgain) {
  CRendererHolder holder(kKstMediaVideo);
  EXPECT_EQ(holder.Close(), KST_ERR_CALLORDER) << "no renderer yet";
  DisplayCalls calls;
  holder.SetDisplayCallback(OnDisplay, &calls);
  holder.SetPlayWindow(kWindow);
  TestFrame a = TestFrame::Picture(32, 18, 3, 10, 20, 1);
  ASSERT_EQ(holder.InputData(a.Slot(), nullptr), KST_OK);
  ASSERT_EQ(holder.Close(), KST_OK);
  uint32_t index = 7;
  KST_PLAY_POSITION position{};
  position.time = 99;
  ASSERT_EQ(holder.GetShownFrameInfo(&index, &position), KST_OK);
  EXPECT_EQ(position.time, 0u) << "the shown frame is forgotten";
  ASSERT_EQ(holder.InputData(a.Slot(), nullptr), KST_OK);
  EXPECT_EQ(GLM_RecordedDraws(kWindow), 2u);
  EXPECT_EQ(calls.count, 2) << "the display callback outlives Close";
}

TEST_F(RendererTest, RefusesFramesWithoutPictureAndUnknownMediaCodes) {
  CRendererHolder holder(kKstMediaVideo);
  holder.SetPlayWindow(kWindow);
  TestFrame good = TestFrame::Picture(32, 18, 1, 0, 0, 1);
  TestFrame noWidth = good, empty = good, shortData = good;
  noWidth.header.width = 0;
  empty.data.clear();
  shortData.data.resize(100);
  FrameSlot noHeader = *good.Slot();
  noHeader.header = nullptr;
  const struct { const char* name; FrameSlot* slot; uint32_t result; } cases[] = {
      {"null slot", nullptr, KST_ERR_PARAMETER},  {"no header", &noHeader, KST_ERR_RENDER},
      {"no width", noWidth.Slot(), KST_ERR_RENDER}, {"no data", empty.Slot(), KST_ERR_RENDER},
      {"short data", shortData.Slot(), KST_ERR_RENDER}, {"good", good.Slot(), KST_OK},
  };
  for (const auto& c : cases) EXPECT_EQ(holder.InputData(c.slot, nullptr), c.result) << c.name;
  EXPECT_EQ(GLM_RecordedDraws(kWindow), 1u);

  CRendererHolder unknown(100);
  EXPECT_EQ(unknown.InputData(good.Slot(), nullptr), KST_ERR_SUPPORT);
  EXPECT_EQ(unknown.Renderer(), nullptr);
}

TEST_F(RendererTest, SoundReopensTheOutputWhenItsFormatChanges) {
  CRendererHolder holder(kKstMediaAudio);
  EXPECT_EQ(holder.SetDisplayCallback(OnDisplay, nullptr), KST_OK);
  TestFrame a = TestFrame::Sound(2, 48000, 1024), b = TestFrame::Sound(1, 48000, 1024),
            c = TestFrame::Sound(1, 44100, 1024);
  const struct { TestFrame* frame; uint32_t opens; uint16_t channels; uint32_t rate; } steps[] = {
      {&a, 1, 2, 48000}, {&a, 1, 2, 48000}, {&b, 2, 1, 48000}, {&c, 3, 1, 44100}, {&c, 3, 1, 44100}};
  uint64_t bytes = 0;
  for (const auto& s : steps) {
    ASSERT_EQ(holder.InputData(s.frame->Slot(), nullptr), KST_OK);
    bytes += s.frame->data.size();
    SVK_RECORD_STATS stats{};
    SVK_RecordStats(&stats);
    EXPECT_EQ(stats.opens, s.opens);
    EXPECT_EQ(stats.format.channels, s.channels);
    EXPECT_EQ(stats.format.sampleRate, s.rate);
    EXPECT_EQ(stats.format.bytesPerSecond, s.rate * s.channels * 2);
    EXPECT_EQ(stats.format.blockAlign, s.channels * 2);
    EXPECT_EQ(stats.format.formatTag, 1);
    EXPECT_EQ(stats.bytes, bytes);
  }
  IRenderer* r = holder.Renderer();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(holder.SetPlayWindow(kWindow), KST_ERR_SUPPORT);
  EXPECT_EQ(holder.Close(), KST_ERR_SUPPORT);
  uint32_t index = 0;
  KST_PLAY_POSITION position{};
  EXPECT_EQ(holder.GetShownFrameInfo(&index, &position), KST_ERR_SUPPORT);
  EXPECT_EQ(r->SetVolume(300), KST_OK);
  FrameSlot bad = *a.Slot();
  bad.header = nullptr;
  EXPECT_EQ(holder.InputData(&bad, nullptr), KST_ERR_PARAMETER);
}

uint32_t FullAnswers() {
  SVK_RECORD_STATS s{};
  SVK_RecordStats(&s);
  return s.fullAnswers;
}

// A full device queue refuses a block at once, without taking it: the output
// stage waits on its own terms (a stop or teardown is never held by the
// device) and hands the block over again once the device has played some.
TEST_F(RendererTest, AFullQueueRefusesTheBlockUntilTheDeviceDrains) {
  SVK_RecordReset(8192, 0);
  CRendererHolder holder(kKstMediaAudio);
  TestFrame a = TestFrame::Sound(2, 48000, 1024);  // 4096 bytes
  ASSERT_EQ(holder.InputData(a.Slot(), nullptr), KST_OK);
  ASSERT_EQ(holder.InputData(a.Slot(), nullptr), KST_OK);
  uint32_t queued = 0, rate = 0;
  ASSERT_EQ(holder.GetQueued(&queued, &rate), KST_OK);
  EXPECT_EQ(queued, 8192u);
  EXPECT_EQ(rate, 48000u * 4);
  EXPECT_EQ(holder.InputData(a.Slot(), nullptr), KST_ERR_BUFOVER);
  EXPECT_EQ(FullAnswers(), 1u);
  SVK_RecordDrain(4096);
  ASSERT_EQ(holder.GetQueued(&queued, &rate), KST_OK);
  EXPECT_EQ(queued, 4096u);
  EXPECT_EQ(holder.InputData(a.Slot(), nullptr), KST_OK);
  SVK_RECORD_STATS stats{};
  SVK_RecordStats(&stats);
  EXPECT_EQ(stats.blocks, 3u) << "the refused block is not taken twice";
}

// Without a device the output is tried once and the sound is dropped (the
// stage's clock paces it), not tried again for every block; a new format, or
// a closed renderer, tries once more.
TEST_F(RendererTest, SoundWithoutADeviceIsTriedOncePerFormat) {
  SVK_RecordReset(0, 1);
  CRendererHolder holder(kKstMediaAudio);
  TestFrame a = TestFrame::Sound(1, 32000, 512);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(holder.InputData(a.Slot(), nullptr), KST_OK);
  SVK_RECORD_STATS stats{};
  SVK_RecordStats(&stats);
  EXPECT_EQ(stats.refused, 1u);
  EXPECT_EQ(stats.blocks, 0u);

  // A new format is tried again: with a device there now, it plays.
  TestFrame b = TestFrame::Sound(2, 32000, 512);
  SVK_RecordReset(0, 0);
  EXPECT_EQ(holder.InputData(b.Slot(), nullptr), KST_OK);
  SVK_RecordStats(&stats);
  EXPECT_EQ(stats.opens, 1u);
  EXPECT_EQ(stats.format.channels, 2);
  EXPECT_EQ(stats.blocks, 1u);

  // A reopen for a new format that fails goes silent; a closed renderer
  // tries again with its next block.
  SVK_RecordReset(0, 1);
  EXPECT_EQ(holder.InputData(a.Slot(), nullptr), KST_OK);
  EXPECT_EQ(holder.InputData(a.Slot(), nullptr), KST_OK);
  SVK_RecordStats(&stats);
  EXPECT_EQ(stats.refused, 1u);
  EXPECT_EQ(stats.blocks, 0u);
  ASSERT_NE(holder.Renderer(), nullptr);
  holder.Renderer()->Close();
  SVK_RecordReset(0, 0);
  EXPECT_EQ(holder.InputData(a.Slot(), nullptr), KST_OK);
  SVK_RecordStats(&stats);
  EXPECT_EQ(stats.opens, 1u);
  EXPECT_EQ(stats.blocks, 1u);
}

}  // namespace
