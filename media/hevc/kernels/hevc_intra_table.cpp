// Filling the intra prediction table: the plain members of the bit depth in
// every slot, then the processor levels above them.
#include "hevc/kernels/hevc_kernels_plain.h"
#include "hevc/kernels/hevc_vector.h"
#include "studio_cpu.h"

namespace {

// The SSE4.1-tier mode kernels (8-bit and 10-bit only) take slots 1 to 4 and
// 6 to 9; slots 0 and 5 always keep their plain members.
void InstallIntraSse4(HevcIntraPredTable* table, int32_t bitDepth) {
  HevcDsp_FillIntraSse41(table, bitDepth);
}

}  // namespace

void HevcDsp_InitIntraPredTable(HevcIntraPredTable* table, int32_t bitDepth, uint32_t features) {
  table->predictBlock = HevcDsp_IntraPredictBlockPlain(bitDepth);
  HevcDsp_FillIntraModesPlain(table, bitDepth);
  // Vector members exist for 8 and 10 bits only (9-bit streams, and depths
  // the parameter sets refuse, keep the plain ones).
  if (bitDepth != 8 && bitDepth != 10) return;
  if (HevcDsp_HasSse4Level(features)) InstallIntraSse4(table, bitDepth);
}
