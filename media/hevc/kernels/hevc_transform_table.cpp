// Filling the transform and filter table: the plain members of the bit depth,
// then the processor levels above them.
#include "hevc/kernels/hevc_kernels_plain.h"
#include "hevc/kernels/hevc_vector.h"
#include "studio_cpu.h"

namespace {

// The vector members: SSE4.1 tier for 8 and 10 bits, AVX2 tier for 8 bits
// and, for motion compensation and the 16- and 32-point inverse DCTs, 10
// bits (hevc_vector.h). Slots without a member of the tier keep what is
// there.
void InstallSse4(HevcTransformFilterTable* table, int32_t bitDepth) {
  HevcDsp_FillResidualSse41(table, bitDepth);
  HevcDsp_FillMcSse41(table, bitDepth);
  HevcDsp_FillSaoSse41(table, bitDepth);
  HevcDsp_FillDeblockSse41(table, bitDepth);
}
void InstallAvx2(HevcTransformFilterTable* table) {
  HevcDsp_FillResidualAvx2(table, 8);
  HevcDsp_FillMcAvx2(table, 8);
  HevcDsp_FillSaoAvx2(table);
  HevcDsp_FillDeblockAvx2(table);
}

}  // namespace

void HevcDsp_InitTransformFilterTable(HevcTransformFilterTable* table, int32_t bitDepth,
                                      uint32_t features) {
  // Every slot is rewritten with the plain member of the bit depth.
  *table = HevcTransformFilterTable{};
  HevcDsp_FillResidualPlain(table, bitDepth);
  HevcDsp_FillSaoPlain(table, bitDepth);
  HevcDsp_FillMcPlain(table, bitDepth);
  HevcDsp_FillDeblockPlain(table, bitDepth);
  if (bitDepth == 9) return;
  if (bitDepth == 10) {
    if (HevcDsp_HasSse4Level(features)) InstallSse4(table, 10);
    if (features & STUDIO_CPU_AVX2) {
      HevcDsp_FillResidualAvx2(table, 10);
      HevcDsp_FillMcAvx2(table, 10);
    }
    return;
  }
  if (bitDepth != 8) return;
  if (HevcDsp_HasSse4Level(features)) InstallSse4(table, 8);
  if (features & STUDIO_CPU_AVX2) InstallAvx2(table);
}

int32_t HevcPcmBits_Init(HevcPcmBitReader* reader, const uint8_t* data, int64_t bits) {
  if (data == nullptr || bits < 0 || bits >= (int64_t{1} << 31) - 8) {
    *reader = HevcPcmBitReader{0, nullptr, 0};
    return data == nullptr ? media::kErrArgument : media::kErrRange;
  }
  *reader = HevcPcmBitReader{static_cast<int32_t>(bits), data, 0};
  return media::kOk;
}
