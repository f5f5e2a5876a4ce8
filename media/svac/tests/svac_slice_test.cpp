// Access units, slices and macroblocks of the variable-length mode written
// by the test writer and read back by the decoder: every macroblock record
// must hold what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "svac/svac_internal.h"
#include "svac/svac_tables.h"
#include "svac/tests/svac_stream_writer.h"
#include "svac/tests/svac_test_util.h"
#include "svac/tests/svac_vlc_writer.h"
#include "svacdec.h"

namespace {

using namespace svac_test;
using media::svac::MbRecord;

const media::svac::VlcTableSet kTables = MakeTestTables();

std::vector<uint8_t> SpsNal(const Sps& s) { return Nal(7, SpsPayload(s)); }
std::vector<uint8_t> PpsNal(const Pps& p, const Sps& s) { return Nal(8, PpsPayload(p, s)); }

struct SliceSpec {
  Sps sps;
  Pps pps;
  SliceHeader sh;
  int nalType = 2;
  std::vector<MbSpec> mbs;            // the slice's macroblocks in decoding order
  std::vector<int> addresses;         // their addresses (default: from sh.firstMb on)
  const media::svac::VlcTableSet* tables = &kTables;
};

bool IsIntraSlice(const SliceHeader& sh) { return sh.sliceType == 2 || sh.sliceType == 5; }
// The P loop serves P slices and the bottom field of an I picture.
bool UsesPLoop(const SliceHeader& sh) { return !IsIntraSlice(sh) || (sh.field && sh.bottom); }

std::vector<uint8_t> SliceNal(const SliceSpec& s) {
  BitWriter w;
  WriteSliceHeader(&w, s.sh, s.sps, s.pps);
  const int layer = s.nalType >= 3 ? 1 : 0;
  const int cols = s.sps.widthMbs << layer;
  VlcMbWriter mw(cols, s.tables, s.sps.chromaFormat);
  const bool pLoop = UsesPLoop(s.sh);
  const bool fieldP = s.sh.field && !IsIntraSlice(s.sh);
  mw.set_ref_bits(pLoop && !(s.sh.singleRef && !IsIntraSlice(s.sh)) ? (fieldP ? 2 : 1) : 0);
  int skips = 0;
  for (size_t i = 0; i < s.mbs.size(); ++i) {
    const int addr = s.addresses.empty() ? s.sh.firstMb + static_cast<int>(i) : s.addresses[i];
    mw.At(addr % cols, addr / cols);
    const MbSpec& mb = s.mbs[i];
    if (pLoop && mb.kind == MbSpec::kSkip) {
      ++skips;
      mw.Write(&w, mb, false, false);
      continue;
    }
    if (pLoop) {
      w.Ue(skips);
      skips = 0;
      w.Ue(mb.kind == MbSpec::kIntra ? 4 + mb.intraType : mb.mbType);
    }
    mw.Write(&w, mb, IsIntraSlice(s.sh), layer == 1 && s.sps.scalable);
  }
  if (skips) w.Ue(skips);
  w.Trailing();
  return Nal(s.nalType, w.bytes());
}

std::vector<uint8_t> Headers(const Sps& s, const Pps& p) {
  std::vector<uint8_t> au = SpsNal(s);
  Append(&au, PpsNal(p, s));
  return au;
}

MbSpec Intra8x8(int intraType = 5) {
  MbSpec m;
  m.intraType = intraType;
  return m;
}
MbSpec Skip() {
  MbSpec m;
  m.kind = MbSpec::kSkip;
  return m;
}

// Checks the records against the specs: types, modes, pattern, QP,
// references, differences and coefficients.
void ExpectRecords(const std::vector<MbRecord>& got, const SliceSpec& s, int startQp) {
  ASSERT_EQ(got.size(), s.mbs.size());
  const int layer = s.nalType >= 3 ? 1 : 0;
  const int cols = s.sps.widthMbs << layer;
  VlcMbWriter mw(cols, s.tables, s.sps.chromaFormat);
  int qp = startQp;
  for (size_t i = 0; i < got.size(); ++i) {
    const MbRecord& r = got[i];
    const MbSpec& m = s.mbs[i];
    const int addr = s.addresses.empty() ? s.sh.firstMb + static_cast<int>(i) : s.addresses[i];
    SCOPED_TRACE(testing::Message() << "macroblock " << i << " at " << addr);
    EXPECT_EQ(r.mbX, addr % cols);
    EXPECT_EQ(r.mbY, addr / cols);
    EXPECT_EQ(r.layer, layer);
    const int cbp = mw.Cbp(m);
    if (m.kind == MbSpec::kIntra) {
      EXPECT_EQ(r.type, m.intraType == 0 ? media::svac::kMbI4x4 : media::svac::kMbI8x8);
      EXPECT_EQ(r.intraType, m.intraType);
      EXPECT_EQ(r.interLayer, m.interLayer);
      if (!m.modes.empty()) {
        for (int b = 0; b < 16; ++b) {
          const int mode = m.intraType == 0 ? m.modes[b] : m.modes[(b / 8) * 2 + (b % 4) / 2];
          EXPECT_EQ(r.codedMode[b], mode) << "block " << b;
        }
      }
      if (m.intraType == 0) {
        for (int b = 0; b < 4; ++b)
          EXPECT_EQ(r.subCbp[b], ((cbp >> b) & 1) ? media::svac::kCbp16[m.subCode[b]][0] : 0);
      }
    } else if (m.kind == MbSpec::kSkip) {
      EXPECT_EQ(r.type, media::svac::kMbPSkip);
    } else {
      EXPECT_EQ(r.type, media::svac::kMbP16x16 + m.mbType);
      const int parts = m.mbType == 0 ? 1 : (m.mbType == 3 ? 4 : 2);
      for (int p = 0; p < parts; ++p) {
        EXPECT_EQ(r.refIdx[p], m.ref[p]) << "partition " << p;
        EXPECT_EQ(r.mvd[p][0], m.mvd[p][0]) << "partition " << p;
        EXPECT_EQ(r.mvd[p][1], m.mvd[p][1]) << "partition " << p;
      }
    }
    EXPECT_EQ(r.cbp, cbp);
    if (cbp) qp += m.qpDelta;
    EXPECT_EQ(r.qp, qp);
    // Coefficients: the written blocks, every other block zero.
    int32_t luma[4][64] = {}, chroma[2][64] = {};
    for (const auto& b : m.blocks) {
      const int slot = b.first;
      if (slot == 4 || slot == 5) {
        const auto c = ExpectedCoefficients(b.second, 8, r.qpc, s.sh.field);
        std::memcpy(chroma[slot - 4], c.data(), 64 * 4);
      } else if (slot < 4) {
        const auto c = ExpectedCoefficients(b.second, 8, qp, s.sh.field);
        std::memcpy(luma[slot], c.data(), 64 * 4);
      } else {
        const int b8 = (slot - 16) / 4, sub = (slot - 16) % 4;
        const auto c = ExpectedCoefficients(b.second, 4, qp, s.sh.field);
        std::memcpy(luma[b8] + 16 * sub, c.data(), 16 * 4);
      }
    }
    EXPECT_EQ(0, std::memcmp(luma, r.luma, sizeof(luma)));
    EXPECT_EQ(0, std::memcmp(chroma, r.chroma, sizeof(chroma)));
  }
}

// An I picture of type-5 macroblocks (no residual) over the whole frame.
SliceSpec PlainIPicture(const Sps& sps, const Pps& pps, int frameNum, int nalType = 2) {
  SliceSpec s;
  s.sps = sps;
  s.pps = pps;
  s.sh.frameNum = frameNum;
  s.sh.idr = nalType == 2 || nalType == 4;
  s.nalType = nalType;
  const int layer = nalType >= 3 ? 1 : 0;
  s.mbs.assign(size_t((sps.widthMbs << layer) * (sps.heightMbs << layer)), Intra8x8());
  return s;
}

Sps SmallSps(int w = 4, int h = 2) {
  Sps s;
  s.widthMbs = w;
  s.heightMbs = h;
  return s;
}

// ------------------------------------------------------------ I pictures --

TEST(SvacSlices, IntraPictureRoundTrip) {
  const Sps sps = SmallSps(2, 2);
  Pps pps;
  pps.initQp = 20;
  SliceSpec s = PlainIPicture(sps, pps, 0);
  s.sh.qpDelta = 3;
  // Intra 4x4: modes with their predictions, a pattern with sub-patterns
  // and 4x4 and chroma residual; QP delta.
  MbSpec a;
  a.intraType = 0;
  // At the top-left corner: modes that stay legal without neighbours.
  a.modes = {2, 1, 2, 1, 0, 3, 4, 0, 2, 4, 3, 1, 0, 1, 2, 3};
  a.chroma = 0;
  a.cbpCode = 9;  // the test table's intra pattern of code 9
  const int cbpA = kTables.cbp64[9][0];
  a.qpDelta = -2;
  for (int b = 0; b < 4; ++b) {
    if (!((cbpA >> b) & 1)) continue;
    a.subCode[b] = static_cast<uint32_t>(b + 3);
    const int sub = media::svac::kCbp16[b + 3][0];
    for (int k = 0; k < 4; ++k)
      if ((sub >> k) & 1) a.blocks.push_back({16 + 4 * b + k, {{1, 0}, {-2, 3}, {7, 0}}});
  }
  if (cbpA & 16) a.blocks.push_back({4, {{3, 0}, {-1, 9}, {-12, 20}}});
  if (cbpA & 32) a.blocks.push_back({5, {{-5, 1}}});
  // Intra 8x8 with its pattern from the type, 8x8 residual with escapes.
  MbSpec b = Intra8x8(1 + 2);  // code 2: intra pattern 31
  b.modes = {2, 1, 3, 0};
  b.chroma = 1;
  b.qpDelta = 4;
  for (int k = 0; k < 4; ++k) b.blocks.push_back({k, {{1, 0}, {2, 1}, {-3, 2}, {40, 0}, {-5, 12}, {1, 9}}});
  b.blocks.push_back({4, {{2, 0}}});
  // No residual; then an intra 4x4 whose blocks are all of the last table.
  MbSpec c = Intra8x8(5);
  MbSpec d;
  d.intraType = 0;
  d.cbpCode = 1;  // intra 15: four luma blocks
  d.qpDelta = 1;
  for (int k = 0; k < 4; ++k) {
    d.subCode[k] = 0;  // all four 4x4 blocks
    for (int j = 0; j < 4; ++j) d.blocks.push_back({16 + 4 * k + j, {{-3, 0}, {3, 0}, {-3, 0}, {3, 0}, {9, 1}}});
  }
  s.mbs = {a, b, c, d};

  Decoder dec;
  ASSERT_EQ(dec.Create(32, 32), SVACDEC_OK);
  media::svac::SetVlcTables(dec.handle, &kTables);
  std::vector<uint8_t> au = Headers(sps, pps);
  Append(&au, SliceNal(s));
  EXPECT_EQ(dec.Decode(au), SVACDEC_OK);
  ExpectRecords(dec.mbs, s, 23);
  EXPECT_EQ(dec.fieldFlag, 0);
  EXPECT_EQ(dec.io.widthOut, 32);
  EXPECT_EQ(dec.io.heightOut, 32);
}

TEST(SvacSlices, IntraModesRemappedForMissingNeighbours) {
  // Every flag 1 at the top-left macroblock: predicted DC everywhere, then
  // remapped for the missing left column (6) and top row (5), both at the
  // corner (7); chroma DC goes to 5, then 6.
  const Sps sps = SmallSps(2, 1);
  const Pps pps;
  SliceSpec s = PlainIPicture(sps, pps, 0);
  s.mbs[0].intraType = 0;
  s.mbs[0].cbpCode = 4;  // intra pattern 0
  Decoder dec;
  ASSERT_EQ(dec.Create(32, 16), SVACDEC_OK);
  std::vector<uint8_t> au = Headers(sps, pps);
  Append(&au, SliceNal(s));
  EXPECT_EQ(dec.Decode(au), SVACDEC_OK);
  ASSERT_EQ(dec.mbs.size(), 2u);
  const int8_t first[16] = {7, 5, 5, 5, 6, 2, 2, 2, 6, 2, 2, 2, 6, 2, 2, 2};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dec.mbs[0].predMode[i], first[i]) << i;
  EXPECT_EQ(dec.mbs[0].chromaMode, 6);
  // The second macroblock has its left neighbour: only the top row moves.
  EXPECT_EQ(dec.mbs[1].predMode[0], 5);
  EXPECT_EQ(dec.mbs[1].predMode[8], 2);
  EXPECT_EQ(dec.mbs[1].chromaMode, 4);
}

