// Decoding written pictures: block placement for every sampling layout, scan
// structure and size; the picture loop's markers and segments; damaged and
// truncated streams; pictures that do not match the decoder; private data.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jpeg/mjpeg_context.h"
#include "jpeg/tests/jpeg_writer.h"
#include "jpeg/tests/mjpeg_test_util.h"
#include "mjpeg_dec.h"

namespace {

// A value per block, so that a block in the wrong place shows.
int BlockValue(int comp, int bx, int by) { return (comp * 61 + bx * 7 + by * 29) % 200 + 20; }

void FlatBlock(int comp, int bx, int by, int16_t* coef) { coef[0] = int16_t(BlockValue(comp, bx, by) - 128); }

// What a picture of flat blocks (quantiser 8) decodes to: each output sample
// is the value of the block its 4:2:0 position falls in; grey pictures get
// neutral chroma.
Planes ExpectedFlat(const TestPicture& pic) {
  Planes p;
  p.width = pic.width & ~1;
  p.height = pic.height & ~1;
  int hmax = pic.comps[0].h, vmax = pic.comps[0].v;
  p.y.resize(size_t(p.width) * p.height);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) p.y[size_t(y) * p.width + x] = uint8_t(BlockValue(0, x / 8, y / 8));
  }
  std::vector<uint8_t>* chroma[2] = {&p.u, &p.v};
  for (int c = 1; c <= 2; ++c) {
    auto& plane = *chroma[c - 1];
    plane.resize(size_t(p.width / 2) * (p.height / 2));
    for (int y = 0; y < p.height / 2; ++y) {
      for (int x = 0; x < p.width / 2; ++x) {
        uint8_t value = 0x80;
        if (pic.comps.size() > 1) {
          const TestComponent& comp = pic.comps[size_t(c)];
          int nx = 2 * x * comp.h / hmax, ny = 2 * y * comp.v / vmax;  // the component's own sample
          value = uint8_t(BlockValue(c, nx / 8, ny / 8));
        }
        plane[size_t(y) * (p.width / 2) + x] = value;
      }
    }
  }
  return p;
}

struct Layout {
  const char* name;
  std::vector<TestComponent> comps;
};

const std::vector<Layout>& Layouts() {
  static const std::vector<Layout> layouts = {
      {"grey", {{1, 1, 1}}},
      {"444", {{1, 1, 1}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}}},
      {"440", {{1, 1, 2}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}}},
      {"422", {{1, 2, 1}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}}},
      {"420", {{1, 2, 2}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}}},
      {"420 Cb 1x2", {{1, 2, 2}, {2, 1, 2, 1, 1, 1}, {3, 2, 1, 1, 1, 1}}},
      {"420 Cb 2x1", {{1, 2, 2}, {2, 2, 1, 1, 1, 1}, {3, 1, 2, 1, 1, 1}}},
      // Factors twice those of the layout: larger MCUs, the same block grids.
      {"444 as 2x2", {{1, 2, 2}, {2, 2, 2, 1, 1, 1}, {3, 2, 2, 1, 1, 1}}},
      {"422 as 2x2 1x2", {{1, 2, 2}, {2, 1, 2, 1, 1, 1}, {3, 1, 2, 1, 1, 1}}},
      {"grey as 2x2", {{1, 2, 2}}},
  };
  return layouts;
}

const std::vector<TestComponent> k420 = {{1, 2, 2}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};

TestPicture Flat(int width, int height, std::vector<TestComponent> comps) {
  TestPicture pic;
  pic.width = width;
  pic.height = height;
  pic.comps = std::move(comps);
  pic.block = FlatBlock;
  return pic;
}

Planes DecodeOrFail(const std::vector<uint8_t>& bytes) {
  TestDecoder dec;
  Planes out;
  EXPECT_EQ(dec.Open(bytes), MJPEGDEC_OK);
  EXPECT_EQ(dec.Decode(bytes, &out), MJPEGDEC_OK);
  return out;
}

