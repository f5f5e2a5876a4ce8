// The MPEG-2 kernel table's vector members against its plain members on
// random input, and the members each tier mask puts in the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/idct.h"
#include "mpeg2/mpeg2_internal.h"
#include "studio_cpu.h"

namespace {

using mpeg2::DspMembers;
using mpeg2::DspTable;
using mpeg2::DspTier;

const DspTier kVectorTiers[] = {DspTier::kMmx, DspTier::kSse, DspTier::kSse2};

// Every prediction member of every vector tier gives the plain member's
// bytes: all half-sample cases, row counts of frames, fields and chroma, and
// destinations that differ from the source area.
TEST(Mpeg2Kernels, VectorPredictionMembersMatchThePlainOnes) {
  const DspTable plain = DspMembers(DspTier::kPlain);
  std::mt19937 rng(11);
  const ptrdiff_t stride = 48;
  std::vector<uint8_t> src(stride * 20), start(stride * 20), want(stride * 20), got(stride * 20);
  for (DspTier tier : kVectorTiers) {
    const DspTable m = DspMembers(tier);
    const struct {
      mpeg2::McKernel member, reference;
      int width;
    } slots[] = {{m.put8, plain.put8, 8}, {m.put16, plain.put16, 16}, {m.avg16, plain.avg16, 16},
                 {m.avg8, plain.avg8, 8}};
    for (const auto& s : slots) {
      if (!s.member) continue;
      for (int rows : {16, 8, 4}) {
        for (int h = 0; h < 4; ++h) {
          for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(::testing::Message() << "tier " << int(tier) << " width " << s.width << " rows " << rows
                                              << " half " << h << " round " << round);
            for (auto& v : src) v = static_cast<uint8_t>(round == 0 ? 255 - (rng() & 1) : rng());
            for (auto& v : start) v = static_cast<uint8_t>(rng());
            const int off = static_cast<int>(rng() % 7);
            want = start;
            got = start;
            s.reference(src.data() + off, want.data() + 3, stride, rows, h & 1, h >> 1);
            s.member(src.data() + off, got.data() + 3, stride, rows, h & 1, h >> 1);
            ASSERT_EQ(got, want);
          }
        }
      }
    }
  }
}