// ------------------------------------------------------------ P pictures --

TEST(SvacSlices, InterPictureRoundTrip) {
  const Sps sps = SmallSps(4, 2);
  Pps pps;
  pps.initQp = 30;
  Decoder dec;
  ASSERT_EQ(dec.Create(64, 32), SVACDEC_OK);
  media::svac::SetVlcTables(dec.handle, &kTables);
  std::vector<uint8_t> au = Headers(sps, pps);
  Append(&au, SliceNal(PlainIPicture(sps, pps, 4)));
  ASSERT_EQ(dec.Decode(au), SVACDEC_OK);

  SliceSpec s;
  s.sps = sps;
  s.pps = pps;
  s.nalType = 1;
  s.sh.idr = 0;
  s.sh.frameNum = 5;
  s.sh.sliceType = 0;
  MbSpec p16;
  p16.kind = MbSpec::kInter;
  p16.ref[0] = 1;
  p16.mvd[0][0] = -17;
  p16.mvd[0][1] = 300;
  p16.cbpCode = 1;  // inter 15
  p16.qpDelta = -3;
  for (int k = 0; k < 4; ++k) p16.blocks.push_back({k, {{2, 0}, {-1, 0}, {5, 3}}});
  MbSpec p168 = p16;
  p168.mbType = 1;
  p168.ref[1] = 0;
  p168.mvd[1][0] = 4;
  p168.mvd[1][1] = -4;
  p168.cbpCode = 4;  // inter 16: Cb only
  p168.qpDelta = 2;
  p168.blocks = {{4, {{1, 0}, {-1, 62}}}};
  MbSpec p816 = p168;
  p816.mbType = 2;
  p816.ref[0] = 0;
  p816.ref[1] = 1;
  p816.cbpCode = 0;
  p816.blocks.clear();
  MbSpec p88 = p16;
  p88.mbType = 3;
  for (int k = 0; k < 4; ++k) {
    p88.ref[k] = k & 1;
    p88.mvd[k][0] = 3 * k - 5;
    p88.mvd[k][1] = -k;
  }
  p88.cbpCode = 50;  // the test table's inter pattern 50: luma block 1, Cb and Cr
  p88.qpDelta = 0;
  p88.blocks = {{1, {{4, 0}}}, {4, {{-1, 5}}}, {5, {{-4, 0}, {1, 1}}}};
  MbSpec intra = Intra8x8(5);  // intra in a P picture: mb_type 9
  s.mbs = {Skip(), p16, p168, Skip(), Skip(), p816, p88, intra};
  au = SliceNal(s);
  // Two more skipped macroblocks written as a last run would go past the
  // picture; the picture's eight macroblocks are all there.
  EXPECT_EQ(dec.Decode(au), SVACDEC_OK);
  ExpectRecords(dec.mbs, s, 30);
  // Frame numbers 5, 4 (newer) and the older store's 0: distances 2 and 10.
  EXPECT_EQ(dec.handle->refCount, 2);
  EXPECT_EQ(dec.handle->ref[0].d, 2);
  EXPECT_EQ(dec.handle->ref[0].scale, 256);
  EXPECT_EQ(dec.handle->ref[1].d, 10);
  EXPECT_EQ(dec.handle->ref[1].scale, 51);
}

