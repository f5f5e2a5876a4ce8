// The SVAC decoder's interface, bit reader, parameter sets, access-unit loop
// and slice and macroblock layers, checked with streams of the test writer:
// what the decoder reads back must be what was written.
#include <gtest/gtest.h>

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

uint64_t Align64(uint64_t v) { return (v + 63) & ~uint64_t(63); }

std::vector<uint8_t> SpsNal(const Sps& s) { return Nal(7, SpsPayload(s)); }
std::vector<uint8_t> PpsNal(const Pps& p, const Sps& s) { return Nal(8, PpsPayload(p, s)); }

// ------------------------------------------------------------ interface --

// The block's size from the layout of the areas and picture stores.
uint64_t ExpectedMemSize(int width, int height, bool scalable) {
  const uint64_t W = (width + 15) & ~15, H = (height + 15) & ~15, C = W / 16, M = C * (H / 16);
  const uint64_t areas[] = {C, 24 * C + 12, 24 * C + 12, W, W + 16, 20 * C, 256, 48 * M, M, 256, 256, 256,
                            3984, 84 * M, 4 * ((15 * M) / 8)};
  uint64_t total = Align64(sizeof(SvacDecContext));
  for (uint64_t a : areas) total += Align64(a);
  const uint64_t luma = (W + 64) * (H + 80), enh = 4 * (W + 32) * (H + 40);
  total += 3 * (Align64(luma) + Align64(luma / 2));
  if (scalable) total += 3 * (Align64(enh) + Align64(enh / 2));
  return total + 1024;
}

TEST(SvacInterface, MemSizeFollowsTheLayout) {
  for (int scalable : {0, 1}) {
    for (auto wh : {std::make_pair(1920, 1080), std::make_pair(352, 288), std::make_pair(33, 17)}) {
      SVACDEC_PARAM p{};
      p.width = wh.first;
      p.height = wh.second;
      p.scalable = &scalable;
      ASSERT_EQ(SVACDEC_GetMemSize(&p), SVACDEC_OK);
      EXPECT_EQ(p.size, ExpectedMemSize(wh.first, wh.second, scalable)) << wh.first << "x" << wh.second;
    }
  }
}

TEST(SvacInterface, SizesOutOfRangeAreRefused) {
  const int32_t cases[][2] = {{0, 16}, {16, 0}, {-16, 16}, {16, -2147483647 - 1}, {4097, 16}, {16, 100000}};
  for (const auto& c : cases) {
    SVACDEC_PARAM p{};
    p.width = c[0];
    p.height = c[1];
    EXPECT_EQ(SVACDEC_GetMemSize(&p), SVACDEC_E_SIZE) << c[0] << "x" << c[1];
    std::vector<uint8_t> block(1 << 16);
    p.memory = block.data();
    p.size = static_cast<uint32_t>(block.size());
    SvacDecContext* h = reinterpret_cast<SvacDecContext*>(&block);
    EXPECT_EQ(SVACDEC_Create(&p, &h), SVACDEC_E_SIZE);
    EXPECT_EQ(h, nullptr);
  }
  SVACDEC_PARAM p{};
  p.width = p.height = SVACDEC_MAX_DIMENSION;
  EXPECT_EQ(SVACDEC_GetMemSize(&p), SVACDEC_OK);
}

TEST(SvacInterface, BlockOfTheReportedSizeSufficesAtEveryAlignment) {
  SVACDEC_PARAM p{};
  p.width = 64;
  p.height = 48;
  ASSERT_EQ(SVACDEC_GetMemSize(&p), SVACDEC_OK);
  const uint32_t size = p.size;
  std::vector<uint8_t> raw(size + 128);
  uint8_t* aligned = raw.data() + (64 - reinterpret_cast<uintptr_t>(raw.data()) % 64) % 64;
  for (int offset : {0, 1, 17, 63}) {
    p.memory = aligned + offset;
    p.size = size;
    SvacDecContext* h = nullptr;
    EXPECT_EQ(SVACDEC_Create(&p, &h), SVACDEC_OK) << offset;
    EXPECT_NE(h, nullptr);
    // The areas end exactly at the capacity: refused (the comparison is
    // strict); one byte more is enough.
    const uint64_t lost = (64 - offset % 64) % 64;
    p.size = static_cast<uint32_t>(size - 1024 + lost);
    EXPECT_EQ(SVACDEC_Create(&p, &h), SVACDEC_E_MEMORY) << offset;
    EXPECT_EQ(h, nullptr);
    p.size += 1;
    EXPECT_EQ(SVACDEC_Create(&p, &h), SVACDEC_OK) << offset;
  }
}

