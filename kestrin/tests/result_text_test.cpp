// Every result code of kestrin.h has a text of its own.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kestrin.h"

namespace {

TEST(KestrinResultText, EveryCodeHasItsOwnText) {
  const uint32_t codes[] = {KST_OK,           KST_ERR_HANDLE,   KST_ERR_SUPPORT,  KST_ERR_BUFOVER,
                            KST_ERR_CALLORDER, KST_ERR_PARAMETER, KST_ERR_NEEDMOREDATA, KST_ERR_RESOURCE,
                            KST_ERR_STREAM,   KST_ERR_DEMUXER,  KST_ERR_MUXER,    KST_ERR_DECODER,
                            KST_ERR_ENCODER,  KST_ERR_POSTPROC, KST_ERR_RENDER,   KST_ERR_FAIL};
  const std::string unknown = KST_ResultText(0x8000000Eu);
  EXPECT_EQ(unknown, "unknown result code");
  std::set<std::string> seen;
  for (uint32_t code : codes) {
    const char* text = KST_ResultText(code);
    ASSERT_NE(text, nullptr) << std::hex << code;
    EXPECT_NE(std::string(text), "") << std::hex << code;
    EXPECT_NE(text, unknown) << std::hex << code;
    EXPECT_TRUE(seen.insert(text).second) << "text shared: " << text;
  }
  for (uint32_t other : {1u, 0x7FFFFFFFu, 0x800000FEu, 0xFFFFFFFFu}) EXPECT_EQ(KST_ResultText(other), unknown);
}

}  // namespace
