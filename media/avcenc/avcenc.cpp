// The encoder's interface, its context in the caller's block, the picture
// coding flow and the intra macroblock loop.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "avc/avc_deblock.h"
#include "avc/avc_tables.h"
#include "avcenc/avcenc_internal.h"
#include "media_result.h"
#include "studio_cpu.h"

namespace media {

namespace {

constexpr size_t kHeadBytes = 1792;
constexpr size_t kAlignSlack = 1024;
constexpr size_t kMaxWorking = 0x40000000;

static_assert(sizeof(AvcEncContext) <= kHeadBytes, "the context head fits its 1792 bytes");
static_assert(sizeof(AvcEncParam) == 60, "fifteen 32-bit fields");
static_assert(sizeof(AvcEncResult) == 128, "32 words");

constexpr uint8_t kLambda[40] = {1,  1,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  4,  4,  5,  5,  6,  7,
                                 8,  9,  10, 11, 12, 14, 16, 18, 20, 22, 25, 28, 32, 36, 40, 45, 51, 57, 65, 72};

inline size_t Round64(size_t v) { return (v + 63) & ~static_cast<size_t>(63); }

// The parameters this build codes: kOk, or kErrRange.
Result Validate(const AvcEncSetup* s) {
  const AvcEncParam* p = s->param;
  if (p->bitRate == 0) return kErrRange;
  if (!(p->frameRate > 1.0f)) return kErrRange;
  if (p->minQp < 1 || p->minQp > 50) return kErrRange;
  if (s->width == 0 || s->height == 0) return kErrRange;
  // A field picture is cropped in units of four rows: any other height would
  // show rows the caller never gave.
  if (p->fieldCoding && (s->height & 3)) return kErrRange;
  if (p->layeredRef && p->bFrames) return kErrRange;
  // Pictures of a set beyond the first would be dropped while the call
  // reports success: refused, as are the modes this build does not code.
  if (p->bFrames != 0) return kErrRange;
  if (p->preset > 6) return kErrRange;
  // Sizes whose planes or counts leave 32 bits.
  if (s->width > 16384 || s->height > 16384) return kErrRange;
  return kOk;
}

void Geometry(AvcEncContext* c, const AvcEncSetup* s) {
  const AvcEncParam* p = s->param;
  c->width = s->width;
  c->height = s->height;
  c->W = (s->width + 15) & ~15u;
  c->frameH = (s->height + 15) & ~15u;
  c->inputH = c->frameH;
  c->fieldCoding = p->fieldCoding ? 1 : 0;
  if (c->fieldCoding) c->frameH = (s->height + 31) & ~31u;  // whole macroblock rows in each field
  c->H = c->fieldCoding ? c->frameH / 2 : c->frameH;
  c->mbW = c->W / 16;
  c->mbH = c->H / 16;
  c->n = c->mbW * c->mbH;
  c->frameMbsOnly = c->fieldCoding ? 0 : 1;
  c->layeredRef = p->layeredRef ? 1 : 0;
  c->scan = c->fieldCoding ? kAvcFieldScan4x4.data() : kAvcZigzag4x4.data();
}

uint8_t* TakeBlock(AvcEncContext* c, size_t size) {
  if (!c->memBase) return nullptr;
  const size_t at = c->carveOffset;
  const size_t next = at + Round64(size);
  if (next >= c->memSize) return nullptr;
  c->carveOffset = next;
  return c->memBase + at;
}

// Carves the working buffers; with a null base only the offsets are counted.
Result Carve(AvcEncContext* c, bool count) {
  const size_t n = c->n, W = c->W, H = c->H;
  const size_t padLuma = (W + 32) * (H + 32), padChroma = padLuma / 4;
  auto take = [&](size_t size) -> uint8_t* {
    if (count) {
      c->carveOffset += Round64(size);
      return nullptr;
    }
    return TakeBlock(c, size);
  };
  bool ok = true;
  auto need = [&](uint8_t* p) {
    if (!count && !p) ok = false;
    return p;
  };
  c->rowA = need(take(24 * c->mbW + 24));
  c->rowB = need(take(24 * c->mbW + 24));
  c->runLevels = reinterpret_cast<int16_t*>(need(take(1728)));
  c->scratch = reinterpret_cast<int16_t*>(need(take(112)));
  c->mbs = reinterpret_cast<AvcEncMbRecord*>(need(take(sizeof(AvcEncMbRecord) * n)));
  c->modeMap = need(take(16 * n));
  c->mvCost = reinterpret_cast<uint16_t*>(need(take(16388)));
  c->mbWords[0] = reinterpret_cast<uint32_t*>(need(take(4 * n)));
  c->mbWords[1] = reinterpret_cast<uint32_t*>(need(take(4 * n)));
  c->mbBytes[0] = need(take(n));
  c->mbBytes[1] = need(take(n));
  // The picture being coded, luma and chroma: the caller's planes are only
  // read, so the reconstruction needs its own chroma planes too.
  c->work = need(take(W * H * 3 / 2));
  c->fieldFrame = c->fieldCoding ? need(take(W * H * 2 * 3 / 2)) : nullptr;
  c->padSource = c->frameH != c->inputH ? need(take(W * c->frameH * 3 / 2)) : nullptr;
  c->shown = c->layeredRef ? need(take(W * c->frameH * 3 / 2)) : nullptr;
  for (int set = 0; set < (c->fieldCoding ? 2 : 1); ++set) {
    AvcEncRefSet& r = c->refs[set];
    r.motion = reinterpret_cast<int16_t*>(need(take(4 * n)));
    r.flags = need(take(n));
    r.luma[0] = need(take(padLuma));
    r.luma[1] = need(take(padLuma));
    r.cb[0] = need(take(padChroma));
    r.cr[0] = need(take(padChroma));
    r.cb[1] = need(take(padChroma));
    r.cr[1] = need(take(padChroma));
  }
  return ok ? kOk : kErrMemory;
}

// Pads a plane into dst (stride width + 2 border) with border samples repeated.
int PadPicture(int width, int height, int border, const uint8_t* src, uint8_t* dst) {
  const int stride = width + 2 * border;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dst + (y + border) * stride;
    std::memset(row, src[y * width], border);
    std::memcpy(row + border, src + y * width, width);
    std::memset(row + border + width, src[y * width + width - 1], border);
  }
  for (int y = 0; y < border; ++y) {
    std::memcpy(dst + y * stride, dst + border * stride, stride);
    std::memcpy(dst + (border + height + y) * stride, dst + (border + height - 1) * stride, stride);
  }
  return stride;
}

void SetQpTables(AvcEncContext* c) {
  const int q = c->qp;
  c->lambda = kLambda[q < 0 ? 0 : q > 39 ? 39 : q];
  const int qp = q + 12;
  const int f = c->sliceType == 0 ? 3 : 6;
  c->lumaQ.div6 = qp / 6;
  c->lumaQ.mod6 = qp % 6;
  c->lumaQ.qbits = qp / 6 + 15;
  c->lumaQ.f = (1 << c->lumaQ.qbits) / f;
  const int qpc = kAvcChromaQp[qp];
  c->chromaQ.div6 = qpc / 6;
  c->chromaQ.mod6 = qpc % 6;
  c->chromaQ.qbits = qpc / 6 + 15;
  c->chromaQ.f = (1 << c->chromaQ.qbits) / f;
  if (c->sliceType == 1) AvcEnc_FillMvCost(c);
}

// Run-level list of one block from scan position `first`; returns TotalCoeff.
int RunLevels(const int16_t* levels, const uint8_t* scan, int first, int16_t* list, int listLen) {
  int n = 0, run = 0;
  for (int i = first; i < 16; ++i) {
    const int16_t v = levels[scan[i]];
    if (v == 0) {
      ++run;
      continue;
    }
    list[n] = v;
    list[listLen + n] = static_cast<int16_t>(run);
    ++n;
    run = 0;
  }
  list[n] = 0;
  list[listLen + n] = 0;
  return n;
}

// Coding-order index of the 4x4 block at (bx, by).
inline int CodingIndex(int bx, int by) { return 4 * (2 * (by >> 1) + (bx >> 1)) + 2 * (by & 1) + (bx & 1); }

// Intra 4x4 search: modes into the mode map and the mode codes; the cost, or
// 0x40000000 when the search cannot win against `cost16`.
int32_t SearchIntra4x4(AvcEncContext* c, int32_t cost16) {
  const int stride = static_cast<int>(c->W), mapStride = static_cast<int>(c->W / 4);
  int32_t cost = 24 * c->lambda;
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) {
      const int gx = c->mbX * 4 + bx, gy = c->mbY * 4 + by;
      const bool up = gy > 0, left = gx > 0;
      uint8_t* map = c->modeMap + gy * mapStride + gx;
      const int predMode = (up && left) ? (map[-1] < map[-mapStride] ? map[-1] : map[-mapStride]) : 2;
      const uint8_t* p = c->recY + (gy * 4) * stride + gx * 4;
      int32_t bc;
      int mode;
      if (!up && !left) {
        uint8_t pred[16];
        std::memset(pred, 128, 16);
        int sad = 0;
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x) sad += std::abs(p[y * stride + x] - 128);
        mode = 2;
        bc = sad + (predMode != 2 ? 4 * c->lambda : 0);
      } else {
        mode = AvcEnc_Intra4x4Decide(p, stride, (up ? 1 : 0) | (left ? 2 : 0), c->lambda, predMode, &bc);
      }
      cost += bc;
      if (13 * static_cast<int64_t>(cost) > 10 * static_cast<int64_t>(cost16)) return 0x40000000;
      *map = static_cast<uint8_t>(mode);
      c->modeCodes[CodingIndex(bx, by)] =
          mode == predMode ? 0xFF : static_cast<uint8_t>(mode > predMode ? mode - 1 : mode);
    }
  return static_cast<int32_t>((static_cast<int64_t>(cost) * 1331) >> 10);
}

