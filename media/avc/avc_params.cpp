/*
 * Turns the bits of H.264 sequence and picture parameter sets into flat records and keeps them in
 * tables indexed by id. An SPS is read in steps that share one bit reader, so they have to run in
 * bitstream order: head, format, order, frame, then VUI. AvcSps_Parse chains these steps and
 * applies this decoder's limits between them. A PPS is parsed against its SPS, whose scaling lists
 * it inherits, so the ids are peeked and the SPS looked up first. Stores mark an entry with a
 * stamp, and lookups and table copies decide by the stamps alone.
 */
#include "avc/avc_params.h"

#include <cstring>

#include "avc/avc_tables.h"

namespace {

// Passing here does not settle the sample format: 110, 122 and 244 also allow deeper samples or
// other chroma formats, which AvcSps_Parse refuses once AvcSps_ReadFormat has decoded the actual
// values.
bool IsSupportedProfile(int idc) {
  switch (idc) {
    case 44: case 66: case 77: case 88: case 100: case 110: case 122: case 244:
      return true;
    default:
      return false;
  }
}

// The profiles whose sequence sets carry chroma_format_idc, the bit depths
// and the scaling matrices.
bool HasChromaFormat(int idc) {
  // Wider than the set in IsSupportedProfile, because AvcSps_ReadFormat can be called without that
  // check. The answer decides whether the extra fields are consumed, so a wrong entry would
  // misalign everything read after them.
  switch (idc) {
    case 44: case 83: case 86: case 100: case 110: case 118: case 122: case 128:
    case 134: case 135: case 138: case 139: case 144: case 244:
      return true;
    default:
      return false;
  }
}

// scaling_list(): reads one list into its transposed positions. Returns true
// when the list selects the default one (a first delta that gives 0).
bool ReadScalingList(NalBits* b, uint8_t* list, int size, const uint8_t* scan) {
  uint32_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      const int32_t delta = NalBits_ReadSE(b);
      // Unsigned wrap and the mask give the modulo-256 sum even for negative deltas: last 8 with
      // delta -10 gives 254.
      next = (last + static_cast<uint32_t>(delta)) & 255;
      // Nothing has been written to the list at this point, so on true the caller has to fill it.
      if (j == 0 && next == 0) return true;
    }
    // Once next is 0, no more deltas are read and the last value repeats to the end. Deltas 8 and
    // -16 give 16, then 0, so all entries become 16 from two codes. A zero is never stored.
    list[scan[j]] = static_cast<uint8_t>(next == 0 ? last : next);
    last = list[scan[j]];
  }
  return false;
}

void SetDefault(uint8_t* list, int i) {
  // Lists 0-2 (intra Y, Cb, Cr) share one 4x4 default and 3-5 (inter) the other; 6 and 7 are the
  // intra and inter luma 8x8 lists. The default tables are in scan order, hence the same zigzag
  // mapping as for coded lists.
  if (i < 6) {
    for (int j = 0; j < 16; ++j) list[kAvcZigzag4x4[j]] = kAvcDefault4x4[i < 3 ? 0 : 1][j];
  } else {
    for (int j = 0; j < 64; ++j) list[kAvcZigzag8x8[j]] = kAvcDefault8x8[i - 6][j];
  }
}

uint8_t* ListOf(uint8_t (&l4)[6][16], uint8_t (&l8)[2][64], int i) {
  return i < 6 ? l4[i] : l8[i - 6];
}

