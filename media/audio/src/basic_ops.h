// Fixed-point basic operators of the speech codecs: 16-bit and 32-bit
// saturating arithmetic with the exact results of the ITU-T software tool
// library's operators, on which the speech codecs' bit-exactness rests.
//
// There is no process-wide overflow flag. The plain operators record nothing;
// a codec that must know whether a result saturated calls the variant ending
// in _o with a flag of its own (zeroed by the caller), which is set to 1 when
// the operator saturates. The operators are pure and carry no state.
#ifndef TANSOQ_AUDIO_BASIC_OPS_H
#define TANSOQ_AUDIO_BASIC_OPS_H

#include <cstdint>

namespace media {
namespace basic_ops {

using Word16 = int16_t;
using Word32 = int32_t;
using Flag = int32_t;

constexpr Word16 kMax16 = 32767;
constexpr Word16 kMin16 = -32768;
constexpr Word32 kMax32 = 2147483647;
constexpr Word32 kMin32 = -2147483647 - 1;

namespace detail {
inline void Raise(Flag* overflow) {
  if (overflow) *overflow = 1;
}
inline Word16 Saturate(Word32 v, Flag* overflow) {
  if (v > kMax16) {
    Raise(overflow);
    return kMax16;
  }
  if (v < kMin16) {
    Raise(overflow);
    return kMin16;
  }
  return static_cast<Word16>(v);
}
inline Word32 LAdd(Word32 a, Word32 b, Flag* overflow) {
  const int64_t s = static_cast<int64_t>(a) + b;
  if (s > kMax32) {
    Raise(overflow);
    return kMax32;
  }
  if (s < kMin32) {
    Raise(overflow);
    return kMin32;
  }
  return static_cast<Word32>(s);
}
inline Word32 LSub(Word32 a, Word32 b, Flag* overflow) {
  const int64_t s = static_cast<int64_t>(a) - b;
  if (s > kMax32) {
    Raise(overflow);
    return kMax32;
  }
  if (s < kMin32) {
    Raise(overflow);
    return kMin32;
  }
  return static_cast<Word32>(s);
}
inline Word32 LMult(Word16 a, Word16 b, Flag* overflow) {
  const Word32 p = static_cast<Word32>(a) * b;
  if (p == 0x40000000) {
    Raise(overflow);
    return kMax32;
  }
  return p * 2;
}
inline Word16 Shr(Word16 v, Word16 n, Flag* overflow);
inline Word16 Shl(Word16 v, Word16 n, Flag* overflow) {
  if (n < 0) return Shr(v, static_cast<Word16>(n < -16 ? 16 : -n), overflow);
  const int64_t r = static_cast<int64_t>(v) * (int64_t{1} << (n > 40 ? 40 : n));
  if ((n > 15 && v != 0) || r != static_cast<Word16>(r)) {
    Raise(overflow);
    return v > 0 ? kMax16 : kMin16;
  }
  return static_cast<Word16>(r);
}
inline Word16 Shr(Word16 v, Word16 n, Flag* overflow) {
  if (n < 0) return Shl(v, static_cast<Word16>(n < -16 ? 16 : -n), overflow);
  if (n >= 15) return v < 0 ? -1 : 0;
  return static_cast<Word16>(v >> n);
}
inline Word32 LShr(Word32 v, Word16 n, Flag* overflow);
inline Word32 LShl(Word32 v, Word16 n, Flag* overflow) {
  if (n <= 0) return LShr(v, static_cast<Word16>(n < -32 ? 32 : -n), overflow);
  for (; n > 0; --n) {
    if (v > 0x3fffffff) {
      Raise(overflow);
      return kMax32;
    }
    if (v < -0x40000000) {
      Raise(overflow);
      return kMin32;
    }
    v *= 2;
  }
  return v;
}
inline Word32 LShr(Word32 v, Word16 n, Flag* overflow) {
  if (n < 0) return LShl(v, static_cast<Word16>(n < -32 ? 32 : -n), overflow);
  if (n >= 31) return v < 0 ? -1 : 0;
  return v >> n;
}
inline Word16 Round(Word32 v, Flag* overflow) {
  return static_cast<Word16>(LAdd(v, 0x00008000, overflow) >> 16);
}
}  // namespace detail

// ---- 16-bit arithmetic ----------------------------------------------------
inline Word16 saturate(Word32 v) { return detail::Saturate(v, nullptr); }
inline Word16 add(Word16 a, Word16 b) { return detail::Saturate(static_cast<Word32>(a) + b, nullptr); }
inline Word16 sub(Word16 a, Word16 b) { return detail::Saturate(static_cast<Word32>(a) - b, nullptr); }
inline Word16 abs_s(Word16 a) { return a == kMin16 ? kMax16 : static_cast<Word16>(a < 0 ? -a : a); }
inline Word16 negate(Word16 a) { return a == kMin16 ? kMax16 : static_cast<Word16>(-a); }
inline Word16 shl(Word16 v, Word16 n) { return detail::Shl(v, n, nullptr); }
inline Word16 shr(Word16 v, Word16 n) { return detail::Shr(v, n, nullptr); }
// Shift right with rounding (the last bit shifted out is added).
inline Word16 shr_r(Word16 v, Word16 n) {
  if (n > 15) return 0;
  Word16 r = shr(v, n);
  if (n > 0 && (v & (1 << (n - 1))) != 0) ++r;
  return r;
}
// Fractional multiplication: (a * b) >> 15, saturated.
inline Word16 mult(Word16 a, Word16 b) { return detail::Saturate((static_cast<Word32>(a) * b) >> 15, nullptr); }
inline Word16 mult_r(Word16 a, Word16 b) {
  return detail::Saturate((static_cast<Word32>(a) * b + 0x4000) >> 15, nullptr);
}
inline Word16 extract_h(Word32 v) { return static_cast<Word16>(v >> 16); }
inline Word16 extract_l(Word32 v) { return static_cast<Word16>(v); }
inline Word16 round_fx(Word32 v) { return detail::Round(v, nullptr); }
// Left shifts that normalise a value (0 for 0; 15 and 31 for -1).
inline Word16 norm_s(Word16 v) {
  if (v == 0) return 0;
  if (v == -1) return 15;
  Word32 x = v < 0 ? ~v : v;
  Word16 n = 0;
  for (; x < 0x4000; ++n) x <<= 1;
  return n;
}
inline Word16 norm_l(Word32 v) {
  if (v == 0) return 0;
  if (v == -1) return 31;
  uint32_t x = static_cast<uint32_t>(v < 0 ? ~v : v);
  Word16 n = 0;
  for (; x < 0x40000000u; ++n) x <<= 1;
  return n;
}
// Fractional division n / d for 0 <= n <= d, d > 0, in 15 steps of restoring
// division (n == d gives 32767). Outside that domain it answers -1, a value no
// valid quotient has; no call site of the codecs reaches it.
inline Word16 div_s(Word16 n, Word16 d) {
  if (n < 0 || d <= 0 || n > d) return -1;
  if (n == 0) return 0;
  if (n == d) return kMax16;
  Word32 num = n;
  const Word32 den = d;
  Word16 q = 0;
  for (int i = 0; i < 15; ++i) {
    q = static_cast<Word16>(q << 1);
    num <<= 1;
    if (num >= den) {
      num -= den;
      q = add(q, 1);
    }
  }
  return q;
}

// ---- 32-bit arithmetic ----------------------------------------------------
inline Word32 L_add(Word32 a, Word32 b) { return detail::LAdd(a, b, nullptr); }
inline Word32 L_sub(Word32 a, Word32 b) { return detail::LSub(a, b, nullptr); }
inline Word32 L_negate(Word32 a) { return a == kMin32 ? kMax32 : -a; }
inline Word32 L_abs(Word32 a) { return a == kMin32 ? kMax32 : (a < 0 ? -a : a); }
// 16 x 16 fractional multiplication with a 32-bit result (the product doubled;
// -32768 x -32768 saturates to 2147483647).
inline Word32 L_mult(Word16 a, Word16 b) { return detail::LMult(a, b, nullptr); }
inline Word32 L_mac(Word32 acc, Word16 a, Word16 b) { return L_add(acc, L_mult(a, b)); }
inline Word32 L_msu(Word32 acc, Word16 a, Word16 b) { return L_sub(acc, L_mult(a, b)); }
inline Word32 L_shl(Word32 v, Word16 n) { return detail::LShl(v, n, nullptr); }
inline Word32 L_shr(Word32 v, Word16 n) { return detail::LShr(v, n, nullptr); }
inline Word32 L_shr_r(Word32 v, Word16 n) {
  if (n > 31) return 0;
  Word32 r = L_shr(v, n);
  if (n > 0 && (v & (Word32{1} << (n - 1))) != 0) ++r;
  return r;
}
inline Word32 L_deposit_h(Word16 v) { return static_cast<Word32>(static_cast<uint32_t>(static_cast<uint16_t>(v)) << 16); }
inline Word32 L_deposit_l(Word16 v) { return v; }

// ---- flag-setting variants ------------------------------------------------
inline Word32 L_add_o(Word32 a, Word32 b, Flag* overflow) { return detail::LAdd(a, b, overflow); }
inline Word32 L_sub_o(Word32 a, Word32 b, Flag* overflow) { return detail::LSub(a, b, overflow); }
inline Word32 L_mult_o(Word16 a, Word16 b, Flag* overflow) { return detail::LMult(a, b, overflow); }
inline Word32 L_mac_o(Word32 acc, Word16 a, Word16 b, Flag* overflow) {
  return detail::LAdd(acc, detail::LMult(a, b, overflow), overflow);
}
inline Word32 L_msu_o(Word32 acc, Word16 a, Word16 b, Flag* overflow) {
  return detail::LSub(acc, detail::LMult(a, b, overflow), overflow);
}
inline Word32 L_shl_o(Word32 v, Word16 n, Flag* overflow) { return detail::LShl(v, n, overflow); }
inline Word32 L_shr_o(Word32 v, Word16 n, Flag* overflow) { return detail::LShr(v, n, overflow); }
inline Word16 round_fx_o(Word32 v, Flag* overflow) { return detail::Round(v, overflow); }

// ---- double precision (a 32-bit value as a high and a 15-bit low part) ----
inline void L_Extract(Word32 v, Word16* hi, Word16* lo) {
  *hi = extract_h(v);
  *lo = extract_l(L_msu(L_shr(v, 1), *hi, 16384));
}
inline Word32 L_Comp(Word16 hi, Word16 lo) { return L_mac(L_deposit_h(hi), lo, 1); }
// (hi, lo) x n.
inline Word32 Mpy_32_16(Word16 hi, Word16 lo, Word16 n) { return L_mac(L_mult(hi, n), mult(lo, n), 1); }

// ---- 32 x 16 operators ----------------------------------------------------
// A 32-bit value times a 16-bit fraction.
inline Word32 L_mls(Word32 v, Word16 f) {
  Word32 t = (v & 0x0000ffff) * static_cast<Word32>(f);
  t = L_shr(t, 15);
  return L_mac(t, f, extract_h(v));
}
// Fractional division of two 32-bit values, 0 <= n, 0 < d: a 16-bit quotient
// (n >= d gives 32767; outside the domain -1, as div_s).
inline Word16 div_l(Word32 n, Word32 d) {
  if (n < 0 || d <= 0) return -1;
  if (n >= d) return kMax16;
  n = L_shr(n, 1);
  d = L_shr(d, 1);
  Word16 q = 0;
  for (int i = 0; i < 15; ++i) {
    q = shl(q, 1);
    n = L_shl(n, 1);
    if (n >= d) {
      n = L_sub(n, d);
      q = add(q, 1);
    }
  }
  return q;
}

}  // namespace basic_ops
}  // namespace media

#endif
