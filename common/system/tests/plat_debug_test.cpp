// Debug lines are written only when turned on.
#include <gtest/gtest.h>

#include "plat.h"

namespace {

TEST(PlatDebug, LinesOnlyWhenTurnedOn) {
  // The setting outlives the test, so the value found here is put back at the end.
  const int saved = Plat_DebugLinesOn();
  Plat_SetDebugLines(0);
  testing::internal::CaptureStderr();
  Plat_DebugLine("tag: ", "value %d\n", 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  Plat_SetDebugLines(1);
  // Reading the captured text ended the first capture, so the second line needs its own.
  testing::internal::CaptureStderr();
  Plat_DebugLine("tag: ", "value %d\n", 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tag: value 7\n");
  Plat_SetDebugLines(saved);
}

}  // namespace