// The scaling lists of an SPS (fallback, null) or of a PPS (fallback: the
// SPS when it carries lists, else null for the defaults). count lists are
// read, the others are left alone.
void ReadScalingMatrix(NalBits* b, int count, const AvcSps* fallback, uint8_t (&l4)[6][16],
                       uint8_t (&l8)[2][64], uint16_t* presentMask) {
  for (int i = 0; i < count; ++i) {
    // Lists 8-11 still have to be parsed, since the fields after them start where they end. They
    // leave no bit in presentMask.
    if (i >= 8) {
      // The 8x8 lists of Cb and Cr (4:4:4 only): read past, not kept.
      uint8_t dropped[64];
      if (NalBits_ReadBit(b)) ReadScalingList(b, dropped, 64, kAvcZigzag8x8.data());
      continue;
    }
    uint8_t* list = ListOf(l4, l8, i);
    const int size = i < 6 ? 16 : 64;
    if (NalBits_ReadBit(b)) {
      *presentMask = static_cast<uint16_t>(*presentMask | (1u << i));
      const uint8_t* scan = i < 6 ? kAvcZigzag4x4.data() : kAvcZigzag8x8.data();
      // A list coded as "use default" still counts as present in the mask, although its values
      // come from the tables.
      if (ReadScalingList(b, list, size, scan)) SetDefault(list, i);
    } else if (i == 0 || i == 3 || i == 6 || i == 7) {
      // Fall-back rule A takes the default list, rule B the sequence's.
      if (fallback) {
        std::memcpy(list, i < 6 ? fallback->scaling4x4[i] : fallback->scaling8x8[i - 6], size);
      } else {
        SetDefault(list, i);
      }
    } else {
      // Lists 1, 2, 4 and 5 repeat the one before, which this loop has already settled, so the
      // ascending order matters. With only list 0 coded, list 1 copies 0 and list 2 copies 1.
      // Lists 6 and 7 never get here, so a 4x4 list is never the source of an 8x8 one.
      std::memcpy(list, ListOf(l4, l8, i - 1), size);
    }
  }
}

}  // namespace

AvcSpsStatus AvcSps_ReadHead(NalBits* b, AvcSps* sps) {
  std::memset(sps, 0, sizeof(*sps));
  sps->profileIdc = static_cast<uint8_t>(NalBits_ReadBits(b, 8));
  sps->constraintFlags = static_cast<uint8_t>(NalBits_ReadBits(b, 6));
  sps->reservedZeroBits = static_cast<uint8_t>(NalBits_ReadBits(b, 2));
  sps->levelIdc = static_cast<uint8_t>(NalBits_ReadBits(b, 8));
  const uint32_t id = NalBits_ReadUE(b);
  if (id > 31) return kAvcSpsReserved;
  sps->id = static_cast<int32_t>(id);
  return kAvcSpsOk;
}

AvcSpsStatus AvcSps_ReadFormat(NalBits* b, AvcSps* sps) {
  // These defaults are set before the profile test, so profiles without the format fields still
  // leave a complete description: 4:2:0, 8 bits, and flat lists of 16.
  sps->chromaFormatIdc = 1;
  sps->bitDepthLuma = sps->bitDepthChroma = 8;
  std::memset(sps->scaling4x4, 16, sizeof(sps->scaling4x4));
  std::memset(sps->scaling8x8, 16, sizeof(sps->scaling8x8));
  if (!HasChromaFormat(sps->profileIdc)) return kAvcSpsOk;
  const uint32_t chromaFormat = NalBits_ReadUE(b);
  // Out-of-range values are stored as 255 because plain narrowing could make them look valid: 257
  // would become 1, the code for 4:2:0. The bit depths below do the same, where 256 + 8 would
  // narrow to 8.
  sps->chromaFormatIdc = static_cast<uint8_t>(chromaFormat > 3 ? 255 : chromaFormat);
  if (chromaFormat > 3) return kAvcSpsReserved;
  if (chromaFormat == 3) sps->separateColourPlanes = static_cast<uint8_t>(NalBits_ReadBit(b));
  const uint32_t depthLuma = NalBits_ReadUE(b);
  sps->bitDepthLuma = static_cast<uint8_t>(depthLuma > 6 ? 255 : depthLuma + 8);
  if (depthLuma > 6) return kAvcSpsReserved;
  const uint32_t depthChroma = NalBits_ReadUE(b);
  sps->bitDepthChroma = static_cast<uint8_t>(depthChroma > 6 ? 255 : depthChroma + 8);
  if (depthChroma > 6) return kAvcSpsReserved;
  sps->losslessBypass = static_cast<uint8_t>(NalBits_ReadBit(b));
  sps->scalingMatrixPresent = static_cast<uint8_t>(NalBits_ReadBit(b));
  if (sps->scalingMatrixPresent) {
    // 4:4:4 codes six 8x8 lists instead of two, hence 12. The null fallback selects the default
    // tables, as a sequence set has nothing above it to inherit from.
    ReadScalingMatrix(b, chromaFormat == 3 ? 12 : 8, nullptr, sps->scaling4x4, sps->scaling8x8,
                      &sps->scalingListPresent);
  }
  return kAvcSpsOk;
}

