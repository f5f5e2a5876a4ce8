// The fuzz targets' support: the decoder buffers they keep from one input to
// the next.
#include <gtest/gtest.h>

#include <sanitizer/asan_interface.h>

#include <cstring>
#include <string>
#include <vector>

#include "hevc/tests/hevc_test_util.h"

using namespace hevc_test;

namespace {

// A P picture at pocLsb referring back by the given deltas.
Bytes P(int pocLsb, std::vector<int> negatives) {
  SliceSpec s;
  s.nalType = 1;
  s.pocLsb = pocLsb;
  s.spsRps = false;
  s.ownNegatives = std::move(negatives);
  s.sliceType = 1;
  return AnnexB({SliceNal(s)});
}

}  // namespace

// A buffer handed out again is refilled (nothing of the previous decoder is
// left) and the part beyond the size asked for is closed to the address
// sanitizer.
TEST(HevcFuzzSupport, ABufferHandedOutAgainIsRefilledAndBounded) {
  BufferCache cache;
  EXPECT_EQ(cache.Take(0, 0), nullptr);
  EXPECT_EQ(cache.Take(-1, 16), nullptr);
  EXPECT_EQ(cache.Take(HEVCDEC_MAX_BUFFERS, 16), nullptr);
  uint8_t* first = static_cast<uint8_t*>(cache.Take(0, 1000));
  ASSERT_NE(first, nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(first[i], 0xBE) << i;
  memset(first, 1, 1000);
  uint8_t* again = static_cast<uint8_t*>(cache.Take(0, 601));
  ASSERT_EQ(again, first);
  for (int i = 0; i < 601; ++i) ASSERT_EQ(again[i], 0xBE) << i;
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_FALSE(__asan_address_is_poisoned(again + 600));
  EXPECT_TRUE(__asan_address_is_poisoned(again + 601));
  EXPECT_TRUE(__asan_address_is_poisoned(again + 999));
#endif
  uint8_t* larger = static_cast<uint8_t*>(cache.Take(0, 4000));
  ASSERT_NE(larger, nullptr);
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(larger[i], 0xBE) << i;
}

// Decoders made one after another over the same cache, in either threading
// mode, deliver what a decoder over new memory does.
TEST(HevcFuzzSupport, DecodersOverReusedBuffersDecodeLikeNewOnes) {
  std::vector<Bytes> idr = {VpsNal({}), SpsNal({}), PpsNal({}), SliceNal({})};
  const std::vector<Bytes> aus = {AnnexB(idr), P(1, {1}), P(2, {1}), P(3, {1, 2})};
  auto run = [&](BufferCache* c, int threads) {
    TestDecoder::Options o;
    o.threads = threads;
    o.cache = c;
    TestDecoder dec(o);
    EXPECT_EQ(dec.createResult(), HEVCDEC_OK);
    std::vector<std::string> out;
    if (dec.createResult() != HEVCDEC_OK) return out;
    for (const Bytes& au : aus) EXPECT_EQ(dec.Decode(au), HEVCDEC_OK);
    HEVCDEC_Flush(dec.handle());
    EXPECT_EQ(dec.Drain(), HEVCDEC_OK);
    for (const Delivery& d : dec.deliveries())
      out.push_back(std::to_string(d.result) + " " + std::to_string(d.poc) + " " + d.md5);
    return out;
  };
  const std::vector<std::string> reference = run(nullptr, 1);
  ASSERT_EQ(reference.size(), aus.size());
  BufferCache cache;
  for (int threads : {1, 1, 3, 1, 3}) EXPECT_EQ(run(&cache, threads), reference) << threads;
}
