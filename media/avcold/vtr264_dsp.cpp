// The kernel table and its portable kernels: inverse transforms with
// reconstruction, luma and chroma motion compensation, averages and the
// row-averaging post-filter.
#include <algorithm>
#include <cstring>

#include "avc/kernels/avc_kernels.h"
#include "avcold/vtr264_internal.h"


namespace {

// Saturates instead of wrapping: prediction 250 plus residual 10 stores 255, not 4.
inline uint8_t Clip255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The standard's 4-point inverse transform of x[0], x[s], x[2s], x[3s].
template <typename T>
inline void Idct4(const T* x, int s, int32_t* out) {
  const int32_t x0 = x[0], x1 = x[s], x2 = x[2 * s], x3 = x[3 * s];
  // The halvings floor, also for negative inputs (-3 >> 1 is -2), so they must stay exactly where
  // they are: regrouping the sums changes the rounding and the picture drifts from the encoder's.
  const int32_t e0 = x0 + x2, e1 = x0 - x2, e2 = (x1 >> 1) - x3, e3 = x1 + (x3 >> 1);
  out[0] = e0 + e3;
  out[1] = e1 + e2;
  out[2] = e1 - e2;
  out[3] = e0 - e3;
}

// Transforms already scaled coefficients (storage 4u + v) and adds them.
void TransformAdd4x4(uint8_t* dst, const int32_t* c, int32_t stride) {
  int32_t t[16];  // t[4 * v + col]: first pass over u for each v
  // Each call reads the four u values of one v, spaced 4 apart, and leaves them as four picture
  // columns. The loop below then runs over v, so u is the horizontal frequency and v the vertical
  // one.
  for (int v = 0; v < 4; ++v) Idct4(c + v, 4, t + 4 * v);
  for (int col = 0; col < 4; ++col) {
    int32_t r[4];
    Idct4(t + col, 4, r);
    // The shift by 6 removes the gain of both passes, and rounding happens just once, here. A lone
    // c[0] of 640 reaches every r[row] as 640, and (640 + 32) >> 6 adds 10 to all 16 samples.
    for (int row = 0; row < 4; ++row) {
      uint8_t* p = dst + row * stride + col;
      *p = Clip255(*p + ((r[row] + 32) >> 6));
    }
  }
}

}  // namespace

void Vtr264_IdctAdd4x4_C(uint8_t* dst, const void*, int16_t* coef, const int16_t* scale, int32_t stride) {
  int32_t c[16];
  // The scale has two rows of four, for even and odd u. For i = 6, u is 1 and v is 2, so the
  // factor is scale[6].
  for (int i = 0; i < 16; ++i) c[i] = coef[i] * scale[((i >> 2) & 1) * 4 + (i & 3)];
  TransformAdd4x4(dst, c, stride);
  // The block is consumed: zeroing it here means a later parse has to store just its nonzero
  // coefficients.
  std::memset(coef, 0, 16 * sizeof(int16_t));
}

// Adds the four 4x4 blocks of one 8x8 luma quadrant. Blocks lie in raster order across the
// macroblock, 16 coefficients each and four to a row, so the lower pair starts at 4 * 16 = 64.
// Coefficients 32 to 63 belong to the neighbouring quadrant and stay untouched.
void Vtr264_IdctAdd4x4Quad_C(uint8_t* dst, const void*, int16_t* coef, const int16_t* scale, int32_t stride) {
  Vtr264_IdctAdd4x4_C(dst, nullptr, coef, scale, stride);
  Vtr264_IdctAdd4x4_C(dst + 4, nullptr, coef + 16, scale, stride);
  Vtr264_IdctAdd4x4_C(dst + 4 * stride, nullptr, coef + 64, scale, stride);
  Vtr264_IdctAdd4x4_C(dst + 4 * stride + 4, nullptr, coef + 80, scale, stride);
}

// Rebuilds one 8x8 chroma plane from four consecutive 4x4 blocks. Their DC values pass through a
// 2x2 transform first, so the DCs must be scaled and combined before any block is transformed.
void Vtr264_ChromaResidualAdd8x8_C(uint8_t* dst, const void*, int16_t* coef, const int16_t* scale, int32_t stride) {
  int16_t s[64];
  for (int i = 0; i < 64; ++i) s[i] = static_cast<int16_t>(coef[i] * scale[((i >> 2) & 1) * 4 + (i & 3)]);
  const int32_t d0 = s[0], d1 = s[16], d2 = s[32], d3 = s[48];
  // The division truncates toward zero where a shift would floor: a sum of -3 gives -1, not -2.
  // Replacing it with >> 1 changes the output.
  s[0] = static_cast<int16_t>((d0 + d1 + d2 + d3) / 2);
  s[16] = static_cast<int16_t>((d0 - d1 + d2 - d3) / 2);
  s[32] = static_cast<int16_t>((d0 + d1 - d2 - d3) / 2);
  s[48] = static_cast<int16_t>((d0 - d1 - d2 + d3) / 2);
  for (int k = 0; k < 4; ++k) {
    int32_t c[16];
    for (int i = 0; i < 16; ++i) c[i] = s[16 * k + i];
    // Block k sits at column k & 1 and row k >> 1, so k = 2 starts four lines down at the left
    // edge.
    TransformAdd4x4(dst + 4 * (k >> 1) * stride + 4 * (k & 1), c, stride);
  }
  std::memset(coef, 0, 64 * sizeof(int16_t));
}

