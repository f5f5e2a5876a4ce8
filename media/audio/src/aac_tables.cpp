/*
 * Supplies the constant data and the transforms that AAC coding needs: band layouts per sampling
 * rate, Huffman books, window shapes, the q^(4/3) curve and an MDCT in both directions. Band
 * layouts and limits are constant arrays picked by the index that SampleRateIndex returns. The
 * larger tables are computed by constructors of function-local statics, so the first call to an
 * accessor pays for the build and later calls return the same storage. Both MDCT directions fold
 * or unfold around one shared DCT-IV, which runs a half-length complex FFT in work memory provided
 * by the caller.
 */
#include "audio/src/aac_tables.h"

#include "audio/src/bessel.h"

#include <algorithm>
#include <cmath>

namespace aac {

#include "audio/src/aac_huffman_data.inc"

const uint32_t kSampleRates[kNumSampleRates] = {96000, 88200, 64000, 48000, 44100, 32000,
                                                24000, 22050, 16000, 12000, 11025, 8000};

// Each limit lies between two neighbouring entries of kSampleRates, so an unlisted rate still maps
// to a nearby one: 44100 fails the test against 46008, passes 37565 and gives 4. The tests must
// stay in falling order because the first hit wins. There is no error result; a rate of 0 gives
// 11.
int SampleRateIndex(uint32_t rate) {
  if (rate > 92016) return 0;
  if (rate > 75131) return 1;
  if (rate > 55425) return 2;
  if (rate > 46008) return 3;
  if (rate > 37565) return 4;
  if (rate > 27712) return 5;
  if (rate > 23003) return 6;
  if (rate > 18782) return 7;
  if (rate > 13855) return 8;
  if (rate >= 11502) return 9;
  if (rate >= 9391) return 10;
  return 11;
}

namespace {

// Scale-factor band offsets, ISO/IEC 13818-7 Tables 8.4 to 8.12 (long) and
// the short-window tables, by sampling frequency.
const uint16_t kLong96[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,
                            56,  64,  72,  80,  88,  96,  108, 120, 132, 144, 156, 172, 188, 212,
                            240, 276, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960, 1024};
const uint16_t kLong64[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,
                            48,  52,  56,  64,  72,  80,  88,  100, 112, 124, 140, 156,
                            172, 192, 216, 240, 268, 304, 344, 384, 424, 464, 504, 544,
                            584, 624, 664, 704, 744, 784, 824, 864, 904, 944, 984, 1024};
const uint16_t kLong48[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,
                            64,  72,  80,  88,  96,  108, 120, 132, 144, 160, 176, 196, 216,
                            240, 264, 292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608,
                            640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
// Equal to kLong48 up to 928, then splits the last 96 lines into three bands. That makes 51 bands,
// the kMaxBandsLong limit.
const uint16_t kLong32[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,
                            64,  72,  80,  88,  96,  108, 120, 132, 144, 160, 176, 196, 216,
                            240, 264, 292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608,
                            640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 960, 992, 1024};
const uint16_t kLong24[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,
                            52,  60,  68,  76,  84,  92,  100, 108, 116, 124, 136, 148,
                            160, 172, 188, 204, 220, 240, 260, 284, 308, 336, 364, 396,
                            432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024};
const uint16_t kLong16[] = {0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,
                            88,  100, 112, 124, 136, 148, 160, 172, 184, 196, 212,
                            228, 244, 260, 280, 300, 320, 344, 368, 396, 424, 456,
                            492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024};
const uint16_t kLong8[] = {0,   12,  24,  36,  48,  60,  72,  84,  96,  108, 120, 132, 144, 156,
                           172, 188, 204, 220, 236, 252, 268, 288, 308, 328, 348, 372, 396, 420,
                           448, 476, 508, 544, 580, 620, 664, 712, 764, 820, 880, 944, 1024};

const uint16_t kShort96[] = {0, 4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128};
const uint16_t kShort48[] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};
const uint16_t kShort24[] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128};
const uint16_t kShort16[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128};
const uint16_t kShort8[] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 128};

