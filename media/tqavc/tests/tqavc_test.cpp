// Tansoq's H.264 decoder: its interface (memory, creation, the checks of a
// call), the media set's x264 streams against ffmpeg's decoding and
// ffprobe's facts, the refused tools, damaged access units, and the kernel
// table's vector members against the plain ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "avcdec.h"
#include "avcenc.h"
#include "avcenc/tests/avcenc_test_util.h"
#include "bit_writer.h"
#include "common/cabac_tables.h"
#include "studio_cpu.h"
#include "studio_test.h"
#include "tqavc/tests/tqavc_test_util.h"
#include "tqavc/tqavc_internal.h"

namespace {

using studio_test::MediaPath;
using studio_test::ReadBytes;
using tqavc_test::AccessUnits;
using tqavc_test::Bytes;
using tqavc_test::Decoder;

struct Entry {
  std::string name;
  int width = 0, height = 0, pictures = 0;
};

std::vector<Entry> Index(const std::string& set = "tqavc") {
  std::vector<Entry> entries;
  std::ifstream in(MediaPath(set + "/index.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Entry e;
    if (f >> e.name >> e.width >> e.height >> e.pictures) entries.push_back(e);
  }
  return entries;
}

Bytes Stream(const std::string& name, const std::string& set = "tqavc") {
  return ReadBytes(MediaPath(set + "/" + name + ".264"));
}

TrAvcDecStreamInfo InfoOf(const Bytes& stream, TrAvcDecSeqInfo* seq, int32_t* result) {
  TrAvcDecStreamInfo info{0, 0, seq};
  const Bytes sps = tqavc_test::FirstSps(stream);
  *result = TrAvcDec_GetStreamInfo(sps.data(), static_cast<int32_t>(sps.size()), &info);
  return info;
}

// --- Interface -------------------------------------------------------------------

TEST(TqAvcInterface, MemorySizeChecks) {
  int32_t refs = 16;
  TrAvcDecParam p{nullptr, 0, 352, 288, &refs, nullptr};
  EXPECT_EQ(TrAvcDec_GetMemSize(nullptr), TRAVCDEC_E_ARGUMENT);
  EXPECT_EQ(TrAvcDec_GetMemSize(&p), TRAVCDEC_OK);
  const uint32_t size16 = p.memorySize;
  refs = 17;
  EXPECT_EQ(TrAvcDec_GetMemSize(&p), TRAVCDEC_E_REFS);
  refs = 0;
  ASSERT_EQ(TrAvcDec_GetMemSize(&p), TRAVCDEC_OK);
  EXPECT_LT(p.memorySize, size16);
  p.refFrames = nullptr;
  EXPECT_EQ(TrAvcDec_GetMemSize(&p), TRAVCDEC_E_ARGUMENT);
  p.refFrames = &refs;
  // Sizes are checked before any size arithmetic; 1 GiB of working memory
  // or more is refused.
  const int sizes[][2] = {{0, 288}, {352, 0}, {-16, 288}, {352, -1}, {8193, 16}, {16, 0x7FFFFFF0}, {8192, 8192}};
  for (const auto& s : sizes) {
    p.width = s[0];
    p.height = s[1];
    refs = 16;
    EXPECT_EQ(TrAvcDec_GetMemSize(&p), TRAVCDEC_E_MEMORY) << s[0] << "x" << s[1];
  }
}

// Both H.264 decoders read sequence sets with the layer's one reader and
// keep their own refusals: each set below against this decoder's stream
// information and the Gorvel decoder's.
TEST(TqAvcInterface, SequenceSetRefusalsOfBothDecoders) {
  struct Set {
    uint32_t profile = 66, reserved = 0, chroma = 1, depth = 0, lossless = 0;
    uint32_t pocType = 2, cycle = 0;
    int32_t cycleOffset = 0;
    uint32_t refs = 1, widthMbs = 4, cropLeft = 0;
    bool vuiCut = false;
  };
  auto make = [](const Set& c) {
    studio_test::BitWriter w;
    w.U(0x67, 8);
    w.U(c.profile, 8);
    w.U(c.reserved, 8);  // constraint flags 0, reserved_zero_2bits
    w.U(30, 8);
    w.Ue(0);
    if (c.profile != 66 && c.profile != 77) {
      w.Ue(c.chroma);
      if (c.chroma == 3) w.Bit(0);
      w.Ue(c.depth);
      w.Ue(c.depth);
      w.Bit(static_cast<int>(c.lossless));
      w.Bit(0);  // no scaling matrices
    }
    w.Ue(0);  // log2_max_frame_num_minus4
    w.Ue(c.pocType);
    if (c.pocType == 1) {
      w.Bit(0);
      w.Se(0);
      w.Se(0);
      w.Ue(c.cycle);
      for (uint32_t i = 0; i < c.cycle; ++i) w.Se(i == 0 ? c.cycleOffset : 1);
    }
    w.Ue(c.refs);
    w.Bit(0);
    w.Ue(c.widthMbs - 1);
    w.Ue(2);  // three macroblocks high
    w.Bit(1);
    w.Bit(1);
    w.Bit(c.cropLeft ? 1 : 0);
    if (c.cropLeft) {
      w.Ue(c.cropLeft);
      w.Ue(0);
      w.Ue(0);
      w.Ue(0);
    }
    w.Bit(c.vuiCut ? 1 : 0);
    if (c.vuiCut) w.Bit(1);  // aspect_ratio_info_present_flag, then the set ends
    w.Trailing();
    return w.bytes();
  };
  struct Case {
    const char* name;
    Set set;
    int32_t tansoq;
    int32_t gorvel;
  };
  const auto with = [](auto change) {
    Set s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"plain", Set{}, TRAVCDEC_OK, AVCDEC_OK},
      {"reserved bits set", with([](Set& s) { s.reserved = 3; }), TRAVCDEC_OK, AVCDEC_NONE},
      {"4:2:2", with([](Set& s) { s.profile = 122, s.chroma = 2; }), TRAVCDEC_NOTHING, AVCDEC_ERR_UNSUPPORTED},
      {"4:4:4", with([](Set& s) { s.profile = 244, s.chroma = 3; }), TRAVCDEC_NOTHING, AVCDEC_ERR_UNSUPPORTED},
      {"10 bits", with([](Set& s) { s.profile = 110, s.depth = 2; }), TRAVCDEC_NOTHING, AVCDEC_ERR_UNSUPPORTED},
      {"lossless", with([](Set& s) { s.profile = 244, s.lossless = 1; }), TRAVCDEC_E_UNSUPPORTED,
       AVCDEC_ERR_UNSUPPORTED},
      {"profile 83", with([](Set& s) { s.profile = 83; }), TRAVCDEC_E_UNSUPPORTED, AVCDEC_ERR_UNSUPPORTED},
      {"17 references", with([](Set& s) { s.refs = 17; }), TRAVCDEC_E_UNSUPPORTED, AVCDEC_ERR_UNSUPPORTED},
      {"left cropping", with([](Set& s) { s.cropLeft = 1; }), TRAVCDEC_E_UNSUPPORTED, AVCDEC_ERR_UNSUPPORTED},
      {"8208 wide", with([](Set& s) { s.widthMbs = 513; }), TRAVCDEC_E_STREAM, AVCDEC_OK},
      {"order cycle of 128", with([](Set& s) { s.pocType = 1, s.cycle = 128; }), TRAVCDEC_OK, AVCDEC_OK},
      {"order cycle of 129", with([](Set& s) { s.pocType = 1, s.cycle = 129; }), TRAVCDEC_E_STREAM, AVCDEC_OK},
      {"order offset of 40000", with([](Set& s) { s.pocType = 1, s.cycle = 1, s.cycleOffset = 40000; }),
       TRAVCDEC_E_STREAM, AVCDEC_OK},
      {"order cycle of 256", with([](Set& s) { s.pocType = 1, s.cycle = 256; }), TRAVCDEC_E_STREAM,
       AVCDEC_ERR_DAMAGED},
      {"cut inside the VUI", with([](Set& s) { s.vuiCut = true; }), TRAVCDEC_E_STREAM, AVCDEC_OK},
  };
  for (const Case& c : cases) {
    Bytes nal = make(c.set);
    TrAvcDecSeqInfo seq;
    TrAvcDecStreamInfo info{0, 0, &seq};
    EXPECT_EQ(TrAvcDec_GetStreamInfo(nal.data(), static_cast<int32_t>(nal.size()), &info), c.tansoq) << c.name;
    AvcStreamDetail detail;
    AvcStreamInfo avcInfo{0, 0, &detail};
    EXPECT_EQ(AVCDEC_GetStreamInfo(nal.data(), static_cast<int32_t>(nal.size()), &avcInfo), c.gorvel) << c.name;
  }
}

TEST(TqAvcInterface, CreateFitsAtAnyAlignment) {
  int32_t refs = 2;
  TrAvcDecParam p{nullptr, 0, 200, 150, &refs, nullptr};
  ASSERT_EQ(TrAvcDec_GetMemSize(&p), TRAVCDEC_OK);
  const uint32_t need = p.memorySize;
  for (size_t offset : {size_t{0}, size_t{1}, size_t{8}, size_t{33}, size_t{63}}) {
    tqavc_test::Block block = tqavc_test::AlignedBlock(need + 64);
    TrAvcDecParam c{block.get() + offset, need, 200, 150, &refs, nullptr};
    TrAvcDecContext* h = reinterpret_cast<TrAvcDecContext*>(1);
    EXPECT_EQ(TrAvcDec_Create(&c, &h), TRAVCDEC_OK) << offset;
    EXPECT_NE(h, nullptr);
    c.memorySize = need - 2048;
    EXPECT_EQ(TrAvcDec_Create(&c, &h), TRAVCDEC_E_MEMORY) << offset;
    EXPECT_EQ(h, nullptr);
  }
  TrAvcDecContext* h = nullptr;
  TrAvcDecParam none{nullptr, need, 200, 150, &refs, nullptr};
  EXPECT_EQ(TrAvcDec_Create(&none, &h), TRAVCDEC_E_ARGUMENT);
  EXPECT_EQ(TrAvcDec_Create(&p, nullptr), TRAVCDEC_E_ARGUMENT);
  refs = 17;
  EXPECT_EQ(TrAvcDec_Create(&p, &h), TRAVCDEC_E_REFS);
}

TEST(TqAvcInterface, DecodeChecksItsArguments) {
  const Bytes stream = Stream("base_tiny");
  const Bytes au = AccessUnits(stream).at(0);
  Decoder d(64, 48);
  ASSERT_EQ(d.created(), TRAVCDEC_OK);
  TrAvcDecFrame f = d.Frame(au.data(), au.size());
  EXPECT_EQ(TrAvcDec_DecodeFrame(nullptr, &f), TRAVCDEC_E_ARGUMENT);
  EXPECT_EQ(TrAvcDec_DecodeFrame(d.handle(), nullptr), TRAVCDEC_E_ARGUMENT);
  TrAvcDecFrame g = f;
  g.frameInfo = nullptr;
  EXPECT_EQ(TrAvcDec_DecodeFrame(d.handle(), &g), TRAVCDEC_E_ARGUMENT);
  g = f;
  g.data = nullptr;
  EXPECT_EQ(TrAvcDec_DecodeFrame(d.handle(), &g), TRAVCDEC_E_MEMORY);
  g = f;
  g.length = -1;
  EXPECT_EQ(TrAvcDec_DecodeFrame(d.handle(), &g), TRAVCDEC_E_MEMORY);
  for (int i = 0; i < 3; ++i) {
    g = f;
    g.plane[i] += 8;
    EXPECT_EQ(TrAvcDec_DecodeFrame(d.handle(), &g), TRAVCDEC_E_MEMORY) << i;
    g.plane[i] = nullptr;
    EXPECT_EQ(TrAvcDec_DecodeFrame(d.handle(), &g), TRAVCDEC_E_MEMORY) << i;
  }
  // Parameter sets alone hold no macroblock; an empty call neither.
  const auto units = tqavc_test::NalUnits(au);
  ASSERT_EQ(au[units.at(1).first] & 31, 8);
  const Bytes sets(au.begin(), au.begin() + static_cast<ptrdiff_t>(units.at(1).second));
  EXPECT_EQ(d.Decode(sets), TRAVCDEC_NOTHING);
  TrAvcDecFrame empty = d.Frame(au.data(), 0);
  EXPECT_EQ(TrAvcDec_DecodeFrame(d.handle(), &empty), TRAVCDEC_NOTHING);
  // The drain call checks the same record fields (not the data) and finds
  // nothing waiting before any picture.
  EXPECT_EQ(TrAvcDec_Drain(nullptr, &f), TRAVCDEC_E_ARGUMENT);
  EXPECT_EQ(TrAvcDec_Drain(d.handle(), nullptr), TRAVCDEC_E_ARGUMENT);
  g = f;
  g.frameInfo = nullptr;
  EXPECT_EQ(TrAvcDec_Drain(d.handle(), &g), TRAVCDEC_E_ARGUMENT);
  g = f;
  g.plane[1] += 8;
  EXPECT_EQ(TrAvcDec_Drain(d.handle(), &g), TRAVCDEC_E_MEMORY);
  g = f;
  g.data = nullptr;
  EXPECT_EQ(TrAvcDec_Drain(d.handle(), &g), TRAVCDEC_NOTHING);
  EXPECT_EQ(d.Decode(au), TRAVCDEC_OK);
  EXPECT_EQ(d.info().written, 1);
}

// --- Streams against ffmpeg and ffprobe --------------------------------------------

TEST(TqAvcStreams, StreamInfoMatchesFfprobe) {
  const auto entries = Index();
  ASSERT_GE(entries.size(), 10u);
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    std::ifstream probe(MediaPath("tqavc/" + e.name + ".264.probe"));
    int w, h, cw, ch, profile, level, refs, full, cropRight, cropBottom;
    ASSERT_TRUE(probe >> w >> h >> cw >> ch >> profile >> level >> refs >> full >> cropRight >> cropBottom);
    EXPECT_EQ(w, e.width);
    EXPECT_EQ(h, e.height);
    const Bytes stream = Stream(e.name);
    TrAvcDecSeqInfo seq;
    std::memset(&seq, 0x55, sizeof(seq));
    int32_t r = 0;
    const TrAvcDecStreamInfo info = InfoOf(stream, &seq, &r);
    ASSERT_EQ(r, TRAVCDEC_OK);
    EXPECT_EQ(info.width, cw);
    EXPECT_EQ(info.height, ch);
    EXPECT_EQ(seq.cropLeft, 0);
    EXPECT_EQ(seq.cropTop, 0);
    EXPECT_EQ(seq.cropRight, cropRight);
    EXPECT_EQ(seq.cropBottom, cropBottom);
    EXPECT_EQ(seq.profileIdc, profile);
    EXPECT_EQ(seq.levelIdc, level);
    EXPECT_EQ(seq.numRefFrames, refs);
    EXPECT_EQ(seq.fullRange, full);
    EXPECT_EQ(seq.interlaced, 0);
  }
}

