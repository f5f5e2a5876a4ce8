// The intra mode kernels: planar, DC and angular prediction of an N x N block
// from its prepared reference samples, written straight into the picture.
#include <cstring>

#include "hevc/kernels/hevc_kernels_plain.h"

// Predicts N x N blocks from two reference arrays, top and left, whose index -1 holds the shared
// corner sample. HevcDsp_FillIntraModesPlain chooses sample type and depth, and Fill stores the
// matching instances in the table that HevcDsp_IntraPredictBlock calls after gathering,
// substituting and smoothing the references. The kernels take the arrays as void pointers, so the
// table must be filled for the same depth as the block function that uses it. Strides count
// samples, not bytes. Nothing is kept between calls, but the angular kernels write below the
// corner of one array, which therefore needs writable scratch there.
const int8_t kHevcIntraPredAngle[35] = {
    0,  0,  32,  26,  21,  17,  13,  9,   5,   2,   0,  -2, -5, -9, -13, -17, -21, -26,
    -32, -26, -21, -17, -13, -9, -5, -2, 0, 2, 5, 9, 13, 17, 21, 26, 32};
// Entries for negative angles are 8192 / angle rounded, such as 8192 / -26 = -315. The zeros
// belong to modes whose angle is not negative, and the projection never reads them.
const int16_t kHevcIntraInvAngle[35] = {
    0,     0,     0,    0,    0,    0,    0,    0,     0,     0,     0, -4096,
    -1638, -910,  -630, -482, -390, -315, -256, -315, -390, -482, -630, -910,
    -1638, -4096, 0,    0,    0,    0,    0,    0,     0,     0,     0};

namespace {

template <class T>
inline T Clip(int v, int maxVal) {
  return static_cast<T>(v < 0 ? 0 : (v > maxVal ? maxVal : v));
}

// Planar (mode 0). The result stays within the range of its inputs.
template <class T, int K>
void HevcDsp_IntraPlanar(void* dstV, void* topV, void* leftV, int32_t stride) {
  constexpr int N = 1 << K;
  T* dst = static_cast<T*>(dstV);
  const T* top = static_cast<const T*>(topV);
  const T* left = static_cast<const T*>(leftV);
  // The first sample past the block on each side, so both arrays must hold at least N + 1 samples
  // from index 0.
  const int topRight = top[N], bottomLeft = left[N];
  for (int y = 0; y < N; ++y) {
    T* row = dst + static_cast<ptrdiff_t>(y) * stride;
    const int l = left[y];
    for (int x = 0; x < N; ++x) {
      // The four weights sum to 2N, so adding N rounds and the shift by K + 1 divides exactly; no
      // clip is needed.
      row[x] = static_cast<T>(((N - 1 - x) * l + (x + 1) * topRight + (N - 1 - y) * top[x] +
                               (y + 1) * bottomLeft + N) >>
                              (K + 1));
    }
  }
}

// DC (mode 1), every size; the edge filter for luma blocks below 32x32.
template <class T>
void HevcDsp_IntraDc(void* dstV, void* topV, void* leftV, int32_t stride, int32_t log2Size,
                     int32_t cIdx) {
  const int n = 1 << log2Size;
  T* dst = static_cast<T*>(dstV);
  const T* top = static_cast<const T*>(topV);
  const T* left = static_cast<const T*>(leftV);
  // Starting at n, half the divisor 2n, rounds the mean: for 4x4 with every sample 100, (4 + 800)
  // >> 3 = 100.
  int sum = n;
  for (int i = 0; i < n; ++i) sum += top[i] + left[i];
  const int dcVal = sum >> (log2Size + 1);
  for (int y = 0; y < n; ++y) {
    T* row = dst + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < n; ++x) row[x] = static_cast<T>(dcVal);
  }
  // Runs after the fill because it overwrites the first row and column. With dcVal 100 and top[x]
  // 120, the sample becomes (120 + 300 + 2) >> 2 = 105.
  if (cIdx == 0 && n < 32) {
    dst[0] = static_cast<T>((left[0] + 2 * dcVal + top[0] + 2) >> 2);
    for (int x = 1; x < n; ++x) dst[x] = static_cast<T>((top[x] + 3 * dcVal + 2) >> 2);
    for (int y = 1; y < n; ++y) {
      dst[static_cast<ptrdiff_t>(y) * stride] = static_cast<T>((left[y] + 3 * dcVal + 2) >> 2);
    }
  }
}

