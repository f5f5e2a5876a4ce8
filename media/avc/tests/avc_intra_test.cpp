// The parts of the H.264 decoder's intra road that the media streams cannot
// reach or pin down on their own: the processor probe and the tier order of
// the kernel table, the core's own kernels against their plain forms, the
// block availability rules, residual codes no encoder of the media set
// writes, I_PCM macroblocks, the private-data collectors, the co-located
// class byte, and the border extension and row progress of finished rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "avc/avc_cavlc.h"
#include "avc/avc_mc.h"
#include "avc/avc_tables.h"
#include "avc/tests/avc_test_util.h"
#include "studio_cpu.h"
#include "studio_test.h"

using namespace avc_test;

namespace {

// --- Processor probe ---------------------------------------------------------

// The probe's own cases (made-up processors) are the common cpu module's
// tests; here the real processor against the compiler's view.
TEST(AvcProbe, RealProcessorMatchesTheCompilersView) {
  const int32_t word = static_cast<int32_t>(StudioCpu_Probed());
  EXPECT_EQ(word & ~0x7f, 0);
  __builtin_cpu_init();
  EXPECT_EQ((word & STUDIO_CPU_SSE2) != 0, __builtin_cpu_supports("sse2") != 0);
  EXPECT_EQ((word & STUDIO_CPU_SSE41) != 0, __builtin_cpu_supports("sse4.1") != 0);
  EXPECT_EQ((word & STUDIO_CPU_SSE42) != 0, __builtin_cpu_supports("sse4.2") != 0);
  EXPECT_EQ((word & STUDIO_CPU_AVX2) != 0, __builtin_cpu_supports("avx2") != 0);
}

// --- Kernel table ---------------------------------------------------------------

TEST(AvcKernelTable, LaterTiersWinSlotBySlot) {
  AvcKernelTable plain, sse2, avx2;
  AvcDsp_FillKernelTable(&plain, 0);
  AvcDsp_FillKernelTable(&sse2, STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2);
  AvcDsp_FillKernelTable(&avx2, STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2 | STUDIO_CPU_SSE41 | STUDIO_CPU_AVX2);

  // Without vector kernels every slot the decoder has a kernel for is plain.
  EXPECT_EQ(plain.AvcRes_Add4x4FlatQuad, &AvcRes_Add4x4FlatQuad_C);
  EXPECT_EQ(plain.AvcMc_ChromaPut8x8, &AvcMc_ChromaPut8x8_C);
  EXPECT_EQ(plain.AvcDec_SaveIntraBorders, &AvcDec_SaveIntraBorders_C);
  EXPECT_EQ(plain.AvcPad_LumaTop, &AvcPad_LumaTop_C);
  // SSE2 over SSE in slot 2; SSE where no later tier has a kernel; MMX in the
  // small motion and weighting slots; no AVX2 kernel without AVX2.
  EXPECT_EQ(sse2.AvcRes_Add4x4FlatQuad, &AvcRes_Add4x4FlatQuad_Sse2);
  EXPECT_EQ(sse2.AvcRes_Add4x4Flat, &AvcRes_Add4x4Flat_Sse);
  EXPECT_EQ(sse2.AvcRes_Add4x4Prescaled, &AvcRes_Add4x4Prescaled_Sse);
  EXPECT_EQ(sse2.AvcMc_LumaPut4x4, &AvcMc_LumaPut4x4_Mmx);
  EXPECT_EQ(sse2.AvcWp_ChromaBi2x2, &AvcWp_ChromaBi2x2_Mmx);
  EXPECT_EQ(sse2.AvcMc_ChromaPut8x8, &AvcMc_ChromaPut8x8_Sse2);
  EXPECT_EQ(sse2.AvcDec_SaveIntraBorders, &AvcDec_SaveIntraBorders_Sse2);
  EXPECT_EQ(sse2.AvcPad_LumaSides, &AvcPad_LumaSides_C);
  EXPECT_EQ(sse2.AvcWp_LumaBi8x8, &AvcWp_LumaBi8x8_Sse2);
  EXPECT_EQ(avx2.AvcPad_LumaSides, &AvcPad_LumaSides_Avx2);
  EXPECT_EQ(avx2.AvcDsp_DeinterleaveChroma, &AvcDsp_DeinterleaveChroma_Avx2);
  EXPECT_EQ(avx2.AvcRes_Add4x4FlatQuad, &AvcRes_Add4x4FlatQuad_Avx2);
  EXPECT_EQ(avx2.AvcRes_AddIntra16x16Flat, &AvcRes_AddIntra16x16Flat_Sse2);
  EXPECT_EQ(avx2.AvcMc_LumaPut16x16, &AvcMc_LumaPut16x16_Avx2);
  EXPECT_EQ(avx2.AvcMc_ChromaPut2x2, &AvcMc_ChromaPut2x2_C);
  // Deblocking: the strength kernels have an SSE2 tier, the macroblock filter
  // SSE2 and AVX2 ones.
  EXPECT_EQ(plain.AvcDeblock_CoefStrengthInner, &AvcDeblock_CoefStrengthInner_C);
  EXPECT_EQ(avx2.AvcDeblock_CoefStrengthInner, &AvcDeblock_CoefStrengthInner_Sse2);
  EXPECT_EQ(plain.AvcDeblock_FilterMacroblock, &AvcDeblock_FilterMacroblock);
  EXPECT_EQ(sse2.AvcDeblock_FilterMacroblock, &AvcDeblock_FilterMacroblock_Sse2);
  EXPECT_EQ(avx2.AvcDeblock_FilterMacroblock, &AvcDeblock_FilterMacroblock_Avx2);

  // The plain 16-wide luma motion entries are the core's own; every slot
  // of every table holds a kernel.
  EXPECT_EQ(plain.AvcMc_LumaPut16x16, &AvcMc_LumaPut16x16_C);
  EXPECT_EQ(plain.AvcMc_LumaAvg16x8, &AvcMc_LumaAvg16x8_C);
  for (int slot = 0; slot < 66; ++slot) {
    EXPECT_NE(AvcDsp_Slot(&plain, slot), nullptr) << "slot " << slot;
    EXPECT_NE(AvcDsp_Slot(&sse2, slot), nullptr) << "slot " << slot;
  }
}

TEST(AvcKernelTable, TierMaskPinsThePlainTable) {
  uint32_t word = 1;
  const AvcKernelTable* t;
  {
    studio_test::ScopedCpuMask plain(0);
    t = AvcDsp_InstallKernelTable(&word);
  }
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(t->AvcRes_Add4x4Flat, &AvcRes_Add4x4Flat_C);
  EXPECT_EQ(t->AvcDsp_PrefetchReference, &AvcDsp_PrefetchReference_C);
}

// Each tier's table is filled once per process and never rewritten: decoders
// created at once on many threads get the same table, and installing other
// tiers later changes no slot of a table a running decoder reads.
TEST(AvcKernelTable, EachTierTableIsFilledOnceAndNeverRewritten) {
  studio_test::ScopedCpuMask restore(StudioCpu_Mask());
  const uint32_t masks[] = {0, STUDIO_CPU_MMX, STUDIO_CPU_MMX | STUDIO_CPU_SSE,
                            STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2,
                            STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2 | STUDIO_CPU_SSE41 | STUDIO_CPU_AVX2};
  std::vector<const AvcKernelTable*> tables;
  std::vector<AvcKernelTable> copies;
  for (uint32_t mask : masks) {
    StudioCpu_SetMask(mask);
    std::vector<const AvcKernelTable*> got(8);
    std::vector<std::thread> threads;
    for (auto& g : got) threads.emplace_back([&g] { g = AvcDsp_InstallKernelTable(nullptr); });
    for (auto& t : threads) t.join();
    for (const AvcKernelTable* g : got) EXPECT_EQ(g, got[0]) << "mask " << mask;
    tables.push_back(got[0]);
    copies.push_back(*got[0]);
  }
  for (size_t i = 0; i < tables.size(); ++i) {
    StudioCpu_SetMask(masks[i]);
    EXPECT_EQ(AvcDsp_InstallKernelTable(nullptr), tables[i]) << "mask " << masks[i];
    EXPECT_EQ(std::memcmp(tables[i], &copies[i], sizeof(AvcKernelTable)), 0) << "mask " << masks[i];
  }
}

// --- The core's kernels, every tier against the plain one -----------------------

bool HasAvx2() { return studio_test::CpuHas(STUDIO_CPU_AVX2); }

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(AvcCoreKernels, BorderKernelTiersAgree) {
  if (!HasAvx2()) GTEST_SKIP() << "no AVX2";
  // What each border kernel does is checked through the row finishing below;
  // here every tier must write the plain kernel's bytes, for frame and field
  // strides and padded row lengths from the smallest (a 16-sample picture) up.
  // Each kernel runs at plane row 50 of a 100-row plane.
  using Run = void (*)(uint8_t* at, int32_t P, int32_t stride, bool avx2);
  const Run kernels[] = {
      [](uint8_t* a, int32_t P, int32_t s, bool v) { (v ? AvcPad_LumaSides_Avx2 : AvcPad_LumaSides_C)(a, P, s); },
      [](uint8_t* a, int32_t P, int32_t s, bool v) { (v ? AvcPad_ChromaSides_Avx2 : AvcPad_ChromaSides_C)(a, P, s); },
      [](uint8_t* a, int32_t P, int32_t s, bool v) {
        (v ? AvcPad_LumaTop_Avx2 : AvcPad_LumaTop_C)(a - 50 * P, P, s, s != P);
      },
      [](uint8_t* a, int32_t P, int32_t s, bool v) {
        (v ? AvcPad_ChromaTop_Avx2 : AvcPad_ChromaTop_C)(a - 50 * P, P, s, s != P);
      },
      [](uint8_t* a, int32_t P, int32_t s, bool v) { (v ? AvcPad_LumaBottom_Avx2 : AvcPad_LumaBottom_C)(a, P, s); },
      [](uint8_t* a, int32_t P, int32_t s, bool v) { (v ? AvcPad_ChromaBottom_Avx2 : AvcPad_ChromaBottom_C)(a, P, s); },
  };
  int k = 0;
  for (const Run run : kernels) {
    for (int32_t P : {16 + 64, 48 + 64, 64 + 64, 1920 + 64}) {
      for (int32_t stride : {P, 2 * P}) {
        SCOPED_TRACE(testing::Message() << "kernel " << k << " row length " << P << " stride " << stride);
        std::vector<uint8_t> plain = RandomBytes(static_cast<size_t>(P) * 100, static_cast<uint32_t>(k * 2 + stride));
        std::vector<uint8_t> vector = plain;
        run(plain.data() + 50 * P, P, stride, false);
        run(vector.data() + 50 * P, P, stride, true);
        EXPECT_EQ(plain, vector);
      }
    }
    ++k;
  }
}

TEST(AvcCoreKernels, IntraBordersSaveTheUnfilteredEdgesOfTheirColumnOnly) {
  auto ctx = std::make_unique<AvcDecodeContext>();
  constexpr int32_t kStride = 96;
  constexpr int kColumns = 4;
  const std::vector<uint8_t> picture = RandomBytes(kStride * 16, 7);
  for (auto save : {&AvcDec_SaveIntraBorders_C, &AvcDec_SaveIntraBorders_Sse2}) {
    std::vector<uint8_t> lines[2];
    for (auto& l : lines) l.assign(16 * kColumns, 0xEE);
    ctx->lumaLines[0] = lines[0].data();
    ctx->chromaLines[0] = lines[1].data();
    ctx->pic.lumaStride = kStride;
    ctx->mbX = kColumns - 1;
    std::memset(ctx->leftColumn, 0, sizeof(ctx->leftColumn));
    const uint8_t* luma = picture.data() + 16;
    const uint8_t* chroma = picture.data() + 48;
    save(ctx.get(), luma, chroma);
    const size_t at = 16 * (kColumns - 1);
    EXPECT_EQ(0, std::memcmp(lines[0].data() + at, luma + 15 * kStride, 16));
    EXPECT_EQ(0, std::memcmp(lines[1].data() + at, chroma + 7 * kStride, 16));
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].begin() + at, 0xEE), static_cast<long>(at));
    for (int y = 0; y < 16; ++y) EXPECT_EQ(ctx->leftColumn[y], luma[y * kStride + 15]);
    for (int y = 0; y < 8; ++y) {
      EXPECT_EQ(ctx->leftColumn[16 + 2 * y], chroma[y * kStride + 14]);
      EXPECT_EQ(ctx->leftColumn[17 + 2 * y], chroma[y * kStride + 15]);
    }
  }
}