// Every picture of every stream of a set, byte for byte with ffmpeg's
// decoding, with separate and interleaved chroma in turn; the caller's input
// is only read. *escapes says whether an emulation-prevention byte was met.
// With `units` the stream's access units are grouped for the calls (the
// two fields of a frame in one call). The pictures (in output order) of
// `damaged` are reported as damaged when they are written.
void ExpectSetMatchesFfmpeg(const std::string& set, const std::vector<Entry>& entries, bool* escapes,
                            const std::function<std::vector<Bytes>(const Bytes&)>& units = AccessUnits,
                            const std::set<int>& damaged = {}) {
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    const Bytes stream = Stream(e.name, set);
    const Bytes ref = ReadBytes(MediaPath(set + "/" + e.name + ".264.yuv"));
    TrAvcDecSeqInfo seq;
    int32_t r = 0;
    const TrAvcDecStreamInfo info = InfoOf(stream, &seq, &r);
    ASSERT_EQ(r, TRAVCDEC_OK);
    Decoder d(info.width, info.height, seq.numRefFrames);
    ASSERT_EQ(d.created(), TRAVCDEC_OK);
    const size_t size = size_t(e.width) * e.height + 2 * size_t((e.width + 1) / 2) * ((e.height + 1) / 2);
    ASSERT_EQ(ref.size(), size * e.pictures);
    int pictures = 0;
    // Each written picture is the next one in output order.
    auto check = [&](int32_t result) {
      const int32_t written = damaged.count(pictures) ? TRAVCDEC_E_STREAM : TRAVCDEC_OK;
      ASSERT_EQ(result, d.info().written ? written : TRAVCDEC_NOTHING) << "picture " << pictures;
      if (!d.info().written) return;
      ASSERT_EQ(d.outWidth(), e.width);
      ASSERT_EQ(d.outHeight(), info.height);
      ASSERT_LT(pictures, e.pictures);
      const Bytes got = d.Picture(e.width, e.height);
      ASSERT_EQ(0, std::memcmp(got.data(), ref.data() + size * pictures, size)) << "picture " << pictures;
      ++pictures;
    };
    for (const Bytes& au : units(stream)) {
      const Bytes before = au;
      for (size_t i = 0; i + 2 < au.size(); ++i) *escapes |= au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 3;
      ASSERT_NO_FATAL_FAILURE(check(d.Decode(au, pictures & 1)));
      ASSERT_EQ(au, before) << "the input was modified";
    }
    // The end of the stream: the pictures still waiting, then nothing.
    for (int32_t r = d.Drain(pictures & 1); r != TRAVCDEC_NOTHING; r = d.Drain(pictures & 1))
      ASSERT_NO_FATAL_FAILURE(check(r));
    EXPECT_EQ(d.Drain(), TRAVCDEC_NOTHING);
    EXPECT_EQ(pictures, e.pictures);
  }
}

TEST(TqAvcStreams, EveryPictureMatchesFfmpeg) {
  const auto entries = Index();
  ASSERT_GE(entries.size(), 10u);
  bool escapes = false;
  ExpectSetMatchesFfmpeg("tqavc", entries, &escapes);
  EXPECT_TRUE(escapes) << "no stream has an emulation-prevention byte";
}

// The tools beyond intra CAVLC pictures: the loop filter, P pictures with
// every partition shape, many references and explicit weights, the 8x8
// transform, and all of them in the arithmetic entropy mode (CABAC).
TEST(TqAvcStreams, FilteredAndPredictedPicturesMatchFfmpeg) {
  const auto entries = Index("tqavc2");
  ASSERT_GE(entries.size(), 5u);
  bool escapes = false;
  ExpectSetMatchesFfmpeg("tqavc2", entries, &escapes);
}

// Field pictures (I and P fields, one or several reference frames, the 8x8
// transform, the loop filter, top or bottom field first, several slices,
// explicit weights, frames and fields in one stream; B fields with spatial
// and temporal direct prediction and implicit weights; frame B pictures
// after field pairs and field B pictures after frames; long-term marking of
// fields): each field pair leaves as one interleaved frame, as ffmpeg
// writes it, whether the two fields come in two calls or (the streams of
// fields only) in one.
TEST(TqAvcStreams, FieldPicturesMatchFfmpeg) {
  const auto entries = Index("tqavc3");
  ASSERT_GE(entries.size(), 5u);
  bool escapes = false;
  ExpectSetMatchesFfmpeg("tqavc3", entries, &escapes);
  std::vector<Entry> fieldsOnly;
  for (const Entry& e : entries)
    if (e.name.compare(0, 2, "f_") == 0 || e.name.compare(0, 3, "lt_") == 0) fieldsOnly.push_back(e);
  ASSERT_GE(fieldsOnly.size(), 5u);
  ExpectSetMatchesFfmpeg("tqavc3", fieldsOnly, &escapes, [](const Bytes& stream) {
    std::vector<Bytes> pairs;
    const std::vector<Bytes> fields = AccessUnits(stream);
    for (size_t i = 0; i < fields.size(); i += 2) {
      pairs.push_back(fields[i]);
      if (i + 1 < fields.size()) pairs.back().insert(pairs.back().end(), fields[i + 1].begin(), fields[i + 1].end());
    }
    return pairs;
  });
}

