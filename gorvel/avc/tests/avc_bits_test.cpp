#include <gtest/gtest.h>
#include "avc_bits.h"
TEST(AvcBits, Placeholder) { SUCCEED(); }
