// Intra prediction of one transform block of one component: which
// neighbouring samples exist and are decoded, gathering them into reference
// arrays, substituting the missing ones (constrained intra prediction
// included), smoothing, and the call of one mode kernel through the table.
#include <cstdlib>
#include <cstring>

#include "hevc/hevc_decoder.h"
#include "hevc/kernels/hevc_kernels_plain.h"

namespace {

// Reference array storage for N up to 32: N + 1 scratch samples below the
// corner, the corner, 2N samples and 16 readable bytes after them.
template <class T>
struct RefArray {
  static constexpr int kScratch = 33;
  static constexpr int kTail = 16 / sizeof(T);
  T buf[kScratch + 1 + 64 + kTail];
  T* at() { return buf + kScratch + 1; }  // index 0; the corner at -1
};

template <class T>
inline void FillRun(T* p, int n, T v) {
  for (int i = 0; i < n; ++i) p[i] = v;
}

struct MotionField {
  const HevcMotionRecord* rec;
  int32_t stride;        // records a row
  int32_t width, height;  // in motion units
  bool Intra(int xu, int yu) const {
    return rec[static_cast<ptrdiff_t>(yu) * stride + xu].predFlags == 0;
  }
};

// Whether one of every second motion unit along an edge is intra: n units
// from (xu, yu), stepping (dx, dy).
bool AnyIntra(const MotionField& m, int xu, int yu, int dx, int dy, int n) {
  for (int i = 0; i < n; i += 2) {
    if (m.Intra(xu + i * dx, yu + i * dy)) return true;
  }
  return false;
}

template <class T, int B>
void HevcDsp_IntraPredictBlock(HevcContext* ctx, int32_t x0, int32_t y0, int32_t log2Size,
                               int32_t cIdx) {
  const HevcSps* sps = ctx->sps;
  const HevcPps* pps = ctx->pps;
  const HevcCtuState* cs = ctx->ctu;
  const HevcPicture* pic = ctx->current;
  const int n = 1 << log2Size;
  const int shift = cIdx == 0 ? 0 : 1;  // 4:2:0
  const int nl = n << shift;
  const int32_t stride = pic->planes.stride[cIdx] / static_cast<int32_t>(sizeof(T));
  T* plane = reinterpret_cast<T*>(pic->planes.plane[cIdx]);
  const int xc = x0 >> shift, yc = y0 >> shift;
  T* dst = plane + static_cast<ptrdiff_t>(yc) * stride + xc;
  const int mode = cIdx == 0 ? cs->intraPredModeY : cs->intraPredModeC;

  // Group availability by the neighbour flags and z-scan order.
  const int32_t* zs = pps->tables.zscan4;
  const int32_t zStride = ctx->cap.w4;
  const int32_t zCur = zs[(y0 >> 2) * zStride + (x0 >> 2)];
  bool availBL = cs->availBL && zs[((y0 + nl) >> 2) * zStride + ((x0 - 1) >> 2)] < zCur;
  bool availAR = cs->availAR && zs[((y0 - 1) >> 2) * zStride + ((x0 + nl) >> 2)] < zCur;
  bool availL = cs->availL != 0, availA = cs->availA != 0, availAL = cs->availAL != 0;
  const int picH = sps->height, picW = sps->width;
  const int nBL = ((y0 + 2 * nl < picH ? y0 + 2 * nl : picH) - y0 - nl) >> shift;
  const int nAR = ((x0 + 2 * nl < picW ? x0 + 2 * nl : picW) - x0 - nl) >> shift;

  MotionField mf{};
  const bool constrained = pps->constrainedIntra != 0;
  if (constrained) {
    mf.rec = reinterpret_cast<const HevcMotionRecord*>(pic->motion);
    mf.stride = ctx->cap.w4;
    mf.width = (picW + 3) >> kHevcMotionUnitLog2;
    mf.height = (picH + 3) >> kHevcMotionUnitLog2;
    const int units = nl >> kHevcMotionUnitLog2 > 0 ? nl >> kHevcMotionUnitLog2 : 1;
    const int xl = (x0 - 1) >> 2, ya = (y0 - 1) >> 2;
    auto count = [units](int start, int end) { return units < end - start ? units : end - start; };
    if (availL) availL = AnyIntra(mf, xl, y0 >> 2, 0, 1, count(y0 >> 2, mf.height));
    if (availBL) {
      const int s = (y0 + nl) >> 2;
      availBL = AnyIntra(mf, xl, s, 0, 1, count(s, mf.height));
    }
    if (availA) availA = AnyIntra(mf, x0 >> 2, ya, 1, 0, count(x0 >> 2, mf.width));
    if (availAR) {
      const int s = (x0 + nl) >> 2;
      availAR = AnyIntra(mf, s, ya, 1, 0, count(s, mf.width));
    }
    if (availAL) availAL = mf.Intra(xl, ya);
  }

  // The gathered arrays start cleared: every sample the kernels read is
  // written below, but the compiler cannot see that through the flags.
  RefArray<T> topA{}, leftA{}, ftopA, fleftA;
  T* top = topA.at();
  T* left = leftA.at();
  const T dflt = static_cast<T>(1 << (B - 1));

  if (!availBL && !availL && !availAL && !availA && !availAR) {
    FillRun(top - 1, 2 * n + 1, dflt);
    FillRun(left - 1, 2 * n + 1, dflt);
  } else {
    // Gathering.
    const T* above = dst - stride;
    if (availAL) top[-1] = left[-1] = above[-1];
    if (availA) memcpy(top, above, n * sizeof(T));
    if (availAR) {
      memcpy(top + n, above + n, nAR * sizeof(T));
      FillRun(top + n + nAR, n - nAR, above[n + nAR - 1]);
    }
    if (availL) {
      for (int y = 0; y < n; ++y) left[y] = dst[static_cast<ptrdiff_t>(y) * stride - 1];
    }
    if (availBL) {
      for (int y = 0; y < nBL; ++y) left[n + y] = dst[static_cast<ptrdiff_t>(n + y) * stride - 1];
      FillRun(left + n + nBL, n - nBL, left[n + nBL - 1]);
    }
    if (constrained) {
      // The standard's substitution over single samples, a non-intra sample
      // counting as missing. Samples in the scan order: the left column from
      // the bottom up, the corner, the top row from left to right. One motion
      // unit decides each run of four samples (every coding unit covers an
      // 8x8-aligned area of at least 8x8 luma samples).
      T* s[4 * 64 + 1];
      bool ok[4 * 64 + 1];
      int k = 0;
      for (int y = 2 * n - 1; y >= 0; --y, ++k) {
        s[k] = &left[y];
        const bool group = y >= n ? (availBL && y < n + nBL) : availL;
        ok[k] = group && mf.Intra((x0 - 1) >> 2, (y0 + ((y & ~3) << shift)) >> 2);
      }
      s[k] = &left[-1];
      ok[k++] = availAL;
      for (int x = 0; x < 2 * n; ++x, ++k) {
        s[k] = &top[x];
        const bool group = x >= n ? (availAR && x < n + nAR) : availA;
        ok[k] = group && mf.Intra((x0 + ((x & ~3) << shift)) >> 2, (y0 - 1) >> 2);
      }
      int first = 0;
      while (first < k && !ok[first]) ++first;
      if (first == k) {
        FillRun(top - 1, 2 * n + 1, dflt);
        FillRun(left - 1, 2 * n + 1, dflt);
      } else {
        for (int i = 0; i < first; ++i) *s[i] = *s[first];
        for (int i = first + 1; i < k; ++i) {
          if (!ok[i]) *s[i] = *s[i - 1];
        }
        top[-1] = left[-1];
      }
    } else {
      // Substitution by groups.
      if (!availBL) {
        if (availL) {
          FillRun(left + n, n, left[n - 1]);
        } else if (availAL) {
          FillRun(left, 2 * n, left[-1]);
        } else if (availA) {
          top[-1] = left[-1] = top[0];
          FillRun(left, 2 * n, top[0]);
        } else {
          const T v = top[n];
          top[-1] = left[-1] = v;
          FillRun(left, 2 * n, v);
          FillRun(top, n, v);
        }
      }
      if (!availL && availBL) FillRun(left, n, left[n]);
      if (!availAL) top[-1] = left[-1] = left[0];
      if (!availA) FillRun(top, n, top[-1]);
      if (!availAR) FillRun(top + n, n, top[n - 1]);
    }
  }

  const HevcIntraPredTable& table = ctx->intraPred;
  if (mode == 1) {
    table.dc(dst, top, left, stride, log2Size, cIdx);
    return;
  }
  if (cIdx == 0 && n >= 8) {
    const int minDist = std::abs(mode - 26) < std::abs(mode - 10) ? std::abs(mode - 26)
                                                                  : std::abs(mode - 10);
    const int threshold = n == 8 ? 7 : (n == 16 ? 1 : 0);
    if (minDist > threshold) {
      T* ft = ftopA.at();
      T* fl = fleftA.at();
      const int corner = top[-1];
      constexpr int kStrong = 1 << (B - 5);
      if (sps->strongIntraSmoothing && n == 32 &&
          std::abs(corner + top[63] - 2 * top[31]) < kStrong &&
          std::abs(corner + left[63] - 2 * left[31]) < kStrong) {
        for (int i = 0; i < 63; ++i) {
          ft[i] = static_cast<T>(((63 - i) * corner + (i + 1) * top[63] + 32) >> 6);
          fl[i] = static_cast<T>(((63 - i) * corner + (i + 1) * left[63] + 32) >> 6);
        }
        ft[63] = top[63];
        fl[63] = left[63];
        ft[-1] = fl[-1] = static_cast<T>(corner);
      } else {
        for (int i = 0; i < 2 * n - 1; ++i) {
          ft[i] = static_cast<T>((top[i - 1] + 2 * top[i] + top[i + 1] + 2) >> 2);
          fl[i] = static_cast<T>((left[i - 1] + 2 * left[i] + left[i + 1] + 2) >> 2);
        }
        ft[2 * n - 1] = top[2 * n - 1];
        fl[2 * n - 1] = left[2 * n - 1];
        ft[-1] = fl[-1] = static_cast<T>((left[0] + 2 * corner + top[0] + 2) >> 2);
      }
      top = ft;
      left = fl;
    }
  }
  if (mode == 0) {
    table.planar[log2Size - 2](dst, top, left, stride);
  } else {
    table.angular[log2Size - 2](dst, top, left, stride, cIdx, mode);
  }
}

}  // namespace

HevcIntraPredictBlockFn HevcDsp_IntraPredictBlockPlain(int32_t bitDepth) {
  if (bitDepth == 9) return HevcDsp_IntraPredictBlock<uint16_t, 9>;
  if (bitDepth == 10) return HevcDsp_IntraPredictBlock<uint16_t, 10>;
  return HevcDsp_IntraPredictBlock<uint8_t, 8>;
}