void Vtr264_IdctAdd8x8_C(uint8_t* dst, const void*, int16_t* coef, const int16_t* scale, int32_t stride) {
  int16_t c[64];
  for (int u = 0; u < 8; ++u) {
    // The scale holds three rows of eight: u 0 and 4 use row 0, odd u row 1, and u 2 and 6 row 2.
    // Vtr264_SetupQuantiser fills them in this order.
    const int k = (u % 4 == 0) ? 0 : (u & 1) ? 1 : 2;
    for (int v = 0; v < 8; ++v) c[8 * u + v] = static_cast<int16_t>(coef[8 * u + v] * scale[8 * k + v]);
  }
  // One 8-point pass. The even inputs form b0, b2, b4 and b6, the odd inputs b1, b3, b5 and b7;
  // each output pair is the sum and the difference of one even and one odd term. Results are cut
  // to 16 bits after each pass, unlike the 4x4 path, which keeps 32.
  auto idct8 = [](const int16_t* x, int s, int16_t* out) {
    const int32_t x0 = x[0], x1 = x[s], x2 = x[2 * s], x3 = x[3 * s], x4 = x[4 * s], x5 = x[5 * s],
                  x6 = x[6 * s], x7 = x[7 * s];
    const int32_t a0 = x0 + x4, a4 = x0 - x4, a2 = (x2 >> 1) - x6, a6 = x2 + (x6 >> 1);
    const int32_t b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
    const int32_t a1 = -x3 + x5 - x7 - (x7 >> 1), a3 = x1 + x7 - x3 - (x3 >> 1);
    const int32_t a5 = -x1 + x7 + x5 + (x5 >> 1), a7 = x3 + x5 + x1 + (x1 >> 1);
    const int32_t b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
    const int32_t r[8] = {b0 + b7, b2 + b5, b4 + b3, b6 + b1, b6 - b1, b4 - b3, b2 - b5, b0 - b7};
    for (int i = 0; i < 8; ++i) out[i] = static_cast<int16_t>(r[i]);
  };
  int16_t t[64];  // t[8 * v + col]
  for (int v = 0; v < 8; ++v) idct8(c + v, 8, t + 8 * v);
  for (int col = 0; col < 8; ++col) {
    int16_t r[8];
    idct8(t + col, 8, r);
    for (int row = 0; row < 8; ++row) {
      uint8_t* p = dst + row * stride + col;
      *p = Clip255(*p + ((r[row] + 32) >> 6));
    }
  }
  std::memset(coef, 0, 64 * sizeof(int16_t));
}

// Adapts the table's signature to the shared H.264 kernel, which takes dst before the strides and
// the vector by pointer. src is passed unmoved with the whole vector, whereas the kernels below
// first move src by the whole-sample part.
void Vtr264_LumaMcQpel16x16_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t mvx,
                              int32_t mvy) {
  const AvcMotionVector mv{static_cast<int16_t>(mvx), static_cast<int16_t>(mvy)};
  AvcMc_LumaPut16x16_C(src, dst, srcStride, dstStride, &mv);
}

void Vtr264_LumaMcHalfSample16x16_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                    int32_t mvx, int32_t mvy) {
  // The shift floors, so the remainder is never negative: mvx = -2 gives whole part -1 and half
  // bit 2, that is -1 + 1/2.
  src += (mvy >> 2) * srcStride + (mvx >> 2);
  // Quarter positions have no half-sample form: their quarter part is dropped.
  const int fx = mvx & 2, fy = mvy & 2;
  for (int y = 0; y < 16; ++y) {
    const uint8_t* a = src + y * srcStride;
    const uint8_t* c = a + srcStride;
    uint8_t* d = dst + y * dstStride;
    for (int x = 0; x < 16; ++x) {
      if (!fx && !fy) {
        d[x] = a[x];
      } else if (!fy) {
        d[x] = static_cast<uint8_t>((a[x] + a[x + 1] + 1) >> 1);
      } else if (!fx) {
        d[x] = static_cast<uint8_t>((a[x] + c[x] + 1) >> 1);
      } else {
        // Rounds up twice, so this is not the plain four-sample mean: samples 0, 1, 0, 0 give top
        // 1, bottom 0 and result 1, where (sum + 2) >> 2 would give 0.
        const int top = (a[x] + a[x + 1] + 1) >> 1, bottom = (c[x] + c[x + 1] + 1) >> 1;
        d[x] = static_cast<uint8_t>((top + bottom + 1) >> 1);
      }
    }
  }
}