TEST(AvcCoreKernels, DeinterleaveTiersAgreeWithAndWithoutWholeVectors) {
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  for (int n : {10, 32, 48, 64, 96}) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> src = RandomBytes(2 * 96 * 3, static_cast<uint32_t>(n));
    std::vector<uint8_t> a1(n * 3), b1(n * 3), a2(n * 3), b2(n * 3);
    AvcDsp_DeinterleaveChroma_C(src.data(), a1.data(), b1.data(), n, 3, 192);
    AvcDsp_DeinterleaveChroma_Sse2(src.data(), a2.data(), b2.data(), n, 3, 192);
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(b1, b2);
    EXPECT_EQ(a1[n + 1], src[192 + 2]);
    EXPECT_EQ(b1[n + 1], src[192 + 3]);
    if (avx2) {
      std::vector<uint8_t> a3(n * 3), b3(n * 3);
      AvcDsp_DeinterleaveChroma_Avx2(src.data(), a3.data(), b3.data(), n, 3, 192);
      EXPECT_EQ(a1, a3);
      EXPECT_EQ(b1, b3);
    }
  }
}

// --- Block availability and coefficient-count prediction --------------------------

TEST(AvcIntraRules, BlockAvailabilityFollowsTheStandardsBlockOrder) {
  const uint32_t* none = AvcDec_BlockAvailability(0);
  const uint32_t* all = AvcDec_BlockAvailability(15);
  EXPECT_EQ(std::vector<uint32_t>(none, none + 4), (std::vector<uint32_t>{0x1110, 0xbfb6, 0xbff6, 0xbfb6}));
  EXPECT_EQ(std::vector<uint32_t>(all, all + 4), (std::vector<uint32_t>{0xffff, 0xbfbf, 0xbfff, 0xbfbf}));
  // Block (1, 1) (row 1, column 1) never sees block (0, 2) above-right: that
  // block comes later in the standard's order although raster order has
  // already written it.
  for (int a = 0; a < 16; ++a) EXPECT_EQ((AvcDec_BlockAvailability(static_cast<uint8_t>(a))[1] >> 4) & 4, 0u);
  // Only the top-right macroblock decides block (0, 3)'s top-right neighbour.
  EXPECT_EQ((AvcDec_BlockAvailability(kAvcAvailTop)[0] >> 12) & 4, 0u);
  EXPECT_EQ((AvcDec_BlockAvailability(kAvcAvailTopRight)[0] >> 12) & 4, 4u);
}

