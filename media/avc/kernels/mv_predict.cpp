// Motion-vector prediction by the general median rule, on the decoder's
// neighbourhood grids.
#include <cstddef>

#include "avc/kernels/avc_kernels.h"

namespace {

constexpr ptrdiff_t kGridRow = 8;  // entries per grid row

inline int16_t Median(int16_t a, int16_t b, int16_t c) {
  const int16_t lo = a < b ? a : b;
  const int16_t hi = a < b ? b : a;
  const int16_t upper = hi < c ? hi : c;
  return lo > upper ? lo : upper;
}

}  // namespace

void AvcDec_PredictMv_C(const int8_t* refIdx, const AvcMotionVector* mvs, AvcMotionVector* out,
               uint32_t flags, int32_t width) {
  const int8_t ref = refIdx[0];
  // The third neighbour: C above-right, or D above-left in its place.
  const ptrdiff_t third = (flags & 4) ? width - kGridRow : -kGridRow - 1;
  const AvcMotionVector a = mvs[-1];
  const AvcMotionVector b = mvs[-kGridRow];
  const AvcMotionVector c = mvs[third];
  const unsigned match = (refIdx[-1] == ref ? 1u : 0u) | (refIdx[-kGridRow] == ref ? 8u : 0u) |
                         (refIdx[third] == ref ? 4u : 0u);
  if (match == 1 || (match == 0 && (flags & 0xf) == 1)) {
    *out = a;
  } else if (match == 8) {
    *out = b;
  } else if (match == 4) {
    *out = c;
  } else {
    AvcMotionVector m;
    m.x = Median(a.x, b.x, c.x);
    m.y = Median(a.y, b.y, c.y);
    *out = m;
  }
}
