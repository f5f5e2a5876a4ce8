// The PCM, residual-add, transform-skip and inverse DST/DCT kernels: each but
// the PCM reader adds its residual to the prediction the destination block
// holds and clips the sum to the sample range. All arithmetic is on 32-bit
// integers; the only 16-bit limit is the standard's clip of the first-pass
// values, so no value wraps.
#include <cstddef>

#include "hevc/kernels/hevc_kernels_plain.h"

namespace {

// The 32x32 DCT matrix; the N-point transform uses rows 0, 32/N, 2*32/N, ...
// cut to the first N columns.
constexpr int8_t kDct32[32][32] = {
#define R(...) {__VA_ARGS__}
    R(64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64),
    R(90, 90, 88, 85, 82, 78, 73, 67, 61, 54, 46, 38, 31, 22, 13, 4, -4, -13, -22, -31, -38, -46, -54, -61, -67, -73, -78, -82, -85, -88, -90, -90),
    R(90, 87, 80, 70, 57, 43, 25, 9, -9, -25, -43, -57, -70, -80, -87, -90, -90, -87, -80, -70, -57, -43, -25, -9, 9, 25, 43, 57, 70, 80, 87, 90),
    R(90, 82, 67, 46, 22, -4, -31, -54, -73, -85, -90, -88, -78, -61, -38, -13, 13, 38, 61, 78, 88, 90, 85, 73, 54, 31, 4, -22, -46, -67, -82, -90),
    R(89, 75, 50, 18, -18, -50, -75, -89, -89, -75, -50, -18, 18, 50, 75, 89, 89, 75, 50, 18, -18, -50, -75, -89, -89, -75, -50, -18, 18, 50, 75, 89),
    R(88, 67, 31, -13, -54, -82, -90, -78, -46, -4, 38, 73, 90, 85, 61, 22, -22, -61, -85, -90, -73, -38, 4, 46, 78, 90, 82, 54, 13, -31, -67, -88),
    R(87, 57, 9, -43, -80, -90, -70, -25, 25, 70, 90, 80, 43, -9, -57, -87, -87, -57, -9, 43, 80, 90, 70, 25, -25, -70, -90, -80, -43, 9, 57, 87),
    R(85, 46, -13, -67, -90, -73, -22, 38, 82, 88, 54, -4, -61, -90, -78, -31, 31, 78, 90, 61, 4, -54, -88, -82, -38, 22, 73, 90, 67, 13, -46, -85),
    R(83, 36, -36, -83, -83, -36, 36, 83, 83, 36, -36, -83, -83, -36, 36, 83, 83, 36, -36, -83, -83, -36, 36, 83, 83, 36, -36, -83, -83, -36, 36, 83),
    R(82, 22, -54, -90, -61, 13, 78, 85, 31, -46, -90, -67, 4, 73, 88, 38, -38, -88, -73, -4, 67, 90, 46, -31, -85, -78, -13, 61, 90, 54, -22, -82),
    R(80, 9, -70, -87, -25, 57, 90, 43, -43, -90, -57, 25, 87, 70, -9, -80, -80, -9, 70, 87, 25, -57, -90, -43, 43, 90, 57, -25, -87, -70, 9, 80),
    R(78, -4, -82, -73, 13, 85, 67, -22, -88, -61, 31, 90, 54, -38, -90, -46, 46, 90, 38, -54, -90, -31, 61, 88, 22, -67, -85, -13, 73, 82, 4, -78),
    R(75, -18, -89, -50, 50, 89, 18, -75, -75, 18, 89, 50, -50, -89, -18, 75, 75, -18, -89, -50, 50, 89, 18, -75, -75, 18, 89, 50, -50, -89, -18, 75),
    R(73, -31, -90, -22, 78, 67, -38, -90, -13, 82, 61, -46, -88, -4, 85, 54, -54, -85, 4, 88, 46, -61, -82, 13, 90, 38, -67, -78, 22, 90, 31, -73),
    R(70, -43, -87, 9, 90, 25, -80, -57, 57, 80, -25, -90, -9, 87, 43, -70, -70, 43, 87, -9, -90, -25, 80, 57, -57, -80, 25, 90, 9, -87, -43, 70),
    R(67, -54, -78, 38, 85, -22, -90, 4, 90, 13, -88, -31, 82, 46, -73, -61, 61, 73, -46, -82, 31, 88, -13, -90, -4, 90, 22, -85, -38, 78, 54, -67),
    R(64, -64, -64, 64, 64, -64, -64, 64, 64, -64, -64, 64, 64, -64, -64, 64, 64, -64, -64, 64, 64, -64, -64, 64, 64, -64, -64, 64, 64, -64, -64, 64),
    R(61, -73, -46, 82, 31, -88, -13, 90, -4, -90, 22, 85, -38, -78, 54, 67, -67, -54, 78, 38, -85, -22, 90, 4, -90, 13, 88, -31, -82, 46, 73, -61),
    R(57, -80, -25, 90, -9, -87, 43, 70, -70, -43, 87, 9, -90, 25, 80, -57, -57, 80, 25, -90, 9, 87, -43, -70, 70, 43, -87, -9, 90, -25, -80, 57),
    R(54, -85, -4, 88, -46, -61, 82, 13, -90, 38, 67, -78, -22, 90, -31, -73, 73, 31, -90, 22, 78, -67, -38, 90, -13, -82, 61, 46, -88, 4, 85, -54),
    R(50, -89, 18, 75, -75, -18, 89, -50, -50, 89, -18, -75, 75, 18, -89, 50, 50, -89, 18, 75, -75, -18, 89, -50, -50, 89, -18, -75, 75, 18, -89, 50),
    R(46, -90, 38, 54, -90, 31, 61, -88, 22, 67, -85, 13, 73, -82, 4, 78, -78, -4, 82, -73, -13, 85, -67, -22, 88, -61, -31, 90, -54, -38, 90, -46),
    R(43, -90, 57, 25, -87, 70, 9, -80, 80, -9, -70, 87, -25, -57, 90, -43, -43, 90, -57, -25, 87, -70, -9, 80, -80, 9, 70, -87, 25, 57, -90, 43),
    R(38, -88, 73, -4, -67, 90, -46, -31, 85, -78, 13, 61, -90, 54, 22, -82, 82, -22, -54, 90, -61, -13, 78, -85, 31, 46, -90, 67, 4, -73, 88, -38),
    R(36, -83, 83, -36, -36, 83, -83, 36, 36, -83, 83, -36, -36, 83, -83, 36, 36, -83, 83, -36, -36, 83, -83, 36, 36, -83, 83, -36, -36, 83, -83, 36),
    R(31, -78, 90, -61, 4, 54, -88, 82, -38, -22, 73, -90, 67, -13, -46, 85, -85, 46, 13, -67, 90, -73, 22, 38, -82, 88, -54, -4, 61, -90, 78, -31),
    R(25, -70, 90, -80, 43, 9, -57, 87, -87, 57, -9, -43, 80, -90, 70, -25, -25, 70, -90, 80, -43, -9, 57, -87, 87, -57, 9, 43, -80, 90, -70, 25),
    R(22, -61, 85, -90, 73, -38, -4, 46, -78, 90, -82, 54, -13, -31, 67, -88, 88, -67, 31, 13, -54, 82, -90, 78, -46, 4, 38, -73, 90, -85, 61, -22),
    R(18, -50, 75, -89, 89, -75, 50, -18, -18, 50, -75, 89, -89, 75, -50, 18, 18, -50, 75, -89, 89, -75, 50, -18, -18, 50, -75, 89, -89, 75, -50, 18),
    R(13, -38, 61, -78, 88, -90, 85, -73, 54, -31, 4, 22, -46, 67, -82, 90, -90, 82, -67, 46, -22, -4, 31, -54, 73, -85, 90, -88, 78, -61, 38, -13),
    R(9, -25, 43, -57, 70, -80, 87, -90, 90, -87, 80, -70, 57, -43, 25, -9, -9, 25, -43, 57, -70, 80, -87, 90, -90, 87, -80, 70, -57, 43, -25, 9),
    R(4, -13, 22, -31, 38, -46, 54, -61, 67, -73, 78, -82, 85, -88, 90, -90, 90, -90, 88, -85, 82, -78, 73, -67, 61, -54, 46, -38, 31, -22, 13, -4),
#undef R
};

constexpr int8_t kDst4[4][4] = {
    {29, 55, 74, 84}, {74, 74, 0, -74}, {84, -29, -74, 55}, {55, -84, 74, -29}};

inline int Sat16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

template <class T, int B>
inline void AddClipped(T* p, int r) {
  const int v = *p + r;
  *p = static_cast<T>(v < 0 ? 0 : (v > (1 << B) - 1 ? (1 << B) - 1 : v));
}

template <class T>
inline T* Row(uint8_t* dst, int32_t stride, int y) {
  // 16-bit members use the stride with its lowest bit cleared.
  const int32_t s = sizeof(T) == 1 ? stride : (stride & ~1);
  return reinterpret_cast<T*>(dst + static_cast<ptrdiff_t>(y) * s);
}

// PCM samples: n bits each, most significant first, row by row. Only the
// bytes that hold requested bits are read.
template <class T, int B>
void HevcDsp_ReadPcmBlock(uint8_t* dst, int32_t stride, int32_t size, HevcPcmBitReader* reader,
             int32_t pcmBitDepth) {
  const int n = pcmBitDepth;
  const uint8_t* data = reader->data;
  uint32_t pos = static_cast<uint32_t>(reader->pos);
  for (int y = 0; y < size; ++y) {
    T* row = Row<T>(dst, stride, y);
    for (int x = 0; x < size; ++x) {
      uint32_t v = 0;
      for (int got = 0; got < n;) {
        const uint32_t bit = pos & 7;
        const int room = 8 - static_cast<int>(bit);
        const int take = room < n - got ? room : n - got;
        const uint32_t byte = data[pos >> 3];
        v = (v << take) | ((byte >> (8 - bit - take)) & ((1u << take) - 1));
        got += take;
        pos += static_cast<uint32_t>(take);
      }
      // A PCM depth above the sample depth (which a conforming stream never
      // has) keeps the most significant bits, so samples stay in range.
      row[x] = static_cast<T>(n <= B ? v << (B - n) : v >> (n - B));
    }
  }
  reader->pos = static_cast<int32_t>(pos);
}

template <class T, int B, int N>
void AddResidual(uint8_t* dst, int16_t* c, int32_t stride) {
  for (int y = 0; y < N; ++y) {
    T* row = Row<T>(dst, stride, y);
    for (int x = 0; x < N; ++x) AddClipped<T, B>(row + x, c[y * N + x]);
  }
}

template <class T, int B>
void HevcDsp_TransformSkip4x4(uint8_t* dst, int16_t* c, int32_t stride) {
  constexpr int kBdShift = 20 - B;
  for (int y = 0; y < 4; ++y) {
    T* row = Row<T>(dst, stride, y);
    for (int x = 0; x < 4; ++x) {
      AddClipped<T, B>(row + x, (c[y * 4 + x] + (1 << (kBdShift - 8))) >> (kBdShift - 7));
    }
  }
}

// The n-point inverse DCT of x[0], x[step], ... (frequency order) by the
// even-odd decomposition: the even inputs go through the n/2-point
// transform, the odd ones form n/2 sums with the odd rows of the matrix, and
// output j and n - 1 - j are their sum and difference. The result equals the
// full matrix product.
template <int N, class In>
inline void InverseDct1D(const In* x, int step, int* y) {
  if constexpr (N == 4) {
    const int e0 = 64 * (x[0] + x[2 * step]);
    const int e1 = 64 * (x[0] - x[2 * step]);
    const int o0 = 83 * x[step] + 36 * x[3 * step];
    const int o1 = 36 * x[step] - 83 * x[3 * step];
    y[0] = e0 + o0;
    y[1] = e1 + o1;
    y[2] = e1 - o1;
    y[3] = e0 - o0;
  } else {
    int e[N / 2];
    InverseDct1D<N / 2>(x, 2 * step, e);
    for (int j = 0; j < N / 2; ++j) {
      int o = 0;
      for (int k = 1; k < N; k += 2) o += kDct32[k * (32 / N)][j] * x[k * step];
      y[j] = e[j] + o;
      y[N - 1 - j] = e[j] - o;
    }
  }
}

template <class In>
inline void InverseDst1D(const In* x, int step, int* y) {
  for (int j = 0; j < 4; ++j) {
    int s = 0;
    for (int k = 0; k < 4; ++k) s += kDst4[k][j] * x[k * step];
    y[j] = s;
  }
}

template <int N, bool kDst, class In>
inline void Inverse1D(const In* x, int step, int* y) {
  if constexpr (kDst) {
    InverseDst1D(x, step, y);
  } else {
    InverseDct1D<N>(x, step, y);
  }
}

// Two separable passes: columns (shift 7, clipped to 16 bits and kept in
// the coefficient block), then rows (shift 20 - B), added with clipping.
template <class T, int B, int N, bool kDst>
void InverseTransform(uint8_t* dst, int16_t* c, int32_t stride) {
  constexpr int kBdShift = 20 - B;
  int v[N];
  for (int x = 0; x < N; ++x) {
    Inverse1D<N, kDst>(c + x, N, v);
    for (int y = 0; y < N; ++y) c[y * N + x] = static_cast<int16_t>(Sat16((v[y] + 64) >> 7));
  }
  for (int y = 0; y < N; ++y) {
    T* row = Row<T>(dst, stride, y);
    Inverse1D<N, kDst>(c + y * N, 1, v);
    for (int x = 0; x < N; ++x) {
      AddClipped<T, B>(row + x, Sat16((v[x] + (1 << (kBdShift - 1))) >> kBdShift));
    }
  }
}

// The entries of the table slots.
template <class T, int B>
void HevcDsp_AddResidual4x4(uint8_t* dst, int16_t* c, int32_t stride) {
  AddResidual<T, B, 4>(dst, c, stride);
}
template <class T, int B>
void HevcDsp_AddResidual8x8(uint8_t* dst, int16_t* c, int32_t stride) {
  AddResidual<T, B, 8>(dst, c, stride);
}
template <class T, int B>
void HevcDsp_AddResidual16x16(uint8_t* dst, int16_t* c, int32_t stride) {
  AddResidual<T, B, 16>(dst, c, stride);
}
template <class T, int B>
void HevcDsp_AddResidual32x32(uint8_t* dst, int16_t* c, int32_t stride) {
  AddResidual<T, B, 32>(dst, c, stride);
}
template <class T, int B>
void HevcDsp_InverseDst4x4(uint8_t* dst, int16_t* c, int32_t stride) {
  InverseTransform<T, B, 4, true>(dst, c, stride);
}
template <class T, int B>
void HevcDsp_InverseDct4x4(uint8_t* dst, int16_t* c, int32_t stride) {
  InverseTransform<T, B, 4, false>(dst, c, stride);
}
template <class T, int B>
void HevcDsp_InverseDct8x8(uint8_t* dst, int16_t* c, int32_t stride) {
  InverseTransform<T, B, 8, false>(dst, c, stride);
}
template <class T, int B>
void HevcDsp_InverseDct16x16(uint8_t* dst, int16_t* c, int32_t stride) {
  InverseTransform<T, B, 16, false>(dst, c, stride);
}
template <class T, int B>
void HevcDsp_InverseDct32x32(uint8_t* dst, int16_t* c, int32_t stride) {
  InverseTransform<T, B, 32, false>(dst, c, stride);
}

template <class T, int B>
void Fill(HevcTransformFilterTable* t) {
  t->readPcm = HevcDsp_ReadPcmBlock<T, B>;
  t->residual[0] = HevcDsp_AddResidual4x4<T, B>;
  t->residual[1] = HevcDsp_AddResidual8x8<T, B>;
  t->residual[2] = HevcDsp_AddResidual16x16<T, B>;
  t->residual[3] = HevcDsp_AddResidual32x32<T, B>;
  t->residual[4] = HevcDsp_TransformSkip4x4<T, B>;
  t->residual[5] = HevcDsp_InverseDst4x4<T, B>;
  t->residual[6] = HevcDsp_InverseDct4x4<T, B>;
  t->residual[7] = HevcDsp_InverseDct8x8<T, B>;
  t->residual[8] = HevcDsp_InverseDct16x16<T, B>;
  t->residual[9] = HevcDsp_InverseDct32x32<T, B>;
}

}  // namespace

void HevcDsp_FillResidualPlain(HevcTransformFilterTable* table, int32_t bitDepth) {
  HevcDsp_ForBitDepth(bitDepth, [table](auto depth) {
    Fill<typename decltype(depth)::Sample, decltype(depth)::kBits>(table);
  });
}
