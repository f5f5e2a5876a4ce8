// The bit reader and the variable-length code lookups of the MPEG-4 decoder.
#include "mpeg4/mpeg4_vlc.h"

#include "mpeg4/mpeg4_tables.h"

// Reads bits and builds the lookup tables that decode variable-length codes. This function serves
// peeks within eight bytes of the unit's end, where the inline reader's 64-bit load would run
// over. BuildAll expands each code list into a table indexed by the next bits of the stream, so
// one peek gives both symbol and length. Mpeg4_Vlc runs it once and hands out the shared set.
uint32_t Mpeg4_PeekBitsAtEnd(const Mpeg4BitReader* br, int n) {
  if (n <= 0) return 0;
  const size_t byte = br->pos >> 3;
  uint64_t w = 0;
  for (size_t i = 0; i < 5; ++i) {
    w = (w << 8) | (byte + i < br->size ? br->data[byte + i] : 0);
  }
  w <<= 24;  // 40 bits at the top of 64
  w <<= (br->pos & 7);
  // At most 7 of the 40 loaded bits are shifted out, which leaves 33. At pos 13 with n 4, loading
  // starts at byte 1, 5 bits are dropped and the shift is 60. The early return for n 0 avoids a
  // shift by 64, which is undefined.
  return static_cast<uint32_t>(w >> (64 - n));
}

