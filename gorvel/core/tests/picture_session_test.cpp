// The picture session through the exported interface: still pictures against
// the JPEG decoder's own picture, and pan/zoom clips against a reference built
// here from the clip rules (frame count, times, crop windows, each window
// scaled back to the full picture).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/jpeg_decode.h"
#include "core/tests/captured_session.h"
#include "core/video_decoder.h"
#include "formats/chroma_planes.h"
#include "gorvel.h"
#include "mproc.h"
#include "studio_test.h"

namespace {

const std::string kMedia = STUDIO_MEDIA_DIR;

struct Frame {
  bool hasInfo;
  GRV_FRAME_INFOR info;
  std::vector<uint8_t> bytes;
};

struct Collector {
  std::mutex lock;
  std::vector<Frame> frames;
  static int Call(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
    Collector* c = static_cast<Collector*>(user);
    std::lock_guard<std::mutex> g(c->lock);
    Frame f{info != nullptr, info ? *info : GRV_FRAME_INFOR{}, {}};
    if (*data) f.bytes.assign(static_cast<uint8_t*>(*data), static_cast<uint8_t*>(*data) + *length);
    // Kept in Y, U, V order, the decoder's own and ffmpeg's: the session
    // hands pictures out Y, V, U.
    if (info && info->kind == GRV_FRAME_YUV420 &&
        formats::LumaBytes420(info->width, info->height) + 2 * formats::ChromaBytes420(info->width, info->height) <=
            f.bytes.size()) {
      formats::SwapChromaPlanes420(f.bytes.data(), info->width, info->height);
    }
    c->frames.push_back(std::move(f));
    return 0;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return frames.size();
  }
};

// The MJPEG decoder's picture of a file, straight through the facade, at
// 1 / 2^shift of its size.
std::vector<uint8_t> Decode(const std::string& path, int* w, int* h, int shift = 0) {
  const std::vector<uint8_t> file = studio_test::ReadBytes(path);
  CodecHandle* dec = nullptr;
  EXPECT_EQ(VDEC_Create(VDEC_CODEC_MJPEG, &dec), VDEC_OK);
  VDEC_STREAM_INFO info{};
  EXPECT_EQ(VDEC_GetStreamInfo(dec, file.data(), static_cast<int32_t>(file.size()), &info), VDEC_OK);
  VDEC_OPEN_PARAM open{info.width, info.height, 0, shift};
  EXPECT_EQ(VDEC_Open(dec, &open, 1, nullptr, nullptr), VDEC_OK);
  info.width = (info.width + (1 << shift) - 1) >> shift;
  info.height = (info.height + (1 << shift) - 1) >> shift;
  std::vector<uint8_t> pic(static_cast<size_t>(info.width) * info.height * 3 / 2);
  VDEC_DECODE_INPUT in{GRV_PICTURE_I, 0, file.data(), pic.data(), static_cast<int32_t>(file.size()),
                       static_cast<int32_t>(pic.size())};
  DECODE_OUTPUT_INFO out{};
  int32_t n = 0;
  EXPECT_GE(VDEC_Decode(dec, &in, &out, &n), 0);
  EXPECT_EQ(n, 1);
  VDEC_Destroy(dec);
  // An odd side comes out one smaller.
  *w = out.croppedWidth ? out.croppedWidth : info.width;
  *h = out.croppedHeight ? out.croppedHeight : info.height;
  pic.resize(static_cast<size_t>(*w) * *h * 3 / 2);
  return pic;
}

struct Session {
  GRV_HANDLE h = GRV_CreateHandle(3);
  ~Session() { GRV_DestroyHandle(h); }
  int Run(const std::string& path, uint32_t motion, uint32_t start, uint32_t end, Collector* c) {
    GRV_INPUT_PARAM p{};
    p.path = path.c_str();
    p.start = start;
    p.end = end;
    p.callback = c ? Collector::Call : nullptr;
    p.user = c;
    p.motion = motion;
    return GRV_InputParam(h, &p);
  }
  // Waits for a clip's last frame (or a failure call).
  static void Wait(Collector* c, size_t frames) {
    EXPECT_TRUE(studio_test::WaitUntil([c, frames] { return c->Count() >= frames; }, std::chrono::seconds(30)));
  }
};

TEST(PictureSession, StillPictureIsTheDecodersPicture) {
  for (const char* name : {"seq_420_q75", "prog_420", "seq_422_q85", "prog_grey", "odd_101x75",
                           "photo_exif_4000x3000"}) {
    const std::string path = kMedia + "/jpeg/" + name + ".jpg";
    int w = 0, h = 0;
    const std::vector<uint8_t> want = Decode(path, &w, &h);
    Session s;
    Collector c;
    ASSERT_EQ(s.Run(path, 0, 0, 0, &c), GRV_OK) << name;
    ASSERT_EQ(c.frames.size(), 1u) << name;  // delivered on this thread, no end call
    const Frame& f = c.frames[0];
    ASSERT_TRUE(f.hasInfo);
    EXPECT_EQ(f.info.kind, static_cast<uint32_t>(GRV_FRAME_YUV420));
    EXPECT_EQ(f.info.time, 0u);
    EXPECT_EQ(f.info.last, 1u);
    EXPECT_EQ(f.info.frameType, 1u);
    EXPECT_EQ(f.info.width, w);
    EXPECT_EQ(f.info.height, h);
    EXPECT_TRUE(f.bytes == want) << name;
    // Again on the same handle (the open decoder is reused).
    ASSERT_EQ(s.Run(path, 0, 0, 0, &c), GRV_OK);
    EXPECT_TRUE(c.frames.size() == 2 && c.frames[1].bytes == want);
  }
}

// A camera held turned stores its photo turned or mirrored and records how
// to show it (the Exif orientation tag, 1 to 8): the session delivers every
// one of them upright at the shown size, as ffmpeg's decoding shown the way
// the tag asks, and the probe reports that size.
TEST(PictureSession, PhotosLeaveAsTheirRecordedOrientationShowsThem) {
  constexpr int W = 320, H = 192;  // the photos' upright size
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    const std::string path = kMedia + "/oriented/o" + std::to_string(o) + ".jpg";
    const std::vector<uint8_t> reference = studio_test::ReadBytes(kMedia + "/oriented/o" + std::to_string(o) + ".yuv");
    ASSERT_EQ(reference.size(), static_cast<size_t>(W) * H * 3 / 2);
    Session s;
    Collector c;
    ASSERT_EQ(s.Run(path, 0, 0, 0, &c), GRV_OK);
    ASSERT_EQ(c.frames.size(), 1u);
    const Frame& f = c.frames[0];
    ASSERT_TRUE(f.hasInfo);
    EXPECT_EQ(f.info.width, W);
    EXPECT_EQ(f.info.height, H);
    ASSERT_EQ(f.bytes.size(), reference.size());
    const size_t luma = static_cast<size_t>(W) * H;
    // A picture turned or mirrored the wrong way scores near 10 dB.
    EXPECT_GE(studio_test::Psnr(f.bytes.data(), reference.data(), luma), 40.0);
    EXPECT_GE(studio_test::Psnr(f.bytes.data() + luma, reference.data() + luma, luma / 2), 40.0);
    GRV_MEDIA_INFOR info{};
    ASSERT_EQ(GRV_GetSourceMediaInfor(s.h, path.c_str(), &info), GRV_OK);
    ASSERT_EQ(info.videoCount, 1u);
    EXPECT_EQ(info.video[0].width, static_cast<uint32_t>(W));
    EXPECT_EQ(info.video[0].height, static_cast<uint32_t>(H));
  }
}

