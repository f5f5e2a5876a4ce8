// The plain block-matching and motion-compensation kernels of the encoder:
// SADs of 16x16 blocks, the six-tap half-sample blocks of the search, the
// luma prediction (the media layer's shared luma kernel) and the chroma
// eighth-sample prediction.
#include <cstdlib>
#include <cstring>

#include "avc/kernels/avc_kernels.h"
#include "avcenc/avcenc_internal.h"
#include "studio_cpu.h"

namespace media {

namespace {

inline uint8_t Clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// `src` is a packed block with 16 bytes per row, while `ref` advances by `stride`. The sum is at
// most 256 * 255 = 65280.
uint32_t Sad16(const uint8_t* src, const uint8_t* ref, int stride) {
  uint32_t sum = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) sum += static_cast<uint32_t>(std::abs(src[16 * y + x] - ref[y * stride + x]));
  return sum;
}

// The output order is below, right, above, left, and SmallDiamond picks the entries by these
// indices. One row or column beyond the block is read on each side.
void Sad16x4(const uint8_t* src, const uint8_t* ref, uint32_t* out, int stride) {
  out[0] = Sad16(src, ref + stride, stride);
  out[1] = Sad16(src, ref + 1, stride);
  out[2] = Sad16(src, ref - stride, stride);
  out[3] = Sad16(src, ref - 1, stride);
}

// Passing the same block twice gives its plain SAD, since (2 * a + 1) >> 1 is a; SubsampleRefine
// tests the half-sample positions this way.
uint32_t Sad16Avg(const uint8_t* src, const uint8_t* a, const uint8_t* b) {
  uint32_t sum = 0;
  for (int i = 0; i < 256; ++i) sum += static_cast<uint32_t>(std::abs(src[i] - ((a[i] + b[i] + 1) >> 1)));
  return sum;
}

// Six-tap half sample between p[0] and p[step].
inline uint8_t Half(const uint8_t* p, int step) {
  // The weights sum to 32, so a flat area of 100 gives (3200 + 16) >> 5 = 100. Around sharp edges
  // the sum can leave 0..255, hence the clip.
  const int v = p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
  return Clip((v + 16) >> 5);
}

void HalfH(const uint8_t* ref, uint8_t* left, uint8_t* right, int stride) {
  for (int y = 0; y < 16; ++y) {
    const uint8_t* r = ref + y * stride;
    uint8_t row[17];
    // row[x] lies between r[x - 1] and r[x], so 17 values serve both blocks, shifted by one.
    // Columns -3 to 18 of `ref` must be readable.
    for (int x = 0; x < 17; ++x) row[x] = Half(r + x - 1, 1);
    std::memcpy(left + 16 * y, row, 16);
    std::memcpy(right + 16 * y, row + 1, 16);
  }
}

void HalfV(const uint8_t* ref, uint8_t* up, uint8_t* down, int stride) {
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 16; ++x) {
      // Row y is the half sample above line y and also the one below line y - 1, so each value is
      // filtered once. Rows -3 to 18 are read.
      const uint8_t v = Half(ref + (y - 1) * stride + x, stride);
      if (y < 16) up[16 * y + x] = v;
      if (y > 0) down[16 * (y - 1) + x] = v;
    }
}

void Copy16(const uint8_t* ref, uint8_t* out, int stride) {
  for (int y = 0; y < 16; ++y) std::memcpy(out + 16 * y, ref + y * stride, 16);
}

void McLuma16(uint8_t* out, const uint8_t* ref, int mvx, int mvy, int stride) {
  const AvcMotionVector mv = {static_cast<int16_t>(mvx), static_cast<int16_t>(mvy)};
  AvcMc_LumaPut16x16_C(ref, out, stride, 16, &mv);
}

void McLuma16Sse2(uint8_t* out, const uint8_t* ref, int mvx, int mvy, int stride) {
  const AvcMotionVector mv = {static_cast<int16_t>(mvx), static_cast<int16_t>(mvy)};
  AvcMc_LumaPut16x16_Sse2(ref, out, stride, 16, &mv);
}

void McChroma8(uint8_t* out, const uint8_t* ref, int mvx, int mvy, int stride) {
  // The shift rounds down and the mask keeps a non-negative fraction: -3 gives -1 whole sample and
  // 5 eighths.
  const uint8_t* p = ref + (mvy >> 3) * stride + (mvx >> 3);
  const int xf = mvx & 7, yf = mvy & 7;
  // The weights always sum to 64: xf = 2, yf = 4 gives 24, 8, 24, 8. The result therefore needs no
  // clip.
  const int a = (8 - xf) * (8 - yf), b = xf * (8 - yf), cw = (8 - xf) * yf, d = xf * yf;
  for (int y = 0; y < 8; ++y) {
    const uint8_t* r = p + y * stride;
    // A ninth column and row are read even when the fractions are zero.
    for (int x = 0; x < 8; ++x)
      out[8 * y + x] = static_cast<uint8_t>((a * r[x] + b * r[x + 1] + cw * r[x + stride] + d * r[x + stride + 1] + 32) >> 6);
  }
}

// Rounds as Sad16Avg does, so a cost measured there matches the block built here.
void Avg16(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 256; ++i) out[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
}

void Put16(const uint8_t* block, uint8_t* dst, int stride) {
  for (int y = 0; y < 16; ++y) std::memcpy(dst + y * stride, block + 16 * y, 16);
}

}  // namespace

void AvcEnc_FillMotionKernels(AvcEncKernelTable* t, uint32_t features) {
  t->sad16 = Sad16;
  t->sad16x4 = Sad16x4;
  t->sad16Avg = Sad16Avg;
  t->halfH = HalfH;
  t->halfV = HalfV;
  t->copy16 = Copy16;
  t->mcLuma16 = McLuma16;
  t->mcChroma8 = McChroma8;
  t->avg16 = Avg16;
  t->put16 = Put16;
  // Without SSE2 the plain kernels set above stay in place.
  if (!(features & STUDIO_CPU_SSE2)) return;
  AvcEnc_FillMotionKernelsSse2(t);
  // Set after the call, so this entry holds whatever the call stored.
  t->mcLuma16 = McLuma16Sse2;
}

}  // namespace media
