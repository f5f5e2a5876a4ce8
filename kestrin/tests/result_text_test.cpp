// Every result code of kestrin.h has a text of its own.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kestrin.h"
#include "studio_test.h"

namespace {

TEST(KestrinResultText, EveryCodeHasItsOwnText) {
  studio_test::ExpectEveryCodeHasItsOwnText<uint32_t>(
      {KST_OK, KST_ERR_HANDLE, KST_ERR_SUPPORT, KST_ERR_BUFOVER, KST_ERR_CALLORDER, KST_ERR_PARAMETER,
       KST_ERR_NEEDMOREDATA, KST_ERR_RESOURCE, KST_ERR_STREAM, KST_ERR_DEMUXER, KST_ERR_MUXER, KST_ERR_DECODER,
       KST_ERR_ENCODER, KST_ERR_POSTPROC, KST_ERR_RENDER, KST_ERR_NOSPACE, KST_ERR_ACCESS, KST_ERR_FAIL},
      KST_ResultText, {1u, 0x7FFFFFFFu, 0x80000010u, 0x800000FEu, 0xFFFFFFFFu});
}

}  // namespace
