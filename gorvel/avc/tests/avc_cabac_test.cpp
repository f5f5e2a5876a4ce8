// The arithmetic decoding engine against a bit-by-bit model of the standard's
// decoder (9-bit offset, one input bit per renormalisation step): random
// data, random sequences of decision, bypass, sign and terminating bins, the
// raw byte position after a terminating bin of 1 (where I_PCM samples begin),
// and data that ends early. The engine's buffers are exactly as large as the
// data, so any read past it is an AddressSanitizer error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "avc_cabac.h"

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
    const uint32_t lps = AvcCabac_Tables.rangeLps[(range >> 6) & 3][2 * p];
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

}  // namespace
