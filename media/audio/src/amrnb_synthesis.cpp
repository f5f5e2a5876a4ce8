// Synthesis through 1/A(z), the adaptive post-filter and the output
// high-pass filter.
#include "amrnb_decoder_stages.h"

#include <cstring>

#include "amrnb_tables.h"
#include "speech_math.h"

namespace media {
namespace amrnb {

namespace {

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

}  // namespace

// Synthesis through 1/A(z); answers whether the reference's filter
// overflows on the way: a running sum whose double leaves the 32-bit range,
// or a sample whose rounding leaves the 16-bit range (the sample is kept at
// 32767 then, not wrapped to -32768).
int SynFilt(const int32_t* a, const int32_t* x, int32_t* y, int lg, int32_t* mem, int update) {
  int32_t tmp[50];
  int overflow = 0;
  CopyWords(tmp, mem, kOrder);
  int32_t* yy = tmp + kOrder;
  for (int n = 0; n < lg; n++) {
    int64_t acc = static_cast<int64_t>(x[n]) * a[0];
    for (int j = 1; j <= kOrder; j++) {
      acc -= static_cast<int64_t>(yy[-j]) * a[j];
      if (acc > 1073741823 || acc < -1073741824) overflow = 1;
    }
    const int32_t s = Wrap(acc);
    if (s > 0x7fff7ff || s < -0x8000000) overflow = 1;
    if (Abs64(s) < 0x7ffffff) {
      *yy = (s + 0x800) >> 12;
      if (*yy > 32767) *yy = 32767;
    } else if (s > 0) {
      *yy = 32767;
    } else {
      *yy = -32768;
    }
    yy++;
  }
  CopyWords(y, &tmp[kOrder], lg);
  if (update) CopyWords(mem, &y[lg - kOrder], kOrder);
  return overflow;
}

// Synthesis through 1/A(z) as the reference's filter computes it: the
// doubled 32-bit sum saturates after every product, and each sample is
// rounded and saturated to 16 bits.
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
    const int64_t r = (s + 0x800) >> 12;
    *yy = r > 32767 ? 32767 : r < -32768 ? -32768 : static_cast<int32_t>(r);
    yy++;
  }
  CopyWords(y, &tmp[kOrder], lg);
  if (update) CopyWords(mem, &y[lg - kOrder], kOrder);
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

}  // namespace amrnb
}  // namespace media
