// The plain C++ output kernels and the kernel table.
//
// The transform is separable: a pass over the rows, then one over the
// columns, in fixed point with the constants ck = 2^14 x sqrt(2) x cos(k pi/16)
// (c4 is 16383). Rows keep 16-bit results scaled by 8 x 2 sqrt(2); columns
// take them down by 2^20 with rounding, so a flat block of DC 8s gives s.
// Sums are formed modulo 2^32 so that any input, however damaged the stream
// that made it, has one defined result, which every tier reproduces.
#include <cmath>
#include <cstring>

#include "dsp/jpeg_idct.h"
#include "studio_cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#define MJPEG_X86 1
#endif

namespace {

constexpr int32_t kC1 = 22725, kC2 = 21407, kC3 = 19266, kC4 = 16383, kC5 = 12873, kC6 = 8867,
                  kC7 = 4520;
// Rounding of the row pass (half of 2^11) and of the column pass (32 x c4,
// about half of 2^20).
constexpr uint32_t kRowRound = 1024;
constexpr uint32_t kColRound = 32u * kC4;

// A product of a 16-bit value and a constant, taken modulo 2^32 (it always
// fits; the sums of several may not).
inline uint32_t Mul(int32_t a, int32_t c) { return static_cast<uint32_t>(a * c); }

inline uint8_t Saturate(uint32_t sum) {
  int32_t s = static_cast<int32_t>(sum);
  if (s < 0) return 0;
  if (s > 268435455) return 255;
  return static_cast<uint8_t>(s >> 20);
}

inline int16_t RowOut(uint32_t sum) { return static_cast<int16_t>(static_cast<int32_t>(sum) >> 11); }

// The eight sums of the one-dimensional transform of x[0], x[step], ...,
// x[7 step], with round added to the even part: o[n] for output n.
inline void Butterfly(const int16_t* x, int step, uint32_t round, uint32_t* o) {
  int32_t x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
  int32_t x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];
  uint32_t e0 = Mul(x0, kC4) + round + Mul(x4, kC4);
  uint32_t e1 = Mul(x0, kC4) + round - Mul(x4, kC4);
  uint32_t a0 = e0 + Mul(x2, kC2) + Mul(x6, kC6);
  uint32_t a3 = e0 - Mul(x2, kC2) - Mul(x6, kC6);
  uint32_t a1 = e1 + Mul(x2, kC6) - Mul(x6, kC2);
  uint32_t a2 = e1 - Mul(x2, kC6) + Mul(x6, kC2);
  uint32_t b0 = Mul(x1, kC1) + Mul(x3, kC3) + Mul(x5, kC5) + Mul(x7, kC7);
  uint32_t b1 = Mul(x1, kC3) - Mul(x3, kC7) - Mul(x5, kC1) - Mul(x7, kC5);
  uint32_t b2 = Mul(x1, kC5) - Mul(x3, kC1) + Mul(x5, kC7) + Mul(x7, kC3);
  uint32_t b3 = Mul(x1, kC7) - Mul(x3, kC5) + Mul(x5, kC3) - Mul(x7, kC1);
  o[0] = a0 + b0;
  o[7] = a0 - b0;
  o[1] = a1 + b1;
  o[6] = a1 - b1;
  o[2] = a2 + b2;
  o[5] = a2 - b2;
  o[3] = a3 + b3;
  o[4] = a3 - b3;
}

// Row pass into t: rows with only a DC term become copies of 8 x DC.
void IdctRows(const int16_t* in, int16_t* t) {
  for (int r = 0; r < 8; ++r) {
    const int16_t* x = in + 8 * r;
    int16_t* o = t + 8 * r;
    if ((x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) == 0) {
      int16_t d = static_cast<int16_t>(x[0] * 8);
      for (int i = 0; i < 8; ++i) o[i] = d;
      continue;
    }
    uint32_t sums[8];
    Butterfly(x, 1, kRowRound, sums);
    for (int i = 0; i < 8; ++i) o[i] = RowOut(sums[i]);
  }
}

