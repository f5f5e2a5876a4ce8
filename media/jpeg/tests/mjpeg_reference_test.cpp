// The media set's JPEG pictures and MJPEG clips against outside decodings:
// djpeg (-dct int) for pictures, ffmpeg for clips. Every plane must reach
// 45 dB PSNR; the figures and the largest sample difference are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "jpeg/tests/mjpeg_test_util.h"
#include "mjpeg_dec.h"
#include "studio_test.h"

namespace {

constexpr double kMinPsnr = 45.0;

using studio_test::MediaPath;
using studio_test::ReadBytes;

struct IndexEntry {
  std::string kind;
  std::vector<std::string> fields;
};

std::vector<IndexEntry> ReadIndex() {
  std::vector<IndexEntry> entries;
  std::ifstream in(MediaPath("jpeg/index.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    IndexEntry e;
    words >> e.kind;
    for (std::string w; words >> w;) e.fields.push_back(w);
    entries.push_back(e);
  }
  return entries;
}

// The decoded components of a PGM or PPM as a 4:2:0 picture: luma as it is;
// chroma (replicated to full size) averaged over 2 x 2, as the decoder turns
// each layout into 4:2:0; neutral chroma for grey.
bool ReferenceFromPnm(const std::string& path, Planes* out) {
  std::vector<uint8_t> file = ReadBytes(path);
  std::string text(file.begin(), file.begin() + long(std::min<size_t>(file.size(), 64)));
  std::istringstream head(text);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  head >> magic >> w >> h >> maxval;
  if ((magic != "P5" && magic != "P6") || maxval != 255) return false;
  size_t start = size_t(head.tellg()) + 1;
  int channels = magic == "P6" ? 3 : 1;
  if (file.size() < start + size_t(w) * h * channels) return false;
  const uint8_t* px = file.data() + start;
  out->width = w & ~1;
  out->height = h & ~1;
  int cw = out->width / 2, ch = out->height / 2;
  out->y.resize(size_t(out->width) * out->height);
  for (int y = 0; y < out->height; ++y) {
    for (int x = 0; x < out->width; ++x) out->y[size_t(y) * out->width + x] = px[(size_t(y) * w + x) * channels];
  }
  std::vector<uint8_t>* chroma[2] = {&out->u, &out->v};
  for (int c = 0; c < 2; ++c) {
    chroma[c]->assign(size_t(cw) * ch, 0x80);
    if (channels == 1) continue;
    for (int y = 0; y < ch; ++y) {
      for (int x = 0; x < cw; ++x) {
        auto at = [&](int xx, int yy) { return int(px[(size_t(yy) * w + xx) * 3 + 1 + c]); };
        int sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
        (*chroma[c])[size_t(y) * cw + x] = uint8_t((sum + 2) >> 2);
      }
    }
  }
  return true;
}

struct Comparison {
  double psnr[3];
  int maxDiff[3];
};

Comparison Compare(const Planes& got, const Planes& ref) {
  Comparison c{};
  const std::vector<uint8_t>* a[3] = {&got.y, &got.u, &got.v};
  const std::vector<uint8_t>* b[3] = {&ref.y, &ref.u, &ref.v};
  for (int p = 0; p < 3; ++p) {
    double squared = 0;
    for (size_t i = 0; i < a[p]->size(); ++i) {
      int d = int((*a[p])[i]) - int((*b[p])[i]);
      squared += d * d;
      c.maxDiff[p] = std::max(c.maxDiff[p], std::abs(d));
    }
    double mse = a[p]->empty() ? 0 : squared / double(a[p]->size());
    c.psnr[p] = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
  }
  return c;
}

void Report(const std::string& name, const Comparison& c) {
  std::printf("%-44s PSNR Y %6.2f  Cb %6.2f  Cr %6.2f dB   max diff %d %d %d\n", name.c_str(), c.psnr[0],
              c.psnr[1], c.psnr[2], c.maxDiff[0], c.maxDiff[1], c.maxDiff[2]);
}

void ExpectClose(const std::string& name, const Planes& got, const Planes& ref) {
  ASSERT_EQ(got.width, ref.width) << name;
  ASSERT_EQ(got.height, ref.height) << name;
  ASSERT_EQ(got.y.size(), ref.y.size()) << name;
  ASSERT_EQ(got.u.size(), ref.u.size()) << name;
  Comparison c = Compare(got, ref);
  Report(name, c);
  for (int p = 0; p < 3; ++p) EXPECT_GE(c.psnr[p], kMinPsnr) << name << " plane " << p;
}

TEST(MjpegReference, PicturesMatchDjpeg) {
  int pictures = 0;
  for (const IndexEntry& e : ReadIndex()) {
    if (e.kind != "picture") continue;
    ++pictures;
    const std::string& name = e.fields[0];
    std::vector<uint8_t> bytes = ReadBytes(MediaPath(name));
    Planes ref;
    ASSERT_TRUE(ReferenceFromPnm(MediaPath(e.fields[1]), &ref)) << name;

    TestDecoder dec;
    ASSERT_EQ(dec.Open(bytes), MJPEGDEC_OK) << name;
    Planes got;
    ASSERT_EQ(dec.Decode(bytes, &got), MJPEGDEC_OK) << name;
    ExpectClose(name, got, ref);

    // The same decoder decodes the picture again to the same bytes.
    Planes again;
    ASSERT_EQ(dec.Decode(bytes, &again), MJPEGDEC_OK) << name;
    EXPECT_TRUE(again == got) << name << " second decode differs";

    // So does a decoder on the plain C++ kernels.
    studio_test::ScopedCpuMask plainOnly(0);
    TestDecoder plain;
    ASSERT_EQ(plain.Open(bytes), MJPEGDEC_OK) << name;
    Planes plainOut;
    ASSERT_EQ(plain.Decode(bytes, &plainOut), MJPEGDEC_OK) << name;
    EXPECT_TRUE(plainOut == got) << name << " plain kernels differ";
  }
  EXPECT_GT(pictures, 30);
}

// djpeg's decoding of a picture box-averaged to 1 / 2^shift, as 4:2:0 of the
// scaled size (each side ceil(side / 2^shift), rounded down to even): a luma
// sample is the mean of its 2^shift square of the picture, a chroma sample the
// mean of its square twice as large (the boxes of the last row and column
// hold what the picture has there). Neutral chroma for grey.
bool ScaledReferenceFromPnm(const std::string& path, int shift, Planes* out) {
  std::vector<uint8_t> file = ReadBytes(path);
  std::string text(file.begin(), file.begin() + long(std::min<size_t>(file.size(), 64)));
  std::istringstream head(text);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  head >> magic >> w >> h >> maxval;
  if ((magic != "P5" && magic != "P6") || maxval != 255) return false;
  size_t start = size_t(head.tellg()) + 1;
  int channels = magic == "P6" ? 3 : 1;
  if (file.size() < start + size_t(w) * h * channels) return false;
  const uint8_t* px = file.data() + start;
  const int unit = 1 << shift;
  out->width = ((w + unit - 1) >> shift) & ~1;
  out->height = ((h + unit - 1) >> shift) & ~1;
  // The mean of channel c over the box of side n at (x0, y0).
  auto mean = [&](int c, int x0, int y0, int n) {
    int sum = 0, count = 0;
    for (int y = y0; y < std::min(y0 + n, h); ++y) {
      for (int x = x0; x < std::min(x0 + n, w); ++x, ++count) sum += px[(size_t(y) * w + x) * channels + c];
    }
    return uint8_t((sum + count / 2) / std::max(count, 1));
  };
  out->y.resize(size_t(out->width) * out->height);
  for (int y = 0; y < out->height; ++y) {
    for (int x = 0; x < out->width; ++x) out->y[size_t(y) * out->width + x] = mean(0, x * unit, y * unit, unit);
  }
  int cw = out->width / 2, ch = out->height / 2;
  std::vector<uint8_t>* chroma[2] = {&out->u, &out->v};
  for (int c = 0; c < 2; ++c) {
    chroma[c]->assign(size_t(cw) * ch, 0x80);
    if (channels == 1) continue;
    for (int y = 0; y < ch; ++y) {
      for (int x = 0; x < cw; ++x) (*chroma[c])[size_t(y) * cw + x] = mean(1 + c, 2 * x * unit, 2 * y * unit, 2 * unit);
    }
  }
  return true;
}

// The PSNR of plane p over its top-left w x h samples.
double RegionPsnr(const Planes& got, const Planes& ref, int p, int w, int h) {
  const std::vector<uint8_t>& a = p == 0 ? got.y : p == 1 ? got.u : got.v;
  const std::vector<uint8_t>& b = p == 0 ? ref.y : p == 1 ? ref.u : ref.v;
  const int stride = p == 0 ? got.width : got.width / 2;
  double squared = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int d = int(a[size_t(y) * stride + x]) - int(b[size_t(y) * stride + x]);
      squared += d * d;
    }
  }
  double mse = w * h == 0 ? 0 : squared / double(w * h);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Every picture at 1/2, 1/4 and 1/8 (as far as its layout goes) against
// djpeg's whole decoding box-averaged. The scaled inverse transform keeps the
// block's low frequencies where the box mean keeps a little more of the
// grain, so the two agree within a bound, not exactly. Samples whose box
// reaches past the picture's last row or column also see the encoder's
// padding, which the box mean leaves out: they are held to a looser bound.
// A block in the wrong place, a wrong scale or a wrong size falls far below
// both.
TEST(MjpegReference, ScaledPicturesMatchBoxAveragedDjpeg) {
  constexpr double kMinInsidePsnr = 25.0;
  constexpr double kMinPlanePsnr = 20.0;
  for (const IndexEntry& e : ReadIndex()) {
    if (e.kind != "picture") continue;
    const std::string& name = e.fields[0];
    std::vector<uint8_t> bytes = ReadBytes(MediaPath(name));
    MJPEGDEC_SAMPLING_INFO sampling{};
    MJPEGDEC_STREAM_INFO info{0, 0, &sampling};
    ASSERT_EQ(MJPEGDEC_GetStreamInfo(bytes.data(), int32_t(bytes.size()), &info), MJPEGDEC_OK) << name;
    const int32_t limit = MJPEGDEC_ScaleLimit(sampling.code);
    ASSERT_EQ(limit, sampling.code == MJPEGDEC_SAMPLING_420 || sampling.code == MJPEGDEC_SAMPLING_GREY ? 3 : 2)
        << name;
    for (int shift = 1; shift <= limit; ++shift) {
      const std::string label = name + " 1/" + std::to_string(1 << shift);
      Planes ref;
      ASSERT_TRUE(ScaledReferenceFromPnm(MediaPath(e.fields[1]), shift, &ref)) << label;
      TestDecoder dec;
      ASSERT_EQ(dec.Open(bytes, shift), MJPEGDEC_OK) << label;
      Planes got;
      ASSERT_EQ(dec.Decode(bytes, &got), MJPEGDEC_OK) << label;
      ASSERT_EQ(got.width, int(((info.width + (1u << shift) - 1) >> shift) & ~1u)) << label;
      ASSERT_EQ(got.height, int(((info.height + (1u << shift) - 1) >> shift) & ~1u)) << label;
      ASSERT_EQ(got.width, ref.width) << label;
      ASSERT_EQ(got.height, ref.height) << label;
      Comparison c = Compare(got, ref);
      Report(label, c);
      for (int p = 0; p < 3; ++p) {
        EXPECT_GE(c.psnr[p], kMinPlanePsnr) << label << " plane " << p;
        // The samples whose boxes lie inside the picture.
        const int s = shift + (p ? 1 : 0);
        const int w = std::min(int(info.width >> s), p ? got.width / 2 : got.width);
        const int h = std::min(int(info.height >> s), p ? got.height / 2 : got.height);
        EXPECT_GE(RegionPsnr(got, ref, p, w, h), kMinInsidePsnr) << label << " plane " << p << " inside";
      }
    }
    // A shift past the layout's limit is refused.
    TestDecoder refused;
    EXPECT_EQ(refused.Open(bytes, limit + 1), MJPEGDEC_E_ARGUMENT) << name;
  }
}

// Every frame of a clip's own full-range format as 4:2:0.
bool ReferenceFrame(const std::vector<uint8_t>& yuv, size_t index, const std::string& fmt, int w, int h,
                    Planes* out) {
  int chromaRows = fmt == "yuvj422p" ? h : h / 2;
  size_t frame = size_t(w) * h + 2 * size_t(w / 2) * chromaRows;
  if (yuv.size() < (index + 1) * frame) return false;
  const uint8_t* p = yuv.data() + index * frame;
  out->width = w;
  out->height = h;
  out->y.assign(p, p + size_t(w) * h);
  std::vector<uint8_t>* chroma[2] = {&out->u, &out->v};
  for (int c = 0; c < 2; ++c) {
    const uint8_t* src = p + size_t(w) * h + size_t(c) * (w / 2) * chromaRows;
    chroma[c]->resize(size_t(w / 2) * (h / 2));
    for (int y = 0; y < h / 2; ++y) {
      for (int x = 0; x < w / 2; ++x) {
        int v = chromaRows == h ? (src[size_t(2 * y) * (w / 2) + x] + src[size_t(2 * y + 1) * (w / 2) + x] + 1) >> 1
                                : src[size_t(y) * (w / 2) + x];
        (*chroma[c])[size_t(y) * (w / 2) + x] = uint8_t(v);
      }
    }
  }
  return true;
}

TEST(MjpegReference, ClipsMatchFfmpegFrameByFrame) {
  int clips = 0;
  for (const IndexEntry& e : ReadIndex()) {
    if (e.kind != "clip") continue;
    ++clips;
    const std::vector<std::string> frames = studio_test::MediaFiles(e.fields[0], ".jpg");
    ASSERT_FALSE(frames.empty()) << e.fields[0];
    std::vector<uint8_t> yuv = ReadBytes(MediaPath(e.fields[1]));
    int w = std::stoi(e.fields[3]), h = std::stoi(e.fields[4]);

    // One decoder for the whole clip, as the video facade keeps it.
    TestDecoder dec;
    ASSERT_EQ(dec.Open(ReadBytes(frames[0])), MJPEGDEC_OK) << e.fields[0];
    for (size_t i = 0; i < frames.size(); ++i) {
      Planes got, ref;
      ASSERT_EQ(dec.Decode(ReadBytes(frames[i]), &got), MJPEGDEC_OK) << frames[i];
      ASSERT_TRUE(ReferenceFrame(yuv, i, e.fields[2], w, h, &ref)) << frames[i];
      ExpectClose(e.fields[0] + " frame " + std::to_string(i), got, ref);
    }
  }
  EXPECT_EQ(clips, 2);
}

// cjpeg's standard tables are the default tables of T.81 Annex K: without
// its DHT segments a picture decodes the same.
TEST(MjpegReference, PictureWithoutHuffmanTablesUsesTheDefaults) {
  std::vector<uint8_t> bytes = ReadBytes(MediaPath("jpeg/seq_420_q75.jpg"));
  std::vector<uint8_t> stripped = {0xFF, 0xD8};
  size_t pos = 2, tables = 0;
  while (pos + 4 <= bytes.size() && bytes[pos] == 0xFF && bytes[pos + 1] != 0xDA) {
    size_t len = size_t(bytes[pos + 2]) << 8 | bytes[pos + 3];
    if (bytes[pos + 1] == 0xC4) {
      ++tables;
    } else {
      stripped.insert(stripped.end(), bytes.begin() + long(pos), bytes.begin() + long(pos + 2 + len));
    }
    pos += 2 + len;
  }
  ASSERT_GT(tables, 0u);
  stripped.insert(stripped.end(), bytes.begin() + long(pos), bytes.end());

  TestDecoder dec;
  ASSERT_EQ(dec.Open(bytes), MJPEGDEC_OK);
  Planes with, without;
  ASSERT_EQ(dec.Decode(bytes, &with), MJPEGDEC_OK);
  TestDecoder fresh;
  ASSERT_EQ(fresh.Open(stripped), MJPEGDEC_OK);
  ASSERT_EQ(fresh.Decode(stripped, &without), MJPEGDEC_OK);
  EXPECT_TRUE(with == without);
}

// A progressive picture cut short fails without harm: the next picture on
// the same decoder comes out as on a fresh one (no coefficients of the
// failed picture stay behind). Cuts anywhere are refused or decoded, never
// read past.
TEST(MjpegReference, TruncatedProgressivePicturesLeaveNothingBehind) {
  for (const char* name : {"jpeg/prog_420.jpg", "jpeg/prog_narrow.jpg", "jpeg/prog_422_rst.jpg"}) {
    std::vector<uint8_t> bytes = ReadBytes(MediaPath(name));
    TestDecoder fresh;
    ASSERT_EQ(fresh.Open(bytes), MJPEGDEC_OK);
    Planes expected;
    ASSERT_EQ(fresh.Decode(bytes, &expected), MJPEGDEC_OK);

    TestDecoder dec;
    ASSERT_EQ(dec.Open(bytes), MJPEGDEC_OK);
    for (size_t cut = 7; cut < bytes.size(); cut += bytes.size() / 40) {
      Planes out;
      int32_t rc = dec.Decode(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)), &out);
      EXPECT_TRUE(rc == MJPEGDEC_E_STREAM || rc == MJPEGDEC_OK) << name << " cut at " << cut;
      Planes whole;
      ASSERT_EQ(dec.Decode(bytes, &whole), MJPEGDEC_OK);
      ASSERT_TRUE(whole == expected) << name << " after a picture cut at " << cut;
    }
  }
}