// A cover lets a picture be decoded at the smallest scale that divides its
// sides into even numbers (and that its layout takes) and still covers the
// cover; the frame is the decoder's picture at that scale. One handle goes
// through the table, so a smaller picture follows a larger one.
TEST(PictureSession, CoverPicksTheDecodeScale) {
  struct Case {
    const char* name;
    uint32_t coverW, coverH;
    int shift;
  } cases[] = {
      {"photo_exif_4000x3000", 0, 0, 0},
      {"photo_exif_4000x3000", 1928, 1088, 1},  // the time-lapse maker's cover
      {"photo_exif_4000x3000", 2001, 1, 0},     // 1/2 is 2000 wide
      {"photo_exif_4000x3000", 1, 1, 2},        // 3000 / 8 is not even
      {"seq_420_q75", 1, 1, 3},                 // 320 x 240 to 40 x 30
      {"seq_444_q100", 1, 1, 2},                // 4:4:4 stops at 1/4
      {"prog_422_rst", 1, 1, 2},
      {"odd_101x75", 1, 1, 0},                  // odd sides decode whole
      {"photo_exif_4000x3000", 0, 0, 0},
  };
  Session s;
  for (const Case& t : cases) {
    const std::string path = kMedia + "/jpeg/" + t.name + ".jpg";
    const std::string label = std::string(t.name) + " cover " + std::to_string(t.coverW) + "x" + std::to_string(t.coverH);
    int w = 0, h = 0;
    const std::vector<uint8_t> want = Decode(path, &w, &h, t.shift);
    ASSERT_EQ(GRV_SetPictureCover(s.h, t.coverW, t.coverH), GRV_OK) << label;
    Collector c;
    ASSERT_EQ(s.Run(path, 0, 0, 0, &c), GRV_OK) << label;
    ASSERT_EQ(c.frames.size(), 1u) << label;
    EXPECT_EQ(c.frames[0].info.width, w) << label;
    EXPECT_EQ(c.frames[0].info.height, h) << label;
    EXPECT_TRUE(c.frames[0].bytes == want) << label;
  }
  EXPECT_EQ(GRV_SetPictureCover(s.h, 1, 0), GRV_ERR_ARGUMENT);
  GRV_HANDLE video = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(GRV_SetPictureCover(video, 1, 1), GRV_ERR_NO_SESSION);
  GRV_DestroyHandle(video);
}