void CodeIntra4x4(AvcEncContext* c, AvcEncMbRecord* mb) {
  const AvcEncKernelTable* k = c->kernels;
  const int stride = static_cast<int>(c->W), mapStride = static_cast<int>(c->W / 4);
  const int16_t* scale = AvcFlatScale4x4[c->lumaQ.div6 * 6 + c->lumaQ.mod6];
  int16_t levels[16][16];
  uint8_t src[16], pred[16];
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) {
      const int gx = c->mbX * 4 + bx, gy = c->mbY * 4 + by;
      const int have = (gy > 0 ? 1 : 0) | (gx > 0 ? 2 : 0);
      uint8_t* p = c->recY + (gy * 4) * stride + gx * 4;
      for (int y = 0; y < 4; ++y) std::memcpy(src + 4 * y, p + y * stride, 4);
      AvcEnc_Intra4x4Predict(p, stride, have, c->modeMap[gy * mapStride + gx], pred);
      int16_t* l = levels[CodingIndex(bx, by)];
      AvcEnc_Quantise4x4(&c->lumaQ, src, 4, pred, 4, l);
      // The reconstruction: the prediction, then the decoder's inverse
      // transform (which clears the copy of the levels it is given).
      for (int y = 0; y < 4; ++y) std::memcpy(p + y * stride, pred + 4 * y, 4);
      alignas(16) int16_t coeffs[16];
      std::memcpy(coeffs, l, sizeof(coeffs));
      k->decoder.AvcRes_Add4x4Flat(p, coeffs, scale, stride);
    }
  int cbp = 0;
  uint16_t coded = 0;
  for (int idx = 0; idx < 16; ++idx) {
    const int total = RunLevels(levels[idx], c->scan, 0, c->runLevels + 36 * idx, 18);
    if (total) {
      cbp |= 1 << (idx >> 2);
      const int i8 = idx >> 2, j = idx & 3;
      coded |= static_cast<uint16_t>(1u << (4 * (2 * (i8 >> 1) + (j >> 1)) + 2 * (i8 & 1) + (j & 1)));
    }
  }
  c->cbp = cbp;
  mb->codedFlags = coded;
}

void CodeIntra16x16(AvcEncContext* c, AvcEncMbRecord* mb, const uint8_t* src, const uint8_t* pred) {
  const AvcEncKernelTable* k = c->kernels;
  const int stride = static_cast<int>(c->W), mapStride = static_cast<int>(c->W / 4);
  for (int by = 0; by < 4; ++by) std::memset(c->modeMap + (c->mbY * 4 + by) * mapStride + c->mbX * 4, 2, 4);
  int16_t dc[16];
  alignas(16) int16_t ac[16][16];
  uint8_t* p = c->recY + c->mbY * 16 * stride + c->mbX * 16;
  AvcEnc_QuantiseIntra16(&c->lumaQ, src, pred, dc, &ac[0][0]);
  for (int y = 0; y < 16; ++y) std::memcpy(p + y * stride, pred + 16 * y, 16);
  alignas(16) int16_t coeffs[256];
  std::memcpy(coeffs, ac, sizeof(coeffs));
  k->decoder.AvcRes_AddIntra16x16Flat(p, dc, coeffs, AvcFlatScale4x4[c->lumaQ.div6 * 6 + c->lumaQ.mod6], stride, 15);
  mb->lumaDcCoded = RunLevels(dc, c->scan, 0, c->scratch + 20, 18) ? 1 : 0;
  bool anyAc = false;
  uint16_t coded = 0;
  for (int b = 0; b < 16; ++b) {
    const int bx = b & 3, by = b >> 2;
    const int idx = CodingIndex(bx, by);
    if (RunLevels(ac[b], c->scan, 1, c->runLevels + 36 * idx, 18)) {
      anyAc = true;
      coded |= static_cast<uint16_t>(1u << (4 * by + bx));
    }
  }
  c->cbp = anyAc ? 15 : 0;
  mb->codedFlags = coded;
}