// Photos decode one after another in one kept block: each picture creates its
// decoder in the block the last one left (stale coefficients of another size
// and layout included) and decodes as in a fresh block.
TEST(MjpegReference, OneBlockServesPicturesOfEveryKindInTurn) {
  const char* names[] = {"jpeg/prog_420.jpg", "jpeg/seq_422_q85.jpg", "jpeg/prog_narrow.jpg",
                         "jpeg/prog_odd_101x75.jpg", "jpeg/seq_grey_q50.jpg", "jpeg/prog_422_rst.jpg",
                         "jpeg/seq_444_q100.jpg", "jpeg/prog_444_q95.jpg", "jpeg/prog_grey.jpg"};
  struct Picture {
    std::vector<uint8_t> bytes;
    MJPEGDEC_SAMPLING_INFO sampling{};
    MJPEGDEC_STREAM_INFO info{};
    Planes expected;
  };
  std::vector<Picture> pictures;
  uint32_t largest = 0;
  for (const char* name : names) {
    Picture p;
    p.bytes = ReadBytes(MediaPath(name));
    p.info.sampling = &p.sampling;
    ASSERT_EQ(MJPEGDEC_GetStreamInfo(p.bytes.data(), int32_t(p.bytes.size()), &p.info), MJPEGDEC_OK) << name;
    TestDecoder fresh;
    ASSERT_EQ(fresh.Open(p.bytes), MJPEGDEC_OK) << name;
    ASSERT_EQ(fresh.Decode(p.bytes, &p.expected), MJPEGDEC_OK) << name;
    MJPEGDEC_PARAM param{nullptr, 0, int32_t(p.info.width), int32_t(p.info.height), &p.sampling};
    ASSERT_EQ(MJPEGDEC_GetMemSize(&param), MJPEGDEC_OK) << name;
    largest = std::max(largest, param.size);
    pictures.push_back(std::move(p));
  }
  std::vector<uint8_t> block(largest, 0xC9);
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < pictures.size(); ++i) {
      Picture& p = pictures[i];
      p.info.sampling = &p.sampling;
      MJPEGDEC_PARAM param{block.data(), largest, int32_t(p.info.width), int32_t(p.info.height), &p.sampling};
      void* handle = nullptr;
      ASSERT_EQ(MJPEGDEC_Create(&param, &handle), MJPEGDEC_OK) << names[i];
      int w = int(p.info.width) & ~1, h = int(p.info.height) & ~1;
      Planes out;
      out.y.assign(size_t(w) * h, 0x5A);
      out.u.assign(size_t(w / 2) * (h / 2), 0x5A);
      out.v.assign(size_t(w / 2) * (h / 2), 0x5A);
      MJPEGDEC_IO io{};
      io.plane[0] = out.y.data();
      io.plane[1] = out.u.data();
      io.plane[2] = out.v.data();
      io.data = p.bytes.data();
      io.length = int32_t(p.bytes.size());
      ASSERT_EQ(MJPEGDEC_Decode(handle, &io), MJPEGDEC_OK) << names[i];
      out.width = io.widthOut;
      out.height = io.heightOut;
      EXPECT_TRUE(out == p.expected) << names[i] << " round " << round;
    }
  }
}

}  // namespace