AvcSpsStatus AvcSps_ReadOrder(NalBits* b, AvcSps* sps) {
  const uint32_t log2FrameNum = NalBits_ReadUE(b);
  if (log2FrameNum > 12) return kAvcSpsReserved;
  sps->log2MaxFrameNum = static_cast<int32_t>(log2FrameNum) + 4;
  const uint32_t pocType = NalBits_ReadUE(b);
  if (pocType > 2) return kAvcSpsPocType;
  sps->pocType = static_cast<uint8_t>(pocType);
  if (pocType == 0) {
    const uint32_t log2Lsb = NalBits_ReadUE(b);
    if (log2Lsb > 12) return kAvcSpsReserved;
    sps->log2MaxPocLsb = static_cast<int32_t>(log2Lsb) + 4;
  } else if (pocType == 1) {
    sps->deltaPicOrderAlwaysZero = static_cast<uint8_t>(NalBits_ReadBit(b));
    sps->offsetForNonRefPic = NalBits_ReadSE(b);
    sps->offsetForTopToBottomField = NalBits_ReadSE(b);
    const uint32_t cycle = NalBits_ReadUE(b);
    // Checked before the loop, as offsetForRefFrame holds exactly kAvcMaxPocCycle entries.
    if (cycle > kAvcMaxPocCycle) return kAvcSpsPocType;
    sps->numRefFramesInPocCycle = static_cast<uint16_t>(cycle);
    for (uint32_t i = 0; i < cycle; ++i) {
      sps->offsetForRefFrame[i] = NalBits_ReadSE(b);
      // Summed in 64 bits: up to 255 offsets of 32 bits each can exceed the int32_t range.
      sps->pocCycleDelta += sps->offsetForRefFrame[i];
    }
  }
  return kAvcSpsOk;
}

AvcSpsStatus AvcSps_ReadFrame(NalBits* b, AvcSps* sps) {
  const uint32_t refs = NalBits_ReadUE(b);
  // Clamped rather than narrowed: 256 would turn into 0 and pass the reference limit in
  // AvcSps_Parse.
  sps->numRefFrames = static_cast<uint8_t>(refs > 255 ? 255 : refs);
  sps->gapsAllowed = static_cast<uint8_t>(NalBits_ReadBit(b));
  const uint32_t widthMbs = NalBits_ReadUE(b);
  const uint32_t heightUnits = NalBits_ReadUE(b);
  sps->frameMbsOnly = static_cast<uint8_t>(NalBits_ReadBit(b));
  // Tested on the coded values, before the + 1 and the signed conversion, so a huge code cannot
  // overflow. The flags read above stay filled on refusal.
  if (widthMbs >= kAvcSpsMaxMbsPerSide || heightUnits >= kAvcSpsMaxMbsPerSide) return kAvcSpsSize;
  sps->widthMbs = static_cast<int32_t>(widthMbs) + 1;
  sps->heightMapUnits = static_cast<int32_t>(heightUnits) + 1;
  if (!sps->frameMbsOnly) sps->mbAdaptiveFrameField = static_cast<uint8_t>(NalBits_ReadBit(b));
  sps->direct8x8Inference = static_cast<uint8_t>(NalBits_ReadBit(b));
  sps->frameCropping = static_cast<uint8_t>(NalBits_ReadBit(b));
  if (sps->frameCropping) {
    sps->cropLeft = NalBits_ReadUE(b);
    sps->cropRight = NalBits_ReadUE(b);
    sps->cropTop = NalBits_ReadUE(b);
    sps->cropBottom = NalBits_ReadUE(b);
  }
  return kAvcSpsOk;
}

