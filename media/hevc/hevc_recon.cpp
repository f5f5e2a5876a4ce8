// Intra sample prediction (planar, DC, 33 angular modes) and the inverse
// transforms (DCT 4..32, DST 4x4, transform skip, bypass) with the rounding
// and 16-bit clipping of the intermediate values that the standard gives.
#include "hevc/hevc_recon.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Indexed by mode: the sideways displacement, in 1/32 sample, for each step away from the
// reference line. Entries 0 and 1 are placeholders, as planar and DC return before the table is
// read.
const int8_t kAngle[35] = {0,   0,   32,  26,  21,  17,  13,  9,  5,  2,  0,  -2, -5, -9, -13, -17, -21, -26,
                           -32, -26, -21, -17, -13, -9, -5, -2, 0,  2,  5,  9,  13, 17, 21,  26,  32};
// About 8192 / angle for the negative angles (mode 11: 8192 / -2 = -4096), used to project side
// references onto the main line.
const int16_t kInvAngle[35] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -4096, -1638, -910, -630, -482, -390, -315,
                               -256, -315, -390, -482, -630, -910, -1638, -4096, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The 32-point transform matrix: row k, column n.
struct DctMatrix {
  int8_t m[32][32];
  DctMatrix() {
    // 64 * sqrt(2) * cos(j * pi / 64), as the standard rounds it, j = 0..32.
    static const int8_t kCos[33] = {64, 90, 90, 90, 89, 88, 87, 85, 83, 82, 80, 78, 75, 73, 70, 67, 64,
                                    61, 57, 54, 50, 46, 43, 38, 36, 31, 25, 22, 18, 13, 9,  4,  0};
    for (int k = 0; k < 32; ++k) {
      for (int n = 0; n < 32; ++n) {
        // The cosine's argument in units of pi / 64, reduced to one period of 128 and then folded
        // at 64, since cos(2 pi - x) = cos(x). Above 32 the sign flips: k = 1, n = 31 gives a =
        // 63, hence -kCos[1] = -90. Only row 0 reaches kCos[0], so that entry holds the flat row's
        // 64.
        int a = ((2 * n + 1) * k) % 128;
        if (a > 64) a = 128 - a;
        m[k][n] = static_cast<int8_t>(a > 32 ? -kCos[64 - a] : kCos[a]);
      }
    }
  }
};
const DctMatrix kDct;
const int8_t kDst[4][4] = {{29, 55, 74, 84}, {74, 74, 0, -74}, {84, -29, -74, 55}, {55, -84, 74, -29}};

inline int32_t Clip16(int64_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : static_cast<int32_t>(v)); }

template <typename Pixel>
inline Pixel ClipPixel(int32_t v, int32_t bitDepth) {
  const int32_t mx = (1 << bitDepth) - 1;
  return static_cast<Pixel>(v < 0 ? 0 : (v > mx ? mx : v));
}

// One 1-D inverse transform of n points: out[i] = sum_k M[k][i] * in[k * step].
inline void Inverse1d(const int32_t* in, int32_t step, int64_t* out, int n, bool dst) {
  // A smaller DCT is contained in the 32-point matrix: n = 4 uses rows 0, 8, 16 and 24 and their
  // first four columns, so row 8 gives 83, 36, -36, -83.
  const int rowStep = 32 / n;
  for (int i = 0; i < n; ++i) {
    int64_t s = 0;
    for (int k = 0; k < n; ++k) {
      const int32_t c = in[k * step];
      if (!c) continue;
      s += static_cast<int64_t>(dst ? kDst[k][i] : kDct.m[k * rowStep][i]) * c;
    }
    out[i] = s;
  }
}

}  // namespace