// The arrays end with the closing offset, so the band count is the element count less one:
// kShort96 has 13 entries and 12 bands.
#define BANDS(t) {static_cast<int>(sizeof(t) / sizeof(t[0])) - 1, t}
const BandTable kLongTables[kNumSampleRates] = {
    BANDS(kLong96), BANDS(kLong96), BANDS(kLong64), BANDS(kLong48), BANDS(kLong48), BANDS(kLong32),
    BANDS(kLong24), BANDS(kLong24), BANDS(kLong16), BANDS(kLong16), BANDS(kLong16), BANDS(kLong8)};
const BandTable kShortTables[kNumSampleRates] = {
    BANDS(kShort96), BANDS(kShort96), BANDS(kShort96), BANDS(kShort48), BANDS(kShort48), BANDS(kShort48),
    BANDS(kShort24), BANDS(kShort24), BANDS(kShort16), BANDS(kShort16), BANDS(kShort16), BANDS(kShort8)};
#undef BANDS

// These limits count bands, not coefficients, and stay within the band count of the same index:
// index 5 allows 51, the full count of kLong32.
const uint8_t kTnsMaxLong[kNumSampleRates] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39};
const uint8_t kTnsMaxShort[kNumSampleRates] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14};
const uint8_t kPredMax[kNumSampleRates] = {33, 33, 38, 40, 40, 40, 41, 41, 37, 37, 37, 34};

// Owns the storage its books point into: cb.codes and cb.sorted refer to arrays in the same
// object. A copy would keep pointing at its source, so the set is built once in place and handed
// out by reference. The 289 is the size of the largest book, 17 x 17.
struct CodebookSet {
  Codebook books[12];
  uint32_t codes[12][289];
  uint16_t sorted[12][289];

  CodebookSet() {
    struct Raw {
      int size;
      const void* codes;
      bool wide;
      const uint8_t* bits;
    };
    // The position in this list is the book number. Book 0 has 32-bit code words and the others
    // 16-bit ones, so wide decides which type the void pointer is read as.
    const Raw raw[12] = {{121, kScaleFactorCodes, true, kScaleFactorBits}, {81, kCodes1, false, kBits1},
                         {81, kCodes2, false, kBits2},   {81, kCodes3, false, kBits3},
                         {81, kCodes4, false, kBits4},   {81, kCodes5, false, kBits5},
                         {81, kCodes6, false, kBits6},   {64, kCodes7, false, kBits7},
                         {64, kCodes8, false, kBits8},   {169, kCodes9, false, kBits9},
                         {169, kCodes10, false, kBits10}, {289, kCodes11, false, kBits11}};
    for (int b = 0; b < 12; ++b) {
      Codebook& cb = books[b];
      cb = Codebook{};
      cb.size = raw[b].size;
      cb.bits = raw[b].bits;
      for (int i = 0; i < cb.size; ++i) {
        codes[b][i] = raw[b].wide ? static_cast<const uint32_t*>(raw[b].codes)[i]
                                  : static_cast<const uint16_t*>(raw[b].codes)[i];
        sorted[b][i] = static_cast<uint16_t>(i);
      }
      cb.codes = codes[b];
      uint32_t* c = codes[b];
      const uint8_t* l = cb.bits;
      // Orders symbols by code length, then by code value. The comparison looks codes up by
      // symbol, so the whole codes row must be filled before sorting.
      std::sort(sorted[b], sorted[b] + cb.size, [&](uint16_t x, uint16_t y) {
        return l[x] != l[y] ? l[x] < l[y] : c[x] < c[y];
      });
      for (int i = 0; i < cb.size; ++i) {
        const int s = sorted[b][i];
        const int len = l[s];
        // The first symbol met of a length has the lowest code of that length. For binary codes 0,
        // 10 and 11, length 2 gets firstCode 2, firstIndex 1 and count 2, so code 11 is found at
        // sorted[1 + (3 - 2)]. This needs codes of one length to be consecutive, and lengths below
        // 20, the size of these arrays.
        if (cb.count[len] == 0) {
          cb.firstCode[len] = c[s];
          cb.firstIndex[len] = static_cast<uint16_t>(i);
        }
        ++cb.count[len];
        cb.maxBits = std::max(cb.maxBits, len);
      }
      cb.sorted = sorted[b];
    }
  }
};