bool AvcSps_CropLeavesPicture(const AvcSps* sps) {
  if (!sps->frameCropping) return true;
  // The sums are done in 64 bits because the crop offsets are unchecked 32-bit codes whose sum
  // could wrap to a small number.
  const uint64_t width = 16ull * sps->widthMbs;
  const uint64_t height = 16ull * sps->heightMapUnits * (2 - sps->frameMbsOnly);
  // Vertical offsets count 2 rows in 4:2:0, or 4 when the map units are field pairs. With 34 units
  // and frameMbsOnly 0 the height is 1088, and cropBottom 2 removes 8 rows, leaving 1080. The
  // factors hold for 4:2:0 only.
  const uint64_t unitY = 2ull * (2 - sps->frameMbsOnly);
  return 2ull * (uint64_t{sps->cropLeft} + sps->cropRight) < width &&
         unitY * (uint64_t{sps->cropTop} + sps->cropBottom) < height;
}

void AvcSps_ReadVui(NalBits* b, AvcSps* sps) {
  sps->vuiPresent = static_cast<uint8_t>(NalBits_ReadBit(b));
  if (!sps->vuiPresent) {
    sps->vuiCut = static_cast<uint8_t>(NalBits_Overrun(b));
    return;
  }
  // The VUI is read through a copy, so b advances past the presence flag only, and an overrun in
  // here does not show in the caller's reader.
  NalBits vui = *b;
  if (NalBits_ReadBit(&vui) && NalBits_ReadBits(&vui, 8) == 255) NalBits_Skip(&vui, 32);  // SAR
  if (NalBits_ReadBit(&vui)) NalBits_Skip(&vui, 1);  // overscan
  uint8_t fullRange = 0;
  if (NalBits_ReadBit(&vui)) {  // video signal type
    NalBits_Skip(&vui, 3);
    fullRange = static_cast<uint8_t>(NalBits_ReadBit(&vui));
    if (NalBits_ReadBit(&vui)) NalBits_Skip(&vui, 24);  // colour description
  }
  if (NalBits_ReadBit(&vui)) {  // chroma location
    NalBits_ReadUE(&vui);
    NalBits_ReadUE(&vui);
  }
  const uint8_t timing = static_cast<uint8_t>(NalBits_ReadBit(&vui));
  uint32_t tick = 0, scale = 0;
  if (timing) {
    tick = NalBits_ReadBits(&vui, 32);
    scale = NalBits_ReadBits(&vui, 32);
  }
  // Colour range and timing are held in locals until this test, so bits read past the end never
  // reach the record.
  if (NalBits_Overrun(&vui)) {
    sps->vuiCut = 1;
    return;
  }
  sps->fullRange = fullRange;
  sps->timingPresent = timing;
  sps->numUnitsInTick = tick;
  sps->timeScale = scale;
  if (timing) NalBits_Skip(&vui, 1);  // fixed_frame_rate_flag
  // The low-delay flag after the two HRD blocks is coded once if either is present, so the loop
  // has to remember having seen one.
  bool hrd = false;
  for (int k = 0; k < 2; ++k) {  // NAL and VCL HRD parameters
    if (!NalBits_ReadBit(&vui)) continue;
    hrd = true;
    const uint32_t cpbCount = NalBits_ReadUE(&vui) + 1;
    // More entries than the standard allows means the position can no longer be trusted. The
    // timing already stored stays, and the restriction fields stay 0.
    if (cpbCount > 32) return;
    NalBits_Skip(&vui, 8);  // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i < cpbCount && !NalBits_Overrun(&vui); ++i) {
      NalBits_ReadUE(&vui);   // bit_rate_value_minus1
      NalBits_ReadUE(&vui);   // cpb_size_value_minus1
      NalBits_Skip(&vui, 1);  // cbr_flag
    }
    NalBits_Skip(&vui, 20);  // four delay and offset lengths
  }
  if (hrd) NalBits_Skip(&vui, 1);  // low_delay_hrd_flag
  NalBits_Skip(&vui, 1);           // pic_struct_present_flag
  if (NalBits_ReadBit(&vui)) {
    NalBits_Skip(&vui, 1);  // motion_vectors_over_pic_boundaries_flag
    for (int k = 0; k < 4; ++k) NalBits_ReadUE(&vui);  // bytes, bits and vector lengths
    const uint32_t reorder = NalBits_ReadUE(&vui);
    const uint32_t buffering = NalBits_ReadUE(&vui);
    // Kept only when read whole and within the largest picture buffer.
    if (!NalBits_Overrun(&vui) && reorder <= buffering && buffering <= 16) {
      sps->bitstreamRestriction = 1;
      sps->maxNumReorderFrames = reorder;
      sps->maxDecFrameBuffering = buffering;
    }
  }
}