// Reference marking and order counts: operations 1, 2 and 3 on pictures
// that are not held (in frames and in fields) are skipped; marking that
// leaves more references than max_num_ref_frames drops the oldest
// short-term picture, with none the long-term one of the lowest index; after
// operation 5 in a frame whose bottom field comes first, the next pictures
// count on from its top field's order count. An operation 1 whose
// difference reaches past MaxPicNum names its picture modulo MaxPicNum;
// operations 3 and 6 take long-term indices that no operation 4 allowed;
// no_output_of_prior_pics_flag on an IDR picture loses no waiting picture.
TEST(TqAvcStreams, MarkingAndOrderCountsMatchFfmpeg) {
  std::vector<Entry> entries;
  for (const Entry& e : Index("tqavc4"))
    if (e.name.compare(0, 2, "m_") == 0) entries.push_back(e);
  ASSERT_GE(entries.size(), 4u);
  bool escapes = false;
  ExpectSetMatchesFfmpeg("tqavc4", entries, &escapes);
}

// A gap in frame_num, with or without gaps_in_frame_num_value_allowed_flag
// (lost reference pictures), of one frame or of as many as the stream has
// reference frames: the missing frames take their places in the lists, and
// the picture after the gap, which predicts from them, is decoded from the
// last picture before the gap in their place (as ffmpeg fills the gap): it
// is written, as ffmpeg decodes it, and reported as damaged. No picture is
// lost, and the pictures after it are good.
TEST(TqAvcStreams, FrameNumGapIsConcealed) {
  std::vector<Entry> entries;
  for (const Entry& e : Index("tqavc4"))
    if (e.name.compare(0, 2, "g_") == 0) entries.push_back(e);
  ASSERT_EQ(entries.size(), 3u);
  bool escapes = false;
  ExpectSetMatchesFfmpeg("tqavc4", entries, &escapes, AccessUnits, {6});
}

// x264's streams without B pictures that lost pictures (their slices taken
// out) or had a slice cut in half, from the media set's losses/: every
// picture ffmpeg gives is written, in its order, however many reference
// frames the loss took. The frames of the gap read the picture before it,
// as ffmpeg fills them, so every picture is ffmpeg's, and the picture after
// the loss is reported damaged. A picture cut short is never written (the
// decoder conceals nothing inside a picture): the pictures after it still
// are, and those before it are ffmpeg's.
TEST(TqAvcStreams, LostPicturesCostNoOtherPicture) {
  std::ifstream index(MediaPath("losses/index.txt"));
  std::string name;
  int w = 0, h = 0, pictures = 0, first = 0, streams = 0;
  while (index >> name >> w >> h >> pictures >> first) {
    if (first >= pictures) continue;  // a whole stream
    SCOPED_TRACE(name);
    ++streams;
    const Bytes stream = ReadBytes(MediaPath("losses/" + name + ".264"));
    const Bytes ref = ReadBytes(MediaPath("losses/" + name + ".264.yuv"));
    const size_t size = size_t(w) * h * 3 / 2;
    ASSERT_EQ(ref.size(), size * pictures);
    const bool cut = name.find("half") != std::string::npos;
    TrAvcDecSeqInfo seq;
    int32_t r = 0;
    const TrAvcDecStreamInfo info = InfoOf(stream, &seq, &r);
    ASSERT_EQ(r, TRAVCDEC_OK);
    Decoder d(info.width, info.height, seq.numRefFrames);
    ASSERT_EQ(d.created(), TRAVCDEC_OK);
    int written = 0;
    auto check = [&](int32_t result) {
      if (!d.info().written) {
        // A cut slice is told at once; its picture leaves with the next.
        EXPECT_TRUE(result == TRAVCDEC_NOTHING || (cut && result == TRAVCDEC_E_STREAM)) << result;
        return;
      }
      ASSERT_LT(written, pictures);
      const int32_t want = written < first ? TRAVCDEC_OK : written == first ? TRAVCDEC_E_STREAM : result;
      EXPECT_EQ(result, want) << "picture " << written;
      EXPECT_TRUE(result == TRAVCDEC_OK || result == TRAVCDEC_E_STREAM) << "picture " << written;
      if (!cut || written < first) {
        const Bytes got = d.Picture(w, h);
        EXPECT_EQ(0, std::memcmp(got.data(), ref.data() + size * written, size)) << "picture " << written;
      }
      ++written;
    };
    for (const Bytes& au : AccessUnits(stream)) ASSERT_NO_FATAL_FAILURE(check(d.Decode(au)));
    for (int32_t result = d.Drain(); result != TRAVCDEC_NOTHING; result = d.Drain())
      ASSERT_NO_FATAL_FAILURE(check(result));
    EXPECT_EQ(written, cut ? pictures - 1 : pictures);
  }
  EXPECT_GE(streams, 5) << "the losses media set is missing";
}

// A picture written from one field (1 top, 2 bottom) of a w x h frame: luma
// rows, then the chroma rows of both planes, each row of that field as in
// the frame `want` (ffmpeg's), and again in the other field's row beside it.
void ExpectLoneField(const Bytes& got, const uint8_t* want, int w, int h, int field) {
  for (size_t y = 0; y < size_t(h) * 3 / 2; y += 2) {
    const size_t rowBytes = y < size_t(h) ? w : w / 2;
    const size_t pair = y < size_t(h) ? y * w : size_t(h) * w + (y - h) * (w / 2);
    const size_t own = pair + (field == 2 ? rowBytes : 0), other = pair + (field == 2 ? 0 : rowBytes);
    ASSERT_EQ(0, std::memcmp(got.data() + own, want + own, rowBytes)) << "row " << own / rowBytes;
    ASSERT_EQ(0, std::memcmp(got.data() + other, want + own, rowBytes)) << "row " << other / rowBytes;
  }
}

// What a decoder writes, picture by picture, against ffmpeg's frames `ref`
// (w x h each): picture i is ffmpeg's frame want[i].first, whole, or (with
// the other field reported missing) its field want[i].second (1 top, 2
// bottom) alone. *pictures counts the pictures taken.
using Written = std::pair<int, int>;
std::function<void(int32_t)> TakeWritten(const Decoder& d, const Bytes& ref, int w, int h,
                                         const std::vector<Written>& want, int* pictures) {
  return [&d, &ref, w, h, want, pictures](int32_t result) {
    ASSERT_EQ(result, d.info().written ? TRAVCDEC_OK : TRAVCDEC_NOTHING);
    if (!d.info().written) return;
    ASSERT_LT(size_t(*pictures), want.size());
    const auto [frame, field] = want[*pictures];
    EXPECT_EQ(d.info().missingField, field ? 3 - field : 0) << "picture " << *pictures;
    const size_t size = size_t(w) * h * 3 / 2;
    const Bytes got = d.Picture(w, h);
    if (field) {
      ASSERT_NO_FATAL_FAILURE(ExpectLoneField(got, ref.data() + size * frame, w, h, field)) << "picture " << *pictures;
    } else {
      EXPECT_EQ(0, std::memcmp(got.data(), ref.data() + size * frame, size)) << "picture " << *pictures;
    }
    ++*pictures;
  };
}

// Fields whose pair never comes (a bottom field lost in the middle of the
// stream, and the last one): each lone top field still leaves as a frame,
// in its place in output order, reported with its bottom field missing and
// its rows repeated there; its own rows, and every other frame (they
// predict from the same fields), are ffmpeg's decoding of the whole stream.
TEST(TqAvcStreams, LoneFieldsLeaveAsFrames) {
  const Bytes stream = Stream("f_p_ref1", "tqavc3");
  const Bytes ref = ReadBytes(MediaPath("tqavc3/f_p_ref1.264.yuv"));
  const int w = 176, h = 288;
  const size_t size = size_t(w) * h * 3 / 2;
  ASSERT_EQ(ref.size(), size * 8);
  auto units = AccessUnits(stream);
  ASSERT_EQ(units.size(), 16u);
  units.pop_back();
  units.erase(units.begin() + 7);
  for (const bool drain : {false, true}) {
    SCOPED_TRACE(drain ? "the last lone field drained" : "the last lone field left by the next stream");
    Decoder d(w, h, 1);
    ASSERT_EQ(d.created(), TRAVCDEC_OK);
    int pictures = 0;
    const auto take = TakeWritten(d, ref, w, h, {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 0}, {5, 0}, {6, 0}, {7, 1}},
                                  &pictures);
    for (const Bytes& au : units) ASSERT_NO_FATAL_FAILURE(take(d.Decode(au)));
    if (!drain) {
      ASSERT_NO_FATAL_FAILURE(take(d.Decode(units[0])));
    }
    for (int32_t r = d.Drain(); r != TRAVCDEC_NOTHING && pictures < 8; r = d.Drain()) ASSERT_NO_FATAL_FAILURE(take(r));
    EXPECT_EQ(pictures, 8);
  }
}

// A reference top field and a non-reference bottom field of the same
// frame_num form no pair: each leaves alone (its rows repeated, reported
// with the other field missing), and the top field stays a reference of
// the frames after it, which are ffmpeg's pictures.
TEST(TqAvcStreams, ReferenceFieldBesideANonReferenceOneStaysAReference) {
  const Bytes stream = Stream("p_nonref_second", "tqavc4");
  const Bytes ref = ReadBytes(MediaPath("tqavc4/p_nonref_second.264.yuv"));
  const int w = 96, h = 128;
  const size_t size = size_t(w) * h * 3 / 2;
  ASSERT_EQ(ref.size(), size * 6);
  Decoder d(w, h, 1);
  ASSERT_EQ(d.created(), TRAVCDEC_OK);
  int pictures = 0;
  // Frames 0 to 2, the top and the bottom field of frame 3 alone, frames 4
  // and 5.
  const auto take = TakeWritten(d, ref, w, h, {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {3, 2}, {4, 0}, {5, 0}}, &pictures);
  for (const Bytes& au : AccessUnits(stream)) ASSERT_NO_FATAL_FAILURE(take(d.Decode(au)));
  for (int32_t r = d.Drain(); r != TRAVCDEC_NOTHING; r = d.Drain()) ASSERT_NO_FATAL_FAILURE(take(r));
  EXPECT_EQ(pictures, 7);
}

