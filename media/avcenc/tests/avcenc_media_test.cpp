// The encoder's streams against the outside world: ffmpeg decodes every
// stream without a message and its pictures equal the encoder's own
// reconstruction byte for byte; the H.264 decoder agrees; the rate control
// holds the bit rate over a 10-second clip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "avc_file_decoder.h"
#include "avcenc.h"
#include "avcenc/avcenc_internal.h"
#include "avcenc/tests/avcenc_test_util.h"
#include "studio_test.h"
#include "tqavc/tests/tqavc_test_util.h"

namespace {

using avcenc_test::Encoder;

struct Clip {
  const char* file;
  uint32_t width, height, frames;
  uint32_t fieldCoding;
  uint32_t idrEvery;  // 1: every picture an IDR picture; else IDR then P requests
  uint32_t nalFraming;
  uint32_t layeredRef = 0;
};

struct Coded {
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> recon;  // cropped I420 per picture
};

Coded EncodeClip(const Clip& clip, const AvcEncParam& param) {
  Coded out;
  const studio_test::Bytes raw = studio_test::ReadBytes(studio_test::MediaPath(std::string("h264enc/") + clip.file));
  const size_t frameBytes = avcenc_test::FrameBytes(clip.width, clip.height);
  EXPECT_GE(raw.size(), frameBytes * clip.frames) << clip.file;
  if (raw.size() < frameBytes * clip.frames) return out;
  Encoder enc(clip.width, clip.height, param);
  EXPECT_TRUE(enc.ok());
  if (!enc.ok()) return out;
  for (uint32_t i = 0; i < clip.frames; ++i) {
    const std::vector<uint8_t> pic =
        avcenc_test::Pad(raw.data() + i * frameBytes, clip.width, clip.height, enc.W(), enc.H());
    const uint32_t request = (i % clip.idrEvery) == 0 ? AVCENC_REQ_IDR : AVCENC_REQ_P;
    AvcEncResult r;
    EXPECT_EQ(enc.Encode(pic.data(), request, &out.stream, &r), AVCENC_OK) << clip.file << " picture " << i;
    out.recon.push_back(enc.Reconstruction());
  }
  return out;
}

// The stream with start codes in place of the private 20-byte headers
// (word 0 of each header: the unit's size plus 12).
std::vector<uint8_t> ToStartCodes(const std::vector<uint8_t>& s) {
  std::vector<uint8_t> out;
  size_t at = 0;
  while (at + 20 <= s.size()) {
    const uint32_t size = (s[at] | s[at + 1] << 8 | s[at + 2] << 16 | static_cast<uint32_t>(s[at + 3]) << 24) - 12;
    EXPECT_LE(at + 20 + size, s.size());
    if (at + 20 + size > s.size()) break;
    const uint8_t sc[4] = {0, 0, 0, 1};
    out.insert(out.end(), sc, sc + 4);
    out.insert(out.end(), s.begin() + static_cast<ptrdiff_t>(at + 20), s.begin() + static_cast<ptrdiff_t>(at + 20 + size));
    at += 20 + size;
  }
  EXPECT_EQ(at, s.size());
  return out;
}

// ffmpeg's decoding of the stream (raw I420 of every picture) and its messages.
std::string FfmpegDecode(const std::vector<uint8_t>& stream, std::vector<uint8_t>* pictures) {
  studio_test::TempDir dir;
  const std::string in = dir.File("s.264"), out = dir.File("d.yuv");
  EXPECT_TRUE(studio_test::WriteBytes(in, stream.data(), stream.size()));
  std::string errors;
  const int rc = studio_test::RunProgram({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "warning", "-y", "-f",
                                          "h264", "-i", in, "-f", "rawvideo", "-pix_fmt", "yuv420p", out},
                                         nullptr, &errors);
  EXPECT_EQ(rc, 0) << errors;
  *pictures = studio_test::ReadBytes(out);
  return errors;
}

// ffmpeg decodes the stream (start codes) without a message to the
// reconstruction of every picture.
void CheckAgainstFfmpeg(const Clip& clip, const Coded& coded) {
  std::vector<uint8_t> ff;
  const std::string messages = FfmpegDecode(coded.stream, &ff);
  EXPECT_EQ(messages, "") << clip.file;
  const size_t frameBytes = avcenc_test::FrameBytes((clip.width + 1) & ~1u, (clip.height + 1) & ~1u);
  ASSERT_EQ(ff.size(), frameBytes * clip.frames) << clip.file;
  for (uint32_t i = 0; i < clip.frames; ++i)
    EXPECT_TRUE(std::equal(coded.recon[i].begin(), coded.recon[i].end(), ff.begin() + i * frameBytes))
        << clip.file << " picture " << i << " differs from ffmpeg's decoding";
}

void CheckAgainstDecoders(const Clip& clip, const Coded& privateOrAnnexB) {
  ASSERT_EQ(privateOrAnnexB.recon.size(), clip.frames);
  Coded coded = privateOrAnnexB;
  if (clip.nalFraming == 1) coded.stream = ToStartCodes(privateOrAnnexB.stream);
  CheckAgainstFfmpeg(clip, coded);
  // The H.264 decoder of the media layer, for frames and field pairs: on one
  // thread reading its frame stores, and on three copying the pictures out.
  for (const bool copyOut : {false, true}) {
    AvcFileOptions options;
    options.copyOut = copyOut;
    options.threads = copyOut ? 3 : 1;
    const AvcFileResult r = AvcFile_Decode(coded.stream, options);
    EXPECT_EQ(r.error, "") << clip.file;
    EXPECT_EQ(r.firstFailedUnit, -1) << clip.file << " status " << std::hex << r.firstFailedStatus;
    ASSERT_EQ(r.pictures.size(), clip.frames) << clip.file;
    for (uint32_t i = 0; i < clip.frames; ++i)
      EXPECT_EQ(r.pictures[i].md5, studio_test::Md5Hex(coded.recon[i].data(), coded.recon[i].size()))
          << clip.file << " picture " << i << (copyOut ? " (copied out)" : "");
  }
  // Tansoq's H.264 decoder (frames only), one access unit at a time, then
  // the pictures still waiting for their turn.
  if (clip.fieldCoding) return;
  const uint32_t w = (clip.width + 1) & ~1u, h = (clip.height + 1) & ~1u;
  tqavc_test::Decoder d(static_cast<int>((clip.width + 15) & ~15u), static_cast<int>((clip.height + 15) & ~15u));
  ASSERT_EQ(d.created(), TRAVCDEC_OK);
  uint32_t pictures = 0;
  auto check = [&](int32_t r) {
    if (r != TRAVCDEC_OK) return;
    ASSERT_LT(pictures, clip.frames);
    EXPECT_EQ(d.Picture(static_cast<int>(w), static_cast<int>(h)), coded.recon[pictures])
        << clip.file << " picture " << pictures << " (Tansoq's decoder)";
    ++pictures;
  };
  for (const auto& au : tqavc_test::AccessUnits(coded.stream)) {
    const int32_t r = d.Decode(au);
    ASSERT_TRUE(r == TRAVCDEC_OK || r == TRAVCDEC_NOTHING) << clip.file << " result " << std::hex << r;
    check(r);
  }
  for (int32_t r = d.Drain(); r != TRAVCDEC_NOTHING; r = d.Drain()) {
    ASSERT_EQ(r, TRAVCDEC_OK) << clip.file;
    check(r);
  }
  EXPECT_EQ(pictures, clip.frames) << clip.file;
}

// Each clip with CAVLC and with CABAC.
class AvcEncClipTest : public ::testing::TestWithParam<std::tuple<Clip, bool>> {};

TEST_P(AvcEncClipTest, DecodersShowTheReconstruction) {
  const Clip& clip = std::get<0>(GetParam());
  AvcEncParam param = avcenc_test::DefaultParam();
  param.cabac = std::get<1>(GetParam()) ? 1 : 0;
  param.fieldCoding = clip.fieldCoding;
  param.nalFraming = clip.nalFraming;
  param.layeredRef = clip.layeredRef;
  param.bitRate = clip.width * clip.height * 25 * 2;  // about 2 bits per sample: mid QPs
  const Coded coded = EncodeClip(clip, param);
  CheckAgainstDecoders(clip, coded);
}

INSTANTIATE_TEST_SUITE_P(Clips, AvcEncClipTest,
                         ::testing::Combine(::testing::Values(Clip{"testsrc_qcif.yuv", 176, 144, 6, 0, 1, 0},
                                                              Clip{"testsrc_qcif.yuv", 176, 144, 6, 0, 3, 0},
                                                              Clip{"mandel_cif.yuv", 352, 288, 4, 0, 2, 0},
                                                              Clip{"testsrc_odd.yuv", 200, 150, 4, 0, 4, 0},
                                                              Clip{"mandel_tiny.yuv", 33, 17, 3, 0, 1, 0},
                                                              Clip{"testsrc_1080.yuv", 1920, 1080, 2, 0, 2, 0},
                                                              Clip{"interlaced_sd.yuv", 352, 288, 4, 1, 2, 0},
                                                              Clip{"interlaced_sd.yuv", 352, 288, 4, 1, 4, 0},
                                                              Clip{"pan_odd.yuv", 200, 150, 6, 0, 6, 0},
                                                              Clip{"pan_odd.yuv", 200, 150, 6, 0, 3, 1},
                                                              Clip{"pan_interlaced.yuv", 352, 288, 4, 1, 4, 0},
                                                              Clip{"pan_interlaced.yuv", 352, 288, 4, 1, 4, 1},
                                                              // Layered references: a whole hierarchy cycle and more.
                                                              Clip{"pan_odd.yuv", 200, 150, 10, 0, 10, 0, 1},
                                                              Clip{"pan_odd.yuv", 200, 150, 10, 0, 7, 1, 1},
                                                              Clip{"pan_interlaced.yuv", 352, 288, 12, 1, 12, 0, 1},
                                                              Clip{"pan_interlaced.yuv", 352, 288, 12, 1, 7, 1, 1}),
                                            ::testing::Bool()));

// A smooth texture moving fast (dx, dy samples per picture): the search
// follows it over the pictures (each starts from the previous picture's
// vectors) until the window stops it. Every vector keeps the block and its
// interpolation taps inside the 16 samples beyond the picture, and
// vertically within the level's range (level 1b: -64 .. 63.75 samples; a
// field vector counts twice); the decoders still show the reconstruction.
TEST(AvcEncMediaTest, VectorsStayInsideTheWindowAndTheLevelRange) {
  struct Case {
    uint32_t width, height, bitRate, fieldCoding;
    int dx, dy;
  };
  for (const Case& k : {Case{176, 144, 100000, 0, 0, 70}, Case{176, 144, 100000, 0, -20, -70},
                        Case{176, 288, 200000, 1, 4, 150}, Case{96, 64, 5000000, 0, 24, 0}}) {
    SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << " moving " << k.dx << "," << k.dy);
    AvcEncParam param = avcenc_test::DefaultParam();
    param.bitRate = k.bitRate;
    param.frameRate = 15.0f;
    param.bufferSeconds = 1;
    param.rateMode = 1;  // no 8-second buffer: the small levels
    param.fieldCoding = k.fieldCoding;
    Encoder enc(k.width, k.height, param);
    ASSERT_TRUE(enc.ok());
    const uint32_t W = enc.W(), H = enc.H();
    const Clip clip{"moving texture", k.width, k.height, 8, k.fieldCoding, 8, 0};
    Coded coded;
    bool reachedFar = false;
    for (int i = 0; i < 8; ++i) {
      std::vector<uint8_t> pic(W * H * 3 / 2, 128);
      for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
          const double u = static_cast<double>(x) + k.dx * i, v = static_cast<double>(y) + k.dy * i;
          pic[y * W + x] = static_cast<uint8_t>(128 + 60 * std::sin(u / 23.0) * std::cos(v / 31.0) + 30 * std::sin((u + v) / 41.0));
        }
      AvcEncResult r;
      ASSERT_EQ(enc.Encode(pic.data(), i == 0 ? AVCENC_REQ_IDR : AVCENC_REQ_P, &coded.stream, &r), AVCENC_OK);
      coded.recon.push_back(enc.Reconstruction());
      const AvcEncContext* c = enc.handle();
      // The vertical range of the level (ITU-T H.264 Table A-1).
      const int32_t level = c->levelIdc == 11 && c->constraintSet3 ? 9 : c->levelIdc;
      const int32_t range = level <= 10 ? 64 : level <= 20 ? 128 : level <= 30 ? 256 : 512;
      const int32_t vmax = 4 * (k.fieldCoding ? range / 2 : range);
      const int32_t codedH = static_cast<int32_t>(c->H), codedW = static_cast<int32_t>(c->W);
      for (uint32_t m = 0; m < c->n; ++m) {
        const media::AvcEncMbRecord& mb = c->mbs[m];
        if (mb.kind != media::kMbP16x16 && mb.kind != media::kMbPSkip) continue;
        const int32_t x = 16 * static_cast<int32_t>(m % c->mbW), y = 16 * static_cast<int32_t>(m / c->mbW);
        // Samples read: integer position -2 .. +3 around the moved block.
        EXPECT_GE(x + (mb.mv[0] >> 2) - 2, -16) << "macroblock " << m;
        EXPECT_LE(x + (mb.mv[0] >> 2) + 15 + 3, codedW + 15) << "macroblock " << m;
        EXPECT_GE(y + (mb.mv[1] >> 2) - 2, -16) << "macroblock " << m;
        EXPECT_LE(y + (mb.mv[1] >> 2) + 15 + 3, codedH + 15) << "macroblock " << m;
        EXPECT_GE(mb.mv[1], -vmax) << "macroblock " << m;
        EXPECT_LT(mb.mv[1], vmax) << "macroblock " << m;
        if (std::abs(mb.mv[1]) >= vmax - 8 || std::abs(mb.mv[0]) >= 4 * 16) reachedFar = true;
      }
    }
    EXPECT_TRUE(reachedFar) << "the search never came near a limit";
    CheckAgainstDecoders(clip, coded);
  }
}

