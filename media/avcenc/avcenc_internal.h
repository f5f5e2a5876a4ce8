// The encoder's internal records: the context that lives in the caller's
// block, the bit writer, the rate control, the kernel table and the calls the
// encoder's source files share.
#ifndef MEDIA_AVCENC_AVCENC_INTERNAL_H
#define MEDIA_AVCENC_AVCENC_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "avcenc.h"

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
// byte); returns 0 when the grown unit does not fit the buffer.
int AvcEnc_InsertEmulationPrevention(AvcEncBitWriter* w);
// Emulation prevention, then the framing in front of the header byte; returns
// the unit's size with its framing (0 after an overflow).
uint32_t AvcEnc_FrameStartCode(AvcEncBitWriter* w);
uint32_t AvcEnc_FramePrivateHeader(AvcEncBitWriter* w);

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

// Boundary strengths of one macroblock: groups 0..3 the vertical edges at
// x = 0, 4, 8, 12, groups 4..7 the horizontal edges at y = 0, 4, 8, 12; byte i
// the i-th 4-sample segment.
struct AvcEncStrengths {
  uint8_t bs[8][4];
};

// Thresholds of one picture's filter: luma and chroma.
struct AvcEncFilterParams {
  int32_t alpha, beta;
  const uint8_t* tc0;  // entries for bS 0..3
  int32_t chromaAlpha, chromaBeta;
  const uint8_t* chromaTc0;
};

// One table of the pixel-level kernels. Blocks held in buffers are 16 bytes
// (16x16) or 4 bytes (4x4) per row; planes are a pointer at the block's
// top-left sample and a stride. Coefficients are stored column by column
// (coefficient (x, y) at 4x + y).
struct AvcEncKernelTable {
  // Intra 16x16 decision: copies the source block into src (256 bytes), builds
  // the predictions vertical, horizontal, DC, plane into pred (4 x 256) and
  // returns the chosen mode (0..3) with its cost.
  int (*intra16Decide)(const uint8_t* plane, int stride, int up, int left, int lambda, int tryPlane, uint8_t* src,
                       uint8_t* pred, int32_t* cost);
  void (*intra16Plane)(const uint8_t* plane, int stride, uint8_t* out);
  // Intra 4x4 decisions by neighbours: [0] upper only, [1] left only, [2] both.
  // Copy the 4x4 source block and return the mode with its cost.
  int (*intra4Decide[3])(const uint8_t* plane, int stride, int lambda, int predMode, uint8_t* src, int32_t* cost);
  // Intra 4x4 predictions by neighbours: [0] none (128), [1] upper only,
  // [2] left only, [3] both; copy the source block and build mode's prediction.
  void (*intra4Predict[4])(const uint8_t* plane, int stride, int mode, uint8_t* src, uint8_t* pred);
  // One intra 4x4 block: levels (16) and the reconstruction written to the plane.
  void (*code4x4)(const AvcEncQuant* q, const uint8_t* src, const uint8_t* pred, int16_t* levels, uint8_t* plane,
                  int stride);
  // Intra 16x16 residual: 16 DC levels and 16 x 16 AC levels (block order
  // raster), reconstruction written into the plane.
  void (*intra16Residual)(const AvcEncQuant* q, const uint8_t* src, const uint8_t* pred, int16_t* dc, int16_t* ac,
                          uint8_t* plane, int stride);
  // Chroma residual of one 8x8 component on an 8x8 prediction: DC levels (4),
  // AC levels (4 x 16); reconstruction into the plane; returns the pattern.
  int (*chromaResidual)(const AvcEncQuant* q, const uint8_t* src, int srcStride, const uint8_t* pred, int16_t* dc,
                        int16_t* ac, uint8_t* plane, int stride, int patternSoFar);
  // Filters one macroblock in place.
  void (*filterMacroblock)(uint8_t* luma, uint8_t* cb, uint8_t* cr, int stride, const AvcEncStrengths* s,
                           const AvcEncFilterParams* p);
};

