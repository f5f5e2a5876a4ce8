// Shared parts of the G.722.1 codec: the type IV DCTs and the categorisation.
#include "audio/src/g7221_common.h"

#include <cstring>

#include "audio/src/basic_ops.h"

namespace media {
namespace g7221 {
namespace {

using namespace basic_ops;

// log2(320 / 10): the split stages that reduce the transform to 10-point cores.
constexpr int kSplitStages = 5;

// The 32 inner 10-point transforms of both directions.
void CoreTransforms(const int16_t* in, const int16_t (*core)[kCoreSize], int16_t* out) {
  for (int block = 0; block < kFrameSamples; block += kCoreSize) {
    for (int k = 0; k < kCoreSize; ++k) {
      Word32 sum = 0;
      for (int i = 0; i < kCoreSize; ++i) sum = L_mac(sum, in[block + i], core[i][k]);
      out[block + k] = round_fx(sum);
    }
  }
}

// The rotation stages after the cores: from sets of 20 samples up to the
// whole frame. The synthesis scales each product sum by two before rounding.
void Rotations(int16_t* a, int16_t* b, const CosMinusSin* const* tables, bool synthesis,
               int16_t* output) {
  int16_t* in = a;
  int16_t* out = b;
  for (int stage = kSplitStages - 1; stage >= 0; --stage) {
    const int span = kFrameSamples >> stage;
    const int sets = 1 << stage;
    int16_t* dst = stage == 0 ? output : out;
    const CosMinusSin* table = tables[kSplitStages - 1 - stage];
    for (int set = 0; set < sets; ++set) {
      const int16_t* low = in + set * span;
      const int16_t* high = low + span / 2;
      int16_t* outLow = dst + set * span;
      int16_t* outHigh = outLow + span;
      for (int p = 0; p < span / 4; ++p) {
        const int16_t lowEven = low[2 * p];
        const int16_t lowOdd = low[2 * p + 1];
        const int16_t highEven = high[2 * p];
        const int16_t highOdd = high[2 * p + 1];
        const CosMinusSin even = table[2 * p];
        const CosMinusSin odd = table[2 * p + 1];
        Word32 s0 = L_mac(L_mac(0, even.cosine, lowEven), negate(even.minusSine), highEven);
        Word32 s1 = L_mac(L_mac(0, even.minusSine, lowEven), even.cosine, highEven);
        Word32 s2 = L_mac(L_mac(0, odd.cosine, lowOdd), odd.minusSine, highOdd);
        Word32 s3 = L_mac(L_mac(0, odd.minusSine, lowOdd), negate(odd.cosine), highOdd);
        if (synthesis) {
          s0 = L_shl(s0, 1);
          s1 = L_shl(s1, 1);
          s2 = L_shl(s2, 1);
          s3 = L_shl(s3, 1);
        }
        *outLow++ = round_fx(s0);
        *--outHigh = round_fx(s1);
        *outLow++ = round_fx(s2);
        *--outHigh = round_fx(s3);
      }
    }
    int16_t* t = in;
    in = out;
    out = t;
  }
}

}  // namespace

void AnalysisDct(int16_t* windowed, int16_t* coefs) {
  int16_t a[kFrameSamples];
  int16_t b[kFrameSamples];
  for (int i = 0; i < kFrameSamples; ++i) windowed[i] = add(windowed[i], kAnalysisBias[i]);

  // Sum and difference butterflies, halving, down to sets of 10.
  const int16_t* in = windowed;
  int16_t* out = a;
  for (int stage = 0; stage < kSplitStages; ++stage) {
    const int span = kFrameSamples >> stage;
    const int sets = 1 << stage;
    for (int set = 0; set < sets; ++set) {
      int16_t* outLow = out + set * span;
      int16_t* outHigh = outLow + span;
      const int16_t* src = in + set * span;
      for (int p = 0; p < span / 2; ++p) {
        const Word32 lo = src[2 * p];
        const Word32 hi = src[2 * p + 1];
        *outLow++ = extract_l(L_shr(lo + hi, 1));
        *--outHigh = extract_l(L_shr(L_sub(lo, hi), 1));
      }
    }
    in = out;
    out = out == a ? b : a;
  }
  // 'in' holds the split data; the cores go to the other buffer.
  int16_t* split = const_cast<int16_t*>(in);
  int16_t* cores = split == a ? b : a;
  CoreTransforms(split, kAnalysisCore, cores);
  Rotations(cores, split, kAnalysisRotation, false, coefs);
}

void SynthesisDct(const int16_t* coefs, int16_t* samples) {
  int16_t a[kFrameSamples];
  int16_t b[kFrameSamples];
  const int16_t* in = coefs;
  int16_t* out = a;
  int dither = 0;
  for (int stage = 0; stage < kSplitStages; ++stage) {
    const int span = kFrameSamples >> stage;
    const int sets = 1 << stage;
    for (int set = 0; set < sets; ++set) {
      int16_t* outLow = out + set * span;
      int16_t* outHigh = outLow + span;
      const int16_t* src = in + set * span;
      for (int p = 0; p < span / 2; ++p) {
        const int16_t lo = src[2 * p];
        const int16_t hi = src[2 * p + 1];
        if (stage == 0) {
          // The first stage smears the rounding bias with a fixed dither.
          const Word16 d0 = add(lo, kSynthesisDither[dither++]);
          *outLow++ = extract_l(L_shr(L_add(d0, hi), 1));
          const Word16 d1 = add(lo, kSynthesisDither[dither++]);
          *--outHigh = extract_l(L_shr(L_add(d1, -static_cast<Word32>(hi)), 1));
        } else {
          *outLow++ = add(lo, hi);
          *--outHigh = add(lo, negate(hi));
        }
      }
    }
    in = out;
    out = out == a ? b : a;
  }
  int16_t* split = const_cast<int16_t*>(in);
  int16_t* cores = split == a ? b : a;
  CoreTransforms(split, kSynthesisCore, cores);
  Rotations(cores, split, kSynthesisRotation, true, samples);
  for (int i = 0; i < kFrameSamples; ++i) samples[i] = saturate(static_cast<Word32>(samples[i]) + kSynthesisBias[i]);
}

void Categorize(int available_bits, const int16_t* rms_index, int16_t* power_categories,
                int16_t* category_balances) {
  // Above 320 bits the categories spend more per region than the table says:
  // pretend to have fewer bits.
  Word16 bits = static_cast<Word16>(available_bits);
  if (bits > kFrameSamples) {
    bits = sub(bits, kFrameSamples);
    bits = extract_l(static_cast<Word32>(bits) * 5);
    bits = shr(bits, 3);
    bits = add(bits, kFrameSamples);
  }

  // Binary search for the largest offset whose categories still need at
  // least bits - 32 expected bits.
  Word16 offset = -32;
  Word16 delta = 32;
  do {
    const Word16 test = add(offset, delta);
    Word16 expected = 0;
    for (int r = 0; r < kRegions; ++r) {
      Word16 j = shr(sub(test, rms_index[r]), 1);
      if (j < 0) j = 0;
      if (j > kCategories - 1) j = kCategories - 1;
      expected = add(expected, kExpectedBits[j]);
    }
    if (expected >= sub(bits, 32)) offset = test;
    delta = shr(delta, 1);
  } while (delta > 0);

  for (int r = 0; r < kRegions; ++r) {
    Word16 j = shr(sub(offset, rms_index[r]), 1);
    if (j < 0) j = 0;
    if (j > kCategories - 1) j = kCategories - 1;
    power_categories[r] = j;
  }

  Word16 expected = 0;
  int16_t maxRate[kRegions];
  int16_t minRate[kRegions];
  for (int r = 0; r < kRegions; ++r) {
    expected = add(expected, kExpectedBits[power_categories[r]]);
    maxRate[r] = power_categories[r];
    minRate[r] = power_categories[r];
  }
  Word16 maxBits = expected;
  Word16 minBits = expected;
  int maxPointer = kControlPossibilities;
  int minPointer = kControlPossibilities;
  int16_t balances[2 * kControlPossibilities] = {};
  // When no region can move, the previous choice stands (as in the
  // Recommendation's search, whose indices persist across steps).
  int rawMinIndex = 0;
  int rawMaxIndex = 0;
  for (int step = 0; step < kControlPossibilities - 1; ++step) {
    if (sub(add(maxBits, minBits), shl(bits, 1)) <= 0) {
      // Give a region (lowest frequency first) a finer category.
      Word16 rawMin = 99;
      for (int r = 0; r < kRegions; ++r) {
        if (maxRate[r] > 0) {
          const Word16 v = sub(sub(offset, rms_index[r]), shl(maxRate[r], 1));
          if (v < rawMin) {
            rawMin = v;
            rawMinIndex = r;
          }
        }
      }
      const int chosen = rawMinIndex;
      balances[--maxPointer] = static_cast<int16_t>(chosen);
      if (maxRate[chosen] > 0) {
        maxBits = sub(maxBits, kExpectedBits[maxRate[chosen]]);
        maxRate[chosen] = sub(maxRate[chosen], 1);
        maxBits = add(maxBits, kExpectedBits[maxRate[chosen]]);
      }
    } else {
      // Give a region (highest frequency first) a coarser category.
      Word16 rawMax = -99;
      for (int r = kRegions - 1; r >= 0; --r) {
        if (minRate[r] < kCategories - 1) {
          const Word16 v = sub(sub(offset, rms_index[r]), shl(minRate[r], 1));
          if (v > rawMax) {
            rawMax = v;
            rawMaxIndex = r;
          }
        }
      }
      const int chosen = rawMaxIndex;
      balances[minPointer++] = static_cast<int16_t>(chosen);
      if (minRate[chosen] < kCategories - 1) {
        minBits = sub(minBits, kExpectedBits[minRate[chosen]]);
        minRate[chosen] = add(minRate[chosen], 1);
        minBits = add(minBits, kExpectedBits[minRate[chosen]]);
      }
    }
  }
  for (int r = 0; r < kRegions; ++r) power_categories[r] = maxRate[r];
  std::memcpy(category_balances, balances + maxPointer, sizeof(int16_t) * (kControlPossibilities - 1));
}

}  // namespace g7221
}  // namespace media
