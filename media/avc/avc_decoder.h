// The records behind an H.264 decoder handle: the decoder, its decode
// contexts, the shared frame stores and each context's view of the decoded
// picture buffer, the slice header and the reference picture lists; and the
// internal entry points of parsing, reference marking and the decode job.
//
// Concurrency rules:
// - a decode context belongs to the worker thread running its job;
// - parsing, frame-store taking, reference marking and release stamps happen
//   only in the parse turn, which passes from context to context in queue
//   order (AvcDpb_HandOver);
// - pictures are delivered and their stores released in queue order (the
//   delivery turn);
// - other contexts read a picture's samples only below the row count that its
//   progress counter publishes.
#ifndef MEDIA_AVC_AVC_DECODER_H
#define MEDIA_AVC_AVC_DECODER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "avc/avc_bits.h"
#include "avc/avc_cabac.h"
#include "avc/avc_deblock.h"
#include "avc/avc_dsp.h"
#include "avc/avc_inter.h"
#include "avc/avc_mb.h"
#include "avc/avc_params.h"
#include "avc/avc_pool.h"
#include "avcdec.h"
#include "media_result.h"

constexpr int kAvcMaxThreads = 8;
constexpr int kAvcMaxContexts = 2 * kAvcMaxThreads;
// Frame stores: one per thread, one per reference frame and two more.
constexpr int kAvcMaxStores = kAvcMaxThreads + kAvcMaxRefFrames + 2;
constexpr int kAvcMaxRefIdx = 64;       // reference list entries of a field picture
constexpr int kAvcMaxMmcoOps = 66;
constexpr uint32_t kAvcRowsComplete = 0xFFFF;
constexpr uint8_t kAvcNone = 0xFF;
constexpr int kAvcPadX = 32;            // border samples left and right of a plane
constexpr int kAvcPadLumaRows = 40;     // border rows above and below the luma plane
constexpr int kAvcPadChromaRows = 20;

// Picture structures (also bit masks of the fields).
constexpr uint8_t kAvcTopField = 1;
constexpr uint8_t kAvcBottomField = 2;
constexpr uint8_t kAvcFrame = 3;
constexpr uint8_t kAvcSliceP = 0;
constexpr uint8_t kAvcSliceB = 1;
constexpr uint8_t kAvcSliceI = 2;

// A reference picture's identity: frame-store index x 4 + structure. 0 is no
// picture. Deblocking and direct prediction compare references through it.
typedef uint8_t AvcPicId;
inline AvcPicId AvcPicId_Make(int store, int structure) {
  return static_cast<AvcPicId>(store * 4 + structure);
}
static_assert(kAvcMaxStores * 4 + kAvcFrame <= 255, "the substitute's identity fits a byte");
static_assert(kAvcMaxStores + 1 <= 64, "every store has a bit in a 64-bit mask");

// Per-slice reference identities kept in every frame store, [list][entry] for
// each slice, so the deblocking filter can compare the references of
// macroblocks of different slices. A picture may have as many slices as
// macroblocks, but an edge only ever joins the current slice to one that
// began at most a macroblock row earlier: the entries form a ring per field
// parity, of a power-of-two size above the row length (AvcSliceRing).
typedef AvcPicId AvcSliceRefIds[2][kAvcMaxRefIdx];
int32_t AvcSliceRing(int32_t mbWidth);