TEST(SvacInterface, MissingArgumentsAndPlanes) {
  EXPECT_EQ(SVACDEC_GetMemSize(nullptr), SVACDEC_E_ARGUMENT);
  SVACDEC_PARAM p{};
  EXPECT_EQ(SVACDEC_Create(&p, nullptr), SVACDEC_E_ARGUMENT);
  SvacDecContext* h = nullptr;
  p.width = p.height = 16;
  EXPECT_EQ(SVACDEC_Create(&p, &h), SVACDEC_E_ARGUMENT);  // no memory

  Decoder d;
  ASSERT_EQ(d.Create(32, 32), SVACDEC_OK);
  std::vector<uint8_t> unit = SpsNal(Sps{});
  SVACDEC_IO io{};
  int32_t field = 0;
  for (int i = 0; i < 3; ++i) io.plane[0][i] = d.plane[i];
  io.data = unit.data();
  io.length = static_cast<int32_t>(unit.size());
  io.fieldFlag = &field;
  EXPECT_EQ(SVACDEC_Decode(nullptr, &io, &d.info), SVACDEC_E_ARGUMENT);
  EXPECT_EQ(SVACDEC_Decode(d.handle, nullptr, &d.info), SVACDEC_E_ARGUMENT);
  EXPECT_EQ(SVACDEC_Decode(d.handle, &io, nullptr), SVACDEC_E_ARGUMENT);
  io.fieldFlag = nullptr;
  EXPECT_EQ(SVACDEC_Decode(d.handle, &io, &d.info), SVACDEC_E_ARGUMENT);
  io.fieldFlag = &field;
  io.plane[0][2] = nullptr;
  EXPECT_EQ(SVACDEC_Decode(d.handle, &io, &d.info), SVACDEC_E_MEMORY);
  io.plane[0][2] = d.plane[2];
  io.plane[0][0] = d.plane[0] + 8;
  EXPECT_EQ(SVACDEC_Decode(d.handle, &io, &d.info), SVACDEC_E_MEMORY);
  io.plane[0][0] = d.plane[0];
  io.data = nullptr;
  EXPECT_EQ(SVACDEC_Decode(d.handle, &io, &d.info), SVACDEC_E_MEMORY);
}

TEST(SvacInterface, StreamInfoFromASequenceParameterSet) {
  Sps s;
  s.widthMbs = 44;
  s.heightMbs = 36;
  s.scalable = 1;
  s.frameOnly = 0;
  s.vui = 1;
  s.timing = 1;
  s.unitsInTick = 1001;
  s.timeScale = 30000;
  std::vector<uint8_t> payload = SpsPayload(s);
  SVACDEC_SEQ_INFO seq{-1, -1, -1};
  SVACDEC_STREAM_INFO info{0, 0, &seq};
  EXPECT_EQ(SVACDEC_GetStreamInfo(payload.data(), static_cast<int32_t>(payload.size()), &info), SVACDEC_OK);
  EXPECT_EQ(info.width, 1408);
  EXPECT_EQ(info.height, 1152);
  EXPECT_EQ(seq.frameOnly, 0);
  EXPECT_EQ(seq.scalable, 1);
  EXPECT_EQ(seq.frameRate, 29);

  // HRD parameters: 0, with the size already stored and the rate not.
  s.hrd = 1;
  payload = SpsPayload(s);
  seq = SVACDEC_SEQ_INFO{-1, -1, -1};
  info = SVACDEC_STREAM_INFO{0, 0, &seq};
  EXPECT_EQ(SVACDEC_GetStreamInfo(payload.data(), static_cast<int32_t>(payload.size()), &info), 0);
  EXPECT_EQ(info.width, 1408);
  EXPECT_EQ(seq.frameRate, -1);

  // The reads stop at the length given: a cut set is refused.
  for (int32_t n = 1; n < 4; ++n) {
    std::vector<uint8_t> cut(payload.begin(), payload.begin() + n);
    EXPECT_EQ(SVACDEC_GetStreamInfo(cut.data(), n, &info), SVACDEC_E_SIZE) << n;
  }
  EXPECT_EQ(SVACDEC_GetStreamInfo(nullptr, 4, &info), SVACDEC_E_MEMORY);
  EXPECT_EQ(SVACDEC_GetStreamInfo(payload.data(), 4, nullptr), SVACDEC_E_ARGUMENT);
  info.sequence = nullptr;
  EXPECT_EQ(SVACDEC_GetStreamInfo(payload.data(), 4, &info), SVACDEC_E_ARGUMENT);
}