// The feature mask of the processor probe: bit 1 MMX, 2 SSE, 4 SSE2, 8 the
// extended 3DNow! bit (never reported by the shared probe).
uint32_t AvcEnc_ProbeCpu(void);
// Fills the process-wide table once; returns 1, or 0 when the probe does not
// report SSE2.
int AvcEnc_InstallKernels(void);
const AvcEncKernelTable* AvcEnc_Kernels(void);

// Quantisation of one coefficient.
int16_t AvcEnc_Quantise(int32_t c, int32_t mf, int32_t f, int32_t shift);
extern const int32_t kAvcEncMf[6][3];  // forward multipliers: both even, both odd, mixed positions
int AvcEnc_PositionClass(int index);   // 0 both even, 1 both odd, 2 mixed (index 4x + y)
void AvcEnc_Forward4x4(const int32_t* residual /* 16, row-major */, int32_t* coef /* column-major */);
void AvcEnc_Inverse4x4(int32_t* coef /* column-major, in */, int32_t* out /* row-major, (x + 32) >> 6 */);

// --- Context -----------------------------------------------------------------

struct AvcEncRefSet {
  uint8_t* luma[2];
  uint8_t* cb[2];
  uint8_t* cr[2];
  uint8_t* saved[3];
  int16_t* motion;  // 2 components per macroblock
  uint8_t* flags;   // per macroblock: 0 inter, 255 intra
};

struct AvcEncMbRecord {
  uint16_t kind;        // 0 P_Skip, 1 P_L0_16x16, 9 I_NxN, 15 I_16x16
  uint16_t codedFlags;  // bit 4y + x: luma 4x4 block with levels
  int32_t cbp;
  int16_t mvd[4];
};

enum { kMbPSkip = 0, kMbP16x16 = 1, kMbINxN = 9, kMbI16x16 = 15 };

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
  int16_t* runLevels;  // 24 lists of 36 entries
  int16_t* scratch;    // DC lists: Cb (5 + 5), Cr (5 + 5), luma (18 + 18)
  uint8_t* modeMap;    // one byte per 4x4 block, stride W / 4
  uint16_t* mvCost;
  uint32_t* mbWords[2];
  uint8_t* mbBytes[2];
  uint8_t* work;       // the picture being coded: luma W x H, Cb, Cr (W/2 x H/2 each)
  uint8_t* fieldFrame; // with field coding: the frame of both coded fields, W x 2H x 3/2
  uint8_t *recY, *recCb, *recCr;  // planes of the coded picture (in work)
  size_t carveOffset;
  size_t memSize;
  uint8_t* memBase;
  media::AvcEncRefSet refs[2];
  media::AvcEncRefSet* ref;
  int32_t haveReconstruction;
  int32_t layeredRef, nalRefIdc, toggle;
  int32_t cabac, cabacInitIdc;
  uint8_t modeCodes[16];
  uint32_t (*frameNal)(media::AvcEncBitWriter* w);
};

namespace media {

using ::AvcEncContext;


// Parameter sets, delimiter, slice header (avcenc_bits.cpp).
void AvcEnc_WriteHeaderNals(AvcEncContext* c);
int AvcEnc_WriteSliceHeader(AvcEncContext* c, AvcEncBitWriter* w);
void AvcEnc_WriteSps(AvcEncContext* c, AvcEncBitWriter* w);
void AvcEnc_WritePps(AvcEncContext* c, AvcEncBitWriter* w);
// Records a framed unit of `size` bytes in the call's NAL list.
void AvcEnc_ListNal(AvcEncContext* c, uint32_t size);

// CAVLC macroblock writer (avcenc_cavlc.cpp).
void AvcEnc_WriteMacroblock(AvcEncContext* c);
void AvcEnc_WriteResidualBlockCavlc(AvcEncBitWriter* w, const int16_t* list, int listLen, int maxNumCoeff, int nC);

// Level choice from the stream's limits (avcenc.cpp).
int32_t AvcEnc_ChooseLevel(uint32_t width, uint32_t height, uint32_t bitRate, float frameRate, float bufferSeconds);

}  // namespace media

#endif  // MEDIA_AVCENC_AVCENC_INTERNAL_H
