// The decoder core's plain luma motion compensation: the 16x16 quarter-sample
// routine with its put and average entries, and the average entry of the 16x8
// routine. Every position follows the standard's six-tap interpolation; the
// routes of the sixteen positions are the kernel library's, instantiated for
// the 16x16 block.
#include "avc_mc.h"

#include "luma_qpel.h"

namespace {

using namespace avc_kernels;

struct Shape16x16 {
  static void Centre(const uint8_t* src, uint8_t* out, int32_t srcStride, int32_t outStride) {
    AvcMc_LumaCentre16x16(src, out, srcStride, outStride);
  }
  static void CentreJ(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride) {
    AvcMc_LumaCentre16x16(src, dst, srcStride, dstStride);
  }
  static void Average(uint8_t* dst, int32_t dstStride, const uint8_t* scratch) {
    AvcMc_Average16(dst, scratch, dstStride, 16);
  }
};

using Routes16x16 = QpelRoutes<16, 16, Shape16x16>;

}  // namespace

void AvcMc_LumaCentre16x16(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride) {
  CentreHV<16, 16>(dst, dstStride, src, srcStride);
}

void AvcMc_LumaQpel16x16(uint8_t* dst, const uint8_t* src, const AvcMotionVector* mv, int32_t srcStride,
                         int32_t dstStride) {
  Routes16x16::Predict(dst, src, mv, srcStride, dstStride);
}

void AvcMc_LumaPut16x16(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                        const AvcMotionVector* mv) {
  AvcMc_LumaQpel16x16(dst, src, mv, srcStride, dstStride);
}

void AvcMc_LumaAvg16x16(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                        const AvcMotionVector* mv) {
  alignas(16) uint8_t pred[16 * 16];
  AvcMc_LumaQpel16x16(pred, src, mv, srcStride, 16);
  AvcMc_Average16(dst, pred, dstStride, 16);
}

void AvcMc_LumaAvg16x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv) {
  alignas(16) uint8_t pred[16 * 8];
  AvcMc_LumaQpel16x8(pred, src, mv, srcStride, 16);
  AvcMc_Average16(dst, pred, dstStride, 8);
}