// ffmpeg's decoding of an Annex B stream (raw I420 of every picture).
Bytes FfmpegPictures(const Bytes& stream) {
  studio_test::TempDir dir;
  const std::string in = dir.File("s.264"), out = dir.File("d.yuv");
  EXPECT_TRUE(studio_test::WriteBytes(in, stream.data(), stream.size()));
  std::string errors;
  EXPECT_EQ(studio_test::RunProgram({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-threads", "1",
                                     "-f", "h264", "-i", in, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                                     "yuv420p", out},
                                    nullptr, &errors),
            0)
      << errors;
  return ReadBytes(out);
}

// The own encoder's field pairs (an IDR frame of an I top and a P bottom
// field, then P fields predicted from the fields of the same parity, CAVLC
// and CABAC, with the loop filter), made from interlaced clips (a still one, and a pan
// with large vectors and content entering at the borders): every frame as
// ffmpeg decodes it, the fields in two calls or in one. (The encoder needs
// SSE2: this test stays out of the plain-kernel run of the stream tests.)
TEST(TqAvcOwnEncoder, FieldPairsMatchFfmpeg) {
  struct Clip {
    const char* file;
    int frames;
    uint32_t cabac;
  };
  for (const Clip& clip : {Clip{"interlaced_sd.yuv", 4, 0}, Clip{"pan_interlaced.yuv", 12, 0},
                           Clip{"interlaced_sd.yuv", 4, 1}, Clip{"pan_interlaced.yuv", 12, 1}}) {
    SCOPED_TRACE(std::string(clip.file) + (clip.cabac ? " CABAC" : " CAVLC"));
    const int w = 352, h = 288;
    const Bytes raw = ReadBytes(MediaPath(std::string("h264enc/") + clip.file));
    const size_t size = size_t(w) * h * 3 / 2;
    ASSERT_GE(raw.size(), size * clip.frames);
    AvcEncParam param = avcenc_test::DefaultParam();
    param.fieldCoding = 1;
    param.cabac = clip.cabac;
    param.bitRate = w * h * 25 * 2;
    avcenc_test::Encoder enc(w, h, param);
    ASSERT_TRUE(enc.ok());
    std::vector<uint8_t> stream;
    for (int i = 0; i < clip.frames; ++i)
      ASSERT_EQ(enc.Encode(raw.data() + size * i, i ? AVCENC_REQ_P : AVCENC_REQ_IDR, &stream, nullptr), AVCENC_OK);
    const Bytes ref = FfmpegPictures(stream);
    ASSERT_EQ(ref.size(), size * clip.frames);
    const auto fields = AccessUnits(stream);
    ASSERT_EQ(fields.size(), size_t(2 * clip.frames));
    std::vector<Bytes> pairs;
    for (size_t i = 0; i + 1 < fields.size(); i += 2) {
      pairs.push_back(fields[i]);
      pairs.back().insert(pairs.back().end(), fields[i + 1].begin(), fields[i + 1].end());
    }
    const std::vector<Bytes>* const ways[] = {&fields, &pairs};
    for (const std::vector<Bytes>* units : ways) {
      Decoder d(w, h, 1);
      ASSERT_EQ(d.created(), TRAVCDEC_OK);
      int pictures = 0;
      auto take = [&](int32_t result) {
        ASSERT_EQ(result, d.info().written ? TRAVCDEC_OK : TRAVCDEC_NOTHING);
        if (!d.info().written) return;
        ASSERT_LT(pictures, clip.frames);
        EXPECT_EQ(d.info().missingField, 0);
        const Bytes got = d.Picture(w, h);
        EXPECT_EQ(0, std::memcmp(got.data(), ref.data() + size * pictures, size)) << "picture " << pictures;
        ++pictures;
      };
      for (const Bytes& au : *units) ASSERT_NO_FATAL_FAILURE(take(d.Decode(au)));
      for (int32_t r = d.Drain(); r != TRAVCDEC_NOTHING; r = d.Drain()) ASSERT_NO_FATAL_FAILURE(take(r));
      EXPECT_EQ(pictures, clip.frames);
    }
  }
}

// Lost reference pictures (of a P stream, and of a B stream with its list
// 1): the pictures that predict from list entries the decoder does not
// hold are still written (from a stand-in picture) but reported as damaged,
// never as good; every other picture is written, the first one as ffmpeg
// decodes it.
TEST(TqAvcStreams, MissingReferencesAreConcealedAndReported) {
  for (const char* name : {"p_ref16", "b_pyramid"}) {
    SCOPED_TRACE(name);
    const Bytes stream = Stream(name, "tqavc2");
    const Bytes ref = ReadBytes(MediaPath(std::string("tqavc2/") + name + ".264.yuv"));
    TrAvcDecSeqInfo seq;
    int32_t r = 0;
    const TrAvcDecStreamInfo info = InfoOf(stream, &seq, &r);
    ASSERT_EQ(r, TRAVCDEC_OK);
    Decoder d(info.width, info.height, seq.numRefFrames);
    ASSERT_EQ(d.created(), TRAVCDEC_OK);
    const int w = info.width, h = info.height;
    const size_t size = size_t(w) * h * 3 / 2;
    const auto units = AccessUnits(stream);
    ASSERT_GE(units.size(), 8u);
    int damaged = 0, written = 0;
    auto check = [&](int32_t result) {
      ASSERT_TRUE(result == TRAVCDEC_OK || result == TRAVCDEC_E_STREAM || result == TRAVCDEC_NOTHING) << result;
      ASSERT_EQ(result == TRAVCDEC_NOTHING, d.info().written == 0);
      if (!d.info().written) return;
      ASSERT_EQ(d.outWidth(), w);
      if (result == TRAVCDEC_E_STREAM) ++damaged;
      if (written++ == 0) {
        const Bytes got = d.Picture(w, h);
        EXPECT_EQ(0, std::memcmp(got.data(), ref.data(), size));
      }
    };
    for (size_t i = 0; i < units.size(); ++i) {
      SCOPED_TRACE(i);
      if (i == 1 || i == 2) continue;  // two reference pictures lost
      ASSERT_NO_FATAL_FAILURE(check(d.Decode(units[i])));
    }
    for (int32_t result = d.Drain(); result != TRAVCDEC_NOTHING; result = d.Drain())
      ASSERT_NO_FATAL_FAILURE(check(result));
    EXPECT_GT(damaged, 0);
    EXPECT_EQ(written, static_cast<int>(units.size()) - 2);
  }
}

// Tools of the second half are refused with their own code, nothing written.
TEST(TqAvcStreams, RefusedToolsSayNotSupported) {
  for (const char* name : {"tqavc/refused/mbaff", "tqavc2/refused/mbaff_b"}) {
    SCOPED_TRACE(name);
    const Bytes stream = ReadBytes(MediaPath(std::string(name) + ".264"));
    TrAvcDecSeqInfo seq;
    int32_t r = 0;
    const TrAvcDecStreamInfo info = InfoOf(stream, &seq, &r);
    ASSERT_EQ(r, TRAVCDEC_OK);
    Decoder d(info.width, info.height, seq.numRefFrames);
    ASSERT_EQ(d.created(), TRAVCDEC_OK);
    bool refused = false;
    for (const Bytes& au : AccessUnits(stream)) {
      const int32_t result = d.Decode(au);
      EXPECT_NE(result, TRAVCDEC_E_STREAM);
      refused |= result == TRAVCDEC_E_UNSUPPORTED;
    }
    EXPECT_TRUE(refused);
  }
}

// --- Damaged access units ------------------------------------------------------------

// Slice NAL units (offset of the start code, end) of an access unit.
std::vector<std::pair<size_t, size_t>> Slices(const Bytes& au) {
  std::vector<std::pair<size_t, size_t>> out;
  for (const auto& u : tqavc_test::NalUnits(au)) {
    const int type = au[u.first] & 31;
    if (type == 1 || type == 5) out.push_back({au[u.first - 4] == 0 ? u.first - 4 : u.first - 3, u.second});
  }
  return out;
}

Bytes Without(const Bytes& au, std::pair<size_t, size_t> cut) {
  Bytes out(au.begin(), au.begin() + static_cast<ptrdiff_t>(cut.first));
  out.insert(out.end(), au.begin() + static_cast<ptrdiff_t>(cut.second), au.end());
  return out;
}

// The loop filter follows the decoding a row behind, as far as the
// macroblocks are decoded without a gap: slices after the picture's first
// one that come in reverse order (the rows below it first) give ffmpeg's
// pictures all the same, with the filter across slice edges (and idc 2
// keeping it off them), in frames and in fields.
TEST(TqAvcStreams, SlicesInReverseOrderFilterAsInOrder) {
  auto reversed = [](const Bytes& stream) {
    std::vector<Bytes> out;
    for (const Bytes& au : AccessUnits(stream)) {
      const auto slices = Slices(au);
      Bytes r(au.begin(), au.begin() + static_cast<ptrdiff_t>(slices.front().second));
      for (auto it = slices.rbegin(); it + 1 != slices.rend(); ++it)
        r.insert(r.end(), au.begin() + static_cast<ptrdiff_t>(it->first), au.begin() + static_cast<ptrdiff_t>(it->second));
      r.insert(r.end(), au.begin() + static_cast<ptrdiff_t>(slices.back().second), au.end());
      out.push_back(r);
    }
    return out;
  };
  const std::pair<const char*, const char*> streams[] = {
      {"tqavc", "base_cif_slices"}, {"tqavc2", "p_slices_ref16"}, {"tqavc2", "b_slices"},
      {"tqavc2", "c_ref4_slices"},  {"tqavc2", "i_deblock_idc2"}, {"tqavc3", "f_p_slices"}};
  bool escapes = false;
  for (const auto& [set, name] : streams) {
    std::vector<Entry> one;
    for (const Entry& e : Index(set))
      if (e.name == name) one.push_back(e);
    ASSERT_EQ(one.size(), 1u) << name;
    const auto aus = AccessUnits(Stream(name, set));
    ASSERT_TRUE(std::any_of(aus.begin(), aus.end(), [](const Bytes& au) { return Slices(au).size() > 1; })) << name;
    ExpectSetMatchesFfmpeg(set, one, &escapes, reversed);
  }
}

