// The SVAC arithmetic decoder against the test writer's encoder: engine,
// model adaptation and the syntax elements' binarisations and models.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "svac/svac_internal.h"
#include "svac/tests/svac_stream_writer.h"
#include "svac/tests/svac_aec_writer.h"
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

// ------------------------------------------------- pictures, arithmetic --

namespace {

using media::svac::MbRecord;

struct AecSlice {
  Sps sps;
  Pps pps;
  SliceHeader sh;
  int nalType = 2;
  std::vector<MbSpec> mbs;
};

std::vector<uint8_t> AecSliceNal(const AecSlice& s, int refCount) {
  BitWriter w;
  WriteSliceHeader(&w, s.sh, s.sps, s.pps);
  w.AlignZero();
  const bool intraSlice = s.sh.sliceType == 2;
  const bool pLoop = !intraSlice || (s.sh.field && s.sh.bottom);
  const int rows = s.sh.field ? s.sps.heightMbs / 2 : s.sps.heightMbs;
  AecMbWriter mw(s.sps.widthMbs, rows, s.sh.field != 0, s.sps.chromaFormat);
  int pending = -1;  // skipped macroblocks of the run being written
  for (size_t i = 0; i < s.mbs.size(); ++i) {
    const MbSpec& mb = s.mbs[i];
    mw.At(static_cast<int>(i) % s.sps.widthMbs, static_cast<int>(i) / s.sps.widthMbs);
    if (pLoop && pending < 0) {
      int run = 0;
      while (i + run < s.mbs.size() && s.mbs[i + run].kind == MbSpec::kSkip) ++run;
      mw.SkipRun(run);
      pending = run;
    }
    if (pLoop && pending > 0) {
      --pending;
    } else {
      mw.MbType(mb.kind == MbSpec::kIntra ? 4 + (mb.intraType ? 1 : 0) : mb.mbType);
      pending = -1;
    }
    // An intra macroblock of an I picture's bottom field gives its type
    // once more.
    if (intraSlice && pLoop && mb.kind == MbSpec::kIntra) mw.MbType(4 + (mb.intraType ? 1 : 0));
    mw.Write(mb, pLoop && !s.sh.singleRef, refCount);
    mw.EndOfSlice(i + 1 == s.mbs.size());
  }
  w.Append(mw.encoder().Finish());
  w.Trailing();
  return Nal(s.nalType, w.bytes());
}

void ExpectAecRecords(const std::vector<MbRecord>& got, const AecSlice& s, int startQp) {
  ASSERT_EQ(got.size(), s.mbs.size());
  int qp = startQp;
  for (size_t i = 0; i < got.size(); ++i) {
    const MbRecord& r = got[i];
    const MbSpec& m = s.mbs[i];
    SCOPED_TRACE(testing::Message() << "macroblock " << i);
    const int cbp = m.kind == MbSpec::kSkip ? 0 : static_cast<int>(m.cbpCode);
    EXPECT_EQ(r.cbp, cbp);
    if (m.kind == MbSpec::kIntra) {
      EXPECT_EQ(r.type, m.intraType ? media::svac::kMbI8x8 : media::svac::kMbI4x4);
      for (int b = 0; b < 16 && !m.modes.empty(); ++b)
        EXPECT_EQ(r.codedMode[b], m.intraType == 0 ? m.modes[b] : m.modes[(b / 8) * 2 + (b % 4) / 2]) << b;
    } else if (m.kind == MbSpec::kSkip) {
      EXPECT_EQ(r.type, media::svac::kMbPSkip);
    } else {
      EXPECT_EQ(r.type, media::svac::kMbP16x16 + m.mbType);
      const int parts = m.mbType == 0 ? 1 : (m.mbType == 3 ? 4 : 2);
      for (int p = 0; p < parts; ++p) {
        EXPECT_EQ(r.refIdx[p], m.ref[p]) << p;
        EXPECT_EQ(r.mvd[p][0], m.mvd[p][0]) << p;
        EXPECT_EQ(r.mvd[p][1], m.mvd[p][1]) << p;
      }
    }
    if (cbp) qp += m.qpDelta;
    EXPECT_EQ(r.qp, qp);
    int32_t luma[4][64] = {}, chroma[2][64] = {};
    for (const auto& b : m.blocks) {
      const int slot = b.first;
      if (slot == 4 || slot == 5) {
        const auto c = ExpectedCoefficients(b.second, 8, r.qpc, s.sh.field);
        std::memcpy(chroma[slot - 4], c.data(), sizeof(chroma[0]));
      } else if (slot < 4) {
        const auto c = ExpectedCoefficients(b.second, 8, qp, s.sh.field);
        std::memcpy(luma[slot], c.data(), sizeof(luma[0]));
      } else {
        const auto c = ExpectedCoefficients(b.second, 4, qp, s.sh.field);
        std::memcpy(luma[(slot - 16) / 4] + 16 * ((slot - 16) % 4), c.data(), 16 * 4);
      }
    }
    EXPECT_EQ(0, std::memcmp(luma, r.luma, sizeof(luma)));
    EXPECT_EQ(0, std::memcmp(chroma, r.chroma, sizeof(chroma)));
  }
}

MbSpec AecIntra(int intraType, int cbp) {
  MbSpec m;
  m.intraType = intraType;
  m.cbpCode = static_cast<uint32_t>(cbp);
  return m;
}

TEST(SvacAecPictures, IntraAndInterPicturesRoundTrip) {
  for (int field = 0; field < 2; ++field) {
    SCOPED_TRACE(field ? "field pictures" : "frames");
    Sps sps;
    sps.widthMbs = 3;
    sps.heightMbs = field ? 4 : 3;
    sps.frameOnly = !field;
    Pps pps;
    pps.entropy = 1;
    pps.initQp = 28;
    Decoder dec;
    ASSERT_EQ(dec.Create(48, sps.heightMbs * 16), SVACDEC_OK);

    AecSlice i;
    i.sps = sps;
    i.pps = pps;
    i.sh.field = field;
    // Intra 4x4 with modes and every 4x4 block of its coded 8x8 blocks.
    MbSpec a = AecIntra(0, 0x15);  // luma blocks 0 and 2, Cb
    a.modes = {2, 1, 2, 1, 0, 3, 4, 0, 2, 4, 3, 1, 0, 1, 2, 3};
    a.qpDelta = -3;
    for (int b : {0, 2})
      for (int s = 0; s < 4; ++s) a.blocks.push_back({16 + 4 * b + s, {{s + 1, 0}, {-1, 2 + s}}});
    a.blocks.push_back({4, {{-2, 0}, {1, 7}}});
    MbSpec b = AecIntra(1, 63);
    b.modes = {2, 1, 3, 0};
    b.chroma = 1;
    b.qpDelta = 5;
    for (int k = 0; k < 4; ++k) b.blocks.push_back({k, {{3, 0}, {-1, 0}, {20, 5}, {-7, 1}, {1, 30}}});
    b.blocks.push_back({4, {{1, 0}}});
    b.blocks.push_back({5, {{-1, 63}}});  // a coefficient at the block's first position
    // Chroma modes that stay legal at the picture's edges.
    MbSpec c = AecIntra(1, 0);
    c.chroma = 0;
    MbSpec d = AecIntra(1, 0x22);  // luma block 1, Cr
    d.chroma = 2;
    d.qpDelta = -1;
    d.blocks = {{1, {{5, 0}, {5, 0}, {-5, 0}}}, {5, {{2, 10}}}};
    const int mbsPerField = sps.widthMbs * (field ? sps.heightMbs / 2 : sps.heightMbs);
    i.mbs = {a, b, c, d};
    while (static_cast<int>(i.mbs.size()) < mbsPerField) i.mbs.push_back(AecIntra(1, 0));
    std::vector<uint8_t> au = Nal(7, SpsPayload(sps));
    Append(&au, Nal(8, PpsPayload(pps, sps)));
    Append(&au, AecSliceNal(i, 0));
    if (field) {
      AecSlice bottom = i;
      bottom.sh.bottom = 1;
      MbSpec onTop;
      onTop.kind = MbSpec::kInter;
      onTop.mvd[0][1] = 3;
      bottom.mbs = {onTop, b, MbSpec{}, a, c, d};
      bottom.mbs[2].kind = MbSpec::kSkip;
      Append(&au, AecSliceNal(bottom, 1));
      ASSERT_EQ(dec.Decode(au), SVACDEC_OK);
      ASSERT_EQ(dec.mbs.size(), 12u);
      ExpectAecRecords(std::vector<MbRecord>(dec.mbs.begin(), dec.mbs.begin() + 6), i, 28);
      ExpectAecRecords(std::vector<MbRecord>(dec.mbs.begin() + 6, dec.mbs.end()), bottom, 28);
    } else {
      EXPECT_EQ(dec.Decode(au), SVACDEC_OK);
      ExpectAecRecords(dec.mbs, i, 28);
    }

    // P picture: skip runs, every partition shape, references, differences
    // of every binarisation, residual and an intra macroblock.
    AecSlice p;
    p.sps = sps;
    p.pps = pps;
    p.nalType = 1;
    p.sh.idr = 0;
    p.sh.frameNum = 1;
    p.sh.sliceType = 0;
    p.sh.field = field;
    const int maxRef = field ? 3 : 1;
    MbSpec p16;
    p16.kind = MbSpec::kInter;
    p16.ref[0] = maxRef;
    p16.mvd[0][0] = 9;
    p16.mvd[0][1] = -8;
    p16.cbpCode = 0x31;  // luma block 0, both chroma
    p16.qpDelta = 2;
    p16.blocks = {{0, {{1, 0}, {2, 0}, {-3, 3}}}, {4, {{4, 0}}}, {5, {{-1, 1}}}};
    MbSpec p168 = p16;
    p168.mbType = 1;
    p168.ref[1] = 0;
    p168.mvd[0][0] = 1;
    p168.mvd[0][1] = 0;
    p168.mvd[1][0] = -300;
    p168.mvd[1][1] = 17;
    p168.cbpCode = 0;
    p168.blocks.clear();
    MbSpec p816 = p168;
    p816.mbType = 2;
    p816.ref[0] = 0;
    p816.ref[1] = 1;
    p816.mvd[1][0] = 2;
    MbSpec p88 = p16;
    p88.mbType = 3;
    for (int k = 0; k < 4; ++k) {
      p88.ref[k] = k % (maxRef + 1);
      p88.mvd[k][0] = (k - 2) * 7;
      p88.mvd[k][1] = 100 * k;
    }
    p88.cbpCode = 0x0F;
    p88.qpDelta = -4;
    p88.blocks = {{0, {{1, 0}}}, {1, {{-1, 0}}}, {2, {{2, 1}}}, {3, {{-9, 3}}}};
    MbSpec skip;
    skip.kind = MbSpec::kSkip;
    if (field)
      p.mbs = {skip, p16, p168, skip, p816, p88};
    else
      p.mbs = {skip, p16, p168, skip, p816, p88, skip, skip, AecIntra(0, 0)};
    p.mbs.resize(size_t(mbsPerField), skip);
    au = AecSliceNal(p, field ? 4 : 2);
    if (field) {
      AecSlice pb = p;
      pb.sh.bottom = 1;
      pb.mbs = {p816, skip, skip, p88, p16, skip};
      Append(&au, AecSliceNal(pb, 4));
      ASSERT_EQ(dec.Decode(au), SVACDEC_OK);
      ASSERT_EQ(dec.mbs.size(), 12u);
      ExpectAecRecords(std::vector<MbRecord>(dec.mbs.begin(), dec.mbs.begin() + 6), p, 28);
      ExpectAecRecords(std::vector<MbRecord>(dec.mbs.begin() + 6, dec.mbs.end()), pb, 28);
    } else {
      ASSERT_EQ(dec.Decode(au), SVACDEC_OK);
      ExpectAecRecords(dec.mbs, p, 28);
    }
  }
}

}  // namespace
