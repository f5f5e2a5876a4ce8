// The video stream encoder over x264 (and over a stand-in for the own H.264
// encoder), and the x264 adapter's parameter mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include <x264.h>

#include "session/video_encoder.h"
#include "session/x264_adapter.h"
#include "studio_test.h"

namespace {

std::vector<uint8_t> Picture(uint32_t w, uint32_t h, uint32_t n) {
  std::vector<uint8_t> p(size_t(w) * h * 3 / 2);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) p[size_t(y) * w + x] = static_cast<uint8_t>(x + 3 * y + 5 * n);
  }
  std::fill(p.begin() + size_t(w) * h, p.end(), 128);
  return p;
}

TsqEncodeInput Input(uint32_t w, uint32_t h, uint32_t optionMode, uint32_t quality,
                     float rate = 25.0f) {
  TsqEncodeInput in{};
  in.kind = TSQ_STREAM_RAW_VIDEO;
  in.sourceWidth = static_cast<uint16_t>(w & ~7u);
  in.sourceHeight = static_cast<uint16_t>(h & ~7u);
  in.sourceFrameRate = rate;
  in.video.mode = 2;
  in.video.codec = TSQ_VIDEO_H264;
  in.video.frameRate = rate;
  in.video.bitrate = 1024;
  in.video.width = static_cast<uint16_t>(w);
  in.video.height = static_cast<uint16_t>(h);
  in.video.optionMode = optionMode;
  in.video.quality = quality;
  return in;
}

// NAL unit types of an Annex B access unit, in order.
std::vector<int> NalTypes(const uint8_t* p, uint32_t n) {
  std::vector<int> types;
  for (uint32_t i = 0; i + 3 < n; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      types.push_back(p[i + 3] & 0x1F);
      i += 2;
    }
  }
  return types;
}

struct Unit {
  uint32_t type, timeStamp, sequence;
  std::vector<int> nals;
};

bool Collect(CVTVEncoder* enc, std::vector<Unit>* units) {
  TsqEncodeOutput out{};
  const uint8_t* data;
  uint32_t len;
  if (enc->GetOutput(&out, &data, &len) != TSQ_IE_OK || len == 0) return false;
  units->push_back(Unit{out.frameType, out.timeStamp, out.sequence, NalTypes(data, len)});
  return true;
}

TEST(VideoEncoder, SettingsAreChecked) {
  struct Case {
    const char* what;
    void (*change)(TsqEncodeInput*);
  } cases[] = {
      {"bit rate 127", [](TsqEncodeInput* in) { in->video.bitrate = 127; }},
      {"bit rate 8193", [](TsqEncodeInput* in) { in->video.bitrate = 8193; }},
      {"quality 0", [](TsqEncodeInput* in) { in->video.quality = 0; }},
      {"quality 101", [](TsqEncodeInput* in) { in->video.quality = 101; }},
      {"option mode 2", [](TsqEncodeInput* in) { in->video.optionMode = 2; }},
      {"width 95", [](TsqEncodeInput* in) { in->video.width = 95; in->sourceWidth = 88; }},
      {"height 63", [](TsqEncodeInput* in) { in->video.height = 63; in->sourceHeight = 56; }},
      {"picture higher than the target", [](TsqEncodeInput* in) { in->sourceHeight = 136; }},
  };
  std::vector<uint8_t> pic = Picture(192, 136, 0);
  for (const Case& c : cases) {
    CVTVEncoder enc;
    TsqEncodeInput in = Input(192, 128, 1, 10);
    c.change(&in);
    EXPECT_EQ(enc.InputFrame(&in, pic.data(), static_cast<uint32_t>(pic.size())), TSQ_IE_BAD_ARG)
        << c.what;
  }
  CVTVEncoder enc;
  TsqEncodeInput in = Input(192, 128, 1, 10);
  // A picture shorter than its size is never read.
  EXPECT_EQ(enc.InputFrame(&in, pic.data(), 192 * 128 * 3 / 2 - 1), TSQ_IE_BAD_ARG);
  EXPECT_EQ(enc.InputFrame(nullptr, pic.data(), 100), TSQ_IE_BAD_ARG);
  EXPECT_EQ(enc.InputFrame(&in, pic.data(), 0x2000001), TSQ_IE_BAD_ARG);
}

