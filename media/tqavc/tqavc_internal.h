// Tansoq's H.264 decoder inside: the context that lives in the caller's
// block, its parameter-set and frame-store records, the process-wide kernel
// table and the calls between the decoder's source files.
#ifndef MEDIA_TQAVC_TQAVC_INTERNAL_H
#define MEDIA_TQAVC_TQAVC_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "avc/avc_bits.h"
#include "avc/avc_cabac.h"
#include "avc/avc_params.h"
#include "avc/kernels/avc_kernels.h"
#include "media_result.h"
#include "tqavcdec.h"

namespace media {
namespace tqavc {

// --- Kernel table -------------------------------------------------------------

// Every sample-level routine the decoder calls, one slot each, filled with
// the best member the feature word allows (the H.264 kernels of the media
// layer, media/avc/kernels, plus the decoder's own copy kernels). All
// members of a slot take the same arguments and write the same bytes.
struct KernelTable {
  // One 4x4 luma block: flat scaling with the 8 values of an AvcFlatScale4x4
  // row, inverse transform, add to the prediction, coefficients cleared.
  void (*Idct4x4Add)(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride);
  // One 8x8 luma block: flat scaling with an AvcFlatScale8x8 row, or
  // LevelScale factors (64 int32) and the QP; transform, add, clear.
  void (*Idct8x8Add)(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride);
  void (*Idct8x8AddMatrix)(uint8_t* dst, int16_t* coeffs, int32_t stride, const int32_t* levelScale, int32_t qp);
  // The same with LevelScale factors (16 int32) and the QP.
  void (*Idct4x4AddMatrix)(uint8_t* dst, int16_t* coeffs, int32_t stride, const int32_t* levelScale, int32_t qp);
  // The four 4x4 blocks of one 8x8 quadrant (coefficient blocks n, n + 1,
  // n + 4, n + 5 from `coeffs` at block n) onto the quadrant's four 4x4
  // areas, flat or with LevelScale factors as the two above.
  void (*Idct4x4QuadAdd)(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride);
  void (*Idct4x4QuadAddMatrix)(uint8_t* dst, int16_t* coeffs, int32_t stride, const int32_t* levelScale,
                               int32_t qp);
  // Intra 16x16 luma: DC transform and scaling of the 16 DC levels (only read),
  // AC scaling of the quadrants of cbp bits 0-3, transform and add.
  void (*Intra16x16Add)(uint8_t* dst, const int16_t* dc, int16_t* coeffs, const int16_t* scale, int32_t stride,
                        int32_t cbp);
  void (*Intra16x16AddMatrix)(uint8_t* dst, const int16_t* dc, int16_t* coeffs, int32_t qp,
                              const int32_t* levelScale, int32_t stride, int32_t cbp);
  // The chroma residual of one macroblock (2x2 DC and 4x4 AC of Cb and Cr)
  // onto 8 rows of 16 interleaved bytes.
  void (*ChromaIdctAdd)(uint8_t* dst, int16_t* coeffs, const int16_t* scaleCb, const int16_t* scaleCr,
                        int32_t stride);
  void (*ChromaIdctAddMatrix)(uint8_t* dst, int16_t* coeffs, int32_t stride, const int32_t* const* levelScale,
                              const int32_t* qp);
  // Interleaved chroma rows into two packed planes: `rows` rows of `pairs`
  // Cb/Cr pairs from src (stride srcStride) to cb and cr (stride pairs each);
  // the media layer's AvcDsp_DeinterleaveChroma members.
  void (*ChromaDeinterleave)(const uint8_t* src, uint8_t* cb, uint8_t* cr, int pairs, int rows, int srcStride);
  // Cache hints for the first byte of 4 luma rows or 2 chroma rows, stride
  // bytes apart (nothing in the plain members; no effect on results).
  void (*PrefetchLuma4Rows)(const uint8_t* p, int32_t stride);
  void (*PrefetchChroma2Rows)(const uint8_t* p, int32_t stride);
  // A finished macroblock's unfiltered edges for the intra prediction of
  // later macroblocks: its bottom luma row (16 bytes) into lumaTop, its
  // bottom chroma row (16 bytes) into chromaTop, its right luma column into
  // left[0..15] and its right Cb/Cr pair column into left[16..31]. The
  // decoder filters a macroblock row only once the row below it is decoded,
  // so intra prediction reads its neighbours' unfiltered samples in the
  // picture and the decoder calls no member of this slot.
  void (*SaveMbEdges)(const uint8_t* luma, const uint8_t* chroma, int32_t stride, uint8_t* lumaTop,
                      uint8_t* chromaTop, uint8_t* left);
  // Border extension of a plane of `width` bytes and `height` rows at `pic`
  // (stride bytes apart): `padX` bytes left and right repeat the edge sample
  // (chroma: the edge pair, `unit` 2), `padY` rows above and below the edge row.
  void (*PadPlane)(uint8_t* pic, int32_t stride, int32_t width, int32_t height, int32_t padX, int32_t padY,
                   int32_t unit);
  // The loop filter of one macroblock: luma and interleaved chroma at its
  // top-left sample, the 32 strength bytes and the nine edge thresholds
  // (the media layer's AvcDeblock_FilterMacroblockPixels layout).
  void (*DeblockMacroblock)(uint8_t* luma, uint8_t* chroma, int32_t stride, const uint8_t* bs,
                            const AvcEdgeParamSet* params);
  // Boundary strengths from coefficient counts: the media layer's
  // AvcDeblock_CoefStrength* members (top edge, left edge, inner edges).
  void (*CoefStrengthTop)(uint8_t* bs, const int8_t* nz);
  void (*CoefStrengthLeft)(uint8_t* bs, const int8_t* nz);
  void (*CoefStrengthInner)(uint8_t* bs, const int8_t* nz);
  // Motion compensation (the media layer's AvcMcEntry kernels): luma blocks
  // of 16x16, 16x8, 8x16, 8x8 and 4x4 samples, chroma blocks of 8x8, 8x4,
  // 4x8, 4x4 and 2x2 positions; Put writes the prediction, Avg averages it
  // into the destination.
  AvcMcEntry LumaPut[5];
  AvcMcEntry LumaAvg[5];
  AvcMcEntry ChromaPut[5];
  AvcMcEntry ChromaAvg[5];
  // Weighted sample prediction from blocks of pitch 16, the same sizes.
  AvcWpLumaUni WpLumaUni[5];
  AvcWpChromaUni WpChromaUni[5];
  AvcWpLumaBi WpLumaBi[5];
  AvcWpChromaBi WpChromaBi[5];
};

// The table of a feature word (StudioCpu_Features(): the processor's
// features under the tier mask). One table per tier, each filled once
// (std::call_once) and never rewritten, so a decoder made under another mask
// never sees a slot change under it.
const KernelTable* KernelsFor(uint32_t features);

// The decoder's own border kernel (one member for every tier).
void PadPlane_C(uint8_t* pic, int32_t stride, int32_t width, int32_t height, int32_t padX, int32_t padY,
                int32_t unit);

// --- Records ------------------------------------------------------------------

constexpr int kMaxSets = 16;
constexpr int kStores = 19;  // 16 references, the current picture and two waiting for output
constexpr int kPadX = 32;       // luma padding columns left and right (chroma: 16 pairs)
constexpr int kPadY = 40;       // luma padding rows above and below (chroma: 20)

// The parameter-set records are the media layer's (avc/avc_params.h).
using Sps = AvcSps;
using Pps = AvcPps;

// What direct prediction reads of a macroblock of list 1's first picture
// (the colocated one): per 8x8 quadrant the reference index of list 0, or of
// list 1 where list 0 is not used (-1 for intra), the serial number of the
// picture it named and, for a field picture's macroblock, that field's
// parity (1 top, 2 bottom; 0 a frame); the 16 vectors of the same list by
// raster block.
struct ColMb {
  int8_t ref[4];
  uint8_t refParity[4];
  int32_t refSerial[4];
  AvcMotionVector mv[16];
};

struct FrameStore {
  uint8_t* luma;    // top-left of the padded luma plane
  uint8_t* chroma;  // top-left of the padded interleaved chroma plane
  ColMb* col;       // one per macroblock, written when the picture completes
  // The block the store's planes and records lie in when they came from the
  // caller's allocator (null: carved from the decoder's block, or not made).
  void* memory;
  // The width of the picture as it leaves (the display width less the right
  // crop of the picture's own sequence set).
  int32_t outWidth;
  int32_t serial;   // the picture's number in decoding order (its identity)
  // Output order: pictures of an earlier epoch (one before an IDR picture or
  // a memory_management_control_operation 5) leave first, then by order count.
  int32_t outputEpoch;
  uint8_t damaged;  // predicted from a stand-in for a missing reference
  int32_t frameNum;       // -1 when free
  int32_t frameNumWrap;
  int32_t poc;            // -1 when free
  int32_t longTermIdx;
  int32_t borderState;    // 4: borders extended
  uint8_t longTerm, refFlags, structure, refLevel;
  uint8_t outputNeeded;
  // Field pictures: the picture was coded as fields (fieldCoded), the
  // parities decoded into it (bit 0 top, bit 1 bottom), the parity whose
  // rows were filled from the other field's when it never came (0 none),
  // and the two fields' order counts.
  uint8_t fieldCoded, fieldsDecoded, missingField;
  int32_t fieldPoc[2];
  // A frame of a frame_num gap (no samples of its own): the picture whose
  // samples stand in for it (the newest short-term reference when the gap
  // was filled), null when none was held. That picture keeps its store
  // while gap frames name it (standInHolds counts them).
  FrameStore* standIn;
  int32_t standInHolds;
};

// One macroblock's record for its neighbours.
struct MbRecord {
  int32_t slice;          // slice number in the picture; -1 before decoding
  uint8_t kind;           // kMbI4x4, kMbI16x16, kMbPcm
  int8_t modes[16];       // Intra4x4PredMode by raster block (4 y + x); Intra8x8PredMode in all four of an 8x8
  uint8_t transform8x8;   // transform_size_8x8_flag
  int8_t nnz[24];         // coefficient counts: 16 luma by raster block, 4 Cb, 4 Cr
  // Motion per list: reference index per 8x8 block in raster order (-1:
  // the list is not used, and for intra macroblocks), the frame store that
  // index named (its number in ctx->stores, -1 none), the vector per 4x4
  // block in raster order (quarter samples).
  int8_t ref[2][4];
  int8_t refPic[2][4];
  AvcMotionVector mv[2][16];
  // What the entropy decoders' contexts read of a neighbour: P_Skip or
  // B_Skip; the 8x8 quadrants predicted in direct mode (bits 0-3, bit 4 for
  // B_Skip and B_Direct_16x16); coded_block_pattern (luma bits 0-3, chroma
  // 4-5); intra_chroma_pred_mode; the coded DC blocks (bit 0 Intra 16x16
  // luma, bit 1 Cb, bit 2 Cr); the vector differences per list and 4x4 block
  // in raster order (0 where none was coded).
  uint8_t skip;
  uint8_t direct;
  uint8_t cbp;
  uint8_t chromaPredMode;
  uint8_t codedDc;
  AvcMotionVector mvd[2][16];
  // The loop filter's facts: the macroblock's QP (0 for I_PCM), its slice's
  // disable_deblocking_filter_idc and filter offsets (FilterOffsetA/B).
  int8_t qp;
  uint8_t filterIdc;
  int8_t filterOffsetA, filterOffsetB;
};

enum : uint8_t { kMbI4x4 = 1, kMbI16x16 = 2, kMbPcm = 3, kMbInter = 4 };

inline bool IsIntraKind(uint8_t kind) { return kind != kMbInter; }

struct SliceHeader {
  // field: 0 for a frame, 1 for a top field, 2 for a bottom field.
  int32_t field;
  int32_t firstMb, sliceType, frameNum, idrPicId, pocLsb, deltaPocBottom, deltaPoc[2];
  int32_t redundantPicCnt, qp, disableDeblocking;
  int32_t filterOffsetA, filterOffsetB;  // slice_alpha_c0_offset_div2 and slice_beta_offset_div2, doubled
  // Reference lists: the active sizes, each entry's frame store number in
  // ctx->stores, and the entries the stream named but the decoder does not
  // hold (bit i: entry i), which point at a concealment picture instead.
  int32_t numRefIdxActive[2];
  int8_t refStore[2][32];
  uint8_t refParity[2][32];  // field slices: 1 top, 2 bottom field of the store; 0 for frames
  int32_t refPoc[2][32];     // each entry's order count (a field entry's own)
  uint32_t refMissing[2];
  uint8_t directSpatial;
  int32_t cabacInitIdc;
  // Explicit weighted prediction (pred_weight_table): the denominators'
  // logarithms and per list and entry the weights and offsets of luma, Cb
  // and Cr (the defaults where the stream gives none).
  uint8_t weighted;
  int32_t lumaLog2Wd, chromaLog2Wd;
  int16_t weight[2][32][3];
  int16_t offset[2][32][3];
  // Implicit bi-prediction weights (weighted_bipred_idc 2): w1 of each pair
  // of list 0 and list 1 entries (w0 = 64 - w1, denominator 5, no offset).
  uint8_t implicit;
  int16_t implicitW1[32][32];
  // The current picture's order count (B slices order their lists by it).
  int32_t poc;
  uint8_t idr, refIdc, noOutputOfPriorPics, longTermReference, adaptiveMarking;
  int32_t mmcoCount;
  // The memory management operations, at most 66 (a field picture names
  // single fields: up to twice the operations a frame needs).
  int32_t mmco[66][3];  // operation, then its one or two values
  const Sps* sps;
  const Pps* pps;
};

}  // namespace tqavc
}  // namespace media

