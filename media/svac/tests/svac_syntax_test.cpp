#include <gtest/gtest.h>

#include "svacdec.h"

TEST(SvacInterface, NullParam) { EXPECT_EQ(SVACDEC_GetMemSize(nullptr), SVACDEC_E_ARGUMENT); }