// Every layout, as one interleaved scan or one scan per component, with and
// without restart intervals, at sizes that fit the MCU grid, that pad only
// the height (the bottom rows go through the internal picture) and that pad
// both ways, lands every block where its layout puts it.
TEST(MjpegStream, BlocksLandWhereTheirLayoutPutsThem) {
  const int sizes[][2] = {{64, 32}, {48, 40}, {37, 21}, {100, 75}, {8, 8}, {1, 1}};
  for (const Layout& layout : Layouts()) {
    for (const auto& size : sizes) {
      for (bool separate : {false, true}) {
        for (int restart : {0, 3}) {
          TestPicture pic = Flat(size[0], size[1], layout.comps);
          pic.restart = restart;
          if (separate) {
            for (size_t c = 0; c < pic.comps.size(); ++c) pic.scans.push_back({int(c)});
          }
          Planes out = DecodeOrFail(EncodeSequential(pic));
          ASSERT_TRUE(out == ExpectedFlat(pic)) << layout.name << " " << size[0] << "x" << size[1]
                                                << (separate ? " separate scans" : "") << " restart " << restart;
        }
      }
    }
  }
}

TEST(MjpegStream, ExactAndPaddedFullHdPictures) {
  for (int height : {1088, 1080}) {
    TestPicture pic = Flat(1920, height, k420);
    Planes out = DecodeOrFail(EncodeSequential(pic));
    EXPECT_EQ(out.width, 1920);
    EXPECT_EQ(out.height, height);
    EXPECT_TRUE(out == ExpectedFlat(pic)) << height;
  }
}

// A fourth component (no Adobe segment names it) is decoded and dropped.
TEST(MjpegStream, FourthComponentIsDecodedAndDropped) {
  std::vector<TestComponent> comps = k420;
  comps.push_back({4, 1, 1, 1, 1, 1});
  TestPicture pic = Flat(40, 24, comps);
  Planes out = DecodeOrFail(EncodeSequential(pic));
  TestPicture three = Flat(40, 24, k420);
  EXPECT_TRUE(out == ExpectedFlat(three));
}

// Random coefficients everywhere, many of them large: the entropy-coded data
// is full of stuffed FF bytes.
TestPicture Busy(int width, int height, std::vector<TestComponent> comps, unsigned seed) {
  TestPicture pic;
  pic.width = width;
  pic.height = height;
  pic.comps = std::move(comps);
  pic.quant = 2;
  auto rng = std::make_shared<std::mt19937>(seed);
  pic.block = [rng](int, int, int, int16_t* coef) {
    coef[0] = int16_t(int((*rng)() % 200) - 100);
    for (int i = 1; i < 64; ++i) {
      if ((*rng)() % 3 == 0) coef[i] = int16_t(int((*rng)() % 301) - 150);
    }
  };
  return pic;
}

TEST(MjpegStream, DecodingLeavesTheInputAsItWasAndRepeats) {
  std::vector<uint8_t> bytes = EncodeSequential(Busy(64, 48, k420, 3));
  int stuffed = 0;
  for (size_t i = 0; i + 1 < bytes.size(); ++i) stuffed += bytes[i] == 0xFF && bytes[i + 1] == 0x00;
  ASSERT_GT(stuffed, 10);

  TestDecoder dec;
  ASSERT_EQ(dec.Open(bytes), MJPEGDEC_OK);
  std::vector<uint8_t> input = bytes;
  Planes first, second;
  std::vector<uint8_t> y(64 * 48), u(32 * 24), v(32 * 24);
  MJPEGDEC_IO io{};
  io.plane[0] = y.data();
  io.plane[1] = u.data();
  io.plane[2] = v.data();
  io.data = input.data();
  io.length = int32_t(input.size());
  ASSERT_EQ(MJPEGDEC_Decode(dec.handle(), &io), MJPEGDEC_OK);
  EXPECT_EQ(input, bytes);
  std::vector<uint8_t> y1 = y, u1 = u, v1 = v;
  std::fill(y.begin(), y.end(), 0);
  ASSERT_EQ(MJPEGDEC_Decode(dec.handle(), &io), MJPEGDEC_OK);
  EXPECT_EQ(y, y1);
  EXPECT_EQ(u, u1);
  EXPECT_EQ(v, v1);
}

