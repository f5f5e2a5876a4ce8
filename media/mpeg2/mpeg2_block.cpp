// The MPEG-2 decoder's variable-length codes (macroblock addressing, types,
// coded block patterns, motion codes, DC sizes and the two DCT coefficient
// tables) and the decoding and inverse quantisation of one 8x8 block.
#include <cstring>
#include <memory>

#include "mpeg2/mpeg2_internal.h"

namespace mpeg2 {

namespace {

struct Code {
  const char* bits;  // '0' and '1'; spaces are ignored
  int16_t value;
};

// A direct lookup over maxLen bits: value and length per bit pattern, length
// 0 for patterns that start no code.
template <int kMaxLen>
struct Lookup {
  int16_t value[1 << kMaxLen];
  uint8_t length[1 << kMaxLen];

  template <size_t N>
  explicit Lookup(const Code (&codes)[N]) {
    std::memset(length, 0, sizeof(length));
    std::memset(value, 0, sizeof(value));
    for (const Code& code : codes) {
      uint32_t pattern = 0;
      int len = 0;
      for (const char* p = code.bits; *p; ++p) {
        if (*p == ' ') continue;
        pattern = pattern << 1 | static_cast<uint32_t>(*p == '1');
        ++len;
      }
      const int free = kMaxLen - len;
      for (uint32_t tail = 0; tail < (1u << free); ++tail) {
        const uint32_t index = pattern << free | tail;
        value[index] = code.value;
        length[index] = static_cast<uint8_t>(len);
      }
    }
  }
  // The code at the reader: its value, or fallback (nothing consumed) for an
  // invalid pattern.
  int32_t Read(Context* c, int32_t fallback) const {
    const uint32_t index = ShowBits(c, kMaxLen);
    if (!length[index]) return fallback;
    SkipBits(c, length[index]);
    return value[index];
  }
};

// A long table with a small first level: the codes of up to kShort bits are
// found in a table of 2^kShort packed entries (value << 8 | length, 0 where
// a longer or no code starts), which stays in the first-level cache; the
// rare longer codes and invalid patterns fall back to the whole table.
template <int kMaxLen, int kShort>
struct TwoLevel {
  Lookup<kMaxLen> full;
  int32_t fast[1 << kShort];

