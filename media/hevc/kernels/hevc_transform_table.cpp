// Filling the transform and filter table.
#include "hevc/kernels/hevc_kernels.h"

void HevcDsp_InitTransformFilterTable(HevcTransformFilterTable* table, int32_t bitDepth,
                                      uint32_t features) {
  (void)bitDepth;
  (void)features;
  *table = HevcTransformFilterTable{};
}

int32_t HevcPcmBits_Init(HevcPcmBitReader* reader, const uint8_t* data, int64_t bits) {
  if (data == nullptr || bits < 0 || bits >= (int64_t{1} << 31) - 8) {
    *reader = HevcPcmBitReader{0, nullptr, 0};
    return -11;
  }
  *reader = HevcPcmBitReader{static_cast<int32_t>(bits), data, 0};
  return 0;
}