TEST(SvacSlices, SkipRunToTheEndAndDistancesOfThreePictures) {
  const Sps sps = SmallSps(4, 2);
  const Pps pps;
  Decoder dec;
  ASSERT_EQ(dec.Create(64, 32), SVACDEC_OK);
  std::vector<uint8_t> au = Headers(sps, pps);
  Append(&au, SliceNal(PlainIPicture(sps, pps, 3)));
  ASSERT_EQ(dec.Decode(au), SVACDEC_OK);
  for (int frame : {4, 5}) {
    SliceSpec s;
    s.sps = sps;
    s.pps = pps;
    s.nalType = 1;
    s.sh.idr = 0;
    s.sh.frameNum = frame;
    s.sh.sliceType = 0;
    s.mbs.assign(8, Skip());
    EXPECT_EQ(dec.Decode(SliceNal(s)), SVACDEC_OK) << frame;
    ASSERT_EQ(dec.mbs.size(), 8u);
    for (const MbRecord& r : dec.mbs) EXPECT_EQ(r.type, media::svac::kMbPSkip);
  }
  // The Part's example: current 5, newer 4, older 3.
  EXPECT_EQ(dec.handle->ref[0].d, 2);
  EXPECT_EQ(dec.handle->ref[1].d, 4);
  EXPECT_EQ(dec.handle->ref[0].scale, 256);
  EXPECT_EQ(dec.handle->ref[1].scale, 128);
}

// ---------------------------------------------------------------- fields --