void Vtr264_LumaMcBicubic16x16_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                 int32_t mvx, int32_t mvy) {
  // Each row sums to 1 << kShift of the same index (1, 64, 16, 64), so flat areas keep their
  // value. Change the two tables together.
  static const int32_t kTaps[4][4] = {{0, 1, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
  static const int32_t kShift[4] = {0, 6, 4, 6};
  src += (mvy >> 2) * srcStride + (mvx >> 2);
  const int fx = mvx & 3, fy = mvy & 3;
  const int32_t* tx = kTaps[fx];
  const int32_t* ty = kTaps[fy];
  if (!fx && !fy) {
    for (int y = 0; y < 16; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, 16);
  } else if (!fy) {
    // The horizontal pass rounds with one less than half, so ties go down, while the vertical pass
    // below uses the full half. For the half-sample filter a sum of 8 gives 0 here and 1 there.
    const int32_t s = kShift[fx], round = (1 << (s - 1)) - 1;
    for (int y = 0; y < 16; ++y) {
      const uint8_t* a = src + y * srcStride;
      for (int x = 0; x < 16; ++x) {
        const int32_t sum = tx[0] * a[x - 1] + tx[1] * a[x] + tx[2] * a[x + 1] + tx[3] * a[x + 2];
        dst[y * dstStride + x] = Clip255((sum + round) >> s);
      }
    }
  } else if (!fx) {
    const int32_t s = kShift[fy], round = 1 << (s - 1);
    for (int y = 0; y < 16; ++y) {
      const uint8_t* a = src + y * srcStride;
      for (int x = 0; x < 16; ++x) {
        const int32_t sum = ty[0] * a[x - srcStride] + ty[1] * a[x] + ty[2] * a[x + srcStride] +
                            ty[3] * a[x + 2 * srcStride];
        dst[y * dstStride + x] = Clip255((sum + round) >> s);
      }
    }
  } else {
    // The first pass removes all but 7 bits of the combined gain, and the second always shifts by
    // 7. Shifts 6 and 6 give c = 5, 6 and 4 give 3, 4 and 4 give 1, so c - 1 is never negative.
    const int32_t c = kShift[fx] + kShift[fy] - 7;
    // Four horizontal taps over 16 samples reach from x = -1 to x = 17, hence 19 columns; column 0
    // holds x = -1. Values stay unclipped here, since the first pass may go below 0 or above 255.
    int32_t t[16][19];
    for (int y = 0; y < 16; ++y) {
      const uint8_t* a = src + y * srcStride;
      for (int x = -1; x < 18; ++x) {
        const int32_t sum = ty[0] * a[x - srcStride] + ty[1] * a[x] + ty[2] * a[x + srcStride] +
                            ty[3] * a[x + 2 * srcStride];
        t[y][x + 1] = (sum + (1 << (c - 1))) >> c;
      }
    }
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const int32_t sum = tx[0] * t[y][x] + tx[1] * t[y][x + 1] + tx[2] * t[y][x + 2] + tx[3] * t[y][x + 3];
        dst[y * dstStride + x] = Clip255((sum + 63) >> 7);
      }
    }
  }
}

void Vtr264_ChromaMc8x8_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t mvx,
                          int32_t mvy) {
  src += (mvy >> 3) * srcStride + (mvx >> 3);
  const int32_t dx = mvx & 7, dy = mvy & 7;
  // The weights sum to 64, so the result needs no clipping: dx = 2 and dy = 4 give 24, 8, 24 and
  // 8.
  const int32_t wa = (8 - dx) * (8 - dy), wb = dx * (8 - dy), wc = (8 - dx) * dy, wd = dx * dy;
  for (int y = 0; y < 8; ++y) {
    const uint8_t* a = src + y * srcStride;
    const uint8_t* c = a + srcStride;
    for (int x = 0; x < 8; ++x) {
      // The ninth column and the ninth row are read even when their weight is zero, so a 9x9 area
      // of src must be readable for every vector.
      dst[y * dstStride + x] = static_cast<uint8_t>((wa * a[x] + wb * a[x + 1] + wc * c[x] + wd * c[x + 1] + 32) >> 6);
    }
  }
}

