// The SVAC arithmetic decoder against the test writer's encoder: engine,
// model adaptation and the syntax elements' binarisations and models.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "svac/svac_internal.h"
#include "svac/tests/svac_stream_writer.h"
#include "svac/tests/svac_test_util.h"

namespace {

using namespace svac_test;
namespace sv = media::svac;

struct Bin {
  int value, model, second;  // second: the other model of a two-model bin, or -1
  enum Mode { kNormal, kBypass, kFrozen } mode;
};

struct Engine {
  Decoder dec;
  std::vector<uint8_t> bytes;
  SvacDecContext* ctx = nullptr;
  explicit Engine(const std::vector<uint8_t>& coded) : bytes(coded) {
    EXPECT_EQ(dec.Create(32, 16), SVACDEC_OK);
    ctx = dec.handle;
    sv::AecInitContexts(ctx);
    sv::AecInitEngine(ctx, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  }
  int Decode(const Bin& b) {
    switch (b.mode) {
      case Bin::kBypass:
        return sv::AecDecodeBypass(ctx);
      case Bin::kFrozen:
        return sv::AecDecodeFrozen(ctx, b.model);
      default:
        break;
    }
    if (b.second < 0) return sv::AecDecodeBin(ctx, b.model);
    ctx->aec.twoModel = 1;
    ctx->aec.secondOffset = b.second - b.model;
    const int v = sv::AecDecodeBin(ctx, b.model);
    ctx->aec.twoModel = 0;
    return v;
  }
};

std::vector<uint8_t> EncodeBins(const std::vector<Bin>& bins, AecEncoder* enc) {
  for (const Bin& b : bins) {
    if (b.mode == Bin::kBypass)
      enc->Bypass(b.value);
    else if (b.mode == Bin::kFrozen)
      enc->Frozen(b.value, b.model);
    else
      enc->Encode(b.value, b.model, b.second);
  }
  return enc->Finish();
}

TEST(SvacAec, EngineRoundTripOnSkewedAndEvenBins) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    std::vector<Bin> bins;
    const int n = 200 + round * 50;
    // Bins skewed per model, so that probabilities adapt both ways.
    for (int i = 0; i < n; ++i) {
      const int model = static_cast<int>(rng() % 12);
      const int kind = static_cast<int>(rng() % 10);
      const bool skew = (rng() % 100) < (model < 6 ? 92u : 30u);
      Bin b{skew ? (model & 1) : static_cast<int>(rng() & 1), model, -1, Bin::kNormal};
      if (kind == 0) b.mode = Bin::kBypass;
      if (kind == 1) b = Bin{static_cast<int>(rng() % 50 == 0), 326, -1, Bin::kFrozen};
      if (kind == 2) b.second = 12 + static_cast<int>(rng() % 5);
      bins.push_back(b);
    }
    AecEncoder enc;
    Engine e(EncodeBins(bins, &enc));
    for (size_t i = 0; i < bins.size(); ++i) ASSERT_EQ(e.Decode(bins[i]), bins[i].value) << "round " << round << " bin " << i;
    for (int m = 0; m < sv::kAecModels; ++m) {
      EXPECT_EQ(e.ctx->models[m].mps, enc.model(m).mps) << m;
      EXPECT_EQ(e.ctx->models[m].lgPmps, enc.model(m).lg) << m;
      EXPECT_EQ(e.ctx->models[m].cycno, enc.model(m).cycno) << m;
    }
    EXPECT_EQ(e.ctx->models[326].lgPmps, 4);  // the frozen model never moves
    EXPECT_EQ(e.ctx->aecError, 0);
  }
}

