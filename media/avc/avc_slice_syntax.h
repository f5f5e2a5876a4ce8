// The start of an H.264 slice header, read alike by the layer's H.264
// decoders: first_mb_in_slice to redundant_pic_cnt. The values are kept as
// coded; each decoder checks them against what it decodes. Exported for
// the readers of slice starts beside the decoders (Tansoq's H.264 codec).
#ifndef MEDIA_AVC_AVC_SLICE_SYNTAX_H
#define MEDIA_AVC_AVC_SLICE_SYNTAX_H

#include <cstdint>

#include "avc/avc_bits.h"
#include "avc/avc_params.h"

struct AvcSliceStart {
  uint32_t firstMb;
  uint32_t sliceTypeCoded;  // 0..9 as coded (0xFFFFFFFF for an invalid code)
  uint32_t ppsId;
  int32_t frameNum;
  uint8_t fieldPic;
  uint8_t bottomField;
  uint32_t idrPicId;        // IDR slices only
  int32_t pocLsb;           // pic_order_cnt_type 0
  int32_t deltaPocBottom;   // type 0, a frame's, when the PPS has it
  int32_t deltaPoc[2];      // type 1 without delta_pic_order_always_zero_flag
  uint32_t redundantPicCnt; // when the PPS has it
};

// first_mb_in_slice, slice_type and pic_parameter_set_id into *start, which
// it clears first. The caller finds the sets the slice names.
MEDIA_API void AvcSlice_ReadIds(NalBits* b, AvcSliceStart* start);

// frame_num to redundant_pic_cnt, as the slice's sets and its NAL unit type
// (idr) lay them out.
MEDIA_API void AvcSlice_ReadPictureFields(NalBits* b, const AvcSps* sps, const AvcPps* pps, bool idr, AvcSliceStart* start);

#endif  // MEDIA_AVC_AVC_SLICE_SYNTAX_H