// Every prefix of a picture that stops before the end of its scan data is
// refused as damaged, and never read past; with only EOI missing it decodes.
TEST(MjpegStream, TruncatedPicturesAreRefused) {
  for (int restart : {0, 2}) {
    TestPicture pic = Busy(40, 24, k420, 9);
    pic.restart = restart;
    std::vector<uint8_t> bytes = EncodeSequential(pic);
    TestDecoder dec;
    ASSERT_EQ(dec.Open(bytes), MJPEGDEC_OK);
    Planes whole;
    ASSERT_EQ(dec.Decode(bytes, &whole), MJPEGDEC_OK);
    for (size_t n = 1; n < bytes.size(); ++n) {
      Planes out;
      int32_t rc = dec.Decode(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)), &out);
      if (n >= bytes.size() - 2) {
        EXPECT_EQ(rc, MJPEGDEC_OK) << n;
        EXPECT_TRUE(out == whole) << n;
      } else {
        EXPECT_EQ(rc, MJPEGDEC_E_STREAM) << "prefix of " << n << " bytes, restart " << restart;
      }
    }
  }
}

// Pieces of a 4:2:0 picture of 32 x 32: header segments, scans, EOI.
struct Pieces {
  std::vector<uint8_t> tables;  // DQT, DHT
  std::vector<uint8_t> frame;   // SOF0
  std::vector<uint8_t> scan;    // SOS and its data
};

Pieces MakePieces(const TestPicture& pic) {
  Pieces p;
  JpegWriter t;
  for (int tq = 0; tq < 2; ++tq) t.Dqt(tq, pic.quant);
  t.DhtDefault();
  p.tables = t.bytes();
  JpegWriter f;
  f.Sof(0xC0, pic.width, pic.height, pic.comps);
  p.frame = f.bytes();
  JpegWriter s;
  s.Sos(pic.comps);
  EncodeScan(s, pic, {0, 1, 2});
  p.scan = s.bytes();
  return p;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> Segment(uint8_t marker, std::vector<uint8_t> payload) {
  JpegWriter w;
  w.Segment(marker, payload);
  return w.bytes();
}

std::vector<uint8_t> Adobe(uint8_t transform) {
  return Segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform});
}

