// Every result code of mproc.h has a text of its own.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mproc.h"
#include "studio_test.h"

namespace {

TEST(MprocResultText, EveryCodeHasItsOwnText) {
  studio_test::ExpectEveryCodeHasItsOwnText<int32_t>(
      {MPROC_OK, MPROC_ERR_MEMORY, MPROC_ERR_HANDLE, MPROC_ERR_ARGUMENT, MPROC_ERR_FONT, MPROC_ERR_SIZE,
       MPROC_ERR_PROCESSOR},
      MPROC_ResultText, {1, -1, 0x7FFFFFFF, static_cast<int32_t>(0x80000004u)});
}

}  // namespace
