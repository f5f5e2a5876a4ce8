// H.264 and H.265 byte streams: picture type from the first slice header,
// size (and for H.264 field coding and frame rate) from a sequence parameter
// set in the same data. Emulation-prevention bytes are dropped by the reader,
// never removed from the caller's bytes.
#include "esparse/es_bit_reader.h"
#include "esparse/es_parse_internal.h"

namespace esparse {

namespace {

// profile_idc values whose sequence parameter sets carry chroma_format_idc,
// the bit depths and the scaling matrices (ITU-T H.264 clause 7.3.2.1.1).
bool H264ProfileHasChromaInfo(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: case 144:
      return true;
    default:
      return false;
  }
}

void SkipScalingList(EsBitReader& r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && next != 0; ++j) {
    next = (last + r.Se() + 256) % 256;
    if (next != 0) last = next;
  }
}

struct H264Sps {
  uint32_t width;
  uint32_t height;
  // The picture without the frame cropping: what a decoder shows.
  uint32_t shownWidth;
  uint32_t shownHeight;
  bool interlaced;
  float frameRate;
  // What slice headers need to reach their picture order count.
  uint32_t log2MaxFrameNum;
  uint32_t pocType;
  uint32_t log2MaxPocLsb;
};

// Sequence parameter set from the byte after its NAL header. False when the
// set is malformed or ends before its picture size.
bool ParseH264Sps(const uint8_t* d, size_t n, H264Sps* sps) {
  EsBitReader r(d, n, true);
  const uint32_t profile = r.Bits(8);
  r.Skip(16);  // constraint flags, reserved bits, level_idc
  if (r.Ue() > 31) return false;  // seq_parameter_set_id
  uint32_t chromaFormat = 1;
  bool separatePlanes = false;
  if (H264ProfileHasChromaInfo(profile)) {
    chromaFormat = r.Ue();
    if (chromaFormat > 3) return false;
    if (chromaFormat == 3) separatePlanes = r.Flag();  // separate_colour_plane_flag
    if (r.Ue() > 6 || r.Ue() > 6) return false;  // bit depths above 14
    r.Skip(1);  // qpprime_y_zero_transform_bypass_flag
    if (r.Flag()) {
      const int lists = chromaFormat == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        if (r.Flag()) SkipScalingList(r, i < 6 ? 16 : 64);
      }
    }
  }
  const uint32_t frameNumBits = r.Ue();  // log2_max_frame_num_minus4
  if (frameNumBits > 12) return false;
  const uint32_t pocType = r.Ue();
  uint32_t log2MaxPocLsb = 0;
  if (pocType == 0) {
    const uint32_t lsbBits = r.Ue();  // log2_max_pic_order_cnt_lsb_minus4
    if (lsbBits > 12) return false;
    log2MaxPocLsb = lsbBits + 4;
  } else if (pocType == 1) {
    r.Skip(1);
    r.Se();
    r.Se();
    const uint32_t cycle = r.Ue();
    if (cycle > 16) return false;
    for (uint32_t i = 0; i < cycle; ++i) r.Se();
  } else if (pocType != 2) {
    return false;
  }
  r.Ue();      // max_num_ref_frames
  r.Skip(1);   // gaps_in_frame_num_value_allowed_flag
  const uint64_t widthMbs = uint64_t{r.Ue()} + 1;
  const uint64_t heightMapUnits = uint64_t{r.Ue()} + 1;
  const bool frameMbsOnly = r.Flag();
  if (!frameMbsOnly) r.Skip(1);  // mb_adaptive_frame_field_flag
  r.Skip(1);                     // direct_8x8_inference_flag
  uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (r.Flag()) {  // frame cropping, in units of the chroma format (clause 7.4.2.1.1)
    cropLeft = r.Ue();
    cropRight = r.Ue();
    cropTop = r.Ue();
    cropBottom = r.Ue();
  }
  const uint64_t width = widthMbs * 16;
  const uint64_t height = heightMapUnits * 16 * (frameMbsOnly ? 1 : 2);
  if (r.Failed() || width > 0xFFFF || height > 0xFFFF) return false;
  sps->width = static_cast<uint32_t>(width);
  sps->height = static_cast<uint32_t>(height);
  const bool subsampled = chromaFormat != 0 && !separatePlanes;
  const uint64_t unitX = subsampled && chromaFormat != 3 ? 2 : 1;
  const uint64_t unitY = (subsampled && chromaFormat == 1 ? 2 : 1) * (frameMbsOnly ? 1 : 2);
  const uint64_t cropX = (cropLeft + cropRight) * unitX, cropY = (cropTop + cropBottom) * unitY;
  // A cropping that leaves nothing is no cropping a decoder would apply.
  sps->shownWidth = cropX < width ? static_cast<uint32_t>(width - cropX) : sps->width;
  sps->shownHeight = cropY < height ? static_cast<uint32_t>(height - cropY) : sps->height;
  sps->interlaced = !frameMbsOnly;
  sps->frameRate = 0;
  sps->log2MaxFrameNum = frameNumBits + 4;
  sps->pocType = pocType;
  sps->log2MaxPocLsb = log2MaxPocLsb;
  if (!r.Flag()) return true;  // no VUI
  if (r.Flag() && r.Bits(8) == 255) r.Skip(32);  // aspect ratio, extended SAR
  if (r.Flag()) r.Skip(1);                       // overscan
  if (r.Flag()) {                                // video signal type
    r.Skip(4);
    if (r.Flag()) r.Skip(24);
  }
  if (r.Flag()) {  // chroma location
    r.Ue();
    r.Ue();
  }
  if (!r.Flag()) return true;  // no timing
  const uint32_t unitsInTick = r.Bits(32);
  const uint32_t timeScale = r.Bits(32);
  if (r.Failed()) return true;  // timing cut off: no rate
  sps->frameRate = unitsInTick ? static_cast<float>(static_cast<double>(timeScale) / (2.0 * unitsInTick)) : 25.0f;
  return true;
}

}  // namespace