TEST(MjpegStream, MarkersAndSegments) {
  TestPicture pic = Flat(32, 32, k420);
  Pieces p = MakePieces(pic);
  const std::vector<uint8_t> soi = {0xFF, 0xD8}, eoi = {0xFF, 0xD9};
  const std::vector<uint8_t> good = Join({soi, p.tables, p.frame, p.scan, eoi});
  std::vector<uint8_t> sof1 = p.frame, sof3 = p.frame, sof9 = p.frame, p12 = p.frame;
  sof1[1] = 0xC1;
  sof3[1] = 0xC3;
  sof9[1] = 0xC9;
  p12[1] = 0xC1;
  p12[4] = 12;
  std::vector<uint8_t> dht2 = p.scan;  // the scan asks for DC table 2, which no segment defined
  dht2[6] = 0x20;
  std::vector<uint8_t> bits12(17, 0);
  bits12[1] = 2;  // two codes of length 1: the all-ones code is taken
  bits12.insert(bits12.end(), {0, 1});
  std::vector<uint8_t> badClass = bits12;
  badClass[0] = 0x20;
  badClass[1] = 1;
  std::vector<uint8_t> pq1(129, 0);  // a 16-bit table of 8s
  pq1[0] = 0x10;
  for (int i = 0; i < 64; ++i) pq1[size_t(2 + 2 * i)] = 8;
  std::vector<uint8_t> pq2 = pq1;
  pq2[0] = 0x20;
  // Bytes that look like markers, inside segments that are skipped by length.
  std::vector<uint8_t> tricky = {'N', 'o', 't', 'A', 'd', 'o', 'b', 'e', 0xFF, 0xD9, 0xFF, 0xDA, 0, 0};

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t result;
  };
  const Case cases[] = {
      {"the picture", good, MJPEGDEC_OK},
      {"extended sequential frame", Join({soi, p.tables, sof1, p.scan, eoi}), MJPEGDEC_OK},
      {"12-bit samples", Join({soi, p.tables, p12, p.scan, eoi}), MJPEGDEC_E_UNSUPPORTED},
      {"lossless", Join({soi, p.tables, sof3, p.scan, eoi}), MJPEGDEC_E_UNSUPPORTED},
      {"arithmetic coding", Join({soi, p.tables, sof9, p.scan, eoi}), MJPEGDEC_E_UNSUPPORTED},
      {"16-bit quantisation table", Join({soi, p.tables, Segment(0xDB, pq1), p.frame, p.scan, eoi}), MJPEGDEC_OK},
      {"quantisation table precision 2", Join({soi, p.tables, Segment(0xDB, pq2), p.frame, p.scan, eoi}),
       MJPEGDEC_E_STREAM},
      {"16-bit table cut short", Join({soi, p.tables, Segment(0xDB, std::vector<uint8_t>(pq1.begin(), pq1.begin() + 100)),
                                       p.frame, p.scan, eoi}),
       MJPEGDEC_E_STREAM},
      {"over-full Huffman table", Join({soi, p.tables, Segment(0xC4, bits12), p.frame, p.scan, eoi}),
       MJPEGDEC_E_STREAM},
      {"Huffman table class 2", Join({soi, p.tables, Segment(0xC4, badClass), p.frame, p.scan, eoi}),
       MJPEGDEC_E_STREAM},
      {"undefined Huffman table", Join({soi, p.tables, p.frame, dht2, eoi}), MJPEGDEC_E_STREAM},
      {"Adobe RGB", Join({soi, Adobe(0), p.tables, p.frame, p.scan, eoi}), MJPEGDEC_E_UNSUPPORTED},
      {"Adobe YCCK", Join({soi, p.tables, p.frame, Adobe(2), p.scan, eoi}), MJPEGDEC_E_UNSUPPORTED},
      {"Adobe YCbCr", Join({soi, Adobe(1), p.tables, p.frame, p.scan, eoi}), MJPEGDEC_OK},
      {"other APP14 and a comment", Join({soi, Segment(0xEE, tricky), p.tables, Segment(0xFE, tricky), p.frame,
                                          p.scan, eoi}),
       MJPEGDEC_OK},
      {"empty APP segment", Join({soi, Segment(0xE5, {}), p.tables, p.frame, p.scan, eoi}), MJPEGDEC_OK},
      {"APP segment past the end", Join({soi, p.tables, p.frame, p.scan, {0xFF, 0xE2, 0x40, 0x00, 1, 2}}),
       MJPEGDEC_E_STREAM},
      {"no EOI", Join({soi, p.tables, p.frame, p.scan}), MJPEGDEC_OK},
      {"EOI right after the frame header", Join({soi, p.tables, p.frame, eoi}), MJPEGDEC_E_STREAM},
      {"a scan before any frame header", Join({soi, p.tables, p.scan, eoi}), MJPEGDEC_E_STREAM},
      {"SOI and EOI only", Join({soi, eoi}), MJPEGDEC_E_STREAM},
      {"no markers at all", std::vector<uint8_t>(100, 0x42), MJPEGDEC_E_STREAM},
  };
  Planes expected = ExpectedFlat(pic);
  for (const Case& c : cases) {
    TestDecoder dec;
    ASSERT_EQ(dec.Open(32, 32, MJPEGDEC_SAMPLING_420, 0), MJPEGDEC_OK);
    Planes out;
    EXPECT_EQ(dec.Decode(c.bytes, &out), c.result) << c.what;
    if (c.result == MJPEGDEC_OK) {
      EXPECT_TRUE(out == expected) << c.what;
    }
  }
}

// A grey picture with an Adobe segment saying "no transform" is simply grey.
TEST(MjpegStream, GreyPictureWithAdobeSegmentDecodes) {
  TestPicture pic = Flat(24, 16, {{1, 1, 1}});
  std::vector<uint8_t> bytes = EncodeSequential(pic);
  std::vector<uint8_t> adobe = Adobe(0);
  bytes.insert(bytes.begin() + 2, adobe.begin(), adobe.end());
  EXPECT_TRUE(DecodeOrFail(bytes) == ExpectedFlat(pic));
}

TEST(MjpegStream, ScanMissingAComponentIsIncomplete) {
  TestPicture pic = Flat(32, 32, k420);
  pic.scans = {{0}, {1}};  // no scan for Cr
  TestDecoder dec;
  std::vector<uint8_t> bytes = EncodeSequential(pic);
  ASSERT_EQ(dec.Open(bytes), MJPEGDEC_OK);
  Planes out;
  EXPECT_EQ(dec.Decode(bytes, &out), MJPEGDEC_E_STREAM);
}