void Vtr264_Average16x16_C(uint8_t* dst, int32_t dstStride, const uint8_t* a, const uint8_t* b, int32_t stride) {
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) dst[y * dstStride + x] = static_cast<uint8_t>((a[y * stride + x] + b[y * stride + x] + 1) >> 1);
  }
}

void Vtr264_Average8x8_C(uint8_t* dst, int32_t dstStride, const uint8_t* a, const uint8_t* b, int32_t stride) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) dst[y * dstStride + x] = static_cast<uint8_t>((a[y * stride + x] + b[y * stride + x] + 1) >> 1);
  }
}

// Rows are packed, with rowLength as the stride. Working downwards allows dst to equal src: row r
// is written only after it was read, and row r + 1 is still unchanged.
void Vtr264_AverageRowsPlane_C(const uint8_t* src, uint8_t* dst, int32_t rowLength, int32_t rows) {
  if (rows <= 0 || rowLength <= 0) return;
  const size_t n = static_cast<size_t>(rowLength);
  for (int32_t r = 0; r + 1 < rows; ++r) {
    const uint8_t* a = src + r * n;
    const uint8_t* b = a + n;
    uint8_t* d = dst + r * n;
    for (size_t x = 0; x < n; ++x) d[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
  }
  // The last row has no row beneath it to average with, so it is copied. memmove permits dst to
  // equal src; with a single row this copy is all the work.
  std::memmove(dst + (rows - 1) * n, src + (rows - 1) * n, n);
}

// Maps CPUID leaf 1 EDX to a small mask: 1 for MMX, 2 for SSE, 4 for SSE2. Other processors report
// 0. Vtr264Dec_InitDsp does not consult it.
uint32_t Vtr264Dec_CpuFeatures() {
  uint32_t mask = 0;
#if defined(__x86_64__) || defined(__i386__)
  uint32_t a, b, c, d;
  __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1), "c"(0));
  if (d & (1u << 23)) mask |= 1;
  if (d & (1u << 25)) mask |= 2;
  if (d & (1u << 26)) mask |= 4;
#endif
  return mask;
}

// The table starts filled with the portable kernels (constant
// initialisation, before any code runs), and every slot keeps them: the
// vector forms of these slots give the same bytes, and the decoder's speed
// comes from the shared H.264 kernels it calls. InitDsp stores a slot only
// when it differs, so a decoder being created never writes a slot that a
// decoder on another thread is reading.
Vtr264DspTable g_vtr264Dsp = {Vtr264_DeblockMacroblock_C,
                              Vtr264_LumaMcHalfSample16x16_C,
                              Vtr264_IdctAdd8x8_C,
                              Vtr264_Average16x16_C,
                              Vtr264_Average8x8_C,
                              Vtr264_IdctAdd4x4Quad_C,
                              Vtr264_DeblockPictureOld_C,
                              Vtr264_IdctAdd4x4_C,
                              Vtr264_AverageRowsPlane_C,
                              nullptr,
                              Vtr264_LumaMcBicubic16x16_C,
                              Vtr264_ChromaMc8x8_C,
                              Vtr264_LumaMcQpel16x16_C,
                              Vtr264_ChromaResidualAdd8x8_C};

namespace {

// Both arguments must deduce the same pointer type, so a kernel whose signature does not fit its
// slot fails to compile.
template <typename Fn>
void Store(Fn& slot, Fn kernel) {
  if (slot != kernel) slot = kernel;
}

}  // namespace

// Names the same kernels that the initialiser above lists by position. Change both together, or
// this call starts writing to the shared table. The unused slot 9 stays null.
void Vtr264Dec_InitDsp() {
  Vtr264DspTable& t = g_vtr264Dsp;
  Store(t.deblockMacroblock, &Vtr264_DeblockMacroblock_C);
  Store(t.lumaMcHalfSample, &Vtr264_LumaMcHalfSample16x16_C);
  Store(t.idctAdd8x8, &Vtr264_IdctAdd8x8_C);
  Store(t.average16x16, &Vtr264_Average16x16_C);
  Store(t.average8x8, &Vtr264_Average8x8_C);
  Store(t.idctAdd4x4Quad, &Vtr264_IdctAdd4x4Quad_C);
  Store(t.deblockPictureOld, &Vtr264_DeblockPictureOld_C);
  Store(t.idctAdd4x4, &Vtr264_IdctAdd4x4_C);
  Store(t.averageRowsPlane, &Vtr264_AverageRowsPlane_C);
  Store(t.lumaMcBicubic, &Vtr264_LumaMcBicubic16x16_C);
  Store(t.chromaMc8x8, &Vtr264_ChromaMc8x8_C);
  Store(t.lumaMcQpel, &Vtr264_LumaMcQpel16x16_C);
  Store(t.chromaResidualAdd8x8, &Vtr264_ChromaResidualAdd8x8_C);
}
