// The SVAC macroblock layer: macroblock type, intra prediction modes,
// inter-layer flag, reference indexes and motion vector differences, coded
// block pattern, QP delta and the residual blocks, in both entropy modes.
// What it reads goes into the context's macroblock record, which the
// reconstruction stage and the tests take through the macroblock hook.
#include <cstring>

#include "avc/avc_tables.h"
#include "plat.h"
#include "svac/svac_internal.h"
#include "svac/svac_tables.h"

namespace media {
namespace svac {

namespace {

// Indexed by the coded mode, these tables give the mode to use when a neighbour is unavailable,
// and -1 marks a mode that cannot do without it. FixIntraModes applies the left table before the
// top one, so a corner block with mode 2 and neither neighbour goes 2 -> 6 -> 7.
constexpr int8_t kLeft[8] = {0, -1, 6, -1, -1, 7, 6, 7};
constexpr int8_t kTop[8] = {-1, 1, 5, -1, -1, 5, 7, 7};
// Chroma works the same way: mode 0 becomes 5 without the left neighbour, 4 without the top one,
// and 5 -> 6 when both are unavailable.
constexpr int8_t kChromaLeft[8] = {5, -1, 2, -1, 6, 5, 6, 0};
constexpr int8_t kChromaTop[8] = {4, 1, -1, -1, 4, 6, 6, 0};

// Selects the code tables in DecodeResidualBlock. In the arithmetic mode both luma kinds share one
// context set, so the intra/inter split matters just for the variable-length tables.
enum BlockKind { kIntraLuma = 0, kInterLuma = 1, kChroma = 2 };

// blk is the raster index (0..15) of a 4x4 block. A nonzero column finds its left neighbour inside
// the macroblock; column 0 takes the saved mode of the same row, or -1 when availability bit 0 is
// clear.
int ModeLeft(const SvacDecContext* ctx, int blk) {
  if (blk & 3) return ctx->curModes[blk - 1];
  return (ctx->avail & 1) ? ctx->leftModes[blk >> 2] : -1;
}

// topModes holds four entries per macroblock column of the picture, so the row above stays
// readable until this macroblock overwrites its own four.
int ModeTop(const SvacDecContext* ctx, int blk) {
  if (blk >= 4) return ctx->curModes[blk - 4];
  return (ctx->avail & 2) ? ctx->topModes[ctx->mbX * 4 + blk] : -1;
}

// Takes the smaller neighbouring mode. An unavailable neighbour is -1 and so wins the minimum,
// which turns the result into 2: left 0 with no top gives 2, not 0.
int PredictedMode(const SvacDecContext* ctx, int blk) {
  const int l = ModeLeft(ctx, blk), t = ModeTop(ctx, blk);
  const int m = l < t ? l : t;
  return m < 0 ? 2 : m;
}

// Reading up to 64 positions past the end is tolerated in both entropy modes; beyond that the
// macroblock counts as overrun.
bool OverrunFar(const SvacDecContext* ctx) {
  if (ctx->entropy) return ctx->aecReader.overrunBits > 64;
  return ctx->br.pos > ctx->br.count + 64u;
}

// Returns true while the position is acceptable. The intra and inter decoders call it last, so the
// macroblock has already been reconstructed when it fails.
bool CheckOverrun(const SvacDecContext* ctx) {
  if (!OverrunFar(ctx)) return true;
  Plat_DebugLine("svac: ", "ERROR: exceed the max of bitstream. mb_x = %d, mb_y = %d\n", ctx->mbX, ctx->mbY);
  return false;
}

// One prediction mode: the predicted mode, or a remaining mode read.
int ReadMode(SvacDecContext* ctx, int predicted) {
  int flag, rem = 0;
  if (ctx->entropy) {
    flag = AecDecodePredModeFlag(ctx);
    if (!flag) rem = AecDecodeRemIntraMode(ctx);
  } else {
    flag = static_cast<int>(ReadBits(&ctx->br, 1));
    if (!flag) rem = static_cast<int>(ReadBits(&ctx->br, 2));
  }
  if (flag) return predicted;
  // The predicted mode has its own flag, so the remaining codes skip over it. With predicted 2,
  // rem 0, 1, 2, 3 means mode 0, 1, 3, 4.
  return rem >= predicted ? rem + 1 : rem;
}

// Reads one residual block and writes its dequantised coefficients (row *
// size + column) to out. 1 or 0.
int DecodeResidualBlock(SvacDecContext* ctx, BlockKind kind, int size, int32_t* out, int q) {
  // Both loops below store at most 65 entries, which is what keeps these arrays in bounds.
  int32_t level[65], step[65];
  int n = 0;
  if (ctx->entropy) {
    // Context sets 0 and 1 are luma and chroma of frame pictures, 2 and 3 the same for field
    // pictures.
    const int set = (kind == kChroma ? 1 : 0) + (ctx->field ? 2 : 0);
    // One more than the number of coefficients, leaving room for the terminating zero level.
    const int maxCodes = size == 8 ? 65 : 17;
    const int end = size * size;
    // Per-block state of the coefficient decoder, which must not carry over from the previous
    // block. coefPos adds up the steps, and once it reaches the block size the loop stops without
    // reading a terminator.
    ctx->lMax = 0;
    ctx->coefPos = 0;
    while (n < maxCodes) {
      int32_t s = 0;
      const int32_t v = AecDecodeCoefficient(ctx, set, &s);
      if (ctx->aecError) return 0;
      if (v == 0) break;
      level[n] = v;
      step[n] = s;
      ++n;
      ctx->coefPos += s;
      if (ctx->coefPos >= end) break;
    }
  } else {
    const VlcTableSet* set = ctx->vlc;
    if (!set->hasResidual) {
      // Tells the caller that the block failed for want of a table rather than because of a bad
      // code.
      ctx->missingTable = 1;
      return 0;
    }
    const VlcTable* tables = kind == kIntraLuma ? set->intra : (kind == kInterLuma ? set->inter : set->chroma);
    // Number of adaptive tables for the kind; t must stay below it.
    const int count = kind == kChroma ? 5 : 7;
    int t = 0;
    for (int codes = 0; codes < 65; ++codes) {
      const VlcTable& tab = tables[t];
      const uint32_t code = ReadExpGolombK(&ctx->br, tab.order);
      if (code == 0xFFFFFFFFu) return 0;
      // Codes below 59 index an entry of level, step and table change. Level 0 ends the block;
      // otherwise the change moves t, held within 0..count - 1.
      if (code < 59) {
        const int8_t* e = tab.entry[code];
        if (e[0] == 0) break;
        level[n] = e[0];
        step[n] = e[1];
        ++n;
        t += e[2];
        if (t > count - 1) t = count - 1;
        if (t < 0) t = 0;
      } else {
        // An escape code packs run and sign: 59 is run 0 negative, 60 run 0 positive, 61 run 1
        // negative, 62 run 1 positive. The magnitude follows in a code of its own.
        const uint32_t run = (code - 59) / 2;
        if (run + 1 > 64) return 0;
        const uint32_t esc = ReadExpGolombK(&ctx->br, kind == kIntraLuma ? 1 : 0);
        // The cap keeps the sum with the reference level far inside 32 bits.
        if (esc == 0xFFFFFFFFu || esc > (1u << 20)) return 0;
        // Bounds the index into refLevel. Longer runs use a base of 1, so a magnitude is coded
        // relative to the smallest value the table leaves to escapes for that run.
        const int maxRun = tab.maxRun < 26 ? tab.maxRun : 26;
        const int32_t mag = static_cast<int32_t>(esc) + (static_cast<int>(run) <= maxRun ? tab.refLevel[run] : 1);
        while (t < count - 1 && tables[t].threshold < mag) ++t;
        // The table index has just been raised past thresholds below this magnitude; escapes do
        // not lower it.
        level[n] = (code & 1) ? -mag : mag;
        step[n] = static_cast<int32_t>(run) + 1;
        ++n;
      }
    }
  }
  // Levels are placed from the last one read to the first.
  const int maxPos = size * size - 1;
  const uint8_t* scan = size == 8 ? (ctx->field ? kAvcFieldScan8x8.data() : kAvcZigzag8x8.data())
                                  : (ctx->field ? kAvcFieldScan4x4.data() : kAvcZigzag4x4.data());
  const uint8_t(*dq)[16] = size == 8 ? kDq8 : kDq4;
  // Starts before the first coefficient so that a step of 1 lands on scan position 0. With steps 1
  // then 3 in reading order, the second level goes to position 2 and the first to position 3.
  int pos = -1;
  for (int k = n - 1; k >= 0; --k) {
    pos += step[k];
    // The variable-length loop does not add up its steps, so this is where a block with too many
    // positions is caught, before scan is indexed.
    if (pos > maxPos) {
      Plat_DebugLine("svac: ", "position out of block bounds at pic %d MB(%d,%d)\n", 2 * ctx->frameNum, ctx->mbX, ctx->mbY);
      return 0;
    }
    // The scan value's quotient is used as the column and its remainder as the row, so in a 4x4
    // block value 1 is stored at out[4].
    const int v = scan[pos];
    const int col = v / size, row = v % size;
    // The scale doubles every 7 QP steps: q = 30 uses row 2 of the table times 16. An 8x8 block
    // repeats the 4x4 weight pattern. The product is formed in 64 bits and then saturated to 32.
    const int64_t c = int64_t(dq[q % 7][4 * (col % 4) + (row % 4)]) * level[k] * (int64_t(1) << (q / 7));
    out[row * size + col] = static_cast<int32_t>(c > INT32_MAX ? INT32_MAX : (c < INT32_MIN ? INT32_MIN : c));
  }
  return 1;
}

// The first grid around the current macroblock: its own blocks marked as
// not yet predicted, the neighbours' saved blocks where the availability
// flags allow, every other position unavailable. The second grid (a second
// prediction list, which I and P slices do not have) is reset with it.
void LoadMotionNeighbours(SvacDecContext* ctx) {
  using media::SvacMotionRecord;
  // The two markers differ in effect: an unavailable C neighbour is replaced by D during
  // prediction, while a block marked as start is not.
  const SvacMotionRecord none{0, 0, 1, media::kSvacRefUnavailable, 0};
  const SvacMotionRecord start{0, 0, 1, media::kSvacRefStart, 0};
  SvacMotionRecord* g = ctx->grids;
  for (int i = 0; i < 2 * media::kSvacGridSize; ++i) g[i] = none;
  for (int p : media::kSvacGridCurrent) g[p] = g[media::kSvacGridSize + p] = start;
  const SvacMotionRecord* motion = reinterpret_cast<const SvacMotionRecord*>(ctx->motion);
  const size_t a = size_t(ctx->mbAddr), cols = size_t(ctx->mbCols);
  // Each macroblock keeps four records: top-left, top-right, bottom-left, bottom-right. The left
  // neighbour therefore supplies its right column (1 and 3), and the one above its bottom row (2
  // and 3). The availability tests also keep the index from running before the array at picture
  // edges.
  if (ctx->avail & 1) {
    g[4] = motion[4 * (a - 1) + 1];
    g[8] = motion[4 * (a - 1) + 3];
  }
  if (ctx->avail & 2) {
    g[1] = motion[4 * (a - cols) + 2];
    g[2] = motion[4 * (a - cols) + 3];
  }
  // The above-right macroblock touches this one with its bottom-left block, the above-left one
  // with its bottom-right block.
  if (ctx->avail & 4) g[3] = motion[4 * (a - cols + 1) + 2];
  if (ctx->avail & 8) g[0] = motion[4 * (a - cols - 1) + 3];
}

// Keeps the current blocks of the first grid for later macroblocks and in
// the macroblock's record.
void SaveMotion(SvacDecContext* ctx, int intra) {
  media::SvacMotionRecord* g = ctx->grids;
  // The flags must be set before saving, because the save copies whole records. This is also why
  // mb.cbp has to be final when SaveMotion runs.
  media::SvacMv_SetCodedFlags(g + 5, static_cast<uint32_t>(ctx->mb.cbp));
  media::SvacMv_SaveMacroblock(g, reinterpret_cast<media::SvacMotionRecord*>(ctx->motion), ctx->mbAddr);
  ctx->intraFlags[ctx->mbAddr] = static_cast<uint8_t>(intra);
  for (int b = 0; b < 4; ++b) {
    const media::SvacMotionRecord& r = g[media::kSvacGridCurrent[b]];
    ctx->mb.mv[b][0] = r.mvx;
    ctx->mb.mv[b][1] = r.mvy;
    ctx->mb.blockRef[b] = r.ref;
  }
}

// An intra macroblock leaves intra blocks for its neighbours' prediction.
void SaveIntraMotion(SvacDecContext* ctx) {
  // Resets the current blocks to a zero vector with the intra reference, so later macroblocks do
  // not count them as available predictors.
  media::SvacMv_ResetGrids(ctx->grids, static_cast<uint32_t>(ctx->mb.cbp));
  SaveMotion(ctx, 1);
}

// QP delta of a macroblock with coded coefficients. 1 or 0.
int ReadQpDelta(SvacDecContext* ctx) {
  // With a fixed slice QP the stream carries no delta, so nothing is read.
  if (ctx->fixedSliceQp) return 1;
  int32_t delta;
  if (ctx->entropy) {
    delta = AecDecodeQpDelta(ctx);
    if (ctx->aecError) return 0;
  } else {
    delta = ReadSe(&ctx->br);
    // INT32_MIN is the failure value of the signed read.
    if (delta == INT32_MIN) return 0;
  }
  // Summed in 64 bits so that an extreme delta cannot overflow before the 0..55 check.
  const int64_t q = int64_t(ctx->qp) + delta;
  if (q > 55 || q < 0) {
    Plat_DebugLine("svac: ", "illegal QP\n");
    return 0;
  }
  // The new QP stays in the context, so the next delta is relative to it and macroblocks without
  // one inherit it.
  ctx->qp = static_cast<int32_t>(q);
  return 1;
}

// Pattern bits 4 and 5 stand for the two chroma planes, each a single 8x8 block. ctx->qpc must
// already follow the macroblock's final QP.
int DecodeChromaBlocks(SvacDecContext* ctx) {
  if (ctx->chromaFormat == 0) return 1;
  for (int i = 0; i < 2; ++i)
    if ((ctx->mb.cbp >> (4 + i)) & 1)
      if (!DecodeResidualBlock(ctx, kChroma, 8, ctx->mb.chroma[i], ctx->qpc)) return 0;
  return 1;
}

// Gives neighbours mode 2 rather than -1. The difference shows in the minimum: beside a neighbour
// of mode 1 the prediction is 1, whereas an unavailable block would force 2.
void StoreInterModes(SvacDecContext* ctx) {
  std::memset(ctx->curModes, 2, sizeof(ctx->curModes));
  for (int i = 0; i < 4; ++i) {
    ctx->leftModes[i] = 2;
    ctx->topModes[ctx->mbX * 4 + i] = 2;
  }
  ctx->leftChromaMode = 0;
}

// The code number of a pattern in the variable-length mode, mapped through
// the intra (column 0) or inter (column 1) mapping. -1 on a bad code.
int32_t MapCbp(SvacDecContext* ctx, uint32_t code, int column, const char* message) {
  // With chroma format 1 a pattern has six bits and 64 codes; otherwise four luma bits and 16
  // codes.
  if (ctx->chromaFormat == 1) {
    if (code > 63) {
      Plat_DebugLine("svac: ", "%s", message);
      return -1;
    }
    // A valid code beyond the known part of the mapping is reported as a table gap, not as a
    // stream error.
    if (static_cast<int32_t>(code) >= ctx->vlc->cbpKnown) {
      ctx->missingTable = 1;
      return -1;
    }
    return ctx->vlc->cbp64[code][column];
  }
  if (code > 15) {
    Plat_DebugLine("svac: ", "%s", message);
    return -1;
  }
  return kCbp16[code][column];
}

}  // namespace

// Resets the per-macroblock state and must run before any syntax is stored. intraType survives the
// clearing because outside intra pictures DecodeIntraMacroblock does not read it but uses the
// value set beforehand.
void StartMacroblock(SvacDecContext* ctx, int typeCode) {
  MbRecord& mb = ctx->mb;
  const int32_t intraType = mb.intraType;
  std::memset(&mb, 0, sizeof(mb));
  mb.intraType = intraType;
  mb.mbX = ctx->mbX;
  mb.mbY = ctx->mbY;
  mb.layer = ctx->layer;
  mb.field = ctx->field;
  mb.bottom = ctx->bottom;
  mb.type = typeCode;
  mb.avail = ctx->avail;
  std::memset(ctx->curModes, 0xFF, sizeof(ctx->curModes));
  // Sample addresses of the macroblock in the current picture or field.
  const PictureStore& s = ctx->store[ctx->cur];
  const size_t S = size_t(ctx->stride);
  const int f = ctx->field;
  uint8_t* luma = ctx->layer ? s.enhLuma : s.luma;
  uint8_t* chroma = ctx->layer ? s.enhChroma : s.chroma;
  // The bottom field lies below the top one: half the picture height plus 40 rows, which are the
  // 20 border rows above and below the top field.
  const size_t lumaBottom = (f && ctx->bottom) ? S * size_t(ctx->curH / 2 + 40) : 0;
  // Skips 32 border columns and 40 border rows of a frame, or 20 of a field. In a frame,
  // macroblock (1,1) starts at column 48, row 56. Chroma halves the row counts but keeps 16 bytes
  // per macroblock across.
  ctx->mbLuma = luma + 16 * ctx->mbX + 32 + 16 * ctx->mbY * S + size_t(2 - f) * 20 * S + lumaBottom;
  ctx->mbChroma = chroma + 16 * ctx->mbX + 32 + 8 * ctx->mbY * S + size_t(2 - f) * 10 * S + lumaBottom / 2;
  // Reference indexes and vector differences that this macroblock does not write must read as
  // zero, not as leftovers of an earlier one.
  if (ctx->entropy) std::memset(AecRecord(ctx, ctx->mbAddr), 0, kAecRecWords * 4u);
}

// The end of a macroblock's syntax: its record is complete. The hook sees it
// first; then the reconstruction stage turns it into samples (consuming the
// coefficients) and keeps what the loop filter needs.
void FinishMacroblock(SvacDecContext* ctx) {
  MbRecord& mb = ctx->mb;
  mb.qp = ctx->qp;
  mb.qpc = ctx->qpc;
  if (ctx->entropy) {
    int32_t* rec = AecRecord(ctx, ctx->mbAddr);
    // For intra macroblocks this stores the remapped chroma mode, which DecodeIntraMacroblock then
    // replaces with the coded one.
    rec[kRecChromaMode] = mb.type <= kMbI8x8 ? mb.chromaMode : 0;
    rec[kRecCbp] = mb.cbp;
  }
  if (ctx->mbHook) ctx->mbHook(ctx, &mb, ctx->mbHookUser);
  ReconstructMacroblock(ctx);
}

// Reads nothing from the stream: the QP stays as it was, and the pattern and coefficients stay
// zero from StartMacroblock.
void EmitBackgroundMacroblock(SvacDecContext* ctx) {
  StartMacroblock(ctx, kMbBackground);
  ctx->qpc = ChromaQp(ctx, ctx->qp);
  StoreInterModes(ctx);
  // A background macroblock stands still on the first reference.
  LoadMotionNeighbours(ctx);
  media::SvacMotionRecord& first = ctx->grids[5];
  // Without a reference list the distance falls back to 1; the reference index is 0 either way.
  first = media::SvacMotionRecord{0, 0, static_cast<int16_t>(ctx->refCount ? ctx->ref[0].d : 1), 0, 0};
  media::SvacMv_Replicate(&first, media::kSvacCopy16x16);
  SaveMotion(ctx, 0);
  FinishMacroblock(ctx);
}

// Splits the modes in two: neighbours get the coded ones, prediction the remapped ones. Saving has
// to come first, because later mode prediction must work on what the stream coded. Returns 0 if a
// mode needs an unavailable neighbour.
int FixIntraModes(SvacDecContext* ctx, int* chromaMode) {
  MbRecord& mb = ctx->mb;
  // Neighbours see the coded modes.
  for (int i = 0; i < 4; ++i) {
    // Keeps the right column and the bottom row, the blocks that touch the next macroblocks.
    ctx->leftModes[i] = ctx->curModes[4 * i + 3];
    ctx->topModes[ctx->mbX * 4 + i] = ctx->curModes[12 + i];
  }
  ctx->leftChromaMode = *chromaMode;
  int ok = 1;
  for (int i = 0; i < 16; ++i) mb.predMode[i] = ctx->curModes[i];
  auto remap = [&](int8_t* mode, const int8_t* table) {
    const int r = table[*mode & 7];
    if (r < 0) {
      Plat_DebugLine("svac: ", "Illegal intra prediction mode\n");
      *mode = 0;
      ok = 0;
    } else {
      *mode = static_cast<int8_t>(r);
    }
  };
  const bool chroma = ctx->chromaFormat != 0;
  if (!(ctx->avail & 1)) {
    // Just the first column of blocks borders the left neighbour, and further down just the first
    // row borders the top one. Block 0 passes both steps.
    for (int i = 0; i < 4; ++i) remap(&mb.predMode[4 * i], kLeft);
    if (chroma) {
      int8_t c = static_cast<int8_t>(*chromaMode);
      remap(&c, kChromaLeft);
      *chromaMode = c;
    }
  }
  if (!(ctx->avail & 2)) {
    for (int i = 0; i < 4; ++i) remap(&mb.predMode[i], kTop);
    if (chroma) {
      const int r = kChromaTop[*chromaMode & 7];
      if (r < 0) {
        Plat_DebugLine("svac: ", "Illegal intra prediction mode\n");
        *chromaMode = 0;
        return 0;
      }
      *chromaMode = r;
    }
  }
  return ok;
}

// Reads the syntax in stream order: type, inter-layer flag, luma modes, chroma mode, pattern, QP
// delta, residual. A failure before FinishMacroblock returns 0 without passing the record to the
// hook or the reconstruction.
int DecodeIntraMacroblock(SvacDecContext* ctx) {
  StartMacroblock(ctx, kMbI4x4);
  MbRecord& mb = ctx->mb;
  BitReader* br = &ctx->br;
  if (ctx->pictureIsIntra) {
    if (ctx->entropy) {
      const int32_t t = AecDecodeMbType(ctx);
      // Values below 4 are not intra types; 4 and 5 become intraType 0 and 1.
      if (ctx->aecError || t < 4) return 0;
      mb.intraType = t - 4;
    } else {
      const uint32_t t = ReadUe(br);
      // Type 0 means 4x4 prediction. Types 1..64 mean 8x8 prediction and carry the pattern code as
      // type - 1, so type 10 is code 9.
      if (t > 64) {
        Plat_DebugLine("svac: ", "Error mb_type. \n");
        return 0;
      }
      mb.intraType = static_cast<int32_t>(t);
    }
  }
  mb.type = mb.intraType == 0 ? kMbI4x4 : kMbI8x8;
  if (ctx->scalable && ctx->layer == 1) {
    mb.interLayer = ctx->entropy ? (AecDecodeEnhancementFlag(ctx) != 0) : static_cast<int32_t>(ReadBits(br, 1));
  }
  if (mb.intraType == 0) {
    for (int b8 = 0; b8 < 4; ++b8)
      for (int sub = 0; sub < 4; ++sub) {
        // Walks the 4x4 blocks within each 8x8 block and converts to raster order: b8 = 3, sub = 2
        // gives 14. Each mode is stored at once because the following blocks predict from it.
        const int blk = ((b8 >> 1) * 2 + (sub >> 1)) * 4 + (b8 & 1) * 2 + (sub & 1);
        const int pred = PredictedMode(ctx, blk);
        // With the inter-layer flag set no mode is read, and the predicted one stands.
        ctx->curModes[blk] = static_cast<int8_t>(mb.interLayer ? pred : ReadMode(ctx, pred));
      }
  } else {
    for (int b8 = 0; b8 < 4; ++b8) {
      const int blk = (b8 >> 1) * 8 + (b8 & 1) * 2;
      const int pred = PredictedMode(ctx, blk);
      const int8_t mode = static_cast<int8_t>(mb.interLayer ? pred : ReadMode(ctx, pred));
      // Fills the four 4x4 positions so that lookups at 4x4 granularity also work across 8x8
      // blocks.
      ctx->curModes[blk] = ctx->curModes[blk + 1] = ctx->curModes[blk + 4] = ctx->curModes[blk + 5] = mode;
    }
  }
  for (int i = 0; i < 16; ++i) mb.codedMode[i] = ctx->curModes[i];
  int chromaMode = 0;
  if (ctx->chromaFormat != 0 && !mb.interLayer) {
    uint32_t c;
    if (ctx->entropy)
      c = static_cast<uint32_t>(AecDecodeChromaPredMode(ctx));
    else
      c = ReadUe(br);
    if (c > 3) {
      Plat_DebugLine("svac: ", "illegal intra chroma pred mode\n");
      return 0;
    }
    chromaMode = static_cast<int>(c);
  }
  // Catches an arithmetic decoding error from the flag and mode reads above, which are not checked
  // one by one.
  if (ctx->aecError) return 0;
  // The AEC record keeps the coded chroma mode.
  mb.chromaMode = chromaMode;
  int fixedChroma = chromaMode;
  if (!FixIntraModes(ctx, &fixedChroma)) return 0;
  // The coded mode is set aside because mb.chromaMode now takes the remapped one, while the
  // arithmetic decoder's record needs the coded one at the end.
  const int32_t codedChroma = mb.chromaMode;
  mb.chromaMode = fixedChroma;

  if (ctx->entropy) {
    mb.cbp = AecDecodeCbp(ctx);
    if (ctx->chromaFormat == 0) mb.cbp &= 15;
    // This mode has no pattern per 4x4 block, so a coded 8x8 block has its four 4x4 blocks read.
    for (int b = 0; b < 4; ++b) mb.subCbp[b] = (mb.intraType == 0 && ((mb.cbp >> b) & 1)) ? 15 : 0;
  } else {
    int32_t cbp;
    if (mb.intraType == 0) {
      cbp = MapCbp(ctx, ReadUe(br), 0, "illegal inter cbp\n");
    } else {
      cbp = MapCbp(ctx, static_cast<uint32_t>(mb.intraType - 1), 0, "Error mb_type. \n");
    }
    if (cbp < 0) return 0;
    mb.cbp = cbp;
    if (mb.intraType == 0) {
      for (int b = 0; b < 4; ++b) {
        if (!((cbp >> b) & 1)) continue;
        // A further code for each coded 8x8 block tells which of its 4x4 blocks have coefficients.
        const uint32_t code = ReadUe(br);
        if (code > 15) {
          Plat_DebugLine("svac: ", "illegal inter cbp\n");
          return 0;
        }
        mb.subCbp[b] = kCbp16[code][0];
      }
    }
  }
  // The delta is present just when some pattern bit is set, chroma included. The chroma QP is
  // derived afterwards so that it follows the updated value.
  if (mb.cbp && !ReadQpDelta(ctx)) return 0;
  ctx->qpc = ChromaQp(ctx, ctx->qp);
  for (int b = 0; b < 4; ++b) {
    if (!((mb.cbp >> b) & 1)) continue;
    if (mb.intraType == 0) {
      // The four 4x4 blocks share the 64 coefficients of their 8x8 block, 16 apiece.
      for (int s = 0; s < 4; ++s)
        if ((mb.subCbp[b] >> s) & 1)
          if (!DecodeResidualBlock(ctx, kIntraLuma, 4, mb.luma[b] + 16 * s, ctx->qp)) return 0;
    } else if (!DecodeResidualBlock(ctx, kIntraLuma, 8, mb.luma[b], ctx->qp)) {
      return 0;
    }
  }
  if (!DecodeChromaBlocks(ctx)) return 0;
  SaveIntraMotion(ctx);
  FinishMacroblock(ctx);
  if (ctx->entropy) {
    int32_t* rec = AecRecord(ctx, ctx->mbAddr);
    // Has to follow FinishMacroblock, which writes the remapped mode into the same field.
    rec[kRecChromaMode] = codedChroma;
    rec[kRecMbType] = 4 + (mb.intraType ? 1 : 0);
  }
  return CheckOverrun(ctx) ? 1 : 0;
}

// Pattern, QP delta and coefficients of a non-skipped inter macroblock. Luma is read in 8x8
// blocks, and column 1 of the pattern mapping applies.
int DecodeInterResidual(SvacDecContext* ctx) {
  MbRecord& mb = ctx->mb;
  if (ctx->entropy) {
    mb.cbp = AecDecodeCbp(ctx);
    if (ctx->chromaFormat == 0) mb.cbp &= 15;
  } else {
    const int32_t cbp = MapCbp(ctx, ReadUe(&ctx->br), 1, "illegal inter cbp\n");
    if (cbp < 0) return 0;
    mb.cbp = cbp;
  }
  if (mb.cbp && !ReadQpDelta(ctx)) return 0;
  ctx->qpc = ChromaQp(ctx, ctx->qp);
  for (int b = 0; b < 4; ++b)
    if ((mb.cbp >> b) & 1)
      if (!DecodeResidualBlock(ctx, kInterLuma, 8, mb.luma[b], ctx->qp)) return 0;
  return DecodeChromaBlocks(ctx);
}

// Reads the reference indexes of the partitions first, then their vector differences, and predicts
// vectors after that. Motion is saved once the residual is read, since the saved records carry the
// pattern's flags.
int DecodeInterMacroblock(SvacDecContext* ctx, int typeCode) {
  StartMacroblock(ctx, typeCode);
  MbRecord& mb = ctx->mb;
  static const int kParts[7] = {0, 0, 1, 2, 2, 4, 0};
  // First 8x8 block of each partition, and the blocks it covers.
  static const int kFirst[7][4] = {{0}, {0}, {0}, {0, 2}, {0, 1}, {0, 1, 2, 3}, {0}};
  // Bit b stands for 8x8 block b: 3 and 12 are the upper and lower halves, 5 and 10 the left and
  // right ones.
  static const int kCover[7][4] = {{0}, {0}, {15}, {3, 12}, {5, 10}, {1, 2, 4, 8}, {15}};
  const int parts = kParts[typeCode];
  if (ctx->refCount == 0) return 0;
  int32_t* rec = ctx->entropy ? AecRecord(ctx, ctx->mbAddr) : nullptr;
  for (int p = 0; p < parts; ++p) {
    int32_t ref = 0;
    if (!ctx->singleRef) {
      if (ctx->entropy) {
        ref = AecDecodeRefIdx(ctx, kFirst[typeCode][p], ctx->refCount - 1);
        if (ctx->aecError) return 0;
      } else {
        ref = static_cast<int32_t>(ReadBits(&ctx->br, ctx->refIdxBits));
      }
    }
    // An index past the list (an I picture's bottom field has one entry).
    if (ref >= ctx->refCount) return 0;
    mb.refIdx[p] = ref;
    // The index is spread over the covered blocks before the next partition's index is decoded.
    if (rec)
      for (int b = 0; b < 4; ++b)
        if ((kCover[typeCode][p] >> b) & 1) rec[kRecRef + b] = ref;
  }
  for (int p = 0; p < parts; ++p) {
    int32_t dx, dy;
    if (ctx->entropy) {
      const int k = kFirst[typeCode][p];
      dx = AecDecodeMvd(ctx, 0, k);
      // A difference is recorded at the partition's first block, and the horizontal one before the
      // vertical one is decoded.
      rec[kRecMvdX + k] = dx;
      dy = AecDecodeMvd(ctx, 1, k);
      rec[kRecMvdY + k] = dy;
      if (ctx->aecError) return 0;
    } else {
      dx = ReadSe(&ctx->br);
      dy = ReadSe(&ctx->br);
      if (dx == INT32_MIN || dy == INT32_MIN) return 0;
    }
    mb.mvd[p][0] = dx;
    mb.mvd[p][1] = dy;
  }
  // Vectors: each partition's predictor from its neighbours plus its
  // difference (added with 16-bit wrap-around).
  struct Shape {
    // Grid position of the partition, grid position of its C neighbour, predictor rule and copy
    // type; rows are indexed by typeCode. Position 7 is left unavailable by LoadMotionNeighbours,
    // so partitions naming it as C fall back to D.
    int p, c, shape, copy;
  };
  static const Shape kShapes[7][4] = {
      {}, {},
      {{5, 3, media::kSvacMvMedian, media::kSvacCopy16x16}},
      {{5, 3, media::kSvacMvPreferB, media::kSvacCopyRight}, {9, 7, media::kSvacMvPreferA, media::kSvacCopyRight}},
      {{5, 2, media::kSvacMvPreferA, media::kSvacCopyBelow}, {6, 3, media::kSvacMvPreferC, media::kSvacCopyBelow}},
      {{5, 2, media::kSvacMvMedian, media::kSvacCopyNone},
       {6, 3, media::kSvacMvMedian, media::kSvacCopyNone},
       {9, 6, media::kSvacMvMedian, media::kSvacCopyNone},
       {10, 7, media::kSvacMvMedian, media::kSvacCopyNone}},
      {{5, 3, media::kSvacMvSkip, media::kSvacCopy16x16}}};
  media::SvacMvRefs refs{};
  for (int i = 0; i < ctx->refCount; ++i) {
    refs.distance[i] = static_cast<int16_t>(ctx->ref[i].d);
    refs.scale[i] = ctx->ref[i].scale;
  }
  refs.field = ctx->field ? (ctx->bottom ? 2 : 1) : 0;
  LoadMotionNeighbours(ctx);
  // A skipped macroblock has no coded partitions but still needs one prediction, made with the
  // zero index and difference of the cleared record.
  const int predicted = typeCode == kMbPSkip ? 1 : parts;
  for (int p = 0; p < predicted; ++p) {
    const Shape& sh = kShapes[typeCode][p];
    const int16_t d[2] = {static_cast<int16_t>(static_cast<uint16_t>(mb.mvd[p][0])),
                          static_cast<int16_t>(static_cast<uint16_t>(mb.mvd[p][1]))};
    // Order matters: a later partition reads the vectors that earlier ones left in the grid.
    media::SvacMv_PredictAndAdd(refs, ctx->grids, sh.p, sh.c, sh.shape, sh.copy, mb.refIdx[p], d);
  }
  if (rec) rec[kRecMbType] = typeCode == kMbPSkip ? 6 : typeCode - kMbP16x16;
  StoreInterModes(ctx);
  if (typeCode == kMbPSkip) {
    mb.cbp = 0;
    ctx->qpc = ChromaQp(ctx, ctx->qp);
  } else if (!DecodeInterResidual(ctx)) {
    return 0;
  }
  SaveMotion(ctx, 0);
  FinishMacroblock(ctx);
  return CheckOverrun(ctx) ? 1 : 0;
}

}  // namespace svac
}  // namespace media