// Column pass of the row results t, writing saturated samples.
void IdctColumns(const int16_t* t, uint8_t* out, int stride) {
  for (int k = 0; k < 8; ++k) {
    uint32_t sums[8];
    Butterfly(t + k, 8, kColRound, sums);
    for (int j = 0; j < 8; ++j) out[j * stride + k] = Saturate(sums[j]);
  }
}

void Idct(const int16_t* block, uint8_t* out, int stride) {
  int16_t t[64];
  IdctRows(block, t);
  IdctColumns(t, out, stride);
}

void InitScaledKernels(MjpegKernels* k);

inline void Clear(int16_t* block) {
  for (int i = 0; i < 64; ++i) block[i] = 0;
}

}  // namespace

void MjpegDec_Idct8x8(const int16_t* block, uint8_t* out) { Idct(block, out, 8); }

void MjpegDec_IdctPut8x8(uint8_t* dst, int stride, int16_t* block) {
  Idct(block, dst, stride);
  Clear(block);
}

void MjpegDec_IdctPutHalfH(uint8_t* dst, int stride, int16_t* block) {
  uint8_t t[64];
  Idct(block, t, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 4; ++x) {
      dst[y * stride + x] = static_cast<uint8_t>((t[8 * y + 2 * x] + t[8 * y + 2 * x + 1] + 1) >> 1);
    }
  }
  Clear(block);
}

void MjpegDec_IdctPutHalfV(uint8_t* dst, int stride, int16_t* block) {
  uint8_t t[64];
  Idct(block, t, 8);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      dst[y * stride + x] = static_cast<uint8_t>((t[16 * y + x] + t[16 * y + 8 + x] + 1) >> 1);
    }
  }
  Clear(block);
}

void MjpegDec_IdctPutHalfHV(uint8_t* dst, int stride, int16_t* block) {
  uint8_t t[64];
  Idct(block, t, 8);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint8_t* s = t + 16 * y + 2 * x;
      dst[y * stride + x] = static_cast<uint8_t>((s[0] + s[1] + s[8] + s[9] + 2) >> 2);
    }
  }
  Clear(block);
}

uint8_t MjpegDec_DcSample(int16_t dc) {
  // The row pass turns a DC-only row into copies of 8 x dc (as 16 bits); the
  // column pass then sees one nonzero row.
  int16_t d = static_cast<int16_t>(dc * 8);
  return Saturate(Mul(d, kC4) + kColRound);
}

void MjpegDec_FillBlock(uint8_t* dst, int stride, int w, int h, uint8_t value) {
  uint64_t pattern = 0x0101010101010101ull * value;
  if (w >= 4) {
    for (int y = 0; y < h; ++y, dst += stride) std::memcpy(dst, &pattern, w == 8 ? 8 : 4);
  } else {
    for (int y = 0; y < h; ++y, dst += stride) std::memset(dst, value, size_t(w));
  }
}

void MjpegDec_InitKernels(MjpegKernels* k, uint32_t features) {
  // The scaled outputs are plain in every tier.
  InitScaledKernels(k);
  k->put[0] = MjpegDec_IdctPut8x8;
  k->put[1] = MjpegDec_IdctPutHalfH;
  k->put[2] = MjpegDec_IdctPutHalfV;
  k->put[3] = MjpegDec_IdctPutHalfHV;
#ifdef MJPEG_X86
  if (!(features & STUDIO_CPU_SSE2)) return;
  k->put[0] = MjpegDec_IdctPut8x8Sse2;
  k->put[1] = MjpegDec_IdctPutHalfHSse2;
  k->put[2] = MjpegDec_IdctPutHalfVSse2;
  k->put[3] = MjpegDec_IdctPutHalfHVSse2;
#else
  (void)features;
#endif
}