// Reference of the clip rules.
uint32_t E(uint32_t v) { return v < 2 ? 2 : (v % 2 == 0 ? v + 2 : v + 1); }

struct Window {
  int x, y, w, h;
};

Window RefWindow(uint32_t mode, uint32_t W, uint32_t H, uint32_t a, uint32_t n) {
  uint32_t w0 = 0, h0 = 0;
  const uint32_t w8 = static_cast<uint32_t>(0.8f * W), h8 = static_cast<uint32_t>(0.8f * H);
  const uint32_t w2 = static_cast<uint32_t>(0.2f * W), h2 = static_cast<uint32_t>(0.2f * H);
  if (mode == 1 || mode == 3) w0 = E(w8) - 2;
  if (mode == 2 || mode == 4) w0 = E(W) - E(w2);
  if (mode == 1 || mode == 2) h0 = E(h8) - 2;
  if (mode == 3 || mode == 4) h0 = E(H) - E(h2);
  uint32_t w, h;
  if (mode == 5) {
    w = E(static_cast<uint32_t>(W - 0.25f * W * a / n));
    h = E(static_cast<uint32_t>(H - 0.25f * H * a / n));
  } else {
    w = E(w0 + (W - w0) * a / n);
    h = E(h0 + (H - h0) * a / n);
  }
  w = std::min(w, W);
  h = std::min(h, H);
  Window win{0, 0, static_cast<int>(w), static_cast<int>(h)};
  if (mode == 2 || mode == 4) win.x = static_cast<int>(W - w);
  if (mode == 3 || mode == 4) win.y = static_cast<int>(H - h);
  if (mode == 5) {
    win.x = static_cast<int>((W - w) / 2);
    win.y = static_cast<int>((H - h) / 2);
  }
  return win;
}

std::vector<uint8_t> RefFrame(MPROC_CONTEXT* m, std::vector<uint8_t> pristine, int W, int H, Window win) {
  std::vector<uint8_t> out(pristine.size());
  MPROC_PICTURE s{pristine.data(), static_cast<int32_t>(pristine.size()), W, H, win.x, win.y, win.w, win.h, 0};
  MPROC_PICTURE t{out.data(), static_cast<int32_t>(out.size()), W, H, 0, 0, W, H, 0};
  EXPECT_EQ(MPROC_CropScale(m, &s, &t), MPROC_OK);
  return out;
}

TEST(PictureSession, ClipsFollowTheWindowRules) {
  struct Case {
    const char* file;
    uint32_t mode, start, end;
    int W, H;  // frame size after fitting
  } cases[] = {
      {"/jpeg/seq_420_q75.jpg", 1, 0, 400, 320, 240},
      {"/jpeg/seq_420_q75.jpg", 2, 0, 300, 320, 240},
      {"/jpeg/seq_420_q75.jpg", 3, 0, 300, 320, 240},
      {"/jpeg/seq_420_q75.jpg", 4, 150, 300, 320, 240},  // starts half way
      {"/jpeg/seq_420_q75.jpg", 5, 0, 2000, 320, 240},
      {"/jpeg/seq_420_q75.jpg", 9, 0, 200, 320, 240},    // unknown mode: from a tiny window
      {"/jpeg/photo_exif_4000x3000.jpg", 1, 0, 100, 1920, 1080},  // cropped to 16:9, scaled
      {"/mproc/wide_2400x1200.jpg", 5, 0, 100, 1920, 960},        // fitted keeping its shape
  };
  MPROC_CONTEXT* m = nullptr;
  ASSERT_EQ(MPROC_Create(&m), MPROC_OK);
  for (const Case& c : cases) {
    const std::string path = kMedia + c.file;
    int w = 0, h = 0;
    std::vector<uint8_t> pristine = Decode(path, &w, &h);
    MPROC_PICTURE p{pristine.data(), static_cast<int32_t>(pristine.size()), w, h, 0, 0, c.W, c.H, 0};
    if (w * 3 == h * 4 && w * h > 1920 * 1080) {
      ASSERT_EQ(MPROC_CropToAspect(m, 2, &p), MPROC_OK);
    }
    if (p.width != c.W || p.height != c.H) {
      ASSERT_EQ(MPROC_ScalePicture(m, &p), MPROC_OK);
    }
    pristine.resize(static_cast<size_t>(c.W) * c.H * 3 / 2);

    Session s;
    Collector col;
    ASSERT_EQ(s.Run(path, c.mode, c.start, c.end, &col), GRV_OK);
    const uint32_t n = c.end * 30 / 1000, first = n * c.start / c.end;
    Session::Wait(&col, n - first);
    ASSERT_EQ(col.Count(), n - first) << c.file << " mode " << c.mode;
    uint32_t t = c.start;
    for (uint32_t i = first; i < n; ++i) {
      const Frame& f = col.frames[i - first];
      t += (i >= 3 && i % 3 == 0) ? 34 : 33;
      ASSERT_TRUE(f.hasInfo);
      EXPECT_EQ(f.info.time, t);
      EXPECT_EQ(f.info.last, i == n - 1 ? 1u : 0u);
      EXPECT_EQ(f.info.width, c.W);
      EXPECT_EQ(f.info.height, c.H);
      const Window win = RefWindow(c.mode, c.W, c.H, i + 1, n);
      EXPECT_TRUE(f.bytes == RefFrame(m, pristine, c.W, c.H, win))
          << c.file << " mode " << c.mode << " frame " << i;
      if (i == n - 1 && c.mode >= 1 && c.mode <= 4) {
        EXPECT_EQ(win.w, c.W);  // ends on the full picture
      }
    }
  }
  MPROC_Destroy(m);
}