TEST(SvacSlices, FieldPicturesRoundTrip) {
  Sps sps = SmallSps(4, 2);
  sps.frameOnly = 0;
  const Pps pps;
  Decoder dec;
  ASSERT_EQ(dec.Create(64, 32), SVACDEC_OK);
  media::svac::SetVlcTables(dec.handle, &kTables);

  // I picture: the top field through the I loop, the bottom field through
  // the P loop (intra types read twice, an inter macroblock on the top
  // field, a skip).
  SliceSpec top = PlainIPicture(sps, pps, 0);
  top.sh.field = 1;
  top.mbs.assign(4, Intra8x8());
  top.mbs[1].blocks = {{4, {{1, 0}, {2, 5}}}};
  top.mbs[1].intraType = 1 + 4;  // code 4: intra 0 (no residual)
  top.mbs[1].blocks.clear();
  SliceSpec bottom = top;
  bottom.nalType = 2;
  bottom.sh.bottom = 1;
  MbSpec inter;
  inter.kind = MbSpec::kInter;
  inter.mvd[0][1] = -2;
  inter.cbpCode = 1;
  inter.blocks = {{0, {{1, 0}}}, {1, {{1, 1}}}, {2, {{1, 2}}}, {3, {{1, 3}}}};
  bottom.mbs = {Intra8x8(), inter, Skip(), Intra8x8(1 + 4)};
  std::vector<uint8_t> au = Headers(sps, pps);
  Append(&au, SliceNal(top));
  Append(&au, SliceNal(bottom));
  EXPECT_EQ(dec.Decode(au), SVACDEC_OK);
  EXPECT_EQ(dec.fieldFlag, 1);
  ASSERT_EQ(dec.mbs.size(), 8u);
  std::vector<MbRecord> topRecords(dec.mbs.begin(), dec.mbs.begin() + 4);
  std::vector<MbRecord> bottomRecords(dec.mbs.begin() + 4, dec.mbs.end());
  ExpectRecords(topRecords, top, 26);
  ExpectRecords(bottomRecords, bottom, 26);
  for (const MbRecord& r : bottomRecords) EXPECT_EQ(r.bottom, 1);
  EXPECT_EQ(dec.handle->refCount, 1);

  // A P picture of two fields: four references each, indexes of two bits.
  SliceSpec ptop;
  ptop.sps = sps;
  ptop.pps = pps;
  ptop.nalType = 1;
  ptop.sh.idr = 0;
  ptop.sh.frameNum = 1;
  ptop.sh.sliceType = 0;
  ptop.sh.field = 1;
  MbSpec r3 = inter;
  r3.ref[0] = 3;
  MbSpec r2 = r3;
  r2.mbType = 2;
  r2.ref[0] = 2;
  r2.ref[1] = 1;
  ptop.mbs = {r3, Skip(), r2, Skip()};
  SliceSpec pbottom = ptop;
  // Written as a second top field: read as the bottom field.
  pbottom.mbs = {Skip(), r2, Skip(), r3};
  au = SliceNal(ptop);
  Append(&au, SliceNal(pbottom));
  EXPECT_EQ(dec.Decode(au), SVACDEC_OK);
  ASSERT_EQ(dec.mbs.size(), 8u);
  topRecords.assign(dec.mbs.begin(), dec.mbs.begin() + 4);
  bottomRecords.assign(dec.mbs.begin() + 4, dec.mbs.end());
  ExpectRecords(topRecords, ptop, 26);
  ExpectRecords(bottomRecords, pbottom, 26);
  for (const MbRecord& r : bottomRecords) EXPECT_EQ(r.bottom, 1);
  EXPECT_EQ(dec.handle->refCount, 4);
}

TEST(SvacSlices, IntraBottomFieldRefusesASecondReference) {
  // The bottom field of an I picture has one reference (its top field): an
  // index of 1 is refused, not read as a list entry that is not set.
  Sps sps = SmallSps(4, 2);
  sps.frameOnly = 0;
  const Pps pps;
  Decoder dec;
  ASSERT_EQ(dec.Create(64, 32), SVACDEC_OK);
  SliceSpec top = PlainIPicture(sps, pps, 0);
  top.sh.field = 1;
  top.mbs.assign(4, Intra8x8());
  SliceSpec bottom = top;
  bottom.sh.bottom = 1;
  MbSpec inter;
  inter.kind = MbSpec::kInter;
  inter.ref[0] = 1;
  bottom.mbs = {inter, Skip(), Skip(), Skip()};
  std::vector<uint8_t> au = Headers(sps, pps);
  Append(&au, SliceNal(top));
  Append(&au, SliceNal(bottom));
  EXPECT_EQ(dec.Decode(au), SVACDEC_E_STREAM);
  EXPECT_EQ(dec.mbs.size(), 4u);
}

// ---------------------------------------------------- regions of interest --