// Codes Cb and Cr of the macroblock: the DC intra prediction (mv null) or
// the motion-compensated one from the slice's reference planes, then the
// residual, the run-level lists and the coded flags; adds 16 x the pattern
// to the coded block pattern. Prediction and reconstruction run on an
// interleaved Cb/Cr block (the decoder kernels' layout), which then goes
// back into the two planes.
void CodeChroma(AvcEncContext* c, AvcEncMbRecord* mb, const uint8_t* srcCb, const uint8_t* srcCr, int srcStride,
                const int16_t* mv) {
  const AvcEncKernelTable* k = c->kernels;
  const int cs = static_cast<int>(c->W / 2), refStride = cs + 16;
  const uint8_t* srcs[2] = {srcCb, srcCr};
  uint8_t* planes[2] = {c->recCb + c->mbY * 8 * cs + c->mbX * 8, c->recCr + c->mbY * 8 * cs + c->mbX * 8};
  const uint8_t* refs[2] = {c->refCb, c->refCr};
  alignas(16) uint8_t block[128];  // 8 rows of 8 Cb/Cr pairs
  if (mv) {
    for (int comp = 0; comp < 2; ++comp) {
      // A bottom field predicted from a top field (secondFieldMarker 2):
      // the chroma vector points a quarter chroma sample lower.
      alignas(16) uint8_t pred[64];
      k->mcChroma8(pred, refs[comp] + c->mbY * 8 * refStride + c->mbX * 8, mv[0], mv[1] + c->secondFieldMarker,
                   refStride);
      for (int i = 0; i < 64; ++i) block[2 * i + comp] = pred[i];
    }
  } else {
    const bool up = c->mbY > 0, left = c->mbX > 0;
    uint8_t top[16] = {}, side[16] = {};
    for (int comp = 0; comp < 2; ++comp)
      for (int i = 0; i < 8; ++i) {
        if (up) top[2 * i + comp] = planes[comp][i - cs];
        if (left) side[2 * i + comp] = planes[comp][i * cs - 1];
      }
    AvcIntra_PredChromaDc(block, side, top, (up ? 0x2u : 0u) | (left ? 0x1u : 0u), 16);
  }
  int pattern = 0;
  int16_t dc[2][4];
  alignas(16) int16_t ac[2][4][16];
  for (int comp = 0; comp < 2; ++comp) {
    const uint8_t* s = srcs[comp] + c->mbY * 8 * srcStride + c->mbX * 8;
    pattern = AvcEnc_QuantiseChroma(&c->chromaQ, s, srcStride, block + comp, dc[comp], &ac[comp][0][0], pattern);
    int16_t* dcList = c->scratch + 10 * comp;
    int n = 0, run = 0;
    for (int i = 0; i < 4; ++i) {
      if (dc[comp][i] == 0) {
        ++run;
        continue;
      }
      dcList[n] = dc[comp][i];
      dcList[5 + n] = static_cast<int16_t>(run);
      ++n;
      run = 0;
    }
    dcList[n] = 0;
    dcList[5 + n] = 0;
    if (n) mb->chromaCoded |= static_cast<uint16_t>(1u << comp);
    for (int b = 0; b < 4; ++b)
      if (RunLevels(ac[comp][b], c->scan, 1, c->runLevels + 36 * (16 + 4 * comp + b), 18))
        mb->chromaCoded |= static_cast<uint16_t>(1u << (2 + 4 * comp + b));
  }
  // The decoder's chroma reconstruction: each block's value 0 holds its DC level.
  for (int comp = 0; comp < 2; ++comp)
    for (int b = 0; b < 4; ++b) ac[comp][b][0] = dc[comp][b];
  const int16_t* scale = AvcFlatScale4x4[c->chromaQ.div6 * 6 + c->chromaQ.mod6];
  k->decoder.AvcRes_AddChromaFlat(block, &ac[0][0][0], scale, scale, 16);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      planes[0][y * cs + x] = block[16 * y + 2 * x];
      planes[1][y * cs + x] = block[16 * y + 2 * x + 1];
    }
  // With a pattern below 2 no AC list is written; a component that kept AC
  // while the other did not still has its lists, and pattern 2 covers both.
  c->cbp += 16 * pattern;
}

// An intra record with nothing coded yet.
void ClearRecord(AvcEncMbRecord* mb) {
  std::memset(mb, 0, sizeof(*mb));
  mb->refIdx = -1;
}

// The source chroma of the picture being coded (copied before reconstruction).
struct ChromaSource {
  const uint8_t* cb;
  const uint8_t* cr;
  int stride;
};

void EncodeIntraMb(AvcEncContext* c, const ChromaSource& src) {
  const AvcEncKernelTable* k = c->kernels;
  const int stride = static_cast<int>(c->W);
  AvcEncMbRecord* mb = &c->mbs[c->mbY * c->mbW + c->mbX];
  uint8_t* p = c->recY + c->mbY * 16 * stride + c->mbX * 16;
  alignas(16) uint8_t src16[256];
  alignas(16) uint8_t pred[4 * 256];
  int32_t cost16;
  const int mode16 =
      AvcEnc_Intra16Decide(k, p, stride, c->mbY > 0, c->mbX > 0, c->lambda, c->preset >= 4, src16, pred, &cost16);
  const int32_t cost4 = SearchIntra4x4(c, cost16);
  ClearRecord(mb);
  if (cost4 < cost16) {
    mb->kind = kMbINxN;
    CodeIntra4x4(c, mb);
  } else {
    mb->kind = kMbI16x16;
    c->mode16 = mode16;
    mb->intra16Mode = static_cast<uint8_t>(mode16);
    CodeIntra16x16(c, mb, src16, pred + 256 * mode16);
  }
  CodeChroma(c, mb, src.cb, src.cr, src.stride, nullptr);
  mb->cbp = c->cbp;
  c->ref->flags[c->mbY * c->mbW + c->mbX] = 255;
  c->ref->motion[2 * (c->mbY * c->mbW + c->mbX)] = 0;
  c->ref->motion[2 * (c->mbY * c->mbW + c->mbX) + 1] = 0;
  c->writer->macroblock(c);
}

// The luma residual of an inter macroblock against the prediction already in
// the reconstructed plane: transform and quantisation of the sixteen 4x4
// blocks; an 8x8 block whose levels are a lone +-1 (or nothing) is dropped.
// Kept blocks get their run-level lists and are reconstructed; the luma
// coded block pattern goes into c->cbp.
void InterMbResidual(AvcEncContext* c, AvcEncMbRecord* mb, const uint8_t* src) {
  const int stride = static_cast<int>(c->W);
  uint8_t* plane = c->recY + c->mbY * 16 * stride + c->mbX * 16;
  const AvcEncQuant& q = c->lumaQ;
  // The multiplier of each position.
  int32_t mf[16];
  for (int i = 0; i < 16; ++i) mf[i] = kAvcEncMf[q.mod6][AvcEnc_PositionClass(i)];
  const int16_t* scale = AvcFlatScale4x4[q.div6 * 6 + q.mod6];
  int16_t levels[16][16];  // by coding index, coefficient (x, y) at 4x + y
  int sum8[4] = {0, 0, 0, 0};
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) {
      int32_t r[16], coef[16];
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          r[4 * y + x] = src[16 * (4 * by + y) + 4 * bx + x] - plane[(4 * by + y) * stride + 4 * bx + x];
      AvcEnc_Forward4x4(r, coef);
      const int idx = CodingIndex(bx, by);
      for (int i = 0; i < 16; ++i) {
        levels[idx][i] = AvcEnc_Quantise(coef[i], mf[i], q.f, q.qbits);
        sum8[idx >> 2] += std::abs(levels[idx][i]);
      }
    }
  int cbp = 0;
  uint16_t coded = 0;
  for (int idx = 0; idx < 16; ++idx) {
    int16_t* list = c->runLevels + 36 * idx;
    const bool keep = sum8[idx >> 2] > 1;
    if (!keep || !RunLevels(levels[idx], c->scan, 0, list, 18)) {
      list[0] = 0;
      list[18] = 0;
      continue;
    }
    cbp |= 1 << (idx >> 2);
    const int i8 = idx >> 2, j = idx & 3;
    const int bx = 2 * (i8 & 1) + (j & 1), by = 2 * (i8 >> 1) + (j >> 1);
    coded |= static_cast<uint16_t>(1u << (4 * by + bx));
    // The decoder's inverse transform onto the prediction in the plane.
    alignas(16) int16_t coeffs[16];
    std::memcpy(coeffs, levels[idx], sizeof(coeffs));
    c->kernels->decoder.AvcRes_Add4x4Flat(plane + 4 * by * stride + 4 * bx, coeffs, scale, stride);
  }
  c->cbp = cbp;
  mb->codedFlags = coded;
}

