// Luma motion compensation of 16x8 blocks: the quarter-sample kernel, its put
// entry, its centre filter and the 16-byte row averager it ends in.
#include "luma_qpel.h"

namespace {

using namespace avc_kernels;

struct Shape16x8 {
  static void Centre(const uint8_t* src, uint8_t* out, int32_t srcStride, int32_t outStride) {
    AvcMc_LumaCentre16x8(src, out, srcStride, outStride);
  }
  static void CentreJ(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride) {
    AvcMc_LumaCentre16x8(src, dst, srcStride, dstStride);
  }
  static void Average(uint8_t* dst, int32_t dstStride, const uint8_t* scratch) {
    AvcMc_Average16(dst, scratch, dstStride, 8);
  }
};

using Routes16x8 = QpelRoutes<16, 8, Shape16x8>;

}  // namespace

void AvcMc_LumaQpel16x8(uint8_t* dst, const uint8_t* src, const AvcMotionVector* mv,
                        int32_t srcStride, int32_t dstStride) {
  Routes16x8::Predict(dst, src, mv, srcStride, dstStride);
}

void AvcMc_PutLuma16x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       const AvcMotionVector* mv) {
  AvcMc_LumaQpel16x8(dst, src, mv, srcStride, dstStride);
}

void AvcMc_LumaCentre16x8(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride) {
  CentreHV<16, 8>(dst, dstStride, src, srcStride);
}

uint8_t* AvcMc_Average16(uint8_t* dst, const uint8_t* pred, int32_t dstStride, int32_t rows) {
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* d = Row(dst, dstStride, y);
    const uint8_t* p = pred + static_cast<ptrdiff_t>(y) * 16;
    for (int x = 0; x < 16; ++x) d[x] = static_cast<uint8_t>((d[x] + p[x] + 1) >> 1);
  }
  return dst;
}