// An access unit whose first slice is lost writes nothing (no output, and
// not into the picture before it); one that lost its last slice is not
// output and its frame store comes back: a decoder with two stores goes on
// decoding after many such units.
TEST(TqAvcDamage, LostSlicesNeitherWriteNorKeepStores) {
  const Bytes stream = Stream("base_cif_slices");
  const Bytes ref = ReadBytes(MediaPath("tqavc/base_cif_slices.264.yuv"));
  const auto aus = AccessUnits(stream);
  ASSERT_GE(aus.size(), 8u);
  Decoder d(352, 288, 0);
  ASSERT_EQ(d.created(), TRAVCDEC_OK);
  const size_t size = 352 * 288 * 3 / 2;
  ASSERT_EQ(d.Decode(aus[0]), TRAVCDEC_OK);
  for (size_t k = 1; k < 7; ++k) {
    const auto slices = Slices(aus[k]);
    ASSERT_GE(slices.size(), 3u);
    const Bytes damaged = Without(aus[k], k % 2 ? slices.front() : slices.back());
    std::memset(d.plane(0), 0xA5, 352 * 288);
    EXPECT_EQ(d.Decode(damaged), TRAVCDEC_E_STREAM) << k;
    for (size_t i = 0; i < 352 * 288; ++i) ASSERT_EQ(d.plane(0)[i], 0xA5) << "written at " << i;
  }
  ASSERT_EQ(d.Decode(aus[7]), TRAVCDEC_OK);
  const Bytes got = d.Picture(352, 288);
  EXPECT_EQ(0, std::memcmp(got.data(), ref.data() + 7 * size, size));
}

// A 16x16 Baseline access unit of hand-written syntax: sequence and picture
// sets with the chosen field widths, then IDR slices of one macroblock each,
// written by `mbs[i]` (the slice header up to slice_qp_delta and
// disable_deblocking_filter_idc is written here). With `redundant`, the
// picture set carries redundant_pic_cnt and slice i has the count i.
struct Picture {
  bool idr = true;
  uint32_t frameNum = 0, pocLsb = 0;
  // memory_management_control_operations: the operation and its values.
  std::vector<std::vector<uint32_t>> mmco = {};
  int32_t sliceQpDelta = 0;
  // max_num_reorder_frames of the sequence's VUI; -1 writes no VUI.
  int32_t reorder = 0;
  // slice_type (7: I; 0: P and 1: B with num_ref_idx_active of both lists
  // overridden by refs), max_num_ref_frames and gaps_in_frame_num_value_allowed_flag.
  uint32_t sliceType = 7;
  uint32_t refs[2] = {1, 1};
  uint32_t maxRefs = 1;
  bool gaps = false;
  // The arithmetic entropy mode (Main profile) and the width in macroblocks.
  bool cabac = false;
  uint32_t widthMbs = 1;
  // pic_order_cnt_type: 0 (pocLsb), 1 (a cycle of one reference frame of
  // 4, non-reference pictures 1 after it, no deltas in the slices) or 2; and
  // nal_ref_idc.
  uint32_t pocType = 0;
  uint32_t refIdc = 3;
};

Bytes TinyUnit(uint32_t log2FrameNum, uint32_t log2Lsb, bool redundant,
               const std::vector<std::function<void(studio_test::BitWriter&)>>& mbs, Picture pic = {}) {
  Bytes out;
  auto nal = [&out](uint8_t header, const studio_test::BitWriter& w) {
    out.insert(out.end(), {0, 0, 0, 1, header});
    out.insert(out.end(), w.bytes().begin(), w.bytes().end());
  };
  studio_test::BitWriter sps;
  sps.U(pic.cabac ? 77 : 66, 8);  // profile_idc
  sps.U(0, 8);   // constraint flags
  sps.U(30, 8);  // level_idc
  sps.Ue(0);     // seq_parameter_set_id
  sps.Ue(log2FrameNum);
  sps.Ue(pic.pocType);
  if (pic.pocType == 0) sps.Ue(log2Lsb);
  if (pic.pocType == 1) {
    sps.Bit(1);  // delta_pic_order_always_zero_flag
    sps.Se(1);   // offset_for_non_ref_pic
    sps.Se(0);   // offset_for_top_to_bottom_field
    sps.Ue(1);   // num_ref_frames_in_pic_order_cnt_cycle
    sps.Se(4);   // offset_for_ref_frame[0]
  }
  sps.Ue(pic.maxRefs);  // max_num_ref_frames
  sps.Bit(pic.gaps ? 1 : 0);
  sps.Ue(pic.widthMbs - 1);
  sps.Ue(0);     // one macroblock high
  sps.Bit(1);    // frame_mbs_only_flag
  sps.Bit(1);    // direct_8x8_inference_flag
  sps.Bit(0);    // frame_cropping_flag
  sps.Bit(pic.reorder >= 0 ? 1 : 0);  // vui_parameters_present_flag
  if (pic.reorder >= 0) {
    for (int i = 0; i < 8; ++i) sps.Bit(0);  // aspect ratio .. pic_struct_present_flag
    sps.Bit(1);  // bitstream_restriction_flag
    sps.Bit(1);  // motion_vectors_over_pic_boundaries_flag
    sps.Ue(0);
    sps.Ue(0);
    sps.Ue(16);
    sps.Ue(16);
    sps.Ue(static_cast<uint32_t>(pic.reorder));  // max_num_reorder_frames
    sps.Ue(1);   // max_dec_frame_buffering
  }
  sps.Trailing();
  nal(0x67, sps);
  studio_test::BitWriter pps;
  pps.Ue(0);
  pps.Ue(0);
  pps.Bit(pic.cabac ? 1 : 0);  // entropy_coding_mode_flag
  pps.Bit(0);
  pps.Ue(0);     // one slice group
  pps.Ue(0);
  pps.Ue(0);
  pps.Bit(0);
  pps.U(0, 2);
  pps.Se(0);     // pic_init_qp 26
  pps.Se(0);
  pps.Se(0);
  pps.Bit(1);    // deblocking_filter_control_present_flag
  pps.Bit(0);
  pps.Bit(redundant ? 1 : 0);
  pps.Trailing();
  nal(0x68, pps);
  for (size_t i = 0; i < mbs.size(); ++i) {
    studio_test::BitWriter sl;
    sl.Ue(0);    // first_mb_in_slice
    sl.Ue(pic.sliceType);
    sl.Ue(0);
    sl.U(pic.frameNum, static_cast<int>(log2FrameNum < 13 ? log2FrameNum + 4 : 16));
    if (pic.idr) sl.Ue(0);  // idr_pic_id
    if (pic.pocType == 0) sl.U(pic.pocLsb, static_cast<int>(log2Lsb < 13 ? log2Lsb + 4 : 16));
    if (redundant) sl.Ue(static_cast<uint32_t>(i));
    const bool bSlice = pic.sliceType == 1;
    if (bSlice) sl.Bit(1);  // direct_spatial_mv_pred_flag
    if (pic.sliceType < 2) {
      sl.Bit(1);  // num_ref_idx_active_override_flag
      for (int l = 0; l < (bSlice ? 2 : 1); ++l) sl.Ue(pic.refs[l] - 1);
      for (int l = 0; l < (bSlice ? 2 : 1); ++l) sl.Bit(0);  // ref_pic_list_modification_flag
    }
    if (pic.refIdc == 0) {
      // No dec_ref_pic_marking.
    } else if (pic.idr) {
      sl.Bit(0);  // no_output_of_prior_pics_flag
      sl.Bit(0);  // long_term_reference_flag
    } else {
      sl.Bit(pic.mmco.empty() ? 0 : 1);  // adaptive_ref_pic_marking_mode_flag
      for (const auto& op : pic.mmco)
        for (uint32_t v : op) sl.Ue(v);
      if (!pic.mmco.empty()) sl.Ue(0);
    }
    sl.Se(pic.sliceQpDelta);
    sl.Ue(1);    // disable_deblocking_filter_idc
    mbs[i](sl);
    // The arithmetic mode's flush writes the stop bit itself.
    if (pic.cabac) sl.AlignZero();
    else sl.Trailing();
    nal(static_cast<uint8_t>(pic.refIdc << 5 | (pic.idr ? 5 : 1)), sl);
  }
  return out;
}

// I_16x16 with DC prediction, no coded residual, the given mb_qp_delta.
std::function<void(studio_test::BitWriter&)> DcMacroblock(int32_t qpDelta) {
  return [qpDelta](studio_test::BitWriter& w) {
    w.Ue(3);  // I_16x16_2_0_0
    w.Ue(0);  // intra_chroma_pred_mode DC
    w.Se(qpDelta);
    w.Bit(1);  // the DC block: coeff_token of no coefficient (nC 0)
  };
}

// I_PCM with the sample values base + i (never 0, so no start code forms).
std::function<void(studio_test::BitWriter&)> PcmMacroblock(uint8_t base) {
  return [base](studio_test::BitWriter& w) {
    w.Ue(25);
    w.AlignZero();
    for (int i = 0; i < 384; ++i) w.U(static_cast<uint32_t>(1 + (base + i) % 255), 8);
  };
}

// An inter macroblock that copies one reference picture (vector 0, no
// residual): P_L0_16x16 in a P slice, B_L0_16x16 or B_L1_16x16 in a B slice,
// with reference index ref of a list of `active` entries.
std::function<void(studio_test::BitWriter&)> CopyMacroblock(uint32_t mbType, uint32_t ref, uint32_t active) {
  return [=](studio_test::BitWriter& w) {
    w.Ue(0);  // mb_skip_run
    w.Ue(mbType);
    if (active == 2) w.Bit(ref ? 0 : 1);  // te(v) of range 1
    else if (active > 2) w.Ue(ref);
    w.Se(0);  // mvd
    w.Se(0);
    w.Ue(0);  // coded_block_pattern 0
  };
}