TEST(SvacSlices, RegionsOfInterestWithBackgroundFill) {
  Sps sps = SmallSps(4, 4);
  sps.roi = 1;
  Pps pps;
  pps.rois = {{5, 6}, {10, 10}};
  pps.bgSkipBase = 1;
  pps.roiQp = 40;
  pps.initQp = 20;
  Decoder dec;
  ASSERT_EQ(dec.Create(64, 64), SVACDEC_OK);
  auto slice = [&](int nalType, int sliceType, int first, std::vector<int> addresses, MbSpec mb) {
    SliceSpec s;
    s.sps = sps;
    s.pps = pps;
    s.nalType = nalType;
    s.sh.idr = nalType == 2;
    s.sh.sliceType = sliceType;
    s.sh.frameNum = nalType == 2 ? 0 : 1;
    s.sh.firstMb = first;
    s.addresses = addresses;
    s.mbs.assign(addresses.size(), mb);
    return s;
  };
  std::vector<int> background;
  for (int a = 0; a < 16; ++a)
    if (a != 5 && a != 6 && a != 10) background.push_back(a);
  // I picture: both regions, then the background, each its own slice.
  const SliceSpec i1 = slice(2, 2, 5, {5, 6}, Intra8x8());
  const SliceSpec i2 = slice(2, 2, 10, {10}, Intra8x8());
  const SliceSpec i0 = slice(2, 2, 0, background, Intra8x8());
  std::vector<uint8_t> au = Headers(sps, pps);
  Append(&au, SliceNal(i1));
  Append(&au, SliceNal(i2));
  Append(&au, SliceNal(i0));
  EXPECT_EQ(dec.Decode(au), SVACDEC_OK);
  ASSERT_EQ(dec.mbs.size(), 16u);
  ExpectRecords(std::vector<MbRecord>(dec.mbs.begin(), dec.mbs.begin() + 2), i1, 40);
  ExpectRecords(std::vector<MbRecord>(dec.mbs.begin() + 2, dec.mbs.begin() + 3), i2, 40);
  ExpectRecords(std::vector<MbRecord>(dec.mbs.begin() + 3, dec.mbs.end()), i0, 20);
  // The first region's right macroblock sees its left neighbour; the
  // second region's macroblock sees none (its neighbours are background).
  EXPECT_EQ(dec.mbs[1].avail & 1, 1);
  EXPECT_EQ(dec.mbs[2].avail, 0);

  // P picture: the two regions only; the background is filled without bits.
  MbSpec inter;
  inter.kind = MbSpec::kInter;
  inter.mvd[0][0] = 6;
  const SliceSpec p1 = slice(1, 0, 5, {5, 6}, inter);
  const SliceSpec p2 = slice(1, 0, 10, {10}, Skip());
  au = SliceNal(p1);
  Append(&au, SliceNal(p2));
  EXPECT_EQ(dec.Decode(au), SVACDEC_OK);
  ASSERT_EQ(dec.mbs.size(), 16u);
  ExpectRecords(std::vector<MbRecord>(dec.mbs.begin(), dec.mbs.begin() + 2), p1, 40);
  ExpectRecords(std::vector<MbRecord>(dec.mbs.begin() + 2, dec.mbs.begin() + 3), p2, 40);
  for (size_t i = 3; i < 16; ++i) {
    EXPECT_EQ(dec.mbs[i].type, media::svac::kMbBackground);
    EXPECT_EQ(dec.mbs[i].mbY * 4 + dec.mbs[i].mbX, background[i - 3]);
  }
}

TEST(SvacSlices, RegionRectangleOutsideThePictureIsRefused) {
  Sps sps = SmallSps(4, 4);
  sps.roi = 1;
  Pps pps;
  pps.rois = {{5, 16}};  // bottom-right address equal to the macroblock count
  Decoder dec;
  ASSERT_EQ(dec.Create(64, 64), SVACDEC_OK);
  SliceSpec s = PlainIPicture(sps, pps, 0);
  std::vector<uint8_t> au = Headers(sps, pps);
  Append(&au, SliceNal(s));
  EXPECT_EQ(dec.Decode(au), SVACDEC_E_STREAM);
  EXPECT_TRUE(dec.mbs.empty());
}

// ------------------------------------------------------------ two layers --

TEST(SvacSlices, TwoLayerAccessUnit) {
  Sps sps = SmallSps(2, 1);
  sps.scalable = 1;
  const Pps pps;
  Decoder dec;
  ASSERT_EQ(dec.Create(64, 32, 1), SVACDEC_OK);
  SliceSpec base = PlainIPicture(sps, pps, 0, 2);
  SliceSpec enh = PlainIPicture(sps, pps, 0, 4);
  ASSERT_EQ(enh.mbs.size(), 8u);
  for (size_t i = 0; i < 8; ++i) enh.mbs[i].interLayer = static_cast<int>(i % 3 == 0);
  enh.mbs[5].intraType = 0;
  enh.mbs[5].cbpCode = 4;
  enh.mbs[5].modes = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};
  std::vector<uint8_t> au = Headers(sps, pps);
  Append(&au, SliceNal(base));
  Append(&au, SliceNal(enh));
  EXPECT_EQ(dec.Decode(au), SVACDEC_OK);
  ASSERT_EQ(dec.mbs.size(), 10u);
  ExpectRecords(std::vector<MbRecord>(dec.mbs.begin(), dec.mbs.begin() + 2), base, 26);
  ExpectRecords(std::vector<MbRecord>(dec.mbs.begin() + 2, dec.mbs.end()), enh, 26);
  EXPECT_EQ(dec.io.widthOut, 64);
  EXPECT_EQ(dec.io.heightOut, 32);

  // The base layer alone: written at half size, and incomplete.
  SliceSpec base2 = PlainIPicture(sps, pps, 1, 1);
  base2.sh.sliceType = 2;
  EXPECT_EQ(dec.Decode(SliceNal(base2)), SVACDEC_E_STREAM);
  EXPECT_EQ(dec.io.widthOut, 32);
  EXPECT_EQ(dec.io.heightOut, 16);
}

// ---------------------------------------------------- the access unit ----

TEST(SvacAccessUnits, UnitsThatDecodeNothing) {
  const Sps sps = SmallSps(2, 1);
  const Pps pps;
  struct Case {
    const char* name;
    std::vector<uint8_t> au;
    int32_t result;
    bool written;
    int seenIdr;
  };
  const SliceSpec idr = PlainIPicture(sps, pps, 0);
  SliceSpec nonIdr = idr;
  nonIdr.nalType = 1;
  nonIdr.sh.idr = 0;
  std::vector<uint8_t> withNonIdr = Headers(sps, pps);
  Append(&withNonIdr, SliceNal(nonIdr));
  std::vector<uint8_t> encrypted = Headers(sps, pps);
  {
    std::vector<uint8_t> unit = SliceNal(idr);
    unit[4] |= 2;  // the encryption flag
    Append(&encrypted, unit);
  }
  std::vector<uint8_t> enhancement = Headers(sps, pps);
  Append(&enhancement, SliceNal(idr));
  {
    SliceSpec e = idr;
    e.nalType = 4;
    Append(&enhancement, SliceNal(e));
  }
  const Case cases[] = {
      {"picture parameter set only", PpsNal(pps, sps), SVACDEC_E_UNSUPPORTED, false, 0},
      {"sequence parameter set only", SpsNal(sps), SVACDEC_E_STREAM, true, 0},
      {"non-IDR slice first", withNonIdr, SVACDEC_E_STREAM, false, 0},
      {"encrypted IDR slice", encrypted, SVACDEC_E_STREAM, true, 0},
      {"enhancement slice of a plain stream", enhancement, SVACDEC_E_LAYER, false, 1},
      {"nothing", {0, 0, 0}, SVACDEC_E_UNSUPPORTED, false, 0},
  };
  for (const Case& c : cases) {
    Decoder dec;
    ASSERT_EQ(dec.Create(32, 16), SVACDEC_OK);
    EXPECT_EQ(dec.Decode(c.au), c.result) << c.name;
    EXPECT_EQ(dec.out[0] != 0xEE, c.written) << c.name;
    EXPECT_EQ(dec.handle->seenIdr, c.seenIdr) << c.name;
  }
}

