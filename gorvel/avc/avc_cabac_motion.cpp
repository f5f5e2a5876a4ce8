// Motion syntax of the arithmetic mode. Inter macroblocks join the decoder
// with inter prediction; until then every inter macroblock of this mode is
// refused, so a slice that holds one is reported damaged instead of being
// reconstructed without its motion.
#include "avc_cabac.h"

int32_t AvcCabac_SkipMotion(AvcDecodeContext*, uint8_t) { return -1; }

int32_t AvcCabac_PartitionMotion(AvcDecodeContext*, uint8_t) { return -1; }

void AvcCabac_StoreMotionRow(AvcDecodeContext*) {}
