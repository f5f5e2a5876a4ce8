// The encoder's internal records: the context that lives in the caller's
// block, the bit writer, the rate control, the kernel table and the calls the
// encoder's source files share.
#ifndef MEDIA_AVCENC_AVCENC_INTERNAL_H
#define MEDIA_AVCENC_AVCENC_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "avc/avc_dsp.h"
#include "avcenc.h"

struct AvcEncContext;

namespace media {

// --- Bit writer --------------------------------------------------------------

// Up to 32 pending bits, left-aligned in the cache, stored four bytes at a
// time. No byte is ever stored at or beyond `limit` (the end of the caller's
// buffer); a store that would reach it is dropped and `overflow` set, while
// the write pointer keeps counting, so the slice end sees the overflow.
struct AvcEncBitWriter {
  int32_t bitCount;
  uint32_t cache;
  uint8_t* end;     // end of the usable output area
  uint8_t* ptr;     // next byte to write
  int32_t reserve;  // framing bytes in front of each NAL unit: 4 or 20
  uint8_t* nalStart;
  uint8_t* limit;   // the caller's buffer end
  int32_t overflow;
};

void AvcEnc_PutBits(AvcEncBitWriter* w, uint32_t value, int n);
void AvcEnc_WriteUe(AvcEncBitWriter* w, uint32_t v);
void AvcEnc_SeCode(int32_t v, int* length, uint32_t* code);
void AvcEnc_WriteSe(AvcEncBitWriter* w, int32_t v);
void AvcEnc_EndNal(AvcEncBitWriter* w);
void AvcEnc_AlignWithOnes(AvcEncBitWriter* w);
void AvcEnc_BeginNal(AvcEncBitWriter* w, int nalUnitType, int nalRefIdc);
// Emulation prevention over the payload of the open NAL unit (after its header
// byte); false when the grown unit does not fit the buffer.
bool AvcEnc_InsertEmulationPrevention(AvcEncBitWriter* w);
// Emulation prevention, then the framing in front of the header byte; returns
// the unit's size with its framing (0 after an overflow).
uint32_t AvcEnc_FrameStartCode(AvcEncBitWriter* w);
uint32_t AvcEnc_FramePrivateHeader(AvcEncBitWriter* w);

// --- Arithmetic coder --------------------------------------------------------

// The binary arithmetic coder of the CABAC mode, byte-oriented: `low` keeps
// the coder's 10-bit low register with `queue` + 1 not yet output bits above
// it; a byte leaves as soon as eight of them are complete. Bytes of 0xFF wait
// (`outstanding`) while a later carry may still turn them into 0x00. The
// context states use the decoder's form, (pStateIdx << 1) | valMPS, so both
// share one set of tables. Nothing is written at or beyond `end`; a byte that
// would be is dropped and `overflow` set.
constexpr int kAvcEncCabacContexts = 460;

struct AvcEncCabac {
  uint32_t low;
  int32_t range;
  int32_t queue;
  int32_t outstanding;
  uint8_t* start;
  uint8_t* ptr;
  uint8_t* end;
  int32_t overflow;
  uint32_t bins;  // bins coded in the slice (the cabac_zero_word rule)
  uint8_t states[kAvcEncCabacContexts];
};

// Context states for a slice: I slices (intraSlice non-zero) from the I
// table, else from the table of cabacInitIdc; qp is the H.264 slice QP.
void AvcEncCabac_InitContexts(AvcEncCabac* e, int intraSlice, int qp, int cabacInitIdc);
void AvcEncCabac_Start(AvcEncCabac* e, uint8_t* at, uint8_t* end);
void AvcEncCabac_EncodeDecision(AvcEncCabac* e, int ctxIdx, int bin);
void AvcEncCabac_EncodeBypass(AvcEncCabac* e, int bin);
void AvcEncCabac_EncodeTerminate(AvcEncCabac* e, int bin);
// After a terminating bin of 1: the last bits, whose final one is the stop
// bit of the slice data, and the withheld bytes.
void AvcEncCabac_Flush(AvcEncCabac* e);
// The k-th order Exp-Golomb suffix of UEGk binarisations in bypass bins.
void AvcEncCabac_EncodeExpGolombBypass(AvcEncCabac* e, int k, uint32_t value);

// --- Rate control ------------------------------------------------------------

struct AvcEncRateControl {
  int32_t mode;
  int32_t idrInterval;
  int32_t idrShare;
  int32_t bFrames;
  int32_t lastIdrBytes;
  int32_t lastIdrQp;
  int32_t maxQp;
  int32_t minQpBound;
  int32_t minQp;
  int32_t qp;
  float frameRate;
  int32_t byteRate;
  float avgBytes;
  float fullness;
  float frameTime;
  float pTime;
  float bufferSeconds;
  float upper;
  float lower;
  float target;
  int32_t budget;
  float complexity;
  float correction;
  // The last picture was coded at the highest QP its kind may take
  // (atCeiling), and after it the rate buffer lies below its lower mark
  // (rateLimited): the content needs more than the bit rate.
  int32_t atCeiling;
  int32_t rateLimited;
};

// The rate-buffer length and QP bounds from the parameters and padded sizes.
void AvcEncRc_Bounds(AvcEncRateControl* rc, const AvcEncParam* p, uint32_t paddedW, uint32_t paddedFullH,
                     int32_t* classQp);
int32_t AvcEncRc_Init(AvcEncRateControl* rc, const AvcEncParam* p, uint32_t paddedW, uint32_t paddedFullH);
int32_t AvcEncRc_StartPicture(AvcEncRateControl* rc, int kind);
void AvcEncRc_EndPicture(AvcEncRateControl* rc, int32_t bytes, int kind);
int32_t AvcEncRc_OnOverflow(AvcEncRateControl* rc);

// --- Kernels -----------------------------------------------------------------

// Quantiser values of one QP (H.264 scale).
struct AvcEncQuant {
  int32_t div6;
  int32_t mod6;
  int32_t qbits;
  int32_t f;  // rounding offset
};

// The table of a processor tier: the encoder's own block-matching and
// motion-compensation kernels, and the decoder's kernels its reconstruction
// runs (the decoder's table of the same tier and its pixel loop filter), so
// that the pictures it keeps are the ones a decoder makes. Blocks held in
// buffers are 16 bytes a row; planes are a pointer at the block's top-left
// sample and a stride.
struct AvcEncKernelTable {
  // Block matching. src is a 16x16 block held in a buffer (16 bytes a row);
  // ref points into a padded reference plane of the given stride. The caller
  // keeps every sample read inside the padding (16x16 kernels read ref[-2]
  // .. ref[18] across and 2 rows above to 3 rows below for the half samples).
  // SAD of src against the 16x16 block at ref (below 65536).
  uint32_t (*sad16)(const uint8_t* src, const uint8_t* ref, int stride);
  // SADs at the four neighbours of ref, in this order: one row down, one
  // sample right, one row up, one sample left.
  void (*sad16x4)(const uint8_t* src, const uint8_t* ref, uint32_t* out, int stride);
  // SAD of src against the rounded average (a + b + 1) >> 1 of two blocks.
  uint32_t (*sad16Avg)(const uint8_t* src, const uint8_t* a, const uint8_t* b);
  // The half-sample blocks (6-tap filter) half a sample left and right of
  // the integer position ref (horizontal) or above and below it (vertical).
  void (*halfH)(const uint8_t* ref, uint8_t* left, uint8_t* right, int stride);
  void (*halfV)(const uint8_t* ref, uint8_t* up, uint8_t* down, int stride);
  // The 16x16 block at ref copied into a buffer.
  void (*copy16)(const uint8_t* ref, uint8_t* out, int stride);