// A gap in frame_num: the missing frames take their places in the
// short-term list (the sliding window drops the oldest for them), so a
// later reference index names the picture it should; an index that names
// a missing frame is concealed and reported.
TEST(TqAvcDamage, FrameNumGapsKeepListPlaces) {
  for (bool allowed : {true, false}) {
    SCOPED_TRACE(allowed);
    Decoder d(16, 16, 4);
    ASSERT_EQ(d.created(), TRAVCDEC_OK);
    auto pic = [&](bool idr, uint32_t frameNum, uint32_t type) {
      Picture p{idr, frameNum, 2 * frameNum};
      p.sliceType = type;
      p.refs[0] = 4;
      p.maxRefs = 4;
      p.gaps = allowed;
      return p;
    };
    EXPECT_EQ(d.Decode(TinyUnit(0, 0, false, {PcmMacroblock(10)}, pic(true, 0, 7))), TRAVCDEC_OK);
    EXPECT_EQ(d.Decode(TinyUnit(0, 0, false, {PcmMacroblock(20)}, pic(false, 3, 7))), TRAVCDEC_OK);
    // List: frame 3, the missing 2 and 1, frame 0.
    EXPECT_EQ(d.Decode(TinyUnit(0, 0, false, {CopyMacroblock(0, 3, 4)}, pic(false, 4, 0))), TRAVCDEC_OK);
    EXPECT_EQ(d.plane(0)[0], 11);
    // List: frame 4, frame 3, the missing 2 and 1 (frame 0 slid out).
    EXPECT_EQ(d.Decode(TinyUnit(0, 0, false, {CopyMacroblock(0, 1, 4)}, pic(false, 5, 0))), TRAVCDEC_OK);
    EXPECT_EQ(d.plane(0)[0], 21);
    // List: frames 5, 4 and 3, the missing 2.
    EXPECT_EQ(d.Decode(TinyUnit(0, 0, false, {CopyMacroblock(0, 3, 4)}, pic(false, 6, 0))), TRAVCDEC_E_STREAM);
    EXPECT_EQ(d.info().written, 1);
  }
}

// With gaps allowed, a missing frame of order counts of type 1 or 2 takes
// the counts its frame_num gives: in a B slice's list 0 it stands between
// the reference frames decoded before and after it, and an index past it
// names the earlier frame, as in ffmpeg's decoding of the same stream.
TEST(TqAvcStreams, GapFramesTakeTheirOrderCounts) {
  for (uint32_t pocType : {1u, 2u}) {
    SCOPED_TRACE(pocType);
    auto pic = [&](bool idr, uint32_t frameNum, uint32_t type) {
      Picture p{idr, frameNum, 0};
      p.sliceType = type;
      p.maxRefs = 4;
      p.gaps = true;
      p.pocType = pocType;
      return p;
    };
    Picture b = pic(false, 3, 1);
    b.refIdc = 0;
    b.refs[0] = 3;
    // Frame 0, frame 2 after the missing frame 1, then a B picture whose
    // list 0 is frame 2, the missing frame, frame 0: index 2 copies frame 0.
    const std::vector<Bytes> units = {TinyUnit(0, 0, false, {PcmMacroblock(10)}, pic(true, 0, 7)),
                                      TinyUnit(0, 0, false, {PcmMacroblock(20)}, pic(false, 2, 7)),
                                      TinyUnit(0, 0, false, {CopyMacroblock(1, 2, 3)}, b)};
    Bytes stream;
    for (const Bytes& u : units) stream.insert(stream.end(), u.begin(), u.end());
    const Bytes ref = FfmpegPictures(stream);
    const size_t size = 16 * 16 * 3 / 2;
    ASSERT_EQ(ref.size(), 3 * size);
    Decoder d(16, 16, 4);
    ASSERT_EQ(d.created(), TRAVCDEC_OK);
    for (size_t i = 0; i < units.size(); ++i) {
      ASSERT_EQ(d.Decode(units[i]), TRAVCDEC_OK) << i;
      const Bytes got = d.Picture(16, 16);
      EXPECT_EQ(0, std::memcmp(got.data(), ref.data() + i * size, size)) << i;
    }
    EXPECT_EQ(d.plane(0)[0], 11);
  }
}

// The long-term frame indices reach 15: max_long_term_frame_idx_plus1 may be
// 16 (as many as a sequence may have reference frames); a larger value or
// index is refused, and the refused picture's marking changes nothing.
TEST(TqAvcDamage, LongTermIndicesReachFifteen) {
  const struct Step {
    uint32_t frameNum;
    std::vector<std::vector<uint32_t>> mmco;
    int32_t expected;
  } steps[] = {
      {1, {{4, 16}, {6, 15}}, TRAVCDEC_OK},
      {2, {{4, 17}}, TRAVCDEC_E_STREAM},
      {2, {{4, 16}, {6, 16}}, TRAVCDEC_E_STREAM},
      {2, {{6, 15}}, TRAVCDEC_OK},
  };
  Decoder d(16, 16, 16);
  ASSERT_EQ(d.created(), TRAVCDEC_OK);
  Picture idr{true, 0, 0};
  idr.maxRefs = 16;
  ASSERT_EQ(d.Decode(TinyUnit(0, 0, false, {PcmMacroblock(10)}, idr)), TRAVCDEC_OK);
  for (const Step& step : steps) {
    Picture p{false, step.frameNum, 2 * step.frameNum, step.mmco};
    p.maxRefs = 16;
    EXPECT_EQ(d.Decode(TinyUnit(0, 0, false, {PcmMacroblock(20)}, p)), step.expected) << step.mmco.back()[1];
  }
}

// The initial lists of a B slice whose references all lie before it come
// out the same; list 1 then has its first two entries swapped. Long-term
// pictures close both lists.
TEST(TqAvcStreams, BListsSwapWhenTheyAreTheSame) {
  struct Case {
    std::vector<std::vector<uint32_t>> mmco;  // of the second picture
    uint32_t mbType, ref;
    uint8_t expected;
  } cases[] = {
      {{}, 2, 0, 11},                // list 1: frame 0, frame 1
      {{}, 1, 0, 21},                // list 0: frame 1, frame 0
      {{{4, 1}, {6, 0}}, 2, 0, 21},  // lists 0 and 1 (frame 0, long-term frame 1), list 1 swapped
      {{{4, 1}, {6, 0}}, 1, 0, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mbType << " " << c.mmco.size());
    Decoder d(16, 16, 2);
    ASSERT_EQ(d.created(), TRAVCDEC_OK);
    Picture p{true, 0, 0};
    p.maxRefs = 2;
    EXPECT_EQ(d.Decode(TinyUnit(0, 0, false, {PcmMacroblock(10)}, p)), TRAVCDEC_OK);
    p = Picture{false, 1, 2, c.mmco};
    p.maxRefs = 2;
    EXPECT_EQ(d.Decode(TinyUnit(0, 0, false, {PcmMacroblock(20)}, p)), TRAVCDEC_OK);
    p = Picture{false, 2, 4};
    p.maxRefs = 2;
    p.sliceType = 1;
    p.refs[0] = p.refs[1] = 2;
    EXPECT_EQ(d.Decode(TinyUnit(0, 0, false, {CopyMacroblock(c.mbType, c.ref, 2)}, p)), TRAVCDEC_OK);
    EXPECT_EQ(d.plane(0)[0], c.expected);
  }
}

// Stream values that would drive shifts or tables are refused: the frame
// number and order count widths, and mb_qp_delta outside -26..25.
TEST(TqAvcDamage, OutOfRangeSyntaxIsRefused) {
  struct Case {
    uint32_t log2FrameNum, log2Lsb;
    int32_t qpDelta;
    int32_t expected;
  } cases[] = {
      {0, 0, 0, TRAVCDEC_OK},         {12, 12, 25, TRAVCDEC_OK},      {0, 0, -26, TRAVCDEC_OK},
      {13, 0, 0, TRAVCDEC_E_STREAM},  {0, 13, 0, TRAVCDEC_E_STREAM},  {0, 0, 26, TRAVCDEC_E_STREAM},
      {0, 0, -27, TRAVCDEC_E_STREAM}, {0, 0, 1000, TRAVCDEC_E_STREAM}, {40, 40, 0, TRAVCDEC_E_STREAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.log2FrameNum << " " << c.log2Lsb << " " << c.qpDelta);
    Decoder d(16, 16);
    ASSERT_EQ(d.created(), TRAVCDEC_OK);
    EXPECT_EQ(d.Decode(TinyUnit(c.log2FrameNum, c.log2Lsb, false, {DcMacroblock(c.qpDelta)})), c.expected);
    if (c.expected == TRAVCDEC_OK) {
      // DC prediction without neighbours: every sample 128.
      for (int i = 0; i < 256; ++i) ASSERT_EQ(d.plane(0)[i], 128);
    }
  }
  // slice_qp_delta at the ends of its code range and just outside 0..51.
  for (int32_t delta : {INT32_MAX, INT32_MIN + 1, 26, -27}) {
    Decoder d(16, 16);
    ASSERT_EQ(d.created(), TRAVCDEC_OK);
    Picture pic;
    pic.sliceQpDelta = delta;
    EXPECT_EQ(d.Decode(TinyUnit(0, 0, false, {DcMacroblock(0)}, pic)), TRAVCDEC_E_STREAM) << delta;
  }
}

// I_PCM samples come out as coded; a redundant slice after the primary one
// is read past and skipped, whatever it holds.
TEST(TqAvcDamage, PcmAndRedundantSlices) {
  Decoder d(16, 16);
  ASSERT_EQ(d.created(), TRAVCDEC_OK);
  for (bool redundant : {false, true}) {
    SCOPED_TRACE(redundant);
    std::vector<std::function<void(studio_test::BitWriter&)>> mbs = {PcmMacroblock(10)};
    if (redundant) mbs.push_back(PcmMacroblock(99));
    ASSERT_EQ(d.Decode(TinyUnit(0, 0, redundant, mbs)), TRAVCDEC_OK);
    const Bytes got = d.Picture(16, 16);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(got[i], 1 + (10 + i) % 255) << i;
    // Cb then Cr, 8x8 each.
    for (int i = 0; i < 128; ++i) ASSERT_EQ(got[256 + i], 1 + (10 + 256 + i) % 255) << i;
  }
}