// One decoded picture with its padded planes. The stores of a decoder form one
// table of N + 1 entries; the last is the substitute that stands in for a
// missing reference (grey planes, no motion, complete rows).
struct alignas(64) AvcFrameStore {
  uint8_t* luma;            // (W + 64) x (H + 80); the picture starts 40 rows, 32 columns in
  uint8_t* chroma;          // interleaved Cb/Cr, (W + 64) x (H / 2 + 40); 20 rows, 32 bytes in
  uint8_t* colType;         // co-located records: one type byte per macroblock,
  int8_t* colRef;           //   four reference indices per macroblock,
  int16_t* colMv;           //   sixteen vectors (x, y) per macroblock,
  uint8_t* colRefId;        //   the identities of the four references (AvcPicId)
  AvcSliceRefIds* refIds;   // 2 x ring entries: the top (frame) parity, then the bottom one
  size_t span;              // bytes from the luma plane to the end of refIds
  int32_t frameNum;         // -1 when reset
  int32_t poc;              // of the picture (the smaller field count of a frame)
  int32_t pocTop;
  int32_t pocBottom;
  uint8_t structure;        // 0 free, else the fields decoded so far
  uint8_t nalRefIdc;
  uint8_t refCount[2];      // active list sizes of the picture's last slice
  uint8_t index;            // position in the table
  uint8_t nonExisting;      // inferred for a frame_num gap; holds no decoded samples
  uint8_t substitute;
  uint8_t prepared;         // 1: the arrays were cleared (at the store's first use); 2: the planes too
  uint8_t fieldCoded;       // decoded as fields: its counters count field rows, its
                            //   co-located records are field macroblocks
  std::atomic<int32_t> releaseStamp;  // 0, or the index + 1 of the context whose delivery frees it
  std::atomic<int32_t> busy;
  // The picture was delivered damaged, holds no decoded samples or stands in
  // for a missing one: what predicts from it is damaged too. Set in the
  // delivery turn, read in later delivery turns.
  std::atomic<uint8_t> corrupt;
  // The store whose decoded samples this picture's are, for the deblocking
  // filter's comparison of references: its own index, or for a frame of a
  // frame_num gap the picture it repeats (while that picture is held; then
  // the lowest gap frame repeating the same samples). References with the
  // same samples count as one picture, as ffmpeg counts them.
  std::atomic<uint8_t> samplesOf;
  // Macroblock rows final in the frame or top field [0] and bottom field [1];
  // kAvcRowsComplete when all are. Written by the decoding context only.
  AvcProgress progress[2];
};

// The marking of one frame store in a view: which fields are short-term and
// long-term references, and the long-term index.
struct AvcRefMark {
  uint8_t shortRef;
  uint8_t longRef;
  uint8_t longTermIdx;
  uint8_t pad;
};

// A context's view of the decoded picture buffer: the marking of every store,
// the short-term list (most recent first), the long-term slots by
// LongTermFrameIdx, and the frame_num and picture-order-count state left by
// the previous picture. Plain data: a hand-over copies it whole.
struct AvcDpbView {
  AvcRefMark mark[kAvcMaxStores];
  uint8_t shortTerm[kAvcMaxRefFrames + 1];
  uint8_t longTerm[kAvcMaxRefFrames];
  uint8_t shortCount;
  uint8_t longCount;
  int32_t prevRefFrameNum;      // frame_num of the last reference picture; -1 before the first
  int32_t prevFrameNum;         // frame_num of the last picture
  int32_t prevFrameNumOffset;   // its FrameNumOffset
  int32_t prevPocMsb;           // of the last reference picture
  int32_t prevPocLsb;
};

// One reference list entry.
struct AvcRefSlot {
  AvcFrameStore* store;                 // never null: the substitute stands in for gaps
  uint8_t* luma;                        // sample (0, 0) of the referenced frame or field
  uint8_t* chroma;                      // pair (0, 0) of its interleaved chroma
  AvcProgress* progress;             // the counter of the referenced frame or field
  int32_t poc;
  int32_t picNum;                       // PicNum, or LongTermPicNum
  AvcPicId id;
  uint8_t structure;                    // 1 top, 2 bottom, 3 frame
  uint8_t longTerm;
  uint8_t missing;                      // the substitute
};

struct AvcMmcoOp {
  uint32_t op;                  // memory_management_control_operation
  uint32_t diffMinus1;          // difference_of_pic_nums_minus1 (1, 3)
  uint32_t longTermPicNum;      // (2)
  uint32_t longTermFrameIdx;    // (3, 6)
  uint32_t maxIdxPlus1;         // max_long_term_frame_idx_plus1 (4)
  int32_t picNumX;              // (1, 3): (CurrPicNum - diff - 1) mod MaxPicNum
};

struct AvcRefModOp {
  uint32_t idc;                 // modification_of_pic_nums_idc
  uint32_t value;               // abs_diff_pic_num_minus1 or long_term_pic_num
};

