// The SVAC decoder's context and its internal interfaces: the bit reader and
// parameter sets, the access-unit loop, the slice and macroblock layers, the
// arithmetic decoder, the picture stores with their borders and the output.
// Everything lives in the caller's block; nothing here allocates.
#ifndef MEDIA_SVAC_SVAC_INTERNAL_H
#define MEDIA_SVAC_SVAC_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "svac/svac_kernel_table.h"
#include "svac/svac_mvpred.h"
#include "media_result.h"
#include "svacdec.h"

namespace media {
namespace svac {

// ---------------------------------------------------------------- bits ----
// A bounded reader over one unit's payload, read through the media layer's
// bit reader (avc/avc_bits.h): reads past the end of the payload's bytes
// give zero bits, and the position keeps counting so that callers see the
// overrun (position greater than count).
struct BitReader {
  const uint8_t* data = nullptr;
  uint32_t bytes = 0;  // readable bytes at data
  uint32_t pos = 0;    // bit position from the first payload bit
  uint32_t count = 0;  // payload bits less the trailing bits
};

uint32_t ReadBits(BitReader* br, int n);  // n in 0..32
uint32_t ReadUe(BitReader* br);           // values up to 65534; longer codes give 0xFFFFFFFF
int32_t ReadSe(BitReader* br);
uint32_t ReadExpGolombK(BitReader* br, int k);
void SkipBits(BitReader* br, uint32_t n);
void AlignByte(BitReader* br);
inline bool Overrun(const BitReader& br) { return br.pos > br.count; }

// Removes every 0x03 that follows two zero bytes, in place; returns the count.
uint32_t RemoveEmulationPrevention(uint8_t* bytes, uint32_t length);
// The trailing bits of a payload: stop bit and the zero bits after it.
uint32_t TrailingBits(const uint8_t* payload, uint32_t bits);
void InitBitReader(BitReader* br, const uint8_t* payload, uint32_t bytes);

// -------------------------------------------------------- parameter sets --
struct SeqParams {
  int32_t profileIdc, levelIdc, id, chromaFormat, lumaDepthMinus8, chromaDepthMinus8;
  int32_t widthMbs, heightMbs, frameOnly, roi, scalable, vui;
};

struct PicParams {
  int32_t id, spsId, entropy, initQp, numRoi, bgSkipBase, bgSkipEnh, roiQp;
  int32_t roiTopLeft[16], roiBottomRight[16];
  int32_t fixedPicQp, weighted, lfDisable;
};
static_assert(sizeof(SeqParams) == 12 * 4, "twelve 32-bit fields");
static_assert(sizeof(PicParams) == 43 * 4, "43 32-bit fields");

constexpr int kMaxParamSets = 16;
constexpr int kMaxRoi = 16;

// --------------------------------------------------- arithmetic decoding --
struct AecModel {
  uint8_t mps;
  int32_t lgPmps;
  uint8_t cycno;
};
static_assert(sizeof(AecModel) == 12, "the model record is 12 bytes");
constexpr int kAecModels = 332;

// Bounded byte source of the arithmetic decoder: past the end of the slice
// data it gives zero bits and marks the overrun.
struct AecReader {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t index = 0;  // next unread byte
  uint32_t current = 0;
  int32_t bitsLeft = -1;
  uint32_t overrunBits = 0;  // bits given past the end
};

struct AecEngine {
  int32_t rangeS, rangeT, valueS, valueT;
  uint8_t bypass, frozen, twoModel;
  int32_t secondOffset;
};

// Per-macroblock record of the arithmetic decoder's context selection.
constexpr int kAecRecWords = 21;
enum AecRecField { kRecChromaMode = 0, kRecCbp = 2, kRecMbType = 7, kRecMvdX = 8, kRecMvdY = 12, kRecRef = 16 };

// ------------------------------------------------------------ pictures ----
struct PictureStore {
  uint8_t* luma;
  uint8_t* chroma;  // interleaved Cb/Cr
  uint8_t* enhLuma;
  uint8_t* enhChroma;
  int32_t distance;   // 2 x frame number
  int32_t refUsage;   // 1 top field, 2 bottom field, 3 both
  int32_t decoded;    // 3 frame (or both fields) complete; bits 1 and 2: top, bottom field
  int32_t padded;     // 4 frame rows padded; bits 1 and 2: top, bottom field rows padded
  // The same two states of the base layer of a two-layer stream (decoded and
  // padded then stand for the enhancement layer).
  int32_t baseDecoded, basePadded;
};

struct RefEntry {
  uint8_t* luma;    // sample (0, 0) of the reference picture or field
  uint8_t* chroma;  // its interleaved chroma sample pair (0, 0)
  int32_t distance;
  int32_t d;        // temporal distance to the current picture, 0..511
  int32_t scale;    // 512 / d, 0 when d is 0
};

// ------------------------------------------------------- macroblocks ------
enum MbTypeCode { kMbI4x4 = 0, kMbI8x8 = 1, kMbP16x16 = 2, kMbP16x8 = 3, kMbP8x16 = 4, kMbP8x8 = 5, kMbPSkip = 6,
                  kMbBackground = 7 };

// What the macroblock layer read for one macroblock: the reconstruction
// stage takes it from here (dequantised coefficients in raster position,
// index row * n + column of each block).
struct MbRecord {
  int32_t mbX, mbY, layer, field, bottom;
  int32_t type;          // MbTypeCode
  int32_t intraType;     // intra type as read (0: 4x4, 1 and above: 8x8)
  int32_t interLayer;    // inter-layer prediction flag of the enhancement layer
  int8_t predMode[16];   // 4x4 luma modes in raster order of the 4x4 blocks, after remapping
  int8_t codedMode[16];  // the same as coded, before remapping
  int32_t chromaMode;    // after remapping
  int32_t cbp;           // bits 0-3 luma 8x8 blocks, 4 Cb, 5 Cr
  int32_t subCbp[4];     // intra 4x4: the 4x4 blocks coded in each 8x8 block
  int32_t qp, qpc;
  int32_t refIdx[4];     // per partition
  int32_t mvd[4][2];     // per partition, horizontal first
  int16_t mv[4][2];      // vector of each 8x8 block (quarter samples), predictor plus difference
  int16_t blockRef[4];   // reference index of each 8x8 block (negative: intra)
  int32_t avail;         // availability flags: 1 left, 2 top, 4 top-right, 8 top-left
  int32_t luma[4][64];   // 8x8 blocks (intra 4x4: four 4x4 blocks of 16 in each)
  int32_t chroma[2][64];
};

using MbHook = void (*)(SvacDecContext* ctx, const MbRecord* mb, void* user);

// What the loop filter keeps of each macroblock of the picture being decoded
// (by its address in the picture or field): the picture is filtered in
// macroblock order once it is complete.
struct DeblockRecord {
  int8_t type;    // MbTypeCode
  uint8_t avail;  // availability flags of the macroblock
  uint8_t filter; // 1: the macroblock's edges are filtered
  uint8_t pad;
  int16_t qp, qpc, alphaOffset, betaOffset;
};
static_assert(sizeof(DeblockRecord) == 12, "deblocking record is 12 bytes");

// The inter-prediction driver of a slice.
using InterPredictFn = void (*)(SvacDecContext* ctx, int typeCode);

// -------------------------------------------------------------- context ---
struct SvacArena {
  uint8_t* base;
  uint64_t used;
  uint64_t capacity;
};

struct VlcTableSet;  // the 2D-VLC residual tables (svac_tables.h)

}  // namespace svac
}  // namespace media