// The layered references: the pictures of nal_ref_idc 0 (every other one)
// are not needed by any other, so a receiver that drops them decodes the rest
// to the same pictures.
TEST(AvcEncMediaTest, LayeredStreamWithoutItsNonReferencePictures) {
  const Clip clip{"pan_odd.yuv", 200, 150, 10, 0, 10, 0, 1};
  AvcEncParam param = avcenc_test::DefaultParam();
  param.layeredRef = 1;
  param.bitRate = 200 * 150 * 25 * 2;
  const Coded coded = EncodeClip(clip, param);
  ASSERT_EQ(coded.recon.size(), clip.frames);
  Coded kept;
  uint32_t picture = 0;
  std::vector<uint8_t> pending;  // the units of the picture so far (delimiter, parameter sets)
  for (const auto& unit : tqavc_test::NalUnits(coded.stream)) {
    const uint8_t header = coded.stream[unit.first];
    const int type = header & 31, refIdc = header >> 5;
    const uint8_t sc[4] = {0, 0, 0, 1};
    pending.insert(pending.end(), sc, sc + 4);
    pending.insert(pending.end(), coded.stream.begin() + static_cast<ptrdiff_t>(unit.first),
                   coded.stream.begin() + static_cast<ptrdiff_t>(unit.second));
    if (type != 1 && type != 5) continue;
    EXPECT_EQ(refIdc, picture % 4 == 0 ? 3 : picture % 4 == 2 ? 2 : 0) << "picture " << picture;
    if (refIdc != 0) {
      kept.stream.insert(kept.stream.end(), pending.begin(), pending.end());
      kept.recon.push_back(coded.recon[picture]);
    }
    pending.clear();
    ++picture;
  }
  ASSERT_EQ(picture, clip.frames);
  Clip thinned = clip;
  thinned.frames = static_cast<uint32_t>(kept.recon.size());
  CheckAgainstDecoders(thinned, kept);
}

