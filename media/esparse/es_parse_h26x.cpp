// H.264 and H.265 byte streams: picture type from the first slice header,
// size (and for H.264 field coding and frame rate) from a sequence parameter
// set in the same data, read with the layer's set readers (media/avc,
// media/hevc). Emulation-prevention bytes are dropped from copies, never
// removed from the caller's bytes.
#include <algorithm>
#include <vector>

#include "avc/avc_params.h"
#include "avc/avc_poc.h"
#include "esparse/es_bit_reader.h"
#include "esparse/es_parse_internal.h"
#include "hevc/hevc_params.h"

namespace esparse {

namespace {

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

// Sequence parameter set from the byte after its NAL header, read with the
// media layer's set reader over the set's own bytes (up to the next start
// code, emulation-prevention bytes dropped from a copy). False when the set
// is malformed or ends before its picture size.
bool ParseH264Sps(const uint8_t* d, size_t n, H264Sps* sps) {
  size_t end = n;
  StartCode next;
  if (FindStartCode(d, n, 0, &next)) end = next.pos;
  std::vector<uint8_t> rbsp(d, d + end);
  const size_t size = NalBits_RemoveEmulationBytes(rbsp.data(), rbsp.size());
  NalBits r{};
  NalBits_Init(&r, rbsp.data(), static_cast<uint32_t>(size));
  r.endBits = static_cast<int32_t>(8 * std::min<size_t>(size, 0x0FFFFFFF));
  AvcSps s;
  if (AvcSps_ReadHead(&r, &s) != kAvcSpsOk || AvcSps_ReadFormat(&r, &s) != kAvcSpsOk ||
      AvcSps_ReadOrder(&r, &s) != kAvcSpsOk) {
    return false;
  }
  if (s.pocType == 1 && s.numRefFramesInPocCycle > 16) return false;
  if (AvcSps_ReadFrame(&r, &s) != kAvcSpsOk || NalBits_Overrun(&r)) return false;
  const uint64_t width = uint64_t{16} * static_cast<uint64_t>(s.widthMbs);
  const uint64_t height = uint64_t{16} * static_cast<uint64_t>(s.heightMapUnits) * (s.frameMbsOnly ? 1 : 2);
  if (width > 0xFFFF || height > 0xFFFF) return false;
  sps->width = static_cast<uint32_t>(width);
  sps->height = static_cast<uint32_t>(height);
  // Frame cropping, in units of the chroma format (clause 7.4.2.1.1).
  const uint32_t chromaFormat = s.chromaFormatIdc;
  const bool subsampled = chromaFormat != 0 && !s.separateColourPlanes;
  const uint64_t unitX = subsampled && chromaFormat != 3 ? 2 : 1;
  const uint64_t unitY = (subsampled && chromaFormat == 1 ? 2 : 1) * (s.frameMbsOnly ? 1 : 2);
  const uint64_t cropX = (uint64_t{s.cropLeft} + s.cropRight) * unitX;
  const uint64_t cropY = (uint64_t{s.cropTop} + s.cropBottom) * unitY;
  // A cropping that leaves nothing is no cropping a decoder would apply.
  sps->shownWidth = cropX < width ? static_cast<uint32_t>(width - cropX) : sps->width;
  sps->shownHeight = cropY < height ? static_cast<uint32_t>(height - cropY) : sps->height;
  sps->interlaced = !s.frameMbsOnly;
  sps->frameRate = 0;
  sps->log2MaxFrameNum = static_cast<uint32_t>(s.log2MaxFrameNum);
  sps->pocType = s.pocType;
  sps->log2MaxPocLsb = static_cast<uint32_t>(s.log2MaxPocLsb);
  AvcSps_ReadVui(&r, &s);
  if (s.timingPresent) {
    sps->frameRate = s.numUnitsInTick
                         ? static_cast<float>(static_cast<double>(s.timeScale) / (2.0 * s.numUnitsInTick))
                         : 25.0f;
  }
  return true;
}

// A byte stream begins with a start code (00 00 01), after any zero bytes.
bool BeginsWithStartCode(const uint8_t* d, size_t n) {
  size_t k = 0;
  while (k < n && d[k] == 0) ++k;
  return k >= 2 && k < n && d[k] == 1;
}

}  // namespace

int32_t ParseH264(const uint8_t* d, size_t n, ES_FRAME_INFO* out) {
  if (n < 5 || !BeginsWithStartCode(d, n)) return ES_ERR_DATA;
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
      // The layer's order count derivation, from the last reference picture.
      AvcSps orderSps{};
      orderSps.pocType = 0;
      orderSps.log2MaxPocLsb = state->log2MaxPocLsb;
      const AvcPocPrev prev{state->prevPocMsb, state->prevPocLsb, 0, 0};
      AvcPocPicture pic{};
      pic.idr = type == 5;
      pic.reference = (d[nal] & 0x60) != 0;  // nal_ref_idc
      pic.pocLsb = lsb;
      const AvcPoc order = AvcPoc_Compute(&orderSps, prev, pic, 0);
      const int32_t msb = static_cast<int32_t>(order.msb);
      if (pic.reference) {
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

// Sequence parameter set from its two-byte NAL header on, read with the media
// layer's set reader over the set's own bytes (up to the next start code,
// emulation-prevention bytes dropped from a copy); writes the coded luma size
// when the set reads cleanly up to it.
void ParseHevcSps(const uint8_t* d, size_t n, ES_FRAME_INFO* out) {
  size_t end = n;
  StartCode next;
  if (FindStartCode(d, n, 0, &next)) end = next.pos;
  std::vector<uint8_t> rbsp(d, d + std::min<size_t>(end, 0x0FFFFFFF));
  const size_t size = NalBits_RemoveEmulationBytes(rbsp.data(), rbsp.size());
  if (size < 2) return;
  HevcBitReader r;
  const int64_t bits = 16 + HevcBits_RbspBits(rbsp.data() + 2, static_cast<int32_t>(size - 2));
  if (HevcBits_InitChecked(&r, rbsp.data(), bits) != 0) return;
  HevcBits_Skip(&r, 16 + 4);  // NAL header, sps_video_parameter_set_id
  HevcSpsHead head;
  HevcSps_ReadHead(&r, &head);
  if (head.maxSubLayers > 7 || head.id > 15) return;
  HevcSps_ReadSize(&r, &head);
  if (head.chromaFormatIdc > 3 || HevcBits_Failed(&r)) return;
  if (head.width == 0 || head.height == 0 || head.width > 0xFFFF || head.height > 0xFFFF) return;
  out->width = static_cast<uint16_t>(head.width);
  out->height = static_cast<uint16_t>(head.height);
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
