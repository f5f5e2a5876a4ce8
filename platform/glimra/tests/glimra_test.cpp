// The display layer's recording backend: what the engine relies on (a picture
// of the given size shown in the given window, draws counted) and the
// window questions it answers from the test's table.
#include "glimra.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace {

void* const kWindow = reinterpret_cast<void*>(uintptr_t{0x2a00001});

class GlimraRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    GLM_SetBackend(GLM_BACKEND_RECORDING);
    GLM_RecordReset();
    GLM_RecordWindow(kWindow, 1, 1);
    handle_ = GLM_CreateHandle();
    ASSERT_NE(handle_, nullptr);
    ASSERT_NE(GLM_Init(handle_, 1, 2, 1), 0u);
    ASSERT_NE(GLM_AddSubPort(handle_, 0, 0), 0u);
    ASSERT_NE(GLM_SetVerticalSyncPeriod(handle_, 0, 0), 0u);
  }
  void TearDown() override {
    GLM_DelSubPort(handle_, 0);
    GLM_DestroyHandle(handle_);
    GLM_RecordReset();
    GLM_SetBackend(GLM_BACKEND_SDL);
  }
  GLM_HANDLE handle_ = nullptr;
};

std::vector<uint8_t> Picture(uint32_t w, uint32_t h, uint8_t seed) {
  std::vector<uint8_t> p(w * h * 3 / 2);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7 + seed);
  return p;
}

TEST_F(GlimraRecording, KeepsTheLastPictureShownAndCountsDraws) {
  const auto first = Picture(64, 36, 1), second = Picture(32, 18, 2);
  ASSERT_NE(GLM_UpdateFrameData(handle_, first.data(), 64, 36, 0), 0u);
  ASSERT_NE(GLM_Display(handle_, 0, kWindow), 0u);
  ASSERT_NE(GLM_Display(handle_, 0, kWindow), 0u);  // shown again, as a redraw does
  ASSERT_NE(GLM_UpdateFrameData(handle_, second.data(), 32, 18, 0), 0u);
  ASSERT_NE(GLM_Display(handle_, 0, kWindow), 0u);
  EXPECT_EQ(GLM_RecordedDraws(kWindow), 3u);
  std::vector<uint8_t> shown(first.size());
  uint32_t w = 0, h = 0;
  ASSERT_EQ(GLM_RecordedPicture(kWindow, shown.data(), static_cast<uint32_t>(shown.size()), &w, &h),
            second.size());
  EXPECT_EQ(w, 32u);
  EXPECT_EQ(h, 18u);
  shown.resize(second.size());
  EXPECT_EQ(shown, second);
  // A buffer too small for the picture gets nothing.
  EXPECT_EQ(GLM_RecordedPicture(kWindow, shown.data(), 10, &w, &h), 0u);
  // The window shares the picture it was shown: updates that are not shown
  // yet leave it as it is, and the next display shows the latest of them.
  const auto third = Picture(32, 18, 3), fourth = Picture(32, 18, 4);
  ASSERT_NE(GLM_UpdateFrameData(handle_, third.data(), 32, 18, 0), 0u);
  ASSERT_NE(GLM_UpdateFrameData(handle_, fourth.data(), 32, 18, 0), 0u);
  ASSERT_EQ(GLM_RecordedPicture(kWindow, shown.data(), static_cast<uint32_t>(shown.size()), &w, &h), second.size());
  EXPECT_EQ(shown, second);
  ASSERT_NE(GLM_Display(handle_, 0, kWindow), 0u);
  ASSERT_EQ(GLM_RecordedPicture(kWindow, shown.data(), static_cast<uint32_t>(shown.size()), &w, &h), fourth.size());
  EXPECT_EQ(shown, fourth);
}

// Each picture shown is logged with the time it was shown (on the monotonic
// clock), its size and its mean brightness; a failed display logs nothing.
TEST_F(GlimraRecording, LogsEachPictureShownWithItsTime) {
  auto now = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  std::vector<uint8_t> grey(64 * 36 * 3 / 2, 128), white(32 * 18 * 3 / 2, 128);
  std::fill(grey.begin(), grey.begin() + 64 * 36, 40);
  std::fill(white.begin(), white.begin() + 32 * 18, 235);
  const int64_t before = now();
  ASSERT_NE(GLM_UpdateFrameData(handle_, grey.data(), 64, 36, 0), 0u);
  ASSERT_NE(GLM_Display(handle_, 0, kWindow), 0u);
  const int64_t between = now();
  ASSERT_NE(GLM_UpdateFrameData(handle_, white.data(), 32, 18, 0), 0u);
  ASSERT_NE(GLM_Display(handle_, 0, kWindow), 0u);
  EXPECT_EQ(GLM_Display(handle_, 0, reinterpret_cast<void*>(uintptr_t{0x2a00099})), 0u);  // no such window
  const int64_t after = now();
  GLM_RECORD_DRAW log[4] = {};
  ASSERT_EQ(GLM_RecordedDrawLog(kWindow, log, 4), 2u);
  EXPECT_EQ(GLM_RecordedDrawLog(kWindow, log, 1), 1u);
  EXPECT_EQ(GLM_RecordedDrawLog(kWindow, nullptr, 4), 0u);
  EXPECT_GE(log[0].shownAt, before);
  EXPECT_LE(log[0].shownAt, between);
  EXPECT_GE(log[1].shownAt, between);
  EXPECT_LE(log[1].shownAt, after);
  EXPECT_EQ(log[0].width, 64u);
  EXPECT_EQ(log[0].height, 36u);
  EXPECT_EQ(log[0].meanLuma, 40u);
  EXPECT_EQ(log[1].width, 32u);
  EXPECT_EQ(log[1].meanLuma, 235u);
  GLM_RecordReset();
  EXPECT_EQ(GLM_RecordedDrawLog(kWindow, log, 4), 0u);
}