TEST(AvcIntraRules, PredictedCoefficientCount) {
  const int8_t none = kAvcNnzUnavailable;
  struct Case {
    int8_t left, top;
    int32_t nC;
  } cases[] = {{none, none, 0}, {5, none, 5}, {none, 5, 5}, {3, 4, 4}, {16, 16, 16}, {16, 0, 8}, {0, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(AvcCavlc_PredictedCount(c.left, c.top), c.nC) << int(c.left) << " " << int(c.top);
}

// --- Residual codes -------------------------------------------------------------------

// Decodes one 4x4 block from the given bits (nC 0, frame zig-zag).
media::Result DecodeBlock(const BitWriter& w, int32_t maxNumCoeff, int32_t nC, int16_t* coeffs, int8_t* total) {
  Bytes bytes = w.bytes();
  bytes.resize(bytes.size() + 8, 0);
  NalBits b{};
  b.endBits = static_cast<int32_t>(8 * bytes.size());
  NalBits_Init(&b, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return AvcCavlc_ResidualBlock(&b, kAvcZigzag4x4.data(), maxNumCoeff, nC, coeffs, total, 15);
}

TEST(AvcCavlc, LevelPrefixAboveFifteenEscapesToLongSuffixes) {
  // One coefficient (coeff_token 000101: TotalCoeff 1, no trailing one), a
  // level_prefix of 16 with its 13-bit suffix, total_zeros 0 (code 1). The
  // standard gives levelCode = 15 + 15 + suffix + 2^13 - 4096 + 2.
  for (uint32_t suffix : {0u, 1u, 100u}) {
    BitWriter w;
    w.U(0x5, 6);
    w.U(1, 17);
    w.U(suffix, 13);
    w.U(1, 1);
    int16_t coeffs[16] = {};
    int8_t total = -1;
    ASSERT_EQ(DecodeBlock(w, 16, 0, coeffs, &total), media::kOk);
    const int32_t code = 4128 + static_cast<int32_t>(suffix);
    EXPECT_EQ(coeffs[0], (code & 1) ? -((code + 1) >> 1) : (code + 2) >> 1);
    EXPECT_EQ(total, 1);
  }
}

TEST(AvcCavlc, TotalCoeffAboveTheBlockSizeIsRefused) {
  // nC >= 8: the six-bit code 111100 is TotalCoeff 16, one more than an AC
  // block holds.
  BitWriter w;
  w.U(0x3C, 6);
  w.U(0xFFFFFFFF, 32);  // sixteen short level codes
  w.U(0xFFFFFFFF, 32);
  int16_t coeffs[16] = {};
  int8_t total = 0;
  EXPECT_EQ(DecodeBlock(w, 15, 8, coeffs, &total), media::kErrStream);
  EXPECT_EQ(DecodeBlock(w, 16, 8, coeffs, &total), media::kOk);
  EXPECT_EQ(total, 16);
}

TEST(AvcCavlc, RunLongerThanTheZerosLeftIsRefused) {
  // Two trailing ones (coeff_token 001, signs 00), total_zeros 7 (0011), then
  // a run_before from the table above six zeros: 7 (0001) fits, 8 (00001) is
  // more zeros than are left.
  struct Case {
    uint32_t run, bits;
    media::Result result;
  } cases[] = {{0x1, 4, media::kOk}, {0x1, 5, media::kErrStream}};
  for (const Case& c : cases) {
    BitWriter w;
    w.U(0x1, 3);
    w.U(0, 2);
    w.U(0x3, 4);
    w.U(c.run, c.bits);
    int16_t coeffs[16] = {};
    int8_t total = 0;
    EXPECT_EQ(DecodeBlock(w, 16, 0, coeffs, &total), c.result) << c.bits;
  }
}

// --- I_PCM macroblocks in a hand-made picture --------------------------------------

// A 32x32 IDR picture: I_PCM at (0, 0), (0, 1) and (1, 1); an Intra 16x16
// macroblock with DC prediction and no residual at (1, 0), whose left
// neighbour is I_PCM (its DC block is read with nC 16: the six-bit code).
struct PcmPicture {
  Bytes stream;
  uint8_t luma[3][256];
  uint8_t cb[3][64], cr[3][64];
};

PcmPicture MakePcmPicture() {
  PcmPicture p;
  std::mt19937 rng(5);
  for (int m = 0; m < 3; ++m) {
    for (uint8_t& v : p.luma[m]) v = static_cast<uint8_t>(rng());
    for (uint8_t& v : p.cb[m]) v = static_cast<uint8_t>(rng());
    for (uint8_t& v : p.cr[m]) v = static_cast<uint8_t>(rng());
  }
  SpsDesc sps;
  PpsDesc pps;
  BitWriter w;
  w.UE(0);      // first_mb_in_slice
  w.UE(7);      // I slice
  w.UE(0);      // pic_parameter_set_id
  w.U(0, 4);    // frame_num
  w.UE(0);      // idr_pic_id
  w.U(0, 8);    // pic_order_cnt_lsb
  w.U(0, 1);    // no_output_of_prior_pics_flag
  w.U(0, 1);    // long_term_reference_flag
  w.SE(0);      // slice_qp_delta
  w.UE(1);      // disable_deblocking_filter_idc
  auto pcm = [&](int m) {
    w.UE(25);
    w.Align();
    for (uint8_t v : p.luma[m]) w.U(v, 8);
    for (uint8_t v : p.cb[m]) w.U(v, 8);
    for (uint8_t v : p.cr[m]) w.U(v, 8);
  };
  pcm(0);
  w.UE(3);      // I_16x16_2_0_0: DC prediction, no coded residual
  w.UE(0);      // intra_chroma_pred_mode DC
  w.SE(0);      // mb_qp_delta
  w.U(3, 6);    // the DC block's coeff_token for nC >= 8: no coefficient
  pcm(1);
  pcm(2);
  w.Trailing();
  p.stream = Concat({MakeSps(sps), MakePps(pps), Nal(3, 5, w.bytes())});
  return p;
}

TEST(AvcIntraPcm, SamplesAppearUnchangedAndCountAsSixteenCoefficients) {
  const PcmPicture p = MakePcmPicture();
  for (int threads : {1, 2}) {
    TestDecoder::Options o;
    o.headersOnly = false;
    o.capturePlanes = true;
    o.threads = threads;
    TestDecoder dec(o);
    ASSERT_EQ(dec.Decode(p.stream), AVCDEC_OK);
    dec.Drain();
    ASSERT_EQ(dec.deliveries.size(), 1u);
    const Delivery& d = dec.deliveries[0];
    ASSERT_EQ(d.status, AVCDEC_OK);
    const int mbX[3] = {0, 0, 1}, mbY[3] = {0, 1, 1};
    for (int m = 0; m < 3; ++m) {
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          ASSERT_EQ(d.luma[(16 * mbY[m] + y) * 32 + 16 * mbX[m] + x], p.luma[m][16 * y + x]) << m;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          ASSERT_EQ(d.chromaA[(8 * mbY[m] + y) * 16 + 8 * mbX[m] + x], p.cb[m][8 * y + x]) << m;
          ASSERT_EQ(d.chromaB[(8 * mbY[m] + y) * 16 + 8 * mbX[m] + x], p.cr[m][8 * y + x]) << m;
        }
      }
    }
    // Macroblock (1, 0): DC from its left neighbour only. Luma: the mean of
    // the 16 samples; chroma: each 4-row group the mean of its 4 samples.
    int sum = 0;
    for (int y = 0; y < 16; ++y) sum += p.luma[0][16 * y + 15];
    for (int y = 0; y < 16; ++y)
      for (int x = 16; x < 32; ++x) ASSERT_EQ(d.luma[y * 32 + x], (sum + 8) >> 4);
    for (int g = 0; g < 2; ++g) {
      int cb = 0, cr = 0;
      for (int y = 4 * g; y < 4 * g + 4; ++y) {
        cb += p.cb[0][8 * y + 7];
        cr += p.cr[0][8 * y + 7];
      }
      for (int y = 4 * g; y < 4 * g + 4; ++y) {
        for (int x = 8; x < 16; ++x) {
          ASSERT_EQ(d.chromaA[y * 16 + x], (cb + 2) >> 2);
          ASSERT_EQ(d.chromaB[y * 16 + x], (cr + 2) >> 2);
        }
      }
    }
  }
}

// --- Deblocking before a refused macroblock ------------------------------------------

// A 64x48 IDR picture of Intra 16x16 macroblocks (DC prediction) whose only
// residual is the luma DC level +8 or -8 at the Hadamard position that
// splits each macroblock into a left and a right half, so that the inner
// edge at x = 8 is filtered. With `refuse` the type of the third macroblock
// of the last row is out of range and the slice stops there (after two
// finished rows, so that the picture leaves as damaged).
Bytes SplitHalvesPicture(bool refuse, int disableDeblocking) {
  SpsDesc sps;
  sps.widthMbs = 4;
  sps.heightMapUnits = 3;
  const PpsDesc pps;
  SliceDesc idr;
  idr.disableDeblocking = disableDeblocking;
  idr.data = [refuse](BitWriter& w) {
    for (int m = 0; m < 12; ++m) {
      if (refuse && m == 10) {
        w.UE(30);  // no such I slice macroblock type
        return;
      }
      w.UE(3);      // I_16x16_2_0_0
      w.UE(0);      // chroma DC prediction
      w.SE(0);      // mb_qp_delta
      w.U(5, 6);    // coeff_token: one level, no trailing one (nC 0)
      if (m & 1) w.U(1, 14);  // level_prefix 13: -8
      else w.U(1, 13);        // level_prefix 12: +8
      w.U(3, 3);    // total_zeros 1: scan position 1
    }
  };
  return Concat({MakeSps(sps), MakePps(pps), MakeSlice(idr, sps, pps)});
}

TEST(AvcDeblockOrder, MacroblocksBeforeARefusedOneLeaveFiltered) {
  auto decode = [](const Bytes& stream) {
    TestDecoder::Options o;
    o.width = 64;
    o.height = 48;
    o.headersOnly = false;
    o.capturePlanes = true;
    TestDecoder dec(o);
    dec.Decode(stream);
    dec.Drain();
    return dec.deliveries;
  };
  const std::vector<Delivery> whole = decode(SplitHalvesPicture(false, 0));
  const std::vector<Delivery> cut = decode(SplitHalvesPicture(true, 0));
  const std::vector<Delivery> unfiltered = decode(SplitHalvesPicture(false, 1));
  ASSERT_EQ(whole.size(), 1u);
  ASSERT_EQ(cut.size(), 1u);
  ASSERT_EQ(unfiltered.size(), 1u);
  EXPECT_EQ(whole[0].status, AVCDEC_OK);
  EXPECT_EQ(cut[0].status, AVCDEC_ERR_DAMAGED);
  // Everything but what the refused macroblock's edges would still change
  // (the three rows above it, the three columns on its left) and what it and
  // the last one cover: as in the whole picture, and filtered (the inner
  // edge of the macroblock before the refused one moved).
  auto width = [](int y) { return y < 29 ? 64 : y < 32 ? 32 : 29; };
  bool filtered = false;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < width(y); ++x) {
      const size_t at = static_cast<size_t>(64 * y + x);
      ASSERT_EQ(cut[0].luma[at], whole[0].luma[at]) << x << "," << y;
      if (y >= 32 && x >= 16 && whole[0].luma[at] != unfiltered[0].luma[at]) filtered = true;
    }
  }
  EXPECT_TRUE(filtered);
}