struct SvacDecContext {
  // Creation facts.
  int32_t width, height;  // as given
  int32_t W, H;           // 16-aligned
  int32_t scalableWord;   // nonzero: two layers
  int32_t baseW, baseH;

  // Current layer geometry.
  int32_t curW, curH, stride, mbCols, mbRows;

  media::svac::BitReader br;

  media::svac::SeqParams sps[media::svac::kMaxParamSets];
  media::svac::PicParams pps[media::svac::kMaxParamSets];
  int32_t spsCount, spsNext, ppsCount, ppsNext;
  const media::svac::SeqParams* activeSps;
  const media::svac::PicParams* activePps;
  int32_t seenIdr;

  // Facts of the active parameter sets.
  int32_t lumaDepth, chromaDepth, By, Bc, chromaFormat, frameOnly, roiFlag, scalable, entropy;
  int32_t initQp, numRoi, bgSkip[2], roiQp, fixedPicQp, weighted, lfDisable;
  int32_t spsWidthMbs, spsHeightMbs;
  int32_t regionEnd[17];

  // Unit and slice state.
  int32_t nalType, layer, field, bottom, frameNum, sliceType, isB;
  int32_t mbX, mbY, mbAddr, sliceX0, sliceY0, sliceRegionId, regionIndex;
  int32_t singleRef, fixedSliceQp, qp, qpc, alphaOffset, betaOffset, refIdxBits;
  int32_t lfFixed, lfIndexA[2], lfAlpha[2], lfBeta[2];  // [0] luma, [1] chroma
  int32_t avail;
  int32_t decodedMbs, endAddr[2];
  media::Result lastSliceResult;  // DecodeSlice's result for the last slice of the call
  int32_t pictureIsIntra;  // the picture of the current slice is an I picture
  int32_t missingTable;    // a macroblock needed a coding table this decoder lacks
  int32_t mapDirty;        // the region map holds regions of an earlier parameter set
  uint8_t* mbLuma;         // luma sample (0, 0) of the current macroblock
  uint8_t* mbChroma;       // its interleaved chroma pair (0, 0)

