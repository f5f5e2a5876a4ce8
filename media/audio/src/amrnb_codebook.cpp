// The adaptive codebook (pitch lags and the long-term prediction) and the
// fixed (algebraic) codebooks of every mode.
#include "amrnb_decoder_stages.h"

#include <cstring>

#include "amrnb_tables.h"
#include "speech_math.h"

namespace media {
namespace amrnb {

namespace {

// Splits msbs into three base-5 digits and puts one bit of lsbs under each, giving values from 0
// to 9. With msbs 89 and lsbs 5, digits 4, 2 and 3 give 9, 4 and 7. The clamp to 124 keeps the top
// digit at 4 or less.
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
  // Scales five bits to 0..24; 6554 / 32768 then divides by 5. The low digit runs backwards when
  // the high one is odd: msbs 20 gives 16, so tmp is 3 and ib goes from 1 to 3.
  const int32_t msbs024 = ((msbs * 25) + 12) >> 5;
  const int32_t tmp = (msbs024 * 6554) >> 15;
  const int32_t ia = tmp & 0x1;
  int32_t ib = msbs024 - tmp * 5;
  if (ia == 1) ib = 4 - ib;
  posIndx[3] = (ib << 1) + (lsbs & 0x1);
  posIndx[7] = (tmp << 1) + (lsbs >> 1);
}

// Bit j of sign belongs to pos[j]. Values are assigned, not added, so on equal positions the later
// pulse replaces the earlier.
void PlacePulses(const int32_t* pos, int n, int32_t sign, int32_t* cod) {
  ZeroWords(cod, kSubframe);
  for (int j = 0; j < n; j++) {
    const int32_t i = sign & 1;
    sign >>= 1;
    cod[pos[j]] = i != 0 ? 8191 : -8192;
  }
}

}  // namespace

// The lag is t0 + t0Frac / 3, and 10923 / 32768 replaces a division by 3. In the first subframe
// index 0 gives 19 1/3, 196 gives 84 2/3, and from 197 on lags are whole, starting at 85.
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
    // When t0Max is t0Min + 9, both limits meet at t0Min + 5, so the offsets -5 to +4 coded below
    // span exactly that window.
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

// Works in sixths: index 0 gives 17 3/6 and 463 gives 95. In later subframes t0 is also an input
// and must still hold the previous lag, which places the window.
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
      // Moving t0Min as well keeps the window ten lags wide at the upper end.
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
  // Brings the phase into 0..5 by stepping one sample back: a third of 1 becomes -2 sixths, then
  // phase 4.
  if (frac < 0) {
    frac += 6;
    x0--;
  }
  const int32_t* c1 = &kInter6[frac];
  const int32_t* c2 = &kInter6[6 - frac];
  // Must run in rising order, since for lags shorter than the subframe the filter reads samples
  // written here. It reaches back as far as exc[-t0 - 10].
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

void Decode2i40_9bits(int32_t subNr, int32_t sign, int32_t index, int32_t* cod) {
  int32_t pos[2];
  // Bit 6 picks one of two pairs of start positions for the subframe; each 3-bit field then steps
  // by 5.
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
  // Selector 3 means offset 4. Both pulses can use offset 1: index 16 puts both at position 1, and
  // the second sign decides.
  pos[1] = j == 3 ? i * 5 + 4 : i * 5 + j;
  PlacePulses(pos, 2, sign, cod);
}

// The offsets modulo 5 are 0, then 1 or 3, then 2 or 4, so the pulses cannot collide.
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
    // The order of the positions carries the second sign: pos1 = 20 and pos2 = 8 with index[j] = 0
    // give 8191 at 20 and -8191 at 8. Equal positions add up to a double pulse.
    if (pos2 < pos1) sign = -sign;
    cod[pos2] = cod[pos2] + sign;
  }
}

// Uses the sign-by-order rule of Decode8i40_31bits on five tracks, with the first pulse's sign in
// bit 3 of index[j].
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

}  // namespace amrnb
}  // namespace media
