#include "PictureScaler.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr uint8_t kBlackLuma = 0;
constexpr uint8_t kNeutralChroma = 128;

// n samples per row, m rows: each output sample is the rounded mean of the
// source samples at column c and c + h of source row r, where c steps by k/1024
// along the row and r starts half a step down and steps by k/1024 per row.
void ResamplePlane(uint8_t* dst, const uint8_t* src, int32_t n, int32_t m, size_t dstStride, size_t srcStride,
                   float step) {
  const size_t h = static_cast<size_t>(step / 2);
  const uint64_t k = static_cast<uint64_t>(step * 1024);
  uint64_t rowPos = 0;
  for (int32_t i = 0; i < m; ++i, rowPos += k, dst += dstStride) {
    const uint8_t* row = src + (h + static_cast<size_t>(rowPos >> 10)) * srcStride;
    const uint8_t* far = row + h;
    uint64_t colPos = 0;
    for (int32_t j = 0; j < n; ++j, colPos += k) {
      const size_t c = static_cast<size_t>(colPos >> 10);
      dst[j] = static_cast<uint8_t>((row[c] + far[c] + 1) >> 1);
    }
  }
}

// Sets rows of a plane (stride bytes each) to one value.
void FillRows(uint8_t* plane, size_t stride, int32_t first, int32_t count, uint8_t value) {
  if (count > 0) memset(plane + static_cast<size_t>(first) * stride, value, static_cast<size_t>(count) * stride);
}

// Sets bytes [from, to) of every one of m rows to one value.
void FillColumns(uint8_t* plane, size_t stride, int32_t m, int32_t from, int32_t to, uint8_t value) {
  if (to <= from) return;
  for (int32_t i = 0; i < m; ++i) memset(plane + static_cast<size_t>(i) * stride + from, value, to - from);
}

float Ratio(int32_t a, int32_t b) { return static_cast<float>(static_cast<double>(a) / b); }

}  // namespace

int32_t ScaleDownPicture(ScaleDownParam* param) {
  if (param == nullptr) return kScaleDownNoParam;
  const int32_t sw = param->nSrcWidth, sh = param->nSrcHeight;
  const int32_t dw = param->nDstWidth, dh = param->nDstHeight;
  if (param->pSrc == nullptr || param->pDst == nullptr) return kScaleDownBadParam;
  // Zero and negative sizes pass the multiple-of-4 test; they would divide by
  // zero or index backwards.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return kScaleDownBadParam;
  if (dw > sw || dh > sh) return kScaleDownBadParam;
  // The source may have any size the decoders give, which is always even
  // (854 x 480, 1922 x 1082); the thumbnail sizes are multiples of 4.
  if (sw % 2 != 0 || sh % 2 != 0 || dw % 4 != 0 || dh % 4 != 0) return kScaleDownBadParam;

  const uint8_t* srcY = param->pSrc;
  const uint8_t* srcC1 = srcY + static_cast<size_t>(sw) * sh;
  const uint8_t* srcC2 = srcC1 + static_cast<size_t>(sw / 2) * (sh / 2);
  uint8_t* dstY = param->pDst;
  uint8_t* dstC1 = dstY + static_cast<size_t>(dw) * dh;
  uint8_t* dstC2 = dstC1 + static_cast<size_t>(dw / 2) * (dh / 2);
  const size_t sY = sw, sC = sw / 2, dY = dw, dC = dw / 2;

  const float fx = Ratio(sw, dw);
  const float fy = Ratio(sh, dh);
  const float aspect = Ratio(sw, sh);

  if (fy <= fx) {
    // Fitted to the width: bars above and below.
    const float step = fx;
    int32_t p = dh, t = 0;
    if (static_cast<int64_t>(sh) * dw != static_cast<int64_t>(sw) * dh) {
      p = static_cast<int32_t>(static_cast<float>(dw) / aspect);
      // Rounding of the float ratios must never make the picture taller than
      // the destination (the bar height would wrap around).
      if (p > dh) p = dh;
      t = (dh - p) / 2;
    }
    t &= ~1;
    p &= ~1;
    FillRows(dstY, dY, 0, t, kBlackLuma);
    FillRows(dstC1, dC, 0, t / 2, kNeutralChroma);
    FillRows(dstC2, dC, 0, t / 2, kNeutralChroma);
    ResamplePlane(dstY + t * dY, srcY, dw, p, dY, sY, step);
    ResamplePlane(dstC1 + (t / 2) * dC, srcC1, dw / 2, p / 2, dC, sC, step);
    ResamplePlane(dstC2 + (t / 2) * dC, srcC2, dw / 2, p / 2, dC, sC, step);
    FillRows(dstY, dY, t + p, dh - t - p, kBlackLuma);
    FillRows(dstC1, dC, (t + p) / 2, (dh - t - p) / 2, kNeutralChroma);
    FillRows(dstC2, dC, (t + p) / 2, (dh - t - p) / 2, kNeutralChroma);
  } else {
    // Fitted to the height: bars left and right.
    const float step = fy;
    int32_t q = static_cast<int32_t>(static_cast<float>(dh) * aspect);
    if (q > dw) q = dw;
    int32_t l = (dw - q) / 2;
    l &= ~1;
    q &= ~1;
    FillColumns(dstY, dY, dh, 0, l, kBlackLuma);
    FillColumns(dstC1, dC, dh / 2, 0, l / 2, kNeutralChroma);
    FillColumns(dstC2, dC, dh / 2, 0, l / 2, kNeutralChroma);
    ResamplePlane(dstY + l, srcY, q, dh, dY, sY, step);
    ResamplePlane(dstC1 + l / 2, srcC1, q / 2, dh / 2, dC, sC, step);
    ResamplePlane(dstC2 + l / 2, srcC2, q / 2, dh / 2, dC, sC, step);
    FillColumns(dstY, dY, dh, l + q, dw, kBlackLuma);
    FillColumns(dstC1, dC, dh / 2, (l + q) / 2, dw / 2, kNeutralChroma);
    FillColumns(dstC2, dC, dh / 2, (l + q) / 2, dw / 2, kNeutralChroma);
  }
  return kScaleDownOk;
}
