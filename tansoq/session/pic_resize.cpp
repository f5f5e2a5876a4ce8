// Separable triangle-filter resampler.
#include "session/pic_resize.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// Work block areas, in this order: final tap indices (E), final tap weights
// (E), the mask of kept tap positions (L), raw tap indices (E), raw tap
// weights (E), the intermediate plane (T).
struct WorkLayout {
  uint32_t e, l, t;
};

bool Layout(int srcW, int srcH, int dstW, int dstH, WorkLayout* out) {
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return false;
  uint64_t m = static_cast<uint64_t>(srcW);
  if (static_cast<uint64_t>(srcH) > m) m = srcH;
  if (static_cast<uint64_t>(dstW) > m) m = dstW;
  if (static_cast<uint64_t>(dstH) > m) m = dstH;
  uint64_t e = (36 * m + 127) & ~uint64_t(127);
  uint64_t l = (4 * m + 127) & ~uint64_t(127);
  uint64_t t = (static_cast<uint64_t>(srcW) * dstH + 127) & ~uint64_t(127);
  if (l + 4 * e + t > UINT32_MAX) return false;
  out->e = static_cast<uint32_t>(e);
  out->l = static_cast<uint32_t>(l);
  out->t = static_cast<uint32_t>(t);
  return true;
}

// One filter: for every output, `taps` consecutive entries of indices and
// weights.
struct Filter {
  const int32_t* index;
  const float* weight;
  int taps;
};

float Tri(float x) {
  float a = std::fabs(x);
  return a < 1.0f ? 1.0f - a : 0.0f;
}

// Builds the filter for nIn -> nOut samples in the work block. Taps that carry
// no weight for any output are removed, so every output has the same taps.
Filter BuildFilter(int nIn, int nOut, uint8_t* work, const WorkLayout& lay) {
  int32_t* finalIndex = reinterpret_cast<int32_t*>(work);
  float* finalWeight = reinterpret_cast<float*>(work + lay.e);
  uint8_t* kept = work + 2 * size_t(lay.e);
  int32_t* rawIndex = reinterpret_cast<int32_t*>(work + 2 * size_t(lay.e) + lay.l);
  float* rawWeight = reinterpret_cast<float*>(work + 3 * size_t(lay.e) + lay.l);

  const float s = static_cast<float>(nOut) / static_cast<float>(nIn);
  float support, width;
  if (nOut >= nIn) {
    support = 2.0f;
    width = 1.0f;
  } else {
    support = 2.0f / s;
    width = 1.0f / s;
  }
  const int n = static_cast<int>(std::ceil(support)) + 2;

  std::memset(kept, 0, static_cast<size_t>(n));
  for (int i = 0; i < nOut; ++i) {
    const float c = (static_cast<float>(i) + 0.5f) / s - 0.5f;
    const int first = static_cast<int>(std::floor(c - support / 2.0f));
    int32_t* idx = rawIndex + static_cast<size_t>(i) * n;
    float* w = rawWeight + static_cast<size_t>(i) * n;
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) {
      idx[k] = first + k;
      w[k] = Tri((c - static_cast<float>(first + k)) / width);
      sum += w[k];
    }
    for (int k = 0; k < n; ++k) {
      if (sum != 0.0f) w[k] /= sum;
      if (idx[k] < 0) idx[k] = 0;
      if (idx[k] > nIn - 1) idx[k] = nIn - 1;
      if (w[k] != 0.0f) kept[k] = 1;
    }
  }
  int taps = 0;
  for (int k = 0; k < n; ++k) taps += kept[k];
  for (int i = 0; i < nOut; ++i) {
    const int32_t* idx = rawIndex + static_cast<size_t>(i) * n;
    const float* w = rawWeight + static_cast<size_t>(i) * n;
    int32_t* fi = finalIndex + static_cast<size_t>(i) * taps;
    float* fw = finalWeight + static_cast<size_t>(i) * taps;
    int j = 0;
    for (int k = 0; k < n; ++k) {
      if (!kept[k]) continue;
      fi[j] = idx[k];
      fw[j] = w[k];
      ++j;
    }
  }
  return Filter{finalIndex, finalWeight, taps};
}

inline uint8_t Store(float sum) { return static_cast<uint8_t>(static_cast<int>(sum) & 0xFF); }

}  // namespace

int PicResize_GetWorkSize(int srcW, int srcH, int dstW, int dstH, uint32_t* size) {
  WorkLayout lay;
  if (!size || !Layout(srcW, srcH, dstW, dstH, &lay)) return -1;
  *size = lay.l + 4 * lay.e + lay.t;
  return 0;
}

int PicResize_Resize(const uint8_t* src, int srcStride, int srcW, int srcH, uint8_t* dst,
                     int dstStride, int dstW, int dstH, void* work) {
  WorkLayout lay;
  if (!src || !dst || !work || !Layout(srcW, srcH, dstW, dstH, &lay)) return -1;
  if (srcStride < srcW || dstStride < dstW) return -1;
  uint8_t* base = static_cast<uint8_t*>(work);
  uint8_t* inter = base + lay.l + 4 * size_t(lay.e);

  // Vertical: srcH rows to dstH rows, every column.
  Filter f = BuildFilter(srcH, dstH, base, lay);
  for (int i = 0; i < dstH; ++i) {
    const int32_t* idx = f.index + static_cast<size_t>(i) * f.taps;
    const float* w = f.weight + static_cast<size_t>(i) * f.taps;
    uint8_t* out = inter + static_cast<size_t>(i) * srcW;
    for (int x = 0; x < srcW; ++x) {
      float sum = 0.0f;
      for (int k = 0; k < f.taps; ++k) {
        sum += w[k] * static_cast<float>(src[x + static_cast<ptrdiff_t>(srcStride) * idx[k]]);
      }
      out[x] = Store(sum);
    }
  }

  // Horizontal: srcW columns to dstW columns, every row.
  f = BuildFilter(srcW, dstW, base, lay);
  for (int y = 0; y < dstH; ++y) {
    const uint8_t* row = inter + static_cast<size_t>(y) * srcW;
    uint8_t* out = dst + static_cast<ptrdiff_t>(dstStride) * y;
    for (int j = 0; j < dstW; ++j) {
      const int32_t* idx = f.index + static_cast<size_t>(j) * f.taps;
      const float* w = f.weight + static_cast<size_t>(j) * f.taps;
      float sum = 0.0f;
      for (int k = 0; k < f.taps; ++k) sum += w[k] * static_cast<float>(row[idx[k]]);
      out[j] = Store(sum);
    }
  }
  return 0;
}
