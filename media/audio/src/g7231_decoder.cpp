// G.723.1 decoder: 6.3 kbit/s (MP-MLQ) and 5.3 kbit/s (ACELP) frames, SID and
// untransmitted frames with comfort noise, erased-frame concealment, pitch
// and formant post-filters. Bit-exact with the Recommendation's fixed-point
// decoder with its post-filter on.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/src/basic_ops.h"
#include "audio/src/codec_memory.h"
#include "audio/src/g7231_common.h"
#include "audio_codecs.h"

namespace media {
namespace g7231 {
namespace {

using namespace basic_ops;

// G7231Dec_GetMemSize reports this size and G7231Dec_Create refuses smaller blocks, so a
// DecoderState that outgrows it must raise this constant too; the static_assert below catches a
// miss.
constexpr uint32_t kDecoderMemSize = 672;
constexpr uint32_t kDecoderAlignment = 32;
constexpr uint32_t kOutputBytes = 2 * kFrame;

// Lives in the caller's block and holds what one frame leaves for the next: excitation history,
// filter memories, concealment and comfort-noise state.
struct DecoderState {
  static constexpr uint32_t kTag = audio::kTagG7231Decoder;
  uint32_t tag;
  int16_t erasures;     // erased frames in a row, up to kMaxErasures
  int16_t interGain;    // gain of the unvoiced regeneration
  int16_t interLag;     // lag of the voiced regeneration (0: unvoiced)
  int16_t regenSeed;
  int16_t tilt;         // post-filter tilt compensation memory
  int16_t gain;         // smoothed post-filter gain
  int16_t prevLsp[kLpcOrder];
  int16_t prevExc[kPitchMax];
  int16_t synthesis[kLpcOrder];
  int16_t postFir[kLpcOrder];
  int16_t postIir[kLpcOrder];
  // Comfort noise.
  int16_t pastKind;
  // Has two uses. During comfort noise it is the smoothed excitation gain; after an intact active
  // frame it holds the normalisation shift from ClassifyExcitation, which QuantiseSidGain may need
  // in the next frame.
  int16_t curGain;
  int16_t sidLsp[kLpcOrder];
  // Decoded SID gain during comfort noise, but the raw energy estimate of the excitation after an
  // intact active frame.
  int16_t sidGain;
  int16_t cngSeed;
  int16_t rate;         // rate of the last active frame
};

static_assert(sizeof(DecoderState) <= kDecoderMemSize, "decoder state exceeds its block");

// Settings for one subframe. A negative lag points to earlier samples and a positive one to later
// samples; gain already includes scale, so the filter is x[n] * scale + x[n + lag] * gain.
struct PitchPostFilter {
  int16_t lag;
  int16_t gain;
  int16_t scale;
};

void Reset(DecoderState* s) {
  std::memset(s, 0, sizeof(*s));
  std::memcpy(s->prevLsp, kLspDc, sizeof(s->prevLsp));
  // Neutral gain: ScaleGain computes about v * g / 2048, so 0x1000 doubles a sample and makes up
  // for the halving in Synthesise.
  s->gain = 0x1000;
  // Starting as if speech came before makes a first comfort-noise frame take its gain directly
  // instead of smoothing it from zero.
  s->pastKind = kActive;
  std::memcpy(s->sidLsp, kLspDc, sizeof(s->sidLsp));
  s->cngSeed = 12345;
}

void FixedExcitation(int16_t* tv, const SubframeParams& sfs, int olp, int sfc, Rate rate) {
  if (rate == kRate63) {
    const int np = kPulsesPerSubframe[sfc];
    std::memset(tv, 0, kSubFrLen * sizeof(int16_t));
    // An index outside the coded range matches no pulse pattern, so the subframe keeps a silent
    // fixed contribution.
    if (sfs.ppos >= kMaxPosition[sfc]) return;
    int j = kMaxPulses - np;
    Word32 acc = sfs.ppos;
    for (int i = 0; i < kSubFrLen / kGridStep; ++i) {
      // Walks the combinatorial position index. Each table entry counts the patterns with no pulse
      // in slot i: while the index stays non-negative the slot is empty, otherwise the subtraction
      // is undone, a pulse is placed and the next row is used.
      acc = L_sub(acc, kCombinatorial[j][i]);
      if (acc < 0) {
        acc = L_add(acc, kCombinatorial[j][i]);
        ++j;
        const int16_t amp = kFixedGain[sfs.mamp];
        // j has already advanced, so the first pulse reads sign bit np - 1 and the last reads bit
        // 0. A set bit means a negative pulse.
        tv[sfs.grid + kGridStep * i] = (sfs.pamp & (1 << (kMaxPulses - j))) != 0 ? static_cast<int16_t>(-amp) : amp;
        if (j == kMaxPulses) break;
      }
    }
    if (sfs.tran == 1) {
      // Pulse train with the period of the open-loop lag.
      int16_t src[kSubFrLen];
      // The repeats are taken from this copy, so pulses added by one pass are not repeated again
      // by the next. With a 60-sample subframe and a lag of 25, copies start at 25 and 50. The lag
      // must be positive for step to advance.
      std::memcpy(src, tv, sizeof(src));
      for (int16_t step = static_cast<int16_t>(olp); step < kSubFrLen; step = add(step, static_cast<int16_t>(olp)))
        for (int i = step; i < kSubFrLen; ++i) tv[i] = add(tv[i], src[i - step]);
    }
    return;
  }
  // The last pulse can land on 7 * 8 + 6 = 62 plus the grid, beyond a 60-sample subframe. The four
  // spare words take such pulses and the copy into tv drops them.
  int16_t tmp[kSubFrLen + 4] = {};
  const int16_t gain = kFixedGain[sfs.mamp];
  int16_t sign = sfs.pamp;
  int16_t pos = static_cast<int16_t>(sfs.ppos);
  int16_t offset = 0;
  for (int i = 0; i < 4; ++i) {
    // Each pulse has its own track, two samples after the previous one, with positions eight
    // apart. Position 5 of the third pulse on grid 1 gives 40 + 1 + 4 = 45.
    const int ipos = (shl(static_cast<int16_t>(pos & 7), 3)) + sfs.grid + offset;
    tmp[ipos] = (sign & 1) == 1 ? gain : static_cast<int16_t>(-gain);
    offset = add(offset, 2);
    pos = shr(pos, 3);
    sign = shr(sign, 1);
  }
  std::memcpy(tv, tmp, kSubFrLen * sizeof(int16_t));
  const int t0 = olp - 1 + sfs.acLag + kEpsilon170[sfs.acGain];
  const int16_t g0 = kGain170[sfs.acGain];
  // Pitch sharpening runs in place and forwards, so samples already sharpened feed later ones and
  // the echo repeats with decreasing strength every t0 samples.
  if (t0 < kSubFrLen - 2)
    for (int i = t0; i < kSubFrLen; ++i) tv[i] = add(tv[i], mult(tv[i - t0], g0));
}

// Voiced/unvoiced classification of the decoded excitation (buff holds
// kPitchMax + kFrame words and is normalised in place); returns the lag for
// later regeneration, 0 for unvoiced, and the energy estimate.
int16_t ClassifyExcitation(int16_t* buff, int16_t olp, int16_t* gain, int16_t* shGain) {
  *shGain = NormaliseVector(buff, kPitchMax + kFrame);
  // The chosen lag may be three above olp and later becomes interLag. Regenerate reads from
  // kPitchMax - interLag, so a lag above kPitchMax would start before the buffer.
  if (olp > kPitchMax - 3) olp = kPitchMax - 3;
  int16_t index = olp;
  Word32 best = 0;
  // The correlation covers the last two subframes of the frame, the part nearest to a frame that
  // might be lost next.
  const int base = kPitchMax + kFrame - 2 * kSubFrLen;
  for (int i = olp - 3; i <= olp + 3; ++i) {
    Word32 acc = 0;
    for (int j = 0; j < 2 * kSubFrLen; ++j) acc = L_mac(acc, buff[base + j], buff[base - i + j]);
    if (acc > best) {
      best = acc;
      index = static_cast<int16_t>(i);
    }
  }
  Word32 acc = 0;
  for (int j = 0; j < 2 * kSubFrLen; ++j) acc = L_mac(acc, buff[base + j], buff[base + j]);
  const int16_t target = round_fx(acc);
  *gain = target;
  acc = 0;
  for (int j = 0; j < 2 * kSubFrLen; ++j) acc = L_mac(acc, buff[base - index + j], buff[base - index + j]);
  const int16_t ccr = round_fx(best);
  if (ccr <= 0) return 0;
  const int16_t enr = round_fx(acc);
  // Voiced means ccr * ccr > enr * target / 8. With both energies at 16000 the limit is 32
  // million, so a correlation of 6000 (36 million) is voiced and 5000 (25 million) is not.
  acc = L_shr(L_mult(enr, target), 3);
  acc = L_msu(acc, ccr, ccr);
  return acc < 0 ? index : 0;
}

void Regenerate(DecoderState* s, int16_t* out, int16_t* buff) {
  // After kMaxErasures lost frames in a row the output goes silent, and the cleared history keeps
  // old excitation from returning when good frames resume.
  if (s->erasures >= kMaxErasures) {
    std::memset(out, 0, kFrame * sizeof(int16_t));
    std::memset(buff, 0, (kFrame + kPitchMax) * sizeof(int16_t));
    return;
  }
  if (s->interLag != 0) {
    // Must run forwards one sample at a time: when the lag is shorter than the frame, the source
    // reaches samples this loop has just written, which continues the period.
    for (int i = 0; i < kFrame; ++i) buff[kPitchMax + i] = buff[kPitchMax - s->interLag + i];
    // 0x6000 is 0.75. The scaled samples also go into the history, so each further erased frame
    // starts from a quieter one and fades again.
    for (int i = 0; i < kFrame; ++i) out[i] = buff[kPitchMax + i] = mult(buff[kPitchMax + i], 0x6000);
    return;
  }
  for (int i = 0; i < kFrame; ++i) out[i] = mult(s->interGain, NextRandom(&s->regenSeed));
  std::memset(buff, 0, (kFrame + kPitchMax) * sizeof(int16_t));
}

PitchPostFilter PostFilterGains(int16_t lag, int16_t ten, int16_t ccr, int16_t enr, Rate rate) {
  PitchPostFilter pf;
  pf.lag = lag;
  // The filter is used when ccr * ccr > ten * enr / 4. With both energies at 20000, the
  // correlation has to exceed 10000; below that the subframe passes at nearly unit scale.
  Word32 acc0 = L_shr(L_mult(ten, enr), 2);
  Word32 acc1 = L_mult(ccr, ccr);
  if (acc1 > acc0) {
    // The gain follows ccr / enr but is capped at the table value for the rate. The cap also keeps
    // div_s within its requirement that the numerator not exceed the denominator.
    if (ccr >= enr)
      pf.gain = kPitchPostGain[rate];
    else
      pf.gain = mult(div_s(ccr, enr), kPitchPostGain[rate]);
    // Computes half the energy of x[n] + gain * x[n + lag], that is (ten + 2 * ccr * gain + enr *
    // gain * gain) / 2. The scale is the square root of the old energy over the new, so filtering
    // leaves the loudness about unchanged.
    acc0 = L_shr(L_deposit_h(ten), 1);
    acc0 = L_mac(acc0, ccr, pf.gain);
    acc1 = L_shr(L_mult(enr, mult(pf.gain, pf.gain)), 1);
    int16_t e = round_fx(L_add(acc0, acc1));
    acc1 = L_shr(L_deposit_h(ten), 1);
    acc0 = L_deposit_h(e);
    e = acc1 >= acc0 ? kMax16 : DivideLong(acc1, e);
    pf.scale = SquareRoot(L_deposit_h(e));
  } else {
    pf.gain = 0;
    pf.scale = kMax16;
  }
  pf.gain = mult(pf.gain, pf.scale);
  return pf;
}

PitchPostFilter PostFilterParams(const int16_t* buff, int16_t olp, int sfc, Rate rate) {
  PitchPostFilter pf{0, 0, kMax16};
  if (olp > kPitchMax - 3) olp = kPitchMax - 3;
  const int at = kPitchMax + sfc * kSubFrLen;
  // Backward lag.
  int16_t back = 0;
  Word32 best = 0;
  for (int i = olp - 3; i <= olp + 3; ++i) {
    Word32 acc = 0;
    for (int j = 0; j < kSubFrLen; ++j) acc = L_mac(acc, buff[at + j], buff[at - i + j]);
    if (acc > best) {
      best = acc;
      back = static_cast<int16_t>(-i);
    }
  }
  // Forward lag.
  int16_t fwd = 0;
  best = 0;
  for (int i = olp - 3; i <= olp + 3; ++i) {
    Word32 acc = 0;
    // A forward lag may not read past the decoded frame. In the third subframe 120 + 60 + i <= 240
    // permits lags up to 60; in the last one no positive lag fits.
    if (sfc * kSubFrLen + kSubFrLen + i <= kFrame)
      for (int j = 0; j < kSubFrLen; ++j) acc = L_mac(acc, buff[at + j], buff[at + i + j]);
    if (acc > best) {
      best = acc;
      fwd = static_cast<int16_t>(i);
    }
  }
  // Neither direction correlates positively, so the result has zero gain and full scale.
  if (back == 0 && fwd == 0) return pf;
  Word32 lcr[5] = {};
  for (int j = 0; j < kSubFrLen; ++j) lcr[0] = L_mac(lcr[0], buff[at + j], buff[at + j]);
  if (back != 0)
    for (int j = 0; j < kSubFrLen; ++j) {
      lcr[1] = L_mac(lcr[1], buff[at + j], buff[at + back + j]);
      lcr[2] = L_mac(lcr[2], buff[at + back + j], buff[at + back + j]);
    }
  if (fwd != 0)
    for (int j = 0; j < kSubFrLen; ++j) {
      lcr[3] = L_mac(lcr[3], buff[at + j], buff[at + fwd + j]);
      lcr[4] = L_mac(lcr[4], buff[at + fwd + j], buff[at + fwd + j]);
    }
  Word32 peak = 0;
  for (Word32 v : lcr)
    if (v > peak) peak = v;
  // One shared shift brings the five sums to 16 bits with the best precision while keeping their
  // ratios, which are what the gain computation depends on.
  const int16_t exp = norm_l(peak);
  int16_t scr[5];
  for (int i = 0; i < 5; ++i) scr[i] = extract_h(L_shl(lcr[i], exp));
  if (back != 0 && fwd == 0) return PostFilterGains(back, scr[0], scr[1], scr[2], rate);
  if (back == 0 && fwd != 0) return PostFilterGains(fwd, scr[0], scr[3], scr[4], rate);
  // Compares ccr * ccr / energy for the two directions by cross-multiplication, which avoids two
  // divisions. The forward lag wins a tie.
  const Word32 a = L_mult(mult_r(scr[1], scr[1]), scr[4]);
  const Word32 b = L_mult(mult_r(scr[3], scr[3]), scr[2]);
  if (a > b) return PostFilterGains(back, scr[0], scr[1], scr[2], rate);
  return PostFilterGains(fwd, scr[0], scr[3], scr[4], rate);
}

void Synthesise(DecoderState* s, int16_t* v, const int16_t* lpc) {
  for (int i = 0; i < kSubFrLen; ++i) {
    // Shifting down by 3 here and up by 2 at the end halves the signal for headroom: an input of
    // 800 with empty memory gives 400. ScaleGain restores the level.
    Word32 acc = L_shr(L_deposit_h(v[i]), 3);
    for (int j = 0; j < kLpcOrder; ++j) acc = L_mac(acc, lpc[j], s->synthesis[j]);
    std::memmove(s->synthesis + 1, s->synthesis, (kLpcOrder - 1) * sizeof(int16_t));
    s->synthesis[0] = round_fx(L_shl(acc, 2));
    v[i] = s->synthesis[0];
  }
}

// Formant post-filter; returns the energy of its input.
Word32 FormantPostFilter(DecoderState* s, int16_t* v, const int16_t* lpc) {
  int16_t fir[kLpcOrder];
  int16_t iir[kLpcOrder];
  for (int i = 0; i < kLpcOrder; ++i) {
    fir[i] = mult_r(lpc[i], kPostFilterZero[i]);
    iir[i] = mult_r(lpc[i], kPostFilterPole[i]);
  }
  int16_t tmp[kSubFrLen];
  std::memcpy(tmp, v, sizeof(tmp));
  const int16_t exp = NormaliseVector(tmp, kSubFrLen);
  Word32 acc0 = 0;
  Word32 acc1 = L_mult(tmp[0], tmp[0]);
  for (int i = 1; i < kSubFrLen; ++i) {
    acc0 = L_mac(acc0, tmp[i], tmp[i - 1]);
    acc1 = L_mac(acc1, tmp[i], tmp[i]);
  }
  // Undoes the normalisation, which counts twice in an energy, and divides by 16 to match
  // ScaleGain, whose samples are shifted down by 2 before squaring.
  const Word32 energy = L_shr(acc1, static_cast<int16_t>(2 * exp + 4));
  int16_t k = extract_h(acc1);
  if (k != 0) {
    acc0 = L_shr(acc0, 1);
    // Division works on magnitudes, so the sign of the lag-one correlation is kept aside and put
    // back on the quotient.
    const Word32 sign = acc0;
    k = DivideLong(L_abs(acc0), k);
    if (sign < 0) k = negate(k);
  }
  Word32 acc = L_deposit_h(s->tilt);
  // Smooths the tilt between subframes as 3/4 of the old value plus 1/4 of the new, as 0x2000 is
  // 0.25.
  acc = L_msu(acc, s->tilt, 0x2000);
  acc = L_mac(acc, k, 0x2000);
  s->tilt = round_fx(acc);
  const int16_t tilt = static_cast<int16_t>(mult(s->tilt, static_cast<int16_t>(0xc000)) & 0xfffc);
  for (int i = 0; i < kSubFrLen; ++i) {
    acc = L_shr(L_deposit_h(v[i]), 2);
    for (int j = 0; j < kLpcOrder; ++j) acc = L_msu(acc, fir[j], s->postFir[j]);
    std::memmove(s->postFir + 1, s->postFir, (kLpcOrder - 1) * sizeof(int16_t));
    // The memory needs the unfiltered input, so it is stored before v[i] is overwritten below.
    s->postFir[0] = v[i];
    for (int j = 0; j < kLpcOrder; ++j) acc = L_mac(acc, iir[j], s->postIir[j]);
    std::memmove(s->postIir + 1, s->postIir, (kLpcOrder - 1) * sizeof(int16_t));
    acc = L_shl(acc, 2);
    const Word32 out = acc;
    s->postIir[0] = round_fx(acc);
    // The pole memory was updated before this step, so postIir[1] is the previous output without
    // tilt compensation, and the compensation does not feed back into the recursive filter.
    v[i] = round_fx(L_mac(out, s->postIir[1], tilt));
  }
  return energy;
}

void ScaleGain(DecoderState* s, int16_t* v, Word32 energy) {
  Word32 acc1 = 0;
  for (int i = 0; i < kSubFrLen; ++i) {
    const int16_t t = shr(v[i], 2);
    acc1 = L_mac(acc1, t, t);
  }
  Word32 acc0 = energy;
  int16_t sfGain;
  if (acc1 != 0 && acc0 != 0) {
    int16_t exp = norm_l(acc1);
    acc1 = L_shl(acc1, exp);
    const int16_t e0 = norm_l(acc0);
    acc0 = L_shr(L_shl(acc0, e0), 1);
    // Combines the two normalisation shifts into the one that the ratio needs before its square
    // root. Equal shifts give 6 - 1 = 5; a negative result is held at 0.
    exp = sub(6, add(sub(exp, e0), 1));
    if (exp < 0) exp = 0;
    sfGain = DivideLong(acc0, extract_h(acc1));
    sfGain = SquareRoot(L_shr(L_deposit_h(sfGain), exp));
  } else {
    sfGain = 0x1000;
  }
  for (int i = 0; i < kSubFrLen; ++i) {
    Word32 acc = L_deposit_h(s->gain);
    // The gain moves 1/16 of the way to its target with each sample, which avoids steps at
    // subframe borders. From 4096 towards 8192 the first step gives 4352.
    acc = L_msu(acc, s->gain, 0x0800);
    acc = L_mac(acc, sfGain, 0x0800);
    s->gain = round_fx(acc);
    const int16_t g = add(s->gain, shr(s->gain, 4));
    v[i] = round_fx(L_shl(L_mult(v[i], g), 4));
  }
}

void ComfortNoiseFrame(DecoderState* s, FrameKind kind, FrameParams* line, int16_t* exc, int16_t* lpc) {
  if (kind == kSid) {
    s->sidGain = DecodeSidGain(line->sfs[0].mamp);
    // The SID LSPs are predicted from prevLsp, so this has to run before prevLsp is replaced at
    // the end of the function.
    LspInverse(s->sidLsp, s->prevLsp, line->lspId, false);
  } else if (s->pastKind == kActive) {
    // The SID frame after speech was lost: requantise the energy estimate.
    const int16_t index = QuantiseSidGain(&s->sidGain, &s->curGain, 0);
    s->sidGain = DecodeSidGain(index);
  }
  // The first noise frame after speech takes the gain as it is, because curGain then holds a shift
  // and not a gain. Later frames blend 7/8 of the old gain with 1/8 of the SID gain.
  if (s->pastKind == kActive)
    s->curGain = s->sidGain;
  else
    s->curGain = extract_h(L_add(L_mult(s->curGain, 0x7000), L_mult(s->sidGain, 0x1000)));
  ComfortExcitation(s->curGain, s->prevExc, exc, &s->cngSeed, line, static_cast<Rate>(s->rate));
  LspInterpolate(lpc, s->sidLsp, s->prevLsp);
  std::memcpy(s->prevLsp, s->sidLsp, sizeof(s->prevLsp));
}

void ActiveFrame(DecoderState* s, const FrameParams& line, int16_t* out, int16_t* lpc) {
  const Rate rate = static_cast<Rate>(s->rate);
  if (line.erased)
    s->erasures = add(s->erasures, 1);
  else
    s->erasures = 0;
  if (s->erasures > kMaxErasures) s->erasures = kMaxErasures;

  int16_t lsp[kLpcOrder];
  // The interpolation needs both the new and the previous LSPs, so prevLsp is replaced only after
  // it.
  LspInverse(lsp, s->prevLsp, line.lspId, line.erased != 0);
  LspInterpolate(lpc, lsp, s->prevLsp);
  std::memcpy(s->prevLsp, lsp, sizeof(lsp));

  if (s->erasures == 0) {
    // Averages the gain indices of the last two subframes to set the noise level for a later
    // unvoiced concealment; each erased frame then lowers it to 0.75.
    const int16_t idx = shr(add(line.sfs[kSubFrames - 2].mamp, line.sfs[kSubFrames - 1].mamp), 1);
    s->interGain = kFixedGain[idx];
  } else {
    s->interGain = mult_r(s->interGain, 0x6000);
  }

  int16_t buff[kPitchMax + kFrame];
  std::memcpy(buff, s->prevExc, sizeof(s->prevExc));
  if (s->erasures == 0) {
    int16_t* d = buff + kPitchMax;
    for (int i = 0; i < kSubFrames; ++i) {
      int16_t adaptive[kSubFrLen];
      FixedExcitation(d, line.sfs[i], line.olp[i >> 1], i, rate);
      // The history passed here ends exactly where subframe i begins, so it includes the subframes
      // already decoded in this frame. The subframes must therefore be built in order.
      DecodeAdaptive(adaptive, buff + kSubFrLen * i, line.olp[i >> 1], line.sfs[i].acLag, line.sfs[i].acGain,
                     rate);
      for (int j = 0; j < kSubFrLen; ++j) d[j] = add(shl(d[j], 1), adaptive[j]);
      d += kSubFrLen;
    }
    // Keeps the excitation at its true level, because ClassifyExcitation normalises buff in place.
    // PostFilterParams uses the normalised buffer, and only then is buff rebuilt from prevExc and
    // this copy.
    std::memcpy(out, buff + kPitchMax, kFrame * sizeof(int16_t));
    // The classification keeps its energy estimate in the comfort-noise
    // gains, for an SID frame lost after this one.
    s->interLag = ClassifyExcitation(buff, line.olp[1], &s->sidGain, &s->curGain);
    PitchPostFilter pf[kSubFrames];
    for (int i = 0; i < kSubFrames; ++i) pf[i] = PostFilterParams(buff, line.olp[i >> 1], i, rate);
    std::memcpy(buff, s->prevExc, sizeof(s->prevExc));
    std::memcpy(buff + kPitchMax, out, kFrame * sizeof(int16_t));
    for (int i = 0; i < kSubFrames; ++i) {
      const int at = kPitchMax + i * kSubFrLen;
      for (int j = 0; j < kSubFrLen; ++j) {
        Word32 acc = L_mult(buff[at + j], pf[i].scale);
        // Reads from buff and writes to out, so filtered samples never become input for another
        // subframe, and forward lags find later subframes already decoded.
        acc = L_mac(acc, buff[at + pf[i].lag + j], pf[i].gain);
        out[i * kSubFrLen + j] = round_fx(acc);
      }
    }
    // If noise starts without an SID frame, ComfortNoiseFrame continues with the spectrum of this
    // last good frame.
    std::memcpy(s->sidLsp, s->prevLsp, sizeof(s->sidLsp));
  } else {
    Regenerate(s, out, buff);
  }
  // Saves the excitation before pitch post-filtering; storing the filtered signal would break the
  // match with the encoder's adaptive codebook.
  std::memcpy(s->prevExc, buff + kFrame, sizeof(s->prevExc));
  s->cngSeed = 12345;
}

}  // namespace
}  // namespace g7231
}  // namespace media