// --- Frame and field pictures in one sequence --------------------------------------

// A 32x32 sequence that allows fields: an IDR frame of I_PCM macroblocks,
// then P pictures whose macroblocks are all skipped (zero motion from
// reference 0): a field pair predicting from the frame's fields, a frame
// predicting from the pair, and a field pair predicting from that frame.
// Each is the IDR picture again, on every thread count: a reference coded
// with the other structure is read once it is complete. A B frame whose
// first list-1 reference is a field pair is answered damaged (direct
// prediction across structures is not built).
TEST(AvcMixedStructure, FramesAndFieldPairsPredictFromEachOther) {
  SpsDesc sps;
  sps.frameMbsOnly = false;
  sps.heightMapUnits = 1;
  sps.numRefFrames = 2;
  const PpsDesc pps;
  std::mt19937 rng(9);
  Bytes samples(4 * 384);
  for (uint8_t& v : samples) v = static_cast<uint8_t>(rng());
  SliceDesc idr;
  idr.disableDeblocking = 1;
  idr.data = [&](BitWriter& w) {
    for (int m = 0; m < 4; ++m) {
      w.UE(25);  // I_PCM
      w.Align();
      for (int k = 0; k < 384; ++k) w.U(samples[static_cast<size_t>(384 * m + k)], 8);
    }
  };
  // structure: 0 frame, 1 top field, 2 bottom field.
  auto inter = [&](int type, int frameNum, int poc, int structure, int refIdc) {
    SliceDesc s;
    s.nalType = 1;
    s.refIdc = refIdc;
    s.sliceType = type;
    s.frameNum = frameNum;
    s.pocLsb = poc;
    s.disableDeblocking = 1;
    s.field = structure != 0;
    s.bottom = structure == 2;
    const int macroblocks = structure ? 2 : 4;
    s.data = [macroblocks](BitWriter& w) { w.UE(static_cast<uint32_t>(macroblocks)); };  // mb_skip_run
    return MakeSlice(s, sps, pps);
  };
  const std::vector<Bytes> units = {
      Concat({MakeSps(sps), MakePps(pps), MakeSlice(idr, sps, pps)}),
      Concat({inter(5, 1, 2, 1, 2), inter(5, 1, 3, 2, 2)}),
      inter(5, 2, 4, 0, 2),
      Concat({inter(5, 3, 8, 1, 2), inter(5, 3, 9, 2, 2)}),
      inter(6, 4, 6, 0, 0),
  };
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    TestDecoder::Options o;
    o.headersOnly = false;
    o.capturePlanes = true;
    o.sharedOutput = true;
    o.threads = threads;
    TestDecoder dec(o);
    for (const Bytes& u : units) ASSERT_EQ(dec.Decode(u), AVCDEC_OK);
    dec.Drain();
    ASSERT_EQ(dec.deliveries.size(), units.size());
    const Delivery& first = dec.deliveries[0];
    ASSERT_EQ(first.status, AVCDEC_OK);
    for (int m = 0; m < 4; ++m) {
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          ASSERT_EQ(first.luma[static_cast<size_t>((16 * (m / 2) + y) * 32 + 16 * (m % 2) + x)],
                    samples[static_cast<size_t>(384 * m + 16 * y + x)]);
        }
      }
    }
    for (size_t i = 1; i + 1 < units.size(); ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      EXPECT_EQ(dec.deliveries[i].status, AVCDEC_OK);
      EXPECT_EQ(dec.deliveries[i].field, i % 2);
      EXPECT_TRUE(dec.deliveries[i].luma == first.luma);
      EXPECT_TRUE(dec.deliveries[i].chromaA == first.chromaA);
    }
    EXPECT_EQ(dec.deliveries.back().status, AVCDEC_ERR_DAMAGED);
  }
}

