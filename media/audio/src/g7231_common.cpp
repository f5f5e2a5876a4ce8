// Shared G.723.1 routines (see g7231_common.h).
#include "audio/src/g7231_common.h"

#include <cstring>

#include "audio/src/basic_ops.h"

namespace media {
namespace g7231 {

using namespace basic_ops;

namespace {

struct BitSource {
  const uint8_t* data;
  int pos;
  int32_t Read(int count) {
    int32_t v = 0;
    for (int i = 0; i < count; ++i, ++pos) v += static_cast<int32_t>((data[pos >> 3] >> (pos & 7)) & 1) << i;
    return v;
  }
};

struct BitSink {
  uint8_t* data;
  int pos;
  void Write(int32_t v, int count) {
    for (int i = 0; i < count; ++i, ++pos) data[pos >> 3] |= static_cast<uint8_t>(((v >> i) & 1) << (pos & 7));
  }
};

const int16_t* const kLspBands[3] = {kLspBand0, kLspBand1, kLspBand2};
const int kBandStart[3] = {0, 3, 6};
const int kBandSize[3] = {3, 3, 4};

int16_t RandomBelow(int16_t bound, int16_t* seed) {
  const int16_t t = static_cast<int16_t>(NextRandom(seed) & 0x7fff);
  return mult(t, bound);
}

}  // namespace

int16_t DivideLong(int32_t num, int16_t den) { return div_l(num, L_deposit_h(den)); }

void UnpackFrame(const uint8_t* frame, FrameParams* line, FrameKind* kind, Rate* rate) {
  std::memset(line, 0, sizeof(*line));
  BitSource bits{frame, 0};
  const int info = static_cast<int>(bits.Read(2));
  if (info == 3) {
    *kind = kUntransmitted;
    return;
  }
  line->lspId = bits.Read(24);
  if (info == 2) {
    line->sfs[0].mamp = static_cast<int16_t>(bits.Read(6));
    *kind = kSid;
    return;
  }
  *kind = kActive;
  *rate = info == 0 ? kRate63 : kRate53;
  int32_t t = bits.Read(7);
  if (t > 123) {
    line->erased = 1;
    return;
  }
  line->olp[0] = static_cast<int16_t>(t + kPitchMin);
  line->sfs[1].acLag = static_cast<int16_t>(bits.Read(2));
  t = bits.Read(7);
  if (t > 123) {
    line->erased = 1;
    return;
  }
  line->olp[1] = static_cast<int16_t>(t + kPitchMin);
  line->sfs[3].acLag = static_cast<int16_t>(bits.Read(2));
  line->sfs[0].acLag = 1;
  line->sfs[2].acLag = 1;
  for (int i = 0; i < kSubFrames; ++i) {
    t = bits.Read(12);
    int bound = 170;
    if (*rate == kRate63 && line->olp[i >> 1] < kSubFrLen - 2) {
      line->sfs[i].tran = static_cast<int16_t>(t >> 11);
      t &= 0x7ff;
      bound = 85;
    }
    line->sfs[i].acGain = static_cast<int16_t>(t / kNumGainLevels);
    if (line->sfs[i].acGain >= bound) {
      line->erased = 1;
      return;
    }
    line->sfs[i].mamp = static_cast<int16_t>(t % kNumGainLevels);
  }
  for (int i = 0; i < kSubFrames; ++i) line->sfs[i].grid = static_cast<int16_t>(bits.Read(1));
  if (info == 0) {
    bits.Read(1);  // reserved
    t = bits.Read(13);
    line->sfs[0].ppos = ((t / 90) / 9) << 16;
    line->sfs[1].ppos = ((t / 90) % 9) << 14;
    line->sfs[2].ppos = ((t % 90) / 9) << 16;
    line->sfs[3].ppos = ((t % 90) % 9) << 14;
    line->sfs[0].ppos += bits.Read(16);
    line->sfs[1].ppos += bits.Read(14);
    line->sfs[2].ppos += bits.Read(16);
    line->sfs[3].ppos += bits.Read(14);
    line->sfs[0].pamp = static_cast<int16_t>(bits.Read(6));
    line->sfs[1].pamp = static_cast<int16_t>(bits.Read(5));
    line->sfs[2].pamp = static_cast<int16_t>(bits.Read(6));
    line->sfs[3].pamp = static_cast<int16_t>(bits.Read(5));
  } else {
    for (int i = 0; i < kSubFrames; ++i) line->sfs[i].ppos = bits.Read(12);
    for (int i = 0; i < kSubFrames; ++i) line->sfs[i].pamp = static_cast<int16_t>(bits.Read(4));
  }
}

int PackFrame(const FrameParams& line, FrameKind kind, Rate rate, uint8_t* out) {
  std::memset(out, 0, 24);
  BitSink bits{out, 0};
  if (kind == kUntransmitted) {
    bits.Write(3, 2);
    return 1;
  }
  if (kind == kSid) {
    bits.Write(2, 2);
    bits.Write(line.lspId, 24);
    bits.Write(line.sfs[0].mamp, 6);
    return 4;
  }
  bits.Write(rate == kRate63 ? 0 : 1, 2);
  bits.Write(line.lspId, 24);
  bits.Write(line.olp[0] - kPitchMin, 7);
  bits.Write(line.sfs[1].acLag, 2);
  bits.Write(line.olp[1] - kPitchMin, 7);
  bits.Write(line.sfs[3].acLag, 2);
  for (int i = 0; i < kSubFrames; ++i) {
    int32_t t = line.sfs[i].acGain * kNumGainLevels + line.sfs[i].mamp;
    if (rate == kRate63) t += static_cast<int32_t>(line.sfs[i].tran) << 11;
    bits.Write(t, 12);
  }
  for (int i = 0; i < kSubFrames; ++i) bits.Write(line.sfs[i].grid, 1);
  if (rate == kRate63) {
    bits.Write(0, 1);
    int32_t t = line.sfs[0].ppos >> 16;
    t = t * 9 + (line.sfs[1].ppos >> 14);
    t *= 90;
    t += (line.sfs[2].ppos >> 16) * 9 + (line.sfs[3].ppos >> 14);
    bits.Write(t, 13);
    bits.Write(line.sfs[0].ppos & 0xffff, 16);
    bits.Write(line.sfs[1].ppos & 0x3fff, 14);
    bits.Write(line.sfs[2].ppos & 0xffff, 16);
    bits.Write(line.sfs[3].ppos & 0x3fff, 14);
    bits.Write(line.sfs[0].pamp, 6);
    bits.Write(line.sfs[1].pamp, 5);
    bits.Write(line.sfs[2].pamp, 6);
    bits.Write(line.sfs[3].pamp, 5);
    return 24;
  }
  for (int i = 0; i < kSubFrames; ++i) bits.Write(line.sfs[i].ppos, 12);
  for (int i = 0; i < kSubFrames; ++i) bits.Write(line.sfs[i].pamp, 4);
  return 20;
}

void LspInverse(int16_t* lsp, int16_t* prevLsp, int32_t lspId, bool erased) {
  int16_t scon = 0x0100;
  int16_t lprd = kLspPredictor0;
  if (erased) {
    lspId = 0;
    scon = 0x0200;
    lprd = kLspPredictor1;
  }
  for (int i = 2; i >= 0; --i) {
    const int index = lspId & 0xff;
    lspId >>= 8;
    for (int j = 0; j < kBandSize[i]; ++j) lsp[kBandStart[i] + j] = kLspBands[i][index * kBandSize[i] + j];
  }
  for (int j = 0; j < kLpcOrder; ++j) prevLsp[j] = sub(prevLsp[j], kLspDc[j]);
  for (int j = 0; j < kLpcOrder; ++j) lsp[j] = add(lsp[j], mult_r(prevLsp[j], lprd));
  for (int j = 0; j < kLpcOrder; ++j) {
    prevLsp[j] = add(prevLsp[j], kLspDc[j]);
    lsp[j] = add(lsp[j], kLspDc[j]);
  }
  // Stability: order the frequencies with a minimum distance, at most ten
  // passes; an unstable result falls back to the previous vector.
  bool unstable = false;
  for (int i = 0; i < kLpcOrder; ++i) {
    if (lsp[0] < 0x180) lsp[0] = 0x180;
    if (lsp[kLpcOrder - 1] > 0x7e00) lsp[kLpcOrder - 1] = 0x7e00;
    for (int j = 1; j < kLpcOrder; ++j) {
      int16_t t = sub(add(scon, lsp[j - 1]), lsp[j]);
      if (t > 0) {
        t = shr(t, 1);
        lsp[j - 1] = sub(lsp[j - 1], t);
        lsp[j] = add(lsp[j], t);
      }
    }
    unstable = false;
    for (int j = 1; j < kLpcOrder; ++j) {
      const int16_t t = sub(sub(add(lsp[j - 1], scon), 4), lsp[j]);
      if (t > 0) unstable = true;
    }
    if (!unstable) break;
  }
  if (unstable) std::memcpy(lsp, prevLsp, kLpcOrder * sizeof(int16_t));
}

void LspInterpolate(int16_t* qntLpc, const int16_t* currLsp, const int16_t* prevLsp) {
  int16_t factor = static_cast<int16_t>(kMin16 / kSubFrames);
  for (int i = 0; i < kSubFrames; ++i) {
    int16_t* out = qntLpc + i * kLpcOrder;
    for (int j = 0; j < kLpcOrder; ++j) {
      Word32 acc = L_deposit_h(prevLsp[j]);
      acc = L_mac(acc, factor, prevLsp[j]);
      acc = L_msu(acc, factor, currLsp[j]);
      out[j] = round_fx(acc);
    }
    LspToLpc(out);
    factor = add(factor, static_cast<int16_t>(kMin16 / kSubFrames));
  }
}

void LspToLpc(int16_t* lsp) {
  for (int i = 0; i < kLpcOrder; ++i) {
    const int j = shr(lsp[i], 7);
    Word32 acc = L_deposit_h(kCosine[j]);
    const int16_t diff = sub(kCosine[j + 1], kCosine[j]);
    acc = L_mac(acc, diff, add(shl(static_cast<int16_t>(lsp[i] & 0x7f), 8), 0x80));
    acc = L_shl(acc, 1);
    lsp[i] = negate(round_fx(acc));
  }
  Word32 p[kLpcOrder / 2 + 1];
  Word32 q[kLpcOrder / 2 + 1];
  p[0] = 0x10000000;
  p[1] = L_mac(L_mult(lsp[0], 0x2000), lsp[2], 0x2000);
  p[2] = L_add(L_shr(L_mult(lsp[0], lsp[2]), 1), 0x20000000);
  q[0] = 0x10000000;
  q[1] = L_mac(L_mult(lsp[1], 0x2000), lsp[3], 0x2000);
  q[2] = L_add(L_shr(L_mult(lsp[1], lsp[3]), 1), 0x20000000);
  for (int i = 2; i < kLpcOrder / 2; ++i) {
    p[i + 1] = L_add(L_mls(p[i], lsp[2 * i]), p[i - 1]);
    q[i + 1] = L_add(L_mls(q[i], lsp[2 * i + 1]), q[i - 1]);
    for (int j = i; j >= 2; --j) {
      p[j] = L_add(L_add(L_mls(p[j - 1], lsp[2 * i]), L_shr(p[j], 1)), L_shr(p[j - 2], 1));
      q[j] = L_add(L_add(L_mls(q[j - 1], lsp[2 * i + 1]), L_shr(q[j], 1)), L_shr(q[j - 2], 1));
    }
    p[0] = L_shr(p[0], 1);
    q[0] = L_shr(q[0], 1);
    p[1] = L_shr(L_add(L_shr(L_deposit_h(lsp[2 * i]), static_cast<int16_t>(i)), p[1]), 1);
    q[1] = L_shr(L_add(L_shr(L_deposit_h(lsp[2 * i + 1]), static_cast<int16_t>(i)), q[1]), 1);
  }
  for (int i = 0; i < kLpcOrder / 2; ++i) {
    Word32 a = L_sub(L_add(p[i], p[i + 1]), q[i]);
    a = L_shl(L_add(a, q[i + 1]), 3);
    lsp[i] = negate(round_fx(a));
    Word32 b = L_add(L_add(p[i], p[i + 1]), q[i]);
    b = L_shl(L_sub(b, q[i + 1]), 3);
    lsp[kLpcOrder - 1 - i] = negate(round_fx(b));
  }
}

void GetResidual(int16_t* out, const int16_t* prevExc, int lag) {
  for (int i = 0; i < kClPitchOrd / 2; ++i) out[i] = prevExc[kPitchMax - lag - kClPitchOrd / 2 + i];
  for (int i = 0; i < kSubFrLen + kClPitchOrd / 2; ++i) out[kClPitchOrd / 2 + i] = prevExc[kPitchMax - lag + i % lag];
}

void DecodeAdaptive(int16_t* out, const int16_t* prevExc, int olp, int lid, int gid, Rate rate) {
  int16_t rez[kSubFrLen + kClPitchOrd - 1];
  GetResidual(rez, prevExc, olp - 1 + lid);
  const bool large = rate == kRate53 || olp >= kSubFrLen - 2;
  const int16_t* gains = (large ? kAdaptiveGain170 : kAdaptiveGain85) + gid * 20;
  for (int i = 0; i < kSubFrLen; ++i) {
    Word32 acc = 0;
    for (int j = 0; j < kClPitchOrd; ++j) acc = L_mac(acc, rez[i + j], gains[j]);
    out[i] = round_fx(L_shl(acc, 1));
  }
}

int16_t NextRandom(int16_t* seed) {
  int32_t t = static_cast<uint16_t>(*seed);
  t = t * 521 + 259;
  *seed = static_cast<int16_t>(t);
  return *seed;
}

int16_t SquareRoot(int32_t num) {
  int16_t rez = 0;
  int16_t bit = 0x4000;
  for (int i = 0; i < 14; ++i) {
    if (num >= L_mult(add(rez, bit), add(rez, bit))) rez = add(rez, bit);
    bit = shr(bit, 1);
  }
  return rez;
}

int16_t NormaliseVector(int16_t* v, int len) {
  static const int16_t kShift[16] = {0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080,
                                     0x0100, 0x0200, 0x0400, 0x0800, 0x1000, 0x2000, 0x4000, 0x7fff};
  int16_t peak = 0;
  for (int i = 0; i < len; ++i) {
    const int16_t a = abs_s(v[i]);
    if (a > peak) peak = a;
  }
  const int16_t rez = norm_s(peak);
  const int16_t factor = kShift[rez];
  for (int i = 0; i < len; ++i) v[i] = extract_l(L_shr(L_mult(factor, v[i]), 4));
  return sub(rez, 3);
}

int16_t DecodeSidGain(int16_t index) {
  int16_t seg = shr(index, 4);
  if (seg == 3) seg = 2;
  const int16_t i = sub(index, shl(seg, 4));
  int16_t t = shl(i, add(seg, 1));
  t = add(t, kSidSegmentBase[seg]);
  return shl(t, 5);
}

int16_t QuantiseSidGain(const int16_t* ener, const int16_t* shEner, int nq) {
  Word32 x;
  if (nq == 0) {
    const int16_t t = sub(16, shl(*shEner, 1));
    x = L_mls(L_shl(L_deposit_l(*ener), t), kSidFactor[0]);
  } else {
    int16_t sh1 = shEner[0];
    for (int i = 1; i < nq; ++i)
      if (shEner[i] < sh1) sh1 = shEner[i];
    x = 0;
    for (int i = 0; i < nq; ++i) {
      int16_t t = shr(ener[i], sub(shEner[i], sh1));
      t = mult_r(kSidFactor[nq], t);
      x = L_add(x, L_deposit_l(t));
    }
    x = L_shl(x, sub(15, sh1));
  }
  if (x >= kSidSegmentBound[2]) return 63;
  int16_t seg;
  int16_t exp;
  if (x >= kSidSegmentBound[1]) {
    seg = 2;
    exp = 4;
  } else {
    exp = 3;
    seg = x >= kSidSegmentBound[0] ? 1 : 0;
  }
  const int16_t segP1 = add(seg, 1);
  int16_t j = shl(1, exp);
  int16_t k = shr(j, 1);
  for (int i = 0; i < exp; ++i) {
    const int16_t t = add(kSidSegmentBase[seg], shl(j, segP1));
    if (x >= L_mult(t, t))
      j = add(j, k);
    else
      j = sub(j, k);
    k = shr(k, 1);
  }
  int16_t t = add(kSidSegmentBase[seg], shl(j, segP1));
  Word32 y = L_sub(L_mult(t, t), x);
  if (y <= 0) {
    const int16_t j2 = add(j, 1);
    t = add(kSidSegmentBase[seg], shl(j2, segP1));
    const Word32 acc = L_sub(x, L_mult(t, t));
    return y > acc ? add(shl(seg, 4), j) : add(shl(seg, 4), j2);
  }
  const int16_t j2 = sub(j, 1);
  t = add(kSidSegmentBase[seg], shl(j2, segP1));
  const Word32 acc = L_sub(x, L_mult(t, t));
  return y < acc ? add(shl(seg, 4), j) : add(shl(seg, 4), j2);
}

void ComfortExcitation(int16_t curGain, int16_t* prevExc, int16_t* exc, int16_t* seed, FrameParams* line,
                       Rate rate) {
  constexpr int kBlockLen = 2 * kSubFrLen;
  constexpr int16_t kInvPulses = 2979;  // 32768 / 11
  constexpr int16_t kMaxGain = 5000;
  line->olp[0] = static_cast<int16_t>(RandomBelow(21, seed) + 123);
  line->olp[1] = static_cast<int16_t>(RandomBelow(19, seed) + 123);
  for (int i = 0; i < kSubFrames; ++i) line->sfs[i].acGain = static_cast<int16_t>(RandomBelow(50, seed) + 1);
  line->sfs[0].acLag = 1;
  line->sfs[1].acLag = 0;
  line->sfs[2].acLag = 1;
  line->sfs[3].acLag = 3;

  int16_t signs[2 * kPulsesPerBlock];
  int16_t positions[2 * kPulsesPerBlock];
  int16_t offset[kSubFrames];
  int16_t* sp = signs;
  for (int blk = 0; blk < kSubFrames / 2; ++blk) {
    int16_t t = RandomBelow(1 << (kPulsesPerBlock + 2), seed);
    offset[2 * blk] = static_cast<int16_t>(t & 1);
    t = shr(t, 1);
    offset[2 * blk + 1] = add(kSubFrLen, static_cast<int16_t>(t & 1));
    for (int i = 0; i < kPulsesPerBlock; ++i) {
      *sp++ = shl(sub(static_cast<int16_t>(t & 2), 1), 14);
      t = shr(t, 1);
    }
  }
  int16_t* pp = positions;
  for (int sf = 0; sf < kSubFrames; ++sf) {
    int16_t slots[kSubFrLen / kGridStep];
    for (int i = 0; i < kSubFrLen / kGridStep; ++i) slots[i] = static_cast<int16_t>(i);
    int16_t left = kSubFrLen / kGridStep;
    for (int i = 0; i < kPulsesPerSubframe[sf]; ++i) {
      const int16_t j = RandomBelow(left, seed);
      *pp++ = add(shl(slots[j], 1), offset[sf]);
      left = sub(left, 1);
      slots[j] = slots[left];
    }
  }

  pp = positions;
  sp = signs;
  int16_t* cur = exc;
  for (int blk = 0; blk < kSubFrames / 2; ++blk) {
    const int sf = 2 * blk;
    DecodeAdaptive(cur, prevExc, line->olp[blk], line->sfs[sf].acLag, line->sfs[sf].acGain, rate);
    DecodeAdaptive(cur + kSubFrLen, prevExc + kSubFrLen, line->olp[blk], line->sfs[sf + 1].acLag,
                   line->sfs[sf + 1].acGain, rate);
    int16_t peak = 0;
    for (int i = 0; i < kBlockLen; ++i) {
      const int16_t a = abs_s(cur[i]);
      if (a > peak) peak = a;
    }
    int16_t sh1 = 0;
    if (peak != 0) {
      sh1 = sub(4, norm_s(peak));
      if (sh1 < -2) sh1 = -2;
    }
    int16_t scaled[kBlockLen];
    Word32 energy = 0;
    for (int i = 0; i < kBlockLen; ++i) {
      const int16_t t = shr(cur[i], sh1);
      energy = L_mac(energy, t, t);
      scaled[i] = t;
    }
    Word32 acc = 0;
    for (int i = 0; i < kPulsesPerBlock; ++i) acc = L_mac(acc, scaled[pp[i]], sp[i]);
    const int16_t inter = extract_h(L_shl(acc, 1));

    acc = L_shr(L_mult(curGain, kSubFrLen), 6);
    acc = L_mult(extract_l(acc), curGain);
    acc = L_shr(acc, add(shl(sh1, 1), 4));
    acc = L_sub(energy, acc);
    const Word32 c = L_mls(acc, kInvPulses);

    const int16_t b0 = mult_r(inter, kInvPulses);
    acc = L_negate(L_msu(c, b0, b0));
    int16_t x1;
    if (acc <= 0) {
      x1 = negate(b0);
    } else {
      const int16_t delta = SquareRoot(acc);
      x1 = sub(delta, b0);
      const int16_t x2 = add(b0, delta);
      if (abs_s(x2) < abs_s(x1)) x1 = negate(x2);
    }
    sh1 = add(sh1, 1);
    int16_t gain = shl(x1, sh1);
    if (gain > 2 * kMaxGain) gain = 2 * kMaxGain;
    if (gain < -2 * kMaxGain) gain = -2 * kMaxGain;
    for (int i = 0; i < kPulsesPerBlock; ++i) {
      const int16_t j = *pp++;
      cur[j] = add(cur[j], mult(gain, *sp++));
    }
    std::memmove(prevExc, prevExc + kBlockLen, (kPitchMax - kBlockLen) * sizeof(int16_t));
    std::memcpy(prevExc + kPitchMax - kBlockLen, cur, kBlockLen * sizeof(int16_t));
    cur += kBlockLen;
  }
}

}  // namespace g7231
}  // namespace media