using namespace media::g7231;

extern "C" {

int32_t G7231Dec_GetMemSize(const AudioCodecParam* param, CodecMemRecord* mem) {
  if (!param || !mem) return AUDIO_ERR_NULL;
  return audio::AnswerMemSize(mem, kDecoderMemSize, kDecoderAlignment);
}

int32_t G7231Dec_Create(const AudioCodecParam* param, const CodecMemRecord* mem, void** handle) {
  if (!param || !mem || !handle) return AUDIO_ERR_NULL;
  // The bit rate is expected in sampleRate here and is only checked. The rate used for decoding
  // comes from each active frame.
  if (param->sampleRate != 5300 && param->sampleRate != 6300) return AUDIO_ERR_BITRATE;
  if (!mem->base) return AUDIO_ERR_NULL;
  // A block below the state's size has this codec's own code; a misplaced
  // one is refused as a block that does not fit.
  if (mem->size < kDecoderMemSize) return AUDIO_ERR_EMPTY_INPUT;
  if (!audio::BlockFits<DecoderState>(mem, kDecoderMemSize)) return AUDIO_ERR_MEMORY_SIZE;
  std::memset(mem->base, 0, mem->size);
  DecoderState* s = static_cast<DecoderState*>(mem->base);
  Reset(s);
  *handle = audio::Tag(s);
  return AUDIO_OK;
}

int32_t G7231Dec_DecodeFrame(void* handle, AudioDecIo* io) {
  DecoderState* s = nullptr;
  const int32_t opened = audio::OpenFrameCall(handle, io, &s);
  if (opened != AUDIO_OK) return opened;
  if (!io->input || !io->output) return AUDIO_ERR_NULL;
  if (io->inputLength <= 0) return AUDIO_NEED_MORE_INPUT;
  // The two low bits of the first byte give the frame size; a first byte of 0x02, for example,
  // announces a 4-byte SID frame.
  const int bytes = kFrameBytes[io->input[0] & 3];
  if (io->inputLength < bytes) return AUDIO_NEED_MORE_INPUT;
  if (io->outputCapacity < kOutputBytes) return AUDIO_ERR_OUTPUT_SPACE;

  // The frame is read from a copy of its own bytes only.
  uint8_t frame[24] = {};
  std::memcpy(frame, io->input, static_cast<size_t>(bytes));
  FrameParams line;
  FrameKind kind = kUntransmitted;
  // UnpackFrame sets the rate for active frames only, so starting from the stored value lets noise
  // frames keep the rate of the last speech.
  Rate rate = static_cast<Rate>(s->rate);
  UnpackFrame(frame, &line, &kind, &rate);
  s->rate = rate;
  // An erased frame continues what came before it: concealment after speech, untransmitted comfort
  // noise otherwise.
  if (line.erased) kind = s->pastKind == kActive ? kActive : kUntransmitted;

  int16_t* out = io->output;
  int16_t lpc[kSubFrames * kLpcOrder];
  if (kind != kActive)
    ComfortNoiseFrame(s, kind, &line, out, lpc);
  else
    ActiveFrame(s, line, out, lpc);
  // Updated after the frame is built, because ComfortNoiseFrame needs the kind of the frame
  // before.
  s->pastKind = kind;

  // The output buffer holds the excitation at this point and is turned into speech in place. The
  // order matters: ScaleGain compares the post-filtered subframe with the energy measured at the
  // post-filter's input.
  for (int i = 0; i < kSubFrames; ++i) {
    int16_t* v = out + i * kSubFrLen;
    Synthesise(s, v, lpc + i * kLpcOrder);
    const Word32 energy = FormantPostFilter(s, v, lpc + i * kLpcOrder);
    ScaleGain(s, v, energy);
  }
  io->consumed = bytes;
  io->produced = static_cast<int32_t>(kOutputBytes);
  return AUDIO_OK;
}

}  // extern "C"