// The vector transforms compute the row/column form: put adds 128 to each
// output (saturating) and stores it limited to 0..255, add adds the output to
// the prediction; both clear the blocks.
TEST(Mpeg2Kernels, VectorTransformsComputeTheRowColumnForm) {
  std::mt19937 rng(23);
  for (DspTier tier : {DspTier::kMmx, DspTier::kSse2}) {
    const DspTable m = DspMembers(tier);
    ASSERT_TRUE(m.idctPut && m.idctAdd);
    for (int round = 0; round < 300; ++round) {
      SCOPED_TRACE(::testing::Message() << "tier " << int(tier) << " round " << round);
      alignas(16) int16_t blocks[6 * 64];
      int16_t ref[6 * 64];
      // Sparse blocks of the streams' range, then dense ones of full range,
      // then blocks of full range in rows 0..3 and 7 only (the short column
      // pass).
      const int spread = round < 100 ? 2048 : 32768;
      for (int i = 0; i < 6 * 64; ++i) {
        const bool coded = round >= 200   ? ((i % 64) < 32 || (i % 64) >= 56) && rng() % 2 == 0
                           : round >= 100 ? true
                                          : (i % 64) == 0 || rng() % 6 == 0;
        blocks[i] = coded ? static_cast<int16_t>(static_cast<int>(rng() % (2 * spread)) - spread) : 0;
        if (i % 64 == 0 && blocks[i] > 2047) blocks[i] = 2047;  // room for the mid-grey offset
      }
      std::memcpy(ref, blocks, sizeof ref);
      alignas(16) uint8_t put[6][64], add[6][64], want[6][64];
      uint8_t* dst[6];
      ptrdiff_t stride[6];
      for (int b = 0; b < 6; ++b) {
        dst[b] = put[b];
        stride[b] = 8;
        media::MpegIdctRowColumn8x8(ref + 64 * b);
      }
      m.idctPut(blocks, dst, stride);
      for (int b = 0; b < 6; ++b) {
        for (int i = 0; i < 64; ++i) {
          const int v = std::min(32767, ref[64 * b + i] + 128);
          want[b][i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
      }
      ASSERT_EQ(std::memcmp(put, want, sizeof put), 0);
      for (int16_t v : blocks) ASSERT_EQ(v, 0);

      const int count = 1 + round % 6;
      for (int i = 0; i < 6 * 64; ++i) blocks[i] = static_cast<int16_t>(static_cast<int>(rng() % 1024) - 512);
      std::memcpy(ref, blocks, sizeof ref);
      for (int b = 0; b < 6; ++b) {
        dst[b] = add[b];
        for (int i = 0; i < 64; ++i) add[b][i] = want[b][i] = static_cast<uint8_t>(rng());
        if (b < count) {
          media::MpegIdctRowColumn8x8(ref + 64 * b);
          for (int i = 0; i < 64; ++i) {
            const int v = want[b][i] + ref[64 * b + i];
            want[b][i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
          }
        }
      }
      m.idctAdd(blocks, dst, stride, count);
      ASSERT_EQ(std::memcmp(add, want, sizeof add), 0);
      for (int i = 0; i < 64 * count; ++i) ASSERT_EQ(blocks[i], 0);
    }
  }
}

// Each tier mask fills every slot with the member of the latest tier it
// allows that has one.
TEST(Mpeg2Kernels, TierMasksSelectTheirMembers) {
  const DspTable plain = DspMembers(DspTier::kPlain), mmx = DspMembers(DspTier::kMmx),
                 sse = DspMembers(DspTier::kSse), sse2 = DspMembers(DspTier::kSse2);
  ASSERT_TRUE(mmx.put8 && sse.avg8 && sse2.put8) << "this compiler build lacks the vector members";
  // The MMX tier has transforms of its own, which the SSE2 tier replaces.
  EXPECT_EQ(mmx.idctAdd, &media::IdctAddBlocksRowColumnMmx);
  EXPECT_NE(mmx.idctPut, sse2.idctPut);
  EXPECT_NE(mmx.idctAdd, sse2.idctAdd);
  const struct {
    uint32_t features;
    const DspTable* transform;  // both transform slots
    const DspTable* put;        // both put slots
    const DspTable* avg;        // both averaging slots
  } cases[] = {
      {0, &plain, &plain, &plain},
      {STUDIO_CPU_MMX, &mmx, &mmx, &mmx},
      {STUDIO_CPU_SSE, &plain, &plain, &sse},
      {STUDIO_CPU_MMX | STUDIO_CPU_SSE, &mmx, &mmx, &sse},
      {STUDIO_CPU_SSE2, &sse2, &sse2, &sse2},
      {STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2, &sse2, &sse2, &sse2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.features);
    DspTable t{};
    mpeg2::DspFill(&t, c.features);
    EXPECT_EQ(t.idctAdd, c.transform->idctAdd);
    EXPECT_EQ(t.idctPut, c.transform->idctPut);
    EXPECT_EQ(t.put8, c.put->put8);
    EXPECT_EQ(t.put16, c.put->put16);
    EXPECT_EQ(t.avg16, c.avg->avg16);
    EXPECT_EQ(t.avg8, c.avg->avg8);
  }
  // The process-wide table of the current mask is the fill of its word, the
  // same one for every decoder.
  const uint32_t mask = StudioCpu_Mask();
  StudioCpu_SetMask(STUDIO_CPU_MMX);
  uint32_t word = 0;
  const DspTable* shared = mpeg2::DspInit(&word);
  const uint32_t features = StudioCpu_Features();
  const DspTable* again = mpeg2::DspInit(nullptr);
  StudioCpu_SetMask(mask);
  EXPECT_EQ(word, features & STUDIO_CPU_MMX);
  EXPECT_EQ(again, shared);
  DspTable expected{};
  mpeg2::DspFill(&expected, word);
  EXPECT_EQ(std::memcmp(shared, &expected, sizeof expected), 0);
}

}  // namespace