  // Pictures: three stores; cur, newer and older index them.
  media::svac::PictureStore store[3];
  int32_t cur, newer, older;
  media::svac::RefEntry ref[4];
  int32_t refCount;
  uint8_t* refList[2][4][4];  // two lists of four entries: luma, chroma, enhancement luma and chroma

  // Neighbour state of intra modes.
  int8_t leftModes[4];  // right column of the left macroblock, top to bottom
  int8_t* topModes;     // 4 per macroblock column: bottom row of the macroblock above
  int8_t curModes[16];  // raster order of the 4x4 blocks
  int32_t leftChromaMode;
  int32_t skipPending;  // skipped macroblocks of a read run still to come (-1: read a run)

  // Arithmetic decoding.
  media::svac::AecEngine aec;
  media::svac::AecReader aecReader;
  media::svac::AecModel* models;
  int32_t* aecRecords;  // kAecRecWords per macroblock
  int32_t lastValue, lastStep, prevQpDelta, coefPos, lMax;
  int32_t aecError;

  // Motion: the two neighbourhood grids of the current macroblock, the
  // per-macroblock motion array (four block records each, area 'motion').
  media::SvacMotionRecord grids[2 * media::kSvacGridSize];
  const media::SvacDspTable* dsp;  // the kernel table chosen at creation

  // Macroblock being read, and where it goes.
  media::svac::MbRecord mb;
  media::svac::MbHook mbHook;
  void* mbHookUser;
  const media::svac::VlcTableSet* vlc;

  // Areas carved from the block.
  media::svac::SvacArena arena;
  uint8_t* deblockColumns;
  uint8_t* motionAbove[2];
  uint8_t* mbColumnArea;
  uint8_t* lumaAbove;
  uint8_t* chromaAbove;
  uint8_t* work[4];
  uint8_t* motion;
  uint8_t* intraFlags;
  int16_t* chromaResidual;
  int32_t* roiMap;
  int32_t roiMapEntries;
  media::svac::DeblockRecord* deblockRecords;  // one per macroblock of the creation size
  media::svac::InterPredictFn interPredict;    // chosen at each slice header
  int32_t deblockPending;                      // the current picture or field is not filtered yet
  int32_t mbCount;  // macroblocks of the creation size (enhancement layer when scalable)
};