// The payload as an authenticated unit: the length byte L, the payload, then
// L + 2 bytes of authentication data ending with 0x80.
std::vector<uint8_t> Authenticated(int type, const std::vector<uint8_t>& payload, int L, uint8_t last) {
  std::vector<uint8_t> body = {static_cast<uint8_t>(L)};
  Append(&body, payload);
  for (int i = 0; i < L + 1; ++i) body.push_back(0x55);
  body.push_back(last);
  return Nal(type, body, 1);
}

TEST(SvacAccessUnits, AuthenticatedUnits) {
  const Sps sps = SmallSps(2, 1);
  const struct {
    const char* name;
    int L;
    uint8_t last;
    bool parsed;
  } cases[] = {{"good", 3, 0x80, true}, {"bad ending", 3, 0x81, false}, {"no data", 0, 0x80, true}};
  for (const auto& c : cases) {
    Decoder dec;
    ASSERT_EQ(dec.Create(32, 16), SVACDEC_OK);
    std::vector<uint8_t> au = Authenticated(7, SpsPayload(sps), c.L, c.last);
    au.push_back(0);  // a zero byte of the next start code stays in the unit
    dec.Decode(au);
    EXPECT_EQ(dec.handle->spsCount, c.parsed ? 1 : 0) << c.name;
  }
  // A length byte beyond the unit: skipped, not read past the unit.
  Decoder dec;
  ASSERT_EQ(dec.Create(32, 16), SVACDEC_OK);
  std::vector<uint8_t> au = Nal(7, {250, 0x80}, 1);
  EXPECT_EQ(dec.Decode(au), SVACDEC_E_UNSUPPORTED);
  EXPECT_EQ(dec.handle->spsCount, 0);
}

TEST(SvacAccessUnits, SurveillanceExtensions) {
  const Sps sps = SmallSps(2, 1);
  const Pps pps;
  auto au = [&](const BitWriter& ext) {
    std::vector<uint8_t> a = Headers(sps, pps);
    Append(&a, SliceNal(PlainIPicture(sps, pps, 0)));
    Append(&a, Nal(5, ext.bytes()));
    return a;
  };
  // Kind 4 without a date, kind 1 with two entries, the end marker.
  BitWriter w;
  w.Put(4, 8);
  w.Put(0, 32);
  w.Put(13, 5);
  w.Put(45, 6);
  w.Put(59, 6);
  w.Put(1234, 14);
  w.Put(0, 1);
  w.Put(0, 8);
  w.Put(1, 8);
  w.Put(0, 32);
  w.Put(2, 4);
  w.Put(0, 4);
  w.Put(0x01020304, 32);
  w.Put(0xA0B0C0D0, 32);
  w.Put(0x80, 8);
  w.Trailing();
  Decoder dec;
  ASSERT_EQ(dec.Create(32, 16), SVACDEC_OK);
  dec.info.year = 77;
  EXPECT_EQ(dec.Decode(au(w)), SVACDEC_OK);
  EXPECT_EQ(dec.info.hour, 13);
  EXPECT_EQ(dec.info.minute, 45);
  EXPECT_EQ(dec.info.second, 59);
  EXPECT_EQ(dec.info.fraction, 1234);
  EXPECT_EQ(dec.info.year, 77);
  EXPECT_EQ(dec.info.entryCount, 2);
  EXPECT_EQ(dec.info.entry[0][1], 0xA0);
  EXPECT_EQ(dec.info.entry[3][0], 0x04);

  // Kind 1 announcing more entries than the unit holds: refused, the picture
  // still good, no entry stored.
  BitWriter cut;
  cut.Put(1, 8);
  cut.Put(0, 32);
  cut.Put(15, 4);
  cut.Put(0, 4);
  cut.Put(0x11223344, 32);
  cut.Trailing();
  Decoder dec2;
  ASSERT_EQ(dec2.Create(32, 16), SVACDEC_OK);
  EXPECT_EQ(dec2.Decode(au(cut)), SVACDEC_OK);
  EXPECT_EQ(dec2.info.entryCount, 0);
  EXPECT_EQ(dec2.info.entry[0][0], 0);
}

// ------------------------------------------------- slice and macroblock ---