// Coefficient runs: a run may end exactly at position 63; one that passes it
// is damage.
TEST(MjpegStream, CoefficientRunsStopAtTheLastPosition) {
  struct Case {
    const char* what;
    std::vector<int> symbols;  // AC symbols after a zero DC difference; size-1 values are coded as 1
    int32_t result;
  };
  const Case cases[] = {
      {"three ZRL, 14 zeros, a value at 63", {0xF0, 0xF0, 0xF0, 0xE1}, MJPEGDEC_OK},
      {"three ZRL, 15 zeros, a value at 64", {0xF0, 0xF0, 0xF0, 0xF1}, MJPEGDEC_E_STREAM},
      {"four ZRL, then a value", {0xF0, 0xF0, 0xF0, 0xF0, 0x01}, MJPEGDEC_E_STREAM},
      {"four ZRL, then EOB", {0xF0, 0xF0, 0xF0, 0xF0, 0x00}, MJPEGDEC_OK},
  };
  for (const Case& c : cases) {
    JpegWriter w;
    w.Marker(0xD8);
    w.Dqt(0, 8);
    w.Sof(0xC0, 16, 8, {{1, 1, 1}});
    w.DhtDefault();
    w.Sos({{1, 1, 1}});
    w.PutSymbol(true, 0, 0);
    for (int s : c.symbols) {
      w.PutSymbol(false, 0, s);
      if (s & 15) w.PutBits(1, 1);
    }
    // The second block: flat.
    int32_t pred = 0;
    int16_t flat[64] = {};
    w.EncodeBlock(flat, &pred, 0, 0);
    w.Flush();
    w.Marker(0xD9);
    TestDecoder dec;
    ASSERT_EQ(dec.Open(w.bytes()), MJPEGDEC_OK);
    Planes out;
    EXPECT_EQ(dec.Decode(w.bytes(), &out), c.result) << c.what;
  }
}

// Huffman tables persist from picture to picture; a fresh decoder has only
// the default tables 0 and 1.
TEST(MjpegStream, HuffmanTablesPersistAcrossPictures) {
  std::vector<TestComponent> comps = {{1, 2, 2, 0, 2, 2}, {2, 1, 1, 1, 3, 3}, {3, 1, 1, 1, 3, 3}};
  TestPicture pic = Flat(32, 32, comps);
  pic.dht = false;
  std::vector<uint8_t> withoutTables = EncodeSequential(pic);
  JpegWriter dht;
  dht.DhtDefault(2);
  std::vector<uint8_t> withTables = withoutTables;
  withTables.insert(withTables.begin() + 2, dht.bytes().begin(), dht.bytes().end());

  TestDecoder dec;
  ASSERT_EQ(dec.Open(32, 32, MJPEGDEC_SAMPLING_420, 0), MJPEGDEC_OK);
  Planes out;
  EXPECT_EQ(dec.Decode(withoutTables, &out), MJPEGDEC_E_STREAM);
  EXPECT_EQ(dec.Decode(withTables, &out), MJPEGDEC_OK);
  EXPECT_EQ(dec.Decode(withoutTables, &out), MJPEGDEC_OK);
  EXPECT_TRUE(out == ExpectedFlat(pic));
}

