// The bit writer, NAL unit framing, and the writers of the access unit
// delimiter, the parameter sets and the slice header.
#include <atomic>
#include <cstring>

#include "avcenc/avcenc_internal.h"

namespace media {

namespace {

// Stores one byte unless it would reach the caller's buffer end.
inline void StoreByte(AvcEncBitWriter* w, uint8_t* at, uint8_t b) {
  if (at < w->limit)
    *at = b;
  else
    w->overflow = 1;
}

inline void StoreWord(AvcEncBitWriter* w, uint32_t v) {
  if (w->ptr + 4 <= w->limit) {
    w->ptr[0] = static_cast<uint8_t>(v >> 24);
    w->ptr[1] = static_cast<uint8_t>(v >> 16);
    w->ptr[2] = static_cast<uint8_t>(v >> 8);
    w->ptr[3] = static_cast<uint8_t>(v);
  } else {
    for (int i = 0; i < 4; ++i) StoreByte(w, w->ptr + i, static_cast<uint8_t>(v >> (24 - 8 * i)));
  }
  w->ptr += 4;
}

// The sequence number of the private header: one counter for the process.
std::atomic<uint32_t> g_privateSequence{0};

}  // namespace

void AvcEnc_PutBits(AvcEncBitWriter* w, uint32_t value, int n) {
  const int count = w->bitCount + n;
  if (count <= 32) {
    if (n > 0) w->cache |= (count == 32 && n == 32) ? value : value << (32 - count);
    w->bitCount = count;
    return;
  }
  const int shift = count - 32;  // 1..32
  const uint32_t word = w->cache | (shift >= 32 ? 0u : value >> shift);
  StoreWord(w, word);
  w->cache = (64 - count) >= 32 ? 0u : value << (64 - count);
  w->bitCount = shift;
}

void AvcEnc_WriteUe(AvcEncBitWriter* w, uint32_t v) {
  const uint32_t x = v + 1;
  int bits = 0;
  while ((x >> bits) > 1) ++bits;  // floor(log2(x))
  AvcEnc_PutBits(w, x, 2 * bits + 1);
}

void AvcEnc_SeCode(int32_t v, int* length, uint32_t* code) {
  const uint32_t x = v > 0 ? 2u * static_cast<uint32_t>(v) : 2u * static_cast<uint32_t>(-v) + 1;
  int bits = 0;
  while ((x >> bits) > 1) ++bits;
  *length = 2 * bits + 1;
  *code = x;
}

void AvcEnc_WriteSe(AvcEncBitWriter* w, int32_t v) {
  int len;
  uint32_t code;
  AvcEnc_SeCode(v, &len, &code);
  AvcEnc_PutBits(w, code, len);
}

void AvcEnc_EndNal(AvcEncBitWriter* w) {
  while (w->bitCount >= 8) {
    StoreByte(w, w->ptr, static_cast<uint8_t>(w->cache >> 24));
    ++w->ptr;
    w->cache <<= 8;
    w->bitCount -= 8;
  }
  w->cache |= 1u << (31 - w->bitCount);
  StoreByte(w, w->ptr, static_cast<uint8_t>(w->cache >> 24));
  ++w->ptr;
  w->cache = 0;
  w->bitCount = 0;
}

void AvcEnc_AlignWithOnes(AvcEncBitWriter* w) {
  if (w->bitCount == 0) return;
  const int count = w->bitCount;
  if (count < 32) w->cache |= 0xFFFFFFFFu >> count;
  uint8_t* const at = w->ptr;
  StoreWord(w, w->cache);
  w->ptr = at + (count + 7) / 8;
  w->cache = 0;
  w->bitCount = 0;
}

void AvcEnc_BeginNal(AvcEncBitWriter* w, int nalUnitType, int nalRefIdc) {
  w->nalStart = w->ptr;
  w->ptr += w->reserve;
  w->cache = static_cast<uint32_t>((nalRefIdc << 5) | nalUnitType) << 24;
  w->bitCount = 8;
}

bool AvcEnc_InsertEmulationPrevention(AvcEncBitWriter* w) {
  if (w->overflow || w->ptr > w->limit) return false;
  uint8_t* const first = w->nalStart + w->reserve + 1;
  uint8_t* const last = w->ptr;
  size_t inserts = 0;
  int zeros = 0;
  for (uint8_t* p = first; p < last; ++p) {
    if (zeros >= 2 && *p <= 3) {
      ++inserts;
      zeros = 0;
    }
    zeros = *p == 0 ? zeros + 1 : 0;
  }
  // A unit never ends in 0x00: one that does (slice data closed by
  // cabac_zero_words) gets a final 0x03.
  const bool closing = last > first && last[-1] == 0;
  if (closing) ++inserts;
  if (inserts == 0) return true;
  if (static_cast<size_t>(w->limit - last) < inserts) {
    w->overflow = 1;
    w->ptr += inserts;
    return false;
  }
  // Move the payload to the end of the buffer, then copy it back with the
  // inserted bytes; the write position never passes the read position.
  const size_t len = static_cast<size_t>(last - first);
  uint8_t* const moved = w->limit - len;  // the payload's copy at the buffer end
  std::memmove(moved, first, len);
  uint8_t* dst = first;
  zeros = 0;
  for (size_t i = 0; i < len; ++i) {
    const uint8_t b = moved[i];
    if (zeros >= 2 && b <= 3) {
      *dst++ = 3;
      zeros = 0;
    }
    *dst++ = b;
    zeros = b == 0 ? zeros + 1 : 0;
  }
  if (closing) *dst++ = 3;
  w->ptr = dst;
  return true;
}

uint32_t AvcEnc_FrameStartCode(AvcEncBitWriter* w) {
  if (!AvcEnc_InsertEmulationPrevention(w)) return 0;
  uint8_t* s = w->nalStart;
  s[0] = 0;
  s[1] = 0;
  s[2] = 0;
  s[3] = 1;
  return static_cast<uint32_t>(w->ptr - s);
}

uint32_t AvcEnc_FramePrivateHeader(AvcEncBitWriter* w) {
  if (!AvcEnc_InsertEmulationPrevention(w)) return 0;
  uint8_t* s = w->nalStart;
  const uint32_t nalSize = static_cast<uint32_t>(w->ptr - s) - 20;
  const uint32_t seq = g_privateSequence.fetch_add(1, std::memory_order_relaxed) & 0xFFFF;
  const uint32_t words[5] = {nalSize + 12, 0xFFFFFFFFu, 0, 0, 0x12345678u};
  for (int i = 0; i < 5; ++i)
    for (int b = 0; b < 4; ++b) s[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  s[8] = 2;
  s[9] = 0xD3;
  s[10] = static_cast<uint8_t>(seq);
  s[11] = static_cast<uint8_t>(seq >> 8);
  return static_cast<uint32_t>(w->ptr - s);
}

void AvcEnc_ListNal(AvcEncContext* c, uint32_t size) {
  if (c->nalCount[0] < 8) c->nalSize[0][c->nalCount[0]] = size;
  ++c->nalCount[0];
  c->byteTotal += size;
}

void AvcEnc_WriteSps(AvcEncContext* c, AvcEncBitWriter* w) {
  AvcEnc_PutBits(w, static_cast<uint32_t>(c->profileIdc), 8);
  AvcEnc_PutBits(w, c->profileIdc == 66 ? 1 : 0, 1);
  AvcEnc_PutBits(w, c->profileIdc <= 77 ? 1 : 0, 1);
  AvcEnc_PutBits(w, 0, 1);
  AvcEnc_PutBits(w, c->constraintSet3 ? 1 : 0, 1);
  AvcEnc_PutBits(w, 0, 4);
  AvcEnc_PutBits(w, static_cast<uint32_t>(c->levelIdc), 8);
  AvcEnc_WriteUe(w, 0);   // seq_parameter_set_id
  AvcEnc_WriteUe(w, 7);   // log2_max_frame_num_minus4
  AvcEnc_WriteUe(w, 0);   // pic_order_cnt_type
  AvcEnc_WriteUe(w, 10);  // log2_max_pic_order_cnt_lsb_minus4
  // num_ref_frames, gaps_in_frame_num_value_allowed_flag
  if (c->layeredRef)
    AvcEnc_WriteUe(w, c->frameMbsOnly ? 2 : 5);
  else
    AvcEnc_WriteUe(w, (c->bFrames || !c->frameMbsOnly) ? 2 : 1);
  AvcEnc_PutBits(w, c->layeredRef ? 1 : 0, 1);
  AvcEnc_WriteUe(w, c->W / 16 - 1);
  AvcEnc_WriteUe(w, c->H / 16 - 1);
  AvcEnc_PutBits(w, c->frameMbsOnly ? 1 : 0, 1);
  if (!c->frameMbsOnly) AvcEnc_PutBits(w, 0, 1);  // mb_adaptive_frame_field_flag
  AvcEnc_PutBits(w, 1, 1);                         // direct_8x8_inference_flag
  const bool crop = c->width != c->W || c->height != c->frameH;
  AvcEnc_PutBits(w, crop ? 1 : 0, 1);
  if (crop) {
    AvcEnc_WriteUe(w, 0);
    AvcEnc_WriteUe(w, (c->W - c->width) / 2);
    AvcEnc_WriteUe(w, 0);
    AvcEnc_WriteUe(w, (c->frameH - c->height) / (c->frameMbsOnly ? 2 : 4));
  }
  AvcEnc_PutBits(w, 1, 1);  // vui_parameters_present_flag
  AvcEnc_PutBits(w, 0, 4);  // aspect ratio, overscan, video signal, chroma location
  AvcEnc_PutBits(w, 1, 1);  // timing_info_present_flag
  const float tick = 45000.0f / c->rc.frameRate;
  AvcEnc_PutBits(w, static_cast<uint32_t>(tick), 32);
  AvcEnc_PutBits(w, 90000, 32);
  AvcEnc_PutBits(w, 0, 1);  // fixed_frame_rate_flag
  AvcEnc_PutBits(w, 0, 2);  // nal / vcl hrd_parameters_present_flag
  AvcEnc_PutBits(w, 0, 1);  // pic_struct_present_flag
  AvcEnc_PutBits(w, 0, 1);  // bitstream_restriction_flag
  AvcEnc_EndNal(w);
}

void AvcEnc_WritePps(AvcEncContext* c, AvcEncBitWriter* w) {
  AvcEnc_WriteUe(w, 0);
  AvcEnc_WriteUe(w, 0);
  AvcEnc_PutBits(w, c->cabac ? 1 : 0, 1);
  AvcEnc_PutBits(w, 0, 1);  // bottom_field_pic_order_in_frame_present_flag
  AvcEnc_WriteUe(w, 0);     // num_slice_groups_minus1
  AvcEnc_WriteUe(w, 0);     // num_ref_idx_l0_default_active_minus1
  AvcEnc_WriteUe(w, 0);     // num_ref_idx_l1_default_active_minus1
  AvcEnc_PutBits(w, 0, 1);  // weighted_pred_flag
  AvcEnc_PutBits(w, 0, 2);  // weighted_bipred_idc
  AvcEnc_WriteSe(w, 0);     // pic_init_qp_minus26
  AvcEnc_WriteSe(w, 0);     // pic_init_qs_minus26
  AvcEnc_WriteSe(w, 0);     // chroma_qp_index_offset
  AvcEnc_PutBits(w, 0, 3);  // deblocking control, constrained intra, redundant_pic_cnt
  AvcEnc_EndNal(w);
}

void AvcEnc_WriteHeaderNals(AvcEncContext* c) {
  AvcEncBitWriter* w = &c->bw;
  if (c->structure == 1) {
    AvcEnc_BeginNal(w, 9, 0);
    AvcEnc_PutBits(w, c->sliceType == 0 ? 0 : 1, 3);  // primary_pic_type
    AvcEnc_EndNal(w);
    AvcEnc_ListNal(c, c->frameNal(w));
  }
  if (c->idr) {
    AvcEnc_BeginNal(w, 7, 3);
    AvcEnc_WriteSps(c, w);
    AvcEnc_ListNal(c, c->frameNal(w));
    AvcEnc_BeginNal(w, 8, 3);
    AvcEnc_WritePps(c, w);
    AvcEnc_ListNal(c, c->frameNal(w));
  }
}

namespace {

// Layered fields: removes the field that a marking command of distance v
// names (picNumX = 2 frame_num + 1 - v: odd the current field's parity,
// even the other one) from the fields held as references. False when that
// field is no longer one, so that the command is left out.
bool UnmarkField(AvcEncContext* c, uint32_t v) {
  const int32_t picNum = 2 * static_cast<int32_t>(c->codedCounter) + 1 - static_cast<int32_t>(v);
  if (picNum < 0) return false;
  const int bottom = c->structure == 2 ? 1 : 0;
  const uint32_t frameNum = static_cast<uint32_t>(picNum) / 2;
  const int parity = (picNum & 1) ? bottom : 1 - bottom;
  const uint16_t key = static_cast<uint16_t>(((frameNum % 2048) << 1) | static_cast<uint32_t>(parity));
  for (int32_t i = 0; i < c->refFieldCountNow; ++i)
    if (c->refFieldsNow[i] == key) {
      c->refFieldsNow[i] = c->refFieldsNow[--c->refFieldCountNow];
      return true;
    }
  return false;
}

}  // namespace

void AvcEnc_MarkCodedField(AvcEncContext* c, bool adaptive) {
  const uint16_t frameNum = static_cast<uint16_t>(c->codedCounter % 2048);
  const int bottom = c->structure == 2 ? 1 : 0;
  if (c->idr) c->refFieldCountNow = 0;
  if (!c->idr && !adaptive && !bottom) {
    // The sliding window: with num_ref_frames (5) frames held, the oldest
    // frame's fields stop being references.
    uint16_t frames[12];
    int nFrames = 0;
    for (int32_t i = 0; i < c->refFieldCountNow; ++i) {
      const uint16_t f = static_cast<uint16_t>(c->refFieldsNow[i] >> 1);
      bool seen = false;
      for (int j = 0; j < nFrames; ++j) seen |= frames[j] == f;
      if (!seen) frames[nFrames++] = f;
    }
    if (nFrames >= 5) {
      // Frame numbers wrap at 2048: the oldest is the farthest behind.
      uint16_t oldest = frames[0];
      for (int j = 1; j < nFrames; ++j)
        if (((frameNum - frames[j]) & 2047) > ((frameNum - oldest) & 2047)) oldest = frames[j];
      int32_t n = 0;
      for (int32_t i = 0; i < c->refFieldCountNow; ++i)
        if ((c->refFieldsNow[i] >> 1) != oldest) c->refFieldsNow[n++] = c->refFieldsNow[i];
      c->refFieldCountNow = n;
    }
  }
  if (c->refFieldCountNow < 12)
    c->refFieldsNow[c->refFieldCountNow++] = static_cast<uint16_t>((frameNum << 1) | bottom);
}

int AvcEnc_WriteSliceHeader(AvcEncContext* c, AvcEncBitWriter* w) {
  uint8_t* const startPtr = w->ptr;
  const int startBits = w->bitCount;
  const uint32_t cc = c->codedCounter;
  const int second = c->structure == 2 ? 1 : 0;
  // The layered mode's reordering distance d and marking list, by
  // k = (2c + s) mod 10 with field coding.
  const uint32_t k = (2 * cc + static_cast<uint32_t>(second)) % 10;
  uint32_t distance = 0;
  uint32_t marking[2] = {0, 0};
  if (c->layeredRef) {
    static const uint8_t kEarly[10] = {0, 0, 0, 0, 0, 5, 0, 0, 0, 0}, kLater[10] = {10, 0, 0, 0, 0, 10, 0, 0, 0, 0};
    static const uint8_t kMarks[10][2] = {{10, 5}, {2, 3}, {0, 0}, {2, 0}, {3, 0},
                                          {10, 3}, {2, 0}, {0, 0}, {2, 0}, {2, 0}};
    if (c->frameMbsOnly) {
      distance = cc % 4 == 0 ? 2 : 0;
    } else {
      distance = cc < 5 ? kEarly[k] : kLater[k];
      for (int i = 0; i < 2; ++i) {
        const uint32_t v = kMarks[k][i];
        if (v != 0 && v <= 2 * cc + static_cast<uint32_t>(second) && UnmarkField(c, v)) marking[i] = v;
      }
    }
  }
  AvcEnc_WriteUe(w, 0);                           // first_mb_in_slice
  AvcEnc_WriteUe(w, c->sliceType == 0 ? 7 : 5);  // slice_type
  AvcEnc_WriteUe(w, 0);                           // pic_parameter_set_id
  // frame_num: layered frames do not advance it at non-reference pictures.
  const uint32_t frameNum = c->layeredRef && c->frameMbsOnly ? cc - cc / 2 : cc;
  AvcEnc_PutBits(w, frameNum % 2048, 11);
  if (!c->frameMbsOnly) {
    AvcEnc_PutBits(w, 1, 1);                          // field_pic_flag
    AvcEnc_PutBits(w, c->structure == 2 ? 1 : 0, 1);  // bottom_field_flag
  }
  // idr_pic_id differs between consecutive IDR pictures, so that a decoder
  // tells two IDR pictures in a row apart.
  if (c->idr) AvcEnc_WriteUe(w, c->idrCount & 1);
  const uint32_t poc = 2u * static_cast<uint32_t>(c->displayIndex) + (c->structure == 2 ? 1 : 0);
  AvcEnc_PutBits(w, poc % 16384, 14);
  if (c->sliceType == 1) {
    AvcEnc_PutBits(w, 0, 1);  // num_ref_idx_active_override_flag
    // ref_pic_list_modification: the layered mode names its reference.
    if (distance != 0) {
      AvcEnc_PutBits(w, 1, 1);
      AvcEnc_WriteUe(w, 0);  // modification_of_pic_nums_idc: subtract
      AvcEnc_WriteUe(w, distance - 1);
      AvcEnc_WriteUe(w, 3);
    } else {
      AvcEnc_PutBits(w, 0, 1);
    }
  }
  const int nalRefIdc = c->idr ? 3 : c->layeredRef ? c->nalRefIdc : 2;
  if (nalRefIdc != 0) {  // dec_ref_pic_marking
    if (c->idr) {
      AvcEnc_PutBits(w, 0, 2);  // no_output_of_prior_pics_flag, long_term_reference_flag
    } else if (marking[0] || marking[1]) {
      if (c->layeredRef && !c->frameMbsOnly) AvcEnc_MarkCodedField(c, true);
      AvcEnc_PutBits(w, 1, 1);  // adaptive_ref_pic_marking_mode_flag
      for (uint32_t v : marking) {
        if (!v) continue;
        AvcEnc_WriteUe(w, 1);  // unmark a short-term picture
        AvcEnc_WriteUe(w, v - 1);
      }
      AvcEnc_WriteUe(w, 0);
    } else {
      if (c->layeredRef && !c->frameMbsOnly) AvcEnc_MarkCodedField(c, false);
      AvcEnc_PutBits(w, 0, 1);
    }
    if (c->idr && c->layeredRef && !c->frameMbsOnly) AvcEnc_MarkCodedField(c, false);
  }
  if (c->cabac && c->sliceType != 0) AvcEnc_WriteUe(w, static_cast<uint32_t>(c->cabacInitIdc));
  AvcEnc_WriteSe(w, c->qp + 12 - 26);
  return static_cast<int>((w->ptr - startPtr) * 8 + w->bitCount - startBits);
}

}  // namespace media