// A CABAC encoder after the standard's flowcharts (clause 9.3.4) for
// hand-written slice data of I slices: decisions on the context variables
// initialised for the slice QP, terminating bins with the flush.
class CabacWriter {
 public:
  CabacWriter(studio_test::BitWriter* w, int32_t qp) : w_(w) {
    for (int i = 0; i < kAvcCabacContexts; ++i) {
      const int pre = std::clamp(((AvcCabac_InitMn[0][i][0] * qp) >> 4) + AvcCabac_InitMn[0][i][1], 1, 126);
      p_[i] = static_cast<uint8_t>(pre <= 63 ? 63 - pre : pre - 64);
      mps_[i] = pre <= 63 ? 0 : 1;
    }
    while (w->bits() % 8) w->Bit(1);  // cabac_alignment_one_bit
  }
  void Decision(int ctxIdx, int bin) {
    const int lps = kCabacRangeLps[p_[ctxIdx]][(range_ >> 6) & 3];
    range_ -= lps;
    if (bin != mps_[ctxIdx]) {
      low_ += range_;
      range_ = lps;
      if (p_[ctxIdx] == 0) mps_[ctxIdx] = static_cast<uint8_t>(1 - mps_[ctxIdx]);
      p_[ctxIdx] = kCabacTransIdxLps[p_[ctxIdx]];
    } else if (p_[ctxIdx] < 62) {
      ++p_[ctxIdx];
    }
    Renormalise();
  }
  void Terminate(int bin) {
    range_ -= 2;
    if (!bin) {
      Renormalise();
      return;
    }
    low_ += range_;
    range_ = 2;
    Renormalise();
    PutBit((low_ >> 9) & 1);
    w_->U(((low_ >> 7) & 3) | 1, 2);
  }
  // A new start after I_PCM samples.
  void Restart() {
    low_ = 0;
    range_ = 510;
    first_ = true;
    outstanding_ = 0;
  }

 private:
  void PutBit(uint32_t b) {
    if (first_) first_ = false;
    else w_->Bit(static_cast<int>(b));
    for (; outstanding_ > 0; --outstanding_) w_->Bit(static_cast<int>(1 - b));
  }
  void Renormalise() {
    while (range_ < 256) {
      if (low_ < 256) {
        PutBit(0);
      } else if (low_ >= 512) {
        low_ -= 512;
        PutBit(1);
      } else {
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }
  studio_test::BitWriter* w_;
  uint8_t p_[kAvcCabacContexts];
  uint8_t mps_[kAvcCabacContexts];
  uint32_t low_ = 0, range_ = 510;
  bool first_ = true;
  int outstanding_ = 0;
};

// The arithmetic mode's I_PCM: a 32x16 picture of an I_PCM macroblock and an
// Intra 16x16 one with DC prediction from it. The samples follow the flush of
// the I_PCM bin, the engine starts again behind them, and the next
// mb_qp_delta takes the context of a previous delta of 0. A slice whose
// first nine arithmetic bits read 510 or 511 is refused.
TEST(TqAvcDamage, CabacPcmAndSliceStarts) {
  Picture pic;
  pic.cabac = true;
  pic.widthMbs = 2;
  auto slice = [](studio_test::BitWriter& w) {
    CabacWriter c(&w, 26);
    c.Decision(3, 1);  // mb_type: not I_NxN (no neighbours)
    c.Terminate(1);    // I_PCM
    w.AlignZero();
    for (int i = 0; i < 384; ++i) w.U(static_cast<uint32_t>(1 + (7 * i) % 251), 8);
    c.Restart();
    c.Terminate(0);    // end_of_slice_flag
    c.Decision(4, 1);  // mb_type: the left neighbour is not I_NxN
    c.Terminate(0);
    c.Decision(6, 0);  // no luma AC
    c.Decision(7, 0);  // no chroma
    c.Decision(9, 1);  // prediction mode 2 (DC)
    c.Decision(10, 0);
    c.Decision(64, 0); // intra_chroma_pred_mode DC (the I_PCM neighbour counts 0)
    c.Decision(60, 1); // mb_qp_delta 1
    c.Decision(62, 0);
    c.Decision(88, 0); // no luma DC block (I_PCM left, missing top: both count)
    c.Terminate(1);    // end_of_slice_flag
  };
  const Bytes unit = TinyUnit(0, 0, false, {slice}, pic);
  for (const auto& u : tqavc_test::NalUnits(unit))
    for (size_t i = u.first; i + 2 < u.second; ++i)
      ASSERT_FALSE(unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] <= 3) << "needs escaping at " << i;
  Decoder d(32, 16);
  ASSERT_EQ(d.created(), TRAVCDEC_OK);
  ASSERT_EQ(d.Decode(unit), TRAVCDEC_OK);
  const Bytes got = d.Picture(32, 16);
  auto pcm = [](int i) { return 1 + (7 * i) % 251; };
  int left = 0;
  for (int y = 0; y < 16; ++y) left += pcm(16 * y + 15);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ(got[32 * y + x], pcm(16 * y + x)) << x << "," << y;
      ASSERT_EQ(got[32 * y + 16 + x], (left + 8) >> 4) << x << "," << y;
    }
  }
  // Chroma: each band of four rows predicts from the left column's four.
  for (int c = 0; c < 2; ++c) {
    const uint8_t* plane = got.data() + 512 + 128 * c;
    for (int band = 0; band < 2; ++band) {
      int sum = 0;
      for (int y = 4 * band; y < 4 * band + 4; ++y) sum += pcm(256 + 64 * c + 8 * y + 7);
      for (int y = 4 * band; y < 4 * band + 4; ++y) {
        for (int x = 0; x < 8; ++x) {
          ASSERT_EQ(plane[16 * y + x], pcm(256 + 64 * c + 8 * y + x)) << c << ":" << x << "," << y;
          ASSERT_EQ(plane[16 * y + 8 + x], (sum + 2) >> 2) << c << ":" << x << "," << y;
        }
      }
    }
  }
  for (uint32_t first : {510u, 511u}) {
    auto bad = [first](studio_test::BitWriter& w) {
      while (w.bits() % 8) w.Bit(1);
      w.U(first, 9);
      w.U(0x55, 8);
    };
    Decoder e(32, 16);
    ASSERT_EQ(e.created(), TRAVCDEC_OK);
    EXPECT_EQ(e.Decode(TinyUnit(0, 0, false, {bad}, pic)), TRAVCDEC_E_STREAM) << first;
    EXPECT_EQ(e.Decode(unit), TRAVCDEC_OK);
  }
}

// Damaged CABAC slices: bytes of the slice data replaced at random in streams
// of every tool of the arithmetic mode; every call ends with a code (the
// sanitizers watch every read and write). A picture whose slice is cut short
// is never reported good.
TEST(TqAvcDamage, MutatedCabacSlicesEndWithACode) {
  std::mt19937 rng(20261216);
  for (const char* name : {"c_intra", "c_p", "c_t8_cqm", "c_weightp", "c_ref4_slices", "c_noise"}) {
    SCOPED_TRACE(name);
    const Bytes stream = Stream(name, "tqavc2");
    TrAvcDecSeqInfo seq;
    int32_t r = 0;
    const TrAvcDecStreamInfo info = InfoOf(stream, &seq, &r);
    ASSERT_EQ(r, TRAVCDEC_OK);
    const auto units = AccessUnits(stream);
    ASSERT_GE(units.size(), 8u);
    for (int round = 0; round < 6; ++round) {
      Decoder d(info.width, info.height, seq.numRefFrames);
      ASSERT_EQ(d.created(), TRAVCDEC_OK);
      for (size_t k = 0; k < 8; ++k) {
        Bytes au = units[k];
        for (const auto& s : Slices(au)) {
          // Past the NAL and slice header's first bytes.
          const size_t from = s.first + 12;
          if (from >= s.second) continue;
          for (int n = 0; n < 1 + round; ++n)
            au[from + rng() % (s.second - from)] = static_cast<uint8_t>(rng());
        }
        const int32_t result = d.Decode(au);
        ASSERT_TRUE(result == TRAVCDEC_OK || result == TRAVCDEC_NOTHING || result == TRAVCDEC_E_STREAM ||
                    result == TRAVCDEC_E_UNSUPPORTED)
            << "round " << round << " picture " << k << ": " << result;
      }
    }
    Decoder d(info.width, info.height, seq.numRefFrames);
    ASSERT_EQ(d.created(), TRAVCDEC_OK);
    ASSERT_EQ(d.Decode(units[0]), TRAVCDEC_OK);
    for (size_t k = 1; k < 4; ++k) {
      const auto slices = Slices(units[k]);
      ASSERT_FALSE(slices.empty());
      const auto last = slices.back();
      Bytes cut(units[k].begin(), units[k].begin() + static_cast<ptrdiff_t>((last.first + last.second) / 2));
      EXPECT_EQ(d.Decode(cut), TRAVCDEC_E_STREAM) << "picture " << k;
    }
  }
}

// Pictures leave in output order. With max_num_reorder_frames 1 a picture
// waits until a second one is decoded, and the smaller order count leaves;
// an IDR picture lets the pictures before it leave first; the end of the
// stream drains the rest. Without the VUI the level's picture buffer sets
// the depth (and a full decoder makes room): the order is the same.
TEST(TqAvcDamage, PicturesLeaveInOutputOrder) {
  struct Step {
    bool idr;
    uint32_t frameNum, pocLsb;
    uint8_t pcm;
    int32_t written;  // the picture written with reordering depth 1 (its PCM value), 0 none
  } steps[] = {{true, 0, 0, 10, 0},   {false, 1, 8, 20, 10}, {false, 2, 4, 30, 30}, {false, 3, 12, 40, 20},
               {true, 0, 0, 50, 40},  {false, 1, 2, 60, 50}};
  const std::vector<int> order = {10, 30, 20, 40, 50, 60};
  for (int32_t reorder : {1, -1}) {
    SCOPED_TRACE(reorder);
    Decoder d(16, 16);
    ASSERT_EQ(d.created(), TRAVCDEC_OK);
    std::vector<int> out;
    for (const Step& s : steps) {
      const int32_t r = d.Decode(TinyUnit(0, 0, false, {PcmMacroblock(s.pcm)},
                                          Picture{s.idr, s.frameNum, s.pocLsb, {}, 0, reorder}));
      ASSERT_EQ(r, d.info().written ? TRAVCDEC_OK : TRAVCDEC_NOTHING);
      if (reorder == 1) {
        EXPECT_EQ(d.info().written ? d.plane(0)[0] - 1 : 0, s.written) << s.pcm;
      }
      if (d.info().written) out.push_back(d.plane(0)[0] - 1);
    }
    for (int32_t r = d.Drain(); r != TRAVCDEC_NOTHING; r = d.Drain()) {
      ASSERT_EQ(r, TRAVCDEC_OK);
      ASSERT_EQ(d.info().written, 1);
      out.push_back(d.plane(0)[0] - 1);
    }
    EXPECT_EQ(d.info().written, 0);
    EXPECT_EQ(out, order);
  }
}

