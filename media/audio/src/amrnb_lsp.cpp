// LSF and LSP decoding, their interpolation over the subframes and the
// conversion to LP filter coefficients.
#include "amrnb_decoder_stages.h"

#include <cstring>

#include "amrnb_tables.h"
#include "speech_math.h"

namespace media {
namespace amrnb {

namespace {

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

}  // namespace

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

}  // namespace amrnb
}  // namespace media