TEST(X264Adapter, QualityChoosesThePresetBand) {
  constexpr int kDefault = -1;  // x264's own value
  struct Case {
    uint32_t optionMode, quality;
    int refs, bframes, subme, trellis, lookahead, cabac, bAdapt, qpMin, qpMax, aqMode, sliced;
  } cases[] = {
      // ultrafast
      {0, 10, 1, 0, 0, 0, 0, 0, 0, 0, kDefault, 0, 0},
      // superfast
      {0, 11, 1, 3, 1, 0, 0, 1, 1, 0, kDefault, 1, 0},
      // own band: B frames with trellis adaptation, QP 16..46
      {0, 55, 5, 3, 7, 1, 40, 1, 2, 16, 46, 3, 0},
      // slower, references capped at 5
      {0, 79, 5, 3, 9, 2, 60, 1, 2, 0, kDefault, 1, 0},
      // low delay: no look-ahead, no B frames, slices, x264's 3 references
      {1, 10, 3, 0, 7, 1, 0, 1, 1, 0, kDefault, 1, 1},
  };
  x264_param_t defaults;
  x264_param_default(&defaults);
  std::vector<uint8_t> block(static_cast<size_t>(X264Enc_GetMemSize()));
  for (const Case& c : cases) {
    X264EncParam p{320, 240, c.optionMode, c.quality, 25, 1, 1000, 25};
    ASSERT_EQ(X264Enc_SetParam(block.data(), &p), 1);
    const x264_param_t* x = X264Enc_Params(block.data());
    SCOPED_TRACE(testing::Message() << "mode " << c.optionMode << " quality " << c.quality);
    EXPECT_EQ(x->i_frame_reference, c.refs);
    EXPECT_EQ(x->i_bframe, c.bframes);
    EXPECT_EQ(x->analyse.i_subpel_refine, c.subme);
    EXPECT_EQ(x->analyse.i_trellis, c.trellis);
    EXPECT_EQ(x->rc.i_lookahead, c.lookahead);
    EXPECT_EQ(x->b_cabac, c.cabac);
    EXPECT_EQ(x->i_bframe_adaptive, c.bAdapt);
    EXPECT_EQ(x->rc.i_qp_min, c.qpMin);
    EXPECT_EQ(x->rc.i_qp_max, c.qpMax == kDefault ? defaults.rc.i_qp_max : c.qpMax);
    EXPECT_EQ(x->rc.i_aq_mode, c.aqMode);
    EXPECT_EQ(x->b_sliced_threads, c.sliced);
    EXPECT_EQ(x->b_vfr_input, 0);
    EXPECT_EQ(x->i_bframe_pyramid, X264_B_PYRAMID_NONE);
    EXPECT_EQ(x->rc.i_rc_method, X264_RC_ABR);
    EXPECT_EQ(x->rc.i_bitrate, 1000);
    EXPECT_EQ(x->i_keyint_max, 25);
    EXPECT_EQ(x->b_repeat_headers, 1);
    EXPECT_EQ(x->b_annexb, 1);
    if (c.optionMode == 1) {
      EXPECT_EQ(x->i_sync_lookahead, 0);
      EXPECT_EQ(x->rc.b_mb_tree, 0);
      EXPECT_LE(x->i_threads, kX264MaxSliceThreads);
      EXPECT_EQ(x->i_deblocking_filter_alphac0, 0);  // x264's default deblocking
    } else {
      EXPECT_EQ(x->i_deblocking_filter_alphac0, -1);
      EXPECT_EQ(x->i_deblocking_filter_beta, -1);
      EXPECT_FLOAT_EQ(x->analyse.f_psy_trellis, 0.15f);
    }
  }
  X264EncParam odd{321, 240, 1, 10, 25, 1, 1000, 25};
  EXPECT_EQ(X264Enc_SetParam(block.data(), &odd), -1);
  EXPECT_EQ(X264Enc_SetParam(nullptr, &odd), -1);
}