// P_Skip's vector is the zero vector when the left or the upper neighbour is
// outside the picture or an inter macroblock with the zero vector; else the
// predictor. True when the macroblock's vector is that vector.
bool SkipMvMatches(const AvcEncContext* c, const int16_t* mv, const int16_t* mvd) {
  const int32_t at = c->mbY * static_cast<int32_t>(c->mbW) + c->mbX;
  const uint8_t* flags = c->ref->flags;
  const int16_t* motion = c->ref->motion;
  auto zero = [&](bool exists, int32_t i) {
    return !exists || (flags[i] == 0 && motion[2 * i] == 0 && motion[2 * i + 1] == 0);
  };
  if (zero(c->mbX > 0, at - 1) || zero(c->mbY > 0, at - static_cast<int32_t>(c->mbW)))
    return mv[0] == 0 && mv[1] == 0;
  return mvd[0] == 0 && mvd[1] == 0;
}

void EncodePMb(AvcEncContext* c, const ChromaSource& src) {
  const AvcEncKernelTable* k = c->kernels;
  const int stride = static_cast<int>(c->W), mapStride = stride / 4, refStride = stride + 32;
  const int32_t at = c->mbY * static_cast<int32_t>(c->mbW) + c->mbX;
  AvcEncMbRecord* mb = &c->mbs[at];
  uint8_t* p = c->recY + c->mbY * 16 * stride + c->mbX * 16;
  alignas(16) uint8_t src16[256];
  alignas(16) uint8_t pred[4 * 256];
  int32_t cost16;
  const int mode16 =
      AvcEnc_Intra16Decide(k, p, stride, c->mbY > 0, c->mbX > 0, c->lambda, c->preset >= 4, src16, pred, &cost16);
  const int32_t cost4 = c->preset >= 5 ? SearchIntra4x4(c, cost16) : INT32_MAX;
  const bool kind16 = cost16 < cost4;
  const int32_t intraCost = kind16 ? cost16 : cost4;
  AvcEnc_SetWindow(c);
  int16_t pmv[2] = {0, 0}, mv[2] = {0, 0};
  const int32_t interCost = AvcEnc_MotionSearch(c, src16, pmv, mv, intraCost);
  c->ref->motion[2 * at] = mv[0];
  c->ref->motion[2 * at + 1] = mv[1];
  ClearRecord(mb);
  if (intraCost < interCost) {
    // The vector stays in the motion field: the next picture coded with this
    // set starts a search there; the flag keeps it out of the predictions.
    c->ref->flags[at] = 255;
    if (kind16) {
      mb->kind = kMbI16x16;
      c->mode16 = mode16;
      mb->intra16Mode = static_cast<uint8_t>(mode16);
      CodeIntra16x16(c, mb, src16, pred + 256 * mode16);
    } else {
      mb->kind = kMbINxN;
      CodeIntra4x4(c, mb);
    }
    CodeChroma(c, mb, src.cb, src.cr, src.stride, nullptr);
  } else {
    c->ref->flags[at] = 0;
    mb->kind = kMbP16x16;
    mb->refIdx = 0;
    mb->mv[0] = mv[0];
    mb->mv[1] = mv[1];
    mb->mvd[0] = static_cast<int16_t>(mv[0] - pmv[0]);
    mb->mvd[1] = static_cast<int16_t>(mv[1] - pmv[1]);
    alignas(16) uint8_t inter[256];
    k->mcLuma16(inter, c->refY + c->mbY * 16 * refStride + c->mbX * 16, mv[0], mv[1], refStride);
    k->put16(inter, p, stride);
    for (int by = 0; by < 4; ++by) std::memset(c->modeMap + (c->mbY * 4 + by) * mapStride + c->mbX * 4, 2, 4);
    InterMbResidual(c, mb, src16);
    CodeChroma(c, mb, src.cb, src.cr, src.stride, mv);
    if (c->cbp == 0 && SkipMvMatches(c, mv, mb->mvd)) {
      mb->kind = kMbPSkip;
      mb->mvd[0] = mb->mvd[1] = 0;
    }
  }
  mb->cbp = c->cbp;
  c->writer->macroblock(c);
}

// The boundary strengths of one macroblock (no MBAFF, 16x16 partitions, one
// reference picture) in the decoder's 32-byte layout: intra edges 4 and 3
// (3 also on the top macroblock edge of field pictures), inter edges 1 where
// the vectors differ by 4 quarter samples (vertically 2 in field pictures),
// raised to 2 beside coefficients by the decoder's strength kernels. Edges on
// the picture border stay 0.
void MbBoundaryStrengths(const AvcEncContext* c, uint32_t mx, uint32_t my, uint8_t* bs) {
  const AvcEncMbRecord& cur = c->mbs[my * c->mbW + mx];
  const uint8_t topEdge = c->fieldCoding ? 3 : 4;
  auto intra = [](const AvcEncMbRecord& r) { return r.kind == kMbINxN || r.kind == kMbI16x16; };
  if (intra(cur)) {
    std::memset(bs, 3, 32);
    std::memset(bs, mx > 0 ? 4 : 0, 4);
    std::memset(bs + 16, my > 0 ? topEdge : 0, 4);
    return;
  }
  std::memset(bs, 0, 32);
  // The coded-block cache of the strength kernels: rows of 8, the current
  // block (x, y) at nz[8y + x], the left neighbour's right column at
  // nz[8y - 1], the upper neighbour's bottom row at nz[x - 8].
  int8_t cache[40] = {};
  int8_t* nz = cache + 9;
  auto coded = [](const AvcEncMbRecord& r, int x, int y) {
    return static_cast<int8_t>((r.codedFlags >> (4 * y + x)) & 1);
  };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) nz[8 * y + x] = coded(cur, x, y);
  const int mvyLimit = c->fieldCoding ? 2 : 4;
  const AvcKernelTable& k = c->kernels->decoder;
  for (int dir = 0; dir < 2; ++dir) {
    uint8_t* g = bs + 16 * dir;
    if (dir == 0 ? mx == 0 : my == 0) continue;
    const AvcEncMbRecord& nb = dir == 0 ? c->mbs[my * c->mbW + mx - 1] : c->mbs[(my - 1) * c->mbW + mx];
    if (intra(nb)) {
      std::memset(g, dir == 0 ? 4 : topEdge, 4);
      continue;
    }
    const int dx = std::abs(cur.mv[0] - nb.mv[0]), dy = std::abs(cur.mv[1] - nb.mv[1]);
    std::memset(g, (dx >= 4 || dy >= mvyLimit) ? 1 : 0, 4);
    for (int i = 0; i < 4; ++i) {
      if (dir == 0)
        nz[8 * i - 1] = coded(nb, 3, i);
      else
        nz[i - 8] = coded(nb, i, 3);
    }
    if (dir == 0)
      k.AvcDeblock_CoefStrengthLeft(bs, nz);
    else
      k.AvcDeblock_CoefStrengthTop(bs + 16, nz);
  }
  k.AvcDeblock_CoefStrengthInner(bs + 4, nz);
}

// Filters one macroblock with the decoder's loop filter. The filter takes Cb
// and Cr interleaved in one plane with the luma stride, so the macroblock
// and the neighbour samples the filter reads and writes (4 luma and 2 chroma
// rows and columns) go through a small interleaved copy and back.
void FilterMacroblock(const AvcEncContext* c, uint32_t mx, uint32_t my, const uint8_t* bs,
                      const AvcEdgeParamSet* params) {
  constexpr int kStride = 32;
  alignas(16) uint8_t luma[20 * kStride];
  alignas(16) uint8_t chroma[12 * kStride];
  uint8_t* y0 = luma + 4 * kStride + 4;
  uint8_t* c0 = chroma + 4 * kStride + 4;
  const int stride = static_cast<int>(c->W), cs = stride / 2;
  uint8_t* py = c->recY + my * 16 * stride + mx * 16;
  uint8_t* pcb = c->recCb + my * 8 * cs + mx * 8;
  uint8_t* pcr = c->recCr + my * 8 * cs + mx * 8;
  const int top = my > 0 ? 4 : 0, left = mx > 0 ? 4 : 0;
  const int ctop = top / 2, cleft = left / 2;
  for (int r = -top; r < 16; ++r) std::memcpy(y0 + r * kStride - left, py + r * stride - left, 16 + left);
  for (int r = -ctop; r < 8; ++r)
    for (int x = -cleft; x < 8; ++x) {
      c0[r * kStride + 2 * x] = pcb[r * cs + x];
      c0[r * kStride + 2 * x + 1] = pcr[r * cs + x];
    }
  c->kernels->deblockPixels(y0, c0, kStride, bs, params);
  for (int r = -top; r < 16; ++r) std::memcpy(py + r * stride - left, y0 + r * kStride - left, 16 + left);
  for (int r = -ctop; r < 8; ++r)
    for (int x = -cleft; x < 8; ++x) {
      pcb[r * cs + x] = c0[r * kStride + 2 * x];
      pcr[r * cs + x] = c0[r * kStride + 2 * x + 1];
    }
}

