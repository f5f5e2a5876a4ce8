// The H.265 parameter sets: video, sequence and picture parameter sets with
// profile_tier_level, scaling lists, short-term reference picture sets, VUI
// and HRD parameters (the HRD is read and dropped), the tile and scan tables
// of a picture parameter set, and the handle-free stream-information parsers.
//
// Every count read from the stream is checked against the standard's limits
// (and this decoder's, stricter ones where it says so) before it drives a loop
// or fills an array; a failed parse leaves every stored set as it was.
#ifndef MEDIA_HEVC_HEVC_PARAMS_H
#define MEDIA_HEVC_HEVC_PARAMS_H

#include <cstdint>

#include "hevc/hevc_bits.h"
#include "media_result.h"

// Internal result codes, the media layer's (media_result.h).
enum : int32_t {
  kHevcOk = media::kOk,
  kHevcInvalid = media::kErrStream,            // an invalid or out-of-range value
  kHevcNoTable = media::kErrMemory,            // a table buffer is missing, or too many emulation bytes
  kHevcUnsupported = media::kErrUnsupported,   // a chroma format other than 4:2:0 or an unsupported bit depth
};

constexpr int kHevcMaxSubLayers = 2;   // this decoder's limit (single-layer streams)
constexpr int kHevcMaxDpb = 16;        // MaxDpbSize of the highest level
constexpr int kHevcMaxStRps = 64;
constexpr int kHevcMaxLtSps = 32;
constexpr int kHevcVpsSlots = 2;
constexpr int kHevcSpsSlots = 2;
constexpr int kHevcPpsSlots = 4;

struct HevcPtl {
  uint8_t profileSpace, tier, profileIdc, progressive, interlaced, nonPacked, frameOnly;
  uint8_t levelIdc;
  uint32_t compatibility;  // bit j: general_profile_compatibility_flag[j]
  uint8_t subProfilePresent[kHevcMaxSubLayers];
  uint8_t subLevelPresent[kHevcMaxSubLayers];
  uint8_t subProfileIdc[kHevcMaxSubLayers];
  uint8_t subLevelIdc[kHevcMaxSubLayers];
};

struct HevcVps {
  int32_t id;
  int32_t maxLayers;
  int32_t maxSubLayers;
  int32_t temporalIdNesting;
  HevcPtl ptl;
  int32_t subLayerOrderingInfoPresent;
  int32_t maxDecPicBuffering[kHevcMaxSubLayers];
  int32_t maxNumReorder[kHevcMaxSubLayers];
  int32_t maxLatencyIncrease[kHevcMaxSubLayers];
  int32_t maxLayerId;
  int32_t numLayerSets;
  int32_t timingPresent;
  uint32_t numUnitsInTick, timeScale;
  int32_t pocProportional;
  int32_t numTicksPocDiffOne;
  int32_t numHrd;
  int32_t extension;
};

struct HevcStRps {
  int32_t numNegative;
  int32_t numDelta;
  int32_t deltaPoc[32];  // negative ones first, nearest first; then positive ones
  uint8_t used[32];
};

struct HevcScalingList {
  uint8_t list[4][6][64];  // raster order; sizeId 0 uses the first 16 bytes
  uint8_t dc[4][6];        // DC values of sizeIds 2 and 3
};

struct HevcVui {
  int32_t sarNum, sarDen;
  int32_t overscanPresent, overscanAppropriate;
  int32_t videoSignalPresent, videoFormat, fullRange;
  int32_t colourDescPresent, colourPrimaries, transfer, matrixCoeffs;
  int32_t chromaLocPresent, chromaLocTop, chromaLocBottom;
  int32_t neutralChroma, fieldSeq, frameFieldInfo;
  int32_t defDispWindow, defDispOffset[4];  // left, right, top, bottom, x2
  int32_t timingPresent;
  uint32_t numUnitsInTick, timeScale;
  int32_t pocProportional, numTicksPocDiffOneMinus1;
  int32_t hrdPresent;
  int32_t restriction, tilesFixed, mvOverPicBoundaries, restrictedRefLists;
  int32_t minSpatialSegmentation, maxBytesPerPicDenom, maxBitsPerMinCuDenom;
  int32_t log2MaxMvLengthH, log2MaxMvLengthV;
};