TEST(VideoEncoder, FrameRateIsAFractionAndAtLeastTwo) {
  struct Case {
    float rate;
    uint32_t num, den;
  } cases[] = {{29.97f, 30000, 1001}, {23.976f, 24000, 1001}, {59.94f, 60000, 1001},
               {1.5f, 2, 1},          {25.0f, 25, 1},         {12.5f, 25, 2}};
  for (const Case& c : cases) {
    CVTVEncoder enc;
    TsqEncodeInput in = Input(128, 96, 1, 10, c.rate);
    std::vector<uint8_t> pic = Picture(128, 96, 0);
    ASSERT_EQ(enc.InputFrame(&in, pic.data(), static_cast<uint32_t>(pic.size())), TSQ_IE_OK);
    const x264_param_t* x = X264Enc_Params(enc.X264Block());
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->i_fps_num, c.num) << c.rate;
    EXPECT_EQ(x->i_fps_den, c.den) << c.rate;
  }
}

TEST(VideoEncoder, BFramesCarryTheirPicturesTimeStamps) {
  // Quality 55 codes with B frames: access units come out in coding order,
  // each with the time stamp and sequence number of its own picture.
  CVTVEncoder enc;
  std::vector<Unit> units;
  const uint32_t n = 40;
  for (uint32_t i = 0; i < n; ++i) {
    TsqEncodeInput in = Input(160, 96, 0, 55);
    in.timeStamp = i * 40;
    in.sequence = i;
    std::vector<uint8_t> pic = Picture(160, 96, i);
    ASSERT_EQ(enc.InputFrame(&in, pic.data(), static_cast<uint32_t>(pic.size())), TSQ_IE_OK);
    Collect(&enc, &units);
  }
  for (;;) {
    TsqResult r = enc.InputFrame(nullptr, nullptr, kTsqFlushLength);
    if (r != TSQ_IE_OK) {
      EXPECT_EQ(r, TSQ_IE_STREAM);
      break;
    }
    size_t before = units.size();
    Collect(&enc, &units);
    EXPECT_LE(units.size(), before + 1);
    const uint8_t* data;
    uint32_t len;
    TsqEncodeOutput out{};
    EXPECT_EQ(enc.GetOutput(&out, &data, &len), TSQ_IE_NOT_READY);  // one unit per flush
  }
  ASSERT_EQ(units.size(), n);
  std::set<uint32_t> sequences;
  bool reordered = false, sawB = false;
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(units[i].timeStamp, units[i].sequence * 40);
    sequences.insert(units[i].sequence);
    if (units[i].sequence != i) reordered = true;
    if (units[i].type == TSQ_FRAME_B) sawB = true;
  }
  EXPECT_EQ(sequences.size(), n);
  EXPECT_TRUE(reordered);
  EXPECT_TRUE(sawB);
  EXPECT_EQ(units[0].type, TSQ_FRAME_I);
  EXPECT_EQ(units[0].nals.at(0), 7);  // SPS, PPS in front of every key frame
  EXPECT_EQ(units[0].nals.at(1), 8);
}

