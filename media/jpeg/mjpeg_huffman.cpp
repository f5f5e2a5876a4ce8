// Huffman tables of the MJPEG decoder: the default tables of T.81 Annex K,
// the decoding arrays built from BITS and HUFFVAL (T.81 Annex C and F.2.2.3)
// and the decoding of codes longer than the look-ahead; the Annex K tables
// (Huffman and scaled quantisation) for writers of JPEG headers.
#include <cstring>

#include "jpeg/mjpeg_bitreader.h"
#include "jpeg/mjpeg_context.h"

// Huffman tables reach an MjpegHuffTable as code counts per length plus the symbols in code order,
// either from the defaults installed here or from a DHT segment copied in by the marker parser.
// Both routes leave the built flag at 0, and MjpegDec_BuildHuffmanTables must then run before
// symbols are decoded. Building assigns the canonical codes and splits them: lengths up to 9 bits
// fill a direct look-up, while longer ones are found by MjpegDec_DecodeSymbolSlow through maxcode
// and valoffset. MjpegDec_BuildFastAc derives a further table that yields run, length and
// coefficient value in one step.
const uint8_t kMjpegZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

// Table K.3: luminance DC differences.
const uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
// Table K.4: chrominance DC differences.
const uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Shared by both DC tables, whose counts each add up to 12.
const uint8_t kDcVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Table K.5: luminance AC coefficients.
const uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
// The high nibble is the run of zeros and the low nibble the size of the coefficient: 16 runs
// times 10 sizes, plus 0x00 (end of block) and 0xF0 (sixteen zeros), make 162.
const uint8_t kAcLumaVals[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52,
    0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6,
    0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3,
    0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,
    0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};

// Table K.6: chrominance AC coefficients.
const uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChromaVals[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33,
    0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18,
    0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4,
    0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA,
    0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
    0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};

// Clearing the whole table also resets built and valid, so the decoding arrays are made afresh at
// the next build.
void Install(MjpegHuffTable* t, const uint8_t* bits, const uint8_t* vals, size_t count) {
  std::memset(t, 0, sizeof(*t));
  // Counts are indexed by code length 1 to 16; entry 0 stays unused.
  std::memcpy(t->bits + 1, bits, 16);
  std::memcpy(t->vals, vals, count);
  t->defined = 1;
}

// Tables K.1 and K.2 in natural order.
const uint8_t kLumaQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint8_t kChromaQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

uint8_t* WriteDht(uint8_t* p, uint8_t classAndId, const uint8_t* bits, const uint8_t* vals, size_t count) {
  // The length field counts itself but not the two marker bytes, so a DC segment holds 31 and
  // takes 33 bytes.
  const size_t length = 2 + 1 + 16 + count;
  *p++ = 0xFF;
  *p++ = 0xC4;
  *p++ = static_cast<uint8_t>(length >> 8);
  *p++ = static_cast<uint8_t>(length);
  *p++ = classAndId;
  std::memcpy(p, bits, 16);
  std::memcpy(p + 16, vals, count);
  return p + 16 + count;
}

}  // namespace

// Needs room for 432 bytes at out: two DC segments of 33 and two AC segments of 183. Returns the
// bytes written, or 0 for a null pointer.
uint32_t MJPEGDEC_WriteDefaultHuffmanTables(uint8_t* out) {
  if (!out) return 0;
  uint8_t* p = out;
  p = WriteDht(p, 0x00, kDcLumaBits, kDcVals, sizeof kDcVals);
  p = WriteDht(p, 0x01, kDcChromaBits, kDcVals, sizeof kDcVals);
  p = WriteDht(p, 0x10, kAcLumaBits, kAcLumaVals, sizeof kAcLumaVals);
  p = WriteDht(p, 0x11, kAcChromaBits, kAcChromaVals, sizeof kAcChromaVals);
  return static_cast<uint32_t>(p - out);
}

// Either output may be null. Quality 50 gives scale 100 and leaves the tables unchanged; quality
// 10 gives 500, so 16 becomes 80 and 99 is capped at 255.
void MJPEGDEC_ScaledQuantTables(int32_t quality, uint8_t* luma, uint8_t* chroma) {
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  const int32_t scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  for (int k = 0; k < 64; ++k) {
    // The source tables are in natural order but the output is in zig-zag order, as a DQT segment
    // stores it.
    const int natural = kMjpegZigzag[k];
    int32_t l = (kLumaQuant[natural] * scale + 50) / 100;
    int32_t c = (kChromaQuant[natural] * scale + 50) / 100;
    // At quality 100 the scale is 0, so the lower limit is what turns each entry into 1 instead of
    // an invalid 0.
    if (luma) luma[k] = static_cast<uint8_t>(l < 1 ? 1 : l > 255 ? 255 : l);
    if (chroma) chroma[k] = static_cast<uint8_t>(c < 1 ? 1 : c > 255 ? 255 : c);
  }
}

// Fills slots 0 and 1 of each class; slots 2 and 3 are left as they are.
void MjpegDec_InstallDefaultTables(MjpegDecContext* c) {
  Install(&c->dc[0], kDcLumaBits, kDcVals, sizeof(kDcVals));
  Install(&c->dc[1], kDcChromaBits, kDcVals, sizeof(kDcVals));
  Install(&c->ac[0], kAcLumaBits, kAcLumaVals, sizeof(kAcLumaVals));
  Install(&c->ac[1], kAcChromaBits, kAcChromaVals, sizeof(kAcChromaVals));
}

