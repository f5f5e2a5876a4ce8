#include "avc/avc_slice_syntax.h"

#include <cstring>

void AvcSlice_ReadIds(NalBits* b, AvcSliceStart* start) {
  std::memset(start, 0, sizeof(*start));
  start->firstMb = NalBits_ReadUE(b);
  start->sliceTypeCoded = NalBits_ReadUE(b);
  start->ppsId = NalBits_ReadUE(b);
}

void AvcSlice_ReadPictureFields(NalBits* b, const AvcSps* sps, const AvcPps* pps, bool idr, AvcSliceStart* start) {
  start->frameNum = static_cast<int32_t>(NalBits_ReadBits(b, sps->log2MaxFrameNum));
  if (!sps->frameMbsOnly) {
    start->fieldPic = static_cast<uint8_t>(NalBits_ReadBit(b));
    if (start->fieldPic) start->bottomField = static_cast<uint8_t>(NalBits_ReadBit(b));
  }
  if (idr) start->idrPicId = NalBits_ReadUE(b);
  if (sps->pocType == 0) {
    start->pocLsb = static_cast<int32_t>(NalBits_ReadBits(b, sps->log2MaxPocLsb));
    if (pps->bottomFieldPicOrderPresent && !start->fieldPic) start->deltaPocBottom = NalBits_ReadSE(b);
  } else if (sps->pocType == 1 && !sps->deltaPicOrderAlwaysZero) {
    start->deltaPoc[0] = NalBits_ReadSE(b);
    if (pps->bottomFieldPicOrderPresent && !start->fieldPic) start->deltaPoc[1] = NalBits_ReadSE(b);
  }
  if (pps->redundantPicCntPresent) start->redundantPicCnt = NalBits_ReadUE(b);
}