TEST(VideoEncoder, LowDelayCodesEveryPictureAtOnceInFewUnits) {
  CVTVEncoder enc;
  std::vector<Unit> units;
  for (uint32_t i = 0; i < 30; ++i) {
    TsqEncodeInput in = Input(640, 360, 1, 60);
    in.timeStamp = i * 40;
    in.sequence = i;
    std::vector<uint8_t> pic = Picture(640, 360, i);
    ASSERT_EQ(enc.InputFrame(&in, pic.data(), static_cast<uint32_t>(pic.size())), TSQ_IE_OK);
    ASSERT_TRUE(Collect(&enc, &units)) << i;
    EXPECT_EQ(units.back().sequence, i);
    EXPECT_NE(units.back().type, TSQ_FRAME_B);
    // Stream muxers keep 16 NAL units of a frame.
    EXPECT_LE(units.back().nals.size(), 16u);
  }
  EXPECT_EQ(units[0].type, TSQ_FRAME_I);
  EXPECT_EQ(units[25].type, TSQ_FRAME_I);  // key interval 25
  // Nothing is held back.
  EXPECT_EQ(enc.InputFrame(nullptr, nullptr, kTsqFlushLength), TSQ_IE_STREAM);
}

TEST(VideoEncoder, NewTargetSizeReopensWithAKeyFrame) {
  CVTVEncoder enc;
  std::vector<Unit> units;
  for (uint32_t i = 0; i < 6; ++i) {
    const uint32_t w = i < 3 ? 192 : 256, h = i < 3 ? 128 : 144;
    TsqEncodeInput in = Input(w, h, 1, 10);
    in.sequence = i;
    std::vector<uint8_t> pic = Picture(w, h, i);
    ASSERT_EQ(enc.InputFrame(&in, pic.data(), static_cast<uint32_t>(pic.size())), TSQ_IE_OK);
    ASSERT_TRUE(Collect(&enc, &units));
  }
  EXPECT_EQ(units[2].type, TSQ_FRAME_P);
  EXPECT_EQ(units[3].type, TSQ_FRAME_I);
  EXPECT_EQ(units[3].nals.at(0), 7);
  EXPECT_EQ(X264Enc_Params(enc.X264Block())->i_width, 256);
}

TEST(VideoEncoder, NothingPendingAndRefusedModes) {
  CVTVEncoder enc;
  EXPECT_EQ(enc.InputFrame(nullptr, nullptr, kTsqFlushLength), TSQ_IE_STREAM);  // never opened
  TsqEncodeOutput out{};
  const uint8_t* data = reinterpret_cast<const uint8_t*>(&out);
  uint32_t len = 1;
  EXPECT_EQ(enc.GetOutput(&out, &data, &len), TSQ_IE_NOT_READY);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0u);

  std::vector<uint8_t> pic = Picture(128, 96, 0);
  TsqEncodeInput in = Input(128, 96, 1, 10);
  in.video.mode = 1;
  EXPECT_EQ(enc.InputFrame(&in, pic.data(), static_cast<uint32_t>(pic.size())), TSQ_IE_UNSUPPORTED);
  in.video.mode = 0;  // the own encoder is not installed
  EXPECT_EQ(enc.InputFrame(&in, pic.data(), static_cast<uint32_t>(pic.size())), TSQ_IE_UNSUPPORTED);
  in.video.mode = 2;
  in.video.codec = TSQ_VIDEO_MPEG4;
  EXPECT_EQ(enc.InputFrame(&in, pic.data(), static_cast<uint32_t>(pic.size())), TSQ_IE_BAD_ARG);
}

// A stand-in for the own H.264 encoder that records what it is given.
struct OwnEncoderRecord {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> param;
  std::vector<uint8_t> y, cb, cr;  // the last picture, padded size
  std::vector<uint32_t> requests;
  uint32_t capacity = 0;
};
OwnEncoderRecord* g_own = nullptr;
alignas(64) uint8_t g_ownState[64];