void DeblockPicture(AvcEncContext* c) {
  // One QP for the whole picture: every edge has the same thresholds, from
  // the decoder's tables (origin at entry 12).
  const AvcDeblockTables& t = AvcDeblock_Tables;
  const int qp = c->qp + 12;
  const int qpc = kAvcChromaQp[qp];
  AvcEdgeParamSet params;
  for (int e = 0; e < 9; ++e) {
    const int at = 12 + (e < 3 ? qp : qpc);
    params.alpha[e] = t.alpha[at];
    params.beta[e] = t.beta[at];
    params.tc0[e] = t.tc0[at];
  }
  if (params.alpha[0] == 0 && params.alpha[3] == 0) return;
  for (uint32_t my = 0; my < c->mbH; ++my)
    for (uint32_t mx = 0; mx < c->mbW; ++mx) {
      alignas(16) uint8_t bs[32];
      MbBoundaryStrengths(c, mx, my, bs);
      FilterMacroblock(c, mx, my, bs, &params);
    }
}

// Codes one slice over the working planes: kOk, or kErrNoBuffer when the
// output buffer overflowed.
Result CodeSlice(AvcEncContext* c, const ChromaSource& src) {
  SetQpTables(c);
  AvcEncBitWriter* w = &c->bw;
  w->bitCount = 0;
  w->cache = 0;
  c->skipRun = 0;
  // The slice NAL unit and the units in front of it.
  // The second field of an IDR frame is a non-IDR reference field.
  c->idr = (c->codedCounter == 0 && c->sliceType == 0 && c->structure == 1) ? 1 : 0;
  AvcEnc_WriteHeaderNals(c);
  const int nalType = c->idr ? 5 : 1;
  AvcEnc_BeginNal(w, nalType, c->idr ? 3 : c->layeredRef ? c->nalRefIdc : 2);
  AvcEnc_WriteSliceHeader(c, w);
  c->writer->beginSliceData(c);
  if (c->sliceType == 1) std::memset(c->modeMap, 2, c->W / 4 * c->H / 4);
  std::memset(c->rowB, 0xFF, 24 * c->mbW + 24);
  std::memset(c->rowA, 0xFF, 24);
  for (uint32_t my = 0; my < c->mbH; ++my) {
    std::memset(c->rowA + 24, 0, 24 * c->mbW);
    for (uint32_t mx = 0; mx < c->mbW; ++mx) {
      c->mbX = static_cast<int32_t>(mx);
      c->mbY = static_cast<int32_t>(my);
      if (c->sliceType == 1)
        EncodePMb(c, src);
      else
        EncodeIntraMb(c, src);
    }
    uint8_t* t = c->rowA;
    c->rowA = c->rowB;
    c->rowB = t;
  }
  const uint32_t size = c->writer->finishSlice(c);
  if (size) AvcEnc_ListNal(c, size);
  DeblockPicture(c);
  if (w->overflow || w->ptr > w->limit) {
    AvcEncRc_OnOverflow(&c->rc);
    return kErrNoBuffer;
  }
  return kOk;
}

// Copies the caller's W x inputH picture into padSource, W x frameH: the rows
// below it repeat the last given row of the same field.
void ExtendSource(AvcEncContext* c, const uint8_t* const* planes) {
  auto extend = [](const uint8_t* src, size_t w, size_t h, size_t fullH, uint8_t* dst) {
    std::memcpy(dst, src, w * h);
    for (size_t r = h; r < fullH; ++r) std::memcpy(dst + r * w, src + (h - 2 + (r & 1)) * w, w);
  };
  const size_t W = c->W, fullH = c->frameH, h = c->inputH;
  uint8_t* y = c->padSource;
  uint8_t* cb = y + W * fullH;
  uint8_t* cr = cb + W * fullH / 4;
  extend(planes[0], W, h, fullH, y);
  extend(planes[1], W / 2, h / 2, fullH / 2, cb);
  extend(planes[2], W / 2, h / 2, fullH / 2, cr);
}

// Copies the frame, or one field of it (part 1 top, 2 bottom), into the
// working planes.
void LoadPicture(AvcEncContext* c, const uint8_t* const* planes, int part) {
  const size_t W = c->W, H = c->H;
  uint8_t* y = c->work;
  uint8_t* cb = y + W * H;
  uint8_t* cr = cb + W * H / 4;
  if (!c->fieldCoding) {
    std::memcpy(y, planes[0], W * H);
    std::memcpy(cb, planes[1], W * H / 4);
    std::memcpy(cr, planes[2], W * H / 4);
  } else {
    const size_t off = part == 2 ? 1 : 0;
    for (size_t r = 0; r < H; ++r) std::memcpy(y + r * W, planes[0] + (2 * r + off) * W, W);
    for (size_t r = 0; r < H / 2; ++r) {
      std::memcpy(cb + r * W / 2, planes[1] + (2 * r + off) * W / 2, W / 2);
      std::memcpy(cr + r * W / 2, planes[2] + (2 * r + off) * W / 2, W / 2);
    }
  }
  c->recY = y;
  c->recCb = cb;
  c->recCr = cr;
  c->structure = part;
}

// Keeps the coded field's reconstruction in the frame of both fields.
void KeepField(AvcEncContext* c, int part) {
  const size_t W = c->W, H = c->H, off = part == 2 ? 1 : 0;
  uint8_t* fy = c->fieldFrame;
  uint8_t* fcb = fy + W * H * 2;
  uint8_t* fcr = fcb + W * H / 2;
  for (size_t r = 0; r < H; ++r) std::memcpy(fy + (2 * r + off) * W, c->recY + r * W, W);
  for (size_t r = 0; r < H / 2; ++r) {
    std::memcpy(fcb + (2 * r + off) * W / 2, c->recCb + r * W / 2, W / 2);
    std::memcpy(fcr + (2 * r + off) * W / 2, c->recCr + r * W / 2, W / 2);
  }
}

// Pads the working planes into slot 0 of the set.
void StoreReference(AvcEncContext* c, AvcEncRefSet* set) {
  const int W = static_cast<int>(c->W), H = static_cast<int>(c->H);
  PadPicture(W, H, 16, c->recY, set->luma[0]);
  PadPicture(W / 2, H / 2, 8, c->recCb, set->cb[0]);
  PadPicture(W / 2, H / 2, 8, c->recCr, set->cr[0]);
}

// Points the slice's reference planes at slot `slot` of a set.
void UseReference(AvcEncContext* c, const AvcEncRefSet& set, int slot) {
  const size_t ls = c->W + 32, cs = c->W / 2 + 16;
  c->refY = set.luma[slot] + 16 * ls + 16;
  c->refCb = set.cb[slot] + 8 * cs + 8;
  c->refCr = set.cr[slot] + 8 * cs + 8;
}

