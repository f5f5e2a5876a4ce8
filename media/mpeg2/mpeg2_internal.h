// The MPEG-2 decoder's context, bit reader and the functions its parts share.
#ifndef MEDIA_MPEG2_INTERNAL_H
#define MEDIA_MPEG2_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "media_result.h"
#include "mpeg2dec.h"

namespace mpeg2 {

// Outcomes of the picture and slice layer besides media::Result's: positive,
// so no error reads as one of them.
constexpr int32_t kPictureDone = 126;
constexpr int32_t kSliceEnd = 127;

// ---- kernels ----
using McKernel = void (*)(const uint8_t* src, uint8_t* dst, ptrdiff_t stride, int rows, int hx, int hy);
using IdctPutKernel = void (*)(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* stride);
using IdctAddKernel = void (*)(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* stride, int count);
struct DspTable {
  IdctAddKernel idctAdd;
  IdctPutKernel idctPut;
  McKernel put8;
  McKernel put16;
  McKernel avg16;
  McKernel avg8;
};
// The table of the processor's feature word (MMX, SSE and SSE2 bits of the
// common probe, limited by the tier mask), filled once per process and word;
// *features receives the word when not null. A decoder keeps the pointer.
const DspTable* DspInit(uint32_t* features);
// Fills a table for a feature word: every slot with its plain member, then
// the MMX members, the SSE members (the two averaging slots) and the SSE2
// members the word allows, later tiers replacing earlier ones.
void DspFill(DspTable* table, uint32_t features);
// The members of one tier; the slots it has no member for are null. The MMX
// and SSE2 transforms are the row/column form (dsp/idct.h); the plain ones
// the Chen-Wang transform.
enum class DspTier { kPlain, kMmx, kSse, kSse2 };
DspTable DspMembers(DspTier tier);
// The MMX and SSE prediction members (null where the compiler lacks them).
extern const McKernel kMcPut8Mmx;
extern const McKernel kMcPut16Mmx;
extern const McKernel kMcAvg8Mmx;
extern const McKernel kMcAvg16Mmx;
extern const McKernel kMcAvg8Sse;
extern const McKernel kMcAvg16Sse;

struct Planes {
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
};

}  // namespace mpeg2

// The decoder's context: the handle of the C interface.
struct Mpeg2DecContext {
  // Field pairing: set after a first field; firstFieldStructure is its parity.
  int32_t secondField;
  int32_t firstFieldStructure;
  int32_t fcode[2][2];  // [s][t]
  int32_t intraDcPrecision;
  int32_t qScaleType;
  int32_t quantiserScale;
  int32_t mbCount;
  int32_t pictureStructure;  // 1 top, 2 bottom, 3 frame; 0 before a usable coding extension
  int32_t topFieldFirst;
  int32_t framePredFrameDct;
  int32_t concealmentMotionVectors;
  int32_t intraVlcFormat;
  // Bit reader: next byte, end of input, cache (first bit at the top) and the
  // count of valid bits in it.
  const uint8_t* next;
  const uint8_t* end;
  uint32_t cache;
  int32_t bits;
  // Pool.
  uint8_t* poolStart;
  size_t poolSize;
  size_t poolUsed;
  int16_t* coefficients;  // six blocks of 64
  mpeg2::Planes forward;
  mpeg2::Planes backward;  // also the buffer the current I or P picture goes into
  mpeg2::Planes bPicture;
  mpeg2::Planes current;   // one line down for a bottom field picture
  int32_t pw, ph;   // padded width (luma stride) and height (multiples of 16)
  int32_t bufferHeight;  // luma lines of each buffer: ph rounded up to 32, so fields fit whole macroblocks
  int32_t width, height;
  int32_t mbWidth, mbHeight;
  int32_t pictureCodingType;
  uint8_t* intraMatrix;
  uint8_t* nonIntraMatrix;
  const uint8_t* scan;
  // Display order: a decoded I or P picture not yet given out (it is the
  // forward reference once the next I or P picture has started).
  int32_t referenceHeld;
  // The previous I or P picture, now the forward reference, waits to be
  // given out when the I or P picture being decoded completes.
  int32_t showPrevious;
  int32_t firstFieldType;
  // A picture header whose slices have not started yet.
  int32_t pictureHeaderPending;
  // The last sequence extension named a chroma format other than 4:2:0: its
  // pictures are refused until a sequence extension of 4:2:0 comes.
  int32_t chromaRefused;
  const mpeg2::DspTable* dsp;  // the process-wide table of the decoder's feature word
  // Calls that give the decoder's own planes (Mpeg2Dec_DecodeView): the
  // buffer of the picture given in this call, not copied, until a picture
  // of the same call is decoded into it (then it is copied into the io
  // planes and shownCopied is set).
  // Inverse quantisation weights in scan order, [0] intra and [1] non-intra:
  // the matrix entry times the quantiser scale weightQ[k] they were made for
  // (-1: none). Matrices and scan change only between pictures, so each
  // picture starts without them.
  int32_t weights[2][64];
  int32_t weightQ[2];
  int32_t viewMode;
  int32_t shownValid;
  int32_t shownCopied;
  mpeg2::Planes shown;
};

