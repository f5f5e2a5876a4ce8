// The portable kernels of the MPEG-4 decoder: inverse DCT with block
// reconstruction, half-sample and quarter-sample prediction, averaging.
#include "mpeg4/mpeg4_kernels.h"

#include <cmath>
#include <cstring>

#include "studio_cpu.h"

namespace {

// Cosine basis scaled by 2^14: kBasis[x][u] = s(u) cos((2x + 1) u pi / 16),
// s(0) = 1 / sqrt(8), s(u) = 1 / 2.
struct Basis {
  int32_t c[8][8];
  Basis() {
    const double pi = 3.14159265358979323846;
    for (int x = 0; x < 8; ++x) {
      for (int u = 0; u < 8; ++u) {
        const double s = u == 0 ? std::sqrt(0.125) : 0.5;
        c[x][u] = static_cast<int32_t>(std::lround(s * std::cos((2 * x + 1) * u * pi / 16) * 16384.0));
      }
    }
  }
};
const Basis kBasis;

inline uint8_t Clip255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Rows first, kept with 8 fraction bits; the columns are summed at 64 bits
// and rounded once.
void IdctCore(const int16_t* in, int32_t* out) {
  int32_t tmp[64];
  for (int r = 0; r < 8; ++r) {
    const int16_t* row = in + 8 * r;
    bool zero = true;
    for (int u = 1; u < 8; ++u) zero = zero && row[u] == 0;
    for (int x = 0; x < 8; ++x) {
      int64_t s = 0;
      if (zero) {
        s = static_cast<int64_t>(row[0]) * kBasis.c[x][0];
      } else {
        for (int u = 0; u < 8; ++u) s += static_cast<int64_t>(row[u]) * kBasis.c[x][u];
      }
      tmp[8 * r + x] = static_cast<int32_t>((s + (1 << 5)) >> 6);
    }
  }
  for (int c = 0; c < 8; ++c) {
    for (int y = 0; y < 8; ++y) {
      int64_t s = 0;
      for (int v = 0; v < 8; ++v) s += static_cast<int64_t>(tmp[8 * v + c]) * kBasis.c[y][v];
      // 8 fraction bits from the rows, 14 from the basis.
      out[8 * y + c] = static_cast<int32_t>((s + (int64_t{1} << 21)) >> 22);
    }
  }
}

void IdctPutC(uint8_t* dst, int stride, int16_t* block) {
  int32_t out[64];
  IdctCore(block, out);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = Clip255(out[8 * y + x]);
  }
  std::memset(block, 0, 64 * sizeof(int16_t));
}

void IdctAddC(uint8_t* dst, int stride, int16_t* block) {
  int32_t out[64];
  IdctCore(block, out);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = Clip255(dst[y * stride + x] + out[8 * y + x]);
  }
  std::memset(block, 0, 64 * sizeof(int16_t));
}

void HalfPelC(uint8_t* dst, int ds, const uint8_t* src, int ss, int w, int h, int fx, int fy, int rnd) {
  for (int y = 0; y < h; ++y) {
    const uint8_t* a = src + y * ss;
    const uint8_t* b = a + ss;
    uint8_t* d = dst + y * ds;
    if (!fx && !fy) {
      std::memcpy(d, a, static_cast<size_t>(w));
    } else if (fx && !fy) {
      for (int x = 0; x < w; ++x) d[x] = static_cast<uint8_t>((a[x] + a[x + 1] + 1 - rnd) >> 1);
    } else if (!fx) {
      for (int x = 0; x < w; ++x) d[x] = static_cast<uint8_t>((a[x] + b[x] + 1 - rnd) >> 1);
    } else {
      for (int x = 0; x < w; ++x) d[x] = static_cast<uint8_t>((a[x] + a[x + 1] + b[x] + b[x + 1] + 2 - rnd) >> 2);
    }
  }
}

// One line of the quarter-sample filter: n + 1 samples at step apart give n
// half-sample values, the line mirrored at both ends.
void QpelLine(const uint8_t* src, int step, int n, int rc, uint8_t* out, int outStep, int quarter) {
  int x[16 + 1 + 8];
  int* p = x + 3;
  for (int i = 0; i <= n; ++i) p[i] = src[i * step];
  p[-1] = p[0];
  p[-2] = p[1];
  p[-3] = p[2];
  p[n + 1] = p[n];
  p[n + 2] = p[n - 1];
  p[n + 3] = p[n - 2];
  for (int i = 0; i < n; ++i) {
    const int sum = 20 * (p[i] + p[i + 1]) - 6 * (p[i - 1] + p[i + 2]) + 3 * (p[i - 2] + p[i + 3]) - (p[i - 3] + p[i + 4]);
    int v = Clip255((sum + 16 - rc) >> 5);
    if (quarter == 1) v = (v + p[i] + 1 - rc) >> 1;
    if (quarter == 3) v = (v + p[i + 1] + 1 - rc) >> 1;
    out[i * outStep] = static_cast<uint8_t>(v);
  }
}

// src holds (w + 1) x (h + 1) samples at the integer position.
void QuarterPelC(uint8_t* dst, int ds, const uint8_t* src, int ss, int w, int h, int fx, int fy, int rc) {
  uint8_t tmp[17 * 17];
  const int ts = 17;
  // Horizontal: h + 1 rows (the vertical pass needs the extra one).
  for (int y = 0; y <= h; ++y) {
    const uint8_t* s = src + y * ss;
    uint8_t* t = tmp + y * ts;
    if (fx == 0) {
      std::memcpy(t, s, static_cast<size_t>(w));
    } else {
      QpelLine(s, 1, w, rc, t, 1, fx == 2 ? 0 : fx);
    }
  }
  for (int x = 0; x < w; ++x) {
    if (fy == 0) {
      for (int y = 0; y < h; ++y) dst[y * ds + x] = tmp[y * ts + x];
    } else {
      QpelLine(tmp + x, ts, h, rc, dst + x, ds, fy == 2 ? 0 : fy);
    }
  }
}

void AverageC(uint8_t* dst, int ds, const uint8_t* src, int ss, int w, int h) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) dst[y * ds + x] = static_cast<uint8_t>((dst[y * ds + x] + src[y * ss + x] + 1) >> 1);
  }
}

}  // namespace

Mpeg4Kernels g_mpeg4Kernels = {IdctPutC, IdctAddC, HalfPelC, QuarterPelC, AverageC};

const Mpeg4Kernels& Mpeg4_PortableKernels() {
  static const Mpeg4Kernels kPortable = {IdctPutC, IdctAddC, HalfPelC, QuarterPelC, AverageC};
  return kPortable;
}

Mpeg4Kernels Mpeg4_KernelsFor(uint32_t features) {
  Mpeg4Kernels t = Mpeg4_PortableKernels();
  if (features & STUDIO_CPU_SSE2) Mpeg4_AddSse2Kernels(&t);
  return t;
}

uint32_t Mpeg4_InitKernels() {
  const uint32_t features = StudioCpu_Features();
  g_mpeg4Kernels = Mpeg4_KernelsFor(features);
  return features;
}

void MpegIdct8x8(int16_t* block) {
  int32_t out[64];
  IdctCore(block, out);
  for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(out[i] < -256 ? -256 : out[i] > 255 ? 255 : out[i]);
}
