// Sequence and picture parameter sets: their records, the parsers and the
// per-context tables that slice headers look them up in. Every H.264 reader
// of the layer (the decoders and the stream-header parser) reads its sets
// through these.
#ifndef MEDIA_AVC_AVC_PARAMS_H
#define MEDIA_AVC_AVC_PARAMS_H

#include <cstdint>

#include "avc/avc_bits.h"

constexpr int kAvcMaxSpsIds = 32;   // seq_parameter_set_id 0..31
constexpr int kAvcMaxPpsIds = 256;  // pic_parameter_set_id 0..255
constexpr int kAvcMaxPocCycle = 255;
constexpr int kAvcMaxRefFrames = 16;
// Pictures up to 16384 samples wide and high; larger sizes are refused before
// any arithmetic on them.
constexpr int kAvcMaxMbsPerSide = 1024;
// The largest size the set reader stores (65536 samples a side); beyond it
// the set is refused before any arithmetic on the size.
constexpr uint32_t kAvcSpsMaxMbsPerSide = 4096;

// A parsed sequence parameter set. Sizes are in macroblocks (value + 1),
// log2 values with their 4 added, scaling lists in transposed raster order.
struct AvcSps {
  int32_t id;
  int32_t log2MaxFrameNum;
  int32_t log2MaxPocLsb;
  uint8_t profileIdc;
  uint8_t levelIdc;
  uint8_t chromaFormatIdc;     // 255 for a value above 3
  uint8_t separateColourPlanes;
  uint8_t bitDepthLuma;        // with its 8 added; 255 for a value above 14
  uint8_t bitDepthChroma;
  uint8_t losslessBypass;      // qpprime_y_zero_transform_bypass_flag
  uint8_t scalingMatrixPresent;
  uint8_t constraintFlags;  // constraint_set0_flag in bit 5 .. constraint_set5_flag in bit 0
  uint8_t reservedZeroBits; // reserved_zero_2bits as coded
  uint8_t pocType;
  uint8_t deltaPicOrderAlwaysZero;
  uint8_t numRefFrames;         // max_num_ref_frames, 255 for anything above 254
  uint8_t gapsAllowed;
  uint8_t frameMbsOnly;
  uint8_t mbAdaptiveFrameField;
  uint8_t direct8x8Inference;
  uint8_t frameCropping;
  uint8_t vuiPresent;
  uint8_t vuiCut;  // the set ends before the VUI flag or inside the VUI's timing information
  uint8_t timingPresent;
  uint8_t fullRange;
  uint16_t scalingListPresent;  // bit i: seq_scaling_list_present_flag[i]
  uint16_t numRefFramesInPocCycle;
  int32_t offsetForNonRefPic;
  int32_t offsetForTopToBottomField;
  int32_t widthMbs;
  int32_t heightMapUnits;
  uint32_t cropLeft, cropRight, cropTop, cropBottom;  // frame_crop_*_offset as coded
  uint32_t numUnitsInTick;
  uint32_t timeScale;
  uint8_t bitstreamRestriction;   // bitstream_restriction_flag
  uint32_t maxNumReorderFrames;   // max_num_reorder_frames, 0 without the restriction
  uint32_t maxDecFrameBuffering;  // max_dec_frame_buffering, 0 without the restriction
  int64_t pocCycleDelta;  // ExpectedDeltaPerPicOrderCntCycle
  uint8_t scaling4x4[6][16];
  uint8_t scaling8x8[2][64];
  int32_t offsetForRefFrame[kAvcMaxPocCycle];
};

// A parsed picture parameter set. Reference counts are value + 1, QPs with
// their 26 added. levelScale* are filled only when the picture's scaling
// lists are not flat (useScaling).
struct AvcPps {
  int32_t id;
  int32_t spsId;
  uint8_t entropyCodingMode;
  uint8_t bottomFieldPicOrderPresent;
  uint8_t numSliceGroups;
  uint8_t numRefIdxDefault[2];
  uint8_t weightedPred;
  uint8_t weightedBipredIdc;
  uint8_t deblockingControlPresent;
  int16_t picInitQp;
  int16_t picInitQs;
  int16_t chromaQpIndexOffset;
  int16_t secondChromaQpIndexOffset;
  uint8_t redundantPicCntPresent;
  uint8_t constrainedIntraPred;
  uint8_t extension;            // transform_8x8_mode_flag and what follows are present
  uint8_t transform8x8Mode;
  uint8_t scalingMatrixPresent;
  uint8_t useScaling;           // the SPS or the PPS carries scaling matrices
  uint16_t scalingListPresent;  // bit i: pic_scaling_list_present_flag[i]
  uint8_t scaling4x4[6][16];
  uint8_t scaling8x8[2][64];
  int32_t levelScale4x4[6][6][16];
  int32_t levelScale8x8[2][6][64];
};

