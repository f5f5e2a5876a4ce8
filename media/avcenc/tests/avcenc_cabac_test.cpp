// The encoder's arithmetic coder against the H.264 decoder's arithmetic
// decoding engine: random bins on random contexts, bypass bins, Exp-Golomb
// suffixes and terminating bins come back as coded, and the slice data ends
// where the decoder finds its end; motion vector differences come back
// through the decoder's reader.
#include <gtest/gtest.h>

#include <vector>

#include "avc/avc_cabac.h"
#include "avcenc/avcenc_internal.h"

namespace {

using namespace media;

struct Coded {
  std::vector<uint8_t> bytes;
  size_t size = 0;
  int overflow = 0;
};

// Encodes through `body` into a buffer of `capacity` bytes (guarded behind),
// then ends the slice data as the slice end does.
template <typename Body>
Coded Encode(int intraSlice, int qp, size_t capacity, Body body) {
  Coded out;
  out.bytes.assign(capacity + 16, 0xA5);
  AvcEncCabac e;
  AvcEncCabac_InitContexts(&e, intraSlice, qp, 0);
  AvcEncCabac_Start(&e, out.bytes.data(), out.bytes.data() + capacity);
  body(&e);
  AvcEncCabac_EncodeTerminate(&e, 1);
  AvcEncCabac_Flush(&e);
  out.size = static_cast<size_t>(e.ptr - out.bytes.data());
  out.overflow = e.overflow;
  for (size_t i = capacity; i < out.bytes.size(); ++i) EXPECT_EQ(out.bytes[i], 0xA5) << "written past the end";
  return out;
}

struct Decoder {
  std::vector<uint8_t> data;
  uint8_t states[kAvcCabacContexts];
  AvcCabac engine{};
  bool started = false;
  Decoder(const Coded& coded, int intraSlice, int qp) : data(coded.bytes.begin(), coded.bytes.begin() + coded.size) {
    AvcCabac_InitStates(states, intraSlice ? 2 : 0, 0, qp);
    engine.states = states;
    engine.bytes = data.data();
    engine.end = data.data() + data.size();
    started = AvcCabac_Init(&engine);
  }
  // After the final terminating bin: the first byte after the code.
  size_t End() const { return static_cast<size_t>(AvcCabac_RawPosition(&engine) - data.data()); }
};

struct Op {
  int kind;  // 0 decision, 1 bypass, 2 terminate 0, 3 Exp-Golomb suffix
  int ctx;
  int bin;
  int k;
  uint32_t value;
};

TEST(AvcEncCabacTest, RandomBinsComeBackThroughTheDecoder) {
  for (int round = 0; round < 12; ++round) {
    uint32_t seed = 0x9E3779B9u * (round + 1);
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const int qp = static_cast<int>(next() % 52), intra = round & 1;
    // Skewed contexts: a few rounds code almost only the more probable value,
    // which makes long runs of 0xFF bytes and carries into them.
    const uint32_t skew = round < 4 ? 2 : round < 8 ? 60 : 250;
    std::vector<Op> ops;
    for (int i = 0; i < 60000; ++i) {
      const uint32_t r = next();
      Op op{};
      op.kind = r % 100 < 80 ? 0 : r % 100 < 92 ? 1 : r % 100 < 97 ? 2 : 3;
      op.ctx = static_cast<int>((next() >> 8) % (round < 4 ? 4 : kAvcCabacContexts));
      op.bin = (next() >> 4) % 256 < skew ? 1 : 0;
      op.k = static_cast<int>(next() % 4);
      op.value = next() % ((r >> 20) % 2 ? 5u : 70000u);
      ops.push_back(op);
    }
    const Coded coded = Encode(intra, qp, 1 << 20, [&](AvcEncCabac* e) {
      for (const Op& op : ops) {
        if (op.kind == 0) AvcEncCabac_EncodeDecision(e, op.ctx, op.bin);
        else if (op.kind == 1) AvcEncCabac_EncodeBypass(e, op.bin);
        else if (op.kind == 2) AvcEncCabac_EncodeTerminate(e, 0);
        else AvcEncCabac_EncodeExpGolombBypass(e, op.k, op.value);
      }
    });
    ASSERT_EQ(coded.overflow, 0);
    ASSERT_GT(coded.size, 0u);
    EXPECT_NE(coded.bytes[coded.size - 1], 0) << "the last byte holds the stop bit";
    Decoder d(coded, intra, qp);
    ASSERT_TRUE(d.started);
    for (size_t i = 0; i < ops.size(); ++i) {
      const Op& op = ops[i];
      if (op.kind == 0) {
        ASSERT_EQ(AvcCabac_Decision(&d.engine, &d.states[op.ctx]), op.bin) << "round " << round << " bin " << i;
      } else if (op.kind == 1) {
        ASSERT_EQ(AvcCabac_Bypass(&d.engine), op.bin) << "round " << round << " bin " << i;
      } else if (op.kind == 2) {
        ASSERT_EQ(AvcCabac_DecodeTerminate(&d.engine), 0) << "round " << round << " bin " << i;
      } else {
        int k = op.k;
        uint32_t v = 0;
        while (AvcCabac_Bypass(&d.engine)) v += 1u << k++;
        while (k--) v += static_cast<uint32_t>(AvcCabac_Bypass(&d.engine)) << k;
        ASSERT_EQ(v, op.value) << "round " << round << " suffix " << i;
      }
    }
    EXPECT_EQ(AvcCabac_DecodeTerminate(&d.engine), 1);
    EXPECT_EQ(d.End(), coded.size) << "round " << round;
  }
}

// The shortest slice data: one bin and the end (a P slice of one skipped
// macroblock), a few bytes ending in the stop bit.
TEST(AvcEncCabacTest, ShortestSliceData) {
  const Coded coded = Encode(0, 26, 64, [](AvcEncCabac* e) { AvcEncCabac_EncodeDecision(e, 11, 1); });
  ASSERT_EQ(coded.overflow, 0);
  ASSERT_GE(coded.size, 1u);
  EXPECT_LE(coded.size, 3u);
  EXPECT_NE(coded.bytes[coded.size - 1], 0);
  Decoder d(coded, 0, 26);
  ASSERT_TRUE(d.started);
  EXPECT_EQ(AvcCabac_Decision(&d.engine, &d.states[11]), 1);
  EXPECT_EQ(AvcCabac_DecodeTerminate(&d.engine), 1);
  EXPECT_EQ(d.End(), coded.size);
}

// Output that would reach the end of the area is dropped and reported.
TEST(AvcEncCabacTest, FullAreaReportsOverflow) {
  auto body = [](AvcEncCabac* e) {
    for (int i = 0; i < 4000; ++i) AvcEncCabac_EncodeBypass(e, (i * 7) % 3 == 0);
  };
  const Coded roomy = Encode(1, 30, 4096, body);
  ASSERT_EQ(roomy.overflow, 0);
  const Coded tight = Encode(1, 30, roomy.size, body);
  EXPECT_EQ(tight.overflow, 1);
  EXPECT_LT(tight.size, roomy.size);
}

// Motion vector differences across the prefix and suffix boundaries and the
// three first-bin contexts, read back by the decoder's mvd reader.
TEST(AvcEncCabacTest, MvdComesBackThroughTheDecoderReader) {
  const int values[] = {0, 1, -1, 2, -3, 8, -8, 9, -9, 10, 16, -17, 100, -2047, 4095, -8192};
  const int sums[] = {0, 2, 3, 32, 33, 500};
  struct Item {
    int base, sum, v;
  };
  std::vector<Item> items;
  for (int base : {40, 47})
    for (int sum : sums)
      for (int v : values) items.push_back({base, sum, v});
  const Coded coded = Encode(0, 30, 1 << 16, [&](AvcEncCabac* e) {
    for (const Item& it : items) AvcEnc_WriteMvdCabac(e, it.base, it.sum, it.v);
  });
  ASSERT_EQ(coded.overflow, 0);
  Decoder d(coded, 0, 30);
  ASSERT_TRUE(d.started);
  for (const Item& it : items)
    ASSERT_EQ(AvcCabac_DecodeMvd(&d.engine, it.sum, 0, it.base), it.v) << "sum " << it.sum << " base " << it.base;
  EXPECT_EQ(AvcCabac_DecodeTerminate(&d.engine), 1);
  EXPECT_EQ(d.End(), coded.size);
}

}  // namespace
