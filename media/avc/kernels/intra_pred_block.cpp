// Intra prediction of 4x4 and 8x8 luma blocks: the nine directional modes of
// each size, 8x8 with its low-pass filtering of the reference samples.
#include <cstddef>
#include <cstring>

#include "avc/kernels/avc_kernels.h"
#include "avc/kernels/intra_pred.h"

namespace {

using namespace avc_kernels;

inline void FillRow(uint8_t* p, uint8_t v, int n) { std::memset(p, v, n); }

// Halves round up, so 1 and 2 give 2. Neither average needs clipping: the three-tap sum is at most
// 4 * 255 + 2 = 1022, which shifts down to 255.
inline uint8_t Avg2(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
inline uint8_t Avg3(int a, int b, int c) { return static_cast<uint8_t>((a + 2 * b + c + 2) >> 2); }

// The top-left sample: from the top line while the block touches the
// macroblock's top edge, else one step above the left samples.
inline uint8_t TopLeftSample(const uint8_t* left, const uint8_t* top, int32_t leftPitch,
                             int32_t blockRow) {
  return blockRow <= 0 ? top[-1] : left[-leftPitch];
}

// Reference samples of an N x N block as the directional formulas use them:
// t[0..2N-1] above (top-right included), l[0..N-1] to the left, c the corner.
template <int N>
struct Edges {
  // The helpers below fill just the parts a mode needs and leave the rest uninitialised, so a new
  // mode must check that its filler sets every entry it reads.
  uint8_t t[2 * N];
  uint8_t l[N];
  uint8_t c;

  // The corner and the left and top samples in one line, z[N] being the
  // corner: p[k, -1] = z[N + 1 + k], p[-1, k] = z[N - 1 - k].
  void Line(uint8_t* z) const {
    // For N = 4, z holds l[3], l[2], l[1], l[0], c, t[0], t[1], t[2], t[3], so the caller needs
    // room for 2N + 1 bytes. Adjacent entries are adjacent along the block's outline, so a filter
    // can run across the corner without a special case. The top-right half of t is not copied.
    for (int k = 0; k < N; ++k) {
      z[N - 1 - k] = l[k];
      z[N + 1 + k] = t[k];
    }
    z[N] = c;
  }
};

// Takes a packed N x N block. The predictors build it completely from the copied edges first, so
// writing to dst cannot change a reference sample still in use.
template <int N>
inline void Store(uint8_t* dst, int32_t stride, const uint8_t* block) {
  for (int y = 0; y < N; ++y) std::memcpy(RowAt(dst, stride, y), block + N * y, N);
}

// Samples with equal x + y get the same value, taken from the top line alone. It reads up to t[2N
// - 1], so the top-right half must be filled, with real samples or substitutes.
template <int N>
void PredictDiagDownLeft(uint8_t* dst, int32_t stride, const Edges<N>& e) {
  uint8_t b[N * N];
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      const int i = x + y;
      // The last sample would need t[2N], one past the array, so t[2N - 1] stands in for it and
      // gets weight 3. For N = 4 that is (t[6] + 3 * t[7] + 2) >> 2.
      b[N * y + x] = (x == N - 1 && y == N - 1)
                         ? static_cast<uint8_t>((e.t[2 * N - 2] + 3 * e.t[2 * N - 1] + 2) >> 2)
                         : Avg3(e.t[i], e.t[i + 1], e.t[i + 2]);
    }
  }
  Store<N>(dst, stride, b);
}

template <int N>
void PredictDiagDownRight(uint8_t* dst, int32_t stride, const Edges<N>& e) {
  uint8_t z[2 * N + 1];
  e.Line(z);
  uint8_t b[N * N];
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      // The index runs from 1 to 2N - 1, which keeps all three taps inside z. On the main diagonal
      // it is N, the corner; for N = 4 at x = 0, y = 3 it is 1, giving l[3], l[2], l[1].
      const int i = N + x - y;
      b[N * y + x] = Avg3(z[i - 1], z[i], z[i + 1]);
    }
  }
  Store<N>(dst, stride, b);
}

