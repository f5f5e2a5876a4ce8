// Plane resizer: a separable filter with a triangle kernel whose support
// widens when a plane is made smaller (so every source sample counts when
// reducing), with the edge samples repeated beyond the plane.
//
// Fixed point: each output's taps are the filter's weights rounded to 14 bits
// and summing to exactly 1 << 14. Each source row needed is scaled
// horizontally once into a ring of 16-bit lines (7 fraction bits); each output
// row is then the vertical filter over the ring's lines, rounded to the
// nearest byte. An output differs from the exact filter by at most 1.
//
// The tap tables depend only on the input length, the output length and the
// filter, so they are built once per pair of lengths and kept in a small
// process-wide cache that every thread shares.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/src/mproc_internal.h"
#include "imaging/src/resize_kernels.h"

namespace {

// The taps of one axis. Row layout: output i reads `taps` input samples from
// start[i], weighted by coef[i * taps ..]. Grouped layout (short filters, see
// ResizeGroupedFn): groups of four outputs read 16 bytes from base[g].
struct Axis {
  int32_t inLength = 0, outLength = 0;
  bool padded = false;   // row layout with taps a multiple of 8 (vector kernels)
  bool grouped = false;  // grouped layout
  int32_t taps = 0;
  std::vector<int32_t> start;
  std::vector<int16_t> coef;
  std::vector<int32_t> base;
  std::vector<uint8_t> offset;
};

// The filter's weights of output i over input positions, in double precision,
// with positions outside 0..L-1 folded onto the edge samples.
void FilterWeights(int32_t L, int32_t N, int32_t i, std::vector<double>* byPos, int32_t* lo,
                   int32_t* hi) {
  const double s = static_cast<double>(N) / L;
  double W = 2.0, F = 1.0;
  if (N < L) {
    W = 2.0 / s;
    F = 1.0 / s;
  }
  const int n = static_cast<int>(ceil(W)) + 2;
  const double c = (i + 0.5) / s - 0.5;
  const int64_t k0 = static_cast<int64_t>(floor(c - W / 2.0));
  double sum = 0.0;
  *lo = L;
  *hi = -1;
  for (int t = 0; t < n; ++t) {
    const double ax = fabs((c - static_cast<double>(k0 + t)) / F);
    const double w = ax < 1.0 ? 1.0 - ax : 0.0;
    if (w <= 0.0) continue;
    const int64_t p = k0 + t;
    const int32_t pos = static_cast<int32_t>(p < 0 ? 0 : (p > L - 1 ? L - 1 : p));
    (*byPos)[pos] += w;
    sum += w;
    *lo = std::min(*lo, pos);
    *hi = std::max(*hi, pos);
  }
  for (int32_t p = *lo; p <= *hi; ++p) (*byPos)[p] /= sum;
}

// The grouped layout of the rounded taps q (output i's taps start at lo[i],
// span per output), when every group of four fits in 16 input bytes.
bool GroupAxis(Axis* axis, const std::vector<int32_t>& lo, const std::vector<int32_t>& q, int32_t span) {
  const int32_t L = axis->inLength, N = axis->outLength;
  const int32_t taps = (span + 1) / 2 * 2;
  if (L < 16 || taps > 16) return false;
  const int32_t groups = (N + 3) / 4;
  axis->base.assign(static_cast<size_t>(groups), 0);
  axis->offset.assign(static_cast<size_t>(groups) * 4, 0);
  axis->coef.assign(static_cast<size_t>(groups) * taps * 4, 0);
  const int32_t pairs = taps / 2;
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t first = std::min(lo[4 * g], L - taps);
    const int32_t base = std::min(first, L - 16);
    axis->base[g] = base;
    for (int32_t k = 0; k < 4 && 4 * g + k < N; ++k) {
      const int32_t i = 4 * g + k;
      const int32_t start = std::min(lo[i], L - taps);
      if (start - base + taps > 16) return false;
      axis->offset[i] = static_cast<uint8_t>(start - base);
      for (int32_t t = 0; t < span; ++t) {
        const int32_t at = lo[i] + t - start;  // tap index within the output's window
        if (at >= taps) continue;              // past the plane's end: no weight
        axis->coef[(static_cast<size_t>(g) * pairs + at / 2) * 8 + 2 * k + at % 2] =
            static_cast<int16_t>(q[static_cast<size_t>(i) * span + t]);
      }
    }
  }
  axis->taps = taps;
  axis->grouped = true;
  return true;
}

std::shared_ptr<const Axis> BuildAxis(int32_t L, int32_t N, bool vector) {
  auto axis = std::make_shared<Axis>();
  axis->inLength = L;
  axis->outLength = N;
  std::vector<double> byPos(static_cast<size_t>(L), 0.0);
  std::vector<int32_t> los(static_cast<size_t>(N)), his(static_cast<size_t>(N));
  int32_t span = 1;
  for (int32_t i = 0; i < N; ++i) {
    FilterWeights(L, N, i, &byPos, &los[i], &his[i]);
    span = std::max(span, his[i] - los[i] + 1);
    for (int32_t p = los[i]; p <= his[i]; ++p) byPos[p] = 0.0;
  }
  // Rounded weights, span per output from los[i]; the rounding error goes to
  // the largest weight so that each output's taps sum to exactly one.
  std::vector<int32_t> q(static_cast<size_t>(N) * span, 0);
  for (int32_t i = 0; i < N; ++i) {
    int32_t lo = 0, hi = 0;
    FilterWeights(L, N, i, &byPos, &lo, &hi);
    int32_t* w = q.data() + static_cast<size_t>(i) * span;
    int32_t total = 0, big = 0;
    for (int32_t p = lo; p <= hi; ++p) {
      w[p - lo] = static_cast<int32_t>(lround(byPos[p] * (1 << kResizeTapBits)));
      total += w[p - lo];
      if (w[p - lo] > w[big]) big = p - lo;
      byPos[p] = 0.0;
    }
    w[big] += (1 << kResizeTapBits) - total;
  }
  if (vector && GroupAxis(axis.get(), los, q, span)) return axis;

  int32_t taps = span;
  if (vector && (span + 7) / 8 * 8 <= L) {
    taps = (span + 7) / 8 * 8;
    axis->padded = true;
  }
  axis->taps = taps;
  axis->start.resize(static_cast<size_t>(N));
  axis->coef.assign(static_cast<size_t>(N) * taps, 0);
  for (int32_t i = 0; i < N; ++i) {
    const int32_t first = std::min(los[i], L - taps);
    axis->start[i] = first;
    int16_t* c = axis->coef.data() + static_cast<size_t>(i) * taps;
    for (int32_t t = 0; t < span; ++t)
      if (los[i] + t - first < taps) c[los[i] + t - first] = static_cast<int16_t>(q[static_cast<size_t>(i) * span + t]);
  }
  return axis;
}

