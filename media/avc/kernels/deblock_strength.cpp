// Boundary strengths from coefficient counts, plain tier: a segment between
// two 4x4 luma blocks becomes at least 2 when either block has coefficients.
#include "avc/kernels/avc_kernels.h"

namespace {

inline void Raise(uint8_t* bs, int a, int b) {
  const uint8_t v = (a + b) != 0 ? 2 : 0;
  if (*bs < v) *bs = v;
}

inline int Count(const int8_t* nz, int i) { return static_cast<uint8_t>(nz[i]); }

}  // namespace

extern "C" {

void AvcDeblock_CoefStrengthTop_C(uint8_t* bs, const int8_t* nz) {
  for (int c = 0; c < 4; ++c) Raise(bs + c, Count(nz, c - 8), Count(nz, c));
}

void AvcDeblock_CoefStrengthLeft_C(uint8_t* bs, const int8_t* nz) {
  for (int r = 0; r < 4; ++r) Raise(bs + r, Count(nz, 8 * r - 1), Count(nz, 8 * r));
}

void AvcDeblock_CoefStrengthInner_C(uint8_t* bs, const int8_t* nz) {
  for (int e = 1; e < 4; ++e) {
    for (int k = 0; k < 4; ++k) {
      Raise(bs + 4 * (e - 1) + k, Count(nz, 8 * k + e - 1), Count(nz, 8 * k + e));
      Raise(bs + 16 + 4 * (e - 1) + k, Count(nz, 8 * (e - 1) + k), Count(nz, 8 * e + k));
    }
  }
}

}  // extern "C"