// Codes one picture (a frame or two fields): an IDR request as an I frame
// (with field coding an I top field and a P bottom field predicted from
// it), a P request as P slices, each predicted from the most recent
// reference picture of its parity. The references are replaced only after
// every slice of the picture fitted, so an overflow leaves them as the
// previous picture made them. kOk, or kErrNoBuffer after an overflow.
Result EncodePicture(AvcEncContext* c, const uint8_t* const* planes, int kind) {
  c->qp = AvcEncRc_StartPicture(&c->rc, kind);
  const uint32_t bytesBefore = c->byteTotal;
  const int parts = c->fieldCoding ? 2 : 1;
  for (int part = 1; part <= parts; ++part) {
    c->ref = &c->refs[part - 1];
    c->sliceType = kind == 0 && part == 1 ? 0 : 1;
    c->secondFieldMarker = 0;
    if (c->sliceType == 1) UseReference(c, *c->ref, 0);
    if (kind == 0 && part == 2) {
      // The second field of an IDR frame predicts from the first field, kept
      // padded in the spare slot of the first set until the frame is stored.
      std::memset(c->ref->flags, 0, c->n);
      UseReference(c, c->refs[0], 1);
      c->secondFieldMarker = 2;
    }
    LoadPicture(c, planes, part);
    // The source chroma: the working planes are reconstructed in place, so
    // each macroblock's residual reads the caller's planes (a field's rows
    // are every other row of them).
    const size_t cw = c->W / 2;
    ChromaSource src;
    const size_t off = part == 2 ? cw : 0;
    src.cb = planes[1] + off;
    src.cr = planes[2] + off;
    src.stride = static_cast<int>(c->fieldCoding ? 2 * cw : cw);
    const Result sliced = CodeSlice(c, src);
    if (Failed(sliced)) return sliced;
    if (c->fieldCoding) {
      KeepField(c, part);
      if (kind == 0 && part == 1) {
        AvcEncRefSet& first = c->refs[0];
        const int W = static_cast<int>(c->W), H = static_cast<int>(c->H);
        PadPicture(W, H, 16, c->recY, first.luma[1]);
        PadPicture(W / 2, H / 2, 8, c->recCb, first.cb[1]);
        PadPicture(W / 2, H / 2, 8, c->recCr, first.cr[1]);
      }
    }
  }
  c->secondFieldMarker = 0;
  for (int part = 1; part <= parts; ++part) {
    if (c->fieldCoding) {
      // Reload each field's reconstruction from the field frame into the set.
      const size_t W = c->W, H = c->H, off = part == 2 ? 1 : 0;
      uint8_t* fy = c->fieldFrame;
      uint8_t* fcb = fy + W * H * 2;
      uint8_t* fcr = fcb + W * H / 2;
      for (size_t r = 0; r < H; ++r) std::memcpy(c->recY + r * W, fy + (2 * r + off) * W, W);
      for (size_t r = 0; r < H / 2; ++r) {
        std::memcpy(c->recCb + r * W / 2, fcb + (2 * r + off) * W / 2, W / 2);
        std::memcpy(c->recCr + r * W / 2, fcr + (2 * r + off) * W / 2, W / 2);
      }
    }
    StoreReference(c, &c->refs[part - 1]);
  }
  c->haveReconstruction = 1;
  AvcEncRc_EndPicture(&c->rc, static_cast<int32_t>(c->byteTotal - bytesBefore), kind);
  return kOk;
}

// The source chroma of the frame or top field (1) or of the bottom field (2).
ChromaSource SourceChroma(const AvcEncContext* c, const uint8_t* const* planes, int part) {
  const size_t cw = c->W / 2;
  ChromaSource src;
  const size_t off = part == 2 ? cw : 0;
  src.cb = planes[1] + off;
  src.cr = planes[2] + off;
  src.stride = static_cast<int>(c->fieldCoding ? 2 * cw : cw);
  return src;
}

// Pads the working planes into slot `slot` of a set.
void StoreInto(AvcEncContext* c, AvcEncRefSet* set, int slot) {
  const int W = static_cast<int>(c->W), H = static_cast<int>(c->H);
  PadPicture(W, H, 16, c->recY, set->luma[slot]);
  PadPicture(W / 2, H / 2, 8, c->recCb, set->cb[slot]);
  PadPicture(W / 2, H / 2, 8, c->recCr, set->cr[slot]);
}

// The layered reference mode: a fixed hierarchy of reference and
// non-reference pictures (c the coded-picture counter since the IDR picture).
// Frames: nal_ref_idc 3, 0, 2, 0 at c mod 4; a picture of 3 is kept in slot
// 0, one of 2 in slot 1; c mod 4 = 0 and 1 and 2 predict from slot 0, 3
// from slot 1. Fields: nal_ref_idc 3, 2, 1, 1, 1 (first fields) and 1, 1,
// 3, 2, 1 (second fields) at c mod 5, kept where the store patterns allow; 1
// and 0 predict from slot 1, the others from slot 0. The slice headers name
// the same pictures (reordering and marking commands). Every picture is
// stored only after all its slices fitted. kOk, or kErrNoBuffer after an
// overflow.
Result EncodePictureLayered(AvcEncContext* c, const uint8_t* const* planes, int kind) {
  static const uint8_t kFrameRef[4] = {3, 0, 2, 0};
  static const uint8_t kFirstFieldRef[5] = {3, 2, 1, 1, 1}, kSecondFieldRef[5] = {1, 1, 3, 2, 1};
  static const uint8_t kFirstFieldStore[5] = {1, 1, 1, 1, 0}, kSecondFieldStore[5] = {1, 0, 1, 1, 1};
  c->qp = AvcEncRc_StartPicture(&c->rc, kind);
  const uint32_t bytesBefore = c->byteTotal;
  const uint32_t cc = c->codedCounter;
  int32_t toggle = kind == 0 ? 0 : c->toggle;
  const int parts = c->fieldCoding ? 2 : 1;
  std::memcpy(c->refFieldsNow, c->refFields, sizeof(c->refFields));
  c->refFieldCountNow = c->refFieldCount;
  int storeSlot[2] = {-1, -1};
  for (int part = 1; part <= parts; ++part) {
    AvcEncRefSet* set = &c->refs[part - 1];
    c->ref = set;
    c->sliceType = kind == 0 && part == 1 ? 0 : 1;
    c->secondFieldMarker = 0;
    int nal;
    if (!c->fieldCoding)
      nal = kind == 0 ? 3 : kFrameRef[cc % 4];
    else
      nal = part == 1 ? kFirstFieldRef[cc % 5] : kSecondFieldRef[cc % 5];
    c->nalRefIdc = nal;
    if (c->sliceType == 1) {
      if (part == 2 && kind == 0) {
        // As in the normal mode: the first field, padded into the spare slot.
        std::memset(set->flags, 0, c->n);
        UseReference(c, c->refs[0], 1);
        c->secondFieldMarker = 2;
      } else if (part == 2 && cc == 2) {
        // The bottom field predicts from the top field in slot 0 of the first
        // set: its chroma vectors point a quarter chroma sample lower, as
        // for any bottom field predicted from a top field.
        UseReference(c, c->refs[0], 0);
        c->secondFieldMarker = 2;
      } else if (!c->fieldCoding) {
        UseReference(c, *set, nal == 0 && toggle == 1 ? 1 : 0);
      } else {
        UseReference(c, *set, nal <= 1 ? 1 : 0);
      }
    }
    if (!c->fieldCoding && nal == 0) toggle ^= 1;
    const bool store = !c->fieldCoding || (part == 1 ? kFirstFieldStore[cc % 5] : kSecondFieldStore[cc % 5]);
    if (store && nal != 0) storeSlot[part - 1] = nal == 3 ? 0 : 1;
    LoadPicture(c, planes, part);
    const Result sliced = CodeSlice(c, SourceChroma(c, planes, part));
    if (Failed(sliced)) return sliced;
    if (c->fieldCoding) {
      KeepField(c, part);
      if (kind == 0 && part == 1) StoreInto(c, &c->refs[0], 1);
    }
  }
  c->secondFieldMarker = 0;
  const size_t W = c->W, H = c->H;
  if (!c->fieldCoding) {
    if (storeSlot[0] >= 0) StoreInto(c, &c->refs[0], storeSlot[0]);
    std::memcpy(c->shown, c->recY, W * H * 3 / 2);
  } else {
    for (int part = 1; part <= 2; ++part) {
      if (storeSlot[part - 1] < 0) continue;
      const size_t off = part == 2 ? 1 : 0;
      uint8_t* fy = c->fieldFrame;
      uint8_t* fcb = fy + W * H * 2;
      uint8_t* fcr = fcb + W * H / 2;
      for (size_t r = 0; r < H; ++r) std::memcpy(c->recY + r * W, fy + (2 * r + off) * W, W);
      for (size_t r = 0; r < H / 2; ++r) {
        std::memcpy(c->recCb + r * W / 2, fcb + (2 * r + off) * W / 2, W / 2);
        std::memcpy(c->recCr + r * W / 2, fcr + (2 * r + off) * W / 2, W / 2);
      }
      StoreInto(c, &c->refs[part - 1], storeSlot[part - 1]);
    }
    std::memcpy(c->shown, c->fieldFrame, W * H * 2 * 3 / 2);
  }
  c->toggle = toggle;
  std::memcpy(c->refFields, c->refFieldsNow, sizeof(c->refFields));
  c->refFieldCount = c->refFieldCountNow;
  c->haveReconstruction = 1;
  AvcEncRc_EndPicture(&c->rc, static_cast<int32_t>(c->byteTotal - bytesBefore), kind);
  return kOk;
}