// Field coding of pictures whose 16-row rounded height is an odd number of
// macroblock rows (each field then holds half a row more than the caller
// gives): the encoder reads only the documented W x H and W/2 x H/2 input
// planes and writes only as much reconstruction, each plane in a block of
// exactly that size (AddressSanitizer watches the ends), and the
// reconstruction is what ffmpeg shows for the stream.
TEST(AvcEncMediaTest, FieldsOfOddMacroblockRowsKeepToTheGivenPlanes) {
  const studio_test::Bytes raw = studio_test::ReadBytes(studio_test::MediaPath("h264enc/pan_interlaced.yuv"));
  const uint32_t srcW = 352, srcH = 288, frames = 4;
  const size_t srcBytes = avcenc_test::FrameBytes(srcW, srcH);
  ASSERT_GE(raw.size(), srcBytes * frames);
  struct Size {
    uint32_t w, h;
  };
  for (const Size size : {Size{352, 240}, Size{16, 16}, Size{48, 80}})
    for (uint32_t mode = 0; mode < 4; ++mode) {
      const uint32_t w = size.w, h = size.h, cabac = mode & 1, layered = mode >> 1;
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (cabac ? " CABAC" : " CAVLC") +
                   (layered ? " layered" : ""));
      AvcEncParam param = avcenc_test::DefaultParam();
      param.fieldCoding = 1;
      param.cabac = cabac;
      param.layeredRef = layered;
      param.bitRate = w * h * 25 * 2;
      Encoder enc(w, h, param);
      ASSERT_TRUE(enc.ok());
      Coded coded;
      for (uint32_t i = 0; i < frames; ++i) {
        // The top-left w x h of the source picture, one exact-size block per plane.
        const uint8_t* src = raw.data() + i * srcBytes;
        std::vector<uint8_t> y(w * h), cb(w * h / 4), cr(w * h / 4);
        for (uint32_t r = 0; r < h; ++r) std::memcpy(&y[r * w], src + r * srcW, w);
        for (uint32_t r = 0; r < h / 2; ++r) {
          std::memcpy(&cb[r * w / 2], src + srcW * srcH + r * srcW / 2, w / 2);
          std::memcpy(&cr[r * w / 2], src + srcW * srcH * 5 / 4 + r * srcW / 2, w / 2);
        }
        const uint8_t* planes[3] = {y.data(), cb.data(), cr.data()};
        std::vector<uint8_t> out(1u << 20);
        AvcEncResult r{};
        r.request = i == 0 ? AVCENC_REQ_IDR : AVCENC_REQ_P;
        AvcEncFrameIo io{};
        io.pictures = planes;
        io.output = out.data();
        io.capacity = static_cast<uint32_t>(out.size());
        io.result = &r;
        ASSERT_EQ(AvcEnc_EncodeFrame(enc.handle(), &io), AVCENC_OK) << "picture " << i;
        coded.stream.insert(coded.stream.end(), out.begin(), out.begin() + io.bytesWritten);
        std::vector<uint8_t> ry(w * h), rcb(w * h / 4), rcr(w * h / 4);
        ASSERT_EQ(AvcEnc_GetReconstruction(enc.handle(), ry.data(), rcb.data(), rcr.data()), AVCENC_OK);
        ry.insert(ry.end(), rcb.begin(), rcb.end());
        ry.insert(ry.end(), rcr.begin(), rcr.end());
        coded.recon.push_back(ry);
      }
      CheckAgainstFfmpeg({"pan_interlaced.yuv", w, h, frames, 1, frames, 0, layered}, coded);
    }
}

