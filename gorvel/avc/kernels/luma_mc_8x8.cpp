// Luma motion compensation of 8x8 blocks: the averaging entry over one 8x8
// interpolation and the routines that interpolation uses. The put entry is
// built from 4x4 predictions (luma_mc_4x4.cpp).
#include "luma_qpel.h"

namespace {

using namespace avc_kernels;

// The 8x8 kernel writes a block of fixed pitch 8.
struct Shape8x8 {
  static void Centre(const uint8_t* src, uint8_t* out, int32_t srcStride, int32_t /*pitch 8*/) {
    AvcMc_LumaHalfHV8x8(src, out, srcStride);
  }
  // Position j: one 4x4 centre routine per quadrant.
  static void CentreJ(const uint8_t* src, uint8_t* out, int32_t srcStride, int32_t /*pitch 8*/) {
    AvcMc_LumaHalfHV4x4(src, out, srcStride, 8);
    AvcMc_LumaHalfHV4x4(src + 4, out + 4, srcStride, 8);
    AvcMc_LumaHalfHV4x4(Row(src, srcStride, 4), out + 32, srcStride, 8);
    AvcMc_LumaHalfHV4x4(Row(src, srcStride, 4) + 4, out + 36, srcStride, 8);
  }
  static void Average(uint8_t* out, int32_t /*pitch 8*/, const uint8_t* scratch) {
    AvcMc_Average8x8(out, scratch);
  }
};

using Routes8x8 = QpelRoutes<8, 8, Shape8x8>;

}  // namespace

void AvcMc_LumaQpel8x8(uint8_t* out, const uint8_t* src, const AvcMotionVector* mv,
                       int32_t srcStride) {
  Routes8x8::Predict(out, src, mv, srcStride, 8);
}

void LumaMcAvg8x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                  const AvcMotionVector* mv) {
  alignas(16) uint8_t pred[64];
  AvcMc_LumaQpel8x8(pred, src, mv, srcStride);
  AverageInto<8, 8>(dst, dstStride, pred);
}

void AvcMc_LumaHalfV8x8(const uint8_t* src, uint8_t* out, int32_t srcStride) {
  HalfV<8, 8>(out, 8, src, srcStride);
}

void AvcMc_LumaHalfHV8x8(const uint8_t* src, uint8_t* out, int32_t srcStride) {
  CentreHV<8, 8>(out, 8, src, srcStride);
}

void AvcMc_Average8x8(uint8_t* first, const uint8_t* second) {
  AverageInto<8, 8>(first, 8, second);
}