void ResetCall(AvcEncContext* c, AvcEncFrameIo* io) {
  c->bw.ptr = io->output;
  c->bw.limit = io->output + io->capacity;
  c->bw.end = c->bw.limit;
  c->bw.overflow = 0;
  c->bw.bitCount = 0;
  c->bw.cache = 0;
  c->byteTotal = 0;
  c->nalCount[0] = c->nalCount[1] = c->nalCount[2] = 0;
}

}  // namespace

int32_t AvcEnc_ChooseLevel(uint32_t width, uint32_t height, uint32_t bitRate, float frameRate, uint32_t refFrames) {
  struct Level {
    int32_t idc;
    uint32_t maxMbps, maxFs, maxBr;  // MaxBR in units of 1000 bits
    uint32_t maxDpbMbs;
  };
  // Table A-1 in ascending order; level 1b (idc 9) between levels 1 and 1.1.
  static const Level kLevels[] = {
      {10, 1485, 99, 64, 396},           {9, 1485, 99, 128, 396},          {11, 3000, 396, 192, 900},
      {12, 6000, 396, 384, 2376},        {13, 11880, 396, 768, 2376},      {20, 11880, 396, 2000, 2376},
      {21, 19800, 792, 4000, 4752},      {22, 20250, 1620, 4000, 8100},    {30, 40500, 1620, 10000, 8100},
      {31, 108000, 3600, 14000, 18000},  {32, 216000, 5120, 20000, 20480}, {40, 245760, 8192, 20000, 32768},
      {41, 245760, 8192, 50000, 32768},  {42, 522240, 8704, 50000, 34816}, {50, 589824, 22080, 135000, 110400},
      {51, 983040, 36864, 240000, 184320}};
  constexpr size_t kCount = sizeof kLevels / sizeof kLevels[0];

  // The level the picture size names, from the macroblocks of the unpadded
  // picture; small pictures by their rate as well.
  const uint32_t m = static_cast<uint32_t>(uint64_t{width} * height / 256);
  const double r = bitRate;
  const double f = frameRate;
  int32_t named;
  if (m <= 99) {
    named = (f > 15.1 || r > 131072) ? 11 : r > 65536 ? 9 : 10;
  } else if (m <= 396) {
    named = r > 786432 ? 20 : (r > 393216 || f > 15.2) ? 13 : (r > 196608 || f > 7.6) ? 12 : 11;
  } else if (m <= 792) {
    named = 21;
  } else if (m <= 1620) {
    named = f > 12.5 ? 30 : 22;
  } else if (m <= 3600) {
    named = 31;
  } else if (m <= 5120) {
    named = 32;
  } else if (m <= 8192) {
    named = 41;
  } else {
    named = 51;
  }
  size_t at = 0;
  while (at + 1 < kCount && kLevels[at].idc != named) ++at;

  // A stream that needs more than that level allows (its coded macroblocks
  // per second, its bit rate, the reference frames it keeps) signals the
  // first level that takes it. The stream carries no buffer description, so
  // a decoder assumes the level's own coded-picture buffer; the rate
  // control's buffer is the encoder's business and names no level.
  const double fs = static_cast<double>((width + 15) / 16) * ((height + 15) / 16);
  const double mbps = fs * f;
  const double br = r / 1000.0;
  const double dpb = fs * refFrames;
  while (at + 1 < kCount) {
    const Level& l = kLevels[at];
    if (fs <= l.maxFs && mbps <= l.maxMbps && br <= l.maxBr && dpb <= l.maxDpbMbs) break;
    ++at;
  }
  return kLevels[at].idc;
}

}  // namespace media

using namespace media;

