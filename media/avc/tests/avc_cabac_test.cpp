// The arithmetic decoding engine against a bit-by-bit model of the standard's
// decoder (9-bit offset, one input bit per renormalisation step): random
// data, random sequences of decision, bypass, sign and terminating bins, the
// raw byte position after a terminating bin of 1 (where I_PCM samples begin),
// and data that ends early. The engine's buffers are exactly as large as the
// data, so any read past it is an AddressSanitizer error. And the motion
// syntax (ref_idx, mvd, sub_mb_type) against an encoder written from the
// standard's binarisations and context rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "avc/avc_cabac.h"
#include "avc/avc_decoder.h"

namespace {

// transIdxLPS of the standard by pStateIdx.
constexpr uint8_t kTransIdxLps[64] = {0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,
                                      13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
                                      24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
                                      33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};

// The standard's decoder: codIRange, a 9-bit codIOffset and a bit position;
// bits past the data read as zero.
struct ModelEngine {
  const uint8_t* data;
  size_t size;
  size_t pos;  // bits read
  uint32_t range, offset;

  int Bit() {
    const size_t byte = pos >> 3;
    const int b = byte < size ? (data[byte] >> (7 - (pos & 7))) & 1 : 0;
    ++pos;
    return b;
  }
  // false when the offset is 510 or 511.
  bool Init(size_t byte) {
    pos = 8 * byte;
    range = 510;
    offset = 0;
    for (int i = 0; i < 9; ++i) offset = offset << 1 | Bit();
    return offset < 510;
  }
  void Renorm() {
    while (range < 256) {
      range <<= 1;
      offset = offset << 1 | Bit();
    }
  }
  int Decision(uint8_t* state) {
    int p = *state >> 1, mps = *state & 1;
    const uint32_t lps = AvcCabac_Tables.rangeLps[128 * ((range >> 6) & 3) + 2 * p];
    range -= lps;
    int bin;
    if (offset >= range) {
      bin = 1 - mps;
      offset -= range;
      range = lps;
      if (p == 0) mps = 1 - mps;
      p = kTransIdxLps[p];
    } else {
      bin = mps;
      p = std::min(p + 1, 62);
    }
    Renorm();
    *state = static_cast<uint8_t>(p << 1 | mps);
    return bin;
  }
  int Bypass() {
    offset = offset << 1 | Bit();
    if (offset < range) return 0;
    offset -= range;
    return 1;
  }
  int Terminate() {
    range -= 2;
    if (offset >= range) return 1;
    Renorm();
    return 0;
  }
};

// Random data of the given size in its own heap block, and random context
// bytes (pStateIdx 0..62, both valMPS).
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(AvcCabacEngine, BinsStatesAndRawPositionsMatchTheStandardsDecoder) {
  std::mt19937 rng(2024);
  int pcmRestarts = 0, refusedStarts = 0;
  for (int run = 0; run < 400; ++run) {
    SCOPED_TRACE(run);
    // Short data (the engine runs far past its end) and longer data.
    const size_t size = run % 4 == 0 ? 1 + rng() % 6 : 8 + rng() % 300;
    const std::vector<uint8_t> data = RandomBytes(rng, size);
    uint8_t states[16], modelStates[16];
    for (uint8_t& s : states) s = static_cast<uint8_t>(rng() % 126);
    std::memcpy(modelStates, states, sizeof(states));
    // Terminating bins are rare, so that most runs decode long stretches.
    const int terminateOdds = 1 + static_cast<int>(rng() % 3);

    NalBits bits;
    NalBits_Init(&bits, data.data(), static_cast<uint32_t>(size));
    uint8_t sliceStates[kAvcCabacContexts];
    AvcCabac e;
    AvcCabac_InitContexts(&e, sliceStates, 2, 0, 26, &bits);
    ModelEngine m{data.data(), size, 0, 0, 0};
    const bool started = AvcCabac_Init(&e);
    ASSERT_EQ(started, m.Init(0));
    if (!started) {
      ++refusedStarts;
      continue;
    }
    for (int op = 0; op < 3000; ++op) {
      const int kind = static_cast<int>(rng() % 100);
      if (kind < 60) {
        const int i = static_cast<int>(rng() % 16);
        ASSERT_EQ(AvcCabac_Decision(&e, &states[i]), m.Decision(&modelStates[i])) << "op " << op;
        ASSERT_EQ(states[i], modelStates[i]) << "op " << op;
      } else if (kind < 80) {
        ASSERT_EQ(AvcCabac_Bypass(&e), m.Bypass()) << "op " << op;
      } else if (kind < 100 - terminateOdds) {
        const int32_t v = 1 + static_cast<int32_t>(rng() % 1000);
        const int32_t expected = m.Bypass() ? -v : v;
        ASSERT_EQ(AvcCabac_BypassSign(&e, v), expected) << "op " << op;
      } else {
        const int t = AvcCabac_DecodeTerminate(&e);
        ASSERT_EQ(t, m.Terminate()) << "op " << op;
        if (t) {
          // The raw bytes begin at the first byte boundary at or after the
          // bits the decoder has read; restart there as after I_PCM samples.
          const size_t raw = (m.pos + 7) / 8;
          ASSERT_EQ(AvcCabac_RawPosition(&e), data.data() + raw) << "op " << op;
          const size_t next = raw + rng() % 4;
          e.bytes = data.data() + next;
          const bool restarted = AvcCabac_Init(&e);
          ASSERT_EQ(restarted, m.Init(next));
          if (!restarted) break;
          ++pcmRestarts;
        }
      }
      // The bytes taken run at most two bytes ahead of the bits read (the
      // driver's length test allows for that), and keep counting past the end.
      const size_t taken = 8 * static_cast<size_t>(e.bytes - data.data());
      ASSERT_GE(taken, m.pos);
      ASSERT_LE(taken, m.pos + 16);
    }
  }
  // The runs reach both a refused start and restarts after raw bytes.
  EXPECT_GT(refusedStarts, 0);
  EXPECT_GT(pcmRestarts, 50);
}

// A terminating bin of 1 leaves the range decremented by 2 and unnormalised;
// a decision in state 0 through its LPS flips valMPS, and state 62 stays 62
// after an MPS.
TEST(AvcCabacEngine, TerminateAndStateEdges) {
  // Offset 509 of 510: the terminating bin is 1 at once.
  const std::vector<uint8_t> high = {0xFE, 0xFF, 0xFF, 0xFF};
  NalBits bits;
  NalBits_Init(&bits, high.data(), static_cast<uint32_t>(high.size()));
  uint8_t states[kAvcCabacContexts];
  AvcCabac e;
  AvcCabac_InitContexts(&e, states, 2, 0, 26, &bits);
  ASSERT_TRUE(AvcCabac_Init(&e));
  EXPECT_EQ(AvcCabac_DecodeTerminate(&e), 1);
  EXPECT_EQ(e.range, 508);

  // Offset 509 again: with MPS 0 in state 0 the bin is the LPS (1), MPS
  // becomes 1; in state 62 with MPS 1 a small offset gives the MPS.
  e.bytes = high.data();
  ASSERT_TRUE(AvcCabac_Init(&e));
  uint8_t s = 0;
  EXPECT_EQ(AvcCabac_Decision(&e, &s), 1);
  EXPECT_EQ(s, 1);  // pStateIdx 0, valMPS 1
  const std::vector<uint8_t> low = {0x00, 0x00, 0x00, 0x00};
  e.bytes = low.data();
  e.end = low.data() + low.size();
  ASSERT_TRUE(AvcCabac_Init(&e));
  uint8_t top = 2 * 62 + 1;
  EXPECT_EQ(AvcCabac_Decision(&e, &top), 1);
  EXPECT_EQ(top, 2 * 62 + 1);
}

// --- Motion syntax ------------------------------------------------------------

// The standard's encoder (codILow, codIRange, outstanding bits), ending with
// a terminating bin of 1 and the flush.
class ModelEncoder {
 public:
  void Decision(uint8_t* state, int bin) {
    int p = *state >> 1, mps = *state & 1;
    const uint32_t lps = AvcCabac_Tables.rangeLps[128 * ((range_ >> 6) & 3) + 2 * p];
    range_ -= lps;
    if (bin != mps) {
      low_ += range_;
      range_ = lps;
      if (p == 0) mps = 1 - mps;
      p = kTransIdxLps[p];
    } else {
      p = std::min(p + 1, 62);
    }
    *state = static_cast<uint8_t>(p << 1 | mps);
    Renorm();
  }
  void Bypass(int bin) {
    low_ <<= 1;
    if (bin) low_ += range_;
    if (low_ >= 1024) {
      Put(1);
      low_ -= 1024;
    } else if (low_ < 512) {
      Put(0);
    } else {
      low_ -= 512;
      ++outstanding_;
    }
  }
  std::vector<uint8_t> Finish() {
    range_ -= 2;
    low_ += range_;
    range_ = 2;
    Renorm();
    Put((low_ >> 9) & 1);
    Write((low_ >> 8) & 1);
    Write(1);  // the last bit written by the flush, which is the stop bit
    return bytes_;
  }