// Tables with more codes of some length than that length can hold are
// refused before they are used, and leave the decoder as it was: a later
// picture decodes right (an over-full table once overwrote the context).
TEST(MjpegStream, OverfullHuffmanTablesLeaveTheDecoderIntact) {
  TestPicture pic = Flat(32, 32, k420);
  Pieces p = MakePieces(pic);
  const std::vector<uint8_t> soi = {0xFF, 0xD8}, eoi = {0xFF, 0xD9};
  const std::vector<uint8_t> good = Join({soi, p.tables, p.frame, p.scan, eoi});
  struct Case {
    uint8_t tcTh;  // class and table
    int len;       // the code length that is over-full
    int count;     // codes of that length
  };
  const Case cases[] = {{0x11, 1, 200}, {0x11, 1, 2}, {0x00, 2, 5}, {0x11, 5, 40}, {0x01, 9, 255}, {0x10, 8, 256}};
  for (const Case& k : cases) {
    std::vector<uint8_t> payload(17, 0);
    payload[0] = k.tcTh;
    payload[k.len] = uint8_t(k.count);
    payload.resize(17 + size_t(k.count), 0x01);
    const std::vector<uint8_t> bad = Join({soi, p.tables, Segment(0xC4, payload), p.frame, p.scan, eoi});
    TestDecoder dec;
    ASSERT_EQ(dec.Open(32, 32, MJPEGDEC_SAMPLING_420, 0), MJPEGDEC_OK);
    Planes out;
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(dec.Decode(bad, &out), MJPEGDEC_E_STREAM) << int(k.tcTh) << " " << k.len;
    }
    // The picture's own tables replace the broken one; it decodes as coded.
    EXPECT_EQ(dec.Decode(good, &out), MJPEGDEC_OK) << int(k.tcTh) << " " << k.len;
    EXPECT_TRUE(out == ExpectedFlat(pic)) << int(k.tcTh) << " " << k.len;
  }
}

// The decoder's memory fits one sampling layout, coding mode and padded size:
// any other picture is refused, and the created size is still reported.
TEST(MjpegStream, PicturesOfAnotherKindAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t result;
  };
  JpegWriter prog;  // a progressive 4:2:0 picture of the right size
  prog.Marker(0xD8);
  prog.Sof(0xC2, 32, 32, k420);
  prog.Marker(0xD9);
  const Case cases[] = {
      {"same padded size", EncodeSequential(Flat(30, 26, k420)), MJPEGDEC_OK},
      {"wider", EncodeSequential(Flat(48, 32, k420)), MJPEGDEC_E_SIZE},
      {"other layout", EncodeSequential(Flat(32, 32, Layouts()[1].comps)), MJPEGDEC_E_SIZE},
      {"progressive", prog.bytes(), MJPEGDEC_E_SIZE},
  };
  for (const Case& c : cases) {
    TestDecoder dec;
    ASSERT_EQ(dec.Open(32, 32, MJPEGDEC_SAMPLING_420, 0), MJPEGDEC_OK);
    Planes out;
    EXPECT_EQ(dec.Decode(c.bytes, &out), c.result) << c.what;
    EXPECT_EQ(out.width, 32) << c.what;
    EXPECT_EQ(out.height, 32) << c.what;
  }
  TestDecoder progressive;
  ASSERT_EQ(progressive.Open(32, 32, MJPEGDEC_SAMPLING_420, 1), MJPEGDEC_OK);
  Planes out;
  EXPECT_EQ(progressive.Decode(EncodeSequential(Flat(32, 32, k420)), &out), MJPEGDEC_E_SIZE);
}

// A progressive picture of DC scans only (the first at Al = 1, then its
// refinement): its blocks are flat, and it is delivered. With factors 2x2
// for every component the last MCUs reach past the picture.
TEST(MjpegStream, ProgressivePictureOfDcScansOnlyIsDelivered) {
  const std::vector<TestComponent> layouts[] = {
      {{1, 1, 1}}, k420, {{1, 2, 2}, {2, 2, 2, 1, 1, 1}, {3, 2, 2, 1, 1, 1}}};
  for (const auto& comps : layouts) {
    TestPicture pic = Flat(40, 24, comps);
    std::vector<int> all;
    for (size_t i = 0; i < comps.size(); ++i) all.push_back(int(i));
    auto value = [&](size_t i, int bx, int by) { return BlockValue(all[i], bx, by) - 128; };
    JpegWriter w;
    w.Marker(0xD8);
    w.Dqt(0, 8);
    w.Dqt(1, 8);
    w.Sof(0xC2, pic.width, pic.height, comps);
    w.DhtDefault();
    w.Sos(comps, 0, 0, 0, 1);
    std::vector<int32_t> pred(comps.size(), 0);
    ForEachScanBlock(pic, all, [&](size_t i, int bx, int by, int) {
      w.EncodeDc(value(i, bx, by), &pred[i], comps[i].td, 1);
    });
    w.Flush();
    w.Sos(comps, 0, 0, 1, 0);
    ForEachScanBlock(pic, all, [&](size_t i, int bx, int by, int) { w.PutBits(uint32_t(value(i, bx, by)) & 1, 1); });
    w.Flush();
    w.Marker(0xD9);
    TestDecoder dec;
    ASSERT_EQ(dec.Open(w.bytes()), MJPEGDEC_OK);
    for (int round = 0; round < 2; ++round) {
      Planes out;
      ASSERT_EQ(dec.Decode(w.bytes(), &out), MJPEGDEC_OK);
      EXPECT_TRUE(out == ExpectedFlat(pic)) << comps.size() << " components, round " << round;
    }
  }
}