namespace {

void SetUp(AvcEncContext* c, const AvcEncSetup* s) {
  const AvcEncParam* p = s->param;
  c->preset = static_cast<int32_t>(p->preset);
  c->bFrames = static_cast<int32_t>(p->bFrames);
  c->flags = c->fieldCoding ? 0x20 : 0;
  c->adaptiveField = static_cast<int32_t>(p->adaptiveField);
  c->searchRangeX = static_cast<int32_t>(p->searchRangeX);
  c->searchRangeY = static_cast<int32_t>(p->searchRangeY);
  c->cabac = p->cabac ? 1 : 0;
  c->cabacInitIdc = 0;
  c->profileIdc = (c->fieldCoding || c->bFrames || c->cabac) ? 77 : 66;
  c->qp = AvcEncRc_Init(&c->rc, p, c->W, c->frameH);
  // num_ref_frames of the SPS: 1, 2 with field coding; layered 2, or 5 with fields.
  const uint32_t refFrames = c->layeredRef ? (c->fieldCoding ? 5 : 2) : (c->fieldCoding ? 2 : 1);
  const int32_t level =
      AvcEnc_ChooseLevel(s->width, s->height, p->bitRate, p->frameRate, refFrames);
  // Level 1b is level_idc 11 with constraint_set3_flag in every SPS of
  // Baseline and Main.
  c->levelIdc = level == 9 ? 11 : level;
  // The level's vertical vector range (integer luma samples); a field vector
  // spans twice its rows in the frame, so fields keep half of it.
  const int32_t range = level <= 10 ? 64 : level <= 20 ? 128 : level <= 30 ? 256 : 512;
  c->maxVmv = c->fieldCoding ? range / 2 : range;
  c->constraintSet3 = level == 9 ? 1 : 0;
  c->bw.reserve = p->nalFraming == 1 ? 20 : 4;
  c->frameNal = p->nalFraming == 1 ? AvcEnc_FramePrivateHeader : AvcEnc_FrameStartCode;
  c->writer = c->cabac ? &kAvcEncCabacWriter : &kAvcEncCavlcWriter;
}


Result GetMemSize(AvcEncSetup* setup) {
  if (!setup || !setup->param) return kErrArgument;
  setup->memorySize = 0;
  const Result valid = Validate(setup);
  if (Failed(valid)) return valid;
  AvcEncContext temp;
  std::memset(static_cast<void*>(&temp), 0, sizeof(temp));
  Geometry(&temp, setup);
  temp.carveOffset = kHeadBytes;
  Carve(&temp, true);
  if (temp.carveOffset >= kMaxWorking) return kErrMemory;
  setup->memorySize = static_cast<uint32_t>(temp.carveOffset + kAlignSlack);
  return kOk;
}

Result Create(const AvcEncSetup* setup, AvcEncHandle* handle) {
  if (!setup || !setup->param || !handle) return kErrArgument;
  const Result valid = Validate(setup);
  if (Failed(valid)) return valid;
  // The encoder is made for processors with SSE2 (every x86-64 one); a tier
  // mask below it refuses the encoder as such a processor would.
  if (!(AvcEnc_ProbeCpu() & STUDIO_CPU_SSE2)) return kErrUnsupported;
  if (!setup->memory) return kErrMemory;
  uint8_t* base = static_cast<uint8_t*>(setup->memory);
  const uintptr_t at = (reinterpret_cast<uintptr_t>(base) + 63) & ~static_cast<uintptr_t>(63);
  const size_t lead = at - reinterpret_cast<uintptr_t>(base);
  if (setup->memorySize < lead + kHeadBytes) return kErrMemory;
  AvcEncContext* c = new (reinterpret_cast<void*>(at)) AvcEncContext();
  c->memBase = base;
  c->memSize = setup->memorySize;
  c->carveOffset = lead + kHeadBytes;
  Geometry(c, setup);
  if (Failed(Carve(c, false))) return kErrMemory;
  for (int set = 0; set < (c->fieldCoding ? 2 : 1); ++set) {
    std::memset(c->refs[set].motion, 0, 4 * c->n);
    std::memset(c->refs[set].flags, 0, c->n);
  }
  std::memset(c->mbWords[0], 0, 4 * c->n);
  std::memset(c->mbWords[1], 0, 4 * c->n);
  std::memset(c->rowA, 0xFF, 24);
  std::memset(c->rowB, 0xFF, 24);
  c->ref = &c->refs[0];
  c->kernels = AvcEnc_KernelsFor(StudioCpu_Features());
  *handle = c;
  SetUp(c, setup);
  return kOk;
}

Result EncodeFrame(AvcEncHandle handle, AvcEncFrameIo* io) {
  if (!io) return kErrArgument;
  io->bytesWritten = 0;
  if (!handle || static_cast<void*>(handle) == static_cast<void*>(io) || !io->result) return kErrArgument;
  AvcEncResult* r = io->result;
  AvcEncContext* c = handle;
  int kind;
  switch (r->request) {
    case AVCENC_REQ_IDR: kind = 0; break;
    case AVCENC_REQ_P: kind = 1; break;
    case AVCENC_REQ_P2:
    case AVCENC_REQ_P3:
      // Sets of two or three pictures need bFrames, which this build refuses.
      r->pictureCount = r->request == AVCENC_REQ_P2 ? 2 : 3;
      return kErrArgument;
    default:
      r->pictureCount = 0;
      return kErrArgument;
  }
  if (!io->pictures || !io->pictures[0] || !io->pictures[1] || !io->pictures[2] || !io->output)
    return kErrArgument;
  // A P request with no reference picture yet is coded as an IDR picture.
  if (kind == 1 && !c->haveReconstruction) kind = 0;
  if (kind == 0) {
    c->codedCounter = 0;
    c->pictureCounter = 0;
  }
  ResetCall(c, io);
  r->pictureCount = 1;
  c->displayIndex = static_cast<int32_t>(c->pictureCounter);
  const uint32_t savedCounter = c->codedCounter;
  const uint8_t* const* planes = io->pictures;
  const uint8_t* padded[3];
  if (c->padSource) {
    ExtendSource(c, planes);
    padded[0] = c->padSource;
    padded[1] = c->padSource + c->W * c->frameH;
    padded[2] = padded[1] + c->W * c->frameH / 4;
    planes = padded;
  }
  const Result coded = c->layeredRef ? EncodePictureLayered(c, planes, kind) : EncodePicture(c, planes, kind);
  r->totalBytes = c->byteTotal;
  r->rateLimited = Failed(coded) ? 0u : static_cast<uint32_t>(c->rc.rateLimited);
  if (Failed(coded)) {
    c->codedCounter = savedCounter;
    return coded;
  }
  if (kind == 0) ++c->idrCount;
  io->bytesWritten = c->byteTotal;
  r->nalCount[0] = c->nalCount[0] > 8 ? 8 : c->nalCount[0];
  r->nalCount[1] = r->nalCount[2] = 0;
  for (uint32_t i = 0; i < r->nalCount[0]; ++i) r->nalSize[0][i] = c->nalSize[0][i];
  ++c->codedCounter;
  ++c->pictureCounter;
  return kOk;
}

Result GetReconstruction(AvcEncHandle handle, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
  if (!handle || !luma || !cb || !cr || !handle->haveReconstruction) return kErrArgument;
  AvcEncContext* c = handle;
  // Only the caller's W x inputH rows are written; with field coding the
  // coded frame may hold a macroblock row more below them.
  const size_t W = c->W, H = c->H, outH = c->inputH;
  if (c->shown) {
    const size_t frameH = c->frameH;
    std::memcpy(luma, c->shown, W * outH);
    std::memcpy(cb, c->shown + W * frameH, W * outH / 4);
    std::memcpy(cr, c->shown + W * frameH * 5 / 4, W * outH / 4);
    return kOk;
  }
  const int sets = c->fieldCoding ? 2 : 1;
  for (int set = 0; set < sets; ++set) {
    const AvcEncRefSet& r = c->refs[set];
    const size_t ls = W + 32, csd = W / 2 + 16;
    for (size_t y = 0; y < H; ++y) {
      const size_t out = c->fieldCoding ? 2 * y + set : y;
      if (out >= outH) break;
      std::memcpy(luma + out * W, r.luma[0] + (y + 16) * ls + 16, W);
    }
    for (size_t y = 0; y < H / 2; ++y) {
      const size_t out = c->fieldCoding ? 2 * y + set : y;
      if (out >= outH / 2) break;
      std::memcpy(cb + out * W / 2, r.cb[0] + (y + 8) * csd + 8, W / 2);
      std::memcpy(cr + out * W / 2, r.cr[0] + (y + 8) * csd + 8, W / 2);
    }
  }
  return kOk;
}

// The one translation into the interface's codes.
int32_t ExportedCode(Result result) {
  switch (result) {
    case kOk: return AVCENC_OK;
    case kErrNoBuffer: return AVCENC_OVERFLOW;  // the caller's output buffer is too small
    case kErrMemory: return AVCENC_ERR_MEMORY;
    case kErrUnsupported: return AVCENC_ERR_CPU;
    case kErrArgument:
    case kErrRange:
    default: return AVCENC_ERR_PARAM;
  }
}

}  // namespace

extern "C" {

int32_t AvcEnc_GetMemSize(AvcEncSetup* setup) { return ExportedCode(GetMemSize(setup)); }

int32_t AvcEnc_Create(const AvcEncSetup* setup, AvcEncHandle* handle) { return ExportedCode(Create(setup, handle)); }

int32_t AvcEnc_EncodeFrame(AvcEncHandle handle, AvcEncFrameIo* io) { return ExportedCode(EncodeFrame(handle, io)); }

int32_t AvcEnc_GetReconstruction(AvcEncHandle handle, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
  return ExportedCode(GetReconstruction(handle, luma, cb, cr));
}

}  // extern "C"
