// The SVAC arithmetic decoder: the bounded bit source, the engine with its
// split range and value registers, the context models with their
// logarithmic probabilities, and the syntax elements read through it.
#include <cstring>

#include "svac/svac_internal.h"

namespace media {
namespace svac {

namespace {

// Unary strings are cut where no conforming value can reach.
constexpr int kMaxLevelBins = 1 << 12;
constexpr int kMaxEscapePrefix = 12;  // magnitudes below 2^16
constexpr int kMaxQpCount = 2 * 64;

int ReadBit(AecReader* r) {
  if (--r->bitsLeft < 0) {
    if (r->index < r->size) {
      r->current = r->data[r->index];
    } else {
      r->current = 0;
      r->overrunBits += 8;
    }
    ++r->index;
    r->bitsLeft = 7;
  }
  return static_cast<int>((r->current >> r->bitsLeft) & 1u);
}

void UpdateModel(AecModel* m, int bin) {
  const int cwr = m->cycno <= 1 ? 3 : (m->cycno == 2 ? 4 : 5);
  if (bin != m->mps) {
    m->cycno = static_cast<uint8_t>(m->cycno + 1 > 3 ? 3 : m->cycno + 1);
  } else if (m->cycno == 0) {
    m->cycno = 1;
  }
  if (bin == m->mps) {
    m->lgPmps = m->lgPmps - (m->lgPmps >> cwr) - (m->lgPmps >> (cwr + 2));
  } else {
    m->lgPmps += cwr == 3 ? 197 : (cwr == 4 ? 95 : 46);
    if (m->lgPmps >= 1024) {
      m->lgPmps = 2047 - m->lgPmps;
      m->mps = static_cast<uint8_t>(1 - m->mps);
    }
  }
}

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void AecInitModel(AecModel* m) {
  m->mps = 0;
  m->lgPmps = 1023;
  m->cycno = 0;
}

void AecInitContexts(SvacDecContext* ctx) {
  for (int i = 0; i < kAecModels; ++i) AecInitModel(&ctx->models[i]);
  ctx->models[326].lgPmps = 4;
}

void AecInitEngine(SvacDecContext* ctx, const uint8_t* data, uint32_t size, uint32_t start) {
  AecReader* r = &ctx->aecReader;
  r->data = data;
  r->size = size;
  r->index = start;
  r->current = 0;
  r->bitsLeft = 0;
  r->overrunBits = 0;
  AecEngine* e = &ctx->aec;
  e->rangeS = 0;
  e->rangeT = 255;
  e->valueS = 0;
  e->valueT = 0;
  for (int i = 0; i < 9; ++i) e->valueT = 2 * e->valueT + ReadBit(r);
  while (e->valueT < 256 && r->overrunBits < 64) {
    e->valueS += 1;
    e->valueT = 2 * e->valueT + ReadBit(r);
  }
  e->valueT &= 255;
  e->bypass = e->frozen = e->twoModel = 0;
  e->secondOffset = 0;
  ctx->aecError = 0;
}

int AecDecodeBin(SvacDecContext* ctx, int model) {
  AecEngine* e = &ctx->aec;
  AecReader* r = &ctx->aecReader;
  AecModel* m = &ctx->models[model];
  AecModel* m2 = e->twoModel ? &ctx->models[model + e->secondOffset] : nullptr;
  int mps = m->mps, lg = m->lgPmps;
  if (m2) {
    if (m->mps == m2->mps) {
      lg = (m->lgPmps + m2->lgPmps) >> 1;
    } else {
      const bool firstSmaller = m->lgPmps < m2->lgPmps;
      mps = firstSmaller ? m->mps : m2->mps;
      const int hi = firstSmaller ? m2->lgPmps : m->lgPmps;
      const int lo = firstSmaller ? m->lgPmps : m2->lgPmps;
      lg = 1023 - ((hi - lo) >> 1);
    }
  }
  const int rr = lg >> 2;
  int nextS, nextT;
  bool wide;
  if (e->rangeT >= rr) {
    nextS = e->rangeS;
    nextT = e->rangeT - rr;
    wide = false;
  } else {
    nextS = e->rangeS + 1;
    nextT = 256 + e->rangeT - rr;
    wide = true;
  }
  int bin;
  if (nextS > e->valueS || (nextS == e->valueS && e->valueT >= nextT)) {
    bin = 1 - mps;
    int tR = wide ? rr + e->rangeT : rr;
    if (nextS == e->valueS)
      e->valueT = e->valueT - nextT;
    else
      e->valueT = 2 * e->valueT + ReadBit(r) - nextT + 256;
    while (tR < 256) {
      tR = 2 * tR;
      e->valueT = 2 * e->valueT + ReadBit(r);
    }
    e->rangeS = 0;
    e->valueS = 0;
    e->rangeT = tR & 255;
    // Past the end of the data only zero bits come, which cannot raise a
    // value at the low end of the interval: the walk stops there.
    while (e->valueT < 256 && r->overrunBits < 64) {
      e->valueS += 1;
      e->valueT = 2 * e->valueT + ReadBit(r);
    }
    e->valueT &= 255;
  } else {
    bin = mps;
    e->rangeS = nextS;
    e->rangeT = nextT;
  }
  if (!e->bypass && !e->frozen) {
    UpdateModel(m, bin);
    if (m2) UpdateModel(m2, bin);
  }
  return bin;
}

int AecDecodeBypass(SvacDecContext* ctx) {
  ctx->aec.bypass = 1;
  const int b = AecDecodeBin(ctx, 331);
  ctx->aec.bypass = 0;
  return b;
}

int AecDecodeFrozen(SvacDecContext* ctx, int model) {
  ctx->aec.frozen = 1;
  const int b = AecDecodeBin(ctx, model);
  ctx->aec.frozen = 0;
  return b;
}

int32_t* AecRecord(SvacDecContext* ctx, int mbAddr) { return ctx->aecRecords + size_t(mbAddr) * kAecRecWords; }

void AecResetNeighbours(SvacDecContext* ctx) {
  std::memset(ctx->aecRecords, 0, size_t(ctx->mbCount) * kAecRecWords * 4u);
  ctx->prevQpDelta = 0;
}

namespace {

const int32_t* LeftRecord(SvacDecContext* ctx) {
  return (ctx->avail & 1) ? AecRecord(ctx, ctx->mbAddr - 1) : nullptr;
}
const int32_t* AboveRecord(SvacDecContext* ctx) {
  return (ctx->avail & 2) ? AecRecord(ctx, ctx->mbAddr - ctx->mbCols) : nullptr;
}

}  // namespace

int32_t AecDecodeSkipRun(SvacDecContext* ctx, int32_t limit) {
  int32_t n = 0;
  while (!AecDecodeBin(ctx, n == 0 ? 0 : 1)) {
    if (++n > limit) {
      ctx->aecError = 1;
      return limit;
    }
  }
  if (n) ctx->prevQpDelta = 0;
  ctx->lastValue = n;
  return n;
}

int32_t AecDecodeEndOfSlice(SvacDecContext* ctx) { return ctx->lastValue = AecDecodeFrozen(ctx, 326); }

int32_t AecDecodeMbType(SvacDecContext* ctx) {
  static const int32_t kTypes[6] = {5, 0, 1, 2, 3, 4};
  int c = 0;
  while (!AecDecodeBin(ctx, 3 + (c < 4 ? c : 4))) {
    if (++c > 5) {
      ctx->aecError = 1;
      return 0;
    }
  }
  return ctx->lastValue = kTypes[c];
}

int32_t AecDecodeEnhancementFlag(SvacDecContext* ctx) {
  // Two models serve this flag; a third 0 bin would leave them.
  int k = 0;
  while (k < 2 && !AecDecodeBin(ctx, 18 + k)) ++k;
  return ctx->lastValue = k;
}

int32_t AecDecodePredModeFlag(SvacDecContext* ctx) { return ctx->lastValue = AecDecodeBin(ctx, 20); }

int32_t AecDecodeRemIntraMode(SvacDecContext* ctx) {
  static const int32_t kRem[4] = {1, 2, 3, 0};
  int c = 0;
  while (c < 3 && !AecDecodeBin(ctx, 21 + (c < 2 ? c : 2))) ++c;
  return ctx->lastValue = kRem[c];
}

int32_t AecDecodeChromaPredMode(SvacDecContext* ctx) {
  const int32_t* l = LeftRecord(ctx);
  const int32_t* a = AboveRecord(ctx);
  const int inc = (a && a[kRecChromaMode] != 0) + (l && l[kRecChromaMode] != 0);
  if (!AecDecodeBin(ctx, 327 + inc)) return ctx->lastValue = 0;
  int v = 1;
  while (v < 3 && AecDecodeBin(ctx, 330)) ++v;
  return ctx->lastValue = v;
}

int32_t AecDecodeCbp(SvacDecContext* ctx) {
  const int32_t* l = LeftRecord(ctx);
  const int32_t* a = AboveRecord(ctx);
  int cbp = 0;
  for (int b = 0; b < 4; ++b) {
    int left, up;
    if (b & 1)
      left = !((cbp >> (b - 1)) & 1);
    else
      left = l ? !((l[kRecCbp] >> (b + 1)) & 1) : 0;
    if (b & 2)
      up = !((cbp >> (b - 2)) & 1);
    else
      up = a ? !((a[kRecCbp] >> (b + 2)) & 1) : 0;
    if (AecDecodeBin(ctx, 28 + left + 2 * up)) cbp |= 1 << b;
  }
  const int anyL = l ? l[kRecCbp] > 15 : 0, anyA = a ? a[kRecCbp] > 15 : 0;
  const int twoL = l ? l[kRecCbp] / 16 == 2 : 0, twoA = a ? a[kRecCbp] / 16 == 2 : 0;
  if (AecDecodeBin(ctx, 32 + anyL + 2 * anyA)) {
    if (AecDecodeBin(ctx, 32 + twoL + 2 * twoA))
      cbp += 48;
    else
      cbp += AecDecodeBin(ctx, 36 + twoL + 2 * twoA) ? 32 : 16;
  }
  return ctx->lastValue = cbp;
}

int32_t AecDecodeCoefficient(SvacDecContext* ctx, int set, int32_t* step) {
  const int base = 58 + 67 * set;
  const int lMax = ctx->lMax;
  const int p = lMax < 4 ? 7 * lMax : (lMax == 4 ? 21 : 28);
  const int pos = Clamp(ctx->coefPos, 0, 63);
  int zeros = 0;
  for (;;) {
    int bin;
    if (lMax == 0) {
      bin = AecDecodeBin(ctx, base + p + (zeros == 0 ? 1 : 2));
    } else if (zeros == 0) {
      ctx->aec.twoModel = 1;
      ctx->aec.secondOffset = (base + 35 + (pos >> 1)) - (base + p);
      bin = AecDecodeBin(ctx, base + p);
      ctx->aec.twoModel = 0;
    } else {
      bin = AecDecodeBin(ctx, base + p + (zeros == 1 ? 1 : 2));
    }
    if (bin) break;
    if (++zeros > kMaxLevelBins) {
      ctx->aecError = 1;
      *step = 0;
      return 0;
    }
  }
  const int m = zeros + (ctx->coefPos == 0 ? 1 : 0);
  if (m == 0) {
    ctx->lastValue = ctx->lastStep = 0;
    *step = 0;
    return 0;
  }
  const int negative = AecDecodeBypass(ctx);
  int k = 0;
  for (;;) {
    const int bin = AecDecodeBin(ctx, base + p + 3 + (m == 1 ? 0 : 2) + (k == 0 ? 0 : 1));
    ++k;
    if (bin) break;
    if (k >= 64) {
      ctx->aecError = 1;
      break;
    }
  }
  ctx->lastStep = *step = k;
  if (m > ctx->lMax) ctx->lMax = m > 255 ? 255 : m;
  return ctx->lastValue = negative ? -m : m;
}

int32_t AecDecodeRefIdx(SvacDecContext* ctx, int block, int32_t maxIdx) {
  const int32_t* cur = AecRecord(ctx, ctx->mbAddr);
  const int32_t* l = LeftRecord(ctx);
  const int32_t* a = AboveRecord(ctx);
  int left, up;
  if (block & 1)
    left = cur[kRecRef + block - 1] > 0;
  else
    left = l ? l[kRecRef + block + 1] > 0 : 0;
  if (block & 2)
    up = cur[kRecRef + block - 2] > 0;
  else
    up = a ? a[kRecRef + block + 2] > 0 : 0;
  if (AecDecodeBin(ctx, 52 + left + 2 * up)) return ctx->lastValue = 0;
  if (AecDecodeBin(ctx, 56)) return ctx->lastValue = 1;
  int v = 2;
  while (!AecDecodeBin(ctx, 57)) {
    if (++v > maxIdx) {
      ctx->aecError = 1;
      return 0;
    }
  }
  if (v > maxIdx) ctx->aecError = 1;
  return ctx->lastValue = v;
}

int32_t AecDecodeMvd(SvacDecContext* ctx, int component, int block) {
  const int32_t* cur = AecRecord(ctx, ctx->mbAddr);
  const int32_t* l = LeftRecord(ctx);
  const int field = component ? kRecMvdY : kRecMvdX;
  int32_t n = 0;
  if (block & 1)
    n = cur[field + block - 1];
  else if (l && l[kRecMbType] < 6)
    n = l[field + block + 1];
  if (n < 0) n = -n;
  const int inc = n < 2 ? 0 : (n < 16 ? 1 : 2);
  const int base = component ? 46 : 40;
  if (!AecDecodeBin(ctx, base + inc)) return ctx->lastValue = 0;
  int32_t mag;
  if (AecDecodeBin(ctx, base + 3)) {
    int j = 0;
    while (AecDecodeBypass(ctx)) {
      if (++j > kMaxEscapePrefix) {
        ctx->aecError = 1;
        return 0;
      }
    }
    const int k = 3 + j;
    int32_t v = 0;
    for (int i = 0; i < k; ++i) v = 2 * v + AecDecodeBypass(ctx);
    mag = (1 << k) + 1 + v;
  } else {
    int zeros = 0;
    if (!AecDecodeBin(ctx, base + 4)) {
      zeros = 1;
      for (int i = 0; i < 6; ++i) {
        if (AecDecodeBin(ctx, base + 5)) break;
        ++zeros;
      }
    }
    mag = 1 + zeros;
  }
  return ctx->lastValue = AecDecodeBypass(ctx) ? -mag : mag;
}

int32_t AecDecodeQpDelta(SvacDecContext* ctx) {
  int32_t v = 0;
  if (AecDecodeBin(ctx, 24 + (ctx->prevQpDelta != 0))) {
    int count = 1;
    if (AecDecodeBin(ctx, 26)) {
      count = 2;
      while (AecDecodeBin(ctx, 27)) {
        if (++count > kMaxQpCount) {
          ctx->aecError = 1;
          return 0;
        }
      }
    }
    v = (count + 1) >> 1;
    if (!(count & 1)) v = -v;
  }
  ctx->prevQpDelta = v;
  return ctx->lastValue = v;
}

}  // namespace svac
}  // namespace media