struct HevcSps {
  int32_t vpsId;
  int32_t maxSubLayers;
  int32_t temporalIdNesting;
  HevcPtl ptl;
  int32_t id;
  int32_t chromaFormatIdc;
  int32_t width, height;
  int32_t conf[4];  // left, right, top, bottom, in luma samples
  int32_t outWidth, outHeight;
  int32_t bitDepth, bitDepthChroma, pixelShift, sampleFormat;
  int32_t log2MaxPocLsb;
  int32_t subLayerOrderingInfoPresent;
  int32_t maxDecPicBuffering[kHevcMaxSubLayers];
  int32_t maxNumReorder[kHevcMaxSubLayers];
  int32_t maxLatencyIncrease[kHevcMaxSubLayers];  // plus1 - 1 (-1: no limit)
  int32_t log2MinCb, log2DiffMaxMinCb, log2MinTb, log2DiffMaxMinTb;
  int32_t maxTrDepthInter, maxTrDepthIntra;
  int32_t scalingListEnabled, scalingListDataPresent;
  HevcScalingList scaling;
  int32_t amp, sao;
  int32_t pcm, pcmBitDepth, pcmBitDepthChroma, log2MinPcm, log2MaxPcm, pcmLoopFilterDisabled;
  int32_t numStRps;
  HevcStRps stRps[kHevcMaxStRps];
  int32_t largestStRps;
  int32_t longTermPresent, numLtSps;
  uint16_t ltPocLsbSps[kHevcMaxLtSps];
  uint8_t ltUsedSps[kHevcMaxLtSps];
  int32_t temporalMvp, strongIntraSmoothing;
  int32_t vuiPresent;
  HevcVui vui;
  int32_t extension;
  // Derived.
  int32_t ctbLog2, log2MinPb;
  int32_t widthCtbs, heightCtbs, picSizeCtbs;
  int32_t widthMinCbs, heightMinCbs, widthMinTbs, heightMinTbs, widthMinPbs, heightMinPbs;
  int32_t qpBdOffset;
};

// The tile and scan tables of one picture parameter set (clause 6.5), over the
// capacity of the decoder that holds them.
struct HevcTileTables {
  int32_t* colWidth;     // Wc
  int32_t* rowHeight;    // Hc
  int32_t* colBd;        // Wc + 1
  int32_t* rowBd;        // Hc + 1
  int32_t* colIdx;       // tile column of every CTB column
  int32_t* rsToTs;       // N
  int32_t* tsToRs;       // N
  int32_t* tileId;       // N (by tile-scan address)
  int32_t* tileFirstRs;  // N (raster address of each tile's first CTB)
  int32_t* zscan8;       // (W / 8) x (H / 8): z-order of the 8x8 blocks
  int32_t* zscan4;       // (W / 4) x (H / 4): z-order of the 4x4 blocks
};

struct HevcTileCapacity {
  int32_t wc, hc, n;  // CTB columns, rows and count of the created size
  int32_t w8, h8, w4, h4;
};

struct HevcPps {
  int32_t id, spsId;
  int32_t dependentSlices, outputFlagPresent, numExtraSliceHeaderBits;
  int32_t signDataHiding, cabacInitPresent;
  int32_t numRefIdxDefault[2];
  int32_t initQpMinus26;
  int32_t constrainedIntra, transformSkip;
  int32_t cuQpDelta, diffCuQpDeltaDepth;
  int32_t cbQpOffset, crQpOffset, sliceChromaQpOffsetsPresent;
  int32_t weightedPred, weightedBipred, transquantBypass;
  int32_t tiles, entropySync;
  int32_t numTileColumns, numTileRows, uniformSpacing, loopFilterAcrossTiles;
  int32_t loopFilterAcrossSlices;
  int32_t deblockingControl, deblockingOverride, deblockingDisabled;
  int32_t betaOffset, tcOffset;  // div2 x 2
  int32_t scalingListDataPresent;
  HevcScalingList scaling;
  int32_t listsModification, log2ParallelMerge, sliceHeaderExtension, extension;
  HevcTileTables tables;  // this slot's own tables
};

