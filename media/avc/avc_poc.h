// Picture order counts of H.264 pictures (the three pic_order_cnt_type
// derivations), shared by the layer's H.264 decoders. The sums are formed in
// 64 bits, since a damaged stream can code any offset; each decoder narrows
// the results to its own records.
#ifndef MEDIA_AVC_AVC_POC_H
#define MEDIA_AVC_AVC_POC_H

#include <cstdint>

#include "avc/avc_params.h"

// What the previous pictures left: PicOrderCntMsb and pic_order_cnt_lsb of
// the previous reference picture (type 0), FrameNumOffset and frame_num of
// the previous picture (types 1 and 2), as each decoder keeps them after a
// memory_management_control_operation 5.
struct AvcPocPrev {
  int64_t pocMsb;
  int64_t pocLsb;
  int64_t frameNumOffset;
  int64_t frameNum;
};

// The picture's coded fields that its order count depends on.
struct AvcPocPicture {
  bool idr;
  bool reference;     // nal_ref_idc != 0
  bool field;         // a field picture (its count is its own field's)
  int32_t frameNum;
  int32_t pocLsb;           // type 0
  int32_t deltaPocBottom;   // type 0, a frame's
  int32_t deltaPoc[2];      // type 1 (deltaPoc[1] a frame's)
};

// A frame's two field counts; a field picture's own count is the one of its
// parity.
struct AvcPoc {
  int64_t msb;   // PicOrderCntMsb (type 0; 0 otherwise)
  int64_t top;
  int64_t bottom;
};

// FrameNumOffset (types 1 and 2): 0 for an IDR picture, else the previous
// offset, plus MaxFrameNum when frame_num wrapped.
int64_t AvcPoc_FrameNumOffset(const AvcSps* sps, const AvcPocPrev& prev, const AvcPocPicture& pic);

// The top and bottom counts of the picture; frameNumOffset is the value of
// AvcPoc_FrameNumOffset as the caller keeps it (unused for type 0).
AvcPoc AvcPoc_Compute(const AvcSps* sps, const AvcPocPrev& prev, const AvcPocPicture& pic, int64_t frameNumOffset);

#endif  // MEDIA_AVC_AVC_POC_H