template <int N>
void PredictVerticalRight(uint8_t* dst, int32_t stride, const Edges<N>& e) {
  uint8_t z[2 * N + 1];
  e.Line(z);
  uint8_t b[N * N];
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      // The sign and parity of zvr choose the filter. Even rows average two top-line neighbours
      // and odd rows use three taps, while negative values move the source round the corner to the
      // left samples. For N = 4, x = 0, y = 0 gives Avg2(c, t[0]), and x = 1, y = 1 gives Avg3(c,
      // t[0], t[1]).
      const int zvr = 2 * x - y;
      const int i = N + x - (y >> 1);
      uint8_t v;
      if (zvr >= 0 && (zvr & 1) == 0) {
        v = Avg2(z[i], z[i + 1]);
      } else if (zvr > 0) {
        v = Avg3(z[i - 1], z[i], z[i + 1]);
      } else if (zvr == -1) {
        v = Avg3(z[N - 1], z[N], z[N + 1]);
      } else {
        // Here the source walks down the left edge one sample per row. For N = 4, x = 0, y = 2
        // gives k = 3, so the taps are l[1], l[0], c. The smallest k is 2, so l[N - 1] is not used
        // by this mode.
        const int k = N + 1 + 2 * x - y;
        v = Avg3(z[k - 1], z[k], z[k + 1]);
      }
      b[N * y + x] = v;
    }
  }
  Store<N>(dst, stride, b);
}

template <int N>
void PredictHorizontalDown(uint8_t* dst, int32_t stride, const Edges<N>& e) {
  uint8_t z[2 * N + 1];
  e.Line(z);
  uint8_t b[N * N];
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      // The same scheme as in PredictVerticalRight with x and y exchanged: values of zero and
      // above draw on the left samples, -1 centres on the corner and lower values draw on the top.
      const int zhd = 2 * y - x;
      uint8_t v;
      if (zhd >= 0 && (zhd & 1) == 0) {
        // z holds the left samples in reverse, so a larger y means a smaller index. For N = 4, x =
        // 0, y = 0 gives i = 3, the average of l[0] and c; y = 3 gives i = 0, the lowest left
        // samples.
        const int i = N - 1 - y + (x >> 1);
        v = Avg2(z[i], z[i + 1]);
      } else if (zhd > 0) {
        const int i = N - y + (x >> 1);
        v = Avg3(z[i - 1], z[i], z[i + 1]);
      } else if (zhd == -1) {
        v = Avg3(z[N - 1], z[N], z[N + 1]);
      } else {
        // Only the top rows get here. For N = 4, x = 2, y = 0 gives k = 5 and the taps c, t[0],
        // t[1].
        const int k = N - 1 + x - 2 * y;
        v = Avg3(z[k - 1], z[k], z[k + 1]);
      }
      b[N * y + x] = v;
    }
  }
  Store<N>(dst, stride, b);
}

template <int N>
void PredictVerticalLeft(uint8_t* dst, int32_t stride, const Edges<N>& e) {
  uint8_t b[N * N];
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      // Every second row moves one sample to the right along the top line. The highest entry read
      // is t[6] for N = 4 and t[12] for N = 8, so the top-right half is needed here too.
      const int i = x + (y >> 1);
      b[N * y + x] = (y & 1) == 0 ? Avg2(e.t[i], e.t[i + 1]) : Avg3(e.t[i], e.t[i + 1], e.t[i + 2]);
    }
  }
  Store<N>(dst, stride, b);
}

template <int N>
void PredictHorizontalUp(uint8_t* dst, int32_t stride, const Edges<N>& e) {
  uint8_t b[N * N];
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      const int zhu = x + 2 * y;
      const int i = y + (x >> 1);
      uint8_t v;
      // There are no samples below l[N - 1], so positions pointing past it repeat it. For N = 4
      // the limit is 5: x = 1, y = 2 blends l[2] with three parts l[3], and anything beyond is
      // plain l[3]. Testing these cases first keeps i + 1 and i + 2 within l in the branches
      // below.
      if (zhu > 2 * N - 3) {
        v = e.l[N - 1];
      } else if (zhu == 2 * N - 3) {
        v = static_cast<uint8_t>((e.l[N - 2] + 3 * e.l[N - 1] + 2) >> 2);
      } else if ((zhu & 1) == 0) {
        v = Avg2(e.l[i], e.l[i + 1]);
      } else {
        v = Avg3(e.l[i], e.l[i + 1], e.l[i + 2]);
      }
      b[N * y + x] = v;
    }
  }
  Store<N>(dst, stride, b);
}

// ---------------------------------------------------------------------------
// 4x4: the reference samples as they stand.

// Top samples 0..7; without the top-right neighbour, 4..7 repeat top[3].
void Top4x4(Edges<4>* e, const uint8_t* top, uint32_t flags, bool withTopRight) {
  for (int k = 0; k < 4; ++k) e->t[k] = top[k];
  // Modes that go through Edges::Line use just t[0..3], so the upper half stays unset for them and
  // top[4..7] is not touched.
  if (!withTopRight) return;
  for (int k = 4; k < 8; ++k) e->t[k] = (flags & kTopRight) ? top[k] : top[3];
}

