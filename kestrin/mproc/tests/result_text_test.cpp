// Every result code of mproc.h has a text of its own.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mproc.h"

namespace {

TEST(MprocResultText, EveryCodeHasItsOwnText) {
  const int32_t codes[] = {MPROC_OK,      MPROC_ERR_MEMORY, MPROC_ERR_HANDLE,   MPROC_ERR_ARGUMENT,
                           MPROC_ERR_FONT, MPROC_ERR_SIZE,   MPROC_ERR_PROCESSOR};
  const std::string unknown = MPROC_ResultText(static_cast<int32_t>(0x80000004u));
  EXPECT_EQ(unknown, "unknown result code");
  std::set<std::string> seen;
  for (int32_t code : codes) {
    const char* text = MPROC_ResultText(code);
    ASSERT_NE(text, nullptr) << code;
    EXPECT_NE(std::string(text), "") << code;
    EXPECT_NE(text, unknown) << code;
    EXPECT_TRUE(seen.insert(text).second) << "text shared: " << text;
  }
  for (int32_t other : {1, -1, 0x7FFFFFFF}) EXPECT_EQ(MPROC_ResultText(other), unknown);
}

}  // namespace