TEST(SvacAec, ModelAdaptation) {
  // A less probable symbol that takes lgPmps to 1100 flips the model and
  // reflects it to 947; an MPS shrinks it by lg >> cwr and lg >> (cwr + 2).
  const struct {
    int mps, lg, cycno, bin;
    int wantMps, wantLg, wantCycno;
  } cases[] = {
      {0, 903, 0, 1, 1, 947, 1},  // cwr 3: +197
      {0, 1000, 2, 1, 1, 2047 - 1095, 3},  // cwr 4: +95, reflected
      {1, 500, 3, 0, 1, 546, 3},  // cwr 5: +46
      {0, 1023, 0, 0, 0, 1023 - (1023 >> 3) - (1023 >> 5), 1},
      {1, 800, 2, 1, 1, 800 - (800 >> 4) - (800 >> 6), 2},
  };
  for (const auto& c : cases) {
    Engine e({0});
    e.ctx->models[5].mps = static_cast<uint8_t>(c.mps);
    e.ctx->models[5].lgPmps = c.lg;
    e.ctx->models[5].cycno = static_cast<uint8_t>(c.cycno);
    // Drive the value to the wanted side: all ones for the top (less
    // probable) part, zeros for the bottom.
    const bool lps = c.bin != c.mps;
    e.bytes.assign(8, lps ? 0xFF : 0x00);
    sv::AecInitEngine(e.ctx, e.bytes.data(), 8, 0);
    EXPECT_EQ(sv::AecDecodeBin(e.ctx, 5), c.bin);
    EXPECT_EQ(e.ctx->models[5].mps, c.wantMps);
    EXPECT_EQ(e.ctx->models[5].lgPmps, c.wantLg);
    EXPECT_EQ(e.ctx->models[5].cycno, c.wantCycno);
  }
}

// Encodes bins and returns an engine set up to decode them.
Engine Coded(const std::vector<Bin>& bins) {
  AecEncoder enc;
  return Engine(EncodeBins(bins, &enc));
}

Bin N(int v, int m) { return Bin{v, m, -1, Bin::kNormal}; }
Bin B(int v) { return Bin{v, 331, -1, Bin::kBypass}; }

TEST(SvacAec, SyntaxElementsAsTheTablesGiveThem) {
  {  // Motion vector difference 9: 1, 1 (escape), prefix 0, three bits 000, sign.
    Engine e = Coded({N(1, 40), N(1, 43), B(0), B(0), B(0), B(0), B(1)});
    EXPECT_EQ(sv::AecDecodeMvd(e.ctx, 0, 0), -9);
  }
  {  // Vertical difference 8: 1, 0, then the third bin and six more 0 bins.
    Engine e = Coded({N(1, 46), N(0, 49), N(0, 50), N(0, 51), N(0, 51), N(0, 51), N(0, 51), N(0, 51), N(0, 51),
                      B(0)});
    EXPECT_EQ(sv::AecDecodeMvd(e.ctx, 1, 0), 8);
  }
  {  // Escape with a prefix of 2: magnitude 2^5 + 1 + 21.
    Engine e = Coded({N(1, 40), N(1, 43), B(1), B(1), B(0), B(1), B(0), B(1), B(0), B(1), B(0)});
    EXPECT_EQ(sv::AecDecodeMvd(e.ctx, 0, 0), 54);
  }
  {  // QP delta bins 1, 1, 1, 0: +2; then 1, 0: +1 with the first model moved on.
    Engine e = Coded({N(1, 24), N(1, 26), N(1, 27), N(0, 27), N(1, 25), N(0, 26), N(1, 25), N(1, 26), N(0, 27)});
    EXPECT_EQ(sv::AecDecodeQpDelta(e.ctx), 2);
    EXPECT_EQ(sv::AecDecodeQpDelta(e.ctx), 1);
    EXPECT_EQ(sv::AecDecodeQpDelta(e.ctx), -1);
  }
  {  // A skip run of 0 keeps the previous QP delta; a run of 2 clears it.
    Engine e = Coded({N(1, 0), N(0, 0), N(0, 1), N(1, 1)});
    e.ctx->prevQpDelta = 3;
    EXPECT_EQ(sv::AecDecodeSkipRun(e.ctx, 10), 0);
    EXPECT_EQ(e.ctx->prevQpDelta, 3);
    EXPECT_EQ(sv::AecDecodeSkipRun(e.ctx, 10), 2);
    EXPECT_EQ(e.ctx->prevQpDelta, 0);
  }
  {  // Macroblock types: counts 0 to 5 give 5, 0, 1, 2, 3, 4.
    std::vector<Bin> bins;
    for (int c = 0; c <= 5; ++c) {
      for (int k = 0; k < c; ++k) bins.push_back(N(0, 3 + (k < 4 ? k : 4)));
      bins.push_back(N(1, 3 + (c < 4 ? c : 4)));
    }
    Engine e = Coded(bins);
    for (int want : {5, 0, 1, 2, 3, 4}) EXPECT_EQ(sv::AecDecodeMbType(e.ctx), want);
    EXPECT_EQ(e.ctx->aecError, 0);
  }
  {  // Remaining intra modes: counts 0 to 3 give 1, 2, 3, 0 (three 0 bins end it).
    Engine e = Coded({N(1, 21), N(0, 21), N(1, 22), N(0, 21), N(0, 22), N(1, 23), N(0, 21), N(0, 22), N(0, 23)});
    for (int want : {1, 2, 3, 0}) EXPECT_EQ(sv::AecDecodeRemIntraMode(e.ctx), want);
  }
  {  // Reference indexes 0, 1, 3 at block 0 with no neighbours.
    Engine e = Coded({N(1, 52), N(0, 52), N(1, 56), N(0, 52), N(0, 56), N(0, 57), N(1, 57)});
    e.ctx->mbAddr = 0;
    e.ctx->avail = 0;
    std::memset(sv::AecRecord(e.ctx, 0), 0, sv::kAecRecWords * 4);
    EXPECT_EQ(sv::AecDecodeRefIdx(e.ctx, 0, 3), 0);
    EXPECT_EQ(sv::AecDecodeRefIdx(e.ctx, 0, 3), 1);
    EXPECT_EQ(sv::AecDecodeRefIdx(e.ctx, 0, 3), 3);
  }
  {  // First coefficient of a block: its first level bin 1 gives 1, not the end.
    const int base = 58;
    Engine e = Coded({N(1, base + 1), B(0), N(1, base + 3)});
    e.ctx->lMax = 0;
    e.ctx->coefPos = 0;
    int32_t step = -1;
    EXPECT_EQ(sv::AecDecodeCoefficient(e.ctx, 0, &step), 1);
    EXPECT_EQ(step, 1);
    EXPECT_EQ(e.ctx->lMax, 1);
  }
}