// ----------------------------------------------------------------- bits ---

TEST(SvacBits, ExpGolombCodesRoundTrip) {
  const uint32_t values[] = {0, 1, 2, 3, 6, 7, 254, 255, 511, 4095, 32766, 32767, 65534};
  for (int k : {0, 1, 2, 3}) {
    BitWriter w;
    for (uint32_t v : values) w.Egk(v, k);
    for (int32_t v : {0, 1, -1, 2, -2, 1000, -1000, 32767, -32767}) w.Se(v);
    media::svac::BitReader br;
    br.data = w.bytes().data();
    br.bytes = static_cast<uint32_t>(w.bytes().size());
    br.count = static_cast<uint32_t>(w.bits());
    for (uint32_t v : values) EXPECT_EQ(media::svac::ReadExpGolombK(&br, k), v) << "k " << k;
    for (int32_t v : {0, 1, -1, 2, -2, 1000, -1000, 32767, -32767}) EXPECT_EQ(media::svac::ReadSe(&br), v);
    EXPECT_EQ(br.pos, w.bits());
  }
  // 15 leading zeros is the longest code word; 16 give the out-of-range mark.
  BitWriter w;
  w.Put(0, 15);
  w.Put(1, 1);
  w.Put(0x5555, 15);
  w.Put(0, 16);
  w.Put(1, 1);
  w.Put(0, 16);
  media::svac::BitReader br;
  br.data = w.bytes().data();
  br.bytes = static_cast<uint32_t>(w.bytes().size());
  br.count = static_cast<uint32_t>(w.bits());
  const uint32_t v = media::svac::ReadUe(&br);
  EXPECT_EQ(v, 32767u + 0x5555u);
  EXPECT_EQ(media::svac::ReadUe(&br), 0xFFFFFFFFu);
}

TEST(SvacBits, ReadsPastThePayloadGiveZerosAndAnOverrun) {
  const uint8_t byte[1] = {0xA5};
  media::svac::BitReader br;
  media::svac::InitBitReader(&br, byte, 1);
  EXPECT_EQ(br.count, 7u);  // 0xA5's last bit is its stop bit
  EXPECT_EQ(media::svac::ReadBits(&br, 32), 0xA5000000u);
  EXPECT_TRUE(media::svac::Overrun(br));
  EXPECT_EQ(media::svac::ReadUe(&br), 0xFFFFFFFFu);  // no stop bit in reach
}

TEST(SvacBits, TrailingBitsAndEmulationPrevention) {
  const struct {
    std::vector<uint8_t> payload;
    uint32_t trailing;
  } trailing[] = {{{0xA0, 0x00}, 14}, {{0x80}, 8}, {{0x01}, 1}, {{0xFF, 0x81}, 1}, {{0x00, 0x00}, 0}};
  for (const auto& c : trailing)
    EXPECT_EQ(media::svac::TrailingBits(c.payload.data(), uint32_t(c.payload.size() * 8)), c.trailing);

  const struct {
    std::vector<uint8_t> in, out;
  } epb[] = {{{0, 0, 3, 1}, {0, 0, 1}},
             {{0, 0, 3, 0, 0, 3, 0}, {0, 0, 0, 0, 0}},
             {{0, 3, 0, 0, 3}, {0, 3, 0, 0}},
             {{0, 0, 3, 3}, {0, 0, 3}},
             {{5, 0, 0, 0, 3}, {5, 0, 0, 0}}};
  for (const auto& c : epb) {
    std::vector<uint8_t> b = c.in;
    const uint32_t removed = media::svac::RemoveEmulationPrevention(b.data(), uint32_t(b.size()));
    b.resize(b.size() - removed);
    EXPECT_EQ(b, c.out);
  }
}

