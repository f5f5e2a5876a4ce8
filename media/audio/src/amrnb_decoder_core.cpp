// Speech decoding of the narrow-band speech decoder. Every routine computes
// in 32-bit integers exactly as the reference's 16/32-bit saturating operators
// do for the values that reach it; where the reference's running sums may
// leave the 32-bit range, the sums are formed in 64 bits and brought back
// modulo 2^32 (Wrap) at the point where the reference stores them, so the
// saturation tests that follow see the same values without signed overflow.
#include "amrnb_decoder_core.h"

#include <cstddef>
#include <cstring>

#include "amrnb_tables.h"
#include "speech_math.h"

namespace media {
namespace amrnb {
namespace {

using speech_math::Word16;

constexpr int kMp1 = kOrder + 1;
constexpr int kPitchMin = 20;
constexpr int kPitchMinMR122 = 18;
constexpr int kLsfGap = 205;
constexpr int32_t kLspPredFacMR122 = 21299;
constexpr int32_t kAlpha = 29491;
constexpr int32_t kOneAlpha = 3277;
constexpr int32_t kAlpha122 = 31128;
constexpr int32_t kOneAlpha122 = 1639;
constexpr int32_t kMinEnergy = -14336;
constexpr int32_t kMinEnergyMR122 = -2381;
constexpr int32_t kPnInitialSeed = 0x70816958;
constexpr int32_t kMeanEnerMR122 = 783741;
constexpr int32_t kSharpMax = 13017;
constexpr int32_t kExpConst = 5243;
constexpr int32_t kMax16 = 32767;
constexpr int32_t kMax32 = 0x7fffffff;
constexpr int kDtxMaxEmptyThresh = 50;
constexpr int kDtxElapsedFramesThresh = 24 + 7 - 1;
constexpr int kDtxHangConst = 7;
constexpr int32_t kAgcFac = 29491;

enum Mode { MR475 = 0, MR515, MR59, MR67, MR74, MR795, MR102, MR122, MRDTX };

const int32_t kLspInit[kOrder] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};

// Frame kinds, indexed by RxFrameType.
const uint8_t kSpeechBad[8] = {0, 0, 1, 1, 0, 0, 0, 1};
const uint8_t kSid[8] = {0, 0, 0, 0, 1, 1, 1, 0};
const uint8_t kDtx[8] = {0, 0, 0, 0, 1, 1, 1, 1};
const uint8_t kMute[8] = {0, 0, 0, 0, 1, 0, 1, 1};

// Value modulo 2^32 as a signed 32-bit number.
inline int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// Left shift modulo 2^32 (also for negative values).
inline int32_t Shl(int32_t v, int n) { return static_cast<int32_t>(static_cast<uint32_t>(v) << n); }
inline int32_t Abs32(int32_t v) { return v < 0 ? -v : v; }
inline int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

void CopyWords(int32_t* dst, const int32_t* src, int n) { std::memmove(dst, src, sizeof(int32_t) * n); }
void ZeroWords(int32_t* dst, int n) { std::memset(dst, 0, sizeof(int32_t) * n); }

void SpeechReset(SpeechDecoderState* st, int mode) {
  CbGainAverageState* cb = &st->cbGainAverage;
  ZeroWords(cb->cbGainHistory, kCbGainHistory);
  cb->hangVar = 0;
  cb->hangCount = 0;
  ZeroWords(st->oldExc, kPitchMax + kInterpolation);
  if (mode != MRDTX) ZeroWords(st->memSyn, kOrder);
  st->sharp = 0;
  st->oldT0 = 40;
  if (mode != MRDTX) CopyWords(st->lspOld, kLspInit, kOrder);
  st->prevBf = 0;
  st->prevPdf = 0;
  st->state = 0;
  st->t0LagBuff = 40;
  st->inBackgroundNoise = 0;
  st->voicedHangover = 0;
  if (mode != MRDTX) ZeroWords(st->excEnergyHist, 9);
  ZeroWords(st->ltpGainHistory, 9);
  if (mode != MRDTX) CopyWords(st->lspMeanSave, kMeanLsf5, kOrder);
  ZeroWords(st->lsf.pastRq, kOrder);
  CopyWords(st->lsf.pastLsfQ, kMeanLsf5, kOrder);
  for (int i = 0; i < 5; i++) st->pitchConceal.buf[i] = 1640;
  st->pitchConceal.pastGain = 0;
  st->pitchConceal.prevGain = 16384;
  for (int i = 0; i < 5; i++) st->codeConceal.buf[i] = 1;
  st->codeConceal.pastGain = 0;
  st->codeConceal.prevGain = 1;
  if (mode != MRDTX) {
    for (int i = 0; i < 4; i++) {
      st->predictor.pastQuaEn[i] = kMinEnergy;
      st->predictor.pastQuaEnMR122[i] = kMinEnergyMR122;
    }
  }
  st->nodataSeed = 21845;
  ZeroWords(st->background.frameEnergyHist, kEnergyHistory);
  st->background.bgHangover = 0;
  PhaseDispersionState* ph = &st->phaseDispersion;
  ZeroWords(ph->gainMem, 5);
  ph->prevState = 0;
  ph->prevCbGain = 0;
  ph->lockFull = 0;
  ph->onset = 0;
  if (mode != MRDTX) {
    ComfortNoiseState* d = &st->comfortNoise;
    d->sinceLastSid = 0;
    d->trueSidPeriodInv = 8192;
    d->logEn = 3500;
    d->oldLogEn = 3500;
    d->pnSeedRx = kPnInitialSeed;
    CopyWords(d->lsp, kLspInit, kOrder);
    CopyWords(d->lspOld, kLspInit, kOrder);
    d->lsfHistPtr = 0;
    d->logPgMean = 0;
    d->logEnHistPtr = 0;
    for (int i = 0; i < kDtxHistory; i++) CopyWords(&d->lsfHist[kOrder * i], kMeanLsf5, kOrder);
    ZeroWords(d->lsfHistMean, kOrder * kDtxHistory);
    for (int i = 0; i < kDtxHistory; i++) d->logEnHist[i] = d->logEn;
    d->logEnAdjust = 0;
    d->dtxHangoverCount = kDtxHangConst;
    d->decAnaElapsedCount = 31;
    d->sidFrame = 0;
    d->validData = 0;
    d->dtxHangoverAdded = 0;
    d->dtxGlobalState = kDtxActive;
    d->dataUpdated = 0;
  }
}

DtxState RxDtxHandler(ComfortNoiseState* st, RxFrameType frameType) {
  DtxState newState;
  if (kSid[frameType] || (st->dtxGlobalState != kDtxSpeech && kSpeechBad[frameType])) {
    newState = kDtxActive;
    if (st->dtxGlobalState == kDtxMute && kMute[frameType]) newState = kDtxMute;
    st->sinceLastSid += 1;
    if (frameType != kRxSidUpdate && st->sinceLastSid > kDtxMaxEmptyThresh) newState = kDtxMute;
  } else {
    newState = kDtxSpeech;
    st->sinceLastSid = 0;
  }
  if (st->dataUpdated == 0 && frameType == kRxSidUpdate) st->decAnaElapsedCount = 0;
  if (st->decAnaElapsedCount < kMax16) st->decAnaElapsedCount += 1;
  st->dtxHangoverAdded = 0;
  DtxState encState = kDtxSpeech;
  if (kDtx[frameType]) {
    encState = kDtxActive;
    if (frameType == kRxNoData && newState == kDtxSpeech) encState = kDtxSpeech;
  }
  if (encState == kDtxSpeech) {
    st->dtxHangoverCount = kDtxHangConst;
  } else {
    if (st->decAnaElapsedCount > kDtxElapsedFramesThresh) {
      st->dtxHangoverAdded = 1;
      st->decAnaElapsedCount = 0;
      st->dtxHangoverCount = 0;
    } else if (st->dtxHangoverCount == 0) {
      st->decAnaElapsedCount = 0;
    } else {
      st->dtxHangoverCount -= 1;
    }
  }
  if (newState != kDtxSpeech) {
    st->sidFrame = 0;
    st->validData = 0;
    if (frameType == kRxSidFirst) {
      st->sidFrame = 1;
    } else if (frameType == kRxSidUpdate) {
      st->sidFrame = 1;
      st->validData = 1;
    } else if (frameType == kRxSidBad) {
      st->sidFrame = 1;
      st->dtxHangoverAdded = 0;
    }
  }
  return newState;
}

// LSF (0..16383 covering 0..4 kHz) to LSP in the cosine domain. The table
// index is kept inside the table for LSFs that only corrupt parameters reach.
void LsfToLsp(const int32_t* lsf, int32_t* lsp) {
  for (int i = 0; i < kOrder; i++) {
    int32_t ind = lsf[i] >> 8;
    const int32_t offset = lsf[i] & 0x00ff;
    if (ind > 63) ind = 63;
    if (ind < 0) ind = 0;
    const int32_t tmp = Shl((kCosTable[ind + 1] - kCosTable[ind]) * offset, 1);
    lsp[i] = kCosTable[ind] + (tmp >> 9);
  }
}

void LspToLsf(const int32_t* lsp, int32_t* lsf) {
  int32_t ind = 63;
  for (int i = kOrder - 1; i >= 0; i--) {
    while (ind > 0 && kCosTable[ind] < lsp[i]) ind--;
    lsf[i] = ((((lsp[i] - kCosTable[ind]) * kAcosSlope[ind]) + 0x800) >> 12) + ind * 256;
  }
}

void ReorderLsf(int32_t* lsf, int32_t minDist) {
  int32_t lsfMin = minDist;
  for (int i = 0; i < kOrder; i++) {
    if (lsf[i] < lsfMin) lsf[i] = lsfMin;
    lsfMin = lsf[i] + minDist;
  }
}

void DecodeLsf3(LsfState* st, int mode, int bfi, const int16_t* indice, int32_t* lsp1q) {
  int32_t lsf1r[kOrder];
  int32_t lsf1q[kOrder];
  if (bfi != 0) {
    for (int i = 0; i < kOrder; i++) {
      lsf1q[i] = ((st->pastLsfQ[i] * kAlpha) >> 15) + ((kMeanLsf3[i] * kOneAlpha) >> 15);
    }
    if (mode != MRDTX) {
      for (int i = 0; i < kOrder; i++) {
        const int32_t temp = kMeanLsf3[i] + ((st->pastRq[i] * kPredFac[i]) >> 15);
        st->pastRq[i] = lsf1q[i] - temp;
      }
    } else {
      for (int i = 0; i < kOrder; i++) {
        const int32_t temp = kMeanLsf3[i] + st->pastRq[i];
        st->pastRq[i] = lsf1q[i] - temp;
      }
    }
  } else {
    const int32_t* cb1 = kDico1Lsf3;
    const int32_t* cb2 = kDico2Lsf3;
    const int32_t* cb3 = kDico3Lsf3;
    if (mode == MR475 || mode == MR515) {
      cb3 = kMr515Lsf3;
    } else if (mode == MR795) {
      cb1 = kMr795Lsf1;
    }
    int32_t index = indice[0];
    const int32_t* p = &cb1[index * 3];
    lsf1r[0] = p[0];
    lsf1r[1] = p[1];
    lsf1r[2] = p[2];
    index = indice[1];
    if (mode == MR475 || mode == MR515) index <<= 1;
    p = &cb2[index * 3];
    lsf1r[3] = p[0];
    lsf1r[4] = p[1];
    lsf1r[5] = p[2];
    index = indice[2];
    p = &cb3[index * 4];
    lsf1r[6] = p[0];
    lsf1r[7] = p[1];
    lsf1r[8] = p[2];
    lsf1r[9] = p[3];
    if (mode != MRDTX) {
      for (int i = 0; i < kOrder; i++) lsf1q[i] = lsf1r[i] + (kMeanLsf3[i] + ((st->pastRq[i] * kPredFac[i]) >> 15));
    } else {
      for (int i = 0; i < kOrder; i++) lsf1q[i] = lsf1r[i] + (kMeanLsf3[i] + st->pastRq[i]);
    }
    CopyWords(st->pastRq, lsf1r, kOrder);
  }
  ReorderLsf(lsf1q, kLsfGap);
  CopyWords(st->pastLsfQ, lsf1q, kOrder);
  LsfToLsp(lsf1q, lsp1q);
}

void DecodeLsf5(LsfState* st, int bfi, const int16_t* indice, int32_t* lsp1q, int32_t* lsp2q) {
  int32_t lsf1r[kOrder], lsf2r[kOrder], lsf1q[kOrder], lsf2q[kOrder];
  if (bfi != 0) {
    for (int i = 0; i < kOrder; i++) {
      lsf1q[i] = ((st->pastLsfQ[i] * kAlpha122) >> 15) + ((kMeanLsf5[i] * kOneAlpha122) >> 15);
    }
    CopyWords(lsf2q, lsf1q, kOrder);
    for (int i = 0; i < kOrder; i++) {
      const int32_t temp = kMeanLsf5[i] + ((st->pastRq[i] * kLspPredFacMR122) >> 15);
      st->pastRq[i] = lsf2q[i] - temp;
    }
  } else {
    // Five split vectors of four values: two LSF residuals of each
    // subframe pair; the third codebook's entries carry a sign bit.
    const int32_t* const books[5] = {kDico1Lsf5, kDico2Lsf5, kDico3Lsf5, kDico4Lsf5, kDico5Lsf5};
    for (int k = 0; k < 5; k++) {
      const bool signed3 = k == 2;
      const int32_t* p = &books[k][(signed3 ? indice[k] >> 1 : indice[k]) * 4];
      const int32_t sign = signed3 && (indice[k] & 1) ? -1 : 1;
      lsf1r[2 * k] = sign * p[0];
      lsf1r[2 * k + 1] = sign * p[1];
      lsf2r[2 * k] = sign * p[2];
      lsf2r[2 * k + 1] = sign * p[3];
    }
    for (int i = 0; i < kOrder; i++) {
      const int32_t temp = kMeanLsf5[i] + ((st->pastRq[i] * kLspPredFacMR122) >> 15);
      lsf1q[i] = lsf1r[i] + temp;
      lsf2q[i] = lsf2r[i] + temp;
      st->pastRq[i] = lsf2r[i];
    }
  }
  ReorderLsf(lsf1q, kLsfGap);
  ReorderLsf(lsf2q, kLsfGap);
  CopyWords(st->pastLsfQ, lsf2q, kOrder);
  LsfToLsp(lsf1q, lsp1q);
  LsfToLsp(lsf2q, lsp2q);
}

int32_t PseudoNoise(int32_t* shiftReg, int noBits) {
  int32_t noiseBits = 0;
  int32_t sReg = *shiftReg;
  for (int i = 0; i < noBits; i++) {
    int32_t sn = sReg & 1;
    if (sReg & 0x10000000) sn ^= 1;
    noiseBits = (noiseBits << 1) | (sReg & 1);
    sReg >>= 1;
    if (sn & 1) sReg |= 0x40000000;
  }
  *shiftReg = sReg;
  return noiseBits;
}

// One of the two LSP polynomials (every second LSP from lsp[0]).
void LspPolynomial(const int32_t* lsp, int32_t* f) {
  auto mpy = [](int32_t x, int32_t l) -> int64_t {
    return Shl(Wrap(static_cast<int64_t>(x >> 16) * l + ((static_cast<int64_t>(x & 0xFFFE) * l) >> 16)), 2);
  };
  const int32_t f0 = 16777216;
  int32_t f1 = Wrap(-static_cast<int64_t>(lsp[0]) * 1024);
  const int32_t l1 = lsp[2], l2 = lsp[4], l3 = lsp[6], l4 = lsp[8];
  int32_t f2 = Wrap(static_cast<int64_t>(f0) * 2 - mpy(f1, l1));
  f1 = Wrap(static_cast<int64_t>(f1) - static_cast<int64_t>(l1) * 1024);
  int32_t f3 = Wrap(static_cast<int64_t>(f1) * 2 - mpy(f2, l2));
  f2 = Wrap(static_cast<int64_t>(f2) + f0);
  f2 = Wrap(static_cast<int64_t>(f2) - mpy(f1, l2));
  f1 = Wrap(static_cast<int64_t>(f1) - static_cast<int64_t>(l2) * 1024);
  int32_t f4 = Wrap(static_cast<int64_t>(f2) * 2 - mpy(f3, l3));
  f3 = Wrap(static_cast<int64_t>(f3) + f1);
  f3 = Wrap(static_cast<int64_t>(f3) - mpy(f2, l3));
  f2 = Wrap(static_cast<int64_t>(f2) + f0);
  f2 = Wrap(static_cast<int64_t>(f2) - mpy(f1, l3));
  f1 = Wrap(static_cast<int64_t>(f1) - static_cast<int64_t>(l3) * 1024);
  int32_t f5 = Wrap(static_cast<int64_t>(f3) * 2 - mpy(f4, l4));
  f4 = Wrap(static_cast<int64_t>(f4) + f2);
  f4 = Wrap(static_cast<int64_t>(f4) - mpy(f3, l4));
  f3 = Wrap(static_cast<int64_t>(f3) + f1);
  f3 = Wrap(static_cast<int64_t>(f3) - mpy(f2, l4));
  f2 = Wrap(static_cast<int64_t>(f2) + f0);
  f2 = Wrap(static_cast<int64_t>(f2) - mpy(f1, l4));
  f1 = Wrap(static_cast<int64_t>(f1) - static_cast<int64_t>(l4) * 1024);
  f[0] = f0;
  f[1] = f1;
  f[2] = f2;
  f[3] = f3;
  f[4] = f4;
  f[5] = f5;
}

void LspToA(const int32_t* lsp, int32_t* a) {
  int32_t f1[6], f2[6];
  LspPolynomial(&lsp[0], f1);
  LspPolynomial(&lsp[1], f2);
  for (int i = 5; i > 0; i--) {
    f1[i] = Wrap(static_cast<int64_t>(f1[i]) + f1[i - 1]);
    f2[i] = Wrap(static_cast<int64_t>(f2[i]) - f2[i - 1]);
  }
  a[0] = 4096;
  for (int i = 1, j = 10; i <= 5; i++, j--) {
    int32_t t0 = Wrap(static_cast<int64_t>(f1[i]) + f2[i]);
    a[i] = static_cast<int16_t>(t0 >> 13);
    if ((t0 & 4096) != 0) a[i]++;
    t0 = Wrap(static_cast<int64_t>(f1[i]) - f2[i]);
    a[j] = static_cast<int16_t>(t0 >> 13);
    if ((t0 & 4096) != 0) a[j]++;
  }
}

// Direct-form to reflection coefficients; all zero when unstable.
void AToRefl(const int32_t* a, int32_t* refl) {
  int32_t aState[kOrder], bState[kOrder];
  CopyWords(aState, a, kOrder);
  for (int i = kOrder - 1; i >= 0; i--) {
    if (Abs32(aState[i]) >= 4096) {
      ZeroWords(refl, kOrder);
      return;
    }
    refl[i] = aState[i] * 8;
    int32_t temp = (refl[i] * refl[i]) * 2;
    int32_t acc = kMax32 - temp;
    int normShift = 0;
    if (acc != 0) {
      temp = acc;
      while (!(temp & 0x40000000)) {
        normShift++;
        temp <<= 1;
      }
    }
    const int scale = 15 - normShift;
    acc = Shl(acc, normShift);
    temp = Wrap(static_cast<int64_t>(acc) + 0x8000);
    int32_t mult;
    if (temp > (1 << 15)) {
      const int32_t normProd = temp >> 16;
      mult = 0x20000000 / normProd;
    } else {
      mult = 16384;
    }
    for (int j = 0; j < i; j++) {
      acc = Wrap(static_cast<int64_t>(aState[j]) * 65536 - static_cast<int64_t>(refl[i]) * aState[i - j - 1] * 2);
      temp = Wrap(static_cast<int64_t>(acc) + 0x8000) >> 16;
      temp = Wrap(static_cast<int64_t>(mult) * temp * 2);
      if (scale > 0) {
        if ((temp & (static_cast<int32_t>(1) << (scale - 1))) != 0) {
          temp = (temp >> scale) + 1;
        } else {
          temp = temp >> scale;
        }
      } else {
        temp = temp >> scale;
      }
      if (Abs32(temp) > 32767) {
        ZeroWords(refl, kOrder);
        return;
      }
      bState[j] = temp;
    }
    CopyWords(aState, bState, i);
  }
}

// The shared fixed-point logarithm and power of two, on this decoder's
// 32-bit words (the values are the reference's 16-bit ones).
void Log2Norm(int32_t x, int32_t exp, int32_t* exponent, int32_t* fraction) {
  Word16 e = 0, f = 0;
  speech_math::Log2Norm(x, static_cast<Word16>(exp), &e, &f);
  *exponent = e;
  *fraction = f;
}

void Log2(int32_t x, int32_t* exponent, int32_t* fraction) {
  Word16 e = 0, f = 0;
  speech_math::Log2(x, &e, &f);
  *exponent = e;
  *fraction = f;
}

// 2^(exponent.fraction); exponents above 30 saturate.
int32_t Pow2(int32_t exponent, int32_t fraction) {
  return speech_math::Pow2(static_cast<Word16>(exponent), static_cast<Word16>(fraction));
}

void BuildCnCode(int32_t* seed, int32_t* cod) {
  ZeroWords(cod, kSubframe);
  for (int k = 0; k < 10; k++) {
    int32_t i = PseudoNoise(seed, 2);
    i = (i * 20) >> 1;
    i = i + k;
    const int32_t j = PseudoNoise(seed, 1);
    cod[i] = j > 0 ? 4096 : -4096;
  }
}

void BuildCnParam(int32_t* seed, int mode, int16_t* parm) {
  *seed = static_cast<int16_t>((*seed * 31821) + 13849);
  const int32_t* p = &kWindow200_40[*seed & 0x7F];
  const int16_t* bitno = kBitno[mode];
  for (int i = 0; i < kPrmno[mode]; i++) parm[i] = static_cast<int16_t>(*p++ & ~(0xFFFF << bitno[i]));
}

// Synthesis through 1/A(z); answers whether a sample left the 16-bit range.
int SynFilt(const int32_t* a, const int32_t* x, int32_t* y, int lg, int32_t* mem, int update) {
  int32_t tmp[50];
  int overflow = 0;
  CopyWords(tmp, mem, kOrder);
  int32_t* yy = tmp + kOrder;
  for (int n = 0; n < lg; n++) {
    int64_t acc = static_cast<int64_t>(x[n]) * a[0];
    for (int j = 1; j <= kOrder; j++) acc -= static_cast<int64_t>(yy[-j]) * a[j];
    const int32_t s = Wrap(acc);
    if (Abs64(s) < 0x7ffffff) {
      // The rounding itself saturates: just below the overflow bound it
      // would give 32768, which the 16-bit filter memory would turn into
      // -32768.
      *yy = (s + 0x800) >> 12;
      if (*yy > 32767) *yy = 32767;
    } else if (s > 0) {
      *yy = 32767;
      overflow = 1;
    } else {
      *yy = -32768;
      overflow = 1;
    }
    yy++;
  }
  CopyWords(y, &tmp[kOrder], lg);
  if (update) CopyWords(mem, &y[lg - kOrder], kOrder);
  return overflow;
}

// Synthesis through 1/A(z) saturating after every product.
void SynFiltSaturating(const int32_t* a, const int32_t* x, int32_t* y, int lg, int32_t* mem, int update) {
  int32_t tmp[50];
  CopyWords(tmp, mem, kOrder);
  int32_t* yy = tmp + kOrder;
  for (int n = 0; n < lg; n++) {
    int64_t s = static_cast<int64_t>(x[n]) * a[0];
    for (int j = 1; j <= kOrder; j++) {
      s -= static_cast<int64_t>(a[j]) * yy[-j];
      if (s > 1073741823) {
        s = 1073741823;
      } else if (s < -1073741824) {
        s = -1073741824;
      }
    }
    if (Abs64(s) < 0x7FFE800) {
      *yy = static_cast<int32_t>((s + 0x800) >> 12);
    } else if (s > 0) {
      *yy = 32767;
    } else {
      *yy = -32768;
    }
    yy++;
  }
  CopyWords(y, &tmp[kOrder], lg);
  if (update) CopyWords(mem, &y[lg - kOrder], kOrder);
}

// Comfort noise: SID parameter handling, interpolation and synthesis.
void DecodeComfortNoise(ComfortNoiseState* st, int32_t* memSyn, LsfState* lsfState, GainPredictorState* predState,
                        CbGainAverageState* averState, DtxState newState, int mode, const int16_t* parm,
                        int32_t* synth, int32_t* aT) {
  int32_t ex[kSubframe], acoeff[kMp1], acoeffVariab[kMp1], lspInt[kOrder];
  int32_t refl[kOrder], lsf[kOrder], lsfInt[kOrder], lsfIntVariab[kOrder], lspIntVariab[kOrder];
  if (st->dtxHangoverAdded != 0 && st->sidFrame != 0) {
    st->logEnAdjust = kDtxLogEnAdjust[mode];
    int32_t ptr = st->lsfHistPtr + kOrder;
    if (ptr == 80) ptr = 0;
    CopyWords(&st->lsfHist[ptr], &st->lsfHist[st->lsfHistPtr], kOrder);
    ptr = st->logEnHistPtr + 1;
    if (ptr == kDtxHistory) ptr = 0;
    st->logEnHist[ptr] = st->logEnHist[st->logEnHistPtr];
    st->logEn = 0;
    ZeroWords(lsf, kOrder);
    for (int i = 0; i < kDtxHistory; i++) {
      st->logEn = st->logEn + (st->logEnHist[i] >> 3);
      for (int j = 0; j < kOrder; j++) lsf[j] += st->lsfHist[i * kOrder + j];
    }
    for (int j = 0; j < kOrder; j++) lsf[j] = lsf[j] >> 3;
    LsfToLsp(lsf, st->lsp);
    st->logEn = st->logEn - st->logEnAdjust;
    CopyWords(st->lsfHistMean, st->lsfHist, 80);
    for (int i = 0; i < kOrder; i++) {
      int32_t lsfMean = 0;
      for (int j = 0; j < 8; j++) lsfMean += st->lsfHistMean[i + j * kOrder];
      lsfMean = lsfMean >> 3;
      for (int j = 0; j < 8; j++) {
        int32_t v = st->lsfHistMean[i + j * kOrder] - lsfMean;
        v = (v * kLsfHistMeanScale[i]) >> 15;
        const bool negative = v < 0;
        v = Abs32(v);
        if (v > 655) v = 655 + ((v - 655) >> 2);
        if (v > 1310) v = 1310;
        st->lsfHistMean[i + j * kOrder] = negative ? -v : v;
      }
    }
  }
  if (st->sidFrame != 0) {
    CopyWords(st->lspOld, st->lsp, kOrder);
    st->oldLogEn = st->logEn;
    if (st->validData != 0) {
      int32_t tmpIntLength = st->sinceLastSid;
      st->sinceLastSid = 0;
      if (tmpIntLength > 32) tmpIntLength = 32;
      if (tmpIntLength >= 2) {
        st->trueSidPeriodInv = 0x2000000 / (tmpIntLength << 10);
      } else {
        st->trueSidPeriodInv = 16384;
      }
      CopyWords(lsfState->pastRq, &kPastRqInit[parm[0] * kOrder], kOrder);
      DecodeLsf3(lsfState, MRDTX, 0, &parm[1], st->lsp);
      ZeroWords(lsfState->pastRq, kOrder);
      const int32_t logEnIndex = parm[4];
      st->logEn = static_cast<int16_t>(logEnIndex << 9);
      st->logEn = static_cast<int16_t>(st->logEn - 5120);
      if (logEnIndex == 0) st->logEn = -32768;
      if (st->dataUpdated == 0 || st->dtxGlobalState == kDtxSpeech) {
        CopyWords(st->lspOld, st->lsp, kOrder);
        st->oldLogEn = st->logEn;
      }
    }
    int32_t maPredInit = static_cast<int16_t>((st->logEn >> 1) - 9000);
    if (maPredInit > 0) maPredInit = 0;
    if (maPredInit < -14436) maPredInit = -14436;
    for (int i = 0; i < 4; i++) predState->pastQuaEn[i] = maPredInit;
    maPredInit = static_cast<int16_t>((5443 * maPredInit) >> 15);
    for (int i = 0; i < 4; i++) predState->pastQuaEnMR122[i] = maPredInit;
  }
  st->logEnAdjust = static_cast<int16_t>(((st->logEnAdjust * 29491) >> 15) +
                                         (((kDtxLogEnAdjust[mode] * 32) * 3277) >> 20));
  int32_t intFac;
  if (st->sinceLastSid > 30) {
    intFac = 32767;
  } else {
    intFac = static_cast<int16_t>((st->sinceLastSid + 1) << 10);
  }
  intFac = (intFac * st->trueSidPeriodInv) >> 15;
  if (intFac > 1024) intFac = 1024;
  intFac = static_cast<int16_t>(intFac << 4);
  int32_t logEnInt = (intFac * st->logEn) * 2;
  for (int i = 0; i < kOrder; i++) lspInt[i] = (intFac * st->lsp[i]) >> 15;
  intFac = 16384 - intFac;
  logEnInt += (intFac * st->oldLogEn) * 2;
  for (int i = 0; i < kOrder; i++) {
    lspInt[i] = lspInt[i] + ((intFac * st->lspOld[i]) >> 15);
    lspInt[i] = lspInt[i] * 2;
  }
  int32_t lsfVariabFactor = st->logPgMean - 2457;
  lsfVariabFactor = 4096 - ((lsfVariabFactor * 9830) >> 15);
  if (lsfVariabFactor >= 4096) {
    lsfVariabFactor = 32767;
  } else if (lsfVariabFactor < 0) {
    lsfVariabFactor = 0;
  } else {
    lsfVariabFactor = lsfVariabFactor << 3;
  }
  const int32_t lsfVariabIndex = PseudoNoise(&st->pnSeedRx, 3);
  LspToLsf(lspInt, lsfInt);
  CopyWords(lsfIntVariab, lsfInt, kOrder);
  for (int i = 0; i < kOrder; i++) {
    lsfIntVariab[i] = lsfIntVariab[i] + ((lsfVariabFactor * st->lsfHistMean[i + lsfVariabIndex * kOrder]) >> 15);
  }
  ReorderLsf(lsfInt, kLsfGap);
  ReorderLsf(lsfIntVariab, kLsfGap);
  CopyWords(lsfState->pastLsfQ, lsfInt, kOrder);
  LsfToLsp(lsfInt, lspInt);
  LsfToLsp(lsfIntVariab, lspIntVariab);
  LspToA(lspInt, acoeff);
  LspToA(lspIntVariab, acoeffVariab);
  for (int k = 0; k < 4; k++) CopyWords(&aT[k * kMp1], acoeff, kMp1);
  AToRefl(&acoeff[1], refl);
  int32_t predErr = kMax16;
  for (int i = 0; i < kOrder; i++) predErr = (predErr * (kMax16 - ((refl[i] * refl[i]) >> 15))) >> 15;
  int32_t logPgE, logPgM;
  Log2(predErr, &logPgE, &logPgM);
  int32_t logPg = (logPgE - 15) * 4096;
  if (logPg < -32768) logPg = -32768;
  logPg = (-(logPg + (logPgM >> 3))) >> 1;
  st->logPgMean = static_cast<int16_t>(((29491 * st->logPgMean) >> 15) + ((3277 * logPg) >> 15));
  logEnInt = logEnInt >> 10;
  logEnInt += 262144;
  logEnInt = logEnInt - logPg * 16;
  logEnInt += st->logEnAdjust * 32;
  const int32_t logEnIntE = static_cast<int16_t>(logEnInt >> 16);
  const int32_t logEnIntM = static_cast<int16_t>((logEnInt - logEnIntE * 65536) >> 1);
  const int32_t level = static_cast<int16_t>(Pow2(logEnIntE, logEnIntM));
  for (int i = 0; i < 4; i++) {
    BuildCnCode(&st->pnSeedRx, ex);
    for (int j = 0; j < kSubframe; j++) ex[j] = (level * ex[j]) >> 15;
    SynFilt(acoeffVariab, ex, &synth[i * kSubframe], kSubframe, memSyn, 1);
  }
  averState->hangVar = 20;
  averState->hangCount = 0;
  if (newState == kDtxMute) {
    int32_t tmpIntLength = st->sinceLastSid;
    if (tmpIntLength > 32) tmpIntLength = 32;
    if (tmpIntLength == 1) {
      st->trueSidPeriodInv = kMax16;
    } else {
      int32_t num = 1024;
      const int32_t denom = tmpIntLength << 10;
      st->trueSidPeriodInv = 0;
      for (int i = 0; i < 15; i++) {
        st->trueSidPeriodInv <<= 1;
        num <<= 1;
        if (num >= denom) {
          num = num - denom;
          st->trueSidPeriodInv += 1;
        }
      }
    }
    st->sinceLastSid = 0;
    CopyWords(st->lspOld, st->lsp, kOrder);
    st->oldLogEn = st->logEn;
    st->logEn = st->logEn - 256;
    if (st->logEn < -32768) st->logEn = -32768;
  }
  if (st->sidFrame != 0 && (st->validData != 0 || (st->validData == 0 && st->dtxHangoverAdded != 0))) {
    st->sinceLastSid = 0;
    st->dataUpdated = 1;
  }
}

void LspAverage(int32_t* meanSave, const int32_t* lsp) {
  for (int i = 0; i < kOrder; i++) {
    int64_t tmp = static_cast<int64_t>(meanSave[i]) * 65536;
    tmp -= static_cast<int64_t>(kExpConst) * meanSave[i] * 2;
    tmp += static_cast<int64_t>(kExpConst) * lsp[i] * 2;
    tmp += 0x8000;
    meanSave[i] = Wrap(tmp) >> 16;
  }
}

void InterpolateLpc1and3(const int32_t* lspOld, const int32_t* lspMid, const int32_t* lspNew, int32_t* az) {
  int32_t lsp[kOrder];
  for (int i = 0; i < kOrder; i++) lsp[i] = (lspMid[i] >> 1) + (lspOld[i] >> 1);
  LspToA(lsp, az);
  LspToA(lspMid, az + kMp1);
  for (int i = 0; i < kOrder; i++) lsp[i] = (lspMid[i] >> 1) + (lspNew[i] >> 1);
  LspToA(lsp, az + 2 * kMp1);
  LspToA(lspNew, az + 3 * kMp1);
}

void InterpolateLpc1to3(const int32_t* lspOld, const int32_t* lspNew, int32_t* az) {
  int32_t lsp[kOrder];
  for (int i = 0; i < kOrder; i++) lsp[i] = (lspNew[i] >> 2) + (lspOld[i] - (lspOld[i] >> 2));
  LspToA(lsp, az);
  for (int i = 0; i < kOrder; i++) lsp[i] = (lspOld[i] >> 1) + (lspNew[i] >> 1);
  LspToA(lsp, az + kMp1);
  for (int i = 0; i < kOrder; i++) lsp[i] = (lspOld[i] >> 2) + (lspNew[i] - (lspNew[i] >> 2));
  LspToA(lsp, az + 2 * kMp1);
  LspToA(lspNew, az + 3 * kMp1);
}

void DecodeLag3(int32_t index, int32_t t0Min, int32_t t0Max, int32_t iSubfr, int32_t t0Prev, int32_t* t0,
                int32_t* t0Frac, int flag4) {
  if (iSubfr == 0) {
    if (index < 197) {
      *t0 = (((index + 2) * 10923) >> 15) + 19;
      const int32_t i = *t0 + *t0 + *t0;
      *t0Frac = (index - i) + 58;
    } else {
      *t0 = index - 112;
      *t0Frac = 0;
    }
  } else if (flag4 == 0) {
    int32_t i = (((index + 2) * 10923) >> 15) - 1;
    *t0 = i + t0Min;
    i = i + i + i;
    *t0Frac = (index - 2) - i;
  } else {
    int32_t tmpLag = t0Prev;
    if ((tmpLag - t0Min) > 5) tmpLag = t0Min + 5;
    if ((t0Max - tmpLag) > 4) tmpLag = t0Max - 4;
    if (index < 4) {
      *t0 = (tmpLag - 5) + index;
      *t0Frac = 0;
    } else if (index < 12) {
      int32_t i = (((index - 5) * 10923) >> 15) - 1;
      *t0 = i + tmpLag;
      i = i + i + i;
      *t0Frac = (index - 9) - i;
    } else {
      *t0 = (index - 12) + tmpLag + 1;
      *t0Frac = 0;
    }
  }
}

void DecodeLag6(int32_t index, int32_t pitMin, int32_t pitMax, int32_t iSubfr, int32_t* t0, int32_t* t0Frac) {
  if (iSubfr == 0) {
    if (index < 463) {
      *t0 = (index + 5) / 6 + 17;
      const int32_t i = *t0 + *t0 + *t0;
      *t0Frac = (index - (i + i)) + 105;
    } else {
      *t0 = index - 368;
      *t0Frac = 0;
    }
  } else {
    int32_t t0Min = *t0 - 5;
    if (t0Min < pitMin) t0Min = pitMin;
    int32_t t0Max = t0Min + 9;
    if (t0Max > pitMax) {
      t0Max = pitMax;
      t0Min = t0Max - 9;
    }
    int32_t i = (index + 5) / 6 - 1;
    *t0 = i + t0Min;
    i = i + i + i;
    *t0Frac = (index - 3) - (i + i);
  }
}

// Adaptive codebook vector by interpolation of the past excitation.
void PredictLongTerm(int32_t* exc, int32_t t0, int32_t frac, int flag3) {
  const int32_t* x0 = &exc[-t0];
  frac = -frac;
  if (flag3 != 0) frac *= 2;
  if (frac < 0) {
    frac += 6;
    x0--;
  }
  const int32_t* c1 = &kInter6[frac];
  const int32_t* c2 = &kInter6[6 - frac];
  for (int n = 0; n < kSubframe; n++) {
    const int32_t* x1 = x0++;
    const int32_t* x2 = x0;
    int64_t s = 0;
    for (int k = 0; k < 10; k++) {
      s += static_cast<int64_t>(x1[-k]) * c1[6 * k];
      s += static_cast<int64_t>(x2[k]) * c2[6 * k];
    }
    exc[n] = Wrap(static_cast<int64_t>(Wrap(s)) + 0x4000) >> 15;
  }
}

void Decompress10(int32_t msbs, int32_t lsbs, int index1, int index2, int index3, int32_t* posIndx) {
  if (msbs > 124) msbs = 124;
  const int32_t divMsb = msbs / 25;
  posIndx[index1] = (((msbs - 25 * divMsb) % 5) << 1) + (lsbs & 0x1);
  posIndx[index2] = (((msbs - 25 * divMsb) / 5) << 1) + ((lsbs & 0x2) >> 1);
  posIndx[index3] = (divMsb << 1) + (lsbs >> 2);
}

void DecompressCodewords(const int16_t* indx, int32_t* posIndx) {
  Decompress10(indx[0] >> 3, indx[0] & 0x7, 0, 4, 1, posIndx);
  Decompress10(indx[1] >> 3, indx[1] & 0x7, 2, 6, 5, posIndx);
  const int32_t msbs = indx[2] >> 2;
  const int32_t lsbs = indx[2] & 0x3;
  const int32_t msbs024 = ((msbs * 25) + 12) >> 5;
  const int32_t tmp = (msbs024 * 6554) >> 15;
  const int32_t ia = tmp & 0x1;
  int32_t ib = msbs024 - tmp * 5;
  if (ia == 1) ib = 4 - ib;
  posIndx[3] = (ib << 1) + (lsbs & 0x1);
  posIndx[7] = (tmp << 1) + (lsbs >> 1);
}

void PlacePulses(const int32_t* pos, int n, int32_t sign, int32_t* cod) {
  ZeroWords(cod, kSubframe);
  for (int j = 0; j < n; j++) {
    const int32_t i = sign & 1;
    sign >>= 1;
    cod[pos[j]] = i != 0 ? 8191 : -8192;
  }
}

void Decode2i40_9bits(int32_t subNr, int32_t sign, int32_t index, int32_t* cod) {
  int32_t pos[2];
  const int32_t j = (index & 64) >> 6;
  int32_t i = index & 7;
  pos[0] = i * 5 + kStartPos[(j << 3) + (subNr << 1)];
  index >>= 3;
  i = index & 7;
  pos[1] = i * 5 + kStartPos[(j << 3) + (subNr << 1) + 1];
  PlacePulses(pos, 2, sign, cod);
}

void Decode2i40_11bits(int32_t sign, int32_t index, int32_t* cod) {
  int32_t pos[2];
  int32_t j = index & 1;
  index >>= 1;
  int32_t i = index & 7;
  pos[0] = i * 5 + 1 + (j << 1);
  index >>= 3;
  j = index & 3;
  index >>= 2;
  i = index & 7;
  pos[1] = j == 3 ? i * 5 + 4 : i * 5 + j;
  PlacePulses(pos, 2, sign, cod);
}

void Decode3i40_14bits(int32_t sign, int32_t index, int32_t* cod) {
  int32_t pos[3];
  int32_t i = index & 7;
  pos[0] = i * 5;
  index >>= 3;
  int32_t j = index & 1;
  index >>= 1;
  i = index & 7;
  pos[1] = i * 5 + 1 + (j << 1);
  index >>= 3;
  j = index & 1;
  index >>= 1;
  i = index & 7;
  pos[2] = i * 5 + 2 + (j << 1);
  PlacePulses(pos, 3, sign, cod);
}

void Decode4i40_17bits(int32_t sign, int32_t index, int32_t* cod) {
  int32_t pos[4];
  int32_t i = kDgray[index & 7];
  pos[0] = i * 5;
  index >>= 3;
  i = kDgray[index & 7];
  pos[1] = i * 5 + 1;
  index >>= 3;
  i = kDgray[index & 7];
  pos[2] = i * 5 + 2;
  index >>= 3;
  const int32_t j = index & 1;
  index >>= 1;
  i = kDgray[index & 7];
  pos[3] = i * 5 + 3 + j;
  PlacePulses(pos, 4, sign, cod);
}

void Decode8i40_31bits(const int16_t* index, int32_t* cod) {
  int32_t linear[8];
  ZeroWords(cod, kSubframe);
  DecompressCodewords(&index[4], linear);
  for (int j = 0; j < 4; j++) {
    const int32_t pos1 = (linear[j] << 2) + j;
    int32_t sign = index[j] == 0 ? 8191 : -8191;
    const int32_t pos2 = (linear[j + 4] << 2) + j;
    cod[pos1] = sign;
    if (pos2 < pos1) sign = -sign;
    cod[pos2] = cod[pos2] + sign;
  }
}

void Decode10i40_35bits(const int16_t* index, int32_t* cod) {
  ZeroWords(cod, kSubframe);
  for (int j = 0; j < 5; j++) {
    const int32_t tmp = index[j];
    const int32_t pos1 = kDgray[tmp & 7] * 5 + j;
    int32_t sign = ((tmp >> 3) & 1) == 0 ? 4096 : -4096;
    const int32_t pos2 = kDgray[index[j + 5] & 7] * 5 + j;
    cod[pos1] = sign;
    if (pos2 < pos1) sign = -sign;
    cod[pos2] = cod[pos2] + sign;
  }
}

int32_t MedianN(const int32_t* ind, int n) {
  int32_t tmp[9], tmp2[9];
  int ix = 0;
  for (int i = 0; i < n; i++) tmp2[i] = ind[i];
  for (int i = 0; i < n; i++) {
    int32_t max = -32767;
    for (int j = 0; j < n; j++) {
      if (tmp2[j] >= max) {
        max = tmp2[j];
        ix = j;
      }
    }
    tmp2[ix] = -32768;
    tmp[i] = ix;
  }
  return ind[tmp[n >> 1]];
}

void ConcealPitchGain(const GainConcealState* st, int32_t state, int32_t* gainPitch) {
  int32_t tmp = MedianN(st->buf, 5);
  if (tmp > st->pastGain) tmp = st->pastGain;
  *gainPitch = (tmp * kPdown[state]) >> 15;
}

int32_t DecodePitchGain(int mode, int32_t index) {
  return mode == MR122 ? (kQuaGainPitch[index] >> 2) << 2 : kQuaGainPitch[index];
}

void UpdatePitchGainConceal(GainConcealState* st, int32_t bfi, int32_t prevBf, int32_t* gainPitch) {
  if (bfi == 0) {
    if (prevBf != 0 && *gainPitch > st->prevGain) *gainPitch = st->prevGain;
    st->prevGain = *gainPitch;
  }
  st->pastGain = *gainPitch;
  if (st->pastGain > 16384) st->pastGain = 16384;
  for (int i = 0; i < 4; i++) st->buf[i] = st->buf[i + 1];
  st->buf[4] = st->pastGain;
}

// MA prediction of the innovation energy.
void PredictGain(const GainPredictorState* st, int mode, const int32_t* code, int32_t* expGcode0,
                 int32_t* fracGcode0) {
  int64_t sum = 0;
  for (int i = 0; i < kSubframe; i++) sum += static_cast<int64_t>(code[i]) * code[i];
  int32_t enerCode = sum >= 0x3fffffff ? kMax32 : static_cast<int32_t>(sum * 2);
  int32_t exp, frac;
  if (mode == MR122) {
    int32_t rounded = static_cast<int32_t>((static_cast<int64_t>(enerCode) + 0x8000) >> 16);
    if (rounded > 32767) rounded = 32767;
    enerCode = rounded * 52428;
    Log2(enerCode, &exp, &frac);
    enerCode = (exp - 30) * 65536 + (frac << 1);
    int32_t ener = 0;
    for (int i = 0; i < 4; i++) ener += st->pastQuaEnMR122[i] * kPredMR122[i];
    ener = ener * 2 + kMeanEnerMR122;
    ener = (ener - enerCode) >> 1;
    *expGcode0 = ener >> 16;
    *fracGcode0 = (ener >> 1) - *expGcode0 * 32768;
    return;
  }
  int32_t expCode = 0;
  if (enerCode != 0) {
    while (!(enerCode & 0x40000000)) {
      expCode++;
      enerCode <<= 1;
    }
  }
  Log2Norm(enerCode, expCode, &exp, &frac);
  int64_t tmp = static_cast<int64_t>(exp) * -49320 + ((static_cast<int64_t>(frac) * -24660) >> 15) * 2;
  if (mode == MR102) {
    tmp += 2134784;
  } else if (mode == MR795) {
    tmp += 2183936;
  } else if (mode == MR74) {
    tmp += 2085632;
  } else if (mode == MR67) {
    tmp += 2065152;
  } else {
    tmp += 2134784;
  }
  int32_t t = Wrap(tmp * 512);
  int64_t acc = t;
  for (int i = 0; i < 4; i++) acc += static_cast<int64_t>(kPred[i]) * st->pastQuaEn[i];
  const int32_t gcode0 = Wrap(acc) >> 15;
  t = mode == MR74 ? gcode0 * 10878 : gcode0 * 10886;
  t >>= 9;
  *expGcode0 = t >> 15;
  *fracGcode0 = t - *expGcode0 * 32768;
}

void UpdateGainPredictor(GainPredictorState* st, int32_t quaEnerMR122, int32_t quaEner) {
  for (int i = 3; i > 0; i--) {
    st->pastQuaEn[i] = st->pastQuaEn[i - 1];
    st->pastQuaEnMR122[i] = st->pastQuaEnMR122[i - 1];
  }
  st->pastQuaEnMR122[0] = quaEnerMR122;
  st->pastQuaEn[0] = quaEner;
}

// Pitch and code gains of the vector-quantised modes.
void DecodeGains(GainPredictorState* predState, int mode, int32_t index, const int32_t* code, int32_t evenSubfr,
                 int32_t* gainPit, int32_t* gainCod) {
  int32_t frac, exp, quaEner, quaEnerMR122, gCode;
  index <<= 2;
  if (mode == MR102 || mode == MR74 || mode == MR67) {
    const int32_t* p = &kTableGainHighrates[index];
    *gainPit = p[0];
    gCode = p[1];
    quaEnerMR122 = p[2];
    quaEner = p[3];
  } else if (mode == MR475) {
    index += (1 - evenSubfr) << 1;
    const int32_t* p = &kTableGainMR475[index];
    *gainPit = p[0];
    gCode = p[1];
    Log2(gCode, &exp, &frac);
    exp -= 12;
    int32_t tmp = frac >> 5;
    if ((frac & (1 << 4)) != 0) tmp++;
    quaEnerMR122 = tmp + exp * 1024;
    int64_t t = static_cast<int64_t>(exp) * 49320 + (((static_cast<int64_t>(frac) * 24660) >> 15) * 2);
    t = t * 8192;
    if (t > kMax32) t = kMax32;
    if (t < -kMax32 - 1) t = -kMax32 - 1;
    quaEner = static_cast<int32_t>((t + 0x8000) >> 16);
  } else {
    const int32_t* p = &kTableGainLowrates[index];
    *gainPit = p[0];
    gCode = p[1];
    quaEnerMR122 = p[2];
    quaEner = p[3];
  }
  PredictGain(predState, mode, code, &exp, &frac);
  const int32_t gcode0 = Pow2(14, frac);
  const int64_t product = static_cast<int64_t>(gCode) * gcode0;
  if (exp < 11) {
    const int shift = 25 - exp;
    *gainCod = shift > 62 ? 0 : static_cast<int32_t>(product >> shift);
  } else {
    const int shift = exp - 9;
    if (product != 0 && (shift > 31 || (product << shift) > kMax32)) {
      *gainCod = 0x7FFF;
    } else {
      *gainCod = static_cast<int32_t>((product << shift) >> 16);
    }
  }
  UpdateGainPredictor(predState, quaEnerMR122, quaEner);
}

void AverageLimitedEnergy(const GainPredictorState* st, int32_t* enerAvgMR122, int32_t* enerAvg) {
  int32_t av = 0;
  for (int i = 0; i < 4; i++) av += st->pastQuaEnMR122[i];
  av = (av * 8192) >> 15;
  if (av < kMinEnergyMR122) av = kMinEnergyMR122;
  *enerAvgMR122 = static_cast<int16_t>(av);
  av = 0;
  for (int i = 0; i < 4; i++) {
    av += st->pastQuaEn[i];
    if (av < -32768) {
      av = -32768;
    } else if (av > 32767) {
      av = 32767;
    }
  }
  *enerAvg = (av * 8192) >> 15;
}

void ConcealCodeGain(const GainConcealState* st, GainPredictorState* predState, int32_t state, int32_t* gainCode) {
  int32_t tmp = MedianN(st->buf, 5);
  if (tmp > st->pastGain) tmp = st->pastGain;
  *gainCode = (tmp * kCdown[state]) >> 15;
  int32_t quaEnerMR122, quaEner;
  AverageLimitedEnergy(predState, &quaEnerMR122, &quaEner);
  UpdateGainPredictor(predState, quaEnerMR122, quaEner);
}

void UpdateCodeGainConceal(GainConcealState* st, int32_t bfi, int32_t prevBf, int32_t* gainCode) {
  if (bfi == 0) {
    if (prevBf != 0 && *gainCode > st->prevGain) *gainCode = st->prevGain;
    st->prevGain = *gainCode;
  }
  st->pastGain = *gainCode;
  for (int i = 0; i < 4; i++) st->buf[i] = st->buf[i + 1];
  st->buf[4] = *gainCode;
}

// Scalar code gain of the 12.2 and 7.95 kbit/s modes.
void DecodeCodeGain(GainPredictorState* predState, int mode, int32_t index, const int32_t* code, int32_t* gainCode) {
  int32_t exp, frac;
  PredictGain(predState, mode, code, &exp, &frac);
  const int32_t* p = &kQuaGainCode[index * 3];
  if (mode == MR122) {
    int32_t gCode0 = Pow2(exp, frac);
    gCode0 = gCode0 <= 2047 ? gCode0 << 4 : 32767;
    *gainCode = ((gCode0 * p[0]) >> 15) << 1;
    if (*gainCode & 0xFFFF8000) *gainCode = 32767;
  } else {
    const int32_t gCode0 = Pow2(14, frac);
    int32_t tmp = (p[0] * gCode0) << 1;
    exp = 9 - exp;
    if (exp > 0) {
      tmp = exp > 31 ? 0 : tmp >> exp;
    } else {
      for (int i = exp; i < 0; i++) {
        const int32_t tmp2 = Shl(tmp, 1);
        if ((tmp ^ tmp2) & 0x80000000) {
          tmp = (tmp & 0x80000000) ? static_cast<int32_t>(0x80000000) : 0x7FFFFFFF;
          break;
        }
        tmp = tmp2;
      }
    }
    *gainCode = tmp >> 16;
    if (*gainCode & 0xFFFF8000) *gainCode = 32767;
  }
  UpdateGainPredictor(predState, p[1], p[2]);
}

void InterpolateLsf(const int32_t* lsfOld, const int32_t* lsfNew, int iSubfr, int32_t* out) {
  switch (iSubfr) {
    case 0:
      for (int i = 0; i < kOrder; i++) out[i] = lsfOld[i] - (lsfOld[i] >> 2) + (lsfNew[i] >> 2);
      break;
    case 40:
      for (int i = 0; i < kOrder; i++) out[i] = (lsfOld[i] >> 1) + (lsfNew[i] >> 1);
      break;
    case 80:
      for (int i = 0; i < kOrder; i++) out[i] = (lsfOld[i] >> 2) - (lsfNew[i] >> 2) + lsfNew[i];
      break;
    default:
      CopyWords(out, lsfNew, kOrder);
      break;
  }
}

// Smoothed code gain in background noise.
int32_t AverageCodeGain(CbGainAverageState* st, int mode, int32_t gainCode, const int32_t* lsp, const int32_t* lspAver,
                        int32_t bfi, int32_t prevBf, int32_t pdfi, int32_t prevPdf, int32_t inBackgroundNoise,
                        int32_t voicedHangover) {
  int32_t tmp[kOrder];
  int32_t cbGainMix = gainCode;
  for (int i = 0; i < kCbGainHistory - 1; i++) st->cbGainHistory[i] = st->cbGainHistory[i + 1];
  st->cbGainHistory[kCbGainHistory - 1] = gainCode;
  for (int i = 0; i < kOrder; i++) {
    int32_t tmp1 = Abs32(lspAver[i] - lsp[i]);
    int shift1 = 0;
    if (tmp1 != 0) {
      while (!(tmp1 & 0x2000) && shift1 < 30) {
        shift1++;
        tmp1 <<= 1;
      }
    }
    int32_t tmp2 = lspAver[i];
    int shift2 = 0;
    if (tmp2 > 0) {
      while (!(tmp2 & 0x4000) && shift2 < 30) {
        shift2++;
        tmp2 <<= 1;
      }
    } else {
      tmp2 = 0x4000;
    }
    tmp[i] = Wrap(static_cast<int64_t>(tmp1) * 32768) / tmp2;
    const int shift = 2 + shift1 - shift2;
    if (shift >= 0) {
      tmp[i] = shift > 31 ? (tmp[i] < 0 ? -1 : 0) : tmp[i] >> shift;
    } else {
      tmp[i] = -shift > 31 ? 0 : Shl(tmp[i], -shift);
    }
  }
  int64_t diffSum = 0;
  for (int i = 0; i < kOrder; i++) diffSum += tmp[i];
  int32_t diff = Wrap(diffSum);
  if (diff > 32767) diff = 32767;
  st->hangVar += 1;
  if (diff <= 5325) st->hangVar = 0;
  if (st->hangVar > 10) st->hangCount = 0;
  int32_t bgMix = 8192;
  if (mode <= MR67 || mode == MR102) {
    if (st->hangCount >= 40 && diff <= 5325) {
      int32_t tmpDiff;
      if ((((pdfi != 0 && prevPdf != 0) || bfi != 0 || prevBf != 0) && voicedHangover > 1 &&
           inBackgroundNoise != 0 && mode < MR67)) {
        tmpDiff = diff - 4506;
      } else {
        tmpDiff = diff - 3277;
      }
      const int32_t tmp1 = tmpDiff > 0 ? tmpDiff : 0;
      if (2048 >= tmp1) bgMix = tmp1 << 2;
    }
    int64_t sum = 0;
    for (int i = 2; i < kCbGainHistory; i++) sum += st->cbGainHistory[i];
    int32_t cbGainMean;
    if (sum > 163822) {
      cbGainMean = 32767;
    } else {
      cbGainMean = static_cast<int32_t>((3277 * sum + 0x2000) >> 14);
    }
    if ((bfi != 0 || prevBf != 0) && inBackgroundNoise != 0 && mode < MR67) {
      int64_t all = 0;
      for (int i = 0; i < kCbGainHistory; i++) all += st->cbGainHistory[i];
      cbGainMean = Wrap(static_cast<int64_t>(Wrap(9362 * all)) + 0x8000) >> 16;
    }
    int64_t mix = static_cast<int64_t>(bgMix) * cbGainMix;
    mix += static_cast<int64_t>(cbGainMean) * 8192;
    mix -= static_cast<int64_t>(bgMix) * cbGainMean;
    cbGainMix = Wrap(static_cast<int64_t>(Wrap(mix)) + 0x1000) >> 13;
  }
  if (st->hangCount == kMax32) {
    st->hangCount = 40;
  } else {
    st->hangCount += 1;
  }
  return cbGainMix;
}

// Adaptive phase dispersion of the innovation, then the total excitation.
void DispersePhase(PhaseDispersionState* state, int mode, int32_t* x, int32_t cbGain, int32_t ltpGain,
                   int32_t* inno, int32_t pitchFac, int tmpShift) {
  int32_t innoSav[kSubframe], psPoss[kSubframe];
  for (int i = 4; i > 0; i--) state->gainMem[i] = state->gainMem[i - 1];
  state->gainMem[0] = ltpGain;
  int32_t impNr = 2;
  if (ltpGain < 14746) {
    impNr = 0;
    if (ltpGain > 9830) impNr = 1;
  }
  const int32_t temp = ((state->prevCbGain * 16384) + 0x1000) >> 13;
  if (cbGain > temp) {
    state->onset = 2;
  } else if (state->onset > 0) {
    state->onset--;
  }
  if (state->onset == 0) {
    int i1 = 0;
    for (int i = 0; i < 5; i++) {
      if (state->gainMem[i] < 9830) i1++;
    }
    if (i1 > 2) impNr = 0;
  }
  if (impNr > state->prevState + 1 && state->onset == 0) impNr--;
  if (impNr < 2 && state->onset > 0) impNr++;
  if (cbGain < 10) impNr = 2;
  if (state->lockFull == 1) impNr = 0;
  state->prevState = impNr;
  state->prevCbGain = cbGain;
  if (mode != MR122 && mode != MR102 && mode != MR74 && impNr < 2) {
    int nze = 0;
    for (int i = 0; i < kSubframe; i++) {
      if (inno[i] != 0) psPoss[nze++] = i;
    }
    CopyWords(innoSav, inno, kSubframe);
    ZeroWords(inno, kSubframe);
    const int32_t* phImp = impNr == 0 ? kPhImpLow : kPhImpMid;
    if (mode == MR795) phImp = impNr == 0 ? kPhImpLowMR795 : kPhImpMidMR795;
    for (int n = 0; n < nze; n++) {
      const int ppos = psPoss[n];
      int j = 0;
      for (int i = ppos; i < kSubframe; i++) inno[i] = inno[i] + ((innoSav[ppos] * phImp[j++]) >> 15);
      for (int i = 0; i < ppos; i++) inno[i] = inno[i] + ((innoSav[ppos] * phImp[j++]) >> 15);
    }
  }
  for (int i = 0; i < kSubframe; i++) {
    const int32_t temp1 = Wrap(static_cast<int64_t>(x[i]) * pitchFac + static_cast<int64_t>(inno[i]) * cbGain);
    const int32_t temp2 = Shl(temp1, tmpShift);
    x[i] = Wrap(static_cast<int64_t>(temp2) + 0x4000) >> 15;
    if (Abs32(x[i]) > 32767) {
      if ((temp1 ^ temp2) & 0x80000000) {
        x[i] = (temp1 & 0x80000000) ? -32768 : 32767;
      } else {
        x[i] = (temp2 & 0x80000000) ? -32768 : 32767;
      }
    }
  }
}

int32_t SqrtWithExponent(int32_t x, int32_t* exp) {
  if (x <= 0) {
    *exp = 0;
    return 0;
  }
  int e = 0;
  int32_t tmp = x;
  while (!(tmp & 0x40000000)) {
    e++;
    tmp <<= 1;
  }
  e &= 0xFFFE;
  x <<= e;
  *exp = e;
  x >>= 9;
  int32_t i = static_cast<int16_t>(x >> 16);
  x >>= 1;
  const int32_t a = x & 0x7fff;
  i -= 16;
  int32_t y = kSqrtTable[i] << 16;
  tmp = kSqrtTable[i] - kSqrtTable[i + 1];
  y -= (tmp * a) * 2;
  return y;
}

// Excitation energy control in background noise.
void ControlExcitation(int32_t* excitation, int32_t excEnergy, const int32_t* exEnergyHist, int32_t voicedHangover,
                       int32_t prevBfi, int32_t carefulFlag) {
  int32_t avgEnergy = MedianN(exEnergyHist, 9);
  int32_t prevEnergy = (exEnergyHist[7] + exEnergyHist[8]) >> 1;
  if (exEnergyHist[8] < prevEnergy) prevEnergy = exEnergyHist[8];
  if (excEnergy < avgEnergy && excEnergy > 5) {
    int32_t testEnergy = prevEnergy << 2;
    if (voicedHangover < 7 || prevBfi != 0) testEnergy = testEnergy - prevEnergy;
    if (avgEnergy > testEnergy) avgEnergy = testEnergy;
    int exp = 0;
    while (!(excEnergy & 0x4000)) {
      exp++;
      excEnergy <<= 1;
    }
    excEnergy = 536838144 / excEnergy;
    int32_t t0 = Wrap(static_cast<int64_t>(avgEnergy) * excEnergy * 2);
    t0 = t0 >> (20 - exp);
    if (t0 > 32767) t0 = 32767;
    int32_t scaleFactor = t0;
    if (carefulFlag != 0 && scaleFactor > 3072) scaleFactor = 3072;
    for (int i = 0; i < kSubframe; i++) {
      excitation[i] = Wrap(static_cast<int64_t>(scaleFactor) * excitation[i] * 2) >> 11;
    }
  }
}

int32_t InvSqrt(int32_t x) { return speech_math::InvSqrt(x); }

int32_t EnergyScaled(const int32_t* in) {
  int64_t sum = 0;
  for (int i = 0; i < kSubframe; i++) {
    const int32_t t = in[i] >> 2;
    sum += static_cast<int64_t>(t) * t;
  }
  const int32_t s = Wrap(sum);
  if (s & 0xC0000000) return 0x7FFFFFFF;
  return s << 1;
}

int32_t Energy(const int32_t* in) {
  int64_t s = static_cast<int64_t>(in[0]) * in[0];
  bool overflow = false;
  for (int i = 1; i < kSubframe; i += 3) {
    s += static_cast<int64_t>(in[i]) * in[i];
    s += static_cast<int64_t>(in[i + 1]) * in[i + 1];
    s += static_cast<int64_t>(in[i + 2]) * in[i + 2];
    if (Wrap(s) & 0xC0000000) {
      overflow = true;
      break;
    }
  }
  if (overflow) return EnergyScaled(in);
  return Wrap(s) >> 3;
}

// Scales the excitation to the energy of sigIn.
void ScaleExcitation(const int32_t* sigIn, int32_t* sigOut) {
  int32_t s = Energy(sigOut);
  if (s == 0) return;
  // Normalised to bit 29 (bit 30 of the normalised value, less one; an energy
  // that already reaches bit 30 is halved).
  int exp = 0;
  for (int32_t t = s; !(t & 0x40000000); t <<= 1) exp++;
  exp -= 1;
  if (exp < 0) {
    s >>= 1;
  } else {
    s <<= exp;
  }
  const int32_t gainOut = static_cast<int16_t>(Wrap(static_cast<int64_t>(s) + 0x8000) >> 16);
  int32_t g0;
  s = Energy(sigIn);
  if (s == 0) {
    g0 = 0;
  } else {
    int i = 0;
    while (!(s & 0x40000000)) {
      i++;
      s <<= 1;
    }
    int32_t gainIn;
    if (s < 0x7fff7fff) {
      gainIn = static_cast<int16_t>((s + 0x8000) >> 16);
    } else {
      gainIn = 32767;
    }
    exp = exp - i;
    s = (gainOut << 15) / gainIn;
    s <<= 7;
    if (exp > 0) {
      s = exp > 31 ? 0 : s >> exp;
    } else {
      s = -exp > 31 ? 0 : Shl(s, -exp);
    }
    s = InvSqrt(s);
    g0 = static_cast<int16_t>(Wrap(static_cast<int64_t>(Shl(s, 9)) + 0x8000) >> 16);
  }
  for (int i = 0; i < kSubframe; i++) sigOut[i] = (sigOut[i] * g0) >> 12;
}

// Background-noise detector on the synthesised frame.
int32_t DetectBackground(BackgroundState* st, const int32_t* ltpGainHist, const int32_t* speech,
                         int32_t* voicedHangover) {
  int64_t sum = 0;
  for (int i = 0; i < kFrame; i++) sum += static_cast<int64_t>(speech[i]) * speech[i];
  const int32_t s = Wrap(sum);
  const int32_t currEnergy = (s < 0xFFFFFFF && s >= 0) ? s >> 13 : 32767;
  int32_t frameEnergyMin = 32767;
  for (int i = 0; i < kEnergyHistory; i++) {
    if (st->frameEnergyHist[i] < frameEnergyMin) frameEnergyMin = st->frameEnergyHist[i];
  }
  const int32_t noiseFloor = frameEnergyMin << 4;
  int32_t maxEnergy = st->frameEnergyHist[0];
  for (int i = 1; i < kEnergyHistory - 4; i++) {
    if (maxEnergy < st->frameEnergyHist[i]) maxEnergy = st->frameEnergyHist[i];
  }
  int32_t maxEnergyLastPart = st->frameEnergyHist[2 * kEnergyHistory / 3];
  for (int i = 2 * kEnergyHistory / 3 + 1; i < kEnergyHistory; i++) {
    if (maxEnergyLastPart < st->frameEnergyHist[i]) maxEnergyLastPart = st->frameEnergyHist[i];
  }
  int32_t inbgNoise = 0;
  if (maxEnergy > 20 && currEnergy < 17578 && currEnergy > 20 &&
      (currEnergy < noiseFloor || maxEnergyLastPart < 1953)) {
    st->bgHangover = st->bgHangover + 1 > 30 ? 30 : st->bgHangover + 1;
  } else {
    st->bgHangover = 0;
  }
  if (st->bgHangover > 1) inbgNoise = 1;
  for (int i = 0; i < kEnergyHistory - 1; i++) st->frameEnergyHist[i] = st->frameEnergyHist[i + 1];
  st->frameEnergyHist[kEnergyHistory - 1] = currEnergy;
  int32_t ltpLimit = 13926;
  if (st->bgHangover > 8) ltpLimit = 15565;
  if (st->bgHangover > 15) ltpLimit = 16383;
  int prevVoiced = 0;
  if (MedianN(&ltpGainHist[4], 5) > ltpLimit) prevVoiced = 1;
  if (st->bgHangover > 20) prevVoiced = MedianN(ltpGainHist, 9) > ltpLimit ? 1 : 0;
  if (prevVoiced) {
    *voicedHangover = 0;
  } else {
    const int32_t temp = *voicedHangover + 1;
    *voicedHangover = temp > 10 ? 10 : temp;
  }
  return inbgNoise;
}

void UpdateComfortNoiseHistory(ComfortNoiseState* st, const int32_t* lsf, const int32_t* frame) {
  st->lsfHistPtr += kOrder;
  if (st->lsfHistPtr == 80) st->lsfHistPtr = 0;
  CopyWords(&st->lsfHist[st->lsfHistPtr], lsf, kOrder);
  int64_t frameEn = 0;
  for (int i = 0; i < kFrame; i++) {
    frameEn += static_cast<int64_t>(frame[i]) * frame[i];
    if (Wrap(frameEn) & 0x80000000) break;
  }
  const int32_t en = Wrap(frameEn);
  int32_t logEn = (en & 0xC0000000) ? 0x7FFFFFFE : en << 1;
  int32_t logEnE, logEnM;
  Log2(logEn, &logEnE, &logEnM);
  logEn = logEnE << 10;
  logEn = logEn + (logEnM >> 5);
  logEn = logEn - 8521;
  st->logEnHistPtr += 1;
  if (st->logEnHistPtr == kDtxHistory) st->logEnHistPtr = 0;
  st->logEnHist[st->logEnHistPtr] = logEn;
}

void DecodeSpeech(SpeechDecoderState* st, int mode, int16_t* parm, RxFrameType frameType, int32_t* synth,
                  int32_t* aT) {
  int32_t lspNew[kOrder], lspMid[kOrder], prevLsf[kOrder], lsfI[kOrder];
  int32_t code[kSubframe], excp[kSubframe], excEnhanced[kSubframe];
  int32_t* exc = st->oldExc + kPitchMax + kInterpolation;
  int32_t gainPit = 0, gainCode = 0, t0 = 0, t0Frac = 0, indexMR475 = 0;
  int32_t bfi = 0, pdfi = 0;

  const DtxState newDtxState = RxDtxHandler(&st->comfortNoise, frameType);
  if (newDtxState != kDtxSpeech) {
    SpeechReset(st, MRDTX);
    DecodeComfortNoise(&st->comfortNoise, st->memSyn, &st->lsf, &st->predictor, &st->cbGainAverage, newDtxState,
                       mode, parm, synth, aT);
    LsfToLsp(st->lsf.pastLsfQ, st->lspOld);
    LspAverage(st->lspMeanSave, st->lsf.pastLsfQ);
    st->comfortNoise.dtxGlobalState = newDtxState;
    return;
  }
  if (kSpeechBad[frameType]) {
    bfi = 1;
    if (frameType != kRxSpeechBad) BuildCnParam(&st->nodataSeed, mode, parm);
  } else if (frameType == kRxSpeechDegraded) {
    pdfi = 1;
  }
  if (bfi != 0) {
    st->state += 1;
  } else if (st->state == 6) {
    st->state = 5;
  } else {
    st->state = 0;
  }
  if (st->state > 6) st->state = 6;
  if (st->comfortNoise.dtxGlobalState == kDtxActive) {
    st->state = 5;
    st->prevBf = 0;
  } else if (st->comfortNoise.dtxGlobalState == kDtxMute) {
    st->state = 5;
    st->prevBf = 1;
  }
  CopyWords(prevLsf, st->lsf.pastLsfQ, kOrder);
  if (mode != MR122) {
    DecodeLsf3(&st->lsf, mode, bfi, parm, lspNew);
    parm += 3;
    InterpolateLpc1to3(st->lspOld, lspNew, aT);
  } else {
    DecodeLsf5(&st->lsf, bfi, parm, lspMid, lspNew);
    parm += 5;
    InterpolateLpc1and3(st->lspOld, lspMid, lspNew, aT);
  }
  CopyWords(st->lspOld, lspNew, kOrder);

  const int32_t* az = aT;
  int32_t evenSubfr = 0;
  int32_t subfrNr = -1;
  for (int iSubfr = 0; iSubfr < kFrame; iSubfr += kSubframe) {
    subfrNr += 1;
    evenSubfr = 1 - evenSubfr;
    int32_t pitFlag = iSubfr;
    if (iSubfr == kFrame / 2 && mode != MR475 && mode != MR515) pitFlag = 0;
    int32_t index = *parm++;
    if (mode != MR122) {
      const int flag4 = (mode == MR475 || mode == MR515 || mode == MR59 || mode == MR67) ? 1 : 0;
      int32_t deltaFrcLow = 5, deltaFrcRange = 9;
      if (mode == MR795) {
        deltaFrcLow = 10;
        deltaFrcRange = 19;
      }
      int32_t t0Min = st->oldT0 - deltaFrcLow;
      if (t0Min < kPitchMin) t0Min = kPitchMin;
      int32_t t0Max = t0Min + deltaFrcRange;
      if (t0Max > kPitchMax) {
        t0Max = kPitchMax;
        t0Min = t0Max - deltaFrcRange;
      }
      DecodeLag3(index, t0Min, t0Max, pitFlag, st->oldT0, &t0, &t0Frac, flag4);
      st->t0LagBuff = t0;
      if (bfi != 0) {
        if (st->oldT0 < kPitchMax) st->oldT0 += 1;
        t0 = st->oldT0;
        t0Frac = 0;
        if (st->inBackgroundNoise != 0 && st->voicedHangover > 4 &&
            (mode == MR475 || mode == MR515 || mode == MR59)) {
          t0 = st->t0LagBuff;
        }
      }
      PredictLongTerm(exc, t0, t0Frac, 1);
    } else {
      DecodeLag6(index, kPitchMinMR122, kPitchMax, pitFlag, &t0, &t0Frac);
      if (bfi != 0 || (pitFlag != 0 && index > 60)) {
        st->t0LagBuff = t0;
        t0 = st->oldT0;
        t0Frac = 0;
      }
      PredictLongTerm(exc, t0, t0Frac, 0);
    }

    int32_t pitSharp;
    if (mode == MR475 || mode == MR515) {
      index = *parm++;
      const int32_t signs = *parm++;
      Decode2i40_9bits(subfrNr, signs, index, code);
      pitSharp = st->sharp << 1;
    } else if (mode == MR59) {
      index = *parm++;
      const int32_t signs = *parm++;
      Decode2i40_11bits(signs, index, code);
      pitSharp = st->sharp << 1;
    } else if (mode == MR67) {
      index = *parm++;
      const int32_t signs = *parm++;
      Decode3i40_14bits(signs, index, code);
      pitSharp = st->sharp << 1;
    } else if (mode <= MR795) {
      index = *parm++;
      const int32_t signs = *parm++;
      Decode4i40_17bits(signs, index, code);
      pitSharp = st->sharp << 1;
    } else if (mode == MR102) {
      Decode8i40_31bits(parm, code);
      parm += 7;
      pitSharp = st->sharp << 1;
    } else {
      index = *parm++;
      if (bfi != 0) {
        ConcealPitchGain(&st->pitchConceal, st->state, &gainPit);
      } else {
        gainPit = DecodePitchGain(mode, index);
      }
      UpdatePitchGainConceal(&st->pitchConceal, bfi, st->prevBf, &gainPit);
      Decode10i40_35bits(parm, code);
      parm += 10;
      pitSharp = gainPit > 16383 ? 32767 : gainPit * 2;
    }
    for (int i = t0; i < kSubframe; i++) code[i] = code[i] + ((code[i - t0] * pitSharp) >> 15);

    if (mode == MR475) {
      if (evenSubfr != 0) indexMR475 = *parm++;
      if (bfi == 0) {
        DecodeGains(&st->predictor, mode, indexMR475, code, evenSubfr, &gainPit, &gainCode);
      } else {
        ConcealPitchGain(&st->pitchConceal, st->state, &gainPit);
        ConcealCodeGain(&st->codeConceal, &st->predictor, st->state, &gainCode);
      }
      UpdatePitchGainConceal(&st->pitchConceal, bfi, st->prevBf, &gainPit);
      UpdateCodeGainConceal(&st->codeConceal, bfi, st->prevBf, &gainCode);
      pitSharp = gainPit > kSharpMax ? kSharpMax : gainPit;
    } else if (mode <= MR74 || mode == MR102) {
      index = *parm++;
      if (bfi == 0) {
        DecodeGains(&st->predictor, mode, index, code, evenSubfr, &gainPit, &gainCode);
      } else {
        ConcealPitchGain(&st->pitchConceal, st->state, &gainPit);
        ConcealCodeGain(&st->codeConceal, &st->predictor, st->state, &gainCode);
      }
      UpdatePitchGainConceal(&st->pitchConceal, bfi, st->prevBf, &gainPit);
      UpdateCodeGainConceal(&st->codeConceal, bfi, st->prevBf, &gainCode);
      pitSharp = gainPit > kSharpMax ? kSharpMax : gainPit;
      if (mode == MR102 && st->oldT0 > kSubframe + 5) pitSharp >>= 2;
    } else {
      index = *parm++;
      if (mode == MR795) {
        if (bfi != 0) {
          ConcealPitchGain(&st->pitchConceal, st->state, &gainPit);
        } else {
          gainPit = DecodePitchGain(mode, index);
        }
        UpdatePitchGainConceal(&st->pitchConceal, bfi, st->prevBf, &gainPit);
        index = *parm++;
        if (bfi == 0) {
          DecodeCodeGain(&st->predictor, mode, index, code, &gainCode);
        } else {
          ConcealCodeGain(&st->codeConceal, &st->predictor, st->state, &gainCode);
        }
        UpdateCodeGainConceal(&st->codeConceal, bfi, st->prevBf, &gainCode);
        pitSharp = gainPit > kSharpMax ? kSharpMax : gainPit;
      } else {
        if (bfi == 0) {
          DecodeCodeGain(&st->predictor, mode, index, code, &gainCode);
        } else {
          ConcealCodeGain(&st->codeConceal, &st->predictor, st->state, &gainCode);
        }
        UpdateCodeGainConceal(&st->codeConceal, bfi, st->prevBf, &gainCode);
        pitSharp = gainPit;
      }
    }
    if (mode != MR475 || evenSubfr == 0) st->sharp = gainPit > kSharpMax ? kSharpMax : gainPit;
    pitSharp = pitSharp > 16383 ? 32767 : pitSharp * 2;
    if (pitSharp > 16384) {
      for (int i = 0; i < kSubframe; i++) {
        const int32_t temp = (exc[i] * pitSharp) >> 15;
        int32_t temp2 = Wrap(static_cast<int64_t>(temp) * gainPit * 2);
        if (mode == MR122) temp2 >>= 1;
        excp[i] = Wrap(static_cast<int64_t>(temp2) + 0x8000) >> 16;
      }
    }
    if (bfi == 0) {
      for (int i = 0; i < 8; i++) st->ltpGainHistory[i] = st->ltpGainHistory[i + 1];
      st->ltpGainHistory[8] = gainPit;
    }
    if ((st->prevBf != 0 || bfi != 0) && st->inBackgroundNoise != 0 &&
        (mode == MR475 || mode == MR515 || mode == MR59)) {
      if (gainPit > 12288) gainPit = ((gainPit - 12288) >> 1) + 12288;
      if (gainPit > 14745) gainPit = 14745;
    }
    InterpolateLsf(prevLsf, st->lsf.pastLsfQ, iSubfr, lsfI);
    int32_t gainCodeMix =
        AverageCodeGain(&st->cbGainAverage, mode, gainCode, lsfI, st->lspMeanSave, bfi, st->prevBf, pdfi,
                        st->prevPdf, st->inBackgroundNoise, st->voicedHangover);
    if (mode > MR67 && mode != MR102) gainCodeMix = gainCode;
    int32_t pitchFac;
    int tmpShift;
    if (mode <= MR102) {
      pitchFac = gainPit;
      tmpShift = 1;
    } else {
      pitchFac = gainPit >> 1;
      tmpShift = 2;
    }
    CopyWords(excEnhanced, exc, kSubframe);
    for (int i = 0; i < kSubframe; i++) {
      const int32_t temp = Wrap(static_cast<int64_t>(exc[i]) * pitchFac + static_cast<int64_t>(code[i]) * gainCode);
      int32_t temp2 = Shl(temp, tmpShift);
      if (((temp2 >> 1) ^ temp2) & 0x40000000) {
        if ((temp ^ temp2) & 0x80000000) {
          temp2 = (temp & 0x80000000) ? -1073741824 : 1073725439;
        } else {
          temp2 = (temp2 & 0x80000000) ? -1073741824 : 1073725439;
        }
      }
      exc[i] = (temp2 + 0x4000) >> 15;
    }
    st->phaseDispersion.lockFull = 0;
    if ((mode == MR475 || mode == MR515 || mode == MR59) && st->voicedHangover > 3 && st->inBackgroundNoise != 0 &&
        bfi != 0) {
      st->phaseDispersion.lockFull = 1;
    }
    DispersePhase(&st->phaseDispersion, mode, excEnhanced, gainCodeMix, gainPit, code, pitchFac, tmpShift);

    int64_t energy = 0;
    for (int i = 0; i < kSubframe; i++) energy += static_cast<int64_t>(excEnhanced[i]) * excEnhanced[i];
    int32_t excEnergy;
    if (energy > 0x3FFFFFFF) {
      excEnergy = 11584;
    } else {
      int32_t e;
      const int32_t root = SqrtWithExponent(static_cast<int32_t>(energy), &e);
      excEnergy = (root >> ((e >> 1) + 15)) >> 2;
    }
    if ((mode == MR475 || mode == MR515 || mode == MR59) && st->voicedHangover > 5 && st->inBackgroundNoise != 0 &&
        st->state < 4 && ((pdfi != 0 && st->prevPdf != 0) || bfi != 0 || st->prevBf != 0)) {
      const int32_t carefulFlag = (pdfi != 0 && bfi == 0) ? 1 : 0;
      ControlExcitation(excEnhanced, excEnergy, st->excEnergyHist, st->voicedHangover, st->prevBf, carefulFlag);
    }
    if (!(st->inBackgroundNoise != 0 && (bfi != 0 || st->prevBf != 0) && st->state < 4)) {
      for (int i = 0; i < 8; i++) st->excEnergyHist[i] = st->excEnergyHist[i + 1];
      st->excEnergyHist[8] = excEnergy;
    }
    // The synthesis saturates the samples that leave the 16-bit range and
    // keeps them: the reference decoder does not scale the excitation down
    // and filter again here (its filter reports no overflow to this step).
    if (pitSharp > 16384) {
      for (int i = 0; i < kSubframe; i++) {
        excp[i] = excp[i] + excEnhanced[i];
        if (Abs32(excp[i]) > 32767) excp[i] = (excp[i] & 0x80000000) ? -32768 : 32767;
      }
      ScaleExcitation(excEnhanced, excp);
      SynFilt(az, excp, &synth[iSubfr], kSubframe, st->memSyn, 0);
    } else {
      SynFilt(az, excEnhanced, &synth[iSubfr], kSubframe, st->memSyn, 0);
    }
    CopyWords(st->memSyn, &synth[iSubfr + kSubframe - kOrder], kOrder);
    CopyWords(&st->oldExc[0], &st->oldExc[kSubframe], kPitchMax + kInterpolation);
    az += kMp1;
    st->oldT0 = t0;
  }
  st->inBackgroundNoise = DetectBackground(&st->background, st->ltpGainHistory, synth, &st->voicedHangover);
  UpdateComfortNoiseHistory(&st->comfortNoise, st->lsf.pastLsfQ, synth);
  st->prevBf = bfi;
  st->prevPdf = pdfi;
  LspAverage(st->lspMeanSave, st->lsf.pastLsfQ);
  st->comfortNoise.dtxGlobalState = newDtxState;
}

// LP residual of 40 samples through A(z); x has 10 samples of history.
void Residual40(const int32_t* a, const int32_t* x, int32_t* y) {
  for (int i = 0; i < kSubframe; i++) {
    int64_t s = 0;
    for (int j = 0; j <= kOrder; j++) s += static_cast<int64_t>(a[j]) * x[i - j];
    y[i] = Wrap(static_cast<int64_t>(Wrap(s)) + 0x800) >> 12;
    if (Abs32(y[i]) > 32767) {
      for (int n = 0; n < kSubframe; n++) {
        int64_t acc = static_cast<int64_t>(a[0]) * x[n];
        for (int j = 1; j <= kOrder; j++) {
          acc += static_cast<int64_t>(a[j]) * x[n - j];
          if (acc > 1073741823) {
            acc = 1073741823;
          } else if (acc < -1073741824) {
            acc = -1073741824;
          }
        }
        y[n] = static_cast<int32_t>((acc + 0x800) >> 12);
        if (Abs32(y[n]) > 32767) y[n] = (y[n] & 0x80000000) ? -32768 : 32767;
      }
      return;
    }
  }
}

// Adaptive gain control of the post-filter output towards the input energy.
void ControlGain(int32_t* pastGain, const int32_t* sigIn, int32_t* sigOut, int32_t agcFac) {
  int32_t s = Energy(sigOut);
  if (s == 0) {
    *pastGain = 0;
    return;
  }
  int exp = 0;
  int32_t i = s;
  while (!(i & 0x40000000)) {
    exp++;
    i <<= 1;
  }
  exp -= 1;
  if (exp < 0) {
    s >>= 1;
  } else {
    s <<= exp;
  }
  const int32_t gainOut = (s + 0x8000) >> 16;
  int32_t g0;
  s = Energy(sigIn);
  if (s == 0) {
    g0 = 0;
  } else {
    int n = 0;
    while (!(s & 0x40000000)) {
      n++;
      s <<= 1;
    }
    s = Wrap(static_cast<int64_t>(s) + 0x8000);
    const int32_t gainIn = s >= 0 ? s >> 16 : 32767;
    exp = exp - n;
    s = (gainOut << 15) / gainIn;
    exp = 7 - exp;
    if (exp > 0) {
      if (exp > 31) {
        if (s) s = 2147483647;
      } else {
        s = Shl(s, exp);
      }
    } else {
      s = -exp > 31 ? 0 : s >> (-exp);
    }
    if (s < 0) s = 2147483647;
    s = InvSqrt(s);
    int32_t r = Wrap(static_cast<int64_t>(Shl(s, 9)) + 0x8000) >> 16;
    if (r & 0xFFFF8000) r = 32767;
    g0 = (r * (32767 - agcFac)) >> 15;
  }
  int32_t gain = *pastGain;
  for (int k = 0; k < kSubframe; k++) {
    gain = (gain * agcFac) >> 15;
    gain = gain + g0;
    sigOut[k] = Wrap(static_cast<int64_t>(sigOut[k]) * gain) >> 12;
    if (Abs32(sigOut[k]) > 32767) sigOut[k] = (sigOut[k] & 0x8000000) ? -32768 : 32767;
  }
  *pastGain = gain;
}

void PostFilter(PostFilterState* st, int mode, int32_t* syn, const int32_t* azAll) {
  int32_t h[22], ap3[kMp1], ap4[kMp1];
  int32_t* synWork = &st->synthBuf[kOrder];
  const int32_t* gamma3 = kGamma3;
  const int32_t* gamma4 = kGamma4Gamma3MR122;
  CopyWords(synWork, syn, kFrame);
  if (mode == MR122 || mode == MR102) {
    gamma3 = kGamma4Gamma3MR122;
    gamma4 = kGamma4MR122;
  }
  const int32_t* az = azAll;
  for (int iSubfr = 0; iSubfr < kFrame; iSubfr += kSubframe) {
    ap3[0] = az[0];
    ap4[0] = az[0];
    for (int i = 1; i <= kOrder; i++) {
      ap3[i] = Wrap(static_cast<int64_t>(az[i]) * gamma3[i - 1] + 0x4000) >> 15;
      ap4[i] = Wrap(static_cast<int64_t>(az[i]) * gamma4[i - 1] + 0x4000) >> 15;
    }
    Residual40(ap3, &synWork[iSubfr], st->res2);
    CopyWords(h, ap3, kMp1);
    ZeroWords(&h[kMp1], 22 - kMp1);
    SynFilt(ap4, h, h, 22, &h[kMp1], 0);
    int64_t tmp = 16777216 + static_cast<int64_t>(h[1]) * h[1];
    for (int i = 2; i < 22; i++) {
      tmp += static_cast<int64_t>(h[i]) * h[i];
      if (tmp > 0x3FFF8000) break;
    }
    int32_t temp1 = Wrap(tmp) >> 15;
    if (temp1 & 0xFFFF8000) temp1 = 32767;
    tmp = static_cast<int64_t>(h[0]) * h[1];
    for (int i = 1; i < 21; i++) {
      tmp += static_cast<int64_t>(h[i]) * h[i + 1];
      if (Abs64(tmp) > 1073741823) tmp = 1073741823;
    }
    int32_t temp2 = static_cast<int32_t>(tmp) >> 15;
    if (temp2 <= 0) {
      temp2 = 0;
    } else {
      const uint32_t t = static_cast<uint32_t>(temp2 * 26214) & 0xffff8000u;
      temp2 = static_cast<int32_t>(t / static_cast<uint32_t>(temp1));
    }
    int32_t* res2 = st->res2;
    const int32_t last = res2[kSubframe - 1];
    for (int i = kSubframe - 1; i > 0; i--) {
      res2[i] = res2[i] - ((temp2 * res2[i - 1]) >> 15);
      if (Abs32(res2[i]) > 32767) res2[i] = (res2[i] & 0x80000000) ? -32768 : 32767;
    }
    res2[0] = res2[0] - ((temp2 * st->preemphMem) >> 15);
    if (Abs32(res2[0]) > 32767) res2[0] = (res2[0] & 0x80000000) ? -32768 : 32767;
    st->preemphMem = last;
    if (SynFilt(ap4, st->res2, &syn[iSubfr], kSubframe, st->memSynPst, 0)) {
      SynFiltSaturating(ap4, st->res2, &syn[iSubfr], kSubframe, st->memSynPst, 1);
    } else {
      CopyWords(st->memSynPst, &syn[iSubfr + kSubframe - kOrder], kOrder);
    }
    ControlGain(&st->agcPastGain, &synWork[iSubfr], &syn[iSubfr], kAgcFac);
    az += kMp1;
  }
  CopyWords(&synWork[-kOrder], &synWork[kFrame - kOrder], kOrder);
}

// Second-order high-pass at 60 Hz with the output doubled.
void HighPass(HighPassState* st, int32_t* signal) {
  const int32_t mask = 0x40000000;
  auto clamp30 = [mask](int32_t v) { return (((v >> 1) ^ v) & mask) ? ((v & 0x80000000) ? -1073741824 : 1073741823) : v; };
  for (int i = 0; i < kFrame; i++) {
    const int32_t x2 = st->x1;
    st->x1 = st->x0;
    st->x0 = signal[i];
    int32_t tmp = Wrap(static_cast<int64_t>(st->y1Hi) * 15836 + (((st->y1Lo * 15836) & static_cast<int32_t>(0xffff8000)) >> 15) +
                       static_cast<int64_t>(st->y2Hi) * -7667 + (((st->y2Lo * -7667) & static_cast<int32_t>(0xffff8000)) >> 15) +
                       static_cast<int64_t>(st->x0) * 7699 + static_cast<int64_t>(st->x1) * -15398);
    tmp = clamp30(tmp);
    tmp = clamp30(Wrap(static_cast<int64_t>(tmp) + static_cast<int64_t>(x2) * 7699));
    tmp = clamp30(Shl(tmp, 1));
    tmp = clamp30(Shl(tmp, 1));
    if (Abs32(tmp) < 536862720) {
      signal[i] = (tmp + 0x2000) >> 14;
    } else if (tmp > 0) {
      signal[i] = 32767;
    } else {
      signal[i] = -32768;
    }
    st->y2Hi = st->y1Hi;
    st->y2Lo = st->y1Lo;
    st->y1Hi = tmp >> 15;
    st->y1Lo = Wrap(static_cast<int64_t>(Shl(tmp, 1)) - static_cast<int64_t>(st->y1Hi) * 65536) >> 1;
  }
}

// Calls array(working, kept) for every array and scalar(working, index) for
// every scalar of the state, in one fixed order.
template <typename ArrayFn, typename ScalarFn>
void VisitState(WorkingState* w, DecoderCore* k, ArrayFn array, ScalarFn scalar) {
  SpeechDecoderState& s = w->speech;
  ComfortNoiseState& cn = s.comfortNoise;
  array(s.oldExc, k->oldExc);
  array(s.lspOld, k->lspOld);
  array(s.memSyn, k->memSyn);
  array(s.ltpGainHistory, k->ltpGainHistory);
  array(s.excEnergyHist, k->excEnergyHist);
  array(s.background.frameEnergyHist, k->frameEnergyHist);
  array(s.cbGainAverage.cbGainHistory, k->cbGainHistory);
  array(s.lspMeanSave, k->lspMeanSave);
  array(s.lsf.pastRq, k->pastRq);
  array(s.lsf.pastLsfQ, k->pastLsfQ);
  array(s.pitchConceal.buf, k->pitchGains);
  array(s.codeConceal.buf, k->codeGains);
  array(s.predictor.pastQuaEn, k->pastQuaEn);
  array(s.predictor.pastQuaEnMR122, k->pastQuaEnMR122);
  array(s.phaseDispersion.gainMem, k->phaseGainMem);
  array(cn.lsp, k->cnLsp);
  array(cn.lspOld, k->cnLspOld);
  array(cn.lsfHist, k->lsfHist);
  array(cn.lsfHistMean, k->lsfHistMean);
  array(cn.logEnHist, k->logEnHist);
  array(w->post.res2, k->res2);
  array(w->post.memSynPst, k->memSynPst);
  array(w->post.synthBuf, k->synthBuf);
  int32_t* const scalars[] = {
      &s.sharp, &s.oldT0, &s.t0LagBuff, &s.inBackgroundNoise, &s.voicedHangover, &s.prevBf, &s.prevPdf,
      &s.state, &s.nodataSeed, &s.background.bgHangover, &s.cbGainAverage.hangCount, &s.cbGainAverage.hangVar,
      &s.pitchConceal.pastGain, &s.pitchConceal.prevGain, &s.codeConceal.pastGain, &s.codeConceal.prevGain,
      &s.phaseDispersion.prevCbGain, &s.phaseDispersion.prevState, &s.phaseDispersion.lockFull,
      &s.phaseDispersion.onset, &cn.logEn, &cn.oldLogEn, &cn.pnSeedRx, &cn.trueSidPeriodInv, &cn.sinceLastSid,
      &cn.lsfHistPtr, &cn.logPgMean, &cn.logEnHistPtr, &cn.logEnAdjust, &cn.dtxHangoverCount,
      &cn.decAnaElapsedCount, &cn.sidFrame, &cn.validData, &cn.dtxHangoverAdded, &cn.dataUpdated,
      &w->post.preemphMem, &w->post.agcPastGain, &w->highPass.y2Hi, &w->highPass.y2Lo, &w->highPass.y1Hi,
      &w->highPass.y1Lo, &w->highPass.x0, &w->highPass.x1};
  static_assert(sizeof(scalars) / sizeof(scalars[0]) + 1 == sizeof(DecoderCore::scalars) / sizeof(int32_t),
                "every scalar has its word");
  int i = 0;
  for (int32_t* v : scalars) scalar(v, &k->scalars[i++]);
  int32_t global = cn.dtxGlobalState;
  scalar(&global, &k->scalars[i]);
  cn.dtxGlobalState = static_cast<DtxState>(global);
}

template <std::size_t N>
void Widen(int32_t (&w)[N], const int16_t (&k)[N]) {
  for (std::size_t i = 0; i < N; i++) w[i] = k[i];
}
template <std::size_t N>
void Narrow(const int32_t (&w)[N], int16_t (&k)[N]) {
  for (std::size_t i = 0; i < N; i++) k[i] = static_cast<int16_t>(w[i]);
}

void Load(DecoderCore* kept, WorkingState* w) {
  VisitState(
      w, kept, [](auto& wa, auto& ka) { Widen(wa, ka); }, [](int32_t* wv, const int32_t* kv) { *wv = *kv; });
}

void Store(WorkingState* w, DecoderCore* kept) {
  VisitState(
      w, kept, [](auto& wa, auto& ka) { Narrow(wa, ka); }, [](const int32_t* wv, int32_t* kv) { *kv = *wv; });
}

}  // namespace

void ResetDecoderCore(DecoderCore* core) {
  WorkingState w;
  std::memset(&w, 0, sizeof(w));
  SpeechReset(&w.speech, MR475);
  w.post.agcPastGain = 4096;
  Store(&w, core);
}

void BitsToParams(const int16_t* bits, int layout, int16_t* params) {
  const int16_t* bitno = kBitno[layout];
  for (int i = 0; i < kPrmno[layout]; i++) {
    int16_t value = 0;
    for (int j = 0; j < bitno[i]; j++) value = static_cast<int16_t>((value << 1) | (*bits++ & 1));
    params[i] = value;
  }
}

void DecodeFrame(DecoderCore* core, int mode, int16_t* params, RxFrameType kind, int16_t* out) {
  int32_t aT[4 * kMp1];
  int32_t synth[kFrame];
  WorkingState w;
  Load(core, &w);
  DecodeSpeech(&w.speech, mode, params, kind, synth, aT);
  PostFilter(&w.post, mode, synth, aT);
  HighPass(&w.highPass, synth);
  Store(&w, core);
  for (int i = 0; i < kFrame; i++) out[i] = static_cast<int16_t>(synth[i] & 0xfff8);
}

}  // namespace amrnb
}  // namespace media
