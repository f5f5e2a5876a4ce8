// Libraries next to our own code, and the time names of files.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "plat.h"

namespace {

TEST(PlatModule, TimeNameHasDateAndTime) {
  std::tm when{};
  when.tm_year = 2016 - 1900;
  // Months count from 0, so 2 is March and must print as 03.
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 7;
  when.tm_sec = 9;
  char out[40];
  Plat_MakeTimeNameAt(when, out);
  EXPECT_STREQ(out, "20160305_140709");
  Plat_MakeTimeName(out);
  // The real clock gives no fixed text, so only the length is checked: 8 digits, an underscore and
  // 6 digits.
  EXPECT_EQ(std::strlen(out), 15u);
  Plat_MakeTimeName(nullptr);
}

TEST(PlatModule, LibraryIsLoadedFromOwnFolder) {
  void* slot = nullptr;
  // A failed load must leave the slot null, or the next call would take it as already filled.
  EXPECT_EQ(Plat_LoadOwnFolderLibrary(&slot, "no-such-library.so"), 0);
  EXPECT_EQ(slot, nullptr);
  // The probe library has to lie in the folder of the binary that contains the loader.
  ASSERT_EQ(Plat_LoadOwnFolderLibrary(&slot, "libplat_probe_module.so"), 1);
  ASSERT_NE(slot, nullptr);
  void* kept = slot;
  EXPECT_EQ(Plat_LoadOwnFolderLibrary(&slot, "no-such-library.so"), 1);  // the slot is taken
  EXPECT_EQ(slot, kept);
  Plat_FreeOwnFolderLibrary(slot);
  Plat_FreeOwnFolderLibrary(nullptr);
}

}  // namespace