// Reference marking by memory management operations frees the stores it
// drops: a decoder with two frame stores (so at most one reference picture
// when a picture starts) decodes a run of reference pictures that each drop
// or move the one before. An operation on a picture that is not there is
// skipped.
TEST(TqAvcDamage, MarkingOperationsFreeTheirStores) {
  Decoder d(16, 16, 0);
  ASSERT_EQ(d.created(), TRAVCDEC_OK);
  // Operations: 1 drops the short-term picture CurrPicNum - 1 - value; 2
  // drops a long-term picture; 3 moves a short-term one to a long-term
  // index; 4 sets the long-term index limit plus one; 5 drops everything
  // (the picture then counts as frame 0); 6 makes this picture long-term.
  const std::vector<Picture> pics = {
      {true, 0, 0, {}},
      {false, 1, 2, {{1, 0}}},
      {false, 2, 4, {{4, 1}, {3, 0, 0}, {6, 0}}},
      {false, 3, 6, {{2, 0}}},
      {false, 4, 8, {{5}}},
      {false, 1, 2, {{1, 0}}},
      {false, 2, 4, {}},  // the sliding window drops frame 1
  };
  for (size_t i = 0; i < pics.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.Decode(TinyUnit(0, 0, false, {PcmMacroblock(static_cast<uint8_t>(i))}, pics[i])), TRAVCDEC_OK);
    EXPECT_EQ(d.plane(0)[0], 1 + i);
  }
  // Dropping a short-term picture that is not there.
  EXPECT_EQ(d.Decode(TinyUnit(0, 0, false, {PcmMacroblock(9)}, {false, 3, 6, {{1, 5}}})), TRAVCDEC_OK);
  EXPECT_EQ(d.plane(0)[0], 1 + 9);
  EXPECT_EQ(d.Decode(TinyUnit(0, 0, false, {PcmMacroblock(11)}, {true, 0, 0, {}})), TRAVCDEC_OK);
}

// Stream information reads only the given bytes, never past them, and
// never writes into them: a set cut before the last field it reads fails, a
// longer cut gives the whole set's facts.
TEST(TqAvcDamage, StreamInfoIsBounded) {
  const Bytes sps = tqavc_test::FirstSps(Stream("high_cqm"));
  ASSERT_GT(sps.size(), 8u);
  TrAvcDecSeqInfo whole;
  TrAvcDecStreamInfo wholeInfo{0, 0, &whole};
  ASSERT_EQ(TrAvcDec_GetStreamInfo(sps.data(), static_cast<int32_t>(sps.size()), &wholeInfo), TRAVCDEC_OK);
  bool sawOk = false;
  for (size_t n = 0; n < sps.size(); ++n) {
    // An exact-size heap copy, so that a read past it is seen.
    std::unique_ptr<uint8_t[]> cut(new uint8_t[n ? n : 1]);
    std::memcpy(cut.get(), sps.data(), n);
    TrAvcDecSeqInfo seq;
    TrAvcDecStreamInfo info{0, 0, &seq};
    const int32_t r = TrAvcDec_GetStreamInfo(cut.get(), static_cast<int32_t>(n), &info);
    if (r == TRAVCDEC_OK) {
      sawOk = true;
      EXPECT_GE(n, 8u);
      EXPECT_EQ(0, std::memcmp(&seq, &whole, sizeof(seq))) << n;
      EXPECT_EQ(info.width, wholeInfo.width);
    } else {
      EXPECT_FALSE(sawOk) << "a longer cut failed after a shorter one passed: " << n;
    }
    EXPECT_EQ(0, std::memcmp(cut.get(), sps.data(), n));
  }
  TrAvcDecSeqInfo seq;
  TrAvcDecStreamInfo info{0, 0, &seq};
  EXPECT_EQ(TrAvcDec_GetStreamInfo(sps.data(), static_cast<int32_t>(sps.size()), nullptr), TRAVCDEC_E_ARGUMENT);
  EXPECT_EQ(TrAvcDec_GetStreamInfo(nullptr, 10, &info), TRAVCDEC_E_MEMORY);
  info.seqInfo = nullptr;
  EXPECT_EQ(TrAvcDec_GetStreamInfo(sps.data(), static_cast<int32_t>(sps.size()), &info), TRAVCDEC_E_ARGUMENT);
}

// --- Threads and kernels ----------------------------------------------------------------

// Decoders created and run on several threads at once all decode exactly.
TEST(TqAvcThreads, IndependentDecodersOnThreads) {
  const Bytes stream = Stream("base_tiny");
  const Bytes ref = ReadBytes(MediaPath("tqavc/base_tiny.264.yuv"));
  const auto aus = AccessUnits(stream);
  std::vector<int> mismatches(4, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Decoder d(64, 48);
      if (d.created() != TRAVCDEC_OK) return;
      int bad = 0;
      for (size_t i = 0; i < aus.size(); ++i) {
        if (d.Decode(aus[i]) != TRAVCDEC_OK) {
          ++bad;
          continue;
        }
        const Bytes got = d.Picture(64, 48);
        bad += std::memcmp(got.data(), ref.data() + i * got.size(), got.size()) != 0;
      }
      mismatches[t] = bad;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

// A reference picture's borders repeat its edge samples (Cb/Cr pairs in
// chroma) as far as the padding reaches, for the prediction that reads
// past the picture's edges.
TEST(TqAvcKernels, ReferenceBordersRepeatTheEdges) {
  const Bytes stream = Stream("base_odd");
  Decoder d(208, 160);
  ASSERT_EQ(d.created(), TRAVCDEC_OK);
  ASSERT_EQ(d.Decode(AccessUnits(stream).at(0)), TRAVCDEC_OK);
  const TrAvcDecContext* ctx = d.handle();
  const media::tqavc::FrameStore* ref = ctx->shortTerm[0];
  ASSERT_NE(ref, nullptr);
  ASSERT_EQ(ref->borderState, 4);
  const int32_t stride = ctx->stride, px = media::tqavc::kPadX, py = media::tqavc::kPadY;
  auto clampTo = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
  for (int y = -py; y < ctx->H + py; ++y) {
    for (int x = -px; x < ctx->W + px; ++x) {
      const int sy = clampTo(y, 0, ctx->H - 1), sx = clampTo(x, 0, ctx->W - 1);
      ASSERT_EQ(ref->luma[y * stride + x], ref->luma[sy * stride + sx]) << x << "," << y;
    }
  }
  for (int y = -py / 2; y < ctx->H / 2 + py / 2; ++y) {
    for (int x = -px; x < ctx->W + px; ++x) {
      const int sy = clampTo(y, 0, ctx->H / 2 - 1), sx = clampTo(x >> 1, 0, ctx->W / 2 - 1) * 2 + (x & 1);
      ASSERT_EQ(ref->chroma[y * stride + x], ref->chroma[sy * stride + sx]) << x << "," << y;
    }
  }
}

// Every tier the processor has, each pinned by the tier mask in this one
// process: a decoder made under the mask takes that tier's members (the
// inverse transforms and the 4x4 luma prediction tell the tiers apart) and
// decodes the residual, matrix, weighted, bi-predicted and arithmetic-mode
// streams byte for byte as ffmpeg does.
TEST(TqAvcKernels, EveryTierMatchesFfmpeg) {
  using Idct = decltype(media::tqavc::KernelTable::Idct4x4Add);
  const struct {
    const char* tier;
    uint32_t needs;
    Idct idct4x4, idct8x8;
    AvcMcEntry lumaPut4x4;
  } tiers[] = {
      {"plain", 0, AvcRes_Add4x4Flat_C, AvcRes_Add8x8Flat_C, AvcMc_LumaPut4x4_C},
      {"mmx", STUDIO_CPU_MMX, AvcRes_Add4x4Flat_C, AvcRes_Add8x8Flat_C, AvcMc_LumaPut4x4_Mmx},
      {"sse", STUDIO_CPU_SSE, AvcRes_Add4x4Flat_Sse, AvcRes_Add8x8Flat_C, AvcMc_LumaPut4x4_Mmx},
      {"sse2", STUDIO_CPU_SSE | STUDIO_CPU_SSE2, AvcRes_Add4x4Flat_Sse, AvcRes_Add8x8Flat_Sse2, AvcMc_LumaPut4x4_Mmx},
      {"avx2", STUDIO_CPU_SSE | STUDIO_CPU_SSE2 | STUDIO_CPU_AVX2, AvcRes_Add4x4Flat_Sse, AvcRes_Add8x8Flat_Avx2,
       AvcMc_LumaPut4x4_Mmx},
  };
  std::vector<Entry> entries;
  for (const Entry& e : Index("tqavc2"))
    for (const char* name : {"t8_cqm", "t8_weightp_odd", "b_weightb", "b_odd", "c_t8_cqm", "c_weightp", "c_b_spatial"})
      if (e.name == name) entries.push_back(e);
  ASSERT_EQ(entries.size(), 7u);
  // The mask comes back whichever way the test ends.
  struct SavedMask {
    uint32_t mask = StudioCpu_Mask();
    ~SavedMask() { StudioCpu_SetMask(mask); }
  } saved;
  int reached = 0;
  for (const auto& t : tiers) {
    if ((StudioCpu_Probed() & t.needs) != t.needs) continue;
    SCOPED_TRACE(t.tier);
    uint32_t mask = 0;
    ASSERT_EQ(StudioCpu_MaskFromName(t.tier, &mask), 1);
    StudioCpu_SetMask(mask);
    Decoder d(176, 144);
    ASSERT_EQ(d.created(), TRAVCDEC_OK);
    EXPECT_EQ(d.handle()->kernels->Idct4x4Add, t.idct4x4);
    EXPECT_EQ(d.handle()->kernels->Idct8x8Add, t.idct8x8);
    EXPECT_EQ(d.handle()->kernels->LumaPut[4], t.lumaPut4x4);
    bool escapes = false;
    ExpectSetMatchesFfmpeg("tqavc2", entries, &escapes);
    ++reached;
  }
  EXPECT_GE(reached, 4);  // every x86-64 processor has SSE2
}

}  // namespace