// The syntax of one slice header, as coded, with the values in effect where
// the syntax leaves them out (reference counts, weights).
struct AvcSliceHeader {
  uint8_t nalUnitType;
  uint8_t nalRefIdc;
  uint8_t sliceType;            // 0 P, 1 B, 2 I
  uint8_t fieldPic;
  uint8_t bottomField;
  uint8_t directSpatialMvPred;
  uint8_t numRefIdxOverride;
  uint8_t numRefIdxActive[2];   // in effect (value + 1)
  uint8_t refPicListModFlag[2];
  uint8_t refPicListModCount[2];
  uint8_t noOutputOfPriorPics;
  uint8_t longTermReference;
  uint8_t adaptiveRefPicMarking;
  uint8_t mmcoCount;
  uint8_t hasWeightTable;
  uint32_t firstMb;
  uint32_t sliceTypeCoded;      // 0..9 as coded
  uint32_t ppsId;
  int32_t frameNum;
  uint32_t idrPicId;
  int32_t pocLsb;
  int32_t deltaPocBottom;
  int32_t deltaPoc[2];
  uint32_t redundantPicCnt;
  uint32_t cabacInitIdc;
  int32_t sliceQpDelta;
  uint32_t disableDeblockingFilterIdc;
  int32_t sliceAlphaC0OffsetDiv2;
  int32_t sliceBetaOffsetDiv2;
  uint32_t lumaLog2WeightDenom;
  uint32_t chromaLog2WeightDenom;
  AvcRefModOp refPicListMod[2][kAvcMaxRefIdx + 1];
  AvcMmcoOp mmco[kAvcMaxMmcoOps];
  uint8_t lumaWeightFlag[2][kAvcMaxRefIdx];
  uint8_t chromaWeightFlag[2][kAvcMaxRefIdx];
  int16_t lumaWeight[2][kAvcMaxRefIdx];
  int16_t lumaOffset[2][kAvcMaxRefIdx];
  int16_t chromaWeight[2][kAvcMaxRefIdx][2];
  int16_t chromaOffset[2][kAvcMaxRefIdx][2];
};

// The picture being decoded, set up by its first slice.
struct AvcPicState {
  int32_t frameNum;             // -1 before the first slice of the access unit
  uint8_t idr;
  uint8_t nalRefIdc;
  uint8_t structure;            // of the current frame or field
  uint8_t fieldPic;             // the access unit is coded as fields
  uint8_t firstField;           // decoding the first field of a pair
  uint8_t topDecoded;
  uint8_t bottomDecoded;
  uint8_t hadMmco5;
  int32_t pocMsb;
  int32_t frameNumOffset;
  int32_t pocTop;
  int32_t pocBottom;
  int32_t poc;                  // of the current frame or field
  int32_t maxFrameNum;
  int32_t maxPicNum;
  int32_t currPicNum;
  int32_t lumaStride;           // P for a frame, 2P for a field
  int32_t sliceCount;           // slices of the current frame or field
  int32_t mbCount;              // macroblocks of the current frame or field
  int32_t pocLsb;
  // The marking of the current frame or field, fixed by its first slice.
  uint8_t adaptiveMarking;
  uint8_t longTermReference;
  uint8_t mmcoCount;
  AvcMmcoOp mmco[kAvcMaxMmcoOps];
};

// The state of the current slice derived from its header.
struct AvcSliceState {
  uint8_t type;                 // 0 P, 1 B, 2 I
  uint8_t listCount;
  uint8_t refCount[2];
  uint8_t deblock;              // the deblocking filter runs over this slice
  uint8_t qpVaries;             // a slice of the picture changed the QP
  uint8_t weighted;             // weighted prediction in use
  uint8_t listsBuiltType;       // slice type the initial lists were built for (0xFF none)
  uint8_t listsBuiltCount[2];
  int32_t sliceNum;             // index of the slice within its frame or field
  int32_t qp;
  int32_t qpCb;
  int32_t qpCr;
  int32_t lastQp;               // QP of the last macroblock decoded
  int32_t filterOffsetA;        // twice the coded offsets
  int32_t filterOffsetB;
  int16_t distScale[kAvcMaxRefIdx];   // temporal direct, per list-0 entry; 9999: no scaling
  uint8_t idToL0[256];                // temporal direct: the lowest list-0 index of each picture
                                      // identity, 0 for pictures not in list 0
};

