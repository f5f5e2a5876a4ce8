// Pitch and code gains: their decoding, the predictor of the code gain,
// their concealment on bad frames and the averaged code gain of the
// low-rate modes in background noise; the log and power helpers they use.
#include "amrnb_decoder_stages.h"

#include <cstring>

#include "amrnb_tables.h"
#include "speech_math.h"

namespace media {
namespace amrnb {

namespace {

// The shared fixed-point logarithm and power of two, on this decoder's
// 32-bit words (the values are the reference's 16-bit ones).
void Log2Norm(int32_t x, int32_t exp, int32_t* exponent, int32_t* fraction) {
  Word16 e = 0, f = 0;
  speech_math::Log2Norm(x, static_cast<Word16>(exp), &e, &f);
  *exponent = e;
  *fraction = f;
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

}  // namespace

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

}  // namespace amrnb
}  // namespace media