// Layered references with failed attempts: a picture that did not fit the
// output buffer changes neither the references nor the hierarchy's state,
// so coding it again continues the stream (frames and fields alike).
TEST(AvcEncMediaTest, LayeredOverflowKeepsTheHierarchy) {
  for (const Clip& clip : {Clip{"pan_odd.yuv", 200, 150, 8, 0, 8, 0, 1},
                           Clip{"pan_interlaced.yuv", 352, 288, 8, 1, 8, 0, 1}}) {
    SCOPED_TRACE(clip.file);
    const studio_test::Bytes raw = studio_test::ReadBytes(studio_test::MediaPath(std::string("h264enc/") + clip.file));
    const size_t frameBytes = avcenc_test::FrameBytes(clip.width, clip.height);
    ASSERT_GE(raw.size(), frameBytes * clip.frames);
    AvcEncParam param = avcenc_test::DefaultParam();
    param.layeredRef = 1;
    param.fieldCoding = clip.fieldCoding;
    Encoder enc(clip.width, clip.height, param);
    ASSERT_TRUE(enc.ok());
    Coded coded;
    for (uint32_t i = 0; i < clip.frames; ++i) {
      const std::vector<uint8_t> pic =
          avcenc_test::Pad(raw.data() + i * frameBytes, clip.width, clip.height, enc.W(), enc.H());
      const uint32_t request = i == 0 ? AVCENC_REQ_IDR : AVCENC_REQ_P;
      AvcEncResult r;
      if (i % 2 == 1) {  // every non-reference frame, and some field pairs, first fails
        std::vector<uint8_t> none;
        EXPECT_EQ(enc.Encode(pic.data(), request, &none, &r, 64), AVCENC_OVERFLOW) << "picture " << i;
      }
      ASSERT_EQ(enc.Encode(pic.data(), request, &coded.stream, &r), AVCENC_OK) << "picture " << i;
      coded.recon.push_back(enc.Reconstruction());
    }
    CheckAgainstDecoders(clip, coded);
  }
}