void HevcRecon_FilterReferences(int32_t* top, int32_t* left, int32_t log2Size, int32_t mode, int32_t strong,
                                int32_t bitDepth) {
  const int n = 1 << log2Size;
  if (mode == 1 || n == 4) return;
  // Distance to the nearer of pure horizontal (10) and pure vertical (26). With n = 8 only planar
  // and the diagonals 2, 18 and 34, at distance 8, pass the threshold of 7.
  const int dist = std::min(std::abs(mode - 26), std::abs(mode - 10));
  const int thres = n == 8 ? 7 : (n == 16 ? 1 : 0);
  if (mode != 0 && dist <= thres) return;
  const int32_t corner = left[-1];
  if (strong && n == 32) {
    const int32_t lim = 1 << (bitDepth - 5);
    // Both edges must be nearly straight lines from corner to end. With 8 bits the limit is 8:
    // corner 100, middle 132 and end 164 deviate by 0, and the edge becomes a linear ramp whose
    // end points stay unchanged.
    if (std::abs(corner + top[63] - 2 * top[31]) < lim && std::abs(corner + left[63] - 2 * left[31]) < lim) {
      const int32_t t63 = top[63], l63 = left[63];
      for (int i = 0; i < 63; ++i) {
        top[i] = ((63 - i) * corner + (i + 1) * t63 + 32) >> 6;
        left[i] = ((63 - i) * corner + (i + 1) * l63 + 32) >> 6;
      }
      return;
    }
  }
  // Smoothing reads unfiltered neighbours on both sides, so results are collected here before
  // being copied back. The last sample has no further neighbour and keeps its value.
  int32_t ft[64], fl[64];
  const int last = 2 * n - 1;
  for (int i = 0; i < last; ++i) {
    ft[i] = (top[i + 1] + 2 * top[i] + (i ? top[i - 1] : corner) + 2) >> 2;
    fl[i] = (left[i + 1] + 2 * left[i] + (i ? left[i - 1] : corner) + 2) >> 2;
  }
  const int32_t fc = (left[0] + 2 * corner + top[0] + 2) >> 2;
  for (int i = 0; i < last; ++i) {
    top[i] = ft[i];
    left[i] = fl[i];
  }
  top[-1] = fc;
  left[-1] = fc;
}

// The stride counts Pixel elements, not bytes. References are used as given, so any smoothing by
// HevcRecon_FilterReferences has to come first.
template <typename Pixel>
void HevcRecon_IntraPredict(Pixel* dst, int32_t stride, int32_t log2Size, int32_t cIdx, int32_t mode,
                            const int32_t* top, const int32_t* left, int32_t bitDepth, int32_t filterEdges) {
  const int n = 1 << log2Size;
  const bool edge = cIdx == 0 && n < 32 && filterEdges;
  if (mode == 0) {
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        dst[y * stride + x] = static_cast<Pixel>(((n - 1 - x) * left[y] + (x + 1) * top[n] + (n - 1 - y) * top[x] +
                                                  (y + 1) * left[n] + n) >> (log2Size + 1));
      }
    }
    return;
  }
  if (mode == 1) {
    // Starting at n, half the divisor 2n, rounds the average to nearest.
    int32_t sum = n;
    for (int i = 0; i < n; ++i) sum += top[i] + left[i];
    const int32_t dc = sum >> (log2Size + 1);
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) dst[y * stride + x] = static_cast<Pixel>(dc);
    }
    if (edge) {
      dst[0] = static_cast<Pixel>((left[0] + 2 * dc + top[0] + 2) >> 2);
      for (int x = 1; x < n; ++x) dst[x] = static_cast<Pixel>((top[x] + 3 * dc + 2) >> 2);
      for (int y = 1; y < n; ++y) dst[y * stride] = static_cast<Pixel>((left[y] + 3 * dc + 2) >> 2);
    }
    return;
  }
  const int angle = kAngle[mode];
  int32_t refBuf[3 * 32 + 2];
  // Leaves room for indices -32 to 64; ref[0] is the corner.
  int32_t* ref = refBuf + 32 + 1;
  const bool vertical = mode >= 18;
  const int32_t* main = vertical ? top : left;
  const int32_t* side = vertical ? left : top;
  for (int x = 0; x <= n; ++x) ref[x] = main[x - 1];
  if (angle < 0) {
    const int lastIdx = (n * angle) >> 5;
    // The lowest index read is lastIdx + 1, so at -1 the corner already suffices. Otherwise side
    // samples extend the line: in mode 18, x = -1 gives (256 + 128) >> 8 = 1, hence side[0].
    if (lastIdx < -1) {
      for (int x = lastIdx; x <= -1; ++x) ref[x] = side[-1 + ((x * kInvAngle[mode] + 128) >> 8)];
    }
  } else {
    for (int x = n + 1; x <= 2 * n; ++x) ref[x] = main[x - 1];
  }
  for (int j = 0; j < n; ++j) {
    const int pos = (j + 1) * angle;
    // The shift rounds down and the mask stays non-negative: pos = -5 gives idx -1 and fact 27.
    const int idx = pos >> 5, fact = pos & 31;
    for (int i = 0; i < n; ++i) {
      // Whole-sample positions must skip the second reference: at angle 32 the last one would lie
      // beyond ref[2n], the end of the filled line.
      const int32_t v =
          fact ? ((32 - fact) * ref[i + idx + 1] + fact * ref[i + idx + 2] + 16) >> 5 : ref[i + idx + 1];
      if (vertical) dst[j * stride + i] = static_cast<Pixel>(v);
      else dst[i * stride + j] = static_cast<Pixel>(v);
    }
  }
  if (edge && mode == 26) {
    for (int y = 0; y < n; ++y) dst[y * stride] = ClipPixel<Pixel>(top[0] + ((left[y] - left[-1]) >> 1), bitDepth);
  }
  if (edge && mode == 10) {
    for (int x = 0; x < n; ++x) dst[x] = ClipPixel<Pixel>(left[0] + ((top[x] - top[-1]) >> 1), bitDepth);
  }
}