namespace {

// Q15 basis of the n-point transforms: kBasis[n][x][u] = 2^15 x C(u) / 2 x
// cos((2x + 1) u pi / 2n), C(0) = 1 / sqrt(2), C(u) = 1 otherwise. An 8 x 8
// block's n x n lowest frequencies through it give the 8-point transform's
// values at the centres of the 8 / n sample groups, so the same scale factors
// as the full transform apply.
struct ScaledBasis {
  int32_t b4[4][4];
  int32_t b2[2][2];
  ScaledBasis() {
    const double pi = 3.14159265358979323846;
    for (int x = 0; x < 4; ++x) {
      for (int u = 0; u < 4; ++u) {
        double c = (u == 0 ? 1 / std::sqrt(2.0) : 1.0) / 2 * std::cos((2 * x + 1) * u * pi / 8);
        b4[x][u] = static_cast<int32_t>(std::lround(c * 32768));
      }
    }
    for (int x = 0; x < 2; ++x) {
      for (int u = 0; u < 2; ++u) {
        double c = (u == 0 ? 1 / std::sqrt(2.0) : 1.0) / 2 * std::cos((2 * x + 1) * u * pi / 4);
        b2[x][u] = static_cast<int32_t>(std::lround(c * 32768));
      }
    }
  }
};

const ScaledBasis& Basis() {
  static const ScaledBasis basis;
  return basis;
}

template <int N>
void IdctScaledN(const int16_t* block, const int32_t (*b)[N], uint8_t* out) {
  // Rows of the n x n corner, then columns, in 64 bits: any coefficients
  // give one defined result.
  int64_t t[N][N];
  for (int v = 0; v < N; ++v) {
    for (int x = 0; x < N; ++x) {
      int64_t s = 0;
      for (int u = 0; u < N; ++u) s += int64_t(block[8 * v + u]) * b[x][u];
      t[v][x] = s;
    }
  }
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      int64_t s = int64_t(1) << 29;
      for (int v = 0; v < N; ++v) s += t[v][x] * b[y][v];
      s >>= 30;
      out[N * y + x] = static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
    }
  }
}

// The n x n output halved across (kH) and/or down (kV), as put[1..3] do.
template <int N, int kH, int kV>
void PutScaled(uint8_t* dst, int stride, int16_t* block) {
  uint8_t t[16];
  MjpegDec_IdctScaled(block, N, t);
  for (int y = 0; y < (N >> kV); ++y) {
    for (int x = 0; x < (N >> kH); ++x) {
      const uint8_t* s = t + N * (y << kV) + (x << kH);
      int sum = s[0];
      if (kH) sum += s[1];
      if (kV) sum += s[N];
      if (kH && kV) sum += s[N + 1];
      const int shift = kH + kV;
      dst[y * stride + x] = static_cast<uint8_t>((sum + ((1 << shift) >> 1)) >> shift);
    }
  }
  Clear(block);
}

}  // namespace

void MjpegDec_IdctScaled(const int16_t* block, int n, uint8_t* out) {
  if (n == 4) {
    IdctScaledN<4>(block, Basis().b4, out);
  } else if (n == 2) {
    IdctScaledN<2>(block, Basis().b2, out);
  } else {
    out[0] = MjpegDec_DcSample(block[0]);
  }
}

namespace {

void InitScaledKernels(MjpegKernels* k) {
  k->scaled[0][0] = PutScaled<4, 0, 0>;
  k->scaled[0][1] = PutScaled<4, 1, 0>;
  k->scaled[0][2] = PutScaled<4, 0, 1>;
  k->scaled[0][3] = PutScaled<4, 1, 1>;
  k->scaled[1][0] = PutScaled<2, 0, 0>;
  k->scaled[1][1] = PutScaled<2, 1, 0>;
  k->scaled[1][2] = PutScaled<2, 0, 1>;
  k->scaled[1][3] = PutScaled<2, 1, 1>;
  k->scaled[2][0] = PutScaled<1, 0, 0>;
  k->scaled[2][1] = k->scaled[2][2] = k->scaled[2][3] = nullptr;
}

}  // namespace