// leftPitch is the distance between vertically adjacent left samples, independent of the stride
// used for dst.
void Left4x4(Edges<4>* e, const uint8_t* left, int32_t leftPitch) {
  for (int k = 0; k < 4; ++k) e->l[k] = left[static_cast<ptrdiff_t>(k) * leftPitch];
}

// Checks no availability: the left, top and corner samples must all exist. The flags value of 0
// has no effect, because Top4x4 returns before looking at it.
Edges<4> Corner4x4(const uint8_t* left, const uint8_t* top, int32_t leftPitch, int32_t blockRow) {
  Edges<4> e;
  Top4x4(&e, top, 0, false);
  Left4x4(&e, left, leftPitch);
  e.c = TopLeftSample(left, top, leftPitch, blockRow);
  return e;
}

// ---------------------------------------------------------------------------
// 8x8: reference samples low-pass filtered, (a + 2b + c + 2) >> 2, each kernel
// filtering the ones its mode reads.

// Filtered top samples 0..count-1 (count 8 or 16). A missing top-right is
// replaced by top[7]; a missing top-left by top[0] for the first filter tap.
void FilterTop8x8(Edges<8>* e, const uint8_t* top, uint32_t flags, int count, int topLeft) {
  // The raw samples are copied first so that each tap sees unfiltered neighbours, never a result
  // already written to e->t.
  uint8_t t[17];
  for (int k = 0; k < 8; ++k) t[k] = top[k];
  // With count 8 this runs once, for t[8], which the filter for position 7 still needs. The
  // top-right flag therefore matters even to modes that use only eight top samples.
  for (int k = 8; k <= count && k < 16; ++k) t[k] = (flags & kTopRight) ? top[k] : top[7];
  // A negative topLeft means missing, and t[0] then takes its weight as well: t[0] = 100 and t[1]
  // = 60 give (300 + 60 + 2) >> 2 = 90.
  e->t[0] =
      topLeft >= 0 ? Avg3(topLeft, t[0], t[1]) : static_cast<uint8_t>((3 * t[0] + t[1] + 2) >> 2);
  for (int k = 1; k < count; ++k) {
    // Position 15 is reached only with count 16. It has no right neighbour, so t[15] counts three
    // times.
    e->t[k] = k == 15 ? static_cast<uint8_t>((t[14] + 3 * t[15] + 2) >> 2)
                      : Avg3(t[k - 1], t[k], t[k + 1]);
  }
}

void FilterLeft8x8(Edges<8>* e, const uint8_t* left, int32_t leftPitch, int topLeft) {
  uint8_t l[8];
  for (int k = 0; k < 8; ++k) l[k] = left[static_cast<ptrdiff_t>(k) * leftPitch];
  // Both ends of the column lack a neighbour in some case: the upper one when the corner is
  // missing, the lower one always, and each then repeats its own sample.
  e->l[0] =
      topLeft >= 0 ? Avg3(topLeft, l[0], l[1]) : static_cast<uint8_t>((3 * l[0] + l[1] + 2) >> 2);
  for (int k = 1; k < 7; ++k) e->l[k] = Avg3(l[k - 1], l[k], l[k + 1]);
  e->l[7] = static_cast<uint8_t>((l[6] + 3 * l[7] + 2) >> 2);
}

// The top-left sample, or -1 when it is not available (it is then not read).
int TopLeft8x8(const uint8_t* left, const uint8_t* top, uint32_t flags, int32_t leftPitch,
               int32_t blockRow) {
  // The result is an int so that -1 stays distinct from every sample value, 255 included.
  return (flags & kTopLeft) ? TopLeftSample(left, top, leftPitch, blockRow) : -1;
}

// Filtered corner. Only the modes that require the top, left and top-left
// neighbours read it, so the standard's forms for a missing top or left
// sample never apply here.
uint8_t FilterCorner8x8(const uint8_t* left, const uint8_t* top, int topLeft) {
  // Works on the raw neighbours, so it must be given the caller's lines and not the filtered ones
  // in Edges.
  return topLeft < 0 ? 128 : Avg3(top[0], topLeft, left[0]);
}