AvcSpsStatus AvcSps_Parse(NalBits* b, AvcSps* sps) {
  AvcSpsStatus st = AvcSps_ReadHead(b, sps);
  // Tested before the status of the head, so an unsupported profile is reported as such even when
  // the id is also bad. Only profileIdc survives the clearing.
  if (!IsSupportedProfile(sps->profileIdc)) {
    const uint8_t profile = sps->profileIdc;
    std::memset(sps, 0, sizeof(*sps));
    sps->profileIdc = profile;
    return kAvcSpsProfile;
  }
  if (sps->reservedZeroBits != 0) return kAvcSpsReserved;
  if (st != kAvcSpsOk) return st;

  st = AvcSps_ReadFormat(b, sps);
  // Tested before st, so a format marked 255 by the reader is reported as unsupported rather than
  // reserved.
  if (sps->chromaFormatIdc != 1 || sps->bitDepthLuma != 8 || sps->bitDepthChroma != 8 || sps->losslessBypass)
    return kAvcSpsUnsupportedFormat;
  if (st != kAvcSpsOk) return st;
  st = AvcSps_ReadOrder(b, sps);
  if (st != kAvcSpsOk) return st;

  st = AvcSps_ReadFrame(b, sps);
  // Also taken before st: numRefFrames is filled even when the size was refused, so too many
  // references wins over a bad size.
  if (sps->numRefFrames > kAvcMaxRefFrames) return kAvcSpsTooManyRefs;
  if (st != kAvcSpsOk || sps->widthMbs > kAvcMaxMbsPerSide || sps->heightMapUnits > kAvcMaxMbsPerSide) {
    // AvcSps_ReadFrame accepts up to 4096 macroblocks a side, more than this decoder does, so a
    // size it stored may have to be withdrawn here.
    sps->widthMbs = sps->heightMapUnits = 0;
    return kAvcSpsSize;
  }
  // More reference frames than the level's buffer holds (max_num_ref_frames
  // x FrameSizeInMbs above MaxDpbMbs) are decoded all the same, as encoders
  // write such streams: the decoder's own limit of 16 bounds them.
  // The cropped picture keeps at least one sample each way.
  if (!AvcSps_CropLeavesPicture(sps)) return kAvcSpsSize;
  // The steps do not check for overruns themselves, so this one test covers all the fields up to
  // the cropping. It comes before the VUI, whose damage must not fail the set.
  if (NalBits_Overrun(b)) return kAvcSpsTruncated;

  AvcSps_ReadVui(b, sps);
  // Answered last, so that a set refused for this reason is otherwise completely filled, VUI
  // included.
  return sps->mbAdaptiveFrameField ? kAvcSpsMbaff : kAvcSpsOk;
}