namespace media {
namespace svac {

// Interface helpers (svac_api.cpp).
void* ArenaAlloc(SvacArena* arena, uint64_t size);
media::Result AllocBuffers(SvacDecContext* ctx, uint8_t* block);
void InitContext(SvacDecContext* ctx, int32_t width, int32_t height, int32_t scalable);

// Parameter sets (svac_bits.cpp): kOk stored, else refused.
media::Result ParseSps(SvacDecContext* ctx);
media::Result ParsePps(SvacDecContext* ctx);
const SeqParams* FindSps(const SeqParams* store, int count, int id);
const PicParams* FindPps(const PicParams* store, int count, int id);

// Access units (svac_unit.cpp).
media::Result DecodeAccessUnit(SvacDecContext* ctx, uint8_t* data, int32_t length, SVACDEC_IO* io,
                               SVACDEC_SURVEILLANCE_INFO* info);
media::Result ParseSurveillanceUnit(SvacDecContext* ctx, SVACDEC_SURVEILLANCE_INFO* info);
media::Result ParseSecurityParams(SvacDecContext* ctx);
void InitSliceState(SvacDecContext* ctx);

// Slices (svac_slice.cpp): DecodeSlice (and the slice data calls) give kOk
// when the picture or field is complete, kNoPicture when the slice was
// decoded but its picture is not complete, kErrStream on failure.
media::Result DecodeSlice(SvacDecContext* ctx);
media::Result ParseSliceHeader(SvacDecContext* ctx);
media::Result ActivateParameterSets(SvacDecContext* ctx, uint32_t ppsId);
void SetupReferences(SvacDecContext* ctx);
media::Result DecodeIntraSliceData(SvacDecContext* ctx);
media::Result DecodeInterSliceData(SvacDecContext* ctx);
int32_t* LayerMap(SvacDecContext* ctx);  // region map of the current layer and structure
int32_t FrameMbCount(const SvacDecContext* ctx);  // macroblocks of the current layer's frame
void ComputeAvailability(SvacDecContext* ctx);
extern const uint8_t kChromaQp[56];
// Loop-filter thresholds of QP q (luma, or chroma when chroma is 1), scaled to
// the bit depth, and the clipping-table index.
void LoopFilterThresholds(const SvacDecContext* ctx, int q, int chroma, int alphaOffset, int betaOffset,
                          int32_t* alpha, int32_t* beta, int32_t* indexA);

// Reconstruction (svac_recon.cpp).
void SelectSliceKernels(SvacDecContext* ctx);
// Samples of the macroblock just read (its record in ctx->mb): prediction
// and residual; its coefficients are consumed.
void ReconstructMacroblock(SvacDecContext* ctx);
// A new picture or field: no macroblock of it is reconstructed yet.
void StartPictureRecords(SvacDecContext* ctx);
// The loop filter over the reconstructed macroblocks of the current layer's
// picture or field, in macroblock order: when it is complete, or when the
// access unit ends without completing it.
void DeblockPicture(SvacDecContext* ctx);

// Macroblocks (svac_mb.cpp): 1 or 0.
int DecodeIntraMacroblock(SvacDecContext* ctx);
int DecodeInterMacroblock(SvacDecContext* ctx, int typeCode);
int FixIntraModes(SvacDecContext* ctx, int* chromaMode);
int DecodeInterResidual(SvacDecContext* ctx);
void StartMacroblock(SvacDecContext* ctx, int typeCode);
void FinishMacroblock(SvacDecContext* ctx);
void EmitBackgroundMacroblock(SvacDecContext* ctx);
int32_t ChromaQp(const SvacDecContext* ctx, int32_t q);

// Arithmetic decoder (svac_aec.cpp).
void AecInitModel(AecModel* m);
void AecInitContexts(SvacDecContext* ctx);
void AecInitEngine(SvacDecContext* ctx, const uint8_t* data, uint32_t size, uint32_t start);
int AecDecodeBin(SvacDecContext* ctx, int model);
int AecDecodeBypass(SvacDecContext* ctx);
int AecDecodeFrozen(SvacDecContext* ctx, int model);
void AecResetNeighbours(SvacDecContext* ctx);
int32_t* AecRecord(SvacDecContext* ctx, int mbAddr);
// Syntax elements. An element beyond its bound (a unary string longer than
// any value the element can take) sets ctx->aecError; the macroblock layer
// then fails the macroblock.
int32_t AecDecodeSkipRun(SvacDecContext* ctx, int32_t limit);
int32_t AecDecodeEndOfSlice(SvacDecContext* ctx);
int32_t AecDecodeMbType(SvacDecContext* ctx);
int32_t AecDecodeEnhancementFlag(SvacDecContext* ctx);
int32_t AecDecodePredModeFlag(SvacDecContext* ctx);
int32_t AecDecodeRemIntraMode(SvacDecContext* ctx);
int32_t AecDecodeChromaPredMode(SvacDecContext* ctx);
int32_t AecDecodeCbp(SvacDecContext* ctx);
int32_t AecDecodeCoefficient(SvacDecContext* ctx, int set, int32_t* step);
int32_t AecDecodeRefIdx(SvacDecContext* ctx, int block, int32_t maxIdx);
int32_t AecDecodeMvd(SvacDecContext* ctx, int component, int block);
int32_t AecDecodeQpDelta(SvacDecContext* ctx);

// Pictures (svac_picture.cpp).
void PadCurrentColumns(SvacDecContext* ctx);
void PadReferences(SvacDecContext* ctx);
void OutputPicture(SvacDecContext* ctx, SVACDEC_IO* io);
void PadRowsLuma(uint8_t* plane, int width, int height, int stride, int field);
void PadRowsChroma(uint8_t* plane, int width, int height, int stride, int field);
void PadColumnsLuma(uint8_t* plane, int width, int height, int stride, int shift);
void PadColumnsChroma(uint8_t* plane, int width, int height, int stride, int shift);

// Tests and the reconstruction stage see every macroblock the layer reads.
void SetMacroblockHook(SvacDecContext* ctx, MbHook hook, void* user);
// The variable-length mode's coding tables (the decoder's own by default).
void SetVlcTables(SvacDecContext* ctx, const VlcTableSet* tables);

}  // namespace svac
}  // namespace media

#endif  // MEDIA_SVAC_SVAC_INTERNAL_H