// ------------------------------------------------------- parameter sets ---

TEST(SvacParamSets, SeventeenthSequenceSetReplacesTheOldest) {
  Decoder d;
  ASSERT_EQ(d.Create(64, 32), SVACDEC_OK);
  for (int id = 0; id <= 16; ++id) {
    Sps s;
    s.id = id;
    EXPECT_EQ(d.Decode(SpsNal(s)), SVACDEC_E_STREAM);  // a picture with no macroblock
  }
  EXPECT_EQ(d.handle->spsCount, 16);
  EXPECT_EQ(media::svac::FindSps(d.handle->sps, 16, 0), nullptr);
  EXPECT_NE(media::svac::FindSps(d.handle->sps, 16, 16), nullptr);
  Pps p;
  p.spsId = 0;
  Sps s;
  s.id = 0;
  EXPECT_EQ(d.Decode(PpsNal(p, s)), SVACDEC_E_UNSUPPORTED);
  EXPECT_EQ(d.handle->ppsCount, 0);
  p.spsId = 16;
  EXPECT_EQ(d.Decode(PpsNal(p, s)), SVACDEC_E_UNSUPPORTED);
  EXPECT_EQ(d.handle->ppsCount, 1);
}

TEST(SvacParamSets, SequenceSetsTheDecoderCannotTakeAreRefused) {
  struct Case {
    const char* name;
    int width, height, scalable;
    Sps sps;
    bool accepted;
  };
  auto sps = [](int w, int h, int scalable, int depth) {
    Sps s;
    s.widthMbs = w;
    s.heightMbs = h;
    s.scalable = scalable;
    s.lumaDepthMinus8 = depth;
    return s;
  };
  const Case cases[] = {
      {"plain", 64, 32, 0, sps(4, 2, 0, 0), true},
      {"other size", 64, 32, 0, sps(4, 3, 0, 0), false},
      {"10 bits", 64, 32, 0, sps(4, 2, 0, 2), false},
      // Two layers need the enhancement planes of a scalable decoder.
      {"scalable on a plain decoder", 64, 32, 0, sps(2, 1, 1, 0), false},
      {"scalable", 64, 32, 1, sps(2, 1, 1, 0), true},
      {"plain on a scalable decoder", 64, 32, 1, sps(4, 2, 0, 0), false},
      {"1408x1152 scalable", 1408, 1152, 1, sps(44, 36, 1, 0), true},
  };
  for (const Case& c : cases) {
    Decoder d;
    ASSERT_EQ(d.Create(c.width, c.height, c.scalable), SVACDEC_OK);
    d.Decode(SpsNal(c.sps));
    EXPECT_EQ(d.handle->spsCount, c.accepted ? 1 : 0) << c.name;
  }
}

TEST(SvacParamSets, RegionCountUpToSixteen) {
  for (int n : {16, 17}) {
    Decoder d;
    ASSERT_EQ(d.Create(64, 64), SVACDEC_OK);
    Sps s;
    s.widthMbs = s.heightMbs = 4;
    s.roi = 1;
    Pps p;
    for (int i = 0; i < n; ++i) p.rois.push_back({i, i});
    std::vector<uint8_t> au = SpsNal(s);
    Append(&au, PpsNal(p, s));
    d.Decode(au);
    EXPECT_EQ(d.handle->ppsCount, n <= 16 ? 1 : 0) << n;
  }
}

}  // namespace