// QPs across the range: a low and a high bit rate give small and large QPs
// (long level codes at the low end, little but DC at the high end), in both
// entropy coding modes; progressive and field pictures.
TEST(AvcEncMediaTest, LowAndHighRatesDecodeAlike) {
  for (const Clip& clip :
       {Clip{"mandel_cif.yuv", 352, 288, 4, 0, 1, 0}, Clip{"interlaced_sd.yuv", 352, 288, 2, 1, 1, 0}})
    for (uint32_t cabac : {0u, 1u})
      for (uint32_t rate : {100000000u, 60000u}) {
        AvcEncParam param = avcenc_test::DefaultParam();
        param.bitRate = rate;
        param.rateMode = 1;
        param.cabac = cabac;
        param.fieldCoding = clip.fieldCoding;
        SCOPED_TRACE(::testing::Message() << clip.file << " cabac " << cabac << " rate " << rate);
        const Coded coded = EncodeClip(clip, param);
        CheckAgainstDecoders(clip, coded);
      }
}

// A fine checkerboard that no intra prediction follows leaves one
// high-frequency level in every 4x4 block: many bins, each nearly certain,
// so the slice codes more bins per byte than a picture may. The slice then
// carries cabac_zero_words so that the bins stay within 32/3 per byte of the
// slice NAL unit plus 96 per macroblock, and the stream still decodes to the
// reconstruction.
TEST(AvcEncMediaTest, CabacBinsStayWithinTheLimit) {
  const uint32_t w = 176, h = 144, mbs = (w / 16) * (h / 16);
  for (const int amplitude : {3, 6, 12}) {
    SCOPED_TRACE(::testing::Message() << "amplitude " << amplitude);
    std::vector<uint8_t> pic(w * h * 3 / 2, 128);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        pic[y * w + x] = static_cast<uint8_t>(128 + ((x + y) & 1 ? amplitude : -amplitude));
    AvcEncParam param = avcenc_test::DefaultParam();
    param.cabac = 1;
    param.rateMode = 1;
    param.bitRate = 50000000;
    Encoder enc(w, h, param);
    ASSERT_TRUE(enc.ok());
    Coded coded;
    AvcEncResult r;
    ASSERT_EQ(enc.Encode(pic.data(), AVCENC_REQ_IDR, &coded.stream, &r), AVCENC_OK);
    coded.recon.push_back(enc.Reconstruction());
    // The slice is the last unit; its size without the 4-byte start code.
    const uint64_t sliceBytes = r.nalSize[0][r.nalCount[0] - 1] - 4;
    const uint64_t bins = enc.handle()->cabacCoder.bins;
    EXPECT_LE(3 * bins, 32 * sliceBytes + 288 * mbs);
    // The words, escaped: 00 00 03 each, so the unit ends in 00 00 03.
    ASSERT_GE(coded.stream.size(), 6u);
    EXPECT_EQ(std::vector<uint8_t>(coded.stream.end() - 6, coded.stream.end()),
              (std::vector<uint8_t>{0, 0, 3, 0, 0, 3}));
    CheckAgainstDecoders({"checkerboard", w, h, 1, 0, 1, 0}, coded);
  }
}

// The rate control over 10 s of a 15 pictures/s clip, one IDR picture per
// second: the stream's bit rate lies within 10 % of the target (the highest
// target lies below what the QP floor gives with P pictures).
TEST(AvcEncMediaTest, RateControlHoldsTheBitRate) {
  const Clip clip{"rate_clip.yuv", 176, 144, 150, 0, 15, 0};
  for (uint32_t cabac : {0u, 1u})
    for (uint32_t rate : {150000u, 400000u, 800000u}) {
      AvcEncParam param = avcenc_test::DefaultParam();
      param.cabac = cabac;
      param.bitRate = rate;
      param.frameRate = 15.0f;
      param.idrInterval = 15;
      param.bufferSeconds = 1;
      param.rateMode = 1;
      const Coded coded = EncodeClip(clip, param);
      const double seconds = clip.frames / 15.0;
      const double actual = coded.stream.size() * 8.0 / seconds;
      EXPECT_NEAR(actual / rate, 1.0, 0.10) << "target " << rate << " bit/s, stream " << actual << " bit/s"
                                            << (cabac ? " (CABAC)" : " (CAVLC)");
    }
}