// Why an SPS was not accepted.
enum AvcSpsStatus {
  kAvcSpsOk = 0,
  kAvcSpsReserved,          // reserved bits set, or a value outside the standard's range
  kAvcSpsUnsupportedFormat, // not 8-bit 4:2:0, or lossless coding
  kAvcSpsProfile,           // a profile outside the supported set
  kAvcSpsPocType,           // pic_order_cnt_type above 2, or too many cycle entries
  kAvcSpsTooManyRefs,       // max_num_ref_frames above 16
  kAvcSpsSize,              // a picture size or cropping that cannot be
  kAvcSpsTruncated,         // the unit ended before the fields the decoder needs
  kAvcSpsMbaff,             // macroblock-adaptive frame/field coding, not supported
};

// Reading an SPS payload (after the header byte) in the order of its fields,
// one group of fields a step, so that each reader checks what it decodes
// between the steps and refuses at the field it refuses. A step answers
// kAvcSpsOk, or why the set cannot be read on (a value outside the
// standard's range); the fields it read stay filled either way. Overruns are
// left to the caller (NalBits_Overrun).
// profile_idc to seq_parameter_set_id; clears *sps first.
AvcSpsStatus AvcSps_ReadHead(NalBits* b, AvcSps* sps);
// chroma_format_idc to the scaling lists (every chroma format; the 8x8 lists
// of Cb and Cr are read past). Without them: 4:2:0, 8 bits, flat lists.
AvcSpsStatus AvcSps_ReadFormat(NalBits* b, AvcSps* sps);
// log2_max_frame_num to the picture order count fields.
AvcSpsStatus AvcSps_ReadOrder(NalBits* b, AvcSps* sps);
// max_num_ref_frames to the frame cropping offsets. kAvcSpsSize for a side of
// kAvcSpsMaxMbsPerSide macroblocks or more (the size is then left 0).
AvcSpsStatus AvcSps_ReadFrame(NalBits* b, AvcSps* sps);
// vui_parameters_present_flag and the VUI up to the bitstream restriction.
// A damaged VUI never fails the set: what it cut short is left unset, and
// vuiCut says whether the cut came before the end of the timing information.
void AvcSps_ReadVui(NalBits* b, AvcSps* sps);
// The cropping leaves at least one sample each way.
bool AvcSps_CropLeavesPicture(const AvcSps* sps);

// This decoder's SPS: the steps above with its refusals between them.
// On failure the fields read so far stay filled.
AvcSpsStatus AvcSps_Parse(NalBits* b, AvcSps* sps);

// Reads the PPS payload into *pps against the SPS it names (found by the
// caller). Returns false for a set the decoder does not accept.
bool AvcPps_Parse(NalBits* b, const AvcSps* sps, AvcPps* pps);

// Reads the PPS id and SPS id at the start of a PPS payload without
// advancing b. Returns false when either id is not a valid code.
bool AvcPps_PeekIds(const NalBits* b, uint32_t* ppsId, uint32_t* spsId);

// The per-context tables, one entry per id, so every set a stream may have in
// use at once is held. The entries live in caller memory (sps[32], pps[256])
// and are written only when a set with their id arrives; a nonzero stamp
// marks the ids present. The stamps identify contents across contexts: a
// hand-over copies only the entries whose stamps differ.
struct AvcParamSets {
  AvcSps* sps;
  AvcPps* pps;
  uint32_t spsStamp[kAvcMaxSpsIds];
  uint32_t ppsStamp[kAvcMaxPpsIds];
  uint32_t stamp;               // of the last set stored
};

// The entry with the id, or null.
const AvcSps* AvcParams_FindSps(const AvcParamSets* t, int32_t id);
const AvcPps* AvcParams_FindPps(const AvcParamSets* t, int32_t id);

// Stores a parsed set over the entry of its id, marked with stamp (nonzero).
void AvcParams_StoreSps(AvcParamSets* t, const AvcSps* sps, uint32_t stamp);
void AvcParams_StorePps(AvcParamSets* t, const AvcPps* pps, uint32_t stamp);

// Makes `to` hold what `from` holds; copies the entries that differ.
void AvcParams_Copy(AvcParamSets* to, const AvcParamSets* from);

#endif  // MEDIA_AVC_AVC_PARAMS_H