TEST(SvacSlices, BadValuesEndTheSlice) {
  const Sps sps = SmallSps(2, 1);
  struct Case {
    const char* name;
    int initQp, fixedPicQp, sliceDelta, sliceType;
    MbSpec first;
    size_t decoded;  // macroblocks read before the failure
    int32_t result;
  };
  MbSpec qpUp;
  qpUp.intraType = 0;
  qpUp.cbpCode = 1;
  qpUp.subCode[0] = qpUp.subCode[1] = qpUp.subCode[2] = qpUp.subCode[3] = 1;  // intra 0: no 4x4 block
  qpUp.qpDelta = 6;
  MbSpec qpDown = qpUp;
  qpDown.qpDelta = -51;
  MbSpec chroma = Intra8x8();
  chroma.chroma = 4;
  const Case cases[] = {
      {"slice QP above 55", 50, 0, 6, 2, Intra8x8(), 0, SVACDEC_E_STREAM},
      {"fixed picture QP ignores the delta", 50, 1, 6, 2, Intra8x8(), 2, SVACDEC_OK},
      {"B slice", 26, 0, 0, 1, Intra8x8(), 0, SVACDEC_E_STREAM},
      {"macroblock QP above 55", 50, 0, 0, 2, qpUp, 0, SVACDEC_E_STREAM},
      {"macroblock QP below 0", 50, 0, 0, 2, qpDown, 0, SVACDEC_E_STREAM},
      {"chroma mode 4", 26, 0, 0, 2, chroma, 0, SVACDEC_E_STREAM},
  };
  for (const Case& c : cases) {
    Pps pps;
    pps.initQp = c.initQp;
    pps.fixedPicQp = c.fixedPicQp;
    SliceSpec s = PlainIPicture(sps, pps, 0);
    s.sh.qpDelta = c.sliceDelta;
    s.sh.sliceType = c.sliceType;
    s.mbs[0] = c.first;
    Decoder dec;
    ASSERT_EQ(dec.Create(32, 16), SVACDEC_OK);
    std::vector<uint8_t> au = Headers(sps, pps);
    Append(&au, SliceNal(s));
    EXPECT_EQ(dec.Decode(au), c.result) << c.name;
    EXPECT_EQ(dec.mbs.size(), c.decoded) << c.name;
    if (c.fixedPicQp) {
      EXPECT_EQ(dec.mbs.at(0).qp, 50);
    }
  }
}

TEST(SvacSlices, MonochromeAndCoefficientBounds) {
  // Chroma format 0: no chroma mode is read, and a pattern code of 16 has
  // no entry.
  Sps mono = SmallSps(2, 1);
  mono.chromaFormat = 0;
  const Pps pps;
  SliceSpec s = PlainIPicture(mono, pps, 0);
  s.mbs[0].intraType = 0;
  s.mbs[0].cbpCode = 0;  // code 0: intra 15 in the 16-entry table
  s.mbs[0].subCode[0] = s.mbs[0].subCode[1] = s.mbs[0].subCode[2] = s.mbs[0].subCode[3] = 1;
  s.mbs[1] = Intra8x8(1 + 1);  // code 1: intra 0 in the 16-entry table
  Decoder dec;
  ASSERT_EQ(dec.Create(32, 16), SVACDEC_OK);
  std::vector<uint8_t> au = Headers(mono, pps);
  Append(&au, SliceNal(s));
  EXPECT_EQ(dec.Decode(au), SVACDEC_OK);
  ExpectRecords(dec.mbs, s, 26);
  // Grey chroma.
  for (int i = 0; i < 16 * 8; ++i) ASSERT_EQ(dec.plane[1][i], 128);
  s.mbs[0].cbpCode = 16;
  au = SliceNal(s);
  EXPECT_EQ(dec.Decode(au), SVACDEC_E_STREAM);
  EXPECT_TRUE(dec.mbs.empty());

  // A run that places a level at position 64 of an 8x8 block.
  const Sps sps = SmallSps(2, 1);
  SliceSpec far = PlainIPicture(sps, pps, 0);
  far.mbs[0] = Intra8x8(1 + 1);  // code 1: intra pattern 15
  far.mbs[0].blocks = {{0, {{5, 30}, {5, 33}}}};
  Decoder dec2;
  ASSERT_EQ(dec2.Create(32, 16), SVACDEC_OK);
  media::svac::SetVlcTables(dec2.handle, &kTables);
  au = Headers(sps, pps);
  Append(&au, SliceNal(far));
  EXPECT_EQ(dec2.Decode(au), SVACDEC_E_STREAM);
  EXPECT_TRUE(dec2.mbs.empty());
}

TEST(SvacSlices, CodesBeyondTheDecodersTablesAreRefused) {
  // The decoder holds the first five code numbers of the pattern mapping
  // and none of the residual table sets: a stream that needs more is
  // answered "not supported".
  const Sps sps = SmallSps(2, 1);
  const Pps pps;
  const uint8_t known[5][2] = {{63, 0}, {15, 15}, {31, 63}, {47, 31}, {0, 16}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(media::svac::kBuiltinVlcTables.cbp64[i][0], known[i][0]);
    EXPECT_EQ(media::svac::kBuiltinVlcTables.cbp64[i][1], known[i][1]);
  }
  for (int type : {1 + 5, 1 + 1}) {  // pattern code 5; code 1 needs residual tables
    SliceSpec s = PlainIPicture(sps, pps, 0);
    s.mbs[1] = Intra8x8(type);
    if (type == 2) s.mbs[1].blocks = {{0, {{1, 0}}}, {1, {{1, 0}}}, {2, {{1, 0}}}, {3, {{1, 0}}}};
    s.tables = &kTables;
    Decoder dec;
    ASSERT_EQ(dec.Create(32, 16), SVACDEC_OK);
    std::vector<uint8_t> au = Headers(sps, pps);
    Append(&au, SliceNal(s));
    const int turn[3] = {dec.handle->cur, dec.handle->older, dec.handle->newer};
    EXPECT_EQ(dec.Decode(au), SVACDEC_E_UNSUPPORTED) << type;
    EXPECT_EQ(dec.mbs.size(), 1u);
    // Nothing written, and the references not turned.
    EXPECT_TRUE(std::all_of(dec.out.begin(), dec.out.end(), [](uint8_t b) { return b == 0xEE; })) << type;
    EXPECT_EQ(dec.handle->cur, turn[0]);
    EXPECT_EQ(dec.handle->older, turn[1]);
    EXPECT_EQ(dec.handle->newer, turn[2]);
  }
}

}  // namespace