int32_t ParseH264(const uint8_t* d, size_t n, ES_FRAME_INFO* out) {
  if (n < 5 || (d[0] != 0 && d[1] != 0 && d[2] != 1)) return ES_ERR_DATA;
  size_t pos = 0;
  for (;;) {
    StartCode sc;
    size_t next = pos + 1;
    if (StartCodeAt(d, n, pos, &sc)) {
      const size_t nal = pos + sc.size;
      next = nal;
      const int type = nal < n ? d[nal] & 0x1F : 0;
      if (type == 1 || type == 5) {
        EsBitReader r(d + nal + 1, n - nal - 1, true);
        r.Ue();  // first_mb_in_slice
        const uint32_t sliceType = r.Ue();
        if (r.Failed()) return ES_ERR_NOT_FOUND;
        switch (sliceType) {
          case 0: case 5:
            out->frameType = ES_FRAME_P;
            return ES_OK;
          case 1: case 6:
            out->frameType = ES_FRAME_B;
            return ES_OK;
          case 2: case 7:
            out->frameType = ES_FRAME_I;
            return ES_OK;
          default:  // SP and SI slices, or a broken header
            return ES_ERR_NOT_FOUND;
        }
      }
      if (type == 7) {
        H264Sps sps;
        if (ParseH264Sps(d + nal + 1, n - nal - 1, &sps)) {
          out->width = static_cast<uint16_t>(sps.width);
          out->height = static_cast<uint16_t>(sps.height);
          out->interlaced = sps.interlaced ? 1 : 0;
          out->reserved = 0;
          out->frameRate = sps.frameRate;
        }
      }
    }
    if (!FindStartCode(d, n, next, &sc)) return ES_ERR_NOT_FOUND;
    pos = sc.pos;
  }
}

int32_t H264ShownSize(const uint8_t* d, size_t n, uint16_t* width, uint16_t* height) {
  size_t pos = 0;
  StartCode sc;
  if (!StartCodeAt(d, n, 0, &sc) && !FindStartCode(d, n, 0, &sc)) return ES_ERR_NOT_FOUND;
  pos = sc.pos;
  for (;;) {
    const size_t nal = pos + sc.size;
    if (nal < n && (d[nal] & 0x1F) == 7) {
      H264Sps sps;
      if (ParseH264Sps(d + nal + 1, n - nal - 1, &sps)) {
        *width = static_cast<uint16_t>(sps.shownWidth);
        *height = static_cast<uint16_t>(sps.shownHeight);
        return ES_OK;
      }
    }
    if (!FindStartCode(d, n, nal, &sc)) return ES_ERR_NOT_FOUND;
    pos = sc.pos;
  }
}