int32_t FakeGetMemSize(TsqAvcEncSetup* s) {
  s->memorySize = 4096;
  return 1;
}
int32_t FakeCreate(TsqAvcEncSetup* s, void** handle) {
  g_own->width = s->width;
  g_own->height = s->height;
  const uint32_t* p = static_cast<const uint32_t*>(s->param);
  g_own->param.assign(p, p + 15);
  *handle = g_ownState;
  return 1;
}
int32_t FakeEncode(void*, TsqAvcEncFrameIo* io) {
  const uint32_t pw = (g_own->width + 15) & ~15u, ph = (g_own->height + 15) & ~15u;
  const TsqAvcEncPicture& pic = io->pictures[0];
  g_own->y.assign(pic.luma, pic.luma + size_t(pw) * ph);
  g_own->cb.assign(pic.cb, pic.cb + size_t(pw / 2) * (ph / 2));
  g_own->cr.assign(pic.cr, pic.cr + size_t(pw / 2) * (ph / 2));
  g_own->requests.push_back(io->result[31]);
  g_own->capacity = io->capacity;
  const uint8_t unit[] = {0, 0, 0, 1, 0x65, 0x88};
  std::memcpy(io->output, unit, sizeof unit);
  io->bytesWritten = sizeof unit;
  return 1;
}

TEST(VideoEncoder, OwnEncoderGetsWholeMacroblocks) {
  OwnEncoderRecord record;
  g_own = &record;
  const TsqAvcEncApi api{FakeGetMemSize, FakeCreate, FakeEncode};
  CVTVEncoder::SetOwnEncoder(&api);
  const uint32_t w = 360, h = 200;  // neither a multiple of 16
  CVTVEncoder enc;
  for (uint32_t i = 0; i < 31; ++i) {
    TsqEncodeInput in = Input(w, h, 1, 10, 30.0f);
    in.video.mode = 0;
    std::vector<uint8_t> pic(size_t(w) * h * 3 / 2);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) pic[size_t(y) * w + x] = static_cast<uint8_t>(x ^ y);
    // YV12: V plane first, then U.
    std::fill(pic.begin() + w * h, pic.begin() + w * h * 5 / 4, 200);
    std::fill(pic.begin() + w * h * 5 / 4, pic.end(), 50);
    pic[w * h + (w / 2) * (h / 2) - 1] = 201;  // last V sample
    ASSERT_EQ(enc.InputFrame(&in, pic.data(), static_cast<uint32_t>(pic.size())), TSQ_IE_OK);
    TsqEncodeOutput out{};
    const uint8_t* data;
    uint32_t len;
    ASSERT_EQ(enc.GetOutput(&out, &data, &len), TSQ_IE_OK);
    EXPECT_EQ(out.frameType, i % 30 == 0 ? TSQ_FRAME_I : TSQ_FRAME_P) << i;
    EXPECT_EQ(len, 6u);
  }
  CVTVEncoder::SetOwnEncoder(nullptr);
  g_own = nullptr;

  EXPECT_EQ(record.width, w);
  EXPECT_EQ(record.height, h);
  const std::vector<uint32_t> words = {0, 1, 1024000, 30, 0x41F00000, 30, 0, 0, 0, 128, 128, 0, 5, 0, 1};
  EXPECT_EQ(record.param, words);
  EXPECT_EQ(record.capacity, 2097152u);
  const uint32_t pw = 368, ph = 208;
  // Edges repeat into the padding.
  EXPECT_EQ(record.y[0], 0);
  EXPECT_EQ(record.y[pw - 1], static_cast<uint8_t>((w - 1) ^ 0));
  EXPECT_EQ(record.y[size_t(ph - 1) * pw + 5], static_cast<uint8_t>(5 ^ (h - 1)));
  EXPECT_EQ(record.y[size_t(ph) * pw - 1], static_cast<uint8_t>((w - 1) ^ (h - 1)));
  // Cb is the U plane, Cr the V plane.
  EXPECT_EQ(record.cb[0], 50);
  EXPECT_EQ(record.cr[0], 200);
  EXPECT_EQ(record.cr[size_t(ph / 2) * (pw / 2) - 1], 201);
  EXPECT_EQ(record.requests.size(), 31u);
}

// The own encoder whose first call fails (its output would not fit), then
// codes as it should.
uint32_t g_ownCalls = 0;
int32_t FailFirstEncode(void* handle, TsqAvcEncFrameIo* io) {
  if (g_ownCalls++ == 0) {
    io->bytesWritten = 0;
    return 0;
  }
  return CVTVEncoder::BuiltInOwnEncoder()->encodeFrame(handle, io);
}

