// The exported interface as a caller of the shared library sees it: the
// handle checks of every function, and KST_Mux_Stop beside a concurrent
// destroy.
#include "kestrin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "studio_test.h"

namespace {

// Every function that takes a handle, with harmless arguments.
std::vector<std::function<uint32_t(KST_HANDLE)>> EveryCall() {
  static KST_MEDIA_INFOR media;
  static KST_PLAY_POSITION position;
  static float progress;
  static uint32_t kind = KST_SLICE_VIDEO;
  return {
      [](KST_HANDLE h) { return KST_Edt_GetSourceMediaInfor(h, "/nonexistent.mp4", &media); },
      [](KST_HANDLE h) { return KST_Edt_InsertSlice(h, 0, -1, nullptr); },
      [](KST_HANDLE h) { return KST_Edt_GetSliceCount(h, 0, KST_SLICE_VIDEO); },
      [](KST_HANDLE h) { return KST_Edt_GetSliceInfor(h, 0, 0, nullptr); },
      [](KST_HANDLE h) { return KST_Edt_DeletSlice(h, 0, 0, &kind); },
      [](KST_HANDLE h) { return KST_Edt_ModifySliceInfor(h, 0, 0, nullptr); },
      [](KST_HANDLE h) { return KST_Edt_PickJEPGInFile(h, "/x.mp4", nullptr); },
      [](KST_HANDLE h) { return KST_Edt_SetPlayWindow(h, 0, nullptr); },
      [](KST_HANDLE h) { return KST_Edt_SetPlayEndCallback(h, nullptr, nullptr); },
      [](KST_HANDLE h) { return KST_Edt_SetDisplayCallback(h, nullptr, nullptr); },
      [](KST_HANDLE h) { return KST_Edt_SetErrorInforCallback(h, nullptr, nullptr); },
      [](KST_HANDLE h) { return KST_Edt_Play(h); },
      [](KST_HANDLE h) { return KST_Edt_Pause(h, 1); },
      [](KST_HANDLE h) { return KST_Edt_Stop(h); },
      [](KST_HANDLE h) { return KST_Edt_SetPlayPosition(h, &position); },
      [](KST_HANDLE h) { return KST_Edt_GetPlayPosition(h, &position); },
      [](KST_HANDLE h) { return KST_Edt_GetJPEG(h, nullptr); },
      [](KST_HANDLE h) { return KST_Edt_SetTempFilePath(h, "/tmp"); },
      [](KST_HANDLE h) { return KST_Edt_GetTextRect(h, "a", 20, nullptr, nullptr); },
      [](KST_HANDLE h) { return KST_Mux_SetFileFrontTail(h, nullptr); },
      [](KST_HANDLE h) { return KST_Mux_Start(h, "/tmp/x.mp4", 2); },
      [](KST_HANDLE h) { return KST_Mux_GetProgress(h, &progress); },
      [](KST_HANDLE h) { return KST_Mux_Pause(h, 1); },
      [](KST_HANDLE h) { return KST_Mux_Stop(h, 0); },
      [](KST_HANDLE h) { return KST_Mux_SetPicPara(h, nullptr); },
      [](KST_HANDLE h) { return KST_Mux_InputPicPath(h, "/x.jpg"); },
      [](KST_HANDLE h) { return KST_Sys_DestroyHandle(h); },
  };
}

TEST(KestrinApi, BeforeAnyHandleOnlyTheVersionAnswers) {
  EXPECT_EQ(KST_Sys_GetSDKVersion(), 0x02000003u);
  int madeUp = 0;
  for (auto& call : EveryCall()) EXPECT_EQ(call(reinterpret_cast<KST_HANDLE>(&madeUp)), KST_ERR_HANDLE);
}

TEST(KestrinApi, UnknownAndDestroyedHandlesAreRefused) {
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KST_Edt_GetSliceCount(h, 0, KST_SLICE_MUSIC), 0u);
  EXPECT_EQ(KST_Edt_GetSliceCount(h, 0, 5), KST_ERR_PARAMETER);
  EXPECT_EQ(KST_Edt_GetSliceCount(h, 1, KST_SLICE_VIDEO), KST_ERR_PARAMETER);
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
  int madeUp = 0;
  for (KST_HANDLE bad : {h, reinterpret_cast<KST_HANDLE>(&madeUp), static_cast<KST_HANDLE>(nullptr)}) {
    for (auto& call : EveryCall()) EXPECT_EQ(call(bad), KST_ERR_HANDLE);
  }
  KST_HANDLE again = KST_Sys_CreateHandle();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(KST_Edt_Play(again), KST_ERR_CALLORDER);  // empty video track
  EXPECT_EQ(KST_Edt_Stop(again), KST_OK);
  EXPECT_EQ(KST_Sys_DestroyHandle(again), KST_OK);
}

// The temporary folder is checked before the engine takes it: a null or
// missing folder is refused, a writable one is taken and left as it was.
TEST(KestrinApi, TemporaryFolderIsChecked) {
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  studio_test::TempDir dir;
  EXPECT_EQ(KST_Edt_SetTempFilePath(h, nullptr), KST_ERR_PARAMETER);
  EXPECT_NE(KST_Edt_SetTempFilePath(h, dir.File("missing").c_str()), KST_OK);
  EXPECT_EQ(KST_Edt_SetTempFilePath(h, dir.path().c_str()), KST_OK);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
}

// The text rectangle grows with the font size; bad arguments and text that is
// not UTF-8 are refused.
TEST(KestrinApi, TextRectMeasuresInTheSubtitleFace) {
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  uint32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  ASSERT_EQ(KST_Edt_GetTextRect(h, "Subtitle", 24, &w1, &h1), KST_OK);
  ASSERT_EQ(KST_Edt_GetTextRect(h, "Subtitle", 48, &w2, &h2), KST_OK);
  EXPECT_GT(w1, 24u);
  EXPECT_GT(w2, w1 * 3 / 2);
  EXPECT_GT(h2, h1);
  EXPECT_EQ(KST_Edt_GetTextRect(h, nullptr, 24, &w1, &h1), KST_ERR_PARAMETER);
  EXPECT_EQ(KST_Edt_GetTextRect(h, "a", 24, nullptr, &h1), KST_ERR_PARAMETER);
  EXPECT_EQ(KST_Edt_GetTextRect(h, "\xff", 24, &w1, &h1), KST_ERR_RESOURCE);
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
}

// KST_Mux_Stop runs while handles are destroyed: it either reaches the engine
// before the destroy or is refused, and never touches a deleted engine.
TEST(KestrinApi, MuxStopBesideConcurrentDestroy) {
  std::atomic<KST_HANDLE> current{nullptr};
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0}, calls{0};
  std::vector<std::thread> stoppers;
  for (int t = 0; t < 3; ++t) {
    stoppers.emplace_back([&] {
      while (!done) {
        uint32_t r = KST_Mux_Stop(current.load(), 0);
        if (r != KST_ERR_HANDLE && r != KST_ERR_CALLORDER) ++wrong;
        ++calls;
      }
    });
  }
  for (int round = 0; round < 6; ++round) {
    KST_HANDLE h = KST_Sys_CreateHandle();
    ASSERT_NE(h, nullptr);
    current = h;
    // The stoppers are at work on the new handle before it is destroyed.
    const int before = calls.load();
    EXPECT_TRUE(studio_test::WaitUntil([&] { return calls.load() >= before + 6; }));
    EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
    EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_ERR_HANDLE);
  }
  done = true;
  for (auto& t : stoppers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