  // Motion compensation. The 16x16 luma prediction of the block at ref (the
  // macroblock's position in the padded plane) moved by (mvx, mvy) quarter
  // samples; it reads 2 samples before to 3 after the moved block.
  void (*mcLuma16)(uint8_t* out, const uint8_t* ref, int mvx, int mvy, int stride);
  // The 8x8 chroma prediction of the block at ref moved by (mvx, mvy) eighth
  // samples; it reads one column and one row beyond the moved block.
  void (*mcChroma8)(uint8_t* out, const uint8_t* ref, int mvx, int mvy, int stride);
  // (a + b + 1) >> 1 of two 16x16 blocks.
  void (*avg16)(uint8_t* out, const uint8_t* a, const uint8_t* b);
  // A 16x16 block written into a plane.
  void (*put16)(const uint8_t* block, uint8_t* dst, int stride);

  // Reconstruction: the decoder's residual kernels (inverse transforms with
  // flat scaling) and coefficient strengths, of the same tier.
  AvcKernelTable decoder;
  // The decoder's loop filter of one macroblock (Cb and Cr interleaved in
  // one plane with the luma stride).
  void (*deblockPixels)(uint8_t* luma, uint8_t* chroma, int32_t stride, const uint8_t* bs,
                        const AvcEdgeParamSet* params);
};

// Fills the block-matching and motion-compensation slots for the processor
// features (STUDIO_CPU_* bits): the plain members first, then the SSE2 ones
// where the word has SSE2. Used by the table and by the kernel tests.
void AvcEnc_FillMotionKernels(AvcEncKernelTable* t, uint32_t features);
void AvcEnc_FillMotionKernelsSse2(AvcEncKernelTable* t);
// Fills a whole table for a feature word.
void AvcEnc_FillKernels(AvcEncKernelTable* t, uint32_t features);
// The table of a feature word (StudioCpu_Features(): the processor's features
// under the tier mask). One table per tier, each filled once and never
// rewritten; an encoder keeps the one of the mask at its creation.
const AvcEncKernelTable* AvcEnc_KernelsFor(uint32_t features);
// The encoder's feature mask, from the layer's one probe: MMX (1), SSE (2)
// and SSE2 (4) under the tier mask, and 3DNow! (kAvcEncCpu3dnow, from CPUID
// leaf 0x80000001) as the processor reports it: no kernel tier stands for
// it, so no tier mask hides it.
constexpr uint32_t kAvcEncCpu3dnow = 8;
uint32_t AvcEnc_ProbeCpu(void);

// Quantisation of one coefficient.
int16_t AvcEnc_Quantise(int32_t c, int32_t mf, int32_t f, int32_t shift);
extern const int32_t kAvcEncMf[6][3];  // forward multipliers: both even, both odd, mixed positions
int AvcEnc_PositionClass(int index);   // 0 both even, 1 both odd, 2 mixed (index 4x + y)
void AvcEnc_Forward4x4(const int32_t* residual /* 16, row-major */, int32_t* coef /* column-major */);

// Coefficients are stored column by column (coefficient (x, y) at 4x + y),
// as the decoder's residual kernels take them.
// Levels (16) of one 4x4 block against its prediction.
void AvcEnc_Quantise4x4(const AvcEncQuant* q, const uint8_t* src, int srcStride, const uint8_t* pred,
                        int predStride, int16_t* levels);
// Intra 16x16 levels of a source and a prediction held in buffers: 16 DC
// levels (block (x, y) at 4x + y) and 16 x 16 AC levels (blocks in raster
// order, value 0 of each 0).
void AvcEnc_QuantiseIntra16(const AvcEncQuant* q, const uint8_t* src, const uint8_t* pred, int16_t* dc,
                            int16_t* ac);
// Chroma levels of one 8x8 component: the prediction is that component's
// samples in an interleaved Cb/Cr block of 16 bytes a row. DC levels (4, the
// blocks in raster order), AC levels (4 x 16, value 0 of each 0; all dropped
// when they are too few to pay); returns the chroma pattern so far.
int AvcEnc_QuantiseChroma(const AvcEncQuant* q, const uint8_t* src, int srcStride, const uint8_t* pred,
                          int16_t* dc, int16_t* ac, int patternSoFar);

// Intra decisions on the reconstructed plane (p: the block's top-left sample).
// 16x16: copies the source block into src (256 bytes), builds the
// predictions vertical, horizontal, DC, plane into pred (4 x 256) and returns
// the chosen mode (0..3) with its cost.
int AvcEnc_Intra16Decide(const AvcEncKernelTable* k, const uint8_t* p, int stride, int up, int left, int lambda,
                         int tryPlane, uint8_t* src, uint8_t* pred, int32_t* cost);
// 4x4, neighbours `have` (bit 0 upper, bit 1 left, at least one): the mode
// (0..2) with its cost.
int AvcEnc_Intra4x4Decide(const uint8_t* p, int stride, int have, int lambda, int predMode, int32_t* cost);
// The 4x4 prediction of mode into pred (4 bytes a row); DC where the mode's
// neighbours are missing.
void AvcEnc_Intra4x4Predict(const uint8_t* p, int stride, int have, int mode, uint8_t* pred);

// --- Context -----------------------------------------------------------------

struct AvcEncRefSet {
  uint8_t* luma[2];
  uint8_t* cb[2];
  uint8_t* cr[2];
  uint8_t* saved[3];
  int16_t* motion;  // 2 components per macroblock
  uint8_t* flags;   // per macroblock: 0 inter, 255 intra
};

// The decision of one macroblock: what the macroblock writers (the
// variable-length-code one and the arithmetic one) code for it, and what
// later macroblocks, the loop filter and the next picture read of it. Both
// writers read this one record; the macroblock being written also has its
// coefficient lists and intra 4x4 mode codes in the context (see
// AvcEncContext: runLevels, scratch, modeCodes).
struct AvcEncMbRecord {
  uint16_t kind;           // kMbPSkip, kMbP16x16, kMbINxN or kMbI16x16
  uint16_t codedFlags;     // bit 4y + x: luma 4x4 block (x, y) has levels (AC levels with I_16x16)
  int32_t cbp;             // coded_block_pattern: luma bits 0..3 (8x8 blocks), plus 16 x chroma 0..2
  int16_t mvd[4];          // [0], [1]: mvd of the 16x16 partition, quarter samples; [2], [3] 0
  int16_t mv[2];           // the partition's vector (P_Skip's too), quarter samples; 0 for intra
  int8_t refIdx;           // 0 for inter macroblocks (one reference picture), -1 for intra
  uint8_t intra16Mode;     // I_16x16: prediction mode 0..3
  uint8_t chromaPredMode;  // intra_chroma_pred_mode of intra macroblocks: 0 (DC)
  uint8_t lumaDcCoded;     // I_16x16: the luma DC block has levels
  uint16_t chromaCoded;    // bit 0 Cb DC, bit 1 Cr DC, bits 2..5 Cb AC blocks 0..3, bits 6..9 Cr AC blocks 0..3
  int8_t qpDelta;          // mb_qp_delta: 0 (one QP per picture)
  uint8_t reserved;
};

enum { kMbPSkip = 0, kMbP16x16 = 1, kMbINxN = 9, kMbI16x16 = 15 };

// The macroblock writer of a slice: the variable-length-code writer, or the
// arithmetic one. beginSliceData runs after the slice header, macroblock for
// every macroblock in coding order (P_Skip ones included: the first writer
// counts them into mb_skip_run), finishSlice ends the slice data, closes and
// frames the NAL unit and returns its framed size (0 after an overflow).
struct AvcEncMbWriter {
  void (*beginSliceData)(AvcEncContext* c);
  void (*macroblock)(AvcEncContext* c);
  uint32_t (*finishSlice)(AvcEncContext* c);
};

}  // namespace media