TEST(VideoEncoder, OwnEncoderFailureIsReportedAndTheNextPictureIsAKeyFrame) {
  const TsqAvcEncApi* builtIn = CVTVEncoder::BuiltInOwnEncoder();
  const TsqAvcEncApi api{builtIn->getMemSize, builtIn->create, FailFirstEncode};
  CVTVEncoder::SetOwnEncoder(&api);
  g_ownCalls = 0;
  const uint32_t w = 176, h = 144;
  std::vector<uint8_t> pic(size_t(w) * h * 3 / 2, 128);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) pic[size_t(y) * w + x] = static_cast<uint8_t>(x * 3 + y);
  CVTVEncoder enc;
  const uint32_t expected[] = {0, TSQ_FRAME_I, TSQ_FRAME_P, TSQ_FRAME_P};
  for (uint32_t i = 0; i < 4; ++i) {
    TsqEncodeInput in = Input(w, h, 1, 10);
    in.video.mode = 0;
    const TsqResult r = enc.InputFrame(&in, pic.data(), static_cast<uint32_t>(pic.size()));
    TsqEncodeOutput out{};
    const uint8_t* data;
    uint32_t len;
    if (i == 0) {
      EXPECT_EQ(r, TSQ_IE_PROCESS);
      EXPECT_EQ(enc.GetOutput(&out, &data, &len), TSQ_IE_NOT_READY);
      continue;
    }
    ASSERT_EQ(r, TSQ_IE_OK) << i;
    ASSERT_EQ(enc.GetOutput(&out, &data, &len), TSQ_IE_OK) << i;
    EXPECT_EQ(out.frameType, expected[i]) << i;
    const std::vector<int> types = NalTypes(data, len);
    const bool idr = std::find(types.begin(), types.end(), 5) != types.end();
    EXPECT_EQ(idr, expected[i] == TSQ_FRAME_I) << i;
  }
  CVTVEncoder::SetOwnEncoder(nullptr);
}

// The own encoder through the wrapper signals the level its picture size,
// rate and bit rate need, as ffprobe reads it: the bit rates are those the
// session gives a target without one (and 1 Mbit/s at CIF).
TEST(VideoEncoder, OwnEncoderSignalsTheLevelOfItsStream) {
  CVTVEncoder::SetOwnEncoder(CVTVEncoder::BuiltInOwnEncoder());
  struct Case {
    uint32_t w, h, kbits;
    const char* level;
  };
  const Case cases[] = {
      {352, 288, 1024, "20"}, {352, 288, 512, "13"}, {1280, 720, 2048, "31"}, {1920, 1080, 3072, "41"}};
  studio_test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.kbits) + " kbit/s");
    CVTVEncoder enc;
    std::vector<uint8_t> stream;
    for (uint32_t i = 0; i < 2; ++i) {
      TsqEncodeInput in = Input(c.w, c.h, 1, 60);
      in.video.mode = 0;
      in.video.bitrate = c.kbits;
      const std::vector<uint8_t> pic = Picture(c.w, c.h, i);
      ASSERT_EQ(enc.InputFrame(&in, pic.data(), static_cast<uint32_t>(pic.size())), TSQ_IE_OK);
      TsqEncodeOutput out{};
      const uint8_t* data;
      uint32_t len;
      ASSERT_EQ(enc.GetOutput(&out, &data, &len), TSQ_IE_OK);
      stream.insert(stream.end(), data, data + len);
    }
    const std::string path = dir.File("level.264");
    ASSERT_TRUE(studio_test::WriteBytes(path, stream));
    std::string out;
    ASSERT_EQ(studio_test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=level,width,height", "-of", "csv=p=0", path},
                                      &out),
              0);
    EXPECT_EQ(out, std::to_string(c.w) + "," + std::to_string(c.h) + "," + c.level + "\n");
  }
  CVTVEncoder::SetOwnEncoder(nullptr);
}

}  // namespace
