// The plain luma motion-compensation kernels: one quarter-sample routine for
// every block shape, with its put and averaging entries. Every position follows
// the standard's six-tap interpolation (luma_qpel.h).
#include "avc/kernels/avc_kernels.h"
#include "avc/kernels/luma_qpel.h"

namespace {

using namespace avc_kernels;

// The centre plane is one out-of-line routine per shape: the five positions
// that use it share its code instead of each inlining a copy.
template <int W, int H>
__attribute__((noinline)) void Centre(const uint8_t* src, uint8_t* out, int32_t srcStride, int32_t outStride) {
  CentreHV<W, H>(out, outStride, src, srcStride);
}

template <int W, int H>
struct Shape {
  static void Centre(const uint8_t* src, uint8_t* out, int32_t srcStride, int32_t outStride) {
    ::Centre<W, H>(src, out, srcStride, outStride);
  }
  static void CentreJ(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride) {
    ::Centre<W, H>(src, dst, srcStride, dstStride);
  }
  static void Average(uint8_t* dst, int32_t dstStride, const uint8_t* scratch) {
    AverageInto<W, H>(dst, dstStride, scratch);
  }
};

template <int W, int H>
void Put(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride, const AvcMotionVector* mv) {
  QpelRoutes<W, H, Shape<W, H>>::Predict(dst, src, mv, srcStride, dstStride);
}

// The prediction into a block of its own, then d = (d + p + 1) >> 1.
template <int W, int H>
void Avg(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride, const AvcMotionVector* mv) {
  alignas(16) uint8_t pred[W * H];
  QpelRoutes<W, H, Shape<W, H>>::Predict(pred, src, mv, srcStride, W);
  AverageInto<W, H>(dst, dstStride, pred);
}

}  // namespace

#define GORVEL_LUMA_MC_C(W, H)                                                                          \
  void AvcMc_LumaPut##W##x##H##_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride, \
                                  const AvcMotionVector* mv) {                                            \
    Put<W, H>(src, dst, srcStride, dstStride, mv);                                                        \
  }                                                                                                       \
  void AvcMc_LumaAvg##W##x##H##_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride, \
                                  const AvcMotionVector* mv) {                                            \
    Avg<W, H>(src, dst, srcStride, dstStride, mv);                                                        \
  }

GORVEL_LUMA_MC_C(16, 16)
GORVEL_LUMA_MC_C(16, 8)
GORVEL_LUMA_MC_C(8, 16)
GORVEL_LUMA_MC_C(8, 8)
GORVEL_LUMA_MC_C(4, 4)
