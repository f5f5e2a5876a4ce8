// The MPEG-2 decoder's kernels: the block reconstruction kernels and the
// half-sample prediction kernels, and the table of each processor feature
// word, filled once per process.
//
// The plain tier transforms with the Chen-Wang IDCT of the media layer
// (dsp/idct.h); the vector tiers (MMX and up) with its row/column form, whose
// plain C++, MMX and SSE2 members give the same bytes. The prediction kernels are
// exact integer averages and identical in every tier; the SSE2 ones are the
// layer's shared half-sample rows (dsp/halfpel.h). A decoder keeps a pointer
// to the table of its feature word; a table is written once, before any
// decoder reads it.
#include <mutex>

#include "dsp/halfpel.h"
#include "dsp/idct.h"
#include "mpeg2/mpeg2_internal.h"
#include "studio_cpu.h"

namespace mpeg2 {

namespace {

// ---- prediction ----
template <int W, bool kAvg, int HX, int HY>
void McRows(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, int rows) {
  for (int r = 0; r < rows; ++r, src += stride, dst += stride) {
    for (int i = 0; i < W; ++i) {
      int p;
      if (!HX && !HY) {
        p = src[i];
      } else if (HX && !HY) {
        p = (src[i] + src[i + 1] + 1) >> 1;
      } else if (!HX) {
        p = (src[i] + src[i + stride] + 1) >> 1;
      } else {
        p = (src[i] + src[i + 1] + src[i + stride] + src[i + stride + 1] + 2) >> 2;
      }
      dst[i] = static_cast<uint8_t>(kAvg ? (dst[i] + p + 1) >> 1 : p);
    }
  }
}

template <int W, bool kAvg>
void Mc(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, int rows, int hx, int hy) {
  switch ((hx ? 1 : 0) | (hy ? 2 : 0)) {
    case 0: McRows<W, kAvg, 0, 0>(src, dst, stride, rows); break;
    case 1: McRows<W, kAvg, 1, 0>(src, dst, stride, rows); break;
    case 2: McRows<W, kAvg, 0, 1>(src, dst, stride, rows); break;
    default: McRows<W, kAvg, 1, 1>(src, dst, stride, rows); break;
  }
}

// ---- reconstruction ----
// The put of a macroblock's six intra blocks: the layer's mid-grey put (each
// output of the block's transform plus the mid-grey offset, limited to 0..255).
template <void (*kPut)(int16_t*, uint8_t* const*, const ptrdiff_t*, int)>
void IdctPutBlocks(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* stride) {
  kPut(blocks, dst, stride, 6);
}

// The SSE2 tier's members of the row/column transform: the layer's SSE2 kernels
// where the compiler has them, its plain form otherwise.
// The offset applies to the outputs, so outputs the transform saturated stay
// as they are (an offset carried in the DC coefficient would change them).
void IdctPutVector(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* stride) {
  (media::kIdctPutMidGreyBlocksRowColumnSse2 ? media::kIdctPutMidGreyBlocksRowColumnSse2
                                              : media::IdctPutMidGreyBlocksRowColumn)(blocks, dst, stride, 6);
}

void IdctAddVector(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* stride, int count) {
  (media::kIdctAddBlocksRowColumnSse2 ? media::kIdctAddBlocksRowColumnSse2 : media::IdctAddBlocksRowColumn)(
      blocks, dst, stride, count);
}

// The SSE2 prediction members: the shared rows, with source and destination
// at the same stride and no rounding control.
template <const media::HalfPelRowsFn* kRows>
void McShared(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, int rows, int hx, int hy) {
  (*kRows)(dst, stride, src, stride, rows, hx ? 1 : 0, hy ? 1 : 0, 0);
}

struct TierTable {
  std::once_flag once;
  DspTable table;
};
TierTable g_tiers[8];

constexpr uint32_t kTierBits = STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2;

}  // namespace

DspTable DspMembers(DspTier tier) {
  DspTable t{};
  switch (tier) {
    case DspTier::kPlain:
      t.idctAdd = media::IdctAddBlocksChenWang;
      t.idctPut = IdctPutBlocks<media::IdctPutMidGreyBlocksChenWang>;
      t.put8 = Mc<8, false>;
      t.put16 = Mc<16, false>;
      t.avg16 = Mc<16, true>;
      t.avg8 = Mc<8, true>;
      break;
    case DspTier::kMmx:
      t.idctAdd = media::IdctAddBlocksRowColumnMmx;
      t.idctPut = IdctPutBlocks<media::IdctPutMidGreyBlocksRowColumnMmx>;
      t.put8 = kMcPut8Mmx;
      t.put16 = kMcPut16Mmx;
      t.avg16 = kMcAvg16Mmx;
      t.avg8 = kMcAvg8Mmx;
      break;
    case DspTier::kSse:
      t.avg16 = kMcAvg16Sse;
      t.avg8 = kMcAvg8Sse;
      break;
    case DspTier::kSse2:
      t.idctAdd = IdctAddVector;
      t.idctPut = IdctPutVector;
      if (media::kHalfPelPut8Sse2) {
        t.put8 = McShared<&media::kHalfPelPut8Sse2>;
        t.put16 = McShared<&media::kHalfPelPut16Sse2>;
        t.avg16 = McShared<&media::kHalfPelAvg16Sse2>;
        t.avg8 = McShared<&media::kHalfPelAvg8Sse2>;
      }
      break;
  }
  return t;
}

void DspFill(DspTable* t, uint32_t features) {
  *t = DspMembers(DspTier::kPlain);
  const struct {
    uint32_t bit;
    DspTier tier;
  } kOrder[] = {{STUDIO_CPU_MMX, DspTier::kMmx}, {STUDIO_CPU_SSE, DspTier::kSse}, {STUDIO_CPU_SSE2, DspTier::kSse2}};
  for (const auto& step : kOrder) {
    if (!(features & step.bit)) continue;
    const DspTable m = DspMembers(step.tier);
    if (m.idctAdd) t->idctAdd = m.idctAdd;
    if (m.idctPut) t->idctPut = m.idctPut;
    if (m.put8) t->put8 = m.put8;
    if (m.put16) t->put16 = m.put16;
    if (m.avg16) t->avg16 = m.avg16;
    if (m.avg8) t->avg8 = m.avg8;
  }
}

const DspTable* DspInit(uint32_t* features) {
  const uint32_t word = StudioCpu_Features() & kTierBits;
  TierTable& entry = g_tiers[word];
  std::call_once(entry.once, DspFill, &entry.table, word);
  if (features) *features = word;
  return &entry.table;
}

}  // namespace mpeg2