const CodebookSet& Books() {
  static const CodebookSet set;
  return set;
}

// Rising half of the Kaiser-Bessel-derived window of length n (n/2 values).
void KbdWindow(double* out, int n, double alpha) {
  // kernel must hold half + 1 values, which limits n to 2048.
  const int half = n / 2;
  double kernel[1025];
  double total = 0.0;
  for (int i = 0; i <= half; ++i) {
    // Maps i = 0..half to r = -1..1, making the kernel symmetric about n/4. The max keeps rounding
    // from putting a negative value under the root.
    const double r = (i - n / 4.0) / (n / 4.0);
    kernel[i] = audio::BesselI0(M_PI * alpha * std::sqrt(std::max(0.0, 1.0 - r * r)));
    total += kernel[i];
  }
  double run = 0.0;
  for (int i = 0; i < half; ++i) {
    // total covers one kernel value more than run ever reaches, so the last output stays just
    // below 1. With the symmetric kernel, out[i]^2 + out[half-1-i]^2 = 1, which overlap-add needs
    // for reconstruction.
    run += kernel[i];
    out[i] = std::sqrt(run / total);
  }
}

struct WindowSet {
  float longWin[2][1024];
  float shortWin[2][128];
  int16_t longWin16[2][1024];
  int16_t shortWin16[2][128];

  WindowSet() {
    double kbdLong[1024], kbdShort[128];
    KbdWindow(kbdLong, 2048, 4.0);
    KbdWindow(kbdShort, 256, 6.0);
    for (int i = 0; i < 1024; ++i) {
      // The half-sample offset gives the sine the same property: the squares of entries i and 1023
      // - i add up to 1.
      const double s = std::sin(M_PI / 2048.0 * (i + 0.5));
      longWin[0][i] = static_cast<float>(s);
      longWin[1][i] = static_cast<float>(kbdLong[i]);
      // The factor is 32767 because the last sine value, about 0.9999997, times 32768 would round
      // to 32768 and not fit int16_t.
      longWin16[0][i] = static_cast<int16_t>(std::lround(s * 32767.0));
      longWin16[1][i] = static_cast<int16_t>(std::lround(kbdLong[i] * 32767.0));
    }
    for (int i = 0; i < 128; ++i) {
      const double s = std::sin(M_PI / 256.0 * (i + 0.5));
      shortWin[0][i] = static_cast<float>(s);
      shortWin[1][i] = static_cast<float>(kbdShort[i]);
      shortWin16[0][i] = static_cast<int16_t>(std::lround(s * 32767.0));
      shortWin16[1][i] = static_cast<int16_t>(std::lround(kbdShort[i] * 32767.0));
    }
  }
};

const WindowSet& Windows() {
  static const WindowSet set;
  return set;
}

struct PowTable {
  float v[8192];
  PowTable() {
    // Computed in double and rounded once to float; v[8] is 16.
    for (int i = 0; i < 8192; ++i) v[i] = static_cast<float>(std::pow(static_cast<double>(i), 4.0 / 3.0));
  }
};

// Twiddles of the DCT-IV by complex FFT for sizes 1024 and 128.
struct TransformTables {
  // FFT of size 512: twiddle exp(-2 pi i k / 512), k < 256; size 64 uses every 8th.
  float fftCos[256], fftSin[256];
  uint16_t rev512[512], rev64[64];
  // Pre/post twiddle exp(-i pi (k + 1/8) / M) for M = 1024 (512 values) and M = 128 (64).
  float twLongCos[512], twLongSin[512], twShortCos[64], twShortSin[64];

