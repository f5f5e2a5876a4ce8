// Speech decoding of the narrow-band speech decoder: the frame and subframe
// loop over the stages (amrnb_lsp.cpp, amrnb_codebook.cpp, amrnb_gains.cpp,
// amrnb_excitation.cpp, amrnb_comfort_noise.cpp, amrnb_synthesis.cpp), the
// decoder's reset, and the state kept between frames.
#include "amrnb_decoder_core.h"

#include <cstddef>
#include <cstring>

#include "amrnb_decoder_stages.h"
#include "amrnb_tables.h"

namespace media {
namespace amrnb {
namespace {

// Returns the speech decoder to its start. Entering a silence period (MRDTX)
// keeps the synthesis memory, the LSPs and their mean, the excitation energy
// history, the gain predictor and the comfort-noise state.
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

// What the four subframes of one speech frame share: the parameters still to
// be read, the frame's error flags, and the values one subframe leaves to the
// next (lags, gains, codebook vectors), as the reference keeps them.
struct SpeechFrame {
  SpeechDecoderState* st;
  int mode;
  int16_t* parm;     // the next parameter
  int32_t bfi;       // bad frame: parameters lost or unusable
  int32_t pdfi;      // potentially degraded frame
  int32_t* exc;      // the current subframe's excitation inside st->oldExc
  int32_t prevLsf[kOrder];
  int32_t code[kSubframe];
  int32_t excp[kSubframe];
  int32_t excEnhanced[kSubframe];
  int32_t gainPit, gainCode, t0, t0Frac, indexMR475;
};

bool LowRate(int mode) { return mode == MR475 || mode == MR515 || mode == MR59; }

// The frame's error flags (parameters of a lost frame replaced by noise
// parameters) and the concealment state counter.
void UpdateErrorState(SpeechFrame* f, RxFrameType frameType) {
  SpeechDecoderState* st = f->st;
  if (kSpeechBad[frameType]) {
    f->bfi = 1;
    if (frameType != kRxSpeechBad) BuildCnParam(&st->nodataSeed, f->mode, f->parm);
  } else if (frameType == kRxSpeechDegraded) {
    f->pdfi = 1;
  }
  if (f->bfi != 0) {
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
}

// The frame's LSPs and the LP filters of its four subframes.
void DecodeFrameLpc(SpeechFrame* f, int32_t* aT) {
  SpeechDecoderState* st = f->st;
  int32_t lspNew[kOrder], lspMid[kOrder];
  CopyWords(f->prevLsf, st->lsf.pastLsfQ, kOrder);
  if (f->mode != MR122) {
    DecodeLsf3(&st->lsf, f->mode, f->bfi, f->parm, lspNew);
    f->parm += 3;
    InterpolateLpc1to3(st->lspOld, lspNew, aT);
  } else {
    DecodeLsf5(&st->lsf, f->bfi, f->parm, lspMid, lspNew);
    f->parm += 5;
    InterpolateLpc1and3(st->lspOld, lspMid, lspNew, aT);
  }
  CopyWords(st->lspOld, lspNew, kOrder);
}

// Adaptive codebook: the pitch lag (the last good one on a bad frame) and
// the long-term prediction into the excitation.
void DecodeAdaptiveCodebook(SpeechFrame* f, int iSubfr) {
  SpeechDecoderState* st = f->st;
  const int mode = f->mode;
  int32_t pitFlag = iSubfr;
  if (iSubfr == kFrame / 2 && mode != MR475 && mode != MR515) pitFlag = 0;
  const int32_t index = *f->parm++;
  if (mode == MR122) {
    DecodeLag6(index, kPitchMinMR122, kPitchMax, pitFlag, &f->t0, &f->t0Frac);
    if (f->bfi != 0 || (pitFlag != 0 && index > 60)) {
      st->t0LagBuff = f->t0;
      f->t0 = st->oldT0;
      f->t0Frac = 0;
    }
    PredictLongTerm(f->exc, f->t0, f->t0Frac, 0);
    return;
  }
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
  DecodeLag3(index, t0Min, t0Max, pitFlag, st->oldT0, &f->t0, &f->t0Frac, flag4);
  st->t0LagBuff = f->t0;
  if (f->bfi != 0) {
    if (st->oldT0 < kPitchMax) st->oldT0 += 1;
    f->t0 = st->oldT0;
    f->t0Frac = 0;
    if (st->inBackgroundNoise != 0 && st->voicedHangover > 4 && LowRate(mode)) f->t0 = st->t0LagBuff;
  }
  PredictLongTerm(f->exc, f->t0, f->t0Frac, 1);
}

// The pitch gain of the modes that code it alone (12.2 kbit/s ahead of its
// fixed codebook, 7.95 kbit/s ahead of its code gain), concealed on a bad frame.
void DecodeSeparatePitchGain(SpeechFrame* f) {
  SpeechDecoderState* st = f->st;
  const int32_t index = *f->parm++;
  if (f->bfi != 0) {
    ConcealPitchGain(&st->pitchConceal, st->state, &f->gainPit);
  } else {
    f->gainPit = DecodePitchGain(f->mode, index);
  }
  UpdatePitchGainConceal(&st->pitchConceal, f->bfi, st->prevBf, &f->gainPit);
}

// Fixed codebook: the innovation vector, sharpened by the pitch.
void DecodeFixedCodebook(SpeechFrame* f, int32_t subfrNr) {
  SpeechDecoderState* st = f->st;
  const int mode = f->mode;
  int32_t pitSharp = st->sharp << 1;
  if (mode == MR102) {
    Decode8i40_31bits(f->parm, f->code);
    f->parm += 7;
  } else if (mode == MR122) {
    DecodeSeparatePitchGain(f);
    Decode10i40_35bits(f->parm, f->code);
    f->parm += 10;
    pitSharp = f->gainPit > 16383 ? 32767 : f->gainPit * 2;
  } else {
    const int32_t index = *f->parm++;
    const int32_t signs = *f->parm++;
    if (mode == MR475 || mode == MR515) {
      Decode2i40_9bits(subfrNr, signs, index, f->code);
    } else if (mode == MR59) {
      Decode2i40_11bits(signs, index, f->code);
    } else if (mode == MR67) {
      Decode3i40_14bits(signs, index, f->code);
    } else {
      Decode4i40_17bits(signs, index, f->code);
    }
  }
  for (int i = f->t0; i < kSubframe; i++) f->code[i] = f->code[i] + ((f->code[i - f->t0] * pitSharp) >> 15);
}

// The pitch and code gains of a bad frame, or decoded by the joint quantiser.
void DecodeOrConcealGains(SpeechFrame* f, int32_t index, int32_t evenSubfr) {
  SpeechDecoderState* st = f->st;
  if (f->bfi == 0) {
    DecodeGains(&st->predictor, f->mode, index, f->code, evenSubfr, &f->gainPit, &f->gainCode);
  } else {
    ConcealPitchGain(&st->pitchConceal, st->state, &f->gainPit);
    ConcealCodeGain(&st->codeConceal, &st->predictor, st->state, &f->gainCode);
  }
  UpdatePitchGainConceal(&st->pitchConceal, f->bfi, st->prevBf, &f->gainPit);
  UpdateCodeGainConceal(&st->codeConceal, f->bfi, st->prevBf, &f->gainCode);
}

// The code gain alone (the 7.95 and 12.2 kbit/s modes), concealed on a bad frame.
void DecodeOrConcealCodeGain(SpeechFrame* f) {
  SpeechDecoderState* st = f->st;
  const int32_t index = *f->parm++;
  if (f->bfi == 0) {
    DecodeCodeGain(&st->predictor, f->mode, index, f->code, &f->gainCode);
  } else {
    ConcealCodeGain(&st->codeConceal, &st->predictor, st->state, &f->gainCode);
  }
  UpdateCodeGainConceal(&st->codeConceal, f->bfi, st->prevBf, &f->gainCode);
}

// The subframe's gains; answers the pitch sharpening of the excitation.
int32_t DecodeSubframeGains(SpeechFrame* f, int32_t evenSubfr) {
  SpeechDecoderState* st = f->st;
  const int mode = f->mode;
  int32_t pitSharp;
  if (mode == MR475) {
    if (evenSubfr != 0) f->indexMR475 = *f->parm++;
    DecodeOrConcealGains(f, f->indexMR475, evenSubfr);
    pitSharp = f->gainPit > kSharpMax ? kSharpMax : f->gainPit;
  } else if (mode <= MR74 || mode == MR102) {
    const int32_t index = *f->parm++;
    DecodeOrConcealGains(f, index, evenSubfr);
    pitSharp = f->gainPit > kSharpMax ? kSharpMax : f->gainPit;
    if (mode == MR102 && st->oldT0 > kSubframe + 5) pitSharp >>= 2;
  } else if (mode == MR795) {
    DecodeSeparatePitchGain(f);
    DecodeOrConcealCodeGain(f);
    pitSharp = f->gainPit > kSharpMax ? kSharpMax : f->gainPit;
  } else {
    DecodeOrConcealCodeGain(f);
    pitSharp = f->gainPit;
  }
  if (mode != MR475 || evenSubfr == 0) st->sharp = f->gainPit > kSharpMax ? kSharpMax : f->gainPit;
  return pitSharp > 16383 ? 32767 : pitSharp * 2;
}

// Total excitation: the pitch and code contributions scaled by their gains
// (saturated as the reference does), then the phase dispersion of the
// enhanced copy.
void BuildExcitation(SpeechFrame* f, int32_t gainCodeMix) {
  SpeechDecoderState* st = f->st;
  const int mode = f->mode;
  int32_t pitchFac;
  int tmpShift;
  if (mode <= MR102) {
    pitchFac = f->gainPit;
    tmpShift = 1;
  } else {
    pitchFac = f->gainPit >> 1;
    tmpShift = 2;
  }
  int32_t* exc = f->exc;
  CopyWords(f->excEnhanced, exc, kSubframe);
  for (int i = 0; i < kSubframe; i++) {
    const int32_t temp =
        Wrap(static_cast<int64_t>(exc[i]) * pitchFac + static_cast<int64_t>(f->code[i]) * f->gainCode);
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
  if (LowRate(mode) && st->voicedHangover > 3 && st->inBackgroundNoise != 0 && f->bfi != 0) {
    st->phaseDispersion.lockFull = 1;
  }
  DispersePhase(&st->phaseDispersion, mode, f->excEnhanced, gainCodeMix, f->gainPit, f->code, pitchFac, tmpShift);
}

// Energy of the enhanced excitation, and its control in background noise
// after bad frames.
void ControlEnhancedExcitation(SpeechFrame* f) {
  SpeechDecoderState* st = f->st;
  int64_t energy = 0;
  for (int i = 0; i < kSubframe; i++) energy += static_cast<int64_t>(f->excEnhanced[i]) * f->excEnhanced[i];
  int32_t excEnergy;
  if (energy > 0x3FFFFFFF) {
    excEnergy = 11584;
  } else {
    int32_t e;
    const int32_t root = SqrtWithExponent(static_cast<int32_t>(energy), &e);
    excEnergy = (root >> ((e >> 1) + 15)) >> 2;
  }
  const int32_t bfi = f->bfi, pdfi = f->pdfi;
  if (LowRate(f->mode) && st->voicedHangover > 5 && st->inBackgroundNoise != 0 && st->state < 4 &&
      ((pdfi != 0 && st->prevPdf != 0) || bfi != 0 || st->prevBf != 0)) {
    const int32_t carefulFlag = (pdfi != 0 && bfi == 0) ? 1 : 0;
    ControlExcitation(f->excEnhanced, excEnergy, st->excEnergyHist, st->voicedHangover, st->prevBf, carefulFlag);
  }
  if (!(st->inBackgroundNoise != 0 && (bfi != 0 || st->prevBf != 0) && st->state < 4)) {
    for (int i = 0; i < 8; i++) st->excEnergyHist[i] = st->excEnergyHist[i + 1];
    st->excEnergyHist[8] = excEnergy;
  }
}

// One subframe: excitation from both codebooks and their gains, then the
// synthesis of its 40 samples through the subframe's filter az.
void DecodeSubframe(SpeechFrame* f, int iSubfr, int32_t subfrNr, int32_t evenSubfr, const int32_t* az,
                    int32_t* synth) {
  SpeechDecoderState* st = f->st;
  const int mode = f->mode;
  DecodeAdaptiveCodebook(f, iSubfr);
  DecodeFixedCodebook(f, subfrNr);
  const int32_t pitSharp = DecodeSubframeGains(f, evenSubfr);
  if (pitSharp > 16384) {
    for (int i = 0; i < kSubframe; i++) {
      const int32_t temp = (f->exc[i] * pitSharp) >> 15;
      int32_t temp2 = Wrap(static_cast<int64_t>(temp) * f->gainPit * 2);
      if (mode == MR122) temp2 >>= 1;
      f->excp[i] = Wrap(static_cast<int64_t>(temp2) + 0x8000) >> 16;
    }
  }
  if (f->bfi == 0) {
    for (int i = 0; i < 8; i++) st->ltpGainHistory[i] = st->ltpGainHistory[i + 1];
    st->ltpGainHistory[8] = f->gainPit;
  }
  if ((st->prevBf != 0 || f->bfi != 0) && st->inBackgroundNoise != 0 && LowRate(mode)) {
    if (f->gainPit > 12288) f->gainPit = ((f->gainPit - 12288) >> 1) + 12288;
    if (f->gainPit > 14745) f->gainPit = 14745;
  }
  int32_t lsfI[kOrder];
  InterpolateLsf(f->prevLsf, st->lsf.pastLsfQ, iSubfr, lsfI);
  int32_t gainCodeMix = AverageCodeGain(&st->cbGainAverage, mode, f->gainCode, lsfI, st->lspMeanSave, f->bfi,
                                        st->prevBf, f->pdfi, st->prevPdf, st->inBackgroundNoise, st->voicedHangover);
  if (mode > MR67 && mode != MR102) gainCodeMix = f->gainCode;
  BuildExcitation(f, gainCodeMix);
  ControlEnhancedExcitation(f);
  int overflow;
  if (pitSharp > 16384) {
    for (int i = 0; i < kSubframe; i++) {
      f->excp[i] = f->excp[i] + f->excEnhanced[i];
      if (Abs32(f->excp[i]) > 32767) f->excp[i] = (f->excp[i] & 0x80000000) ? -32768 : 32767;
    }
    ScaleExcitation(f->excEnhanced, f->excp);
    overflow = SynFilt(az, f->excp, &synth[iSubfr], kSubframe, st->memSyn, 0);
  } else {
    overflow = SynFilt(az, f->excEnhanced, &synth[iSubfr], kSubframe, st->memSyn, 0);
  }
  if (overflow) {
    // The synthesis left the 16-bit range: the past excitation and this
    // subframe's are scaled down by four and the subframe is synthesised
    // again, saturating.
    for (int i = 0; i < kPitchMax + kInterpolation + kSubframe; i++) st->oldExc[i] = st->oldExc[i] >> 2;
    for (int i = 0; i < kSubframe; i++) f->excEnhanced[i] = f->excEnhanced[i] >> 2;
    SynFiltSaturating(az, f->excEnhanced, &synth[iSubfr], kSubframe, st->memSyn, 1);
  } else {
    CopyWords(st->memSyn, &synth[iSubfr + kSubframe - kOrder], kOrder);
  }
  CopyWords(&st->oldExc[0], &st->oldExc[kSubframe], kPitchMax + kInterpolation);
  st->oldT0 = f->t0;
}

// One frame: comfort noise while the stream is in a silence period, else
// speech (concealed when the frame is bad) into synth, with the LP filters
// of the four subframes in aT.
void DecodeSpeech(SpeechDecoderState* st, int mode, int16_t* parm, RxFrameType frameType, int32_t* synth,
                  int32_t* aT) {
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
  SpeechFrame f{};
  f.st = st;
  f.mode = mode;
  f.parm = parm;
  f.exc = st->oldExc + kPitchMax + kInterpolation;
  UpdateErrorState(&f, frameType);
  DecodeFrameLpc(&f, aT);
  int32_t evenSubfr = 0;
  for (int32_t subfrNr = 0; subfrNr < kFrame / kSubframe; subfrNr++) {
    evenSubfr = 1 - evenSubfr;
    DecodeSubframe(&f, subfrNr * kSubframe, subfrNr, evenSubfr, aT + subfrNr * kMp1, synth);
  }
  st->inBackgroundNoise = DetectBackground(&st->background, st->ltpGainHistory, synth, &st->voicedHangover);
  UpdateComfortNoiseHistory(&st->comfortNoise, st->lsf.pastLsfQ, synth);
  st->prevBf = f.bfi;
  st->prevPdf = f.pdfi;
  LspAverage(st->lspMeanSave, st->lsf.pastLsfQ);
  st->comfortNoise.dtxGlobalState = newDtxState;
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