bool AvcPps_PeekIds(const NalBits* b, uint32_t* ppsId, uint32_t* spsId) {
  NalBits r = *b;
  *ppsId = NalBits_ReadUE(&r);
  *spsId = NalBits_ReadUE(&r);
  // Both outputs are written even when the answer is false, so they may hold out-of-range ids.
  return *ppsId <= 255 && *spsId <= 31;
}

bool AvcPps_Parse(NalBits* b, const AvcSps* sps, AvcPps* pps) {
  std::memset(pps, 0, sizeof(*pps));
  const uint32_t ppsId = NalBits_ReadUE(b);
  const uint32_t spsId = NalBits_ReadUE(b);
  if (ppsId > 255 || spsId > 31) return false;
  pps->id = static_cast<int32_t>(ppsId);
  pps->spsId = static_cast<int32_t>(spsId);
  pps->entropyCodingMode = static_cast<uint8_t>(NalBits_ReadBit(b));
  pps->bottomFieldPicOrderPresent = static_cast<uint8_t>(NalBits_ReadBit(b));
  // Slice groups carry a syntax of their own; the decoder takes one group.
  if (NalBits_ReadUE(b) != 0) return false;
  pps->numSliceGroups = 1;
  for (int l = 0; l < 2; ++l) {
    const uint32_t n = NalBits_ReadUE(b);
    if (n > 31) return false;
    pps->numRefIdxDefault[l] = static_cast<uint8_t>(n + 1);
  }
  pps->weightedPred = static_cast<uint8_t>(NalBits_ReadBit(b));
  pps->weightedBipredIdc = static_cast<uint8_t>(NalBits_ReadBits(b, 2));
  if (pps->weightedBipredIdc == 3) return false;
  const int32_t qp = NalBits_ReadSE(b);
  const int32_t qs = NalBits_ReadSE(b);
  const int32_t chromaOffset = NalBits_ReadSE(b);
  // With 26 added below, the accepted range -26..25 becomes a QP of 0..51.
  if (qp < -26 || qp > 25 || qs < -26 || qs > 25) return false;
  if (chromaOffset < -12 || chromaOffset > 12) return false;
  pps->picInitQp = static_cast<int16_t>(26 + qp);
  pps->picInitQs = static_cast<int16_t>(26 + qs);
  pps->chromaQpIndexOffset = static_cast<int16_t>(chromaOffset);
  // Holds unless the extension below codes a second offset, so Cr follows Cb by default.
  pps->secondChromaQpIndexOffset = pps->chromaQpIndexOffset;
  pps->deblockingControlPresent = static_cast<uint8_t>(NalBits_ReadBit(b));
  pps->constrainedIntraPred = static_cast<uint8_t>(NalBits_ReadBit(b));
  pps->redundantPicCntPresent = static_cast<uint8_t>(NalBits_ReadBit(b));

  // Start from the sequence's lists, flat 16 if it coded none. They remain in force when the PPS
  // has no matrix, and for the 8x8 lists when it codes only the six 4x4 ones.
  std::memcpy(pps->scaling4x4, sps->scaling4x4, sizeof(pps->scaling4x4));
  std::memcpy(pps->scaling8x8, sps->scaling8x8, sizeof(pps->scaling8x8));
  if (NalBits_MoreData(b)) {
    pps->extension = 1;
    pps->transform8x8Mode = static_cast<uint8_t>(NalBits_ReadBit(b));
    pps->scalingMatrixPresent = static_cast<uint8_t>(NalBits_ReadBit(b));
    if (pps->scalingMatrixPresent) {
      // The two 8x8 lists are coded only with the 8x8 transform, so transform8x8Mode has to be
      // read first. An SPS without a matrix is passed as null, which selects the default tables
      // instead of its flat lists.
      ReadScalingMatrix(b, 6 + 2 * pps->transform8x8Mode, sps->scalingMatrixPresent ? sps : nullptr,
                        pps->scaling4x4, pps->scaling8x8, &pps->scalingListPresent);
    }
    const int32_t second = NalBits_ReadSE(b);
    if (second < -12 || second > 12) return false;
    pps->secondChromaQpIndexOffset = static_cast<int16_t>(second);
  }
  if (NalBits_Overrun(b)) return false;

  // Without useScaling the level scales stay zero from the clearing above, so a user has to test
  // the flag before reading them. The 8x8 ones also need transform8x8Mode.
  pps->useScaling = static_cast<uint8_t>(sps->scalingMatrixPresent || pps->scalingMatrixPresent);
  if (pps->useScaling) {
    for (int list = 0; list < 6; ++list)
      for (int m = 0; m < 6; ++m)
        for (int i = 0; i < 16; ++i)
          pps->levelScale4x4[list][m][i] = pps->scaling4x4[list][i] * kAvcNormAdjust4x4[m][i];
    if (pps->transform8x8Mode) {
      for (int list = 0; list < 2; ++list)
        for (int m = 0; m < 6; ++m)
          for (int i = 0; i < 64; ++i)
            pps->levelScale8x8[list][m][i] = pps->scaling8x8[list][i] * kAvcNormAdjust8x8[m][i];
    }
  }
  return true;
}