namespace {

using namespace svac_test;

// ------------------------------------------------ borders and the output --

TEST(SvacPictures, BorderRowsAndColumns) {
  // A 16-row frame picture of 8 columns in a plane of stride 72 (32 border
  // columns each side) and 16 + 80 rows.
  const int w = 8, h = 16, stride = w + 64, rows = h + 80;
  std::vector<uint8_t> plane(size_t(stride) * rows, 0xEE);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) plane[size_t(40 + r) * stride + 32 + c] = static_cast<uint8_t>(16 * r + c);
  media::svac::PadColumnsLuma(plane.data(), w, h, stride, 0);
  media::svac::PadRowsLuma(plane.data(), w, h, stride, 0);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < stride; ++c) {
      uint8_t want;
      if (r < 20 || r >= 40 + h + 20) {
        want = 0xEE;  // the outer rows are never written
      } else {
        const int pr = r < 40 ? 0 : (r >= 40 + h ? h - 1 : r - 40);
        const int pc = c < 32 ? 0 : (c >= 32 + w ? w - 1 : c - 32);
        want = static_cast<uint8_t>(16 * pr + pc);
      }
      ASSERT_EQ(plane[size_t(r) * stride + c], want) << r << "," << c;
    }
  }
  // Interleaved chroma of a field: pairs repeat to the sides, 10 rows above
  // from the field plane's first row.
  const int pairs = 4, ch = 8;
  std::vector<uint8_t> chroma(size_t(stride) * (ch + 20), 0xEE);
  for (int r = 0; r < ch; ++r)
    for (int c = 0; c < 2 * pairs; ++c) chroma[size_t(10 + r) * stride + 32 + c] = static_cast<uint8_t>(r * 10 + c);
  media::svac::PadColumnsChroma(chroma.data(), 2 * pairs, ch * 2, stride, 1);
  media::svac::PadRowsChroma(chroma.data(), 2 * pairs, ch, stride, 1);
  EXPECT_EQ(chroma[0 * stride + 0], 0);                                // corner: first pair's U
  EXPECT_EQ(chroma[0 * stride + 1], 1);                                // and V
  EXPECT_EQ(chroma[size_t(10 + ch + 9) * stride + stride - 1], (ch - 1) * 10 + 7);  // last V, last row
  EXPECT_EQ(chroma[size_t(12) * stride + 32 + 2 * pairs + 4], 20 + 6);  // right border, U of the last pair
}

TEST(SvacPictures, OutputCopiesPlanesSplitOrInterleaved) {
  Decoder dec;
  ASSERT_EQ(dec.Create(32, 16), SVACDEC_OK);
  Sps sps;
  sps.widthMbs = 2;
  sps.heightMbs = 1;
  // Mark the current store's picture, then write it out with an access unit
  // that decodes nothing.
  SvacDecContext* ctx = dec.handle;
  const int stride = 32 + 64;
  media::svac::PictureStore& s = ctx->store[ctx->cur];
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 32; ++c) s.luma[size_t(40 + r) * stride + 32 + c] = static_cast<uint8_t>(r * 32 + c);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 32; ++c) s.chroma[size_t(20 + r) * stride + 32 + c] = static_cast<uint8_t>(100 + r * 16 + c / 2 + (c & 1) * 50);
  const std::vector<uint8_t> au = Nal(7, SpsPayload(sps));
  EXPECT_EQ(dec.Decode(au), SVACDEC_E_STREAM);
  EXPECT_EQ(dec.fieldFlag, 0);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 32; ++c) ASSERT_EQ(dec.plane[0][r * 32 + c], static_cast<uint8_t>(r * 32 + c));
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 16; ++c) {
      ASSERT_EQ(dec.plane[1][r * 16 + c], static_cast<uint8_t>(100 + r * 16 + c));
      ASSERT_EQ(dec.plane[2][r * 16 + c], static_cast<uint8_t>(150 + r * 16 + c));
    }
  // The stores rotate after every call: mark the next one the same way.
  media::svac::PictureStore& n = ctx->store[ctx->cur];
  std::memcpy(n.chroma, s.chroma, size_t(stride) * 48);
  EXPECT_EQ(dec.Decode(au, 1), SVACDEC_E_STREAM);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 32; ++c) ASSERT_EQ(dec.plane[1][r * 32 + c], static_cast<uint8_t>(100 + r * 16 + c / 2 + (c & 1) * 50));
}

}  // namespace