// Hard content (ffmpeg's cellular automaton, a new pattern of fine detail
// in every picture) at 4 Mbit/s: CAVLC, whose stream is the larger one,
// holds the rate within 10 % with frames, fields and layered fields. Noise
// at a rate below what the highest QP gives is coded, and the results say
// that the rate cannot be held.
TEST(AvcEncMediaTest, RateControlOnHardContent) {
  studio_test::TempDir dir;
  const std::string life = dir.File("life.yuv");
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "life=size=848x480:rate=25:seed=7", "-frames:v", "100",
                                    "-pix_fmt", "yuv420p", "-f", "rawvideo", life}),
            0);
  struct Mode {
    const char* what;
    uint32_t fieldCoding, layeredRef;
  };
  for (const Mode mode : {Mode{"frames", 0, 0}, Mode{"fields", 1, 0}, Mode{"layered fields", 1, 1}}) {
    AvcEncParam param = avcenc_test::DefaultParam();
    param.bitRate = 4000000;
    param.bufferSeconds = 1;
    param.rateMode = 1;
    param.fieldCoding = mode.fieldCoding;
    param.layeredRef = mode.layeredRef;
    const Clip clip{"", 848, 480, 100, mode.fieldCoding, 25, 0, mode.layeredRef};
    const studio_test::Bytes raw = studio_test::ReadBytes(life);
    ASSERT_EQ(raw.size(), avcenc_test::FrameBytes(848, 480) * clip.frames);
    Encoder enc(848, 480, param);
    ASSERT_TRUE(enc.ok());
    std::vector<uint8_t> stream;
    for (uint32_t i = 0; i < clip.frames; ++i) {
      AvcEncResult r;
      ASSERT_EQ(enc.Encode(raw.data() + i * avcenc_test::FrameBytes(848, 480), i % 25 ? AVCENC_REQ_P : AVCENC_REQ_IDR,
                           &stream, &r),
                AVCENC_OK);
    }
    const double actual = stream.size() * 8.0 / (clip.frames / 25.0);
    EXPECT_NEAR(actual / param.bitRate, 1.0, 0.10) << mode.what << ": " << actual << " bit/s";
  }
  const std::string noise = dir.File("noise.yuv");
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "color=gray:size=176x144:rate=25,noise=alls=100:allf=t",
                                    "-frames:v", "25", "-pix_fmt", "yuv420p", "-f", "rawvideo", noise}),
            0);
  const studio_test::Bytes raw = studio_test::ReadBytes(noise);
  ASSERT_EQ(raw.size(), avcenc_test::FrameBytes(176, 144) * 25);
  AvcEncParam param = avcenc_test::DefaultParam();
  param.bitRate = 50000;
  param.bufferSeconds = 1;
  param.rateMode = 1;
  Encoder enc(176, 144, param);
  ASSERT_TRUE(enc.ok());
  std::vector<uint8_t> stream;
  uint32_t limited = 0;
  for (uint32_t i = 0; i < 25; ++i) {
    AvcEncResult r;
    r.rateLimited = 7;
    ASSERT_EQ(enc.Encode(raw.data() + i * avcenc_test::FrameBytes(176, 144), i ? AVCENC_REQ_P : AVCENC_REQ_IDR,
                         &stream, &r),
              AVCENC_OK);
    ASSERT_LE(r.rateLimited, 1u);
    limited += r.rateLimited;
  }
  EXPECT_GT(stream.size() * 8.0, 2.0 * param.bitRate);
  EXPECT_GE(limited, 20u);
}

// An overflow in the second field of a picture, in either entropy coding
// mode: the call fails with nothing written, the reconstruction (the
// reference) is still the previous picture's, and coding the picture again
// continues a stream that ffmpeg decodes to the encoder's reconstruction.
TEST(AvcEncMediaTest, FieldOverflowKeepsThePreviousPicture) {
  const Clip clip{"interlaced_sd.yuv", 352, 288, 2, 1, 2, 0};
  const studio_test::Bytes raw = studio_test::ReadBytes(studio_test::MediaPath("h264enc/interlaced_sd.yuv"));
  const size_t frameBytes = avcenc_test::FrameBytes(352, 288);
  ASSERT_GE(raw.size(), 2 * frameBytes);
  for (uint32_t cabac : {0u, 1u}) {
    SCOPED_TRACE(cabac ? "CABAC" : "CAVLC");
    AvcEncParam param = avcenc_test::DefaultParam();
    param.fieldCoding = 1;
    param.cabac = cabac;
    Encoder probe(352, 288, param), enc(352, 288, param);
    ASSERT_TRUE(probe.ok() && enc.ok());
    std::vector<uint8_t> pics[2];
    for (int i = 0; i < 2; ++i) pics[i] = avcenc_test::Pad(raw.data() + i * frameBytes, 352, 288, enc.W(), enc.H());
    std::vector<uint8_t> probeStream, stream;
    AvcEncResult r;
    ASSERT_EQ(probe.Encode(pics[0].data(), AVCENC_REQ_IDR, &probeStream, &r), AVCENC_OK);
    ASSERT_EQ(probe.Encode(pics[1].data(), AVCENC_REQ_P, &probeStream, &r), AVCENC_OK);
    ASSERT_EQ(r.nalCount[0], 3u);  // delimiter and two field slices
    const uint32_t roomForFirstField = r.nalSize[0][0] + r.nalSize[0][1] + r.nalSize[0][2] / 2;
    ASSERT_EQ(enc.Encode(pics[0].data(), AVCENC_REQ_IDR, &stream, &r), AVCENC_OK);
    const std::vector<uint8_t> first = enc.Reconstruction();
    EXPECT_EQ(enc.Encode(pics[1].data(), AVCENC_REQ_P, &stream, &r, roomForFirstField), AVCENC_OVERFLOW);
    EXPECT_EQ(enc.Reconstruction(), first);
    Coded coded;
    coded.recon.push_back(first);
    ASSERT_EQ(enc.Encode(pics[1].data(), AVCENC_REQ_P, &stream, &r), AVCENC_OK);
    coded.recon.push_back(enc.Reconstruction());
    coded.stream = stream;
    CheckAgainstDecoders(clip, coded);
  }
}

