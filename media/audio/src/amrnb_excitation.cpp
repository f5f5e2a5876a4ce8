// Excitation enhancement: phase dispersion, the excitation control and
// scaling after bad frames, and the background noise detector that drives
// them.
#include "amrnb_decoder_stages.h"

#include <cstring>

#include "amrnb_tables.h"
#include "speech_math.h"

namespace media {
namespace amrnb {

namespace {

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

}  // namespace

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

}  // namespace amrnb
}  // namespace media