namespace {

TEST(SvacSlices, NeighbourAvailabilityFromTheSliceStart) {
  svac_test::Decoder dec;
  ASSERT_EQ(dec.Create(128, 64), SVACDEC_OK);
  SvacDecContext* ctx = dec.handle;
  ctx->mbCols = 8;
  ctx->roiFlag = 0;
  ctx->sliceX0 = 5;
  ctx->sliceY0 = 2;
  const struct {
    int x, y, avail;
  } cases[] = {
      {5, 2, 0},          // the slice's first macroblock
      {6, 2, 1},          // its row: the left neighbour only
      {4, 3, 1 | 4},      // below the row before the start: left and top-right, no top
      {3, 3, 1},          //   further left: left only
      {0, 3, 0},          //   column 0
      {5, 3, 1 | 2 | 4},  // below the first macroblock: no top-left
      {6, 3, 1 | 2 | 4 | 8},
      {7, 3, 1 | 2 | 8},  // last column: no top-right
      {0, 4, 2 | 4},      // later rows: no left at column 0
      {7, 4, 1 | 2 | 8},
  };
  for (const auto& c : cases) {
    ctx->mbX = c.x;
    ctx->mbY = c.y;
    ctx->mbAddr = c.y * 8 + c.x;
    media::svac::ComputeAvailability(ctx);
    EXPECT_EQ(ctx->avail, c.avail) << c.x << "," << c.y;
  }
}

}  // namespace

namespace {

TEST(SvacSlices, RegionsInFieldPicturesAndNoFillInIntraPictures) {
  // A field-coded I picture with a region: the top field's slices have no
  // region entry to end on (they end with their bits), the bottom field's
  // slices go through the P loop.
  Sps sps = SmallSps(4, 2);
  sps.frameOnly = 0;
  sps.roi = 1;
  Pps pps;
  pps.rois = {{0, 1}};  // two macroblocks of the top row: one per field row
  pps.bgSkipBase = 1;
  Decoder dec;
  ASSERT_EQ(dec.Create(64, 32), SVACDEC_OK);
  std::vector<uint8_t> au = Headers(sps, pps);
  for (int bottom = 0; bottom < 2; ++bottom) {
    for (int region = 1; region >= 0; --region) {
      SliceSpec s;
      s.sps = sps;
      s.pps = pps;
      s.sh.field = 1;
      s.sh.bottom = bottom;
      s.sh.firstMb = region ? 0 : 2;
      s.addresses = region ? std::vector<int>{0, 1} : std::vector<int>{2, 3};
      s.mbs.assign(2, Intra8x8());
      Append(&au, SliceNal(s));
    }
  }
  EXPECT_EQ(dec.Decode(au), SVACDEC_OK);
  ASSERT_EQ(dec.mbs.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(dec.mbs[i].bottom, i >= 4 ? 1 : 0) << i;

  // An I picture of frames with only its region coded: the background is
  // not filled (an I picture has nothing to fill it from), and the picture
  // is incomplete.
  Sps frames = SmallSps(4, 2);
  frames.roi = 1;
  Decoder dec2;
  ASSERT_EQ(dec2.Create(64, 32), SVACDEC_OK);
  au = Headers(frames, pps);
  SliceSpec s;
  s.sps = frames;
  s.pps = pps;
  s.addresses = {0, 1};
  s.mbs.assign(2, Intra8x8());
  Append(&au, SliceNal(s));
  EXPECT_EQ(dec2.Decode(au), SVACDEC_E_STREAM);
  EXPECT_EQ(dec2.mbs.size(), 2u);
}

}  // namespace

namespace {

TEST(SvacSlices, VectorsArePredictedFromTheNeighbours) {
  // Differences added to the predictors of the neighbouring blocks, worked
  // out by hand from the prediction rules (references at distance 2).
  const Sps sps = SmallSps(4, 2);
  const Pps pps;
  Decoder dec;
  ASSERT_EQ(dec.Create(64, 32), SVACDEC_OK);
  std::vector<uint8_t> au = Headers(sps, pps);
  Append(&au, SliceNal(PlainIPicture(sps, pps, 0)));
  ASSERT_EQ(dec.Decode(au), SVACDEC_OK);
  for (const MbRecord& r : dec.mbs)
    for (int b = 0; b < 4; ++b) EXPECT_EQ(r.blockRef[b], media::kSvacRefIntra);

  SliceSpec s;
  s.sps = sps;
  s.pps = pps;
  s.nalType = 1;
  s.sh.idr = 0;
  s.sh.frameNum = 1;
  s.sh.sliceType = 0;
  auto inter = [](int type, std::vector<std::pair<int, int>> mvd) {
    MbSpec m;
    m.kind = MbSpec::kInter;
    m.mbType = type;
    for (size_t i = 0; i < mvd.size(); ++i) {
      m.mvd[i][0] = mvd[i].first;
      m.mvd[i][1] = mvd[i].second;
    }
    return m;
  };
  s.mbs = {inter(0, {{5, -3}}), inter(0, {{1, 1}}), Skip(), inter(2, {{0, 0}, {2, 2}}),
           inter(0, {{0, 0}}), Skip(), Skip(), Skip()};
  ASSERT_EQ(dec.Decode(SliceNal(s)), SVACDEC_OK);
  ASSERT_EQ(dec.mbs.size(), 8u);
  const struct {
    int mb, block, x, y;
  } want[] = {
      {0, 0, 5, -3},  // no neighbour: the difference itself
      {0, 3, 5, -3},
      {1, 0, 6, -2},  // only the left neighbour: its vector
      {2, 0, 6, -2},  // skip with a left neighbour: its vector
      {3, 0, 6, -2},  // 8x16 left half: the left neighbour
      {3, 1, 8, 0},   // right half: the left half's vector plus (2, 2)
      {3, 3, 8, 0},
      {4, 0, 6, -2},  // median of (0, 0), (5, -3) above and (6, -2) above-right: C's
  };
  for (const auto& w : want) {
    EXPECT_EQ(dec.mbs[w.mb].mv[w.block][0], w.x) << w.mb << "/" << w.block;
    EXPECT_EQ(dec.mbs[w.mb].mv[w.block][1], w.y) << w.mb << "/" << w.block;
    EXPECT_EQ(dec.mbs[w.mb].blockRef[w.block], 0);
  }
}

}  // namespace
