// The MPEG-2 decoder's kernels: the block reconstruction kernels and the
// half-sample prediction kernels, and the table that Create fills by the
// processor's features.
//
// The plain tier transforms with the Chen-Wang IDCT of the media layer
// (dsp/idct.h); the vector tiers (MMX and up) with its row/column form, whose
// plain C++ and SSE2 members give the same bytes; the prediction
// kernels are exact integer averages and identical in every tier. Each
// decoder keeps its own table, filled when it is created, so decoders made on
// other threads never write what another one reads.
#include <algorithm>
#include <cstring>

#include "dsp/idct.h"
#include "mpeg2/mpeg2_internal.h"
#include "studio_cpu.h"

namespace mpeg2 {

namespace {

inline int Clip255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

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
// The put kernels add the mid-grey offset of the intra blocks.
void IdctPutPlain(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* stride) {
  for (int b = 0; b < 6; ++b) {
    int16_t* blk = blocks + 64 * b;
    media::MpegIdct8x8(blk);
    for (int r = 0; r < 8; ++r) {
      uint8_t* d = dst[b] + r * stride[b];
      for (int i = 0; i < 8; ++i) d[i] = static_cast<uint8_t>(Clip255(blk[8 * r + i] + 128));
    }
    std::memset(blk, 0, 64 * sizeof(int16_t));
  }
}

// The row/column form carries the mid-grey offset in the DC coefficient: 1024
// in F[0] is exactly 128 in every output sample.
void IdctPutRowColumn(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* stride) {
  for (int b = 0; b < 6; ++b) {
    int16_t* blk = blocks + 64 * b;
    blk[0] = static_cast<int16_t>(blk[0] + 1024);
    media::MpegIdctRowColumn8x8(blk);
    for (int r = 0; r < 8; ++r) {
      uint8_t* d = dst[b] + r * stride[b];
      for (int i = 0; i < 8; ++i) d[i] = static_cast<uint8_t>(Clip255(blk[8 * r + i]));
    }
    std::memset(blk, 0, 64 * sizeof(int16_t));
  }
}

}  // namespace

void DspFill(DspTable* t, uint32_t features) {
  t->put8 = Mc<8, false>;
  t->put16 = Mc<16, false>;
  t->avg8 = Mc<8, true>;
  t->avg16 = Mc<16, true>;
  // The add kernel comes from the layer's table of the transform the tier
  // reproduces (its SSE2 member gives the plain member's bytes).
  const bool rowColumn = (features & STUDIO_CPU_MMX) != 0;
  media::IdctKernels idct;
  media::IdctKernels_Fill(&idct, rowColumn ? media::IdctArithmetic::kRowColumn : media::IdctArithmetic::kChenWang,
                          features);
  t->idctAdd = idct.add;
  t->idctPut = rowColumn ? IdctPutRowColumn : IdctPutPlain;
}

uint32_t DspInit(DspTable* own) {
  const uint32_t features = StudioCpu_Features();
  DspFill(own, features);
  return features;
}

}  // namespace mpeg2