// The context, in the caller's block: the type behind the interface's handle,
// so it carries the C interface's global name.
struct AvcEncContext {
  // Stream identity.
  int32_t profileIdc, levelIdc, preset;
  int32_t constraintSet3;  // level 1b: level_idc 11 with constraint_set3_flag in every SPS
  // Picture counters.
  uint32_t codedCounter, pictureCounter;
  int32_t idr, displayIndex, sliceType, qp;
  uint32_t idrCount;  // IDR pictures coded: idr_pic_id alternates with it
  // Geometry.
  uint32_t width, height, W, H, mbW, mbH, n;
  uint32_t frameH;  // padded height of the coded frame (2H with field coding)
  int32_t mbX, mbY;
  // Macroblock state.
  int32_t skipRun, cbp, lambda, mode16;
  int32_t bFrames;
  // NAL bookkeeping of the current call.
  uint32_t byteTotal, nalCount[3], nalSize[3][8];
  // Field state.
  int32_t frameMbsOnly, fieldCoding, structure, secondFieldMarker, adaptiveField;
  const uint8_t* scan;
  int32_t searchRangeX, searchRangeY;
  uint32_t flags;
  media::AvcEncQuant lumaQ, chromaQ;
  media::AvcEncBitWriter bw;
  media::AvcEncRateControl rc;
  // Buffers.
  media::AvcEncMbRecord* mbs;
  uint8_t* rowA;  // macroblock-row buffers (24 bytes per macroblock, 24 bytes of 0xFF in front)
  uint8_t* rowB;
  // The current macroblock's run-level lists: each list holds its non-zero
  // levels in scan order, ended by a 0 level, and after them (at +18, or +5
  // for the chroma DC lists) the run of zero levels in front of each level.
  // runLevels: 24 lists of 36 entries, luma blocks 0..15 in coding order
  // (AC from scan position 1 with I_16x16), then Cb AC 0..3, Cr AC 0..3.
  int16_t* runLevels;
  // DC lists: Cb at 0 (levels 0..4, runs at +5), Cr at 10 (the same), the
  // I_16x16 luma DC at 20 (levels, runs at +18).
  int16_t* scratch;
  uint8_t* modeMap;    // one byte per 4x4 block, stride W / 4
  uint16_t* mvCost;
  uint32_t* mbWords[2];
  uint8_t* mbBytes[2];
  uint8_t* work;       // the picture being coded: luma W x H, Cb, Cr (W/2 x H/2 each)
  uint8_t* fieldFrame; // with field coding: the frame of both coded fields, W x 2H x 3/2
  // With field coding of a picture whose height rounded up to 16 (the rows
  // the caller gives, inputH) is an odd number of macroblock rows: the
  // caller's picture extended to W x frameH, each field's last given row
  // repeated, so that both fields have whole macroblock rows (else null).
  uint8_t* padSource;
  uint32_t inputH;
  uint8_t *recY, *recCb, *recCr;  // planes of the coded picture (in work)
  size_t carveOffset;
  size_t memSize;
  uint8_t* memBase;
  media::AvcEncRefSet refs[2];
  media::AvcEncRefSet* ref;
  int32_t haveReconstruction;
  // The layered reference mode: its flag, the nal_ref_idc of the picture
  // being coded and the buffer toggle of the non-reference pictures.
  int32_t layeredRef, nalRefIdc, toggle;
  // Layered mode: the last coded picture's reconstruction (frame or both
  // fields, W x frameH luma then the chroma planes), since a non-reference
  // picture is kept in no reference slot.
  uint8_t* shown;
  // Layered fields: the reference fields a decoder holds as marked (frame_num
  // << 1 | bottom), after the last coded picture (refFields) and while the
  // current one is coded (refFieldsNow), so that a marking command never
  // names a field that is no longer a reference.
  uint16_t refFields[12], refFieldsNow[12];
  int32_t refFieldCount, refFieldCountNow;
  int32_t cabac, cabacInitIdc;
  // The current macroblock's intra 4x4 mode codes in coding order: 0xFF the
  // predicted mode, else rem_intra4x4_pred_mode.
  uint8_t modeCodes[16];
  // The macroblock writer in use (set at creation from the cabac parameter).
  const media::AvcEncMbWriter* writer;
  // The kernel table of the tier mask at creation.
  const media::AvcEncKernelTable* kernels;
  // Motion: the current macroblock's search window (integer vectors,
  // exclusive limits: left < x < right, top < y < bottom), the level's
  // vertical vector range in integer samples, the reference planes of the
  // slice (their sample (0, 0) in the padded planes: luma stride W + 32,
  // chroma W / 2 + 16), the vector cost table of the picture's QP
  // (mvCost[4096 + d], d = -4096 .. 4096 quarter samples) and its two views
  // around the current predictor.
  int32_t winLeft, winRight, winTop, winBottom;
  int32_t maxVmv;
  const uint8_t *refY, *refCb, *refCr;
  const uint16_t *mvCostX, *mvCostY;
  uint32_t (*frameNal)(media::AvcEncBitWriter* w);
  media::AvcEncCabac cabacCoder;
};

