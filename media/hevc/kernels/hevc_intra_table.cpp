// Filling the intra prediction table: the plain members of the bit depth in
// every slot, then the processor levels above them.
#include "hevc/kernels/hevc_kernels_plain.h"

namespace {

// The SSE4-level mode kernels (8-bit and 10-bit only) take slots 1 to 4 and
// 6 to 9 here; slots 0 and 5 always keep their plain members. No vector
// member exists yet, so the plain ones stay.
void InstallIntraSse4(HevcIntraPredTable* table, int32_t bitDepth) {
  (void)table;
  (void)bitDepth;
}

}  // namespace

void HevcDsp_InitIntraPredTable(HevcIntraPredTable* table, int32_t bitDepth, uint32_t features) {
  table->predictBlock = HevcDsp_IntraPredictBlockPlain(bitDepth);
  HevcDsp_FillIntraModesPlain(table, bitDepth);
  if (bitDepth == 9) return;  // 9-bit streams never get vector members
  const uint32_t sse4 = kHevcCpuSse41 | kHevcCpuSse42;
  if ((features & sse4) == sse4) InstallIntraSse4(table, bitDepth == 10 ? 10 : 8);
}