// The cache of tap tables, keyed by (input length, output length, whether
// the vector kernels' padding was asked for).
class AxisCache {
 public:
  std::shared_ptr<const Axis> Get(int32_t L, int32_t N, bool pad) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Entry& e : entries_)
        if (e.L == L && e.N == N && e.pad == pad) return e.axis;
    }
    // Built outside the lock; two threads building the same table keep one.
    std::shared_ptr<const Axis> built = BuildAxis(L, N, pad);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_)
      if (e.L == L && e.N == N && e.pad == pad) return e.axis;
    if (entries_.size() >= kEntries) entries_.erase(entries_.begin());
    entries_.push_back(Entry{L, N, pad, built});
    return built;
  }

 private:
  struct Entry {
    int32_t L, N;
    bool pad;
    std::shared_ptr<const Axis> axis;
  };
  static constexpr size_t kEntries = 24;
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

AxisCache& Cache() {
  static AxisCache* cache = new AxisCache;  // lives as long as the process
  return *cache;
}

// Horizontal tables take the vector kernels' layouts when the row allows
// them; vertical ones keep the row layout.
std::shared_ptr<const Axis> HorizontalAxis(int32_t srcW, int32_t dstW) {
  return Cache().Get(srcW, dstW, true);
}
std::shared_ptr<const Axis> VerticalAxis(int32_t srcH, int32_t dstH) {
  return Cache().Get(srcH, dstH, false);
}

// Ring line length in 16-bit samples: a whole number of 32-byte blocks.
int64_t RingStride(int32_t dstW) { return (static_cast<int64_t>(dstW) + 15) / 16 * 16; }

int64_t WorkspaceBytes(int32_t srcH, int32_t dstW, int32_t dstH) {
  const int64_t taps = VerticalAxis(srcH, dstH)->taps;
  return taps * RingStride(dstW) * 2 + taps * static_cast<int64_t>(sizeof(int16_t*));
}

}  // namespace

int32_t RSZ_GetMemSize(int32_t* bytes, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
  if (!bytes || srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1) return -1;
  int64_t total = WorkspaceBytes(srcH, dstW, dstH);
  // The same workspace serves the half-size planes of a 4:2:0 picture.
  if (srcW >= 2 && srcH >= 2 && dstW >= 2 && dstH >= 2)
    total = std::max(total, WorkspaceBytes(srcH / 2, dstW / 2, dstH / 2));
  if (total > INT32_MAX) return -1;
  *bytes = static_cast<int32_t>(total);
  return 0;
}

int32_t RSZ_ResizePlane(uint8_t* workspace, const uint8_t* src, int32_t srcStride, uint8_t* dst,
                        int32_t dstStride, int32_t srcW, int32_t srcH, int32_t dstW,
                        int32_t dstH) {
  if (!workspace || !src || !dst || srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1 ||
      srcStride < srcW || dstStride < dstW)
    return -1;
  const std::shared_ptr<const Axis> h = HorizontalAxis(srcW, dstW);
  const std::shared_ptr<const Axis> v = VerticalAxis(srcH, dstH);
  const ResizeKernelTable* kernels = ResizeKernels_Install();
  const ResizeHorizontalFn horizontal = h->padded ? kernels->horizontal : ResizeHorizontal_C;
  // One source row into a ring line.
  auto scaleRow = [&](const uint8_t* row, int16_t* out) {
    if (h->grouped)
      kernels->grouped(row, out, h->base.data(), h->offset.data(), h->coef.data(), h->taps / 2, dstW);
    else
      horizontal(row, out, h->start.data(), h->coef.data(), h->taps, dstW);
  };

  const int32_t taps = v->taps;
  const int64_t stride = RingStride(dstW);
  int16_t* ring = reinterpret_cast<int16_t*>(workspace);
  const int16_t** rows = reinterpret_cast<const int16_t**>(workspace + taps * stride * 2);
  auto line = [&](int32_t r) { return ring + (r % taps) * stride; };

  int32_t next = 0;  // the first source row not yet in the ring
  for (int32_t y = 0; y < dstH; ++y) {
    const int32_t first = v->start[y];
    // Rows the window skipped are never needed.
    next = std::max(next, first);
    for (; next < first + taps; ++next)
      scaleRow(src + static_cast<int64_t>(next) * srcStride, line(next));
    for (int32_t t = 0; t < taps; ++t) rows[t] = line(first + t);
    kernels->vertical(rows, v->coef.data() + static_cast<int64_t>(y) * taps, taps,
                      dst + static_cast<int64_t>(y) * dstStride, dstW);
  }
  return 0;
}