namespace media {

using ::AvcEncContext;


// Parameter sets, delimiter, slice header (avcenc_bits.cpp).
void AvcEnc_WriteHeaderNals(AvcEncContext* c);
int AvcEnc_WriteSliceHeader(AvcEncContext* c, AvcEncBitWriter* w);
// Layered fields: the coded field joins the reference fields held (after the
// sliding window unless `adaptive`; an IDR field replaces them all).
void AvcEnc_MarkCodedField(AvcEncContext* c, bool adaptive);
void AvcEnc_WriteSps(AvcEncContext* c, AvcEncBitWriter* w);
void AvcEnc_WritePps(AvcEncContext* c, AvcEncBitWriter* w);
// Records a framed unit of `size` bytes in the call's NAL list.
void AvcEnc_ListNal(AvcEncContext* c, uint32_t size);

// CAVLC macroblock writer (avcenc_cavlc.cpp).
extern const AvcEncMbWriter kAvcEncCavlcWriter;
void AvcEnc_WriteMacroblock(AvcEncContext* c);
void AvcEnc_WriteResidualBlockCavlc(AvcEncBitWriter* w, const int16_t* list, int listLen, int maxNumCoeff, int nC);

// Motion vector prediction and motion search (avcenc_motion.cpp).
// The code length of a motion vector difference (quarter samples) in
// signed Exp-Golomb code: 1 for 0, 3 for +-1, ..., 23 up to +-2047; 0 from
// +-2048 on.
int AvcEnc_MvdBits(int d);
// Fills the context's vector cost table for its lambda.
void AvcEnc_FillMvCost(AvcEncContext* c);
// The 16x16 vector predictor of the current macroblock (clause 8.4.1.3 for
// reference index 0) from the motion field and flags of the reference set
// in use; writes it to pred[2] (quarter samples).
void AvcEnc_PredictMv(const AvcEncContext* c, int16_t* pred);
// The search window of the macroblock at (mbX, mbY) into the context.
void AvcEnc_SetWindow(AvcEncContext* c);
// The whole search for the 16x16 source block src (16 bytes a row): the
// vector (quarter samples) into mv, the predictor into pred; returns the
// cost, or 0x40000000 when the search gives up in favour of intra.
int32_t AvcEnc_MotionSearch(AvcEncContext* c, const uint8_t* src, int16_t* pred, int16_t* mv, int32_t intraCost);

// CABAC macroblock writer (avcenc_cabac_mb.cpp).
extern const AvcEncMbWriter kAvcEncCabacWriter;
// One motion vector difference component: base 40 (x) or 47 (y), the sum of
// the neighbours' absolute differences of the same component.
void AvcEnc_WriteMvdCabac(AvcEncCabac* e, int base, int neighbourSum, int mvd);

// Level choice (avcenc.cpp): the level the picture's macroblock count names
// (and, for pictures up to 396 macroblocks, its bit and frame rate), raised
// to the first level whose macroblock rate, bit rate and picture buffer take
// the stream. refFrames: num_ref_frames of the stream.
int32_t AvcEnc_ChooseLevel(uint32_t width, uint32_t height, uint32_t bitRate, float frameRate,
                           uint32_t refFrames = 1);

}  // namespace media

#endif  // MEDIA_AVCENC_AVCENC_INTERNAL_H