// The stored sets of one decoder context: slots, a scratch record per kind,
// counts and next-slot indices.
struct HevcParamSets {
  HevcVps vps[kHevcVpsSlots];
  HevcSps sps[kHevcSpsSlots];
  HevcPps pps[kHevcPpsSlots];
  HevcVps vpsScratch;
  HevcSps spsScratch;
  HevcPps ppsScratch;
  int32_t vpsCount, vpsNext, spsCount, spsNext, ppsCount, ppsNext;
};

// What a stored sequence parameter set must fit: the created decoder.
struct HevcSpsLimits {
  int32_t maxWidth, maxHeight;  // created size rounded up to 8
  int32_t minCtbLog2;           // the created ctb_log2_size
  int32_t maxDpb;               // pictures the decoder holds besides the ones in flight
};

// The fields of a sequence parameter set up to its picture size, as coded.
struct HevcSpsHead {
  uint32_t maxSubLayers;  // sps_max_sub_layers_minus1 + 1
  uint32_t temporalIdNesting;
  HevcPtl ptl;  // the sub-layer values of as many sub-layers as it holds
  uint32_t id;
  uint32_t chromaFormatIdc;
  uint32_t separateColourPlanes;
  uint32_t width, height;  // pic_width_in_luma_samples, pic_height_in_luma_samples
};

// Reading a sequence parameter set in the order of its fields, one group a
// step, so that each reader (the decoder, its stream-information parser and
// the stream-header parser) checks between the steps what it decodes and
// refuses at the field it refuses. The steps only read: the values stay as
// coded, and the reader's overflow flag tells of a set cut short.
// sps_max_sub_layers_minus1 to sps_seq_parameter_set_id, after
// sps_video_parameter_set_id; profile_tier_level for up to eight sub-layers.
void HevcSps_ReadHead(HevcBitReader* r, HevcSpsHead* head);
// chroma_format_idc (with separate_colour_plane_flag) and the picture size.
void HevcSps_ReadSize(HevcBitReader* r, HevcSpsHead* head);

// Parsers over a reader standing just after the two-byte NAL unit header.
int32_t HevcVps_Parse(HevcBitReader* r, HevcParamSets* sets);
int32_t HevcSps_Parse(HevcBitReader* r, HevcParamSets* sets, const HevcSpsLimits* limits);
int32_t HevcPps_Parse(HevcBitReader* r, HevcParamSets* sets, const HevcTileCapacity* cap);

// One st_ref_pic_set. In the sequence set idx is the set's index (sets 0..idx-1
// of sps are parsed); in a slice header idx = sps->numStRps. maxDec is the
// highest sub-layer's max_dec_pic_buffering.
int32_t HevcStRps_Parse(HevcBitReader* r, HevcStRps* out, const HevcSps* sps, int idx, bool inSlice);

const HevcSps* HevcSps_FindById(const HevcParamSets* sets, int id);
const HevcPps* HevcPps_FindById(const HevcParamSets* sets, int id);

// Points tables at the carved words of a slot; words = HevcTileTables_Words(cap).
int64_t HevcTileTables_Words(const HevcTileCapacity& cap);
void HevcTileTables_Place(HevcTileTables* t, int32_t* words, const HevcTileCapacity& cap);

// Stream information of a sequence parameter set: kOk, kErrUnsupported or
// kErrStream for a set this decoder does not take, kErrRange when the
// conformance window is larger than the picture (the facts are filled).
struct HevcStreamFacts {
  int32_t width, height, highBitDepth, ctbLog2, refPicCount;
  int32_t conf[4];
};
media::Result HevcSps_ParseStreamInfo(HevcBitReader* r, HevcStreamFacts* facts);
// kOk, or kErrStream for ids or chroma QP offsets out of range.
media::Result HevcPps_ParseStreamInfo(HevcBitReader* r);

// The level limits (Table A.6) by general_level_idc: MaxLumaPs, 0 for an
// unknown level.
int64_t HevcLevel_MaxLumaPs(int levelIdc);
// MaxDpbSize for a picture size at a level (A.4.2).
int32_t HevcLevel_MaxDpbSize(int levelIdc, int64_t picSizeInSamples);

#endif
