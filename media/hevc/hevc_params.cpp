#include "hevc/hevc_params.h"

#include <cstring>
#include <initializer_list>

namespace {

#define U(n, name) HevcBits_U(r, (n), (name))
#define UE(name) HevcBits_Ue(r, (name))
#define SE(name) HevcBits_Se(r, (name))
#define FAIL_IF(cond, code) \
  do {                      \
    if (cond) return (code); \
  } while (0)

// Default 8x8 scaling lists (intra and inter), in up-right diagonal order.
const uint8_t kDefaultIntra8[64] = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 16, 17, 18, 17, 18, 18, 17, 18, 21,
    19, 20, 21, 20, 19, 21, 24, 22, 22, 24, 24, 22, 22, 24, 25, 25, 27, 30, 27, 25, 25, 29,
    31, 35, 35, 31, 29, 36, 41, 44, 41, 36, 47, 54, 54, 47, 65, 70, 65, 88, 88, 115};
const uint8_t kDefaultInter8[64] = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 20,
    20, 20, 20, 20, 20, 20, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 28,
    28, 28, 28, 28, 28, 33, 33, 33, 33, 33, 41, 41, 41, 41, 54, 54, 54, 71, 71, 91};

// Raster position of the i-th position of the up-right diagonal scan of a
// size x size block.
struct DiagScan {
  uint8_t pos4[16];
  uint8_t pos8[64];
  DiagScan() {
    Make(4, pos4);
    Make(8, pos8);
  }
  static void Make(int size, uint8_t* out) {
    int i = 0, x = 0, y = 0;
    while (i < size * size) {
      while (y >= 0) {
        if (x < size && y < size) out[i++] = static_cast<uint8_t>(y * size + x);
        --y;
        ++x;
      }
      y = x;
      x = 0;
    }
  }
};
const DiagScan kScan;

void DefaultScaling(HevcScalingList* s) {
  for (int m = 0; m < 6; ++m) {
    memset(s->list[0][m], 16, 16);
    for (int sizeId = 1; sizeId < 4; ++sizeId) {
      const uint8_t* def = m < 3 ? kDefaultIntra8 : kDefaultInter8;
      for (int i = 0; i < 64; ++i) s->list[sizeId][m][kScan.pos8[i]] = def[i];
      s->dc[sizeId][m] = 16;
    }
  }
}

int32_t ParseScalingData(HevcBitReader* r, HevcScalingList* s) {
  for (int sizeId = 0; sizeId < 4; ++sizeId) {
    const int step = sizeId == 3 ? 3 : 1;
    for (int m = 0; m < 6; m += step) {
      const int coefs = sizeId == 0 ? 16 : 64;
      if (!U(1, "scaling_list_pred_mode_flag")) {
        const uint32_t delta = UE("scaling_list_pred_matrix_id_delta");
        FAIL_IF(HevcBits_Failed(r) || delta > static_cast<uint32_t>(m / step), kHevcInvalid);
        if (delta == 0) {
          // The default list.
          if (sizeId == 0) {
            memset(s->list[0][m], 16, 16);
          } else {
            const uint8_t* def = m < 3 ? kDefaultIntra8 : kDefaultInter8;
            for (int i = 0; i < 64; ++i) s->list[sizeId][m][kScan.pos8[i]] = def[i];
          }
          s->dc[sizeId][m] = 16;
        } else {
          const int ref = m - static_cast<int>(delta) * step;
          memcpy(s->list[sizeId][m], s->list[sizeId][ref], coefs);
          s->dc[sizeId][m] = s->dc[sizeId][ref];
        }
      } else {
        int next = 8;
        if (sizeId > 1) {
          const int32_t dc = SE("scaling_list_dc_coef_minus8");
          FAIL_IF(dc < -7 || dc > 247, kHevcInvalid);
          next = dc + 8;
          s->dc[sizeId][m] = static_cast<uint8_t>(next);
        }
        for (int i = 0; i < coefs; ++i) {
          const int32_t d = SE("scaling_list_delta_coef");
          FAIL_IF(d < -128 || d > 127, kHevcInvalid);
          next = (next + d + 256) % 256;
          const int pos = sizeId == 0 ? kScan.pos4[i] : kScan.pos8[i];
          s->list[sizeId][m][pos] = static_cast<uint8_t>(next);
        }
        if (sizeId <= 1) s->dc[sizeId][m] = s->list[sizeId][m][0];
      }
      FAIL_IF(HevcBits_Failed(r), kHevcInvalid);
    }
  }
  // The 32x32 chroma lists are not coded; keep them equal to their 16x16 ones.
  for (int m : {1, 2, 4, 5}) {
    memcpy(s->list[3][m], s->list[2][m], 64);
    s->dc[3][m] = s->dc[2][m];
  }
  return kHevcOk;
}

void SkipProfileBits(HevcBitReader* r) {
  // profile space, tier, idc, 32 compatibility flags, 4 source flags, 43 + 1
  // reserved bits.
  HevcBits_Skip(r, 2 + 1 + 5 + 32 + 4 + 43 + 1);
}

// profile_tier_level for up to eight sub-layers; the sub-layer values are kept
// for as many as HevcPtl holds.
int32_t ParsePtl(HevcBitReader* r, HevcPtl* p, int maxSubLayersMinus1) {
  memset(p, 0, sizeof(*p));
  uint8_t profilePresent[8] = {}, levelPresent[8] = {};
  p->profileSpace = static_cast<uint8_t>(U(2, "general_profile_space"));
  p->tier = static_cast<uint8_t>(U(1, "general_tier_flag"));
  p->profileIdc = static_cast<uint8_t>(U(5, "general_profile_idc"));
  for (int j = 0; j < 32; ++j) {
    if (U(1, "general_profile_compatibility_flag")) p->compatibility |= 1u << j;
  }
  p->progressive = static_cast<uint8_t>(U(1, "general_progressive_source_flag"));
  p->interlaced = static_cast<uint8_t>(U(1, "general_interlaced_source_flag"));
  p->nonPacked = static_cast<uint8_t>(U(1, "general_non_packed_constraint_flag"));
  p->frameOnly = static_cast<uint8_t>(U(1, "general_frame_only_constraint_flag"));
  HevcBits_Skip(r, 43 + 1);
  p->levelIdc = static_cast<uint8_t>(U(8, "general_level_idc"));
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = static_cast<uint8_t>(U(1, "sub_layer_profile_present_flag"));
    levelPresent[i] = static_cast<uint8_t>(U(1, "sub_layer_level_present_flag"));
  }
  if (maxSubLayersMinus1 > 0) HevcBits_Skip(r, 2 * (8 - maxSubLayersMinus1));
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    const bool kept = i < kHevcMaxSubLayers;
    if (profilePresent[i]) {
      const int64_t at = HevcBits_Pos(r);
      HevcBits_Skip(r, 8);
      HevcBits_SetPos(r, at + 3);
      const uint32_t idc = HevcBits_ReadBits(r, 5);
      if (kept) p->subProfileIdc[i] = static_cast<uint8_t>(idc);
      HevcBits_SetPos(r, at);
      SkipProfileBits(r);
    }
    if (levelPresent[i]) {
      const uint32_t idc = U(8, "sub_layer_level_idc");
      if (kept) p->subLevelIdc[i] = static_cast<uint8_t>(idc);
    }
    if (kept) {
      p->subProfilePresent[i] = profilePresent[i];
      p->subLevelPresent[i] = levelPresent[i];
    }
  }
  return HevcBits_Failed(r) ? kHevcInvalid : kHevcOk;
}