int MjpegDec_BuildHuffmanTable(MjpegHuffTable* t, int isDc) {
  // Set before the checks, so a refused table is not tried again until new data clears the flag;
  // valid tells the outcome.
  t->built = 1;
  t->valid = 0;
  std::memset(t->lookup, 0, sizeof(t->lookup));
  int count = 0;
  for (int len = 1; len <= 16; ++len) count += t->bits[len];
  if (count > 256) return -1;
  if (isDc) {
    // A DC category above 15 would ask for more extra bits than any
    // difference has.
    for (int i = 0; i < count; ++i) {
      if (t->vals[i] > 15) return -1;
    }
  }
  // Codes of one length are consecutive, and the next length starts at the following code doubled.
  // For the default luminance DC table, length 2 has code 0, so length 3 starts at 2 and its five
  // codes run to 6.
  int32_t code = 0;
  int index = 0;
  for (int len = 1; len <= 16; ++len) {
    int n = t->bits[len];
    if (n == 0) {
      // No code is as low as -1, so the comparison in MjpegDec_DecodeSymbolSlow passes over this
      // length.
      t->maxcode[len] = -1;
    } else {
      // Over-full tables, and tables that would use the all-ones code, are
      // refused before their codes are spread over the look-ahead (the next
      // code must still fit in len bits).
      if (code + n >= (1 << len)) return -1;
      // Added to a code of this length it gives the index in vals; in the example above, length 3
      // gets 1 - 2 = -1.
      t->valoffset[len] = index - code;
      t->maxcode[len] = code + n - 1;
      for (int i = 0; i < n; ++i, ++code, ++index) {
        if (len <= 9) {
          int shift = 9 - len;
          uint16_t entry = static_cast<uint16_t>((len << 8) | t->vals[index]);
          // Each 9-bit value that begins with this code gets the same entry, length in the high
          // byte and symbol in the low one. Code 2 of length 3 fills 128 to 191. Entries left at 0
          // mark prefixes without a code of up to 9 bits.
          for (int j = 0; j < (1 << shift); ++j) t->lookup[(code << shift) + j] = entry;
        }
      }
    }
    code <<= 1;
  }
  t->maxcode[17] = 0xFFFFF;
  t->valid = 1;
  return 0;
}

// One defined but invalid table fails the call, even if the coming scan does not refer to it.
int MjpegDec_BuildHuffmanTables(MjpegDecContext* c) {
  for (int i = 0; i < 4; ++i) {
    MjpegHuffTable* tables[2] = {&c->dc[i], &c->ac[i]};
    for (int kind = 0; kind < 2; ++kind) {
      MjpegHuffTable* t = tables[kind];
      if (!t->defined) continue;
      if (!t->built) MjpegDec_BuildHuffmanTable(t, kind == 0);
      if (!t->valid) return -1;
    }
  }
  return 0;
}

// Expects the next stream bit at bit 63 and a look-ahead that found no code, which is why it
// starts at 10 bits. Returns -1 without setting length when no code matches.
int MjpegDec_DecodeSymbolSlow(uint64_t bits, const MjpegHuffTable* t, int* length) {
  for (int len = 10; len <= 16; ++len) {
    int32_t code = static_cast<int32_t>(bits >> (64 - len));
    if (code <= t->maxcode[len]) {
      // In the default luminance AC table the 10-bit codes start at 1014 with index 23, so the
      // offset is -991 and code 1014 yields vals[23], 0x08.
      int32_t index = code + t->valoffset[len];
      if (index < 0 || index > 255) return -1;
      *length = len;
      return t->vals[index];
    }
  }
  return -1;
}

// Works from bits and vals alone and checks no code range, so the table must already have passed
// MjpegDec_BuildHuffmanTable. An entry of 0 means the symbol has to be decoded the ordinary way.
void MjpegDec_BuildFastAc(const MjpegHuffTable* t, int16_t* fast) {
  std::memset(fast, 0, sizeof(int16_t) << kMjpegFastAcBits);
  uint32_t code = 0;
  int index = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < t->bits[len]; ++i, ++code, ++index) {
      int run = t->vals[index] >> 4, size = t->vals[index] & 15;
      // Values up to 7 bits keep the entry within 16 bits.
      if (size == 0 || size > 7 || len + size > kMjpegFastAcBits) continue;
      int spare = kMjpegFastAcBits - len - size;
      for (uint32_t v = 0; v < (1u << size); ++v) {
        // Value in the high byte, run in bits 4 to 7, total bits consumed in the low nibble. Code
        // 00 with symbol 0x01 and value bit 1 gives 256 + 0 + 3 = 259.
        int16_t entry = static_cast<int16_t>(MjpegDec_Extend(v, size) * 256 + (run << 4) + len + size);
        // The index is the code, then the value bits, then spare bits that may take any value and
        // so repeat the entry.
        uint32_t first = ((code << size) | v) << spare;
        for (uint32_t e = 0; e < (1u << spare); ++e) fast[first + e] = entry;
      }
    }
    code <<= 1;
  }
}