// The decoder context: the first bytes of the caller's (aligned) block.
struct TrAvcDecContext {
  // The kernel table of the tier mask at creation.
  const media::tqavc::KernelTable* kernels;
  // Geometry.
  int32_t width, height;    // display size given at creation
  int32_t W, H;             // coded size of the current picture (a field: half the frame's rows)
  int32_t mbCols, mbRows, mbs;  // of the current picture
  int32_t frameH, frameMbRows, frameMbs;  // of a frame
  // The current picture's structure (0 frame, 1 top field, 2 bottom field)
  // and its row step (the frame stride, twice it for a field).
  int32_t field;
  int32_t picStride;
  // A first field whose second field may still come (null: none).
  media::tqavc::FrameStore* pendingField;
  int32_t refCount;         // reference frames (0..16)
  int32_t stride;           // W + 64
  // Carving.
  uint8_t* base;
  size_t size, offset;
  // The caller's allocator (storeMemory of the creation; lazy is 1 when
  // given): the working buffers (the block workMemory) and every frame
  // store are made from it when a picture needs them; allocatedBytes counts
  // what it holds now.
  TrAvcDecStoreMemory alloc;
  uint8_t lazy;
  void* workMemory;
  size_t allocatedBytes;
  // The sequence set an IDR picture named that does not fit the layout
  // (media::kNewSequence), valid while newSequence is not 0: 1 told, 2
  // read by the caller (only then is the decoder laid out anew).
  uint8_t newSequence;
  // Parameter sets.
  media::tqavc::Sps sps[media::tqavc::kMaxSets];
  media::tqavc::Pps pps[media::tqavc::kMaxSets];
  media::tqavc::Sps spsScratch;
  media::tqavc::Pps ppsScratch;
  media::tqavc::Sps nextSps;
  media::tqavc::Sps startedSps;  // a copy of the set of the last picture started
  uint8_t startedSpsKnown;
  int32_t spsCount, spsWrite, ppsCount, ppsWrite;
  // Ids of sets refused for a tool this decoder does not decode (bit per
  // id): the picture sets and slices that name them are refused the same
  // way, not as damage.
  uint32_t refusedSps;
  uint32_t refusedPps[8];
  // Frame stores and the decoded picture store.
  media::tqavc::FrameStore stores[media::tqavc::kStores];
  // Frames of a gap in frame_num: short-term references without samples
  // (no planes); a list entry naming one predicts from its stand-in, as a
  // missing entry.
  media::tqavc::FrameStore gapFrames[16];
  media::tqavc::FrameStore* current;
  media::tqavc::FrameStore* shortTerm[16];
  int32_t shortCount;
  media::tqavc::FrameStore* longTermTable[16];
  int32_t longCount;
  int32_t maxLongTermIdx;   // MaxLongTermFrameIdx + 1 (0: none allowed)
  // Picture order count state of the previous reference picture.
  // prevRefFrameNum is -1 before the first reference picture.
  int32_t prevPocMsb, prevPocLsb, prevFrameNumOffset, prevFrameNum, prevRefFrameNum;
  uint8_t prevHadMmco5;
  // The output queue: decoded pictures wait (outputNeeded) until more of
  // them wait than the sequence's reordering depth allows, then leave in
  // (epoch, order count) order; `waiting` counts them.
  int32_t serialCount;
  int32_t epoch;
  int32_t waiting;
  uint8_t wroteThisCall;
  // The picture being decoded.
  int32_t decodedMbs;       // macroblocks decoded in this call
  int32_t pictureMbs;       // macroblocks decoded into the current picture
  int32_t sliceNumber;
  // The loop filter: macroblock rows filtered, and the macroblocks decoded
  // without a gap from the first (a row is filtered once the next is whole).
  int32_t filteredRows;
  int32_t decodedPrefix;
  uint8_t bSlices;          // a B slice was decoded into the picture
  int32_t pictureRedundant; // primary slices seen (redundant ones are skipped)
  media::tqavc::SliceHeader slice;
  media::tqavc::SliceHeader firstSlice;  // the header of the picture's first slice
  const media::tqavc::Sps* activeSps;
  // Buffers carved from the block.
  uint8_t* nalBuffer;       // the unescaped NAL unit
  uint32_t nalCapacity;
  void* nalMemory;          // nalBuffer's block from the caller's allocator (grown as units need)
  uint8_t allocFailed;      // the allocator gave nothing for a store or a buffer in this call
  uint8_t nalTruncated;     // the unit in nalBuffer is only the start of a longer one
  media::tqavc::MbRecord* mbRecords;  // one per macroblock of the picture
  int16_t* coeffs;          // 384 levels (16 luma blocks, 4 Cb, 4 Cr), then 16 luma DC
  // Set when a macroblock predicted from a reference list entry that the
  // decoder does not hold (the picture is concealed: returned as damaged).
  uint8_t concealed;
  // The macroblock last claimed (ClaimMacroblock) and its column and row,
  // kept as the walk steps on so that the hot paths need no division.
  int32_t mbAddr, mbX, mbY;
  NalBits bits;
  // The arithmetic decoding engine of the slice, its context variables and
  // the previous macroblock's mb_qp_delta.
  AvcCabac cabac;
  int32_t lastQpDelta;
  alignas(16) uint8_t cabacStates[kAvcCabacContexts];
};