// Private data: one byte per MCU of a 4:2:0 picture, from the parities of
// the AC values at zig-zag positions 1 to 8 of its four luma blocks: the low
// nibble is the syndrome of blocks 0 and 1, the high nibble of blocks 2 and 3.
TestPicture CarryingBytes(const std::vector<uint8_t>& bytes) {
  TestPicture pic = Flat(16 * int(bytes.size()), 16, k420);
  pic.block = [bytes](int comp, int bx, int by, int16_t* coef) {
    coef[0] = 0;
    if (comp != 0) return;
    int mcu = bx / 2, block = (bx % 2) + 2 * (by % 2);
    int syndrome = block < 2 ? bytes[size_t(mcu)] & 15 : bytes[size_t(mcu)] >> 4;
    // Even values everywhere (nonzero: parity, not presence, counts); one
    // odd value (negative) at the position that makes the syndrome; an odd
    // value at the unused 16th position of block 1.
    for (int k = 1; k <= 8; ++k) coef[kMjpegZigzag[k]] = 2;
    int bit = syndrome - 1 - (block % 2) * 8;
    if (syndrome && bit >= 0 && bit < 8) coef[kMjpegZigzag[bit + 1]] = -3;
    if (block % 2 == 1) coef[kMjpegZigzag[8]] = 5;
  };
  return pic;
}

TEST(MjpegStream, PrivateDataRidesOnLumaParities) {
  const std::vector<uint8_t> block = {'R', 'I', 'Z', 'E', 2, 0, 0xAB, 0x5F};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool enable;
    int restart;
    int32_t result;
  };
  std::vector<uint8_t> longer = block;
  longer[4] = 3;  // 9 bytes claimed, 8 MCUs in the picture
  const Case cases[] = {
      {"extraction on", block, true, 0, 8},
      {"extraction off", block, false, 0, 0},
      {"length beyond the MCU count", longer, true, 0, 0},
      {"restart interval", block, true, 2, 0},
  };
  for (const Case& c : cases) {
    TestPicture pic = CarryingBytes(c.bytes);
    pic.restart = c.restart;
    std::vector<uint8_t> bytes = EncodeSequential(pic);
    TestDecoder dec;
    ASSERT_EQ(dec.Open(bytes), MJPEGDEC_OK);
    ASSERT_EQ(MJPEGDEC_EnableUserData(dec.handle(), c.enable), MJPEGDEC_OK);
    Planes out;
    ASSERT_EQ(dec.Decode(bytes, &out), MJPEGDEC_OK) << c.what;
    const uint8_t* data = nullptr;
    int32_t n = MJPEGDEC_GetUserData(dec.handle(), &data);
    ASSERT_EQ(n, c.result) << c.what;
    if (n > 0) {
      EXPECT_EQ(std::vector<uint8_t>(data, data + n), c.bytes) << c.what;
    }
  }
}

// Only 4:2:0 pictures carry private data.
TEST(MjpegStream, OtherLayoutsCarryNoPrivateData) {
  TestPicture pic = Flat(128, 16, Layouts()[3].comps);
  std::vector<uint8_t> bytes = EncodeSequential(pic);
  TestDecoder dec;
  ASSERT_EQ(dec.Open(bytes), MJPEGDEC_OK);
  ASSERT_EQ(MJPEGDEC_EnableUserData(dec.handle(), 1), MJPEGDEC_OK);
  Planes out;
  ASSERT_EQ(dec.Decode(bytes, &out), MJPEGDEC_OK);
  const uint8_t* data = nullptr;
  EXPECT_EQ(MJPEGDEC_GetUserData(dec.handle(), &data), 0);
}

}  // namespace
