// Luma motion compensation of 4x4 blocks, and the 8x8 put entry built from
// four of them.
#include "luma_qpel.h"

namespace {

using namespace avc_kernels;

struct Shape4x4 {
  static void Centre(const uint8_t* src, uint8_t* out, int32_t srcStride, int32_t outStride) {
    AvcMc_LumaHalfHV4x4(src, out, srcStride, outStride);
  }
  static void CentreJ(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride) {
    CentreHV<4, 4>(dst, dstStride, src, srcStride);
  }
  static void Average(uint8_t* dst, int32_t dstStride, const uint8_t* scratch) {
    AverageInto<4, 4>(dst, dstStride, scratch);
  }
};

using Routes4x4 = QpelRoutes<4, 4, Shape4x4>;

}  // namespace

void AvcMc_LumaQpel4x4(uint8_t* out, const uint8_t* src, const AvcMotionVector* mv,
                       int32_t srcStride, int32_t outStride) {
  Routes4x4::Predict(out, src, mv, srcStride, outStride);
}

void AvcMc_LumaHalfHV4x4(const uint8_t* src, uint8_t* out, int32_t srcStride, int32_t outStride) {
  CentreHV<4, 4>(out, outStride, src, srcStride);
}

void LumaMcPut4x4(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                  const AvcMotionVector* mv) {
  AvcMc_LumaQpel4x4(dst, src, mv, srcStride, dstStride);
}

void LumaMcAvg4x4(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                  const AvcMotionVector* mv) {
  alignas(16) uint8_t pred[16];
  AvcMc_LumaQpel4x4(pred, src, mv, srcStride, 4);
  AverageInto<4, 4>(dst, dstStride, pred);
}

// Every quadrant is displaced by the same vector, so the result equals one
// 8x8 interpolation.
void LumaMcPut8x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                  const AvcMotionVector* mv) {
  AvcMc_LumaQpel4x4(dst, src, mv, srcStride, dstStride);
  AvcMc_LumaQpel4x4(dst + 4, src + 4, mv, srcStride, dstStride);
  AvcMc_LumaQpel4x4(Row(dst, dstStride, 4), Row(src, srcStride, 4), mv, srcStride, dstStride);
  AvcMc_LumaQpel4x4(Row(dst, dstStride, 4) + 4, Row(src, srcStride, 4) + 4, mv, srcStride,
                    dstStride);
}