  // Mirrors the low bits of each index; n must be a power of two. For n = 64 six bits are used, so
  // 1 maps to 32 and 3 to 48.
  static void BitReverse(uint16_t* rev, int n) {
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    for (int i = 0; i < n; ++i) {
      int r = 0;
      for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      rev[i] = static_cast<uint16_t>(r);
    }
  }

  TransformTables() {
    for (int k = 0; k < 256; ++k) {
      fftCos[k] = static_cast<float>(std::cos(2.0 * M_PI * k / 512.0));
      fftSin[k] = static_cast<float>(-std::sin(2.0 * M_PI * k / 512.0));
    }
    BitReverse(rev512, 512);
    BitReverse(rev64, 64);
    for (int k = 0; k < 512; ++k) {
      // The 1/8 offset is applied both before and after the FFT. Together they supply the 1/4
      // shift the half-length method needs, so one table serves both passes.
      const double a = -M_PI * (k + 0.125) / 1024.0;
      twLongCos[k] = static_cast<float>(std::cos(a));
      twLongSin[k] = static_cast<float>(std::sin(a));
    }
    for (int k = 0; k < 64; ++k) {
      const double a = -M_PI * (k + 0.125) / 128.0;
      twShortCos[k] = static_cast<float>(std::cos(a));
      twShortSin[k] = static_cast<float>(std::sin(a));
    }
  }
};

const TransformTables& Transform() {
  static const TransformTables t;
  return t;
}

// In-place complex FFT (forward) of n = 512 or 64 points, re/im interleaved.
void Fft(float* z, int n, const TransformTables& t) {
  const uint16_t* rev = n == 512 ? t.rev512 : t.rev64;
  for (int i = 0; i < n; ++i) {
    const int r = rev[i];
    // Swaps each pair once; without this test the second visit would undo the swap.
    if (r > i) {
      std::swap(z[2 * i], z[2 * r]);
      std::swap(z[2 * i + 1], z[2 * r + 1]);
    }
  }
  for (int len = 2; len <= n; len <<= 1) {
    const int half = len >> 1;
    // The twiddles are stored for 512 points, so a stage of length len reads every (512 / len)th
    // one: a step of 8 for len 64.
    const int step = 512 / len;
    for (int base = 0; base < n; base += len) {
      for (int j = 0; j < half; ++j) {
        const float wr = t.fftCos[j * step], wi = t.fftSin[j * step];
        float* a = z + 2 * (base + j);
        float* b = z + 2 * (base + j + half);
        const float br = b[0] * wr - b[1] * wi;
        const float bi = b[0] * wi + b[1] * wr;
        // b is written first because both results need the old a.
        b[0] = a[0] - br;
        b[1] = a[1] - bi;
        a[0] += br;
        a[1] += bi;
      }
    }
  }
}

// DCT-IV of m = 1024 or 128 values: y[n] = sum x[k] cos(pi/m (n+1/2)(k+1/2)).
// work holds m floats.
void Dct4(const float* x, int m, float* y, float* work) {
  // m must be 1024 or 128, as other values would select the short tables. x is fully read before y
  // is written, so they may share memory, but work must be separate from both.
  const TransformTables& t = Transform();
  const int h = m / 2;
  const float* tc = m == 1024 ? t.twLongCos : t.twShortCos;
  const float* ts = m == 1024 ? t.twLongSin : t.twShortSin;
  for (int k = 0; k < h; ++k) {
    // Packs m real values into h complex ones, even positions rising as real parts and odd
    // positions falling as imaginary parts. For m = 1024, k = 1 takes x[2] and x[1021].
    const float re = x[2 * k], im = x[m - 1 - 2 * k];
    work[2 * k] = re * tc[k] - im * ts[k];
    work[2 * k + 1] = re * ts[k] + im * tc[k];
  }
  Fft(work, h, t);
  for (int n = 0; n < h; ++n) {
    const float re = work[2 * n], im = work[2 * n + 1];
    const float pr = re * tc[n] - im * ts[n];
    const float pi = re * ts[n] + im * tc[n];
    y[2 * n] = pr;
    y[m - 1 - 2 * n] = -pi;
  }
}

}  // namespace