// --- Private data collectors --------------------------------------------------------

struct CollectorContext {
  std::unique_ptr<AvcDecodeContext> ctx = std::make_unique<AvcDecodeContext>();
  uint8_t buffer1[8] = {}, buffer2[8] = {};
  CollectorContext() {
    ctx->privateData1 = buffer1;
    ctx->privateSize1 = sizeof(buffer1);
    ctx->privateData2 = buffer2;
    ctx->privateSize2 = sizeof(buffer2);
    ctx->mbX = ctx->mbY = 1;
  }
};

// The current macroblock's modes in a prediction-mode cache layout, every
// block the given mode.
std::array<int8_t, 32> Modes(int8_t mode) {
  std::array<int8_t, 32> m{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[8 * r + c] = mode;
  return m;
}

TEST(AvcPrivateData, ModesWithoutDataBitsGiveAFixedPair) {
  CollectorContext c;
  // All DC: zero; all vertical: bits 1, 0 in every pair, so the runs b[1..15]
  // and b[17..31] hold no one bit (vertical sets the even bits).
  AvcMark_CollectModeParity(c.ctx.get(), Modes(2).data());
  AvcMark_CollectModeParity(c.ctx.get(), Modes(0).data());
  EXPECT_EQ(c.buffer1[0], 0);
  EXPECT_EQ(c.buffer1[1], 0x00);
  // Horizontal sets the odd bits 1, 3, ..., 15: syndrome 1^3^5^...^15 = 0.
  AvcMark_CollectModeParity(c.ctx.get(), Modes(1).data());
  EXPECT_EQ(c.buffer1[2], 0x00);
  // The modes that carry no data all give the same byte as DC, however the
  // macroblock mixes them.
  std::array<int8_t, 32> mixed = Modes(3);
  const int8_t others[] = {3, 5, 6, 7, 8};
  for (int i = 0; i < 32; ++i) mixed[i] = others[i % 5];
  AvcMark_CollectModeParity(c.ctx.get(), mixed.data());
  EXPECT_EQ(c.buffer1[3], 0);
  // One diagonal down-right block at position k = 1 sets bits 2 and 3:
  // syndrome 2 ^ 3 = 1.
  std::array<int8_t, 32> one = Modes(2);
  one[1] = 4;
  AvcMark_CollectModeParity(c.ctx.get(), one.data());
  EXPECT_EQ(c.buffer1[4], 0x01);
  EXPECT_EQ(c.ctx->privateCount1, 5u);
  // First row or column: nothing appended.
  c.ctx->mbY = 0;
  AvcMark_CollectModeParity(c.ctx.get(), one.data());
  EXPECT_EQ(c.ctx->privateCount1, 5u);
}

TEST(AvcPrivateData, ChromaLevelParities) {
  CollectorContext c;
  int16_t chroma[128] = {};
  chroma[5] = -3;                                  // Cb 0: odd level at index 5
  chroma[16 + 1] = chroma[16 + 2] = chroma[16 + 3] = 1;  // Cb 1: 1 ^ 2 ^ 3 = 0
  chroma[16 + 0] = 7;                              // a DC level does not count
  chroma[64 + 15] = 9;                             // Cr 0: 15
  AvcMark_CollectCoeffParity(c.ctx.get(), chroma);
  EXPECT_EQ(std::vector<uint8_t>(c.buffer2, c.buffer2 + 4), (std::vector<uint8_t>{0x05, 0x00, 0x0F, 0x00}));
}

// A private data block carried through whole pictures, written bit by bit:
// in the modes of I_NxN macroblocks without residual, and in the parity of
// the chroma AC levels of Intra 16x16 macroblocks.

uint8_t HammingSyndrome(uint32_t run) {  // bits 1..15 of run
  uint8_t s = 0;
  for (int j = 1; j < 16; ++j)
    if (run >> j & 1) s ^= static_cast<uint8_t>(j);
  return s;
}

Bytes PrivateBlock(const char* tag, size_t payload, std::mt19937& rng) {
  Bytes b(tag, tag + 4);
  b.push_back(static_cast<uint8_t>(payload));
  b.push_back(static_cast<uint8_t>(payload >> 8));
  for (size_t i = 0; i < payload; ++i) b.push_back(static_cast<uint8_t>(rng()));
  return b;
}

// I_NxN macroblocks without residual; each macroblock outside the first row
// and column carries the next byte of `data` (zero after it) in modes drawn
// at random among the four that carry bits, the others are DC. The modes are
// coded against the standard's prediction (the smaller of the left and top
// block's mode, DC at the picture's edge).
void WriteModeCarriers(BitWriter& w, int mbW, int mbH, const Bytes& data, std::mt19937& rng) {
  static const int kModeOfPair[4] = {2, 0, 1, 4};  // (0,0) DC, (1,0) vertical, (0,1) horizontal, (1,1) down-right
  const int bw = 4 * mbW;
  std::vector<int> grid(static_cast<size_t>(bw * 4 * mbH), 2);
  size_t next = 0;
  for (int my = 0; my < mbH; ++my) {
    for (int mx = 0; mx < mbW; ++mx) {
      int modes[16];
      std::fill(modes, modes + 16, 2);
      if (mx > 0 && my > 0) {
        const uint8_t byte = next < data.size() ? data[next] : 0;
        ++next;
        uint32_t bits = static_cast<uint32_t>(rng());  // the pair of block k at bits 2k, 2k + 1
        for (int half = 0; half < 2; ++half) {
          const int flip = HammingSyndrome(bits >> (16 * half) & 0xFFFF) ^ (half ? byte >> 4 : byte & 15);
          if (flip) bits ^= 1u << (16 * half + flip);
        }
        for (int k = 0; k < 16; ++k) modes[k] = kModeOfPair[bits >> (2 * k) & 3];
      }
      w.UE(0);  // I_NxN
      for (int k = 0; k < 16; ++k) {
        const int bx = 4 * mx + kAvcPredModeOrder[k] % 8, by = 4 * my + kAvcPredModeOrder[k] / 8;
        const int pred = bx > 0 && by > 0 ? std::min(grid[by * bw + bx - 1], grid[(by - 1) * bw + bx]) : 2;
        if (modes[k] == pred) {
          w.U(1, 1);
        } else {
          w.U(0, 1);
          w.U(static_cast<uint32_t>(modes[k] < pred ? modes[k] : modes[k] - 1), 3);
        }
        grid[by * bw + bx] = modes[k];
      }
      w.UE(0);  // chroma DC prediction
      w.UE(3);  // coded_block_pattern 0
    }
  }
}

// Intra 16x16 macroblocks with chroma AC only; macroblock i carries bytes
// 4i .. 4i + 3 of `data` (zero after it): a chroma block's nibble n is one
// level of random sign at the stored index n, none for 0. Every block holds
// at most one level, so every neighbour count is 0 or 1 and each coefficient
// token comes from the first column of the tables.
void WriteLevelCarriers(BitWriter& w, int mbW, int mbH, const Bytes& data, std::mt19937& rng) {
  static const int kZigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
  for (int i = 0; i < mbW * mbH; ++i) {
    w.UE(1 + 2 + 4 * 2);  // Intra 16x16, DC prediction, chroma DC and AC, no luma AC
    w.UE(0);              // chroma DC prediction
    w.SE(0);              // mb_qp_delta
    w.U(1, 1);            // luma DC: no levels
    w.U(1, 2);            // chroma DC of Cb and Cr: no levels
    w.U(1, 2);
    for (int blk = 0; blk < 8; ++blk) {
      const size_t at = 4 * static_cast<size_t>(i) + static_cast<size_t>(blk / 2);
      const int byte = at < data.size() ? data[at] : 0;
      const int n = (blk & 1) ? byte >> 4 : byte & 15;
      if (n == 0) {
        w.U(1, 1);  // no levels
        continue;
      }
      w.U(1, 2);  // one level, a trailing one
      w.U(rng() & 1, 1);
      // Stored index n = 4 x column + row; its scan position less one is the
      // count of zeros before the level.
      const int raster = 4 * (n % 4) + n / 4;
      const int zeros = static_cast<int>(std::find(kZigzag, kZigzag + 16, raster) - kZigzag) - 1;
      if (zeros == 0) w.U(1, 1);
      else w.U(static_cast<uint32_t>(3 - ((zeros - 1) & 1)), 3 + (zeros - 1) / 2);
    }
  }
}

TEST(AvcPrivateData, BlocksHiddenInPicturesAreReturnedWithThem) {
  constexpr int kMbW = 6, kMbH = 4;
  std::mt19937 rng(5);
  const Bytes inModes = PrivateBlock("RIZE", 9, rng);    // fills buffer 1: 5 x 3 bytes
  const Bytes inLevels = PrivateBlock("RARU", 50, rng);  // 14 of the 24 macroblocks
  const Bytes noData;
  SpsDesc sps;
  sps.widthMbs = kMbW;
  sps.heightMapUnits = kMbH;
  PpsDesc pps;
  auto slice = [&](int nalType, int sliceType, int frameNum,
                   std::function<void(BitWriter&)> data) {
    SliceDesc s;
    s.nalType = nalType;
    s.sliceType = sliceType;
    s.frameNum = frameNum;
    s.idrPicId = frameNum;
    s.pocLsb = 2 * frameNum;
    s.disableDeblocking = 1;
    s.data = std::move(data);
    return MakeSlice(s, sps, pps);
  };
  auto modes = [&](const Bytes& d) { return [&d, &rng](BitWriter& w) { WriteModeCarriers(w, kMbW, kMbH, d, rng); }; };
  auto levels = [&](const Bytes& d) { return [&d, &rng](BitWriter& w) { WriteLevelCarriers(w, kMbW, kMbH, d, rng); }; };
  auto skipped = [](BitWriter& w) { w.UE(kMbW * kMbH); };

  TestDecoder::Options o;
  o.width = 16 * kMbW;
  o.height = 16 * kMbH;
  o.headersOnly = false;
  TestDecoder dec(o);
  ASSERT_EQ(dec.createResult(), AVCDEC_OK);
  const std::vector<Bytes> aus = {
      Concat({MakeSps(sps), MakePps(pps), slice(5, 7, 0, modes(inModes))}),
      slice(1, 7, 1, levels(inLevels)),
      slice(1, 5, 2, skipped),
      slice(1, 7, 3, modes(noData)),
      slice(1, 7, 4, levels(noData)),
  };
  for (const Bytes& au : aus) ASSERT_EQ(dec.Decode(au), AVCDEC_OK);
  dec.Drain();
  // With the collection switched off, a picture carrying a block gives none.
  AVCDEC_SetControlFlag(dec.handle(), 0);
  ASSERT_EQ(dec.Decode(slice(5, 7, 0, modes(inModes))), AVCDEC_OK);
  dec.Drain();

  ASSERT_EQ(dec.deliveries.size(), 6u);
  for (const Delivery& d : dec.deliveries) EXPECT_EQ(d.status, AVCDEC_OK);
  EXPECT_EQ(dec.deliveries[0].userData, inModes);
  EXPECT_EQ(dec.deliveries[1].userData, inLevels);
  // No block elsewhere: a P picture collects nothing, and intra pictures
  // without data give the untagged bytes of the level parities (zeros).
  EXPECT_EQ(dec.deliveries[2].userDataResult, 0);
  for (int i : {3, 4}) {
    EXPECT_EQ(dec.deliveries[static_cast<size_t>(i)].userDataResult, 4 * kMbW * kMbH) << i;
    EXPECT_EQ(dec.deliveries[static_cast<size_t>(i)].userData, Bytes(4 * kMbW * kMbH, 0)) << i;
  }
  EXPECT_EQ(dec.deliveries[5].userDataResult, 0);
}

// --- Co-located class -------------------------------------------------------------------

TEST(AvcColocated, ClassByteStaysInsideTheDirectKernelTable) {
  struct Case {
    uint16_t type;
    uint8_t cls;
  } cases[] = {{0x1000, 0}, {0x3001, 1}, {0x3002, 2}, {0x3003, 3}, {0x3007, 4}, {0xF007, 4}, {0x0804, 4},
               {0x0803, 3}, {0x0010, 0}, {0x0350, 0}, {0x0080, 0}, {0x000F, 4}, {0xFFFF, 4}};
  for (const Case& c : cases) EXPECT_EQ(AvcDec_ColocatedClass(c.type), c.cls) << std::hex << c.type;
}

// --- Finished rows: borders and progress ------------------------------------------------

struct RowFixture {
  TestDecoder dec;
  AvcDecodeContext* ctx;
  AvcFrameStore* fs;
  int32_t P;

  static TestDecoder::Options Options() {
    TestDecoder::Options o;
    o.width = 48;
    o.height = 64;
    return o;
  }

  explicit RowFixture(uint8_t structure) : dec(Options()) {
    ctx = dec.handle()->contexts[0];
    fs = &dec.handle()->stores[0];
    P = ctx->padStride;
    ctx->cur = fs;
    ctx->pic.structure = structure;
    ctx->pic.lumaStride = structure == kAvcFrame ? P : 2 * P;
    ctx->pic.mbCount = ctx->mbWidth * ctx->mbHeight / (structure == kAvcFrame ? 1 : 2);
    fs->progress[0].store(0);
    fs->progress[1].store(0);
    const std::vector<uint8_t> luma = RandomBytes(static_cast<size_t>(P) * (64 + 80), 1);
    const std::vector<uint8_t> chroma = RandomBytes(static_cast<size_t>(P) * (32 + 40), 2);
    std::memcpy(fs->luma, luma.data(), luma.size());
    std::memcpy(fs->chroma, chroma.data(), chroma.size());
  }
  const uint8_t* LumaRow(int planeRow) const { return fs->luma + static_cast<size_t>(planeRow) * P; }
  const uint8_t* ChromaRow(int planeRow) const { return fs->chroma + static_cast<size_t>(planeRow) * P; }
};

TEST(AvcRows, FramePicturePadsTheRowAboveAndPublishesProgress) {
  RowFixture f(kAvcFrame);
  // Row 0 finished: nothing final yet.
  AvcDec_PadReferenceRow(f.ctx, f.ctx->mbWidth, 0);
  EXPECT_EQ(f.fs->progress[0].load(), 0u);
  // Row 1 finished: row 0's sides and the 20 border rows above the picture.
  AvcDec_PadReferenceRow(f.ctx, f.ctx->mbWidth, 1);
  EXPECT_EQ(f.fs->progress[0].load(), 1u);
  for (int y = 40; y < 56; ++y) {
    EXPECT_EQ(std::count(f.LumaRow(y), f.LumaRow(y) + 32, f.LumaRow(y)[32]), 32);
    EXPECT_EQ(std::count(f.LumaRow(y) + f.P - 32, f.LumaRow(y) + f.P, f.LumaRow(y)[f.P - 33]), 32);
  }
  for (int y = 20; y < 40; ++y) EXPECT_EQ(0, std::memcmp(f.LumaRow(y), f.LumaRow(40), f.P)) << y;
  for (int y = 10; y < 20; ++y) EXPECT_EQ(0, std::memcmp(f.ChromaRow(y), f.ChromaRow(20), f.P)) << y;
  EXPECT_EQ(f.ChromaRow(20)[0], f.ChromaRow(20)[32]);
  EXPECT_EQ(f.ChromaRow(20)[1], f.ChromaRow(20)[33]);
  // A slice ending in mid-row publishes the row without extending it; the
  // counter never goes back.
  const uint8_t before = f.LumaRow(56)[0];
  AvcDec_PadReferenceRow(f.ctx, 1, 2);
  EXPECT_EQ(f.fs->progress[0].load(), 2u);
  EXPECT_EQ(f.LumaRow(56)[0], before);
  AvcDec_PadReferenceRow(f.ctx, 1, 1);
  EXPECT_EQ(f.fs->progress[0].load(), 2u);
  // The picture's end: the last row's sides, the bottom border, complete.
  f.ctx->lastMbDecoded = 1;
  AvcDec_PadReferenceBottom(f.ctx);
  EXPECT_EQ(f.fs->progress[0].load(), kAvcRowsComplete);
  for (int y = 104; y < 124; ++y) EXPECT_EQ(0, std::memcmp(f.LumaRow(y), f.LumaRow(103), f.P)) << y;
  for (int y = 52; y < 62; ++y) EXPECT_EQ(0, std::memcmp(f.ChromaRow(y), f.ChromaRow(51), f.P)) << y;
}

TEST(AvcRows, BottomFieldPadsOddRowsAndPublishesOnTheSecondCounter) {
  RowFixture f(kAvcBottomField);
  const std::vector<uint8_t> even(f.fs->luma, f.fs->luma + static_cast<size_t>(f.P) * 40);
  AvcDec_PadReferenceRow(f.ctx, f.ctx->mbWidth, 1);
  EXPECT_EQ(f.fs->progress[0].load(), 0u);
  EXPECT_EQ(f.fs->progress[1].load(), 1u);
  for (int y = 1; y < 40; y += 2) EXPECT_EQ(0, std::memcmp(f.LumaRow(y), f.LumaRow(41), f.P)) << y;
  for (int y = 0; y < 40; y += 2) EXPECT_EQ(0, std::memcmp(f.LumaRow(y), even.data() + y * f.P, f.P)) << y;
  f.ctx->lastMbDecoded = 1;
  AvcDec_PadReferenceBottom(f.ctx);
  EXPECT_EQ(f.fs->progress[1].load(), kAvcRowsComplete);
  // The field's last row is plane row 40 + 2 x 31 + 1; its copies follow on
  // every second row.
  for (int y = 105; y < 144; y += 2) EXPECT_EQ(0, std::memcmp(f.LumaRow(y), f.LumaRow(103), f.P)) << y;
}

TEST(AvcRows, ColocatedWaitEndsWhenTheRowIsPublished) {
  RowFixture f(kAvcFrame);
  AvcRefSlot entry{};
  entry.store = f.fs;
  entry.structure = kAvcFrame;
  f.ctx->mbY = 2;
  f.fs->progress[0].store(2);
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    AvcDec_WaitColocatedRow(f.ctx, &entry);
    done = true;
  });
  // The waiter has said what it waits for; the row is not published yet.
  EXPECT_TRUE(studio_test::WaitUntil([&] { return f.fs->progress[0].lowestNeed.load() != UINT32_MAX; }));
  EXPECT_FALSE(done.load());
  f.fs->progress[0].store(3);
  waiter.join();
  EXPECT_TRUE(done.load());
  f.fs->progress[0].store(kAvcRowsComplete);
  f.ctx->mbY = 60;
  EXPECT_TRUE(AvcDec_WaitColocatedRow(f.ctx, &entry));
}

}  // namespace