// Angular (modes 2..34) for a fixed N. The main array's scratch positions
// -2 .. -(N + 1) take the projected side samples of negative angles.
template <class T, int MaxVal, int N>
void HevcDsp_IntraAngularBody(T* dst, T* top, T* left, int32_t stride, int32_t cIdx, int32_t mode) {
  const int angle = kHevcIntraPredAngle[mode];
  const bool vertical = mode >= 18;
  T* main = vertical ? top : left;
  const T* side = vertical ? left : top;
  T* ref = main - 1;  // ref[0] is the corner, ref[1 .. 2N] are main[0 .. 2N - 1]
  // The lowest whole-sample offset any line reaches. At -1 the lowest sample read is the corner,
  // so only smaller values need the projection.
  const int last = (N * angle) >> 5;
  if (angle < 0 && last < -1) {
    const int invAngle = kHevcIntraInvAngle[mode];
    // Extends ref below the corner with samples of the other array. In mode 18 invAngle is -256,
    // so i = -1 takes side[0] and i = -8 takes side[7].
    for (int i = last; i <= -1; ++i) ref[i] = side[((i * invAngle + 128) >> 8) - 1];
  }
  T line[N];
  for (int j = 0; j < N; ++j) {
    // Positions are in 1/32 sample. The shift rounds down and the mask stays non-negative: angle
    // -26 at j = 0 gives idx -1 and fact 6, weighting ref[i] by 26 and ref[i + 1] by 6.
    const int pos = (j + 1) * angle;
    const int idx = pos >> 5;
    const int fact = pos & 31;
    const T* r = ref + idx + 1;
    // Besides saving work, this keeps angle 32 inside the array: its last line ends at ref[2N],
    // and interpolating would read one sample further.
    if (fact == 0) {
      memcpy(line, r, sizeof(line));
    } else {
      for (int i = 0; i < N; ++i) {
        line[i] = static_cast<T>(((32 - fact) * r[i] + fact * r[i + 1] + 16) >> 5);
      }
    }
    if (vertical) {
      memcpy(dst + static_cast<ptrdiff_t>(j) * stride, line, sizeof(line));
    } else {
      // Horizontal modes predict along the left array, so line j becomes column j.
      for (int i = 0; i < N; ++i) dst[static_cast<ptrdiff_t>(i) * stride + j] = line[i];
    }
  }
  // Only the two zero-angle modes adjust the edge next to the side array. Adding half a gradient
  // can leave the sample range, hence the clip: 250 + ((60 - 20) >> 1) = 270 becomes 255 at 8
  // bits.
  if (cIdx == 0 && N < 32) {
    const int corner = top[-1];
    if (mode == 26) {
      for (int y = 0; y < N; ++y) {
        dst[static_cast<ptrdiff_t>(y) * stride] =
            Clip<T>(top[0] + ((left[y] - corner) >> 1), MaxVal);
      }
    } else if (mode == 10) {
      for (int x = 0; x < N; ++x) dst[x] = Clip<T>(left[0] + ((top[x] - corner) >> 1), MaxVal);
    }
  }
}

template <class T, int MaxVal, int N>
void HevcDsp_IntraAngular(void* dst, void* top, void* left, int32_t stride, int32_t cIdx,
                          int32_t mode) {
  HevcDsp_IntraAngularBody<T, MaxVal, N>(static_cast<T*>(dst), static_cast<T*>(top),
                                         static_cast<T*>(left),
                            stride, cIdx, mode);
}

// The entries of the table slots, one per block size.
template <class T>
void HevcDsp_IntraPlanar4x4(void* dst, void* top, void* left, int32_t stride) {
  HevcDsp_IntraPlanar<T, 2>(dst, top, left, stride);
}
template <class T>
void HevcDsp_IntraPlanar8x8(void* dst, void* top, void* left, int32_t stride) {
  HevcDsp_IntraPlanar<T, 3>(dst, top, left, stride);
}
template <class T>
void HevcDsp_IntraPlanar16x16(void* dst, void* top, void* left, int32_t stride) {
  HevcDsp_IntraPlanar<T, 4>(dst, top, left, stride);
}
template <class T>
void HevcDsp_IntraPlanar32x32(void* dst, void* top, void* left, int32_t stride) {
  HevcDsp_IntraPlanar<T, 5>(dst, top, left, stride);
}
template <class T, int MaxVal>
void HevcDsp_IntraAngular4x4(void* dst, void* top, void* left, int32_t stride, int32_t cIdx,
                             int32_t mode) {
  HevcDsp_IntraAngular<T, MaxVal, 4>(dst, top, left, stride, cIdx, mode);
}
template <class T, int MaxVal>
void HevcDsp_IntraAngular8x8(void* dst, void* top, void* left, int32_t stride, int32_t cIdx,
                             int32_t mode) {
  HevcDsp_IntraAngular<T, MaxVal, 8>(dst, top, left, stride, cIdx, mode);
}
template <class T, int MaxVal>
void HevcDsp_IntraAngular16x16(void* dst, void* top, void* left, int32_t stride, int32_t cIdx,
                               int32_t mode) {
  HevcDsp_IntraAngular<T, MaxVal, 16>(dst, top, left, stride, cIdx, mode);
}
template <class T, int MaxVal>
void HevcDsp_IntraAngular32x32(void* dst, void* top, void* left, int32_t stride, int32_t cIdx,
                               int32_t mode) {
  HevcDsp_IntraAngular<T, MaxVal, 32>(dst, top, left, stride, cIdx, mode);
}

template <class T, int B>
void Fill(HevcIntraPredTable* t) {
  // Only the angular kernels take the maximum, for their edge clip; planar and DC results are
  // weighted means. Slots are indexed by log2Size - 2.
  constexpr int kMax = (1 << B) - 1;
  t->planar[0] = HevcDsp_IntraPlanar4x4<T>;
  t->planar[1] = HevcDsp_IntraPlanar8x8<T>;
  t->planar[2] = HevcDsp_IntraPlanar16x16<T>;
  t->planar[3] = HevcDsp_IntraPlanar32x32<T>;
  t->dc = HevcDsp_IntraDc<T>;
  t->angular[0] = HevcDsp_IntraAngular4x4<T, kMax>;
  t->angular[1] = HevcDsp_IntraAngular8x8<T, kMax>;
  t->angular[2] = HevcDsp_IntraAngular16x16<T, kMax>;
  // The 32x32 kernels have no boundary filter, so 9 and 10 bits share one.
  t->angular[3] = HevcDsp_IntraAngular32x32<T, sizeof(T) == 1 ? 255 : 1023>;
}

}  // namespace

void HevcDsp_FillIntraModesPlain(HevcIntraPredTable* table, int32_t bitDepth) {
  // The argument's type carries the sample type and bit count, so the run-time depth selects a
  // compile-time instance.
  HevcDsp_ForBitDepth(bitDepth, [table](auto depth) {
    Fill<typename decltype(depth)::Sample, decltype(depth)::kBits>(table);
  });
}
