// The SSE2 members of the encoder's block-matching kernels: the same results
// as the plain members, sixteen samples at a time.
#include <emmintrin.h>

#include "avcenc/avcenc_internal.h"

namespace media {

namespace {

// Unaligned access is needed: callers read at r - 1, r and r + 1, which cannot all be 16-byte
// aligned.
inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Adds the two partial sums _mm_sad_epu8 keeps in the 64-bit halves. Over 16 rows each half
// reaches at most 16 * 8 * 255 = 32640, so 32 bits hold the total.
inline uint32_t Total(__m128i acc) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

uint32_t Sad16(const uint8_t* src, const uint8_t* ref, int stride) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < 16; ++y) acc = _mm_add_epi64(acc, _mm_sad_epu8(Load(src + 16 * y), Load(ref + y * stride)));
  return Total(acc);
}

// Scores the four whole-sample neighbours of ref in one pass, loading each source row once. The
// row above and below and the column on either side of the block must be readable.
void Sad16x4(const uint8_t* src, const uint8_t* ref, uint32_t* out, int stride) {
  __m128i down = _mm_setzero_si128(), right = down, up = down, left = down;
  for (int y = 0; y < 16; ++y) {
    const __m128i s = Load(src + 16 * y);
    const uint8_t* r = ref + y * stride;
    down = _mm_add_epi64(down, _mm_sad_epu8(s, Load(r + stride)));
    right = _mm_add_epi64(right, _mm_sad_epu8(s, Load(r + 1)));
    up = _mm_add_epi64(up, _mm_sad_epu8(s, Load(r - stride)));
    left = _mm_add_epi64(left, _mm_sad_epu8(s, Load(r - 1)));
  }
  out[0] = Total(down);
  out[1] = Total(right);
  out[2] = Total(up);
  out[3] = Total(left);
}

// All three blocks are packed, 16 bytes per row. The average rounds up (3 and 4 give 4), as in
// Avg16, so the score fits the block Avg16 writes.
uint32_t Sad16Avg(const uint8_t* src, const uint8_t* a, const uint8_t* b) {
  __m128i acc = _mm_setzero_si128();
  for (int i = 0; i < 256; i += 16)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(Load(src + i), _mm_avg_epu8(Load(a + i), Load(b + i))));
  return Total(acc);
}

// Six-tap half samples of 16 positions: e, f, g, h, i, j are the rows (or
// columns) at -2 .. +3 around each position, as 16 bytes each.
inline __m128i SixTap16(__m128i e, __m128i f, __m128i g, __m128i h, __m128i i, __m128i j) {
  const __m128i zero = _mm_setzero_si128(), five = _mm_set1_epi16(5), twenty = _mm_set1_epi16(20),
                round = _mm_set1_epi16(16);
  __m128i out[2];
  for (int half = 0; half < 2; ++half) {
    auto wide = [&](__m128i v) { return half ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero); };
    const __m128i outer = _mm_add_epi16(wide(e), wide(j));
    const __m128i inner = _mm_mullo_epi16(_mm_add_epi16(wide(g), wide(h)), twenty);
    const __m128i near = _mm_mullo_epi16(_mm_add_epi16(wide(f), wide(i)), five);
    // The weights 1, -5, 20, 20, -5, 1 keep sums within -2550 .. 10710, so signed 16 bits suffice.
    // Six samples of 100 give 3200 + 16, and 3216 >> 5 = 100.
    const __m128i sum = _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(outer, inner), near), round);
    out[half] = _mm_srai_epi16(sum, 5);
  }
  // Saturation clips to 0 .. 255: g = h = 255 among zeros gives 10216 >> 5 = 319, stored as 255.
  return _mm_packus_epi16(out[0], out[1]);
}

inline __m128i HalfRow(const uint8_t* p) {
  return SixTap16(Load(p - 2), Load(p - 1), Load(p), Load(p + 1), Load(p + 2), Load(p + 3));
}

// The left plane is the right one moved by a sample; together the taps read columns -3 .. 18 of
// each row.
void HalfH(const uint8_t* ref, uint8_t* left, uint8_t* right, int stride) {
  for (int y = 0; y < 16; ++y) {
    const uint8_t* r = ref + y * stride;
    Store(left + 16 * y, HalfRow(r - 1));
    Store(right + 16 * y, HalfRow(r));
  }
}

void HalfV(const uint8_t* ref, uint8_t* up, uint8_t* down, int stride) {
  // Rows -3 .. 18 around the block: row k of the window is ref row k - 3.
  __m128i w[6];
  for (int k = 0; k < 5; ++k) w[k] = Load(ref + (k - 3) * stride);
  for (int y = 0; y < 17; ++y) {
    // The half sample between rows y - 1 and y uses rows y - 3 .. y + 2.
    w[5] = Load(ref + (y + 2) * stride);
    const __m128i v = SixTap16(w[0], w[1], w[2], w[3], w[4], w[5]);
    // Row y of up is also row y - 1 of down, so 17 filtered rows fill both blocks.
    if (y < 16) Store(up + 16 * y, v);
    if (y > 0) Store(down + 16 * (y - 1), v);
    for (int k = 0; k < 5; ++k) w[k] = w[k + 1];
  }
}

void Copy16(const uint8_t* ref, uint8_t* out, int stride) {
  for (int y = 0; y < 16; ++y) Store(out + 16 * y, Load(ref + y * stride));
}

// Both inputs are loaded before the store at the same offset, so out may be a or b itself.
void Avg16(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 256; i += 16) Store(out + i, _mm_avg_epu8(Load(a + i), Load(b + i)));
}

void Put16(const uint8_t* block, uint8_t* dst, int stride) {
  for (int y = 0; y < 16; ++y) Store(dst + y * stride, Load(block + 16 * y));
}

}  // namespace

// Replaces these eight entries and leaves the rest of the table as it was.
void AvcEnc_FillMotionKernelsSse2(AvcEncKernelTable* t) {
  t->sad16 = Sad16;
  t->sad16x4 = Sad16x4;
  t->sad16Avg = Sad16Avg;
  t->halfH = HalfH;
  t->halfV = HalfV;
  t->copy16 = Copy16;
  t->avg16 = Avg16;
  t->put16 = Put16;
}

}  // namespace media
