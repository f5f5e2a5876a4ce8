// Filling the intra prediction table.
#include "hevc/kernels/hevc_kernels.h"

void HevcDsp_InitIntraPredTable(HevcIntraPredTable* table, int32_t bitDepth, uint32_t features) {
  (void)bitDepth;
  (void)features;
  *table = HevcIntraPredTable{};
}