// Caller memory handed out by a bump allocator, every area 64-byte aligned.
struct AvcWorkspace {
  uint8_t* base;
  size_t used;
  size_t capacity;
};

struct AvcDecoder;

struct AvcDecodeContext {
  // Macroblock-level state of the slice being decoded (its decoding thread only).
  int16_t* coeffs;                      // AvcCoeffBuffer: 384 levels, zero between macroblocks
  alignas(16) int16_t lumaDc[16];       // AvcLumaDcBlock of an Intra 16x16 macroblock
  alignas(16) uint8_t leftColumn[32];   // unfiltered right column of the macroblock on the left:
                                        // 16 luma samples, then 8 Cb/Cr pairs
  int8_t nnz[kAvcNnzSize];              // AvcNnzCache
  int8_t predModes[kAvcPredModeSize];   // AvcPredModeCache
  AvcMacroblock* mbRows[2];             // records of the current row [0] and the row above [1]
  uint8_t* lumaLines[2];                // unfiltered bottom lines: written by this row [0], of the row above [1]
  uint8_t* chromaLines[2];
  uint8_t* availRows[2];                // availability bytes: the slice's first row, the rows after it
  const uint8_t* availRow;              // the row in force
  AvcMacroblock* mb;                    // the current macroblock's record
  uint8_t* lumaDst;                     // its top-left luma sample
  uint8_t* chromaDst;                   // its top-left chroma byte
  int32_t mbX;
  int32_t mbY;                          // row within the frame or field
  int32_t sliceFirstX;
  int32_t sliceFirstY;
  int32_t skipRun;                      // -1: read the next mb_skip_run
  uint8_t transformAllowed;             // transform_size_8x8_flag may follow
  uint8_t mode16x16;                    // 0 DC, 1 horizontal, 2 vertical, 3 plane
  uint8_t lastMbDecoded;                // this slice decoded the picture's last macroblock
  int8_t leftEdgeNnz[4];                // luma counts of the left macroblock's right column, kept for
                                        // the deblocking of a slice edge (slices after the first)
  // Dequantisation of the running QP (AvcDec_SetQp): flat rows without scaling
  // matrices; with them the LevelScale tables of every list at its QP.
  const int16_t* flatScale[3];          // AvcFlatScale4x4 rows: luma, Cb, Cr
  const int16_t* flatScale8x8;          // AvcFlatScale8x8 row of the luma QP
  const int32_t* levelScale4x4[6];      // lists Intra Y, Cb, Cr, Inter Y, Cb, Cr
  const int32_t* levelScale8x8[2];      // Intra Y, Inter Y
  AvcIntraSet intra;                    // the context's intra prediction kernels
  // Inter prediction (P and B slices).
  alignas(16) AvcMotionCache motion;
  AvcInterSet inter;
  uint64_t usedStores;                  // frame stores this picture predicted from (bit = index)
  AvcCabacState cabac;                  // the arithmetic mode
  AvcDeblockState deblock;              // deblocking: thresholds, motion comparison kernels

  // Links.
  AvcDecoder* decoder;
  int32_t index;
  int32_t nextIndex;
  int32_t contextCount;
  AvcTurn parseTurn;
  AvcTurn deliveryTurn;
  std::atomic<int32_t> abort;
  int32_t turnPassed;
  int32_t markingApplied;       // the first field's marking is in this view
  uint8_t deblockBSlices;       // per-job copy of the decoder's switch
  int32_t controlWord;          // per-job copy
  uint64_t jobSeq;              // access units queued before this context's job

  // The unit being parsed, and the rest of the access unit after it.
  NalBits bits;
  uint8_t* auRest;
  size_t auRestLength;

  // Geometry: width and height rounded to 16, padded row length P.
  int32_t width;
  int32_t height;
  int32_t padStride;
  int32_t mbWidth;
  int32_t mbHeight;
  int32_t sliceRing;            // entries per parity of a frame store's slice identities
  int32_t maxRefFrames;
  AvcWorkspace work;
  const AvcKernelTable* kernels;

  // Parameter sets.
  AvcParamSets params;
  AvcSps spsScratch;
  AvcPps ppsScratch;
  const AvcSps* sps;            // active
  const AvcPps* pps;

