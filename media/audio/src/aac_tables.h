// Tables shared by the AAC decoder and encoder: sampling rates, scale-factor
// bands, Huffman codebooks, windows and the transform. Everything here is
// read-only once built; the tables are built on first use (thread-safe static
// initialisation) and never change afterwards.
#ifndef TANSOQ_AUDIO_AAC_TABLES_H
#define TANSOQ_AUDIO_AAC_TABLES_H

#include <cstdint>

namespace aac {

enum WindowSequence { kOnlyLong = 0, kLongStart = 1, kEightShort = 2, kLongStop = 3 };

enum BandType {
  kZeroBook = 0,
  kEscBook = 11,
  kNoiseBook = 13,
  kIntensityOutOfPhase = 14,
  kIntensityInPhase = 15
};

constexpr int kNumSampleRates = 12;
constexpr int kMaxBandsLong = 51;
constexpr int kMaxBandsShort = 15;

// Sampling frequency of index 0..11.
extern const uint32_t kSampleRates[kNumSampleRates];
// Index of the table nearest to a sampling rate (ranges of ISO/IEC 14496-3).
int SampleRateIndex(uint32_t rate);

// Scale-factor band offsets of one sampling-rate index: numBands + 1 entries
// ending at 1024 (long) or 128 (short).
struct BandTable {
  int numBands;
  const uint16_t* offsets;
};
const BandTable& LongBands(int rateIndex);
const BandTable& ShortBands(int rateIndex);

// Highest band TNS may cover, and highest band with prediction data, for
// Low Complexity streams.
int TnsMaxBandsLong(int rateIndex);
int TnsMaxBandsShort(int rateIndex);
int PredictorMaxBands(int rateIndex);

// One Huffman codebook: code word and length per index, plus a canonical
// decoding table (symbols sorted by code).
struct Codebook {
  int size;                 // number of indices
  const uint32_t* codes;    // code word per index (right-aligned)
  const uint8_t* bits;      // length per index
  // Canonical decoding: for each length L, codes of that length run from
  // firstCode[L] to firstCode[L] + count[L] - 1 and map to symbols
  // sorted[firstIndex[L] + (code - firstCode[L])].
  uint32_t firstCode[20];
  uint16_t count[20];
  uint16_t firstIndex[20];
  const uint16_t* sorted;
  int maxBits;
};

// Book 0 is the scale-factor codebook; books 1..11 are the spectral books.
const Codebook& GetCodebook(int book);

// Properties of the spectral books 1..11.
inline int BookDimension(int book) { return book < 5 ? 4 : 2; }
inline bool BookUnsigned(int book) { return book == 3 || book == 4 || book >= 7; }
// Largest absolute value a book codes directly (16 = escape for book 11).
int BookLargestValue(int book);
// Number of values per position (modulus of the index).
int BookModulus(int book);

// |q|^(4/3) for q in 0..8191.
const float* Pow43Table();

// Windows as floats: rising halves of the sine and Kaiser-Bessel-derived
// windows, 1024 entries (long) and 128 entries (short). shape 0 sine, 1 KBD.
const float* LongWindow(int shape);
const float* ShortWindow(int shape);

// The same windows as 16-bit fractions of 32767 (rounded).
const int16_t* LongWindow16(int shape);
const int16_t* ShortWindow16(int shape);

// Inverse MDCT of m = 1024 or 128 coefficients into 2m time samples, scaled
// as ISO/IEC 13818-7 defines (factor 2/N). work holds 2m floats.
void InverseMdct(const float* coeffs, int m, float* out, float* work);
// Forward MDCT of 2m samples into m coefficients, X[k] = 2 sum z[n] cos(...).
void ForwardMdct(const float* in, int m, float* coeffs, float* work);

}  // namespace aac

#endif