TEST(PictureSession, TimesOfALongClip) {
  // 2000 ms: 60 frames at 33, 66, 99, 133, 166, 199, 233 ...
  Session s;
  Collector c;
  ASSERT_EQ(s.Run(kMedia + "/jpeg/odd_17x9.jpg", 1, 0, 2000, &c), GRV_OK);
  Session::Wait(&c, 60);
  ASSERT_EQ(c.Count(), 60u);
  const uint32_t want[] = {33, 66, 99, 133, 166, 199, 233};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(c.frames[i].info.time, want[i]);
  EXPECT_EQ(c.frames[59].info.last, 1u);
  EXPECT_EQ(c.frames[58].info.last, 0u);
}

TEST(PictureSession, RefusesBadInput) {
  studio_test::TempDir dir;
  const std::string empty = dir.File("empty.jpg"), big = dir.File("big.jpg");
  std::ofstream(empty, std::ios::binary).close();
  {
    std::ofstream b(big, std::ios::binary);
    std::vector<char> zeros(10485761, 0);
    b.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  const std::string good = kMedia + "/jpeg/seq_420_q75.jpg";
  struct Case {
    std::string path;
    uint32_t motion, end;
    int want;
  } cases[] = {
      {dir.File("missing.jpg"), 0, 0, GRV_ERR_FILE},
      {empty, 0, 0, GRV_ERR_FILE},
      {big, 0, 0, GRV_ERR_RESOURCE},
      {kMedia + "/mproc/left_44k.raw", 0, 0, GRV_ERR_DECODER},  // not a JPEG
      {good, 1, 0, GRV_ERR_ARGUMENT},   // a clip with no frame
      {good, 3, 33, GRV_ERR_ARGUMENT},  // below one frame
  };
  for (const Case& c : cases) {
    Session s;
    Collector col;
    EXPECT_EQ(s.Run(c.path, c.motion, 0, c.end, &col), c.want) << c.path;
    EXPECT_EQ(col.Count(), 0u);
  }
}

TEST(PictureSession, PauseHoldsAndStopEnds) {
  gorvel_sessions::CapturedSession<CJPEGDecode, GRV_SESSION_PICTURE, NewPictureSession> capture;
  Session s;
  ASSERT_NE(s.h, nullptr);
  CJPEGDecode* session = capture.Last();
  Collector c;
  ASSERT_EQ(GRV_Pause(s.h, 1), GRV_OK);
  ASSERT_EQ(s.Run(kMedia + "/jpeg/seq_420_q75.jpg", 5, 0, 1000, &c), GRV_OK);
  // The clip's worker waits in its pause and makes no frame; pausing it again
  // wakes it, and it finds the session still paused and waits again.
  EXPECT_TRUE(studio_test::WaitUntil([session] { return session->PauseWaits() >= 1; }));
  for (uint32_t k = 2; k <= 4; ++k) {
    ASSERT_EQ(GRV_Pause(s.h, 1), GRV_OK);
    EXPECT_TRUE(studio_test::WaitUntil([&] { return session->PauseWaits() >= k; }));
  }
  EXPECT_EQ(c.Count(), 0u);
  ASSERT_EQ(GRV_Pause(s.h, 0), GRV_OK);
  Session::Wait(&c, 30);
  EXPECT_EQ(c.Count(), 30u);
  EXPECT_EQ(c.frames[0].info.time, 33u);  // the held frame comes first
  ASSERT_EQ(GRV_Stop(s.h), GRV_OK);
}

}  // namespace