// The private framing: a 20-byte header in front of each unit, numbered by
// one counter across encoders.
TEST(AvcEncMediaTest, PrivateHeaderFraming) {
  const studio_test::Bytes raw = studio_test::ReadBytes(studio_test::MediaPath("h264enc/testsrc_qcif.yuv"));
  ASSERT_GE(raw.size(), avcenc_test::FrameBytes(176, 144));
  AvcEncParam param = avcenc_test::DefaultParam();
  param.nalFraming = 1;
  Encoder a(176, 144, param), b(176, 144, param);
  ASSERT_TRUE(a.ok() && b.ok());
  std::vector<uint8_t> sa, sb;
  AvcEncResult ra, rb;
  ASSERT_EQ(a.Encode(raw.data(), AVCENC_REQ_IDR, &sa, &ra), AVCENC_OK);
  ASSERT_EQ(b.Encode(raw.data(), AVCENC_REQ_IDR, &sb, &rb), AVCENC_OK);
  auto u32 = [](const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; };
  std::vector<uint32_t> seqs;
  std::vector<uint8_t> annexB;
  for (const auto& [s, r] : {std::make_pair(&sa, &ra), std::make_pair(&sb, &rb)}) {
    size_t at = 0;
    ASSERT_EQ(r->nalCount[0], 4u);
    for (uint32_t i = 0; i < r->nalCount[0]; ++i) {
      const uint8_t* h = s->data() + at;
      EXPECT_EQ(u32(h), r->nalSize[0][i] - 20 + 12);
      EXPECT_EQ(u32(h + 4), 0xFFFFFFFFu);
      EXPECT_EQ(h[8], 2);
      EXPECT_EQ(h[9], 0xD3);
      EXPECT_EQ(u32(h + 12), 0u);
      EXPECT_EQ(u32(h + 16), 0x12345678u);
      seqs.push_back(h[10] | h[11] << 8);
      if (s == &sa) {
        const uint8_t sc[4] = {0, 0, 0, 1};
        annexB.insert(annexB.end(), sc, sc + 4);
        annexB.insert(annexB.end(), h + 20, h + r->nalSize[0][i]);
      }
      at += r->nalSize[0][i];
    }
    EXPECT_EQ(at, s->size());
  }
  for (size_t i = 1; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], (seqs[i - 1] + 1) & 0xFFFF);
  Coded coded;
  coded.stream = annexB;
  coded.recon.push_back(a.Reconstruction());
  CheckAgainstDecoders({"testsrc_qcif.yuv", 176, 144, 1, 0, 1, 0}, coded);  // already start codes
}

// Every syntax element ffmpeg's trace_headers shows, as (name, value) in
// stream order.
std::vector<std::pair<std::string, long long>> TraceHeaders(const std::vector<uint8_t>& stream) {
  studio_test::TempDir dir;
  const std::string in = dir.File("s.264");
  EXPECT_TRUE(studio_test::WriteBytes(in, stream.data(), stream.size()));
  std::string errors;
  EXPECT_EQ(studio_test::RunProgram({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "trace", "-f", "h264", "-i",
                                     in, "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"},
                                    nullptr, &errors),
            0);
  std::vector<std::pair<std::string, long long>> fields;
  size_t at = 0;
  while (at < errors.size()) {
    size_t end = errors.find('\n', at);
    if (end == std::string::npos) end = errors.size();
    const std::string line = errors.substr(at, end - at);
    at = end + 1;
    if (line.find("[trace_headers") != 0) continue;
    const size_t eq = line.rfind(" = ");
    if (eq == std::string::npos) continue;
    // "<bit position> <name> <bits> = <value>"
    const size_t close = line.find("] ");
    std::string rest = line.substr(close + 2, eq - close - 2);
    size_t p = rest.find_first_not_of(' ');
    p = rest.find(' ', p);  // past the bit position
    p = rest.find_first_not_of(' ', p);
    const std::string name = rest.substr(p, rest.find(' ', p) - p);
    fields.emplace_back(name, std::stoll(line.substr(eq + 3)));
  }
  return fields;
}