 private:
  void Renorm() {
    while (range_ < 256) {
      if (low_ < 256) {
        Put(0);
      } else if (low_ >= 512) {
        low_ -= 512;
        Put(1);
      } else {
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }
  void Put(int b) {
    if (first_) first_ = false;
    else Write(b);
    for (; outstanding_ > 0; --outstanding_) Write(1 - b);
  }
  void Write(int b) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
    ++bits_;
  }
  uint32_t low_ = 0, range_ = 510;
  int outstanding_ = 0;
  bool first_ = true;
  size_t bits_ = 0;
  std::vector<uint8_t> bytes_;
};

// One motion syntax element: what is coded and the neighbour input its
// first context depends on.
struct MotionElement {
  enum Kind { kRefIdx, kMvd, kSubP, kSubB } kind;
  int value;     // ref_idx, mvd, or the sub_mb_type number
  int a, b;      // ref_idx: the context increment; mvd: neighbour components
  int base;      // mvd: 40 (x) or 47 (y)
};

// The standard's bin strings of sub_mb_type (Table 9-38), P and B.
const char* const kSubP[4] = {"1", "00", "011", "010"};
const char* const kSubB[13] = {"0",      "100",    "101",    "11000",  "11001", "11010", "11011",
                               "111000", "111001", "111010", "111011", "11110", "11111"};

void Encode(ModelEncoder& enc, uint8_t* st, const MotionElement& m) {
  switch (m.kind) {
    case MotionElement::kRefIdx:
      // Unary: bin 0 at 54 + increment, bin 1 at 58, the rest at 59.
      for (int i = 0; i <= m.value; ++i) enc.Decision(st + 54 + (i == 0 ? m.a : i == 1 ? 4 : 5), i < m.value);
      break;
    case MotionElement::kMvd: {
      // UEG3, signed, uCoff 9: a prefix of min(|v|, 9) ones (and a 0 when
      // shorter), bin 0 at base + 0/1/2 by the neighbours' sum, bins 1-4 at
      // base + 3..6 and the rest at base + 6; then the order-3 Exp-Golomb
      // suffix of |v| - 9 and the sign in bypass bins.
      const int abs = std::abs(m.value), sum = std::abs(m.a) + std::abs(m.b);
      const int prefix = std::min(abs, 9);
      for (int i = 0; i < std::min(abs + 1, 9); ++i) {
        const int inc = i == 0 ? (sum < 3 ? 0 : sum <= 32 ? 1 : 2) : std::min(i + 2, 6);
        enc.Decision(st + m.base + inc, i < prefix);
      }
      if (abs >= 9) {
        int suffix = abs - 9, k = 3;
        while (suffix >= (1 << k)) {
          enc.Bypass(1);
          suffix -= 1 << k;
          ++k;
        }
        enc.Bypass(0);
        while (k--) enc.Bypass((suffix >> k) & 1);
      }
      if (abs) enc.Bypass(m.value < 0);
      break;
    }
    case MotionElement::kSubP:
    case MotionElement::kSubB: {
      const bool p = m.kind == MotionElement::kSubP;
      const char* bins = p ? kSubP[m.value] : kSubB[m.value];
      for (int i = 0; bins[i]; ++i) {
        int ctx;
        if (p) ctx = 21 + i;
        else ctx = i == 0 ? 36 : i == 1 ? 37 : i == 2 ? (bins[1] == '1' ? 38 : 39) : 39;
        enc.Decision(st + ctx, bins[i] - '0');
      }
      break;
    }
  }
}

// Starts the engine on `data` with the given context states.
bool StartEngine(AvcCabac* e, const std::vector<uint8_t>& data, uint8_t* states) {
  e->states = states;
  e->bytes = data.data();
  e->end = data.data() + data.size();
  return AvcCabac_Init(e);
}

// Random elements with the context edges in them: neighbour sums 2, 3, 32
// and 33, mvds around the escape at 9, ref_idx up to 31, every sub_mb_type;
// encoded, then decoded with the decoder's routines from the same states.
TEST(AvcCabacMotion, RefIdxMvdAndSubMbTypeDecodeWhatTheStandardsBinsCode) {
  std::mt19937 rng(99);
  const int sums[] = {0, 2, 3, 32, 33, 200};
  const int mvds[] = {0, 1, -1, 8, -8, 9, -9, 10, 16, 17, -300, 5000, -8192};
  std::vector<MotionElement> elements;
  for (int i = 0; i < 3000; ++i) {
    MotionElement m{};
    switch (rng() % 4) {
      case 0:
        m = {MotionElement::kRefIdx, static_cast<int>(rng() % 32), static_cast<int>(rng() % 4), 0, 0};
        break;
      case 1: {
        const int s = sums[rng() % 6];
        const int a = static_cast<int>(rng() % static_cast<uint32_t>(s + 1));
        m = {MotionElement::kMvd, rng() % 2 ? mvds[rng() % 13] : static_cast<int>(rng() % 41) - 20,
             rng() % 2 ? a : -a, s - a, rng() % 2 ? 40 : 47};
        break;
      }
      case 2: m = {MotionElement::kSubP, static_cast<int>(rng() % 4), 0, 0, 0}; break;
      default: m = {MotionElement::kSubB, static_cast<int>(rng() % 13), 0, 0, 0}; break;
    }
    elements.push_back(m);
  }
  uint8_t initial[kAvcCabacContexts];
  for (uint8_t& s : initial) s = static_cast<uint8_t>(rng() % 126);
  uint8_t encoderStates[kAvcCabacContexts], states[kAvcCabacContexts];
  std::memcpy(encoderStates, initial, sizeof(initial));
  std::memcpy(states, initial, sizeof(initial));
  ModelEncoder enc;
  for (const MotionElement& m : elements) Encode(enc, encoderStates, m);
  const std::vector<uint8_t> data = enc.Finish();

  AvcCabac e{};
  ASSERT_TRUE(StartEngine(&e, data, states));
  for (size_t i = 0; i < elements.size(); ++i) {
    const MotionElement& m = elements[i];
    switch (m.kind) {
      case MotionElement::kRefIdx:
        ASSERT_EQ(AvcCabac_DecodeRefIdx(&e, m.a, 32), m.value) << i;
        break;
      case MotionElement::kMvd:
        ASSERT_EQ(AvcCabac_DecodeMvd(&e, m.a, m.b, m.base), m.value) << i << " sum " << std::abs(m.a) + m.b;
        break;
      case MotionElement::kSubP:
        ASSERT_EQ(AvcCabac_DecodeSubMbType(&e, 1), AvcDec_SubMbTypes[m.value]) << i;
        break;
      case MotionElement::kSubB:
        ASSERT_EQ(AvcCabac_DecodeSubMbType(&e, 2) & 0x5807, AvcDec_SubMbTypes[4 + m.value] & 0x5807) << i;
        break;
    }
  }
  EXPECT_EQ(AvcCabac_DecodeTerminate(&e), 1);
  EXPECT_EQ(std::memcmp(states, encoderStates, sizeof(states)), 0);
}

// A ref_idx not below the active count is refused, and so is a run of ones
// longer than any list: the decoder does not follow it for ever.
TEST(AvcCabacMotion, RefIdxOutsideTheListIsRefused) {
  for (const int ones : {2, 31, 32, 40}) {
    uint8_t initial[kAvcCabacContexts] = {};
    uint8_t encoderStates[kAvcCabacContexts] = {};
    ModelEncoder enc;
    Encode(enc, encoderStates, MotionElement{MotionElement::kRefIdx, ones, 0, 0, 0});
    const std::vector<uint8_t> data = enc.Finish();
    AvcCabac e{};
    ASSERT_TRUE(StartEngine(&e, data, initial));
    EXPECT_EQ(AvcCabac_DecodeRefIdx(&e, 0, ones == 2 ? 2 : 32), ones == 31 ? 31 : -1) << ones;
  }
  // Zero data past the end decodes most-probable bins without end: still
  // refused.
  const std::vector<uint8_t> zeros(4, 0);
  uint8_t ones[kAvcCabacContexts];
  std::memset(ones, 2 * 62 + 1, sizeof(ones));
  AvcCabac e{};
  ASSERT_TRUE(StartEngine(&e, zeros, ones));
  EXPECT_EQ(AvcCabac_DecodeRefIdx(&e, 0, 32), -1);
}

}  // namespace
