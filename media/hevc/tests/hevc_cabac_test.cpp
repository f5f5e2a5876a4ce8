// The CABAC engine against the standard's encoding engine (the tests' writer):
// mixed context-coded, bypass and terminating bins read back as written, and
// what follows a terminating bin of 1 (PCM samples) starts at the byte the
// encoder's flush ended in.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "hevc/hevc_cabac.h"
#include "hevc/tests/hevc_test_util.h"

using namespace hevc_test;

TEST(HevcCabac, BinsReadBackAsWrittenAndTerminationEndsAtTheFlushedByte) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    struct Op {
      int kind, ctx, bin;  // kind 0 decision, 1 bypass, 2 terminate 0
    };
    std::vector<Op> ops;
    const int count = 1 + static_cast<int>(rng() % 3000);
    const int skew = static_cast<int>(rng() % 100);  // how often a context's favoured bin occurs
    for (int i = 0; i < count; ++i) {
      const int kind = rng() % 10 < 7 ? 0 : (rng() % 10 < 9 ? 1 : 2);
      const int ctx = static_cast<int>(rng() % kHevcContextCount);
      int bin = static_cast<int>(rng() % 100) < skew ? (ctx & 1) : static_cast<int>(rng() & 1);
      if (kind == 2) bin = 0;
      ops.push_back({kind, ctx, bin});
    }
    const int sliceType = round % 3, qp = static_cast<int>(rng() % 52);
    BitWriter w;
    w.U(0x5A, 8);  // the substream need not start the buffer
    CabacWriter enc(&w);
    enc.InitContexts(sliceType, round & 1, qp);
    for (const Op& op : ops) {
      if (op.kind == 0) enc.Decision(op.ctx, op.bin);
      else if (op.kind == 1) enc.Bypass(op.bin);
      else enc.Terminate(0);
    }
    enc.Terminate(1);
    const size_t flushedBytes = (w.bits() + 7) / 8;
    w.AlignZero();
    w.U(0xC3, 8);  // what follows, e.g. PCM samples

    HevcCabac dec;
    HevcCabac_InitContexts(&dec, sliceType, round & 1, qp);
    HevcCabac_InitDecoder(&dec, w.bytes().data() + 1, static_cast<int64_t>(w.bytes().size()) - 1);
    for (size_t i = 0; i < ops.size(); ++i) {
      const Op& op = ops[i];
      int got;
      if (op.kind == 0) got = HevcCabac_Decision(&dec, op.ctx);
      else if (op.kind == 1) got = HevcCabac_Bypass(&dec);
      else got = HevcCabac_Terminate(&dec);
      ASSERT_EQ(got, op.bin) << "round " << round << " bin " << i << " kind " << op.kind;
    }
    ASSERT_EQ(HevcCabac_Terminate(&dec), 1) << round;
    EXPECT_EQ(HevcCabac_BytePosAfterTerminate(&dec) + 1, static_cast<int64_t>(flushedBytes)) << round;
    EXPECT_FALSE(HevcCabac_Overrun(&dec));
  }
}

TEST(HevcCabac, ContextsStartFromTheInitialisationValueAndSliceQp) {
  // initValue 154 is the neutral state at every QP: probability one half,
  // most probable symbol 1 (preCtxState 64).
  HevcCabac c;
  for (int qp : {0, 26, 51}) {
    HevcCabac_InitContexts(&c, 2, 0, qp);
    EXPECT_EQ(c.state[kCtxCuQpDelta], (0 << 1) | 1) << qp;
  }
  // initValue 139 (split_cu_flag, I slices): m = -5, n = 72; at QP 26
  // preCtxState = ((-5 * 26) >> 4) + 72 = 63: state 0, MPS 0.
  HevcCabac_InitContexts(&c, 2, 0, 26);
  EXPECT_EQ(c.state[kCtxSplitCu], 0);
  // initValue 63 (intra_chroma_pred_mode, I slices): m = -30, n = 104; at QP
  // 51 preCtxState = ((-30 * 51) >> 4) + 104 = 8: state 55, MPS 0; below 0 QP
  // counts as 0: preCtxState 104, state 40, MPS 1.
  HevcCabac_InitContexts(&c, 2, 0, 51);
  EXPECT_EQ(c.state[kCtxIntraChroma], 55 << 1);
  HevcCabac_InitContexts(&c, 2, 0, -6);
  EXPECT_EQ(c.state[kCtxIntraChroma], (40 << 1) | 1);
}

