// Silence periods: the receiver's DTX state machine, the noise parameters
// of lost frames, and comfort noise from the SID frames.
#include "amrnb_decoder_stages.h"

#include <cstring>

#include "amrnb_tables.h"
#include "speech_math.h"

namespace media {
namespace amrnb {

namespace {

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

// A hangover added by the encoder: the parameters are averaged over the
// history of the last eight frames, and the spread of each LSF around its
// mean is kept (limited) for the variability of the noise.
void AverageHistory(ComfortNoiseState* st, int mode) {
  int32_t lsf[kOrder];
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

// A SID frame: the new LSPs and energy (from its parameters when it carries
// valid data), and the gain predictors' memories set from the energy.
void TakeSid(ComfortNoiseState* st, LsfState* lsfState, GainPredictorState* predState, const int16_t* parm) {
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

// LSPs and energy interpolated between the last two SID frames by the
// frames since the last one; answers the interpolated energy.
int32_t InterpolateSid(ComfortNoiseState* st, int mode, int32_t* lspInt) {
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
  return logEnInt;
}

// The noise's LP filters from the interpolated LSPs: the plain one for the
// four subframes' filters in aT and the LSF memory, and the one with random
// LSF variability for the synthesis (acoeffVariab). Answers the filter's
// log prediction gain and updates its running mean.
int32_t ComfortNoiseFilters(ComfortNoiseState* st, LsfState* lsfState, const int32_t* lspIntIn, int32_t* aT,
                            int32_t* acoeffVariab) {
  int32_t lspInt[kOrder], acoeff[kMp1], refl[kOrder];
  int32_t lsfInt[kOrder], lsfIntVariab[kOrder], lspIntVariab[kOrder];
  CopyWords(lspInt, lspIntIn, kOrder);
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
  return logPg;
}

// Random pulses at the noise level through the filter with variability.
void SynthesiseComfortNoise(ComfortNoiseState* st, int32_t logEnInt, int32_t logPg, const int32_t* acoeffVariab,
                            int32_t* memSyn, int32_t* synth) {
  int32_t ex[kSubframe];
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
}

// Muting after too long without a SID frame: the SID period restarts from
// the frames seen, and the energy steps down.
void MuteComfortNoise(ComfortNoiseState* st) {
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

}  // namespace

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

void BuildCnParam(int32_t* seed, int mode, int16_t* parm) {
  *seed = static_cast<int16_t>((*seed * 31821) + 13849);
  const int32_t* p = &kWindow200_40[*seed & 0x7F];
  const int16_t* bitno = kBitno[mode];
  for (int i = 0; i < kPrmno[mode]; i++) parm[i] = static_cast<int16_t>(*p++ & ~(0xFFFF << bitno[i]));
}

// Comfort noise: SID parameter handling, interpolation and synthesis.
void DecodeComfortNoise(ComfortNoiseState* st, int32_t* memSyn, LsfState* lsfState, GainPredictorState* predState,
                        CbGainAverageState* averState, DtxState newState, int mode, const int16_t* parm,
                        int32_t* synth, int32_t* aT) {
  if (st->dtxHangoverAdded != 0 && st->sidFrame != 0) AverageHistory(st, mode);
  if (st->sidFrame != 0) TakeSid(st, lsfState, predState, parm);
  int32_t lspInt[kOrder], acoeffVariab[kMp1];
  const int32_t logEnInt = InterpolateSid(st, mode, lspInt);
  const int32_t logPg = ComfortNoiseFilters(st, lsfState, lspInt, aT, acoeffVariab);
  SynthesiseComfortNoise(st, logEnInt, logPg, acoeffVariab, memSyn, synth);
  averState->hangVar = 20;
  averState->hangCount = 0;
  if (newState == kDtxMute) MuteComfortNoise(st);
  if (st->sidFrame != 0 && (st->validData != 0 || (st->validData == 0 && st->dtxHangoverAdded != 0))) {
    st->sinceLastSid = 0;
    st->dataUpdated = 1;
  }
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

}  // namespace amrnb
}  // namespace media