  // The current picture and slice.
  AvcSliceHeader sh;
  AvcSliceState slice;
  AvcPicState pic;
  AvcFrameStore* cur;
  int32_t slicesSeen;           // slices of this access unit taken for decoding
  int32_t mbDecoded;            // macroblocks decoded in this access unit
  int32_t sliceEndMb;           // where the current slice's data ends (as far as known)
  uint8_t pictureState;         // 1 a slice ended inside the picture, 2 at its last macroblock
  uint8_t damaged;

  // The decoded picture buffer as this picture sees it, and its lists.
  AvcDpbView view;
  AvcRefSlot initList[2][kAvcMaxRefIdx + 1];
  AvcRefSlot list[2][kAvcMaxRefIdx + 1];

  // Private picture data (collected while the control word is set).
  uint8_t* privateData1;
  uint32_t privateSize1;
  uint32_t privateCount1;
  uint8_t* privateData2;
  uint32_t privateSize2;
  uint32_t privateCount2;

  AvcPictureCallback callback;
  void* callbackUser;

  AvcWeightTables weights;              // weighted prediction of the current slice
};

// Decodes the macroblocks of the current slice: sets pictureState, counts
// mbDecoded, publishes row progress. Returns 1, 0x80000005, 0x80000007 or a
// macroblock failure code.
typedef media::Result (*AvcSliceDataFn)(AvcDecodeContext* ctx);
// Sees every slice after its header (and the hand-over) on the worker thread.
typedef void (*AvcSliceObserver)(const AvcDecodeContext* ctx, void* user);

struct AvcDecoder {
  int32_t contextCount;
  int32_t nextContext;
  std::atomic<int32_t> controlWord;
  int32_t deblockBSlices;       // B slices run the deblocking filter
  int32_t keepDamaged;
  int32_t width;
  int32_t height;
  int32_t maxRefFrames;
  int32_t threadCount;
  AvcFrameStore* stores;        // storeCount stores, then the substitute
  int32_t storeCount;
  AvcFrameStore* substitute;
  AvcDecodeContext* contexts[kAvcMaxContexts];
  AvcWorkerPool pool;
  const AvcKernelTable* kernels;
  std::atomic<uint32_t> paramStamp;
  uint64_t submitted;           // access units queued (caller thread, under the pool lock)
  std::atomic<uint64_t> delivered;
  AvcProgress deliveries;       // raised after each delivery has freed its stores
  AvcSliceDataFn sliceData;
  AvcSliceObserver observer;
  void* observerUser;
  uint32_t limitMiB;            // the memory budget given at creation (0: the default)
  int64_t planeArea;            // luma samples of the caller's output planes (the created size)
  // The frame stores and the contexts' buffers of a sequence whose size or
  // reference count the caller's blocks were not made for (null before).
  void* ownRegion;
  size_t ownSize;
  // The substitute's samples are made when a missing reference first needs them.
  std::mutex substituteLock;
  std::atomic<uint8_t> substituteMade;
};

// --- Sequences of another size -------------------------------------------------
// Whether the decoder's stores and buffers hold the pictures of the SPS (its
// size, at most its reference frames).
bool AvcDec_SpsFits(const AvcDecodeContext* ctx, const AvcSps* sps);
// At an IDR picture's first slice whose SPS does not fit (parse turn): waits
// until every earlier access unit has been delivered, then makes the frame
// stores and every context's buffers anew for the active SPS, in memory of
// the decoder's own, and forgets the references. kOk, kErrStream (beyond the
// limits or the memory budget, or no memory) or kErrAborted.
media::Result AvcDec_ChangeGeometry(AvcDecodeContext* ctx);
// Fills the substitute's planes (grey) and motion (none) once per size;
// called before a slice reads a missing reference.
void AvcDec_MakeSubstitute(AvcDecoder* dec);

// --- Parameter sets in a context (parse turn) ------------------------------
// kOk accepted, kErrStream refused. The PPS must name a known SPS.
media::Result AvcDec_ParseSps(AvcDecodeContext* ctx);
media::Result AvcDec_ParsePps(AvcDecodeContext* ctx);