namespace mpeg2 {

using Context = ::Mpeg2DecContext;

// Copies a decoded picture (luma stride pw) into tightly packed planes:
// dst[0] Y rows of width bytes, dst[1] Cb and dst[2] Cr rows of width / 2.
void OutputPicture(const Context* c, const Planes& src, uint8_t* const dst[3]);
// True when the three destination planes are set and 16-byte aligned.
bool PlanesUsable(uint8_t* const dst[3]);

struct MacroblockState {
  int32_t x, y;
  uint32_t type;
  int32_t motionType;
  int32_t dctType;
  int32_t dmvector[2];
  int32_t pmv[2][2][2];  // [r][s][t]
  int32_t dcPred[3];
  int32_t fieldSelect[2][2];  // [r][s]
  int32_t motionVectorCount;
  int32_t frameVectorFormat;
  int32_t dualPrime;
  int32_t fieldVectorsInFrame;
  int32_t cbp;
};

// macroblock_type flags.
enum : uint32_t {
  kMbIntra = 1,
  kMbPattern = 2,
  kMbBackward = 4,
  kMbForward = 8,
  kMbQuant = 16,
};

// ---- bit reader ----
// The reader functions take the context or a BitCursor: a copy of the
// context's reader that the coefficient loops keep in registers, with a
// 64-bit cache refilled eight bytes at a time. StoreTo gives the whole bytes
// the context's 32-bit cache cannot hold back to the input, which leaves the
// context as its own reader would be at the same bit.
struct BitCursor {
  const uint8_t* next;
  const uint8_t* end;
  uint64_t cache;  // first bit at the top; the bits below the valid ones are 0
  int32_t bits;
  explicit BitCursor(const Context* c)
      : next(c->next), end(c->end), cache(uint64_t{c->cache} << 32), bits(c->bits) {}
  void StoreTo(Context* c) const {
    int32_t keep = bits;
    const uint8_t* at = next;
    if (keep > 32) {
      const int back = (keep - 25) >> 3;  // leaves 25..32 bits
      keep -= 8 * back;
      at -= back;
    }
    const uint32_t top = static_cast<uint32_t>(cache >> 32);
    c->cache = keep >= 32 ? top : top & ~(0xFFFFFFFFu >> keep);
    c->bits = keep;
    c->next = at;
  }
};

inline void Refill(BitCursor* c) {
  if (c->bits > 32) return;
  if (c->end - c->next >= 8) {
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = (w << 8) | c->next[i];  // one big-endian load once compiled
    const int take = (64 - c->bits) >> 3;  // 4..8 bytes
    c->cache |= (take == 8 ? w : w >> (64 - 8 * take)) << (64 - c->bits - 8 * take);
    c->next += take;
    c->bits += 8 * take;
    return;
  }
  while (c->bits <= 56 && c->next < c->end) {
    c->cache |= uint64_t{*c->next++} << (56 - c->bits);
    c->bits += 8;
  }
}
inline uint32_t ShowBits(const BitCursor* c, int n) { return static_cast<uint32_t>(c->cache >> (64 - n)); }
inline void SkipBits(BitCursor* c, int n) {
  c->cache <<= n;
  c->bits -= n;
  if (c->bits < 0) c->bits = 0;  // consuming past the end reads zeros
  Refill(c);
}

template <class R>
inline void Refill(R* c) {
  if (c->bits > 24) return;
  if (c->end - c->next >= 4) {
    // The whole bytes that fit, from one big-endian load: the same cache the
    // byte loop below fills.
    const uint32_t w = (uint32_t{c->next[0]} << 24) | (uint32_t{c->next[1]} << 16) | (uint32_t{c->next[2]} << 8) |
                       c->next[3];
    const int take = (32 - c->bits) >> 3;  // 1..4 bytes
    c->cache |= (w >> (32 - 8 * take)) << (32 - c->bits - 8 * take);
    c->next += take;
    c->bits += 8 * take;
    return;
  }
  while (c->bits <= 24 && c->next < c->end) {
    c->cache |= static_cast<uint32_t>(*c->next++) << (24 - c->bits);
    c->bits += 8;
  }
}
inline void SetReader(Context* c, const uint8_t* data, size_t length) {
  c->next = data;
  c->end = data + length;
  c->cache = 0;
  c->bits = 0;
  Refill(c);
}
// The next n bits (1..24) without consuming them; bits past the input are 0.
template <class R>
inline uint32_t ShowBits(const R* c, int n) { return c->cache >> (32 - n); }
template <class R>
inline void SkipBits(R* c, int n) {
  c->cache <<= n;
  c->bits -= n;
  if (c->bits < 0) c->bits = 0;  // consuming past the end reads zeros
  Refill(c);
}
template <class R>
inline uint32_t GetBits(R* c, int n) {
  uint32_t v = ShowBits(c, n);
  SkipBits(c, n);
  return v;
}
template <class R>
inline uint32_t GetBit(R* c) { return GetBits(c, 1); }

// Positions the reader on the next start code (the cache then begins with
// 0x000001xx); false when no start code with four bytes behind it is left.
bool NextStartCode(Context* c);
void SkipExtraInformation(Context* c);

// ---- headers ----
media::Result SequenceHeader(Context* c);
media::Result Extension(Context* c);
media::Result GopHeader(Context* c);
media::Result PictureHeader(Context* c);
extern const uint8_t kZigzag[64];
extern const uint8_t kAlternate[64];
extern const uint8_t kDefaultIntraMatrix[64];
extern const uint8_t kNonLinearScale[32];

// The code of the C interface (mpeg2dec.h) that stands for a result: the one
// place the two are mapped.
int32_t ExportedCode(media::Result result);

// ---- picture, slice and macroblock layer ----
// kPictureDone, or media::kErrStream for a picture whose macroblocks run past
// its end.
int32_t DecodePicture(Context* c);

// ---- variable-length codes and blocks ----
int32_t VlcAddressIncrement(Context* c);  // 1.. or kSliceEnd for an invalid code
int32_t VlcMacroblockType(Context* c);    // flags, or -1 for an invalid code
int32_t VlcCodedBlockPattern(Context* c);
int32_t VlcMotionCode(Context* c);
int32_t VlcDmVector(Context* c);
void IntraBlock(Context* c, int component, int32_t* dcPred, int16_t* block);
// The coded blocks of a non-intra macroblock (block b coded when bit 5 - b of
// cbp is set) into consecutive blocks, with one reader copy for all of them;
// returns their count, their block numbers in coded.
int NonIntraBlocks(Context* c, int32_t cbp, int16_t* blocks, int* coded);

}  // namespace mpeg2

#endif  // MEDIA_MPEG2_INTERNAL_H