// The pointer refers to the table entry itself, so a later store under the same id changes what it
// shows.
const AvcSps* AvcParams_FindSps(const AvcParamSets* t, int32_t id) {
  if (id < 0 || id >= kAvcMaxSpsIds || !t->spsStamp[id]) return nullptr;
  return &t->sps[id];
}

const AvcPps* AvcParams_FindPps(const AvcParamSets* t, int32_t id) {
  if (id < 0 || id >= kAvcMaxPpsIds || !t->ppsStamp[id]) return nullptr;
  return &t->pps[id];
}

void AvcParams_StoreSps(AvcParamSets* t, const AvcSps* sps, uint32_t stamp) {
  // The record may have been parsed straight into its table entry; then only the stamps change.
  // Its id indexes the table unchecked and has to be in range, as the parser ensures for a set it
  // accepts.
  if (&t->sps[sps->id] != sps) std::memcpy(&t->sps[sps->id], sps, sizeof(AvcSps));
  t->spsStamp[sps->id] = stamp;
  t->stamp = stamp;
}

void AvcParams_StorePps(AvcParamSets* t, const AvcPps* pps, uint32_t stamp) {
  if (&t->pps[pps->id] != pps) std::memcpy(&t->pps[pps->id], pps, sizeof(AvcPps));
  t->ppsStamp[pps->id] = stamp;
  t->stamp = stamp;
}

namespace {

template <typename T>
void CopyEntries(T* to, uint32_t* toStamps, const T* from, const uint32_t* fromStamps, int count) {
  for (int id = 0; id < count; ++id) {
    // Equal stamps stand for equal contents, so a stamp must not be reused for a different set. A
    // source stamp of 0 only marks the id absent here, and the old record's bytes stay behind.
    if (toStamps[id] == fromStamps[id]) continue;
    if (fromStamps[id]) std::memcpy(&to[id], &from[id], sizeof(T));
    toStamps[id] = fromStamps[id];
  }
}

}  // namespace

void AvcParams_Copy(AvcParamSets* to, const AvcParamSets* from) {
  // Shortcut on the last stored stamp: if it matches, the tables are taken as equal without
  // comparing entries. The sps and pps pointers are not copied, so each side keeps its own memory.
  if (to->stamp == from->stamp) return;
  CopyEntries(to->sps, to->spsStamp, from->sps, from->spsStamp, kAvcMaxSpsIds);
  CopyEntries(to->pps, to->ppsStamp, from->pps, from->ppsStamp, kAvcMaxPpsIds);
  to->stamp = from->stamp;
}