// --- Slice header and reference lists ---------------------------------------
// Phase one: the header fields up to redundant_pic_cnt into ctx->sh, with no
// side effect on the context's state. kOk, or kErrStream when the slice is
// refused.
media::Result AvcDec_ParseSliceHeaderStart(AvcDecodeContext* ctx);
// Phase two: the rest of the header, picture set-up, lists, weights, marking
// syntax and QP. kOk accepted, kErrStream refused.
media::Result AvcDec_ParseSliceHeader(AvcDecodeContext* ctx);
media::Result AvcDec_InitRefLists(AvcDecodeContext* ctx);
// QP += delta (mod 52), with the chroma QPs.
void AvcDec_SetQp(AvcDecodeContext* ctx, int32_t delta);
// A list entry for frame store s as a frame or field reference of the
// current picture.
void AvcRef_MakeSlot(const AvcDecodeContext* ctx, int store, uint8_t structure, uint8_t longTerm,
                     int32_t picNum, AvcRefSlot* slot);
void AvcRef_MakeSubstitute(const AvcDecodeContext* ctx, AvcRefSlot* slot);

// --- Decoded picture buffer -------------------------------------------------
// Clears a frame store's per-macroblock arrays the first time it is used, so
// a decoder commits only the memory of the pictures a stream needs (the
// planes are written as rows are decoded); AvcFs_ClearPlanes clears the
// planes too, for a picture that is not decoded (a frame_num gap).
void AvcFs_Prepare(AvcFrameStore* fs);
void AvcFs_ClearPlanes(AvcFrameStore* fs);
// Takes a free frame store (parse turn). Null when the context aborts, or
// when no store can ever become free (every earlier access unit delivered).
AvcFrameStore* AvcDpb_GetFreeFrame(AvcDecodeContext* ctx);
void AvcDpb_ResetPicture(AvcFrameStore* store);
// Store s is about to be freed: the gap frames that repeat its samples name
// the lowest of them instead, so that a picture decoded into s later does
// not count as the same picture as they do.
void AvcDpb_ForgetSamples(AvcDecoder* dec, int s);
// Marks the fields in mask of store s as unused for reference in the view;
// a store left without references is stamped for release by context stamp - 1
// unless it is the picture being decoded.
void AvcDpb_Unmark(AvcDecodeContext* ctx, AvcDpbView* view, int s, uint8_t mask, int32_t stamp);
void AvcDpb_UnmarkAll(AvcDecodeContext* ctx, AvcDpbView* view, int32_t stamp);
// FrameNumWrap of store s for the current picture.
int32_t AvcDpb_FrameNumWrap(const AvcDecodeContext* ctx, int s);
// Gives the view and the parameter sets to the next context with the current
// picture's marking applied, and passes the parse turn. kOk, kErrStream (a
// marking that cannot be applied) or kDamaged (a picture marked twice).
media::Result AvcDpb_HandOver(AvcDecodeContext* ctx);
// Passes the parse turn for an access unit without a picture.
void AvcDpb_PassTurn(AvcDecodeContext* ctx);
// Applies the completed first field's marking in the context's own view.
media::Result AvcDpb_MarkFirstField(AvcDecodeContext* ctx);
// Inserts the frames of a frame_num gap (at most max_num_ref_frames, the
// last ones), each a copy of the newest short-term reference (sharing its
// samplesOf) and marked corrupt. kOk to go on with the slice; kErrStream when no store is free,
// kErrAborted when the context aborts.
media::Result AvcDpb_FillFrameNumGap(AvcDecodeContext* ctx);
// Frees the stores stamped for release by this context (delivery turn).
void AvcDpb_ReleaseStamped(AvcDecodeContext* ctx);
// Picture order counts of the current picture (first slice of a frame or field).
void AvcDec_ComputePoc(AvcDecodeContext* ctx);
// Waits until a row-progress counter has reached rows (kAvcRowsComplete
// passes every wait). Returns false when the context aborts first, so a
// progress update that never comes cannot hold a worker forever.
bool AvcDec_WaitRows(const AvcDecodeContext* ctx, AvcProgress* counter, uint32_t rows);