int32_t H264PictureOrder(const uint8_t* d, size_t n, ES_H264_ORDER* state, int32_t* poc, int32_t* idr) {
  size_t pos = 0;
  StartCode sc;
  if (!StartCodeAt(d, n, 0, &sc)) {
    if (!FindStartCode(d, n, 0, &sc)) return ES_ERR_NOT_FOUND;
  }
  pos = sc.pos;
  for (;;) {
    if (!StartCodeAt(d, n, pos, &sc)) return ES_ERR_NOT_FOUND;
    const size_t nal = pos + sc.size;
    const int type = nal < n ? d[nal] & 0x1F : 0;
    if (type == 7) {
      H264Sps sps;
      if (ParseH264Sps(d + nal + 1, n - nal - 1, &sps)) {
        state->spsSeen = 1;
        state->pocType = static_cast<uint8_t>(sps.pocType);
        state->frameMbsOnly = sps.interlaced ? 0 : 1;
        state->log2MaxFrameNum = static_cast<uint8_t>(sps.log2MaxFrameNum);
        state->log2MaxPocLsb = static_cast<uint8_t>(sps.log2MaxPocLsb);
      }
    } else if (type == 1 || type == 5) {
      // The slice header up to pic_order_cnt_lsb (clause 7.3.3).
      if (!state->spsSeen || state->pocType != 0) return ES_ERR_NOT_FOUND;
      EsBitReader r(d + nal + 1, n - nal - 1, true);
      r.Ue();  // first_mb_in_slice
      r.Ue();  // slice_type
      r.Ue();  // pic_parameter_set_id
      r.Skip(state->log2MaxFrameNum);  // frame_num
      if (!state->frameMbsOnly && r.Flag()) r.Skip(1);  // field_pic_flag, bottom_field_flag
      if (type == 5) r.Ue();  // idr_pic_id
      const int32_t lsb = static_cast<int32_t>(r.Bits(state->log2MaxPocLsb));
      if (r.Failed()) return ES_ERR_NOT_FOUND;
      // PicOrderCntMsb of clause 8.2.1.1, from the last reference picture.
      if (type == 5) state->prevPocMsb = state->prevPocLsb = 0;
      const int32_t maxLsb = 1 << state->log2MaxPocLsb;
      int32_t msb = state->prevPocMsb;
      if (lsb < state->prevPocLsb && state->prevPocLsb - lsb >= maxLsb / 2) {
        msb += maxLsb;
      } else if (lsb > state->prevPocLsb && lsb - state->prevPocLsb > maxLsb / 2) {
        msb -= maxLsb;
      }
      if (d[nal] & 0x60) {  // nal_ref_idc: a reference picture
        state->prevPocMsb = msb;
        state->prevPocLsb = lsb;
      }
      *poc = msb + lsb;
      *idr = type == 5;
      return ES_OK;
    }
    if (!FindStartCode(d, n, nal, &sc)) return ES_ERR_NOT_FOUND;
    pos = sc.pos;
  }
}

namespace {

void SkipHevcProfileTierLevel(EsBitReader& r, uint32_t maxSubLayersMinus1) {
  r.Skip(88);  // general profile space, tier, profile, compatibility and constraint flags
  r.Skip(8);   // general_level_idc
  bool profilePresent[8] = {}, levelPresent[8] = {};
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = r.Flag();
    levelPresent[i] = r.Flag();
  }
  if (maxSubLayersMinus1 > 0) {
    for (uint32_t i = maxSubLayersMinus1; i < 8; ++i) r.Skip(2);
  }
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (profilePresent[i]) r.Skip(88);
    if (levelPresent[i]) r.Skip(8);
  }
}

// Sequence parameter set from its two-byte NAL header on; writes the coded
// luma size when the set reads cleanly up to it.
void ParseHevcSps(const uint8_t* d, size_t n, ES_FRAME_INFO* out) {
  EsBitReader r(d, n, true);
  r.Skip(16);  // NAL header
  r.Skip(4);   // sps_video_parameter_set_id
  const uint32_t maxSubLayersMinus1 = r.Bits(3);
  if (maxSubLayersMinus1 > 6) return;
  r.Skip(1);
  SkipHevcProfileTierLevel(r, maxSubLayersMinus1);
  if (r.Ue() > 15) return;  // sps_seq_parameter_set_id
  const uint32_t chromaFormat = r.Ue();
  if (chromaFormat > 3) return;
  if (chromaFormat == 3) r.Skip(1);
  const uint32_t width = r.Ue();
  const uint32_t height = r.Ue();
  if (r.Failed() || width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return;
  out->width = static_cast<uint16_t>(width);
  out->height = static_cast<uint16_t>(height);
}

}  // namespace

int32_t ParseHevc(const uint8_t* d, size_t n, ES_FRAME_INFO* out) {
  if (n < 5 || d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 1) return ES_ERR_DATA;
  size_t pos = 0;
  while (n - pos >= 3) {
    StartCode sc;
    if (!StartCodeAt(d, n, pos, &sc)) return ES_ERR_NOT_FOUND;
    const size_t nal = pos + sc.size;
    if (nal >= n) return ES_ERR_NOT_FOUND;
    const int type = (d[nal] >> 1) & 0x3F;
    if (type == 33) {
      ParseHevcSps(d + nal, n - nal, out);
    } else if (type <= 9 || (type >= 16 && type <= 21)) {
      EsBitReader r(d + nal, n - nal, true);
      r.Skip(7);  // forbidden_zero_bit, nal_unit_type
      const uint32_t layer = r.Bits(6);
      r.Skip(3);  // nuh_temporal_id_plus1
      const bool firstSliceSegment = r.Flag();
      if (layer != 0 || !firstSliceSegment) return ES_ERR_NOT_FOUND;
      if (type >= 16) r.Skip(1);  // no_output_of_prior_pics_flag
      r.Ue();                     // slice_pic_parameter_set_id
      const uint32_t sliceType = r.Ue();
      if (r.Failed() || sliceType > 2) return ES_ERR_NOT_FOUND;
      out->frameType = sliceType == 0 ? ES_FRAME_B : sliceType == 1 ? ES_FRAME_P : ES_FRAME_I;
      return ES_OK;
    }
    if (!FindStartCode(d, n, nal, &sc)) return ES_OK;
    if (n - (sc.pos + sc.size) < 3) return ES_ERR_NOT_FOUND;
    pos = sc.pos;
  }
  return ES_ERR_NOT_FOUND;
}

}  // namespace esparse