int32_t ParseSubLayerHrd(HevcBitReader* r, int cpbCnt, bool subPic) {
  for (int i = 0; i < cpbCnt; ++i) {
    UE("bit_rate_value_minus1");
    UE("cpb_size_value_minus1");
    if (subPic) {
      UE("cpb_size_du_value_minus1");
      UE("bit_rate_du_value_minus1");
    }
    U(1, "cbr_flag");
    FAIL_IF(HevcBits_Failed(r), kHevcInvalid);
  }
  return kHevcOk;
}

// hrd_parameters, read and dropped.
int32_t ParseHrd(HevcBitReader* r, bool common, int maxSubLayersMinus1) {
  int nal = 0, vcl = 0, subPic = 0;
  if (common) {
    nal = U(1, "nal_hrd_parameters_present_flag");
    vcl = U(1, "vcl_hrd_parameters_present_flag");
    if (nal || vcl) {
      subPic = U(1, "sub_pic_hrd_params_present_flag");
      if (subPic) {
        U(8, "tick_divisor_minus2");
        U(5, "du_cpb_removal_delay_increment_length_minus1");
        U(1, "sub_pic_cpb_params_in_pic_timing_sei_flag");
        U(5, "dpb_output_delay_du_length_minus1");
      }
      U(4, "bit_rate_scale");
      U(4, "cpb_size_scale");
      if (subPic) U(4, "cpb_size_du_scale");
      U(5, "initial_cpb_removal_delay_length_minus1");
      U(5, "au_cpb_removal_delay_length_minus1");
      U(5, "dpb_output_delay_length_minus1");
    }
  }
  for (int i = 0; i <= maxSubLayersMinus1; ++i) {
    const uint32_t general = U(1, "fixed_pic_rate_general_flag");
    uint32_t withinCvs = 1;
    if (!general) withinCvs = U(1, "fixed_pic_rate_within_cvs_flag");
    uint32_t lowDelay = 0;
    if (withinCvs) {
      FAIL_IF(UE("elemental_duration_in_tc_minus1") > 2047, kHevcInvalid);
    } else {
      lowDelay = U(1, "low_delay_hrd_flag");
    }
    uint32_t cpbCnt = 0;
    if (!lowDelay) cpbCnt = UE("cpb_cnt_minus1");
    FAIL_IF(HevcBits_Failed(r) || cpbCnt > 31, kHevcInvalid);
    if (nal && ParseSubLayerHrd(r, static_cast<int>(cpbCnt) + 1, subPic)) return kHevcInvalid;
    if (vcl && ParseSubLayerHrd(r, static_cast<int>(cpbCnt) + 1, subPic)) return kHevcInvalid;
  }
  return HevcBits_Failed(r) ? kHevcInvalid : kHevcOk;
}