// The raw corner is fetched once and feeds all three filters. The top and left samples are read
// whatever the flags say, so both must be present. With topCount 8, t[8..15] stays unset, which
// suits the modes that use Edges::Line.
Edges<8> AllFiltered8x8(const uint8_t* left, const uint8_t* top, uint32_t flags, int32_t leftPitch,
                        int32_t blockRow, int topCount) {
  Edges<8> e;
  const int tl = TopLeft8x8(left, top, flags, leftPitch, blockRow);
  FilterTop8x8(&e, top, flags, topCount, tl);
  FilterLeft8x8(&e, left, leftPitch, tl);
  e.c = FilterCorner8x8(left, top, tl);
  return e;
}

}  // namespace

// ---------------------------------------------------------------------------
// 4x4 entries

void AvcIntra_Pred4x4Vertical(uint8_t* dst, const uint8_t*, const uint8_t* top, uint32_t,
                              int32_t stride, int32_t, int32_t) {
  uint32_t row;
  std::memcpy(&row, top, 4);
  for (int y = 0; y < 4; ++y) std::memcpy(RowAt(dst, stride, y), &row, 4);
}

void AvcIntra_Pred4x4Horizontal(uint8_t* dst, const uint8_t* left, const uint8_t*, uint32_t,
                                int32_t stride, int32_t leftPitch, int32_t) {
  for (int y = 0; y < 4; ++y) {
    FillRow(RowAt(dst, stride, y), left[static_cast<ptrdiff_t>(y) * leftPitch], 4);
  }
}

void AvcIntra_Pred4x4Dc(uint8_t* dst, const uint8_t* left, const uint8_t* top, uint32_t flags,
                        int32_t stride, int32_t leftPitch, int32_t) {
  int sumTop = 0, sumLeft = 0;
  if (flags & kTop) sumTop = top[0] + top[1] + top[2] + top[3];
  if (flags & kLeft) {
    for (int k = 0; k < 4; ++k) sumLeft += left[static_cast<ptrdiff_t>(k) * leftPitch];
  }
  // An absent edge leaves its sum at 0, and IntraDc picks the divisor from the flags. With both
  // edges, sums of 100 and 200 give (300 + 4) >> 3 = 38.
  const uint8_t dc = IntraDc(sumTop, sumLeft, flags, 2);
  for (int y = 0; y < 4; ++y) FillRow(RowAt(dst, stride, y), dc, 4);
}

void AvcIntra_Pred4x4DiagDownLeft(uint8_t* dst, const uint8_t*, const uint8_t* top, uint32_t flags,
                                  int32_t stride, int32_t, int32_t) {
  Edges<4> e;
  Top4x4(&e, top, flags, true);
  PredictDiagDownLeft<4>(dst, stride, e);
}

// This mode and the next two ignore the flags, since they are valid only when left, top and corner
// are all available.
void AvcIntra_Pred4x4DiagDownRight(uint8_t* dst, const uint8_t* left, const uint8_t* top, uint32_t,
                                   int32_t stride, int32_t leftPitch, int32_t blockRow) {
  PredictDiagDownRight<4>(dst, stride, Corner4x4(left, top, leftPitch, blockRow));
}

void AvcIntra_Pred4x4VerticalRight(uint8_t* dst, const uint8_t* left, const uint8_t* top, uint32_t,
                                   int32_t stride, int32_t leftPitch, int32_t blockRow) {
  PredictVerticalRight<4>(dst, stride, Corner4x4(left, top, leftPitch, blockRow));
}

void AvcIntra_Pred4x4HorizontalDown(uint8_t* dst, const uint8_t* left, const uint8_t* top, uint32_t,
                                    int32_t stride, int32_t leftPitch, int32_t blockRow) {
  PredictHorizontalDown<4>(dst, stride, Corner4x4(left, top, leftPitch, blockRow));
}

void AvcIntra_Pred4x4VerticalLeft(uint8_t* dst, const uint8_t*, const uint8_t* top, uint32_t flags,
                                  int32_t stride, int32_t, int32_t) {
  Edges<4> e;
  Top4x4(&e, top, flags, true);
  PredictVerticalLeft<4>(dst, stride, e);
}

void AvcIntra_Pred4x4HorizontalUp(uint8_t* dst, const uint8_t* left, const uint8_t*, uint32_t,
                                  int32_t stride, int32_t leftPitch, int32_t) {
  // Only l is filled, which is all PredictHorizontalUp reads.
  Edges<4> e;
  Left4x4(&e, left, leftPitch);
  PredictHorizontalUp<4>(dst, stride, e);
}

// ---------------------------------------------------------------------------
// 8x8 entries