// dst must already hold the prediction, because the residual is added in place and clipped to the
// sample range.
template <typename Pixel>
void HevcRecon_AddResidual(Pixel* dst, int32_t stride, int16_t* coeff, int32_t log2Size, int32_t kind,
                           int32_t bitDepth) {
  const int n = 1 << log2Size;
  int32_t res[32 * 32];
  if (kind == kHevcResBypass) {
    for (int i = 0; i < n * n; ++i) res[i] = coeff[i];
  } else if (kind == kHevcResSkip) {
    const int shift = 20 - bitDepth;
    for (int i = 0; i < n * n; ++i) res[i] = (coeff[i] * 128 + (1 << (shift - 1))) >> shift;
  } else {
    const bool dst4 = kind == kHevcResDst;
    int32_t in[32 * 32];
    for (int i = 0; i < n * n; ++i) in[i] = coeff[i];
    int32_t mid[32 * 32];
    int64_t col[32];
    // Columns first: intermediate values rounded by 7 bits, kept to 16 bits.
    for (int x = 0; x < n; ++x) {
      Inverse1d(in + x, n, col, n, dst4);
      for (int y = 0; y < n; ++y) mid[y * n + x] = Clip16((col[y] + 64) >> 7);
    }
    // With 8 bits the shift is 12. A lone DC coefficient of 64 becomes 32 after the columns and a
    // residual of 1 everywhere after the rows.
    const int shift = 20 - bitDepth;
    for (int y = 0; y < n; ++y) {
      Inverse1d(mid + y * n, 1, col, n, dst4);
      for (int x = 0; x < n; ++x) res[y * n + x] = static_cast<int32_t>((col[x] + (1 << (shift - 1))) >> shift);
    }
  }
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) dst[y * stride + x] = ClipPixel<Pixel>(dst[y * stride + x] + res[y * n + x], bitDepth);
  }
}

// The template bodies are defined in this source file, so callers elsewhere link only against the
// sample types instantiated here.
template void HevcRecon_IntraPredict<uint8_t>(uint8_t*, int32_t, int32_t, int32_t, int32_t, const int32_t*,
                                              const int32_t*, int32_t, int32_t);
template void HevcRecon_IntraPredict<uint16_t>(uint16_t*, int32_t, int32_t, int32_t, int32_t, const int32_t*,
                                               const int32_t*, int32_t, int32_t);
template void HevcRecon_AddResidual<uint8_t>(uint8_t*, int32_t, int16_t*, int32_t, int32_t, int32_t);
template void HevcRecon_AddResidual<uint16_t>(uint16_t*, int32_t, int16_t*, int32_t, int32_t, int32_t);