namespace media {
namespace tqavc {

// The code of the C interface that stands for a result: the one place the
// two are mapped (tqavc_dec.cpp).
int32_t ExportedCode(media::Result result);

// Parameter sets (tqavc_params.cpp): kOk stored; kErrUnsupported for a set
// of a tool this decoder does not decode; any other error refused.
media::Result ParseSps(TrAvcDecContext* ctx, NalBits* b);
media::Result ParsePps(TrAvcDecContext* ctx, NalBits* b);
const Sps* FindSps(const TrAvcDecContext* ctx, int32_t id);
const Pps* FindPps(const TrAvcDecContext* ctx, int32_t id);
// The stream information of a sequence set (TrAvcDec_GetStreamInfo's parse):
// kErrFormat for samples other than 8-bit 4:2:0.
media::Result ParseSpsInfo(NalBits* b, TrAvcDecStreamInfo* info);

// The current picture's top-left luma sample and chroma pair (a bottom field
// starts one frame row down); rows are ctx->picStride apart.
inline uint8_t* PictureLuma(const TrAvcDecContext* ctx) {
  return ctx->current->luma + (ctx->field == 2 ? ctx->stride : 0);
}
inline uint8_t* PictureChroma(const TrAvcDecContext* ctx) {
  return ctx->current->chroma + (ctx->field == 2 ? ctx->stride : 0);
}

// The column and row of macroblock addr (the last claimed one's as kept).
inline void MbPosition(const TrAvcDecContext* ctx, int32_t addr, int32_t* x, int32_t* y) {
  if (addr == ctx->mbAddr) {
    *x = ctx->mbX;
    *y = ctx->mbY;
    return;
  }
  *x = addr % ctx->mbCols;
  *y = addr / ctx->mbCols;
}

// A macroblock record's refPic: the frame store number, plus kBottomRef when
// a field slice predicted from the store's bottom field (the two fields of
// a store are different reference pictures for the loop filter).
constexpr int kBottomRef = 32;
inline int RefStoreOf(int refPic) { return refPic & (kBottomRef - 1); }

// Extends the borders of reference store f for prediction by the current
// picture: as a frame, or (field pictures) the given field parity.
void EnsureBorders(TrAvcDecContext* ctx, FrameStore* f, int parity);

// Slice data (tqavc_slice.cpp): decodes the macroblocks of the slice whose
// header ctx->slice holds, from the reader's position. kOk when the slice
// ended (ctx->pictureMbs says whether the picture is whole), kErrStream for a
// syntax error.
media::Result DecodeSliceData(TrAvcDecContext* ctx);

// Whether f is a frame of a gap in frame_num.
inline bool IsGapFrame(const TrAvcDecContext* ctx, const FrameStore* f) {
  return f >= ctx->gapFrames && f < ctx->gapFrames + 16;
}

// The macroblock layer's parts both entropy decoders share
// (tqavc_slice.cpp). The parsed syntax is in the macroblock's record (kind,
// modes, transform8x8, nnz, motion) and in ctx->coeffs.
// Claims macroblock addr for the current slice: false when it was decoded
// before.
bool ClaimMacroblock(TrAvcDecContext* ctx, int32_t addr);
// Records a decoded macroblock's QP and filter settings and counts it.
void FinishMacroblock(TrAvcDecContext* ctx, int32_t addr, int32_t qp);
// Resets a record before its macroblock is parsed: no coefficients, no
// motion, DC modes, nothing for the arithmetic mode's contexts.
void ClearRecord(MbRecord* mb);
// The predicted Intra4x4/Intra8x8 mode of the 4x4 cell `raster` (the top-left
// cell of an 8x8 block) from its left and top neighbours.
int32_t PredictedIntraMode(const TrAvcDecContext* ctx, int32_t addr, const MbRecord* mb, int raster);
// I_PCM: the samples from the bit reader's next byte boundary into the
// picture. False when they run past the slice.
bool DecodePcm(TrAvcDecContext* ctx, int32_t addr);
// A skipped macroblock, no residual: P_Skip (the predicted vector on list 0
// entry 0) or B_Skip (direct prediction).
bool DecodeSkip(TrAvcDecContext* ctx, int32_t addr);
// Motion compensation of the direct quadrants of mask (bit q: quadrant q,
// PredictDirect's motion): per 8x8 quadrant when whole, else per 4x4 block.
bool PredictDirectQuadrants(TrAvcDecContext* ctx, int32_t addr, const MbRecord* mb, uint32_t mask, bool whole);
// The prediction and residual of an intra macroblock: cbp bits 0-3 luma,
// bits 4-5 chroma; Intra16x16PredMode for Intra 16x16.
void ReconstructIntra(TrAvcDecContext* ctx, int32_t addr, int32_t qp, int32_t cbp, int32_t chromaMode,
                      int32_t mode16x16);
// The residual of an inter macroblock onto its prediction in the picture.
void ReconstructInterResidual(TrAvcDecContext* ctx, int32_t addr, int32_t qp, int32_t cbp);

// Slice data of the arithmetic mode (tqavc_cabac.cpp): as DecodeSliceData.
media::Result DecodeSliceDataCabac(TrAvcDecContext* ctx);

// Reference lists (tqavc_refs.cpp): builds the slice's lists from the
// references held and reads ref_pic_list_modification and pred_weight_table.
// False for syntax the stream may not hold or a slice with no reference.
bool ReadRefLists(TrAvcDecContext* ctx, SliceHeader* s);

// Direct prediction (tqavc_inter.cpp): the motion of the 8x8 quadrants of
// mask (bit q: quadrant q, raster order) of a B_Skip, B_Direct_16x16 or
// direct sub-macroblock into the cache and the record, from the colocated
// picture in either structure (a frame or a field pair, whatever the
// current picture's). Spatial direct takes its reference indices and
// predicted vectors from the macroblock's neighbours in the cache. Returns false when a 4x4 block of the quadrants
// carries motion of its own (no direct_8x8_inference_flag).
struct MotionCache;
bool PredictDirect(const TrAvcDecContext* ctx, int32_t addr, MotionCache* c, MbRecord* mb, uint32_t mask);
// Writes the colocated record of the finished picture from its macroblock
// records.
void StoreColocated(TrAvcDecContext* ctx);
// The scale of a vector by order count distances (DistScaleFactor, 256 for
// no scaling when the two references share their count): poc the current
// picture's, poc0 and poc1 the list 0 and list 1 pictures'.
int32_t DistScaleFactor(int32_t poc, int32_t poc0, int32_t poc1);

// Motion (tqavc_inter.cpp). The motion cache of a macroblock: per list 5
// rows of 6 entries, row 0 the neighbours above (column 0 above-left,
// columns 1-4 the upper macroblock's bottom row, column 5 above-right),
// rows 1-4 the left macroblock's right column (column 0) and the current
// macroblock's blocks (columns 1-4, unavailable until predicted; column 5
// always unavailable).
constexpr int8_t kRefUnavailable = -2;
struct MotionCache {
  int8_t ref[2][5][6];
  AvcMotionVector mv[2][5][6];
};
void LoadMotionCache(const TrAvcDecContext* ctx, int32_t addr, MotionCache* c);
// The predicted vector of a partition at 4x4 block (x, y), w x h blocks, with
// reference index ref of the list; shape 1 for 16x8, 2 for 8x16, else 0.
AvcMotionVector PredictMv(const MotionCache* c, int list, int x, int y, int w, int h, int ref, int shape);
// The vector of a P_Skip macroblock.
AvcMotionVector PredictSkipMv(const MotionCache* c);
// Writes mv into w x h entries (w 1, 2 or 4) at `at`, rows `pitch` entries
// apart: a row takes one or two 8-byte stores (one 4-byte store for w = 1).
inline void FillVectors(AvcMotionVector* at, int pitch, int w, int h, AvcMotionVector mv) {
  uint32_t one;
  std::memcpy(&one, &mv, sizeof one);
  const uint64_t two = uint64_t{one} | uint64_t{one} << 32;
  for (int j = 0; j < h; ++j, at += pitch) {
    uint8_t* row = reinterpret_cast<uint8_t*>(at);
    if (w == 1) {
      std::memcpy(row, &one, 4);
      continue;
    }
    std::memcpy(row, &two, 8);
    if (w == 4) std::memcpy(row + 8, &two, 8);
  }
}
// Records a partition's motion in the cache and the macroblock record.
void StoreMotion(const TrAvcDecContext* ctx, MotionCache* c, MbRecord* mb, int list, int x, int y, int w, int h,
                 int ref, AvcMotionVector mv);
// The inter prediction of a partition (4x4 block units) from the record's
// motion into the current picture. False when a reference is missing and no
// picture can stand in for it.
bool PredictPartition(TrAvcDecContext* ctx, int32_t addr, const MbRecord* mb, int x, int y, int w, int h);

// Cache hints for a P slice's inter macroblock (tqavc_inter.cpp): the rows
// of list 0's first reference picture 64 samples right of the macroblock,
// 4 x (column mod 4) luma rows and 2 x (column mod 4) chroma rows down, so
// that four macroblocks in a row touch the 16 rows of the region ahead.
void PrefetchReferenceAhead(const TrAvcDecContext* ctx, int32_t addr);

// Reference marking (tqavc_marking.cpp). ReleaseStore hands a store back
// once it is no reference (one still waiting for output keeps its samples);
// FlushReferences drops every reference; DiscardCurrent drops the picture
// being decoded; FillFrameNumGap enters the frames a frame_num gap left out;
// MarkReferences marks a complete reference picture (kOk: the slice header
// let only operations through that marking carries out).
void ReleaseStore(FrameStore* f);
void FlushReferences(TrAvcDecContext* ctx);
void DiscardCurrent(TrAvcDecContext* ctx);
void FillFrameNumGap(TrAvcDecContext* ctx, const SliceHeader& s);
media::Result MarkReferences(TrAvcDecContext* ctx);

// The loop filter (tqavc_deblock.cpp), in macroblock address order, each
// macroblock with the filter settings of its own slice. DeblockDecodedRows
// filters the rows whose next row is decoded (called as a decoded
// macroblock may complete a row); DeblockPicture the rows still left once
// the picture is whole.
void DeblockDecodedRows(TrAvcDecContext* ctx);
void DeblockPicture(TrAvcDecContext* ctx);

}  // namespace tqavc
}  // namespace media

#endif  // MEDIA_TQAVC_TQAVC_INTERNAL_H
