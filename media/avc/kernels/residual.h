// Shared by the residual kernel tiers: the standard's scaling formulas for
// scaling matrices, computed once per value in 64-bit arithmetic and kept to
// their low 16 bits. Internal to the kernel library.
//
// The helpers have internal linkage: files built for different instruction
// sets include this header, and a shared out-of-line copy compiled with -mavx2
// must never be what the plain kernels call.
#ifndef MEDIA_AVC_KERNELS_RESIDUAL_H
#define MEDIA_AVC_KERNELS_RESIDUAL_H

#include <cstdint>

namespace avc_kernels {
namespace {

// The low 16 bits of v as a signed value.
inline int16_t Low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// A 4x4 level (and an Intra_16x16 or chroma AC level) scaled by its
// LevelScale factor at qP: (c L) << (qP/6 - 4) from qP 24 on, otherwise
// rounded and shifted right by 4 - qP/6.
inline int16_t ScaleMatrix4x4(int32_t level, int32_t factor, int32_t qp) {
  const int q = qp / 6;
  const int64_t p = static_cast<int64_t>(level) * factor;
  return Low16(q >= 4 ? p * (int64_t{1} << (q - 4)) : (p + (int64_t{1} << (3 - q))) >> (4 - q));
}

// An 8x8 level, and the luma DC after its transform: (c L) << (qP/6 - 6)
// from qP 36 on, otherwise rounded and shifted right by 6 - qP/6.
inline int16_t ScaleMatrix8x8(int64_t value, int32_t factor, int32_t qp) {
  const int q = qp / 6;
  const int64_t p = value * factor;
  return Low16(q >= 6 ? p * (int64_t{1} << (q - 6)) : (p + (int64_t{1} << (5 - q))) >> (6 - q));
}

// The chroma DC after its 2x2 transform f: ((f L) << qP/6) >> 5.
inline int16_t ScaleChromaDc(int64_t f, int32_t factor, int32_t qp) {
  return Low16((f * factor * (int64_t{1} << (qp / 6))) >> 5);
}

// The 2x2 transform of the chroma DC levels c0..c3 (raster order of the
// blocks); out[b] is the value for block b.
inline void ChromaDcTransform(const int32_t c[4], int64_t out[4]) {
  out[0] = int64_t{c[0]} + c[1] + c[2] + c[3];
  out[1] = int64_t{c[0]} - c[1] + c[2] - c[3];
  out[2] = int64_t{c[0]} + c[1] - c[2] - c[3];
  out[3] = int64_t{c[0]} - c[1] - c[2] + c[3];
}

// The scaled DCs of one chroma component's four blocks, whose DC levels sit at
// c[0], c[16], c[32] and c[48]. Flat lists: `factor` is entry 0 of the
// component's flat scale row (LevelScale / 16 << qP/6), so the standard's
// ((f LevelScale) << qP/6) >> 5 is (f factor) >> 1.
inline void FlatChromaDcs(const int16_t* c, int32_t factor, int16_t dc[4]) {
  const int32_t levels[4] = {c[0], c[16], c[32], c[48]};
  int64_t f[4];
  ChromaDcTransform(levels, f);
  for (int b = 0; b < 4; ++b) dc[b] = Low16((f[b] * factor) >> 1);
}

// The same with the LevelScale4x4 factor of the DC position and the qP.
inline void MatrixChromaDcs(const int16_t* c, int32_t factor, int32_t qp, int16_t dc[4]) {
  const int32_t levels[4] = {c[0], c[16], c[32], c[48]};
  int64_t f[4];
  ChromaDcTransform(levels, f);
  for (int b = 0; b < 4; ++b) dc[b] = ScaleChromaDc(f[b], factor, qp);
}

}  // namespace
}  // namespace avc_kernels

#endif  // MEDIA_AVC_KERNELS_RESIDUAL_H