  template <size_t N>
  explicit TwoLevel(const Code (&codes)[N]) : full(codes) { Index(); }
  void Index() {
    constexpr int kTail = kMaxLen - kShort;
    for (uint32_t p = 0; p < (1u << kShort); ++p) {
      const uint32_t at = p << kTail;
      const int len = full.length[at];
      fast[p] = len && len <= kShort ? (int32_t{full.value[at]} * 256) | len : 0;
    }
  }
  // The value and length of the code at index (kMaxLen bits of the reader).
  inline int32_t Entry(uint32_t index) const {
    const int32_t e = fast[index >> (kMaxLen - kShort)];
    if (e) return e;
    return (int32_t{full.value[index]} * 256) | full.length[index];
  }
};

constexpr int16_t kEscape33 = 100, kStuffing = 101;

const Code kAddressCodes[] = {
    {"1", 1},           {"011", 2},         {"010", 3},         {"0011", 4},        {"0010", 5},
    {"0001 1", 6},      {"0001 0", 7},      {"0000 111", 8},    {"0000 110", 9},    {"0000 1011", 10},
    {"0000 1010", 11},  {"0000 1001", 12},  {"0000 1000", 13},  {"0000 0111", 14},  {"0000 0110", 15},
    {"0000 0101 11", 16}, {"0000 0101 10", 17}, {"0000 0101 01", 18}, {"0000 0101 00", 19},
    {"0000 0100 11", 20}, {"0000 0100 10", 21}, {"0000 0100 011", 22}, {"0000 0100 010", 23},
    {"0000 0100 001", 24}, {"0000 0100 000", 25}, {"0000 0011 111", 26}, {"0000 0011 110", 27},
    {"0000 0011 101", 28}, {"0000 0011 100", 29}, {"0000 0011 011", 30}, {"0000 0011 010", 31},
    {"0000 0011 001", 32}, {"0000 0011 000", 33}, {"0000 0001 000", kEscape33},
    {"0000 0001 111", kStuffing},
};

const Code kTypeI[] = {{"1", kMbIntra}, {"01", kMbIntra | kMbQuant}};
const Code kTypeP[] = {
    {"1", kMbForward | kMbPattern},
    {"01", kMbPattern},
    {"001", kMbForward},
    {"0001 1", kMbIntra},
    {"0001 0", kMbQuant | kMbForward | kMbPattern},
    {"0000 1", kMbQuant | kMbPattern},
    {"0000 01", kMbQuant | kMbIntra},
};
const Code kTypeB[] = {
    {"10", kMbForward | kMbBackward},
    {"11", kMbForward | kMbBackward | kMbPattern},
    {"010", kMbBackward},
    {"011", kMbBackward | kMbPattern},
    {"0010", kMbForward},
    {"0011", kMbForward | kMbPattern},
    {"0001 1", kMbIntra},
    {"0001 0", kMbQuant | kMbForward | kMbBackward | kMbPattern},
    {"0000 11", kMbQuant | kMbForward | kMbPattern},
    {"0000 10", kMbQuant | kMbBackward | kMbPattern},
    {"0000 01", kMbQuant | kMbIntra},
};

const Code kCbpCodes[] = {
    {"111", 60},        {"1101", 4},        {"1100", 8},        {"1011", 16},       {"1010", 32},
    {"1001 1", 12},     {"1001 0", 48},     {"1000 1", 20},     {"1000 0", 40},     {"0111 1", 28},
    {"0111 0", 44},     {"0110 1", 52},     {"0110 0", 56},     {"0101 1", 1},      {"0101 0", 61},
    {"0100 1", 2},      {"0100 0", 62},     {"0011 11", 24},    {"0011 10", 36},    {"0011 01", 3},
    {"0011 00", 63},    {"0010 111", 5},    {"0010 110", 9},    {"0010 101", 17},   {"0010 100", 33},
    {"0010 011", 6},    {"0010 010", 10},   {"0010 001", 18},   {"0010 000", 34},   {"0001 1111", 7},
    {"0001 1110", 11},  {"0001 1101", 19},  {"0001 1100", 35},  {"0001 1011", 13},  {"0001 1010", 49},
    {"0001 1001", 21},  {"0001 1000", 41},  {"0001 0111", 14},  {"0001 0110", 50},  {"0001 0101", 22},
    {"0001 0100", 42},  {"0001 0011", 15},  {"0001 0010", 51},  {"0001 0001", 23},  {"0001 0000", 43},
    {"0000 1111", 25},  {"0000 1110", 37},  {"0000 1101", 26},  {"0000 1100", 38},  {"0000 1011", 29},
    {"0000 1010", 45},  {"0000 1001", 53},  {"0000 1000", 57},  {"0000 0111", 30},  {"0000 0110", 46},
    {"0000 0101", 54},  {"0000 0100", 58},  {"0000 0011 1", 31}, {"0000 0011 0", 47}, {"0000 0010 1", 55},
    {"0000 0010 0", 59}, {"0000 0001 1", 27}, {"0000 0001 0", 39}, {"0000 0000 1", 0},
};

// Motion codes without their sign bit.
const Code kMotionCodes[] = {
    {"1", 0},           {"01", 1},          {"001", 2},         {"0001", 3},        {"0000 11", 4},
    {"0000 101", 5},    {"0000 100", 6},    {"0000 011", 7},    {"0000 0101 1", 8}, {"0000 0101 0", 9},
    {"0000 0100 1", 10}, {"0000 0100 01", 11}, {"0000 0100 00", 12}, {"0000 0011 11", 13},
    {"0000 0011 10", 14}, {"0000 0011 01", 15}, {"0000 0011 00", 16},
};

const Code kDcLuma[] = {
    {"100", 0},  {"00", 1},  {"01", 2},  {"101", 3},  {"110", 4},  {"1110", 5},  {"1111 0", 6},
    {"1111 10", 7}, {"1111 110", 8}, {"1111 1110", 9}, {"1111 1111 0", 10}, {"1111 1111 1", 11},
};
const Code kDcChroma[] = {
    {"00", 0},  {"01", 1},  {"10", 2},  {"110", 3},  {"1110", 4},  {"1111 0", 5},  {"1111 10", 6},
    {"1111 110", 7}, {"1111 1110", 8}, {"1111 1111 0", 9}, {"1111 1111 10", 10}, {"1111 1111 11", 11},
};

// DCT coefficient codes without their sign bit: run << 8 | level.
constexpr int16_t kEob = -1, kEscape = -2;
#define RL(r, l) static_cast<int16_t>((r) << 8 | (l))

// The codes of 11 bits and more, which both tables share.
#define LONG_CODES                                                                                              \
  {"0000 0001 0011", RL(0, 10)}, {"0000 0001 0000", RL(0, 11)}, {"0000 0001 1100", RL(3, 3)},                   \
  {"0000 0001 0010", RL(4, 3)}, {"0000 0001 1110", RL(6, 2)}, {"0000 0001 0101", RL(7, 2)},                     \
  {"0000 0001 0001", RL(8, 2)}, {"0000 0001 1111", RL(17, 1)}, {"0000 0001 1010", RL(18, 1)},                   \
  {"0000 0001 1001", RL(19, 1)}, {"0000 0001 0111", RL(20, 1)}, {"0000 0001 0110", RL(21, 1)},                  \
  {"0000 0000 1011 0", RL(1, 6)}, {"0000 0000 1010 1", RL(1, 7)}, {"0000 0000 1010 0", RL(2, 5)},               \
  {"0000 0000 1001 1", RL(3, 4)}, {"0000 0000 1001 0", RL(5, 3)}, {"0000 0000 1000 1", RL(9, 2)},               \
  {"0000 0000 1000 0", RL(10, 2)}, {"0000 0000 1111 1", RL(22, 1)}, {"0000 0000 1111 0", RL(23, 1)},            \
  {"0000 0000 1110 1", RL(24, 1)}, {"0000 0000 1110 0", RL(25, 1)}, {"0000 0000 1101 1", RL(26, 1)},            \
  {"0000 0000 0111 11", RL(0, 16)}, {"0000 0000 0111 10", RL(0, 17)}, {"0000 0000 0111 01", RL(0, 18)},         \
  {"0000 0000 0111 00", RL(0, 19)}, {"0000 0000 0110 11", RL(0, 20)}, {"0000 0000 0110 10", RL(0, 21)},         \
  {"0000 0000 0110 01", RL(0, 22)}, {"0000 0000 0110 00", RL(0, 23)}, {"0000 0000 0101 11", RL(0, 24)},         \
  {"0000 0000 0101 10", RL(0, 25)}, {"0000 0000 0101 01", RL(0, 26)}, {"0000 0000 0101 00", RL(0, 27)},         \
  {"0000 0000 0100 11", RL(0, 28)}, {"0000 0000 0100 10", RL(0, 29)}, {"0000 0000 0100 01", RL(0, 30)},         \
  {"0000 0000 0100 00", RL(0, 31)}, {"0000 0000 0011 000", RL(0, 32)}, {"0000 0000 0010 111", RL(0, 33)},       \
  {"0000 0000 0010 110", RL(0, 34)}, {"0000 0000 0010 101", RL(0, 35)}, {"0000 0000 0010 100", RL(0, 36)},      \
  {"0000 0000 0010 011", RL(0, 37)}, {"0000 0000 0010 010", RL(0, 38)}, {"0000 0000 0010 001", RL(0, 39)},      \
  {"0000 0000 0010 000", RL(0, 40)}, {"0000 0000 0011 111", RL(1, 8)}, {"0000 0000 0011 110", RL(1, 9)},        \
  {"0000 0000 0011 101", RL(1, 10)}, {"0000 0000 0011 100", RL(1, 11)}, {"0000 0000 0011 011", RL(1, 12)},      \
  {"0000 0000 0011 010", RL(1, 13)}, {"0000 0000 0011 001", RL(1, 14)}, {"0000 0000 0001 0011", RL(1, 15)},     \
  {"0000 0000 0001 0010", RL(1, 16)}, {"0000 0000 0001 0001", RL(1, 17)}, {"0000 0000 0001 0000", RL(1, 18)},   \
  {"0000 0000 0001 0100", RL(6, 3)}, {"0000 0000 0001 1010", RL(11, 2)}, {"0000 0000 0001 1001", RL(12, 2)},    \
  {"0000 0000 0001 1000", RL(13, 2)}, {"0000 0000 0001 0111", RL(14, 2)}, {"0000 0000 0001 0110", RL(15, 2)},   \
  {"0000 0000 0001 0101", RL(16, 2)}, {"0000 0000 0001 1111", RL(27, 1)}, {"0000 0000 0001 1110", RL(28, 1)},   \
  {"0000 0000 0001 1101", RL(29, 1)}, {"0000 0000 0001 1100", RL(30, 1)}, {"0000 0000 0001 1011", RL(31, 1)}

const Code kDctZero[] = {
    {"10", kEob},  {"11", RL(0, 1)},  {"011", RL(1, 1)},  {"0100", RL(0, 2)},  {"0101", RL(2, 1)},
    {"0010 1", RL(0, 3)},  {"0011 1", RL(3, 1)},  {"0011 0", RL(4, 1)},  {"0001 10", RL(1, 2)},
    {"0001 11", RL(5, 1)},  {"0001 01", RL(6, 1)},  {"0001 00", RL(7, 1)},  {"0000 110", RL(0, 4)},
    {"0000 100", RL(2, 2)},  {"0000 111", RL(8, 1)},  {"0000 101", RL(9, 1)},  {"0000 01", kEscape},
    {"0010 0110", RL(0, 5)},  {"0010 0001", RL(0, 6)},  {"0010 0101", RL(1, 3)},  {"0010 0100", RL(3, 2)},
    {"0010 0111", RL(10, 1)},  {"0010 0011", RL(11, 1)},  {"0010 0010", RL(12, 1)},  {"0010 0000", RL(13, 1)},
    {"0000 0010 10", RL(0, 7)},  {"0000 0011 00", RL(1, 4)},  {"0000 0010 11", RL(2, 3)},
    {"0000 0011 11", RL(4, 2)},  {"0000 0010 01", RL(5, 2)},  {"0000 0011 10", RL(14, 1)},
    {"0000 0011 01", RL(15, 1)},  {"0000 0010 00", RL(16, 1)},  {"0000 0001 1101", RL(0, 8)},
    {"0000 0001 1000", RL(0, 9)},  {"0000 0001 1011", RL(1, 5)},  {"0000 0001 0100", RL(2, 4)},
    {"0000 0000 1101 0", RL(0, 12)},  {"0000 0000 1100 1", RL(0, 13)},  {"0000 0000 1100 0", RL(0, 14)},
    {"0000 0000 1011 1", RL(0, 15)},
    LONG_CODES,
};

const Code kDctOne[] = {
    {"0110", kEob},  {"10", RL(0, 1)},  {"010", RL(1, 1)},  {"110", RL(0, 2)},  {"0010 1", RL(2, 1)},
    {"0111", RL(0, 3)},  {"0011 1", RL(3, 1)},  {"0001 10", RL(4, 1)},  {"0011 0", RL(1, 2)},
    {"0001 11", RL(5, 1)},  {"0000 110", RL(6, 1)},  {"0000 100", RL(7, 1)},  {"1110 0", RL(0, 4)},
    {"0000 111", RL(2, 2)},  {"0000 101", RL(8, 1)},  {"1111 000", RL(9, 1)},  {"0000 01", kEscape},
    {"1110 1", RL(0, 5)},  {"0001 01", RL(0, 6)},  {"1111 001", RL(1, 3)},  {"0010 0110", RL(3, 2)},
    {"1111 010", RL(10, 1)},  {"0010 0001", RL(11, 1)},  {"0010 0101", RL(12, 1)},  {"0010 0100", RL(13, 1)},
    {"0001 00", RL(0, 7)},  {"0010 0111", RL(1, 4)},  {"1111 1100", RL(2, 3)},  {"1111 1101", RL(4, 2)},
    {"0000 0010 0", RL(5, 2)},  {"0000 0010 1", RL(14, 1)},  {"0000 0011 1", RL(15, 1)},
    {"0000 0011 01", RL(16, 1)},  {"1111 011", RL(0, 8)},  {"1111 100", RL(0, 9)},  {"0010 0011", RL(0, 10)},
    {"0010 0010", RL(0, 11)},  {"0010 0000", RL(1, 5)},  {"0000 0011 00", RL(2, 4)},  {"1111 1010", RL(0, 12)},
    {"1111 1011", RL(0, 13)},  {"1111 1110", RL(0, 14)},  {"1111 1111", RL(0, 15)},
    // Table one keeps the long codes of table zero except (0, 10) and
    // (0, 11), which it codes short.
    {"0000 0001 1100", RL(3, 3)}, {"0000 0001 0010", RL(4, 3)}, {"0000 0001 1110", RL(6, 2)},
    {"0000 0001 0101", RL(7, 2)}, {"0000 0001 0001", RL(8, 2)}, {"0000 0001 1111", RL(17, 1)},
    {"0000 0001 1010", RL(18, 1)}, {"0000 0001 1001", RL(19, 1)}, {"0000 0001 0111", RL(20, 1)},
    {"0000 0001 0110", RL(21, 1)},
};

// The shared long codes of table one (from 13 bits on).
const Code kDctOneLong[] = {LONG_CODES};

#undef LONG_CODES
#undef RL

// The coefficient tables: every code of up to 10 bits in the first level.
using DctTable = TwoLevel<16, 10>;

struct Tables {
  Lookup<11> address{kAddressCodes};
  Lookup<2> typeI{kTypeI};
  Lookup<6> typeP{kTypeP};
  Lookup<6> typeB{kTypeB};
  Lookup<9> cbp{kCbpCodes};
  Lookup<10> motion{kMotionCodes};
  Lookup<9> dcLuma{kDcLuma};
  Lookup<10> dcChroma{kDcChroma};
  DctTable dctZero{kDctZero};
  DctTable dctOne{kDctOne};
  Tables() {
    // Table one takes the long codes of 13 bits and more from table zero.
    const auto shared = std::make_unique<Lookup<16>>(kDctOneLong);
    for (uint32_t i = 0; i < (1u << 16); ++i) {
      if (shared->length[i] >= 13) {
        dctOne.full.value[i] = shared->value[i];
        dctOne.full.length[i] = shared->length[i];
      }
    }
    dctOne.Index();
  }
};

const Tables& T() {
  static const Tables* tables = new Tables;
  return *tables;
}

}  // namespace

int32_t VlcAddressIncrement(Context* c) {
  int32_t total = 0;
  for (;;) {
    const int32_t v = T().address.Read(c, -1);
    if (v < 0) return kSliceEnd;
    if (v == kStuffing) continue;
    if (v == kEscape33) {
      total += 33;
      continue;
    }
    return total + v;
  }
}

int32_t VlcMacroblockType(Context* c) {
  switch (c->pictureCodingType) {
    case 1: return T().typeI.Read(c, -1);
    case 2: return T().typeP.Read(c, -1);
    case 3: return T().typeB.Read(c, -1);
    default: return -1;
  }
}

int32_t VlcCodedBlockPattern(Context* c) { return T().cbp.Read(c, 0); }

int32_t VlcMotionCode(Context* c) {
  // A pattern that is no code reads as 0 and consumes nothing.
  const Lookup<10>& motion = T().motion;
  const uint32_t index = ShowBits(c, 10);
  const int len = motion.length[index];
  if (!len) return 0;
  const int32_t v = motion.value[index];
  if (v == 0) {
    SkipBits(c, len);
    return 0;
  }
  // The sign bit behind the code is in the cache (a refill leaves at least
  // 25 bits, or the rest of the input with zeros behind it): one skip for
  // both.
  const bool negative = ((c->cache << len) >> 31) != 0;
  SkipBits(c, len + 1);
  return negative ? -v : v;
}

int32_t VlcDmVector(Context* c) {
  if (!GetBit(c)) return 0;
  return GetBit(c) ? -1 : 1;
}

namespace {

int32_t DcDifferential(Context* c, int component) {
  const int32_t size = component == 0 ? T().dcLuma.Read(c, 0) : T().dcChroma.Read(c, 0);
  if (size == 0) return 0;
  const int32_t v = static_cast<int32_t>(GetBits(c, size));
  return (v >> (size - 1)) ? v : v - ((1 << size) - 1);
}

// Reads the next coefficient code: false at the end of the block; run,
// magnitude and sign (0, or -1 for a negative level) otherwise. The sign bit that follows a table code is
// taken from the cache with the code (a refill leaves at least 33 bits, or
// the whole rest of the input with zeros behind it), so both go in one skip.
inline bool NextCoefficient(BitCursor* c, const DctTable& table, int32_t* run, int32_t* magnitude,
                            int32_t* sign) {
  const int32_t entry = table.Entry(ShowBits(c, 16));
  const int32_t v = entry >> 8;
  const int len = entry & 0xFF;
  if (!len) {
    // Not a code: treat it as the end of the block; the slice ends at the
    // next invalid macroblock code.
    *run = 64;
    *magnitude = 0;
    *sign = 0;
    return true;
  }
  if (v == kEob) {
    SkipBits(c, len);
    return false;
  }
  if (v == kEscape) {
    SkipBits(c, len);
    *run = static_cast<int32_t>(GetBits(c, 6));
    int32_t l = static_cast<int32_t>(GetBits(c, 12));
    if (l & 0x800) l -= 4096;
    *sign = l < 0 ? -1 : 0;
    *magnitude = l < 0 ? -l : l;
    return true;
  }
  *sign = -static_cast<int32_t>((c->cache << len) >> 63);
  SkipBits(c, len + 1);
  *run = v >> 8;
  *magnitude = v & 0xFF;
  return true;
}

// The weights of kind k (0 intra, 1 non-intra) for the current quantiser
// scale, made when the scale changed.
inline const int32_t* Weights(Context* c, int k) {
  const int32_t q = c->quantiserScale;
  if (c->weightQ[k] != q) {
    const uint8_t* matrix = k ? c->nonIntraMatrix : c->intraMatrix;
    for (int i = 0; i < 64; ++i) c->weights[k][i] = matrix[c->scan[i]] * q;
    c->weightQ[k] = q;
  }
  return c->weights[k];
}

// The magnitude limited to 2047, with the sign (0 or -1) applied without a
// branch: the signs of a block are random.
inline int32_t Saturate(int32_t magnitude, int32_t sign) {
  if (magnitude > 2047) magnitude = 2047;
  return (magnitude ^ sign) - sign;
}

}  // namespace

void IntraBlock(Context* c, int component, int32_t* dcPred, int16_t* block) {
  // Damaged streams can walk the predictor far out; it is kept within what
  // any saturated DC needs, which changes nothing for valid streams.
  int32_t pred = *dcPred + DcDifferential(c, component);
  pred = pred < -65536 ? -65536 : pred > 65536 ? 65536 : pred;
  *dcPred = pred;
  int32_t dc = pred * (1 << (3 - c->intraDcPrecision));
  dc = dc < -2048 ? -2048 : dc > 2047 ? 2047 : dc;
  block[0] = static_cast<int16_t>(dc);
  int32_t sum = dc;
  const DctTable& table = c->intraVlcFormat ? T().dctOne : T().dctZero;
  const uint8_t* scan = c->scan;
  const int32_t* weight = Weights(c, 0);
  BitCursor r(c);
  int32_t run, magnitude, sign;
  // Only the parity of the coefficients' sum counts (for the mismatch
  // control), and a value and its negation share it.
  for (int i = 1;;) {
    if (!NextCoefficient(&r, table, &run, &magnitude, &sign)) break;
    i += run;
    if (i > 63) {
      r.StoreTo(c);
      return;
    }
    const int m = scan[i];
    // At most 2048 * 255 * 112: within 32 bits.
    const int32_t value = Saturate((magnitude * weight[i]) >> 4, sign);
    block[m] = static_cast<int16_t>(value);
    sum ^= value;
    ++i;
  }
  r.StoreTo(c);
  if (!(sum & 1)) block[63] = static_cast<int16_t>(block[63] ^ 1);
}

namespace {

// One non-intra block from the cursor r.
inline void NonIntraBlockAt(BitCursor* r, const uint8_t* scan, const int32_t* weight, int16_t* block) {
  const DctTable& table = T().dctZero;
  int32_t sum = 0, run, magnitude, sign;
  int i = 0;
  if (ShowBits(r, 1)) {
    // The first coefficient's '1s' is run 0, level 1.
    sign = -static_cast<int32_t>(ShowBits(r, 2) & 1);
    SkipBits(r, 2);
    const int32_t value = Saturate((3 * weight[0]) >> 5, sign);
    block[scan[0]] = static_cast<int16_t>(value);
    sum = value;
    i = 1;
  }
  // Only the parity of the coefficients' sum counts (for the mismatch
  // control), and a value and its negation share it.
  while (NextCoefficient(r, table, &run, &magnitude, &sign)) {
    i += run;
    if (i > 63) return;
    const int m = scan[i];
    // An escape level of 0 stores 0.
    // At most 4097 * 255 * 112: within 32 bits.
    const int32_t value = magnitude ? Saturate(((2 * magnitude + 1) * weight[i]) >> 5, sign) : 0;
    block[m] = static_cast<int16_t>(value);
    sum ^= value;
    ++i;
  }
  if (!(sum & 1)) block[63] = static_cast<int16_t>(block[63] ^ 1);
}

}  // namespace

int NonIntraBlocks(Context* c, int32_t cbp, int16_t* blocks, int* coded) {
  const uint8_t* scan = c->scan;
  const int32_t* weight = Weights(c, 1);
  BitCursor r(c);
  int n = 0;
  for (int b = 0; b < 6; ++b) {
    if (!(cbp & (1 << (5 - b)))) continue;
    NonIntraBlockAt(&r, scan, weight, blocks + 64 * n);
    coded[n++] = b;
  }
  r.StoreTo(c);
  return n;
}

}  // namespace mpeg2
