// Tansoq's own services over the system layer.
#include <gtest/gtest.h>

#include "session/tsq_plat.h"

namespace {

TEST(TsqPlat, MemSetUsesTheLowByte) {
  uint8_t buf[7];
  EXPECT_EQ(TsqMemSet(buf, 0x1C9, sizeof buf), 0xC9C9C9C9u);
  for (uint8_t b : buf) EXPECT_EQ(b, 0xC9);
}

}  // namespace