TEST(SvacAec, UnaryElementsAreBounded) {
  // A damaged stream of zero bins: every unary element stops at its bound
  // and marks the error instead of running on.
  const std::vector<uint8_t> zeros(4096, 0);
  Decoder dec;
  ASSERT_EQ(dec.Create(32, 16), SVACDEC_OK);
  SvacDecContext* ctx = dec.handle;
  auto fresh = [&]() {
    sv::AecInitContexts(ctx);
    sv::AecInitEngine(ctx, zeros.data(), static_cast<uint32_t>(zeros.size()), 0);
    ctx->mbAddr = 0;
    ctx->avail = 0;
    std::memset(sv::AecRecord(ctx, 0), 0, sv::kAecRecWords * 4);
  };
  fresh();
  sv::AecDecodeMbType(ctx);
  EXPECT_EQ(ctx->aecError, 1);
  fresh();
  sv::AecDecodeSkipRun(ctx, 8);
  EXPECT_EQ(ctx->aecError, 1);
  fresh();
  sv::AecDecodeRefIdx(ctx, 0, 3);
  EXPECT_EQ(ctx->aecError, 1);
  fresh();
  EXPECT_LE(sv::AecDecodeEnhancementFlag(ctx), 2);
  // Long strings of 1 bins: the escape prefix of a difference and the QP
  // count.
  std::vector<Bin> mvd = {N(1, 40), N(1, 43)};
  for (int i = 0; i < 20; ++i) mvd.push_back(B(1));
  Engine e1 = Coded(mvd);
  sv::AecDecodeMvd(e1.ctx, 0, 0);
  EXPECT_EQ(e1.ctx->aecError, 1);
  std::vector<Bin> qp = {N(1, 24), N(1, 26)};
  for (int i = 0; i < 200; ++i) qp.push_back(N(1, 27));
  Engine e2 = Coded(qp);
  sv::AecDecodeQpDelta(e2.ctx);
  EXPECT_EQ(e2.ctx->aecError, 1);
}

}  // namespace