// The engine refills two bytes at a time: at the end of a substream of any
// length (odd ones too) it reads nothing past the data (the exact-size heap
// copy lets the address sanitizer see an over-read), decodes bins as if zero
// bytes followed, and reports the overrun once it has gone 64 bits past.
TEST(HevcCabac, PastTheEndReadsZerosAndReportsTheOverrun) {
  std::mt19937 rng(11);
  for (int bytes = 0; bytes <= 7; ++bytes) {
    std::vector<uint8_t> data(static_cast<size_t>(bytes));
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> padded(data);
    padded.resize(data.size() + 64, 0);
    HevcCabac a, b;
    HevcCabac_InitContexts(&a, 0, 0, 30);
    HevcCabac_InitContexts(&b, 0, 0, 30);
    HevcCabac_InitDecoder(&a, bytes ? data.data() : nullptr, bytes);
    HevcCabac_InitDecoder(&b, padded.data(), static_cast<int64_t>(padded.size()));
    bool overrun = false;
    for (int i = 0; i < 300; ++i) {
      const bool bypass = i % 3 == 2;
      const int ctx = kCtxSig + i % 42;
      const int got = bypass ? HevcCabac_Bypass(&a) : HevcCabac_Decision(&a, ctx);
      const int want = bypass ? HevcCabac_Bypass(&b) : HevcCabac_Decision(&b, ctx);
      ASSERT_EQ(got, want) << "bytes " << bytes << " bin " << i;
      // Each bypass bin takes one bit: 100 of them alone pass the 64 bits.
      if (HevcCabac_Overrun(&a)) overrun = true;
      EXPECT_FALSE(HevcCabac_Overrun(&b)) << "bytes " << bytes << " bin " << i;
    }
    EXPECT_TRUE(overrun) << bytes;
    EXPECT_TRUE(HevcCabac_Overrun(&a)) << bytes;
  }
}

// Runs of bypass bins are read a group of look-ahead bits at a time (by a
// division by the range): runs of every length up to 32 bits and unary codes
// of every length up to their limit, between decisions that leave the range
// and the look-ahead at every value, read back as written, and the engine
// then ends where the encoder's flush did.
TEST(HevcCabac, BypassRunsAndUnaryCodesReadInGroupsAsWritten) {
  std::mt19937 rng(23);
  for (int round = 0; round < 60; ++round) {
    struct Op {
      int kind;    // 0 decision, 1 run of bypass bins, 2 unary code of bypass 1s
      int ctx;     // decision: context; run: length; unary: the limit
      uint32_t v;  // the bin, the run's value, or the count of 1s
    };
    std::vector<Op> ops;
    const int count = 1 + static_cast<int>(rng() % 400);
    for (int i = 0; i < count; ++i) {
      const int kind = static_cast<int>(rng() % 3);
      if (kind == 0) {
        const int ctx = static_cast<int>(rng() % kHevcContextCount);
        ops.push_back({0, ctx, static_cast<uint32_t>(rng() % 4 == 0 ? 1 - (ctx & 1) : (ctx & 1))});
      } else if (kind == 1) {
        const int n = 1 + static_cast<int>(rng() % 32);
        const uint32_t v = n == 32 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng()) & ((1u << n) - 1);
        ops.push_back({1, n, v});
      } else {
        const int limit = 1 + static_cast<int>(rng() % 32);
        ops.push_back({2, limit, static_cast<uint32_t>(rng() % (limit + 1))});
      }
    }
    BitWriter w;
    CabacWriter enc(&w);
    enc.InitContexts(round % 3, 0, 22 + round % 10);
    for (const Op& op : ops) {
      if (op.kind == 0) {
        enc.Decision(op.ctx, static_cast<int>(op.v));
      } else if (op.kind == 1) {
        for (int b = op.ctx - 1; b >= 0; --b) enc.Bypass((op.v >> b) & 1);
      } else {
        for (uint32_t k = 0; k < op.v; ++k) enc.Bypass(1);
        if (static_cast<int>(op.v) < op.ctx) enc.Bypass(0);
      }
    }
    enc.Terminate(1);
    const size_t flushedBytes = (w.bits() + 7) / 8;
    w.AlignZero();

    HevcCabac dec;
    HevcCabac_InitContexts(&dec, round % 3, 0, 22 + round % 10);
    HevcCabac_InitDecoder(&dec, w.bytes().data(), static_cast<int64_t>(w.bytes().size()));
    for (size_t i = 0; i < ops.size(); ++i) {
      const Op& op = ops[i];
      uint32_t got;
      if (op.kind == 0) got = static_cast<uint32_t>(HevcCabac_Decision(&dec, op.ctx));
      else if (op.kind == 1) got = HevcCabac_BypassBitsE(&dec.e, op.ctx);
      else got = static_cast<uint32_t>(HevcCabac_BypassOnes(&dec.e, op.ctx));
      ASSERT_EQ(got, op.v) << "round " << round << " op " << i << " kind " << op.kind << " n " << op.ctx;
    }
    ASSERT_EQ(HevcCabac_Terminate(&dec), 1) << round;
    EXPECT_EQ(HevcCabac_BytePosAfterTerminate(&dec), static_cast<int64_t>(flushedBytes)) << round;
  }
}
