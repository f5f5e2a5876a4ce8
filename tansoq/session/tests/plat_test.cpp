// Tansoq's services over the system layer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "tsq_plat.h"

namespace {

unsigned RaiseFlag(void* arg) {
  static_cast<std::atomic<int>*>(arg)->store(1);
  return 0;
}

TEST(TsqPlat, ThreadStartsWhateverPriorityIsAsked) {
  for (int priority : {7, -1, 0, 4}) {
    std::atomic<int> ran{0};
    PlatThread t = TsqCreateThread(&priority, RaiseFlag, &ran);
    ASSERT_NE(t, nullptr) << priority;  // only the priority is a best effort
    EXPECT_EQ(Plat_WaitThread(t), 1);
    Plat_CloseThreadHandle(t);
    EXPECT_EQ(ran.load(), 1) << priority;
  }
  std::atomic<int> ran{0};
  PlatThread t = TsqCreateThread(nullptr, RaiseFlag, &ran);
  ASSERT_NE(t, nullptr);
  Plat_WaitThread(t);
  Plat_CloseThreadHandle(t);
  EXPECT_EQ(ran.load(), 1);
}

TEST(TsqPlat, MemSetUsesTheLowByte) {
  uint8_t buf[7];
  EXPECT_EQ(TsqMemSet(buf, 0x1C9, sizeof buf), 0xC9C9C9C9u);
  for (uint8_t b : buf) EXPECT_EQ(b, 0xC9);
}

TEST(TsqPlat, TimeNameHasDateAndTime) {
  std::tm when{};
  when.tm_year = 2016 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 7;
  when.tm_sec = 9;
  char out[40];
  MakeTimeNameAt(when, out);
  EXPECT_STREQ(out, "20160305_140709");
  MakeTimeName(out);
  EXPECT_EQ(std::strlen(out), 15u);
  MakeTimeName(nullptr);
}

TEST(TsqPlat, LibraryIsLoadedFromOwnFolder) {
  void* slot = nullptr;
  EXPECT_EQ(LoadOwnFolderLibrary(&slot, "no-such-library.so"), 0);
  EXPECT_EQ(slot, nullptr);
  ASSERT_EQ(LoadOwnFolderLibrary(&slot, "libtansoq_probe_module.so"), 1);
  ASSERT_NE(slot, nullptr);
  void* kept = slot;
  EXPECT_EQ(LoadOwnFolderLibrary(&slot, "no-such-library.so"), 1);  // the slot is taken
  EXPECT_EQ(slot, kept);
  FreeOwnFolderLibrary(slot);
  FreeOwnFolderLibrary(nullptr);
}

}  // namespace