// --- Slices and access units ------------------------------------------------
// kOk, kDamaged (the slice's picture leaves damaged), kErrStream (decoding
// ends) or kErrAborted.
media::Result AvcDec_DecodeSlice(AvcDecodeContext* ctx);
// The macroblock layer of a slice (installed by default).
media::Result AvcDec_DecodeSliceData(AvcDecodeContext* ctx);
// Headers only: counts the slice's macroblocks as decoded without parsing
// them and publishes its rows, so parsing, marking and delivery run as they
// would. For tests and tools.
media::Result AvcDec_SkipSliceData(AvcDecodeContext* ctx);
// Installs the slice-data routine (null: the default) and a slice observer.
void AvcDec_SetSliceDataHandler(AvcDecoder* decoder, AvcSliceDataFn fn);
void AvcDec_SetSliceObserver(AvcDecoder* decoder, AvcSliceObserver fn, void* user);
// The decode job of the worker pool.
media::Result AvcDec_DecodeJob(void* decoder, void* io, int32_t index);
// The exported code of a result: the one mapping between the results inside
// the decoder and the codes of avcdec.h. kErrStream is a failed decode
// (AVCDEC_ERR_DECODE), except for a sequence set's information, where it is
// a set the standard does not allow (AVCDEC_ERR_DAMAGED).
enum class AvcCall { kCommon, kStreamInfo };
int32_t AvcDec_ExportedCode(media::Result result, AvcCall call = AvcCall::kCommon);

// --- Macroblocks and rows ----------------------------------------------------
// Prepares the slice's macroblocks: kOk, or kErrStream when the slice must be
// refused.
media::Result AvcDec_InitSliceDecoding(AvcDecodeContext* ctx);
// Decodes the macroblock at column x, row y (within the field for field
// pictures): kOk, or kDamaged when it is refused or read more than 64 bits
// past the slice data.
media::Result AvcDec_DecodeMacroblock(AvcDecodeContext* ctx, int32_t x, int32_t y);
// Prediction, residual, saved border lines and deblocking of the parsed
// macroblock, into the current picture.
void AvcDec_ReconstructMacroblock(AvcDecodeContext* ctx, int16_t* coeffs);
// The availability words of the 4x4 blocks for a macroblock availability
// byte: one word per block row, a 4-bit field per block column.
const uint32_t* AvcDec_BlockAvailability(uint8_t avail);
// After the loop has left row y at column x (the width when the row is
// complete): extends the borders of the row above, publishes y.
void AvcDec_PadReferenceRow(AvcDecodeContext* ctx, int32_t x, int32_t y);
// After a slice that decoded the picture's last macroblock: the last row's
// sides, the bottom border, and the counter set to complete.
void AvcDec_PadReferenceBottom(AvcDecodeContext* ctx);
// Before the macroblocks of a row that starts at column x.
void AvcDec_SwapRowBuffers(AvcDecodeContext* ctx, int32_t x);
// Waits until the picture of a reference entry has published the current
// macroblock row (the counter of its parity for field pictures). False when
// the context aborts first.
bool AvcDec_WaitColocatedRow(AvcDecodeContext* ctx, const AvcRefSlot* entry);

// --- Private picture data (collected in I slices while the control word is set)
// Appends the syndromes of the chroma AC level parities (4 bytes).
void AvcMark_CollectCoeffParity(AvcDecodeContext* ctx, const int16_t* chroma);
// Appends one byte from the intra 4x4 modes of an I_NxN macroblock that is
// neither in the first row nor in the first column; modes points at the
// current macroblock's first cache entry.
void AvcMark_CollectModeParity(AvcDecodeContext* ctx, const int8_t* modes);

// Sample (0, 0) of frame store s's frame (structure 3) or field.
uint8_t* AvcFs_LumaOrigin(const AvcFrameStore* fs, int padStride, uint8_t structure);
uint8_t* AvcFs_ChromaOrigin(const AvcFrameStore* fs, int padStride, uint8_t structure);
// The reference identities of slice `slice` of the frame or field `parity`.
inline AvcSliceRefIds& AvcFs_SliceRefIds(const AvcFrameStore* fs, int32_t ring, int parity, uint32_t slice) {
  return fs->refIds[parity * ring + static_cast<int32_t>(slice & static_cast<uint32_t>(ring - 1))];
}

#endif  // MEDIA_AVC_AVC_DECODER_H