void AvcIntra_Pred8x8Vertical(uint8_t* dst, const uint8_t* left, const uint8_t* top, uint32_t flags,
                              int32_t stride, int32_t leftPitch, int32_t blockRow) {
  Edges<8> e;
  // Although the prediction is vertical, `left` can be read: below the macroblock's first block
  // row the corner used to filter t[0] comes from there.
  FilterTop8x8(&e, top, flags, 8, TopLeft8x8(left, top, flags, leftPitch, blockRow));
  for (int y = 0; y < 8; ++y) std::memcpy(RowAt(dst, stride, y), e.t, 8);
}

void AvcIntra_Pred8x8Horizontal(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                uint32_t flags, int32_t stride, int32_t leftPitch,
                                int32_t blockRow) {
  Edges<8> e;
  // `top` matters only for the corner sample, and only in the macroblock's first block row.
  FilterLeft8x8(&e, left, leftPitch, TopLeft8x8(left, top, flags, leftPitch, blockRow));
  for (int y = 0; y < 8; ++y) FillRow(RowAt(dst, stride, y), e.l[y], 8);
}

void AvcIntra_Pred8x8Dc(uint8_t* dst, const uint8_t* left, const uint8_t* top, uint32_t flags,
                        int32_t stride, int32_t leftPitch, int32_t blockRow) {
  Edges<8> e;
  const int tl = TopLeft8x8(left, top, flags, leftPitch, blockRow);
  int sumTop = 0, sumLeft = 0;
  // Each edge is filtered only if it exists, so a missing one is not read. The sums are of
  // filtered samples, so the corner and top-right flags can change the mean.
  if (flags & kTop) {
    FilterTop8x8(&e, top, flags, 8, tl);
    for (int k = 0; k < 8; ++k) sumTop += e.t[k];
  }
  if (flags & kLeft) {
    FilterLeft8x8(&e, left, leftPitch, tl);
    for (int k = 0; k < 8; ++k) sumLeft += e.l[k];
  }
  const uint8_t dc = IntraDc(sumTop, sumLeft, flags, 3);
  for (int y = 0; y < 8; ++y) FillRow(RowAt(dst, stride, y), dc, 8);
}

void AvcIntra_Pred8x8DiagDownLeft(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                  uint32_t flags, int32_t stride, int32_t leftPitch,
                                  int32_t blockRow) {
  Edges<8> e;
  // Asks for 16 filtered samples because the last diagonal reaches t[15].
  FilterTop8x8(&e, top, flags, 16, TopLeft8x8(left, top, flags, leftPitch, blockRow));
  PredictDiagDownLeft<8>(dst, stride, e);
}

void AvcIntra_Pred8x8DiagDownRight(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                   uint32_t flags, int32_t stride, int32_t leftPitch,
                                   int32_t blockRow) {
  // Eight filtered top samples are enough here and in the next two modes, as Edges::Line takes no
  // more than N of them.
  PredictDiagDownRight<8>(dst, stride, AllFiltered8x8(left, top, flags, leftPitch, blockRow, 8));
}

void AvcIntra_Pred8x8VerticalRight(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                   uint32_t flags, int32_t stride, int32_t leftPitch,
                                   int32_t blockRow) {
  PredictVerticalRight<8>(dst, stride, AllFiltered8x8(left, top, flags, leftPitch, blockRow, 8));
}

void AvcIntra_Pred8x8HorizontalDown(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                    uint32_t flags, int32_t stride, int32_t leftPitch,
                                    int32_t blockRow) {
  PredictHorizontalDown<8>(dst, stride, AllFiltered8x8(left, top, flags, leftPitch, blockRow, 8));
}

void AvcIntra_Pred8x8VerticalLeft(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                  uint32_t flags, int32_t stride, int32_t leftPitch,
                                  int32_t blockRow) {
  Edges<8> e;
  // With count 8 the right-hand columns would read unset entries, since this mode goes as far as
  // t[12].
  FilterTop8x8(&e, top, flags, 16, TopLeft8x8(left, top, flags, leftPitch, blockRow));
  PredictVerticalLeft<8>(dst, stride, e);
}

void AvcIntra_Pred8x8HorizontalUp(uint8_t* dst, const uint8_t* left, const uint8_t* top,
                                  uint32_t flags, int32_t stride, int32_t leftPitch,
                                  int32_t blockRow) {
  Edges<8> e;
  FilterLeft8x8(&e, left, leftPitch, TopLeft8x8(left, top, flags, leftPitch, blockRow));
  PredictHorizontalUp<8>(dst, stride, e);
}
