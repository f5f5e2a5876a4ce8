// Weighted sample prediction, plain tier: one formula per byte in 32-bit
// arithmetic, with the block shape, the plane layout and the uni or bi form
// fixed at compile time.
#include <cstddef>

#include "avc/kernels/avc_kernels.h"

namespace {

inline uint8_t Clip255(int32_t v) {
  v = v < 0 ? 0 : v;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// The weighted value of a product p: rounded and shifted when d >= 1,
// unshifted otherwise; the offset comes after the shift.
inline uint8_t Weigh(int32_t p, int32_t o, int32_t d) {
  return d >= 1 ? Clip255(((p + (1 << (d - 1))) >> d) + o) : Clip255(p + o);
}

constexpr int kPitch = 16;  // the scratch blocks the caller predicts into

// Uni-prediction; w and o hold the (Cb, Cr) pair for chroma, the same value
// twice for luma. A d above 31 counts as 31, so an out-of-contract shift
// count stays defined.
template <bool kChroma, int W, int H>
void Uni(uint8_t* dst, const uint8_t* src, int32_t dstStride, const int32_t w[2],
         const int32_t o[2], int32_t d) {
  constexpr int kBytes = kChroma ? 2 * W : W;  // interleaved chroma: 2 bytes a sample
  d = d > 31 ? 31 : d;
  for (int y = 0; y < H; ++y) {
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
    const uint8_t* a = src + y * kPitch;
#pragma GCC unroll 32
    for (int x = 0; x < kBytes; ++x) {
      const int c = kChroma ? (x & 1) : 0;
      out[x] = Weigh(a[x] * w[c], o[c], d);
    }
  }
}

template <bool kChroma, int W, int H>
void Bi(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride,
        const int32_t w0[2], const int32_t w1[2], const int32_t o[2], int32_t d) {
  constexpr int kBytes = kChroma ? 2 * W : W;  // interleaved chroma: 2 bytes a sample
  d = d > 31 ? 31 : d;
  for (int y = 0; y < H; ++y) {
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
    const uint8_t* a = src0 + y * kPitch;
    const uint8_t* b = src1 + y * kPitch;
#pragma GCC unroll 32
    for (int x = 0; x < kBytes; ++x) {
      const int c = kChroma ? (x & 1) : 0;
      out[x] = Weigh(a[x] * w0[c] + b[x] * w1[c], o[c], d);
    }
  }
}

template <int W, int H>
void LumaUni(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight, int32_t offset,
             int32_t logWD) {
  const int32_t w[2] = {weight, weight}, o[2] = {offset, offset};
  Uni<false, W, H>(dst, src, dstStride, w, o, logWD);
}

template <int W, int H>
void LumaBi(uint8_t* dst, const uint8_t* src0, const uint8_t* src1, int32_t dstStride, int32_t w0,
            int32_t w1, int32_t offset, int32_t shift) {
  const int32_t a[2] = {w0, w0}, b[2] = {w1, w1}, o[2] = {offset, offset};
  Bi<false, W, H>(dst, src0, src1, dstStride, a, b, o, shift);
}

}  // namespace

#define GORVEL_WP_LUMA(W, H)                                                                  \
  void AvcWp_LumaUni##W##x##H##_C(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t weight, \
                          int32_t offset, int32_t logWD) {                                     \
    LumaUni<W, H>(dst, src, dstStride, weight, offset, logWD);                                 \
  }                                                                                            \
  void AvcWp_LumaBi##W##x##H##_C(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,               \
                         int32_t dstStride, int32_t w0, int32_t w1, int32_t offset,            \
                         int32_t shift) {                                                      \
    LumaBi<W, H>(dst, src0, src1, dstStride, w0, w1, offset, shift);                           \
  }

#define GORVEL_WP_CHROMA(W, H)                                                                 \
  void AvcWp_ChromaUni##W##x##H##_C(uint8_t* dst, const uint8_t* src, int32_t dstStride,                \
                            const int32_t* weight, const int32_t* offset, int32_t logWD) {      \
    Uni<true, W, H>(dst, src, dstStride, weight, offset, logWD);                                \
  }                                                                                             \
  void AvcWp_ChromaBi##W##x##H##_C(uint8_t* dst, const uint8_t* src0, const uint8_t* src1,              \
                           int32_t dstStride, const int32_t* w0, const int32_t* w1,             \
                           const int32_t* offset, int32_t shift) {                              \
    Bi<true, W, H>(dst, src0, src1, dstStride, w0, w1, offset, shift);                          \
  }

GORVEL_WP_LUMA(16, 16)
GORVEL_WP_LUMA(16, 8)
GORVEL_WP_LUMA(8, 16)
GORVEL_WP_LUMA(8, 8)
GORVEL_WP_LUMA(4, 4)
GORVEL_WP_CHROMA(8, 8)
GORVEL_WP_CHROMA(8, 4)
GORVEL_WP_CHROMA(4, 8)
GORVEL_WP_CHROMA(4, 4)
GORVEL_WP_CHROMA(2, 2)