namespace {

// Writes the symbol to every index that begins with the code; len must not exceed the table's
// bits. The 7-bit escape 0x3 in a 12-bit table fills entries 96 to 127 with 102 << 4 | 7.
void Fill(Mpeg4Vlc* vlc, uint32_t code, int len, uint16_t symbol) {
  const int shift = vlc->bits - len;
  const uint32_t first = code << shift;
  for (uint32_t i = 0; i < (1u << shift); ++i) {
    vlc->entry[first + i] = static_cast<uint16_t>((symbol << 4) | len);
  }
}

struct Code {
  uint16_t code;
  uint8_t len;
  uint16_t symbol;
};

void Build(Mpeg4Vlc* vlc, int bits, const Code* codes, int count) {
  vlc->bits = bits;
  // A zero entry means no such code, since a real one has a length of at least 1.
  for (auto& e : vlc->entry) e = 0;
  for (int i = 0; i < count; ++i) Fill(vlc, codes[i].code, codes[i].len, codes[i].symbol);
}

// Static storage starts at zero, which the maximum searches in BuildAll rely on.
Mpeg4VlcSet g_vlc;

void BuildAll() {
  // Texture: symbol = index into the table; the escape 0000011 is 102.
  for (int t = 0; t < 2; ++t) {
    const Mpeg4Code* table = t ? kMpeg4InterTcoef : kMpeg4IntraTcoef;
    Code codes[103];
    for (int i = 0; i < 102; ++i) codes[i] = {table[i].code, table[i].len, static_cast<uint16_t>(i)};
    codes[102] = {0x3, 7, 102};
    Build(t ? &g_vlc.interTcoef : &g_vlc.intraTcoef, 12, codes, 103);
    const Mpeg4Vlc& built = t ? g_vlc.interTcoef : g_vlc.intraTcoef;
    uint16_t* events = t ? g_vlc.interEvent : g_vlc.intraEvent;
    for (int i = 0; i < (1 << 12); ++i) {
      const uint16_t e = built.entry[i];
      const int symbol = e >> 4;
      if (!e || symbol == 102) {
        // The escape keeps only its length, 7, with level 0; an unused index gives 0.
        events[i] = e ? static_cast<uint16_t>(e & 15) : 0;
        continue;
      }
      const Mpeg4Code& c = table[symbol];
      // Length in bits 0 to 3, level in 4 to 8, run in 9 to 14, last in 15. Length 4, level 1, run
      // 2, last 0 gives 4 + 16 + 1024 = 1044.
      events[i] = static_cast<uint16_t>((e & 15) | c.level << 4 | c.run << 9 | c.last << 15);
    }
    for (int i = 0; i < 102; ++i) {
      const Mpeg4Code& c = table[i];
      auto& maxLevel = t ? g_vlc.interMaxLevel : g_vlc.intraMaxLevel;
      auto& maxRun = t ? g_vlc.interMaxRun : g_vlc.intraMaxRun;
      // MPEG-4's first two escape types extend a table event by these maxima.
      if (c.level > maxLevel[c.last][c.run]) maxLevel[c.last][c.run] = c.level;
      if (c.run > maxRun[c.last][c.level]) maxRun[c.last][c.level] = c.run;
    }
  }
  // I-VOP mcbpc: symbol = type << 2 | cbpc; stuffing is 0xff.
  static const Code kMcbpcI[] = {{1, 1, 3 << 2 | 0}, {1, 3, 3 << 2 | 1}, {2, 3, 3 << 2 | 2}, {3, 3, 3 << 2 | 3},
                                 {1, 4, 4 << 2 | 0}, {1, 6, 4 << 2 | 1}, {2, 6, 4 << 2 | 2}, {3, 6, 4 << 2 | 3},
                                 {1, 9, 0xff}};
  // Symbols reach at most 4 << 2 | 3 = 19, so 0xff cannot clash with one.
  Build(&g_vlc.mcbpcI, 9, kMcbpcI, 9);
  static const Code kMcbpcP[] = {
      {1, 1, 0 << 2 | 0}, {3, 4, 0 << 2 | 1}, {2, 4, 0 << 2 | 2}, {5, 6, 0 << 2 | 3}, {3, 3, 1 << 2 | 0},
      {7, 7, 1 << 2 | 1}, {6, 7, 1 << 2 | 2}, {5, 9, 1 << 2 | 3}, {2, 3, 2 << 2 | 0}, {5, 7, 2 << 2 | 1},
      {4, 7, 2 << 2 | 2}, {5, 8, 2 << 2 | 3}, {3, 5, 3 << 2 | 0}, {4, 8, 3 << 2 | 1}, {3, 8, 3 << 2 | 2},
      {3, 7, 3 << 2 | 3}, {4, 6, 4 << 2 | 0}, {4, 9, 4 << 2 | 1}, {3, 9, 4 << 2 | 2}, {2, 9, 4 << 2 | 3},
      {1, 9, 0xff}};
  Build(&g_vlc.mcbpcP, 9, kMcbpcP, 21);
  static const Code kCbpy[] = {{3, 4, 0},  {5, 5, 1},  {4, 5, 2},  {9, 4, 3},   {3, 5, 4},  {7, 4, 5},
                               {2, 6, 6},  {11, 4, 7}, {2, 5, 8},  {3, 6, 9},   {5, 4, 10}, {10, 4, 11},
                               {4, 4, 12}, {8, 4, 13}, {6, 4, 14}, {3, 2, 15}};
  // These are the intra patterns: 11 gives 15, all four luma blocks coded. The standard
  // complements them for inter macroblocks.
  Build(&g_vlc.cbpy, 6, kCbpy, 16);
  Code mv[33];
  for (int i = 0; i < 33; ++i) mv[i] = {kMpeg4MvCode[i][0], kMpeg4MvCode[i][1], static_cast<uint16_t>(i)};
  Build(&g_vlc.mv, 12, mv, 33);
  // dct_dc_size, luma and chroma.
  Code luma[13], chroma[13];
  luma[0] = {3, 3, 0};
  luma[1] = {3, 2, 1};
  luma[2] = {2, 2, 2};
  luma[3] = {2, 3, 3};
  // Size s is s - 2 zeros and a one: 001 for 4.
  for (int s = 4; s <= 12; ++s) luma[s] = {1, static_cast<uint8_t>(s - 1), static_cast<uint16_t>(s)};
  chroma[0] = {3, 2, 0};
  chroma[1] = {2, 2, 1};
  // One bit longer than luma, so size 12 needs all 12 index bits.
  for (int s = 2; s <= 12; ++s) chroma[s] = {1, static_cast<uint8_t>(s), static_cast<uint16_t>(s)};
  Build(&g_vlc.dcLuma, 12, luma, 13);
  Build(&g_vlc.dcChroma, 12, chroma, 13);
}

}  // namespace

const Mpeg4VlcSet& Mpeg4_Vlc() {
  // Built by the first caller (a thread-safe static, whose later checks are
  // one load: the texture loops ask for every code).
  static const bool built = (BuildAll(), true);
  (void)built;
  return g_vlc;
}