const int kSar[17][2] = {{0, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                         {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                         {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

int32_t ParseVui(HevcBitReader* r, HevcVui* v, int maxSubLayersMinus1) {
  memset(v, 0, sizeof(*v));
  v->sarDen = 1;
  if (U(1, "aspect_ratio_info_present_flag")) {
    const uint32_t idc = U(8, "aspect_ratio_idc");
    if (idc <= 16) {
      v->sarNum = kSar[idc][0];
      v->sarDen = kSar[idc][1];
    } else if (idc == 255) {
      v->sarNum = static_cast<int32_t>(U(16, "sar_width"));
      v->sarDen = static_cast<int32_t>(U(16, "sar_height"));
    }
  }
  v->overscanPresent = U(1, "overscan_info_present_flag");
  if (v->overscanPresent) v->overscanAppropriate = U(1, "overscan_appropriate_flag");
  v->videoFormat = 5;
  v->colourPrimaries = v->transfer = v->matrixCoeffs = 2;
  v->videoSignalPresent = U(1, "video_signal_type_present_flag");
  if (v->videoSignalPresent) {
    v->videoFormat = U(3, "video_format");
    v->fullRange = U(1, "video_full_range_flag");
    v->colourDescPresent = U(1, "colour_description_present_flag");
    if (v->colourDescPresent) {
      v->colourPrimaries = U(8, "colour_primaries");
      v->transfer = U(8, "transfer_characteristics");
      v->matrixCoeffs = U(8, "matrix_coefficients");
      if (v->colourPrimaries > 9) v->colourPrimaries = 2;
      if (v->transfer > 15) v->transfer = 2;
      if (v->matrixCoeffs > 10) v->matrixCoeffs = 2;
    }
  }
  v->chromaLocPresent = U(1, "chroma_loc_info_present_flag");
  if (v->chromaLocPresent) {
    v->chromaLocTop = UE("chroma_sample_loc_type_top_field");
    v->chromaLocBottom = UE("chroma_sample_loc_type_bottom_field");
    FAIL_IF(v->chromaLocTop < 0 || v->chromaLocTop > 5 || v->chromaLocBottom < 0 ||
                v->chromaLocBottom > 5,
            kHevcInvalid);
  }
  v->neutralChroma = U(1, "neutral_chroma_indication_flag");
  v->fieldSeq = U(1, "field_seq_flag");
  v->frameFieldInfo = U(1, "frame_field_info_present_flag");
  v->defDispWindow = U(1, "default_display_window_flag");
  if (v->defDispWindow) {
    static const char* const kNames[4] = {"def_disp_win_left_offset", "def_disp_win_right_offset",
                                          "def_disp_win_top_offset", "def_disp_win_bottom_offset"};
    for (int i = 0; i < 4; ++i) {
      const uint32_t o = UE(kNames[i]);
      FAIL_IF(o > 0x7FFF, kHevcInvalid);
      v->defDispOffset[i] = static_cast<int32_t>(o) * 2;
    }
  }
  v->timingPresent = U(1, "vui_timing_info_present_flag");
  if (v->timingPresent) {
    v->numUnitsInTick = U(32, "vui_num_units_in_tick");
    v->timeScale = U(32, "vui_time_scale");
    v->pocProportional = U(1, "vui_poc_proportional_to_timing_flag");
    if (v->pocProportional) {
      const uint32_t t = UE("vui_num_ticks_poc_diff_one_minus1");
      FAIL_IF(t == 0xFFFFFFFFu, kHevcInvalid);
      v->numTicksPocDiffOneMinus1 = static_cast<int32_t>(t);
    }
    v->hrdPresent = U(1, "vui_hrd_parameters_present_flag");
    if (v->hrdPresent && ParseHrd(r, true, maxSubLayersMinus1)) return kHevcInvalid;
  }
  v->restriction = U(1, "bitstream_restriction_flag");
  if (v->restriction) {
    v->tilesFixed = U(1, "tiles_fixed_structure_flag");
    v->mvOverPicBoundaries = U(1, "motion_vectors_over_pic_boundaries_flag");
    v->restrictedRefLists = U(1, "restricted_ref_pic_lists_flag");
    const uint32_t seg = UE("min_spatial_segmentation_idc");
    const uint32_t bytes = UE("max_bytes_per_pic_denom");
    const uint32_t bits = UE("max_bits_per_min_cu_denom");
    const uint32_t mvh = UE("log2_max_mv_length_horizontal");
    const uint32_t mvv = UE("log2_max_mv_length_vertical");
    FAIL_IF(seg > 4095 || bytes > 16 || bits > 16 || mvh > 15 || mvv > 15, kHevcInvalid);
    v->minSpatialSegmentation = static_cast<int32_t>(seg);
    v->maxBytesPerPicDenom = static_cast<int32_t>(bytes);
    v->maxBitsPerMinCuDenom = static_cast<int32_t>(bits);
    v->log2MaxMvLengthH = static_cast<int32_t>(mvh);
    v->log2MaxMvLengthV = static_cast<int32_t>(mvv);
  }
  return HevcBits_Failed(r) ? kHevcInvalid : kHevcOk;
}

// The sub-layer ordering values of a sequence set (steps shared with the
// stream-information parser). repair: raise max_dec_pic_buffering to
// max_num_reorder_pics + 1 instead of failing.
int32_t ParseSpsOrdering(HevcBitReader* r, HevcSps* s, bool repair) {
  s->subLayerOrderingInfoPresent = U(1, "sps_sub_layer_ordering_info_present_flag");
  const int top = s->maxSubLayers - 1;
  for (int i = s->subLayerOrderingInfoPresent ? 0 : top; i <= top; ++i) {
    const uint32_t dec = UE("sps_max_dec_pic_buffering_minus1");
    const uint32_t reorder = UE("sps_max_num_reorder_pics");
    const uint32_t latency = UE("sps_max_latency_increase_plus1");
    FAIL_IF(HevcBits_Failed(r) || dec + 1 > kHevcMaxDpb || dec == 0xFFFFFFFFu, kHevcInvalid);
    FAIL_IF(latency == 0xFFFFFFFFu, kHevcInvalid);
    int32_t maxDec = static_cast<int32_t>(dec) + 1;
    if (reorder >= static_cast<uint32_t>(maxDec)) {
      FAIL_IF(!repair || reorder > 15, kHevcInvalid);
      maxDec = static_cast<int32_t>(reorder) + 1;
    }
    s->maxDecPicBuffering[i] = maxDec;
    s->maxNumReorder[i] = static_cast<int32_t>(reorder);
    s->maxLatencyIncrease[i] = static_cast<int32_t>(latency) - 1;
  }
  if (!s->subLayerOrderingInfoPresent) {
    for (int i = 0; i < top; ++i) {
      s->maxDecPicBuffering[i] = s->maxDecPicBuffering[top];
      s->maxNumReorder[i] = s->maxNumReorder[top];
      s->maxLatencyIncrease[i] = s->maxLatencyIncrease[top];
    }
  }
  return kHevcOk;
}

// Steps 2 to 11 of the sequence set, up to and including the long-term
// pictures. The video set id is already read.
int32_t ParseSpsBody(HevcBitReader* r, HevcSps* s, bool repair) {
  HevcSpsHead head;
  HevcSps_ReadHead(r, &head);
  FAIL_IF(head.maxSubLayers > kHevcMaxSubLayers, kHevcInvalid);
  FAIL_IF(HevcBits_Failed(r) || head.id > 15, kHevcInvalid);
  s->maxSubLayers = static_cast<int32_t>(head.maxSubLayers);
  s->temporalIdNesting = static_cast<int32_t>(head.temporalIdNesting);
  s->ptl = head.ptl;
  s->id = static_cast<int32_t>(head.id);
  HevcSps_ReadSize(r, &head);
  FAIL_IF(head.chromaFormatIdc > 3, kHevcInvalid);
  if (head.chromaFormatIdc != 1) return kHevcUnsupported;
  s->chromaFormatIdc = 1;
  FAIL_IF(head.width == 0 || head.height == 0 || head.width > 16888 || head.height > 16888, kHevcInvalid);
  s->width = static_cast<int32_t>(head.width);
  s->height = static_cast<int32_t>(head.height);
  if (U(1, "conformance_window_flag")) {
    static const char* const kNames[4] = {"conf_win_left_offset", "conf_win_right_offset",
                                          "conf_win_top_offset", "conf_win_bottom_offset"};
    for (int i = 0; i < 4; ++i) {
      const uint32_t o = UE(kNames[i]);
      FAIL_IF(o > 16888, kHevcInvalid);
      s->conf[i] = static_cast<int32_t>(o) * 2;
    }
  }
  const uint32_t bdl = UE("bit_depth_luma_minus8");
  const uint32_t bdc = UE("bit_depth_chroma_minus8");
  FAIL_IF(HevcBits_Failed(r), kHevcInvalid);
  FAIL_IF(bdl != bdc, kHevcInvalid);
  if (bdl > 2) return kHevcUnsupported;
  s->bitDepth = s->bitDepthChroma = static_cast<int32_t>(bdl) + 8;
  s->pixelShift = s->bitDepth > 8 ? 1 : 0;
  s->sampleFormat = s->bitDepth > 8 ? 2 : 0;
  const uint32_t pocLsb = UE("log2_max_pic_order_cnt_lsb_minus4");
  FAIL_IF(pocLsb > 12, kHevcInvalid);
  s->log2MaxPocLsb = static_cast<int32_t>(pocLsb) + 4;
  if (ParseSpsOrdering(r, s, repair)) return kHevcInvalid;
  const uint32_t minCb = UE("log2_min_luma_coding_block_size_minus3");
  const uint32_t diffCb = UE("log2_diff_max_min_luma_coding_block_size");
  const uint32_t minTb = UE("log2_min_luma_transform_block_size_minus2");
  const uint32_t diffTb = UE("log2_diff_max_min_luma_transform_block_size");
  const uint32_t depthInter = UE("max_transform_hierarchy_depth_inter");
  const uint32_t depthIntra = UE("max_transform_hierarchy_depth_intra");
  FAIL_IF(HevcBits_Failed(r) || minCb > 3 || diffCb > 3 || minTb > 3 || diffTb > 3, kHevcInvalid);
  FAIL_IF(depthInter > 4 || depthIntra > 4, kHevcInvalid);
  s->log2MinCb = static_cast<int32_t>(minCb) + 3;
  s->log2DiffMaxMinCb = static_cast<int32_t>(diffCb);
  s->log2MinTb = static_cast<int32_t>(minTb) + 2;
  s->log2DiffMaxMinTb = static_cast<int32_t>(diffTb);
  FAIL_IF(s->log2MinTb >= s->log2MinCb, kHevcInvalid);
  s->maxTrDepthInter = static_cast<int32_t>(depthInter);
  s->maxTrDepthIntra = static_cast<int32_t>(depthIntra);
  s->scalingListEnabled = U(1, "scaling_list_enabled_flag");
  if (s->scalingListEnabled) {
    DefaultScaling(&s->scaling);
    s->scalingListDataPresent = U(1, "sps_scaling_list_data_present_flag");
    if (s->scalingListDataPresent && ParseScalingData(r, &s->scaling)) return kHevcInvalid;
  }
  s->amp = U(1, "amp_enabled_flag");
  s->sao = U(1, "sample_adaptive_offset_enabled_flag");
  s->pcm = U(1, "pcm_enabled_flag");
  if (s->pcm) {
    s->pcmBitDepth = U(4, "pcm_sample_bit_depth_luma_minus1") + 1;
    s->pcmBitDepthChroma = U(4, "pcm_sample_bit_depth_chroma_minus1") + 1;
    const uint32_t minPcm = UE("log2_min_pcm_luma_coding_block_size_minus3");
    const uint32_t diffPcm = UE("log2_diff_max_min_pcm_luma_coding_block_size");
    FAIL_IF(minPcm > 2 || diffPcm > 2 || minPcm + diffPcm > 2, kHevcInvalid);
    s->log2MinPcm = static_cast<int32_t>(minPcm) + 3;
    s->log2MaxPcm = s->log2MinPcm + static_cast<int32_t>(diffPcm);
    s->pcmLoopFilterDisabled = U(1, "pcm_loop_filter_disabled_flag");
    FAIL_IF(s->pcmBitDepth > s->bitDepth || s->pcmBitDepthChroma > s->bitDepth, kHevcInvalid);
  }
  const uint32_t numSt = UE("num_short_term_ref_pic_sets");
  FAIL_IF(HevcBits_Failed(r) || numSt > kHevcMaxStRps, kHevcInvalid);
  s->numStRps = 0;
  s->largestStRps = 0;
  for (int i = 0; i < static_cast<int>(numSt); ++i) {
    if (HevcStRps_Parse(r, &s->stRps[i], s, i, false)) return kHevcInvalid;
    s->numStRps = i + 1;
    if (s->stRps[i].numDelta > s->largestStRps) s->largestStRps = s->stRps[i].numDelta;
  }
  s->longTermPresent = U(1, "long_term_ref_pics_present_flag");
  s->numLtSps = 0;
  if (s->longTermPresent) {
    const uint32_t n = UE("num_long_term_ref_pics_sps");
    FAIL_IF(HevcBits_Failed(r) || n > kHevcMaxLtSps, kHevcInvalid);
    for (uint32_t i = 0; i < n; ++i) {
      s->ltPocLsbSps[i] = static_cast<uint16_t>(U(s->log2MaxPocLsb, "lt_ref_pic_poc_lsb_sps"));
      s->ltUsedSps[i] = static_cast<uint8_t>(U(1, "used_by_curr_pic_lt_sps_flag"));
    }
    s->numLtSps = static_cast<int32_t>(n);
  }
  return HevcBits_Failed(r) ? kHevcInvalid : kHevcOk;
}

void DeriveSps(HevcSps* s) {
  s->ctbLog2 = s->log2MinCb + s->log2DiffMaxMinCb;
  s->log2MinPb = s->log2MinCb - 1;
  const int ctb = 1 << s->ctbLog2;
  s->widthCtbs = (s->width + ctb - 1) / ctb;
  s->heightCtbs = (s->height + ctb - 1) / ctb;
  s->picSizeCtbs = s->widthCtbs * s->heightCtbs;
  s->widthMinCbs = s->width >> s->log2MinCb;
  s->heightMinCbs = s->height >> s->log2MinCb;
  s->widthMinTbs = s->width >> s->log2MinTb;
  s->heightMinTbs = s->height >> s->log2MinTb;
  s->widthMinPbs = s->width >> s->log2MinPb;
  s->heightMinPbs = s->height >> s->log2MinPb;
  s->qpBdOffset = 6 * (s->bitDepth - 8);
}

bool WindowTooLarge(const HevcSps* s) {
  return s->conf[0] + s->conf[1] > s->width || s->conf[2] + s->conf[3] > s->height;
}

template <typename T>
void StoreSet(T* slots, int capacity, int32_t* count, int32_t* next, const T& scratch) {
  int slot = -1;
  for (int i = 0; i < *count; ++i) {
    if (slots[i].id == scratch.id) slot = i;
  }
  if (slot < 0) {
    slot = *next;
    *next = (*next + 1) % capacity;
    if (*count < capacity) ++*count;
  }
  slots[slot] = scratch;
}

}  // namespace

void HevcSps_ReadHead(HevcBitReader* r, HevcSpsHead* head) {
  memset(head, 0, sizeof(*head));
  head->maxSubLayers = U(3, "sps_max_sub_layers_minus1") + 1;
  head->temporalIdNesting = U(1, "sps_temporal_id_nesting_flag");
  ParsePtl(r, &head->ptl, static_cast<int>(head->maxSubLayers) - 1);
  head->id = UE("sps_seq_parameter_set_id");
}

void HevcSps_ReadSize(HevcBitReader* r, HevcSpsHead* head) {
  head->chromaFormatIdc = UE("chroma_format_idc");
  if (head->chromaFormatIdc == 3) head->separateColourPlanes = U(1, "separate_colour_plane_flag");
  head->width = UE("pic_width_in_luma_samples");
  head->height = UE("pic_height_in_luma_samples");
}

int64_t HevcLevel_MaxLumaPs(int levelIdc) {
  switch (levelIdc) {
    case 30: return 36864;
    case 60: return 122880;
    case 63: return 245760;
    case 90: return 552960;
    case 93: return 983040;
    case 120:
    case 123: return 2228224;
    case 150:
    case 153:
    case 156: return 8912896;
    case 180:
    case 183:
    case 186: return 35651584;
    default: return 0;
  }
}

int32_t HevcLevel_MaxDpbSize(int levelIdc, int64_t picSize) {
  int64_t maxLumaPs = HevcLevel_MaxLumaPs(levelIdc);
  if (maxLumaPs == 0) maxLumaPs = 35651584;
  const int maxDpbPicBuf = 6;
  if (picSize <= (maxLumaPs >> 2)) return 4 * maxDpbPicBuf < 16 ? 4 * maxDpbPicBuf : 16;
  if (picSize <= (maxLumaPs >> 1)) return 2 * maxDpbPicBuf < 16 ? 2 * maxDpbPicBuf : 16;
  if (picSize <= ((3 * maxLumaPs) >> 2)) return (4 * maxDpbPicBuf) / 3 < 16 ? (4 * maxDpbPicBuf) / 3 : 16;
  return maxDpbPicBuf;
}

int32_t HevcStRps_Parse(HevcBitReader* r, HevcStRps* out, const HevcSps* sps, int idx, bool inSlice) {
  const int top = sps->maxSubLayers - 1;
  const int maxDelta = sps->maxDecPicBuffering[top] - 1;
  uint32_t predict = 0;
  if (idx != 0) predict = U(1, "inter_ref_pic_set_prediction_flag");
  HevcStRps result;
  memset(&result, 0, sizeof(result));
  if (predict) {
    uint32_t deltaIdx = 1;
    if (inSlice) {
      deltaIdx = UE("delta_idx_minus1") + 1;
      FAIL_IF(HevcBits_Failed(r) || deltaIdx == 0 || deltaIdx > static_cast<uint32_t>(idx), kHevcInvalid);
    }
    const HevcStRps& ref = sps->stRps[idx - static_cast<int>(deltaIdx)];
    const uint32_t sign = U(1, "delta_rps_sign");
    const uint32_t absDelta = UE("abs_delta_rps_minus1") + 1;
    FAIL_IF(HevcBits_Failed(r) || absDelta == 0 || absDelta > 32768, kHevcInvalid);
    const int32_t deltaRps = sign ? -static_cast<int32_t>(absDelta) : static_cast<int32_t>(absDelta);
    int n = 0;
    for (int j = 0; j <= ref.numDelta; ++j) {
      const uint32_t used = U(1, "used_by_curr_pic_flag");
      uint32_t useDelta = 1;
      if (!used) useDelta = U(1, "use_delta_flag");
      if (used || useDelta) {
        FAIL_IF(n >= 32, kHevcInvalid);
        result.deltaPoc[n] = j < ref.numDelta ? ref.deltaPoc[j] + deltaRps : deltaRps;
        result.used[n] = static_cast<uint8_t>(used);
        ++n;
      }
    }
    FAIL_IF(HevcBits_Failed(r), kHevcInvalid);
    // Sort by increasing delta, then reverse the negative ones (nearest first).
    for (int i = 1; i < n; ++i) {
      const int32_t d = result.deltaPoc[i];
      const uint8_t u = result.used[i];
      int k = i - 1;
      while (k >= 0 && result.deltaPoc[k] > d) {
        result.deltaPoc[k + 1] = result.deltaPoc[k];
        result.used[k + 1] = result.used[k];
        --k;
      }
      result.deltaPoc[k + 1] = d;
      result.used[k + 1] = u;
    }
    int neg = 0;
    while (neg < n && result.deltaPoc[neg] < 0) ++neg;
    for (int i = 0; i < neg / 2; ++i) {
      const int32_t d = result.deltaPoc[i];
      result.deltaPoc[i] = result.deltaPoc[neg - 1 - i];
      result.deltaPoc[neg - 1 - i] = d;
      const uint8_t u = result.used[i];
      result.used[i] = result.used[neg - 1 - i];
      result.used[neg - 1 - i] = u;
    }
    result.numNegative = neg;
    result.numDelta = n;
    FAIL_IF(neg > maxDelta || n - neg > maxDelta - neg, kHevcInvalid);
  } else {
    const uint32_t numNeg = UE("num_negative_pics");
    FAIL_IF(HevcBits_Failed(r) || numNeg > static_cast<uint32_t>(maxDelta) || numNeg > 15, kHevcInvalid);
    const uint32_t numPos = UE("num_positive_pics");
    FAIL_IF(HevcBits_Failed(r) || numPos > static_cast<uint32_t>(maxDelta) - numNeg || numPos > 15,
            kHevcInvalid);
    int32_t poc = 0;
    for (uint32_t i = 0; i < numNeg; ++i) {
      const uint32_t d = UE("delta_poc_s0_minus1");
      FAIL_IF(d > 32767, kHevcInvalid);
      poc -= static_cast<int32_t>(d) + 1;
      result.deltaPoc[i] = poc;
      result.used[i] = static_cast<uint8_t>(U(1, "used_by_curr_pic_s0_flag"));
    }
    poc = 0;
    for (uint32_t i = 0; i < numPos; ++i) {
      const uint32_t d = UE("delta_poc_s1_minus1");
      FAIL_IF(d > 32767, kHevcInvalid);
      poc += static_cast<int32_t>(d) + 1;
      result.deltaPoc[numNeg + i] = poc;
      result.used[numNeg + i] = static_cast<uint8_t>(U(1, "used_by_curr_pic_s1_flag"));
    }
    result.numNegative = static_cast<int32_t>(numNeg);
    result.numDelta = static_cast<int32_t>(numNeg + numPos);
  }
  FAIL_IF(HevcBits_Failed(r), kHevcInvalid);
  *out = result;
  return kHevcOk;
}

int32_t HevcVps_Parse(HevcBitReader* r, HevcParamSets* sets) {
  HevcVps* v = &sets->vpsScratch;
  memset(v, 0, sizeof(*v));
  const uint32_t id = U(4, "vps_video_parameter_set_id");
  FAIL_IF(id >= kHevcVpsSlots, kHevcInvalid);
  v->id = static_cast<int32_t>(id);
  const uint32_t internal = U(1, "vps_base_layer_internal_flag");
  const uint32_t available = U(1, "vps_base_layer_available_flag");
  FAIL_IF(!internal || !available, kHevcInvalid);
  v->maxLayers = static_cast<int32_t>(U(6, "vps_max_layers_minus1")) + 1;
  const uint32_t maxSub = U(3, "vps_max_sub_layers_minus1") + 1;
  FAIL_IF(maxSub > kHevcMaxSubLayers, kHevcInvalid);
  v->maxSubLayers = static_cast<int32_t>(maxSub);
  v->temporalIdNesting = U(1, "vps_temporal_id_nesting_flag");
  HevcBits_Skip(r, 16);
  if (ParsePtl(r, &v->ptl, v->maxSubLayers - 1)) return kHevcInvalid;
  v->subLayerOrderingInfoPresent = U(1, "vps_sub_layer_ordering_info_present_flag");
  const int top = v->maxSubLayers - 1;
  for (int i = v->subLayerOrderingInfoPresent ? 0 : top; i <= top; ++i) {
    const uint32_t dec = UE("vps_max_dec_pic_buffering_minus1") + 1;
    const uint32_t reorder = UE("vps_max_num_reorder_pics");
    const uint32_t latency = UE("vps_max_latency_increase_plus1");
    FAIL_IF(HevcBits_Failed(r) || dec == 0 || dec > kHevcMaxDpb || reorder > dec - 1, kHevcInvalid);
    v->maxDecPicBuffering[i] = static_cast<int32_t>(dec);
    v->maxNumReorder[i] = static_cast<int32_t>(reorder);
    v->maxLatencyIncrease[i] = static_cast<int32_t>(latency) - 1;
  }
  const uint32_t maxLayerId = U(6, "vps_max_layer_id");
  const uint32_t numLayerSets = UE("vps_num_layer_sets_minus1") + 1;
  FAIL_IF(HevcBits_Failed(r) || maxLayerId > 62 || numLayerSets == 0 || numLayerSets > 1024, kHevcInvalid);
  v->maxLayerId = static_cast<int32_t>(maxLayerId);
  v->numLayerSets = static_cast<int32_t>(numLayerSets);
  for (uint32_t i = 1; i < numLayerSets; ++i) {
    for (uint32_t j = 0; j <= maxLayerId; ++j) U(1, "layer_id_included_flag");
    FAIL_IF(HevcBits_Failed(r), kHevcInvalid);
  }
  v->timingPresent = U(1, "vps_timing_info_present_flag");
  if (v->timingPresent) {
    v->numUnitsInTick = U(32, "vps_num_units_in_tick");
    v->timeScale = U(32, "vps_time_scale");
    v->pocProportional = U(1, "vps_poc_proportional_to_timing_flag");
    if (v->pocProportional) {
      const uint32_t t = UE("vps_num_ticks_poc_diff_one_minus1");
      FAIL_IF(t == 0xFFFFFFFFu, kHevcInvalid);
      v->numTicksPocDiffOne = static_cast<int32_t>(t + 1);
    }
    const uint32_t numHrd = UE("vps_num_hrd_parameters");
    FAIL_IF(HevcBits_Failed(r) || numHrd > numLayerSets, kHevcInvalid);
    v->numHrd = static_cast<int32_t>(numHrd);
    for (uint32_t i = 0; i < numHrd; ++i) {
      const uint32_t layerSet = UE("hrd_layer_set_idx");
      FAIL_IF(HevcBits_Failed(r) || layerSet >= numLayerSets, kHevcInvalid);
      uint32_t common = 1;
      if (i > 0) common = U(1, "cprms_present_flag");
      if (ParseHrd(r, common != 0, v->maxSubLayers - 1)) return kHevcInvalid;
    }
  }
  v->extension = U(1, "vps_extension_flag");
  FAIL_IF(HevcBits_Failed(r), kHevcInvalid);
  StoreSet(sets->vps, kHevcVpsSlots, &sets->vpsCount, &sets->vpsNext, *v);
  return kHevcOk;
}

const HevcSps* HevcSps_FindById(const HevcParamSets* sets, int id) {
  for (int i = 0; i < sets->spsCount && i < kHevcSpsSlots; ++i) {
    if (sets->sps[i].id == id) return &sets->sps[i];
  }
  return nullptr;
}

const HevcPps* HevcPps_FindById(const HevcParamSets* sets, int id) {
  for (int i = 0; i < sets->ppsCount && i < kHevcPpsSlots; ++i) {
    if (sets->pps[i].id == id) return &sets->pps[i];
  }
  return nullptr;
}

int32_t HevcSps_Parse(HevcBitReader* r, HevcParamSets* sets, const HevcSpsLimits* limits) {
  HevcSps* s = &sets->spsScratch;
  memset(s, 0, sizeof(*s));
  const uint32_t vpsId = U(4, "sps_video_parameter_set_id");
  FAIL_IF(vpsId >= kHevcVpsSlots, kHevcInvalid);
  bool haveVps = false;
  for (int i = 0; i < sets->vpsCount; ++i) haveVps |= sets->vps[i].id == static_cast<int32_t>(vpsId);
  FAIL_IF(!haveVps, kHevcInvalid);
  s->vpsId = static_cast<int32_t>(vpsId);
  int32_t rc = ParseSpsBody(r, s, true);
  if (rc) return rc;
  FAIL_IF(s->id >= kHevcSpsSlots, kHevcInvalid);
  s->temporalMvp = U(1, "sps_temporal_mvp_enabled_flag");
  s->strongIntraSmoothing = U(1, "strong_intra_smoothing_enabled_flag");
  s->vuiPresent = U(1, "vui_parameters_present_flag");
  if (s->vuiPresent) {
    if (ParseVui(r, &s->vui, s->maxSubLayers - 1)) return kHevcInvalid;
    if (s->vui.fullRange && s->bitDepth == 8) s->sampleFormat = 3;
  } else {
    s->vui.sarDen = 1;
  }
  s->extension = U(1, "sps_extension_present_flag");
  FAIL_IF(HevcBits_Failed(r), kHevcInvalid);

  if (s->conf[0] + s->conf[1] >= s->width || s->conf[2] + s->conf[3] >= s->height) {
    for (int i = 0; i < 4; ++i) s->conf[i] = 0;
  }
  s->outWidth = s->width - s->conf[0] - s->conf[1];
  s->outHeight = s->height - s->conf[2] - s->conf[3];
  DeriveSps(s);

  // The created decoder and the stream's level.
  const int top = s->maxSubLayers - 1;
  FAIL_IF(s->width > limits->maxWidth || s->height > limits->maxHeight, kHevcInvalid);
  FAIL_IF(s->ctbLog2 < limits->minCtbLog2 || s->ctbLog2 > 6 || s->ctbLog2 < 4, kHevcInvalid);
  FAIL_IF((s->width & ((1 << s->log2MinCb) - 1)) || (s->height & ((1 << s->log2MinCb) - 1)), kHevcInvalid);
  FAIL_IF(s->maxTrDepthInter > s->ctbLog2 - s->log2MinTb || s->maxTrDepthIntra > s->ctbLog2 - s->log2MinTb,
          kHevcInvalid);
  const int maxTb = s->log2MinTb + s->log2DiffMaxMinTb;
  FAIL_IF(maxTb > (s->ctbLog2 < 5 ? s->ctbLog2 : 5), kHevcInvalid);
  const int64_t picSize = static_cast<int64_t>(s->width) * s->height;
  int64_t maxLumaPs = HevcLevel_MaxLumaPs(s->ptl.levelIdc);
  if (maxLumaPs == 0) maxLumaPs = HevcLevel_MaxLumaPs(186);
  FAIL_IF(picSize > maxLumaPs, kHevcInvalid);
  int64_t side = 1;
  while ((side + 1) * (side + 1) <= maxLumaPs * 8) ++side;
  FAIL_IF(s->width > side || s->height > side, kHevcInvalid);
  FAIL_IF(s->maxDecPicBuffering[top] > HevcLevel_MaxDpbSize(s->ptl.levelIdc, picSize), kHevcInvalid);
  FAIL_IF(s->maxDecPicBuffering[top] > limits->maxDpb, kHevcInvalid);
  FAIL_IF(s->largestStRps + s->numLtSps + 1 > limits->maxDpb + kHevcMaxLtSps, kHevcInvalid);

  StoreSet(sets->sps, kHevcSpsSlots, &sets->spsCount, &sets->spsNext, *s);
  return kHevcOk;
}

int64_t HevcTileTables_Words(const HevcTileCapacity& c) {
  return 3 * static_cast<int64_t>(c.wc) + 2 * c.hc + 2 + 4 * static_cast<int64_t>(c.n) +
         static_cast<int64_t>(c.w8) * c.h8 + static_cast<int64_t>(c.w4) * c.h4;
}

void HevcTileTables_Place(HevcTileTables* t, int32_t* w, const HevcTileCapacity& c) {
  t->colWidth = w;
  w += c.wc;
  t->rowHeight = w;
  w += c.hc;
  t->colBd = w;
  w += c.wc + 1;
  t->rowBd = w;
  w += c.hc + 1;
  t->colIdx = w;
  w += c.wc;
  t->rsToTs = w;
  w += c.n;
  t->tsToRs = w;
  w += c.n;
  t->tileId = w;
  w += c.n;
  t->tileFirstRs = w;
  w += c.n;
  t->zscan8 = w;
  w += c.w8 * c.h8;
  t->zscan4 = w;
}

namespace {

int32_t BuildTables(HevcPps* p, const HevcSps* s, const HevcTileCapacity* cap, const HevcTileTables& t) {
  const int wc = s->widthCtbs, hc = s->heightCtbs, n = s->picSizeCtbs;
  FAIL_IF(wc > cap->wc || hc > cap->hc || n > cap->n, kHevcInvalid);
  if (p->uniformSpacing) {
    for (int i = 0; i < p->numTileColumns; ++i) {
      t.colWidth[i] = ((i + 1) * wc) / p->numTileColumns - (i * wc) / p->numTileColumns;
    }
    for (int j = 0; j < p->numTileRows; ++j) {
      t.rowHeight[j] = ((j + 1) * hc) / p->numTileRows - (j * hc) / p->numTileRows;
    }
  }
  t.colBd[0] = 0;
  for (int i = 0; i < p->numTileColumns; ++i) t.colBd[i + 1] = t.colBd[i] + t.colWidth[i];
  t.rowBd[0] = 0;
  for (int j = 0; j < p->numTileRows; ++j) t.rowBd[j + 1] = t.rowBd[j] + t.rowHeight[j];
  for (int x = 0, j = 0; x < wc; ++x) {
    while (j + 1 < p->numTileColumns && x >= t.colBd[j + 1]) ++j;
    t.colIdx[x] = j;
  }
  for (int rs = 0; rs < n; ++rs) {
    const int tbX = rs % wc, tbY = rs / wc;
    int tileX = 0, tileY = 0;
    for (int i = 0; i < p->numTileColumns; ++i) {
      if (tbX >= t.colBd[i]) tileX = i;
    }
    for (int j = 0; j < p->numTileRows; ++j) {
      if (tbY >= t.rowBd[j]) tileY = j;
    }
    int ts = 0;
    for (int i = 0; i < tileX; ++i) ts += t.rowHeight[tileY] * t.colWidth[i];
    for (int j = 0; j < tileY; ++j) ts += wc * t.rowHeight[j];
    ts += (tbY - t.rowBd[tileY]) * t.colWidth[tileX] + tbX - t.colBd[tileX];
    t.rsToTs[rs] = ts;
    t.tsToRs[ts] = rs;
  }
  for (int j = 0, tile = 0; j < p->numTileRows; ++j) {
    for (int i = 0; i < p->numTileColumns; ++i, ++tile) {
      for (int y = t.rowBd[j]; y < t.rowBd[j + 1]; ++y) {
        for (int x = t.colBd[i]; x < t.colBd[i + 1]; ++x) t.tileId[t.rsToTs[y * wc + x]] = tile;
      }
      t.tileFirstRs[tile] = t.rowBd[j] * wc + t.colBd[i];
    }
  }
  // z-scan order of the 8x8 and 4x4 grids.
  const int ctbLog2 = s->ctbLog2;
  for (int pass = 0; pass < 2; ++pass) {
    const int log2Blk = pass == 0 ? 3 : 2;
    const int stride = pass == 0 ? cap->w8 : cap->w4;
    int32_t* out = pass == 0 ? t.zscan8 : t.zscan4;
    const int bw = (wc << ctbLog2) >> log2Blk, bh = (hc << ctbLog2) >> log2Blk;
    const int cols = bw < stride ? bw : stride;
    const int rows = bh < (pass == 0 ? cap->h8 : cap->h4) ? bh : (pass == 0 ? cap->h8 : cap->h4);
    const int shift = ctbLog2 - log2Blk;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) {
        const int tbX = (x << log2Blk) >> ctbLog2, tbY = (y << log2Blk) >> ctbLog2;
        int v = t.rsToTs[tbY * wc + tbX] << (shift * 2);
        for (int i = 0; i < shift; ++i) {
          const int m = 1 << i;
          v += ((m & x) ? m * m : 0) + ((m & y) ? 2 * m * m : 0);
        }
        out[y * stride + x] = v;
      }
    }
  }
  return kHevcOk;
}

void CopyTables(const HevcTileTables& dst, const HevcTileTables& src, const HevcTileCapacity& cap) {
  memcpy(dst.colWidth, src.colWidth, HevcTileTables_Words(cap) * sizeof(int32_t));
}

// A picture parameter set from its ids to the chroma QP offsets, as coded:
// the decoder's parser and the stream-information parser read it here and
// check what each takes.
struct PpsHead {
  uint32_t id, spsId;
  uint32_t dependentSlices, outputFlagPresent, numExtraSliceHeaderBits, signDataHiding, cabacInitPresent;
  uint32_t numRefIdxL0Minus1, numRefIdxL1Minus1;
  int32_t initQpMinus26;
  uint32_t constrainedIntra, transformSkip, cuQpDelta, diffCuQpDeltaDepth;
  int32_t cbQpOffset, crQpOffset;
};

void ReadPpsHead(HevcBitReader* r, PpsHead* h) {
  memset(h, 0, sizeof(*h));
  h->id = UE("pps_pic_parameter_set_id");
  h->spsId = UE("pps_seq_parameter_set_id");
  h->dependentSlices = U(1, "dependent_slice_segments_enabled_flag");
  h->outputFlagPresent = U(1, "output_flag_present_flag");
  h->numExtraSliceHeaderBits = U(3, "num_extra_slice_header_bits");
  h->signDataHiding = U(1, "sign_data_hiding_enabled_flag");
  h->cabacInitPresent = U(1, "cabac_init_present_flag");
  h->numRefIdxL0Minus1 = UE("num_ref_idx_l0_default_active_minus1");
  h->numRefIdxL1Minus1 = UE("num_ref_idx_l1_default_active_minus1");
  h->initQpMinus26 = SE("init_qp_minus26");
  h->constrainedIntra = U(1, "constrained_intra_pred_flag");
  h->transformSkip = U(1, "transform_skip_enabled_flag");
  h->cuQpDelta = U(1, "cu_qp_delta_enabled_flag");
  if (h->cuQpDelta) h->diffCuQpDeltaDepth = UE("diff_cu_qp_delta_depth");
  h->cbQpOffset = SE("pps_cb_qp_offset");
  h->crQpOffset = SE("pps_cr_qp_offset");
}

bool ChromaQpOffsetsInRange(const PpsHead& h) {
  return h.cbQpOffset >= -12 && h.cbQpOffset <= 12 && h.crQpOffset >= -12 && h.crQpOffset <= 12;
}

}  // namespace

int32_t HevcPps_Parse(HevcBitReader* r, HevcParamSets* sets, const HevcTileCapacity* cap) {
  HevcPps* p = &sets->ppsScratch;
  const HevcTileTables scratchTables = p->tables;
  memset(p, 0, sizeof(*p));
  p->tables = scratchTables;
  PpsHead h;
  ReadPpsHead(r, &h);
  FAIL_IF(HevcBits_Failed(r) || h.id >= kHevcPpsSlots || h.spsId >= kHevcSpsSlots, kHevcInvalid);
  const HevcSps* s = HevcSps_FindById(sets, static_cast<int>(h.spsId));
  FAIL_IF(!s, kHevcInvalid);
  p->id = static_cast<int32_t>(h.id);
  p->spsId = static_cast<int32_t>(h.spsId);
  p->numTileColumns = p->numTileRows = 1;
  p->uniformSpacing = 1;
  p->loopFilterAcrossTiles = 1;
  p->dependentSlices = static_cast<int32_t>(h.dependentSlices);
  p->outputFlagPresent = static_cast<int32_t>(h.outputFlagPresent);
  p->numExtraSliceHeaderBits = static_cast<int32_t>(h.numExtraSliceHeaderBits);
  p->signDataHiding = static_cast<int32_t>(h.signDataHiding);
  p->cabacInitPresent = static_cast<int32_t>(h.cabacInitPresent);
  FAIL_IF(h.numRefIdxL0Minus1 > 14 || h.numRefIdxL1Minus1 > 14, kHevcInvalid);
  p->numRefIdxDefault[0] = static_cast<int32_t>(h.numRefIdxL0Minus1) + 1;
  p->numRefIdxDefault[1] = static_cast<int32_t>(h.numRefIdxL1Minus1) + 1;
  p->initQpMinus26 = h.initQpMinus26;
  FAIL_IF(p->initQpMinus26 < -(26 + s->qpBdOffset) || p->initQpMinus26 > 25, kHevcInvalid);
  p->constrainedIntra = static_cast<int32_t>(h.constrainedIntra);
  p->transformSkip = static_cast<int32_t>(h.transformSkip);
  p->cuQpDelta = static_cast<int32_t>(h.cuQpDelta);
  FAIL_IF(h.diffCuQpDeltaDepth > static_cast<uint32_t>(s->log2DiffMaxMinCb), kHevcInvalid);
  p->diffCuQpDeltaDepth = static_cast<int32_t>(h.diffCuQpDeltaDepth);
  p->cbQpOffset = h.cbQpOffset;
  p->crQpOffset = h.crQpOffset;
  FAIL_IF(!ChromaQpOffsetsInRange(h), kHevcInvalid);
  p->sliceChromaQpOffsetsPresent = U(1, "pps_slice_chroma_qp_offsets_present_flag");
  p->weightedPred = U(1, "weighted_pred_flag");
  p->weightedBipred = U(1, "weighted_bipred_flag");
  p->transquantBypass = U(1, "transquant_bypass_enabled_flag");
  p->tiles = U(1, "tiles_enabled_flag");
  p->entropySync = U(1, "entropy_coding_sync_enabled_flag");
  FAIL_IF(HevcBits_Failed(r), kHevcInvalid);
  FAIL_IF(!p->tables.colWidth, kHevcNoTable);
  if (p->tiles) {
    const uint32_t cols = UE("num_tile_columns_minus1") + 1;
    const uint32_t rows = UE("num_tile_rows_minus1") + 1;
    FAIL_IF(HevcBits_Failed(r) || cols == 0 || rows == 0, kHevcInvalid);
    FAIL_IF(cols > static_cast<uint32_t>(s->widthCtbs) || rows > static_cast<uint32_t>(s->heightCtbs), kHevcInvalid);
    FAIL_IF(cols > 20 || rows > 22, kHevcInvalid);
    FAIL_IF(cols * rows < 2, kHevcInvalid);
    p->numTileColumns = static_cast<int32_t>(cols);
    p->numTileRows = static_cast<int32_t>(rows);
    p->uniformSpacing = U(1, "uniform_spacing_flag");
    if (!p->uniformSpacing) {
      int64_t sum = 0;
      for (uint32_t i = 0; i + 1 < cols; ++i) {
        const uint32_t w = UE("column_width_minus1") + 1;
        FAIL_IF(HevcBits_Failed(r) || w == 0, kHevcInvalid);
        sum += w;
        FAIL_IF(sum >= s->widthCtbs, kHevcInvalid);
        p->tables.colWidth[i] = static_cast<int32_t>(w);
      }
      p->tables.colWidth[cols - 1] = s->widthCtbs - static_cast<int32_t>(sum);
      sum = 0;
      for (uint32_t j = 0; j + 1 < rows; ++j) {
        const uint32_t h = UE("row_height_minus1") + 1;
        FAIL_IF(HevcBits_Failed(r) || h == 0, kHevcInvalid);
        sum += h;
        FAIL_IF(sum >= s->heightCtbs, kHevcInvalid);
        p->tables.rowHeight[j] = static_cast<int32_t>(h);
      }
      p->tables.rowHeight[rows - 1] = s->heightCtbs - static_cast<int32_t>(sum);
    }
    p->loopFilterAcrossTiles = U(1, "loop_filter_across_tiles_enabled_flag");
  }
  p->loopFilterAcrossSlices = U(1, "pps_loop_filter_across_slices_enabled_flag");
  p->deblockingControl = U(1, "deblocking_filter_control_present_flag");
  if (p->deblockingControl) {
    p->deblockingOverride = U(1, "deblocking_filter_override_enabled_flag");
    p->deblockingDisabled = U(1, "pps_deblocking_filter_disabled_flag");
    if (!p->deblockingDisabled) {
      const int32_t beta = SE("pps_beta_offset_div2");
      const int32_t tc = SE("pps_tc_offset_div2");
      FAIL_IF(beta < -6 || beta > 6 || tc < -6 || tc > 6, kHevcInvalid);
      p->betaOffset = beta * 2;
      p->tcOffset = tc * 2;
    }
  }
  p->scalingListDataPresent = U(1, "pps_scaling_list_data_present_flag");
  if (p->scalingListDataPresent) {
    DefaultScaling(&p->scaling);
    if (ParseScalingData(r, &p->scaling)) return kHevcInvalid;
  }
  p->listsModification = U(1, "lists_modification_present_flag");
  const uint32_t merge = UE("log2_parallel_merge_level_minus2") + 2;
  FAIL_IF(HevcBits_Failed(r) || merge < 2 || merge > static_cast<uint32_t>(s->ctbLog2), kHevcInvalid);
  p->log2ParallelMerge = static_cast<int32_t>(merge);
  p->sliceHeaderExtension = U(1, "slice_segment_header_extension_present_flag");
  p->extension = U(1, "pps_extension_present_flag");
  FAIL_IF(HevcBits_Failed(r), kHevcInvalid);
  const int32_t rc = BuildTables(p, s, cap, p->tables);
  if (rc) return rc;

  // Store: the fields, and the tables' contents into the slot's own tables.
  int slot = -1;
  for (int i = 0; i < sets->ppsCount; ++i) {
    if (sets->pps[i].id == p->id) slot = i;
  }
  if (slot < 0) {
    slot = sets->ppsNext;
    sets->ppsNext = (sets->ppsNext + 1) % kHevcPpsSlots;
    if (sets->ppsCount < kHevcPpsSlots) ++sets->ppsCount;
  }
  const HevcTileTables own = sets->pps[slot].tables;
  sets->pps[slot] = *p;
  sets->pps[slot].tables = own;
  if (own.colWidth) CopyTables(own, p->tables, *cap);
  return kHevcOk;
}

media::Result HevcSps_ParseStreamInfo(HevcBitReader* r, HevcStreamFacts* facts) {
  HevcSps s;
  memset(&s, 0, sizeof(s));
  HevcBits_Skip(r, 4);
  const int32_t parsed = ParseSpsBody(r, &s, false);
  if (parsed == kHevcUnsupported) return media::kErrUnsupported;
  if (parsed) return media::kErrStream;
  DeriveSps(&s);
  if (s.ctbLog2 > 6 || s.ctbLog2 < 4) return media::kErrUnsupported;
  facts->width = s.width;
  facts->height = s.height;
  facts->highBitDepth = s.bitDepth > 8 ? 1 : 0;
  facts->ctbLog2 = s.ctbLog2;
  // The pictures a decoder must hold: every reference of the largest set, the
  // long-term ones, the current picture and the pictures waiting for output.
  int32_t refs = s.largestStRps + s.numLtSps + 1;
  const int32_t dpb = s.maxDecPicBuffering[s.maxSubLayers - 1];
  if (dpb > refs) refs = dpb;
  facts->refPicCount = refs;
  for (int i = 0; i < 4; ++i) facts->conf[i] = s.conf[i];
  if (WindowTooLarge(&s)) return media::kErrRange;
  return media::kOk;
}

media::Result HevcPps_ParseStreamInfo(HevcBitReader* r) {
  PpsHead h;
  ReadPpsHead(r, &h);
  if (HevcBits_Failed(r) || h.id >= kHevcPpsSlots || h.spsId >= kHevcSpsSlots) return media::kErrStream;
  return ChromaQpOffsetsInRange(h) ? media::kOk : media::kErrStream;
}