std::vector<long long> Values(const std::vector<std::pair<std::string, long long>>& fields, const std::string& name) {
  std::vector<long long> v;
  for (const auto& f : fields)
    if (f.first == name) v.push_back(f.second);
  return v;
}

// The parameter sets and slice headers as ffmpeg reads them (its own copy
// of the first parameter sets comes first in the trace).
TEST(AvcEncMediaTest, HeadersAsFfmpegReadsThem) {
  using V = std::vector<long long>;
  {  // 1080p Baseline: cropping, sizes, one reference frame, timing.
    AvcEncParam param = avcenc_test::DefaultParam();
    param.bitRate = 8000000;
    param.bufferSeconds = 1;
    param.rateMode = 1;
    const Coded coded = EncodeClip({"testsrc_1080.yuv", 1920, 1080, 2, 0, 1, 0}, param);
    const auto f = TraceHeaders(coded.stream);
    EXPECT_EQ(Values(f, "profile_idc").back(), 66);
    EXPECT_EQ(Values(f, "constraint_set0_flag").back(), 1);
    EXPECT_EQ(Values(f, "constraint_set1_flag").back(), 1);
    EXPECT_EQ(Values(f, "level_idc").back(), 41);  // 8100 macroblocks: level 4.1
    EXPECT_EQ(Values(f, "pic_width_in_mbs_minus1").back(), 119);
    EXPECT_EQ(Values(f, "pic_height_in_map_units_minus1").back(), 67);
    EXPECT_EQ(Values(f, "frame_crop_bottom_offset").back(), 4);
    EXPECT_EQ(Values(f, "max_num_ref_frames").back(), 1);
    EXPECT_EQ(Values(f, "num_units_in_tick").back(), 1800);
    EXPECT_EQ(Values(f, "time_scale").back(), 90000);
    EXPECT_EQ(Values(f, "entropy_coding_mode_flag").back(), 0);
    // Consecutive IDR pictures carry different idr_pic_id values.
    EXPECT_EQ(Values(f, "idr_pic_id"), (V{0, 1}));
  }
  {  // Level 1b: level_idc 11 with constraint_set3_flag in every SPS.
    AvcEncParam param = avcenc_test::DefaultParam();
    param.bitRate = 100000;
    param.frameRate = 15.0f;
    param.bufferSeconds = 1;
    param.rateMode = 1;
    const Coded coded = EncodeClip({"testsrc_qcif.yuv", 176, 144, 3, 0, 1, 0}, param);
    const auto f = TraceHeaders(coded.stream);
    EXPECT_EQ(Values(f, "level_idc"), (V{11, 11, 11, 11}));
    EXPECT_EQ(Values(f, "constraint_set3_flag"), (V{1, 1, 1, 1}));
    EXPECT_EQ(Values(f, "idr_pic_id"), (V{0, 1, 0}));
  }
  {  // Fields: two field slices per frame, the first an IDR one, order counts 2n, 2n + 1.
    AvcEncParam param = avcenc_test::DefaultParam();
    param.fieldCoding = 1;
    const Coded coded = EncodeClip({"interlaced_sd.yuv", 352, 288, 2, 1, 2, 0}, param);
    const auto f = TraceHeaders(coded.stream);
    EXPECT_EQ(Values(f, "profile_idc").back(), 77);
    EXPECT_EQ(Values(f, "frame_mbs_only_flag").back(), 0);
    EXPECT_EQ(Values(f, "mb_adaptive_frame_field_flag").back(), 0);
    EXPECT_EQ(Values(f, "pic_height_in_map_units_minus1").back(), 8);
    EXPECT_EQ(Values(f, "frame_cropping_flag").back(), 0);
    EXPECT_EQ(Values(f, "max_num_ref_frames").back(), 2);
    EXPECT_EQ(Values(f, "field_pic_flag"), (V{1, 1, 1, 1}));
    EXPECT_EQ(Values(f, "bottom_field_flag"), (V{0, 1, 0, 1}));
    EXPECT_EQ(Values(f, "pic_order_cnt_lsb"), (V{0, 1, 2, 3}));
    EXPECT_EQ(Values(f, "frame_num"), (V{0, 0, 1, 1}));
    EXPECT_EQ(Values(f, "nal_unit_type"), (V{7, 8, 9, 7, 8, 5, 1, 9, 1, 1}));
  }
  {  // CABAC: Main profile, entropy_coding_mode_flag set in the picture parameter set.
    AvcEncParam param = avcenc_test::DefaultParam();
    param.cabac = 1;
    const Coded coded = EncodeClip({"testsrc_qcif.yuv", 176, 144, 2, 0, 2, 0}, param);
    const auto f = TraceHeaders(coded.stream);
    EXPECT_EQ(Values(f, "profile_idc").back(), 77);
    EXPECT_EQ(Values(f, "constraint_set0_flag").back(), 0);
    EXPECT_EQ(Values(f, "constraint_set1_flag").back(), 1);
    EXPECT_EQ(Values(f, "entropy_coding_mode_flag").back(), 1);
  }
}

}  // namespace