// These lookups expect an index of 0 to 11, the range SampleRateIndex returns.
const BandTable& LongBands(int rateIndex) { return kLongTables[rateIndex]; }
const BandTable& ShortBands(int rateIndex) { return kShortTables[rateIndex]; }
int TnsMaxBandsLong(int rateIndex) { return kTnsMaxLong[rateIndex]; }
int TnsMaxBandsShort(int rateIndex) { return kTnsMaxShort[rateIndex]; }
int PredictorMaxBands(int rateIndex) { return kPredMax[rateIndex]; }

const Codebook& GetCodebook(int book) { return Books().books[book]; }

int BookLargestValue(int book) {
  static const int kLav[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 16};
  return kLav[book];
}

// Signed books have 2 x largest + 1 values per position, unsigned ones largest + 1: book 5 gives
// 9, book 7 gives 8. Raised to the book's dimension this equals its size, such as 3^4 = 81. The 0
// for book 0 must not be used as a divisor.
int BookModulus(int book) {
  static const int kMod[12] = {0, 3, 3, 3, 3, 9, 9, 8, 8, 13, 13, 17};
  return kMod[book];
}

const float* Pow43Table() {
  static const PowTable table;
  return table.v;
}

const float* LongWindow(int shape) { return Windows().longWin[shape & 1]; }
const float* ShortWindow(int shape) { return Windows().shortWin[shape & 1]; }
const int16_t* LongWindow16(int shape) { return Windows().longWin16[shape & 1]; }
const int16_t* ShortWindow16(int shape) { return Windows().shortWin16[shape & 1]; }

// Unfolds m DCT-IV values into 2m samples, odd-symmetric in the first half and even-symmetric in
// the second. This aliasing cancels when the caller windows and overlap-adds neighbouring blocks;
// no window is applied here.
void InverseMdct(const float* coeffs, int m, float* out, float* work) {
  float* u = work;            // m values
  float* scratch = work + m;  // m values
  Dct4(coeffs, m, u, scratch);
  const float scale = 1.0f / static_cast<float>(m);
  const int h = m / 2;
  // out[n] = u_ext[n + m/2] / m, with u_ext[j] = -u[2m-1-j] for m <= j < 2m
  // and -u[j-2m] for j >= 2m.
  for (int n = 0; n < h; ++n) out[n] = u[n + h] * scale;
  // Reads u backwards from u[m - 1] to u[0]; the next loop goes forward again from u[0] to u[h -
  // 1].
  for (int n = h; n < h + m; ++n) out[n] = -u[2 * m - 1 - (n + h)] * scale;
  for (int n = h + m; n < 2 * m; ++n) out[n] = -u[n + h - 2 * m] * scale;
}

void ForwardMdct(const float* in, int m, float* coeffs, float* work) {
  float* t = work;
  float* scratch = work + m;
  const int h = m / 2;
  // The second half of the input folds into t[0..h-1] and the first half into the rest. For m =
  // 128, t[0] = -in[192] - in[191] and t[64] = in[0] - in[127].
  for (int j = 0; j < h; ++j) t[j] = -in[3 * h + j] - in[3 * h - 1 - j];
  for (int j = h; j < m; ++j) t[j] = in[j - h] - in[3 * h - 1 - j];
  Dct4(t, m, coeffs, scratch);
  // Two DCT-IV passes scale by m / 2, so this 2 and the 1 / m in InverseMdct give a forward and
  // inverse pair unit gain.
  for (int k = 0; k < m; ++k) coeffs[k] *= 2.0f;
}

}  // namespace aac
