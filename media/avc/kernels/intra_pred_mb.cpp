// Intra prediction of whole macroblocks: 16x16 luma and the 8x8 chroma block
// of each component on the interleaved Cb/Cr plane (16 bytes by 8 rows).
#include <cstddef>
#include <cstring>

#include "avc/kernels/avc_kernels.h"
#include "avc/kernels/intra_pred.h"

namespace {

using namespace avc_kernels;

inline uint8_t Clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Chroma sample of component c (0 Cb, 1 Cr) at position k of an interleaved
// line; k = -1 is the top-left pair in front of the top line.
inline int Pair(const uint8_t* line, int k, int c) { return line[2 * k + c]; }

}  // namespace

// ---------------------------------------------------------------------------
// 16x16

void AvcIntra_Pred16x16Dc(uint8_t* dst, const uint8_t* left, const uint8_t* top, uint32_t flags,
                          int32_t stride) {
  int sumTop = 0, sumLeft = 0;
  if (flags & kTop) {
    for (int k = 0; k < 16; ++k) sumTop += top[k];
  }
  if (flags & kLeft) {
    for (int k = 0; k < 16; ++k) sumLeft += left[k];
  }
  const uint8_t dc = IntraDc(sumTop, sumLeft, flags, 4);
  for (int y = 0; y < 16; ++y) std::memset(RowAt(dst, stride, y), dc, 16);
}

void AvcIntra_Pred16x16Horizontal(uint8_t* dst, const uint8_t* left, const uint8_t*, uint32_t,
                                  int32_t stride) {
  for (int y = 0; y < 16; ++y) std::memset(RowAt(dst, stride, y), left[y], 16);
}

void AvcIntra_Pred16x16Vertical(uint8_t* dst, const uint8_t*, const uint8_t* top, uint32_t,
                                int32_t stride) {
  for (int y = 0; y < 16; ++y) std::memcpy(RowAt(dst, stride, y), top, 16);
}

void AvcIntra_Pred16x16Plane(uint8_t* dst, const uint8_t* left, const uint8_t* top, uint32_t,
                             int32_t stride) {
  // The top-left sample closes both gradients (top[-1] for x' = 7 and y' = 7).
  const int topLeft = top[-1];
  int h = 0, v = 0;
  for (int k = 0; k < 8; ++k) {
    h += (k + 1) * (top[8 + k] - top[6 - k]);
    v += (k + 1) * (left[8 + k] - (k == 7 ? topLeft : left[6 - k]));
  }
  const int a = 16 * (left[15] + top[15]);
  const int b = (5 * h + 32) >> 6;
  const int c = (5 * v + 32) >> 6;
  for (int y = 0; y < 16; ++y) {
    uint8_t* d = RowAt(dst, stride, y);
    int acc = a - 7 * b + c * (y - 7) + 16;
    for (int x = 0; x < 16; ++x, acc += b) d[x] = Clip(acc >> 5);
  }
}

// ---------------------------------------------------------------------------
// Chroma: left holds 8 Cb/Cr pairs, top 8 pairs with the top-left pair at
// top[-2] (Cb) and top[-1] (Cr).

void AvcIntra_PredChromaDc(uint8_t* dst, const uint8_t* left, const uint8_t* top, uint32_t flags,
                           int32_t stride) {
  const bool hasTop = flags & kTop;
  const bool hasLeft = flags & kLeft;
  for (int c = 0; c < 2; ++c) {
    // Sums of the four samples above quarter column q and beside quarter row q.
    int sumTop[2] = {0, 0}, sumLeft[2] = {0, 0};
    for (int q = 0; q < 2; ++q) {
      for (int k = 0; k < 4; ++k) {
        if (hasTop) sumTop[q] += Pair(top, 4 * q + k, c);
        if (hasLeft) sumLeft[q] += Pair(left, 4 * q + k, c);
      }
    }
    for (int qy = 0; qy < 2; ++qy) {
      for (int qx = 0; qx < 2; ++qx) {
        int dc = 128;
        if (qx == qy) {
          // Top-left and bottom-right quarters use both neighbours.
          if (hasTop && hasLeft) {
            dc = (sumTop[qx] + sumLeft[qy] + 4) >> 3;
          } else if (hasLeft) {
            dc = (sumLeft[qy] + 2) >> 2;
          } else if (hasTop) {
            dc = (sumTop[qx] + 2) >> 2;
          }
        } else if (qy == 0) {
          // Top-right quarter prefers the samples above it.
          if (hasTop) {
            dc = (sumTop[qx] + 2) >> 2;
          } else if (hasLeft) {
            dc = (sumLeft[qy] + 2) >> 2;
          }
        } else {
          // Bottom-left quarter prefers the samples beside it.
          if (hasLeft) {
            dc = (sumLeft[qy] + 2) >> 2;
          } else if (hasTop) {
            dc = (sumTop[qx] + 2) >> 2;
          }
        }
        for (int y = 0; y < 4; ++y) {
          uint8_t* d = RowAt(dst, stride, 4 * qy + y) + 8 * qx + c;
          for (int x = 0; x < 4; ++x) d[2 * x] = static_cast<uint8_t>(dc);
        }
      }
    }
  }
}

void AvcIntra_PredChromaHorizontal(uint8_t* dst, const uint8_t* left, const uint8_t*, uint32_t,
                                   int32_t stride) {
  for (int y = 0; y < 8; ++y) {
    uint8_t pair[2] = {left[2 * y], left[2 * y + 1]};
    uint8_t* d = RowAt(dst, stride, y);
    for (int x = 0; x < 8; ++x) std::memcpy(d + 2 * x, pair, 2);
  }
}

void AvcIntra_PredChromaVertical(uint8_t* dst, const uint8_t*, const uint8_t* top, uint32_t,
                                 int32_t stride) {
  for (int y = 0; y < 8; ++y) std::memcpy(RowAt(dst, stride, y), top, 16);
}

void AvcIntra_PredChromaPlane(uint8_t* dst, const uint8_t* left, const uint8_t* top, uint32_t,
                              int32_t stride) {
  for (int c = 0; c < 2; ++c) {
    const int topLeft = Pair(top, -1, c);
    int h = 0, v = 0;
    for (int k = 0; k < 4; ++k) {
      h += (k + 1) * (Pair(top, 4 + k, c) - Pair(top, 2 - k, c));
      v += (k + 1) * (Pair(left, 4 + k, c) - (k == 3 ? topLeft : Pair(left, 2 - k, c)));
    }
    const int a = 16 * (Pair(left, 7, c) + Pair(top, 7, c));
    const int b = (34 * h + 32) >> 6;
    const int cv = (34 * v + 32) >> 6;
    for (int y = 0; y < 8; ++y) {
      uint8_t* d = RowAt(dst, stride, y) + c;
      int acc = a - 3 * b + cv * (y - 3) + 16;
      for (int x = 0; x < 8; ++x, acc += b) d[2 * x] = Clip(acc >> 5);
    }
  }
}
