// Luma motion compensation of 8x16 blocks: the quarter-sample kernel, its put
// and averaging entries and its centre half-sample routine.
#include "luma_qpel.h"

namespace {

using namespace avc_kernels;

struct Shape8x16 {
  static void Centre(const uint8_t* src, uint8_t* out, int32_t srcStride, int32_t outStride) {
    AvcMc_LumaHalfHV8x16(src, out, srcStride, outStride);
  }
  static void CentreJ(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride) {
    AvcMc_LumaHalfHV8x16(src, dst, srcStride, dstStride);
  }
  static void Average(uint8_t* dst, int32_t dstStride, const uint8_t* scratch) {
    AverageInto<8, 16>(dst, dstStride, scratch);
  }
};

using Routes8x16 = QpelRoutes<8, 16, Shape8x16>;

}  // namespace

void AvcMc_LumaQpel8x16(uint8_t* dst, const uint8_t* src, const AvcMotionVector* mv,
                        int32_t srcStride, int32_t dstStride) {
  Routes8x16::Predict(dst, src, mv, srcStride, dstStride);
}

void LumaMcPut8x16(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                   const AvcMotionVector* mv) {
  AvcMc_LumaQpel8x16(dst, src, mv, srcStride, dstStride);
}

void AvcMc_AvgLuma8x16(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv) {
  alignas(16) uint8_t pred[8 * 16];
  AvcMc_LumaQpel8x16(pred, src, mv, srcStride, 8);
  AverageInto<8, 16>(dst, dstStride, pred);
}

void AvcMc_LumaHalfHV8x16(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride) {
  CentreHV<8, 16>(dst, dstStride, src, srcStride);
}