TEST_F(GlimraRecording, RefusesWhatItCannotShow) {
  const auto p = Picture(64, 36, 3);
  EXPECT_EQ(GLM_Display(handle_, 0, kWindow), 0u) << "nothing updated yet";
  const struct { const char* name; const uint8_t* data; uint32_t w, h, port; } updates[] = {
      {"null picture", nullptr, 64, 36, 0}, {"odd width", p.data(), 63, 36, 0}, {"odd height", p.data(), 64, 35, 0},
      {"zero side", p.data(), 0, 36, 0},    {"too wide", p.data(), 8194, 2, 0}, {"port 1", p.data(), 64, 36, 1},
  };
  for (const auto& u : updates) EXPECT_EQ(GLM_UpdateFrameData(handle_, u.data, u.w, u.h, u.port), 0u) << u.name;
  ASSERT_NE(GLM_UpdateFrameData(handle_, p.data(), 64, 36, 0), 0u);
  EXPECT_EQ(GLM_Display(handle_, 0, reinterpret_cast<void*>(uintptr_t{77})), 0u) << "unknown window";
  EXPECT_EQ(GLM_Display(handle_, 1, kWindow), 0u) << "port 1";
  EXPECT_EQ(GLM_RecordedDraws(kWindow), 0u);
  // A closed port shows nothing until it is opened again.
  ASSERT_NE(GLM_DelSubPort(handle_, 0), 0u);
  EXPECT_EQ(GLM_Display(handle_, 0, kWindow), 0u);
  EXPECT_EQ(GLM_AddSubPort(handle_, 1, 0), 0u);
  EXPECT_EQ(GLM_Init(nullptr, 1, 2, 1), 0u);
}

TEST_F(GlimraRecording, AnswersTheWindowQuestionsFromItsTable) {
  void* hidden = reinterpret_cast<void*>(uintptr_t{5});
  void* gone = reinterpret_cast<void*>(uintptr_t{6});
  GLM_RecordWindow(hidden, 1, 0);
  GLM_RecordWindow(gone, 0, 1);
  const struct { void* window; uint32_t exists, visible; } cases[] = {
      {kWindow, 1, 1}, {hidden, 1, 0}, {gone, 0, 0}, {nullptr, 0, 0}, {reinterpret_cast<void*>(uintptr_t{9}), 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(GLM_IsWindow(c.window), c.exists) << c.window;
    EXPECT_EQ(GLM_IsWindowVisible(c.window), c.visible) << c.window;
  }
}

// Where a picture lands in a window: whole, in its own shape, centred.
TEST(GlimraFit, PictureKeepsItsShapeBetweenBands) {
  const struct {
    uint32_t w, h, W, H;
    GLM_RECT box;
  } cases[] = {
      {1920, 1080, 640, 360, {0, 0, 640, 360}},    // same shape: the whole window
      {1080, 1920, 640, 360, {218, 0, 203, 360}},  // portrait: bands left and right
      {640, 480, 640, 360, {80, 0, 480, 360}},     // 4:3 into 16:9
      {1920, 1080, 400, 400, {0, 87, 400, 225}},   // wide into square: bands above and below
      {320, 180, 1280, 720, {0, 0, 1280, 720}},    // scaled up to fill
      {0, 0, 640, 360, {0, 0, 640, 360}},          // no picture size: the whole window
  };
  for (const auto& c : cases) {
    const GLM_RECT r = GLM_FitRect(c.w, c.h, c.W, c.H);
    EXPECT_EQ(r.x, c.box.x) << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
    EXPECT_EQ(r.y, c.box.y) << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
    EXPECT_EQ(r.width, c.box.width) << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
    EXPECT_EQ(r.height, c.box.height) << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
  }
}

}  // namespace
