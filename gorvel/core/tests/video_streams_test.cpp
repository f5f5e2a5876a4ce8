// The video file session over streams of the media set's hevc10/ folder:
// H.265 of 10 bits leaves as 8-bit pictures that are ffmpeg's 10-bit decoding
// rounded; streams the decoders do not take are refused at open (and marked
// by the probe) instead of ending without pictures; every delivered picture
// carries its own type, as ffprobe reports it; H.264 files that start a new
// sequence in mid-stream decode whole at each sequence's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/tests/session_receiver.h"
#include "gorvel.h"
#include "studio_test.h"

namespace {

using studio_test::MediaPath;
using studio_test::ReadBytes;

struct Delivered : gorvel_sessions::SessionReceiver<Delivered> {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint32_t> widths, heights;
  std::string types;  // one letter per picture

  void Take(const GRV_FRAME_INFOR& info, void* data, int length) {
    if (info.kind != GRV_FRAME_YUV420) return;
    const auto* p = static_cast<const uint8_t*>(data);
    pictures.emplace_back(p, p + length);
    widths.push_back(info.width);
    heights.push_back(info.height);
    types += info.frameType == GRV_PICTURE_I ? 'I' : info.frameType == GRV_PICTURE_P ? 'P'
             : info.frameType == GRV_PICTURE_B ? 'B' : '?';
  }
};

// A whole run of the session over the file.
void RunWhole(const std::string& path, Delivered* d) {
  GRV_INPUT_PARAM p = d->Input(path, 0, 0xFFFFFFFF);
  p.audio = 1;
  gorvel_sessions::RunToEnd(p, d, std::chrono::seconds(300));
}

std::string ReadTypes(const std::string& path) {
  std::ifstream in(path);
  std::string types, line;
  while (std::getline(in, line)) {
    if (!line.empty()) types += line[0];
  }
  return types;
}

// Whole pictures and pictures cut to the stream's conformance window.
TEST(TenBitHevc, PicturesAreTheOutsideDecodingRoundedToEightBits) {
  struct Clip {
    const char* name;
    size_t width, height, pictures;
  };
  for (const Clip& clip : {Clip{"hevc10/main10.mp4", 320, 240, 30}, Clip{"hevc10/crop10.mp4", 200, 150, 20}}) {
    SCOPED_TRACE(clip.name);
    const std::string path = MediaPath(clip.name);
    Delivered d;
    RunWhole(path, &d);
    const size_t samples = clip.width * clip.height * 3 / 2, count = clip.pictures;
    const studio_test::Bytes ten = ReadBytes(path + ".yuv10");
    const studio_test::Bytes eight = ReadBytes(path + ".yuv");
    ASSERT_EQ(ten.size(), count * samples * 2);
    ASSERT_EQ(eight.size(), count * samples);
    ASSERT_EQ(d.pictures.size(), count);
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      EXPECT_EQ(d.widths[i], clip.width);
      EXPECT_EQ(d.heights[i], clip.height);
      ASSERT_EQ(d.pictures[i].size(), samples);
      // Each 10-bit sample to the nearest 8-bit value, halves up.
      std::vector<uint8_t> rounded(samples);
      for (size_t k = 0; k < samples; ++k) {
        const uint32_t v = ten[(i * samples + k) * 2] | (uint32_t{ten[(i * samples + k) * 2 + 1]} << 8);
        rounded[k] = static_cast<uint8_t>(std::min<uint32_t>((v + 2) >> 2, 255));
      }
      EXPECT_TRUE(d.pictures[i] == rounded);
      // ffmpeg's own conversion to 8 bits dithers: close, not equal (every
      // sample within 1, above 50 dB).
      const uint8_t* ffmpeg8 = eight.data() + i * samples;
      EXPECT_GT(studio_test::Psnr(d.pictures[i].data(), ffmpeg8, samples), 50.0);
      size_t apart = 0;
      for (size_t k = 0; k < samples; ++k) apart += std::abs(d.pictures[i][k] - ffmpeg8[k]) > 1;
      EXPECT_EQ(apart, 0u);
    }
  }
}

// Files that start a new H.264 sequence at an IDR picture in mid-stream,
// one of another size and one with more reference frames: every picture is
// ffmpeg's, and each leaves at its own sequence's size.
TEST(NewSequences, InMidStreamDecodeWholeAtTheirOwnSizes) {
  struct Clip {
    const char* name;
    size_t pictures, firstPart;
    uint32_t width[2], height[2];
  };
  for (const Clip& clip : {Clip{"h264limits/joined_sizes", 48, 24, {128, 352}, {96, 288}},
                           Clip{"h264limits/joined_refs", 96, 48, {176, 176}, {144, 144}}}) {
    SCOPED_TRACE(clip.name);
    const std::string base = MediaPath(clip.name);
    const std::vector<std::string> reference = studio_test::FrameMd5Sums(base + ".264.framemd5");
    ASSERT_EQ(reference.size(), clip.pictures);
    Delivered d;
    RunWhole(base + ".mp4", &d);
    ASSERT_EQ(d.pictures.size(), clip.pictures);
    for (size_t i = 0; i < clip.pictures; ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      const int part = i < clip.firstPart ? 0 : 1;
      EXPECT_EQ(d.widths[i], clip.width[part]);
      EXPECT_EQ(d.heights[i], clip.height[part]);
      EXPECT_EQ(studio_test::Md5Hex(d.pictures[i].data(), d.pictures[i].size()), reference[i]);
    }
  }
}

// Every file of refused/index.txt.
std::vector<std::string> RefusedFiles() {
  std::vector<std::string> files;
  std::ifstream in(MediaPath("hevc10/refused/index.txt"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) files.push_back(line);
  }
  return files;
}

TEST(UndecodedStreams, AreRefusedAtOpenAndMarkedByTheProbe) {
  const std::vector<std::string> files = RefusedFiles();
  ASSERT_EQ(files.size(), 12u);
  GRV_HANDLE probe = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  ASSERT_NE(probe, nullptr);
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const std::string path = MediaPath("hevc10/refused/" + name);
    Delivered d;
    GRV_INPUT_PARAM p = d.Input(path, 0, 0xFFFFFFFF);
    p.audio = 1;
    GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GRV_InputParam(h, &p), GRV_ERR_FAILED);
    GRV_DestroyHandle(h);
    // Nothing ran: no frame and no end call.
    EXPECT_TRUE(d.pictures.empty());
    EXPECT_EQ(d.ends, 0);
    // A probe that describes the file says that its video is not decoded.
    GRV_MEDIA_INFOR info;
    std::memset(&info, 0, sizeof info);
    if (GRV_GetSourceMediaInfor(probe, path.c_str(), &info) == GRV_OK) {
      ASSERT_EQ(info.videoCount, 1u);
      EXPECT_TRUE(info.video[0].reserved1 & GRV_VIDEO_NOT_DECODED);
    }
  }
  // An MP4 file of movie fragments is no file the readers take: the probe
  // and the session refuse it.
  {
    const std::string path = MediaPath("hevc10/refused/fragmented.mp4");
    GRV_MEDIA_INFOR info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(GRV_GetSourceMediaInfor(probe, path.c_str(), &info), GRV_ERR_FAILED);
    Delivered d;
    GRV_INPUT_PARAM p = d.Input(path, 0, 0xFFFFFFFF);
    GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GRV_InputParam(h, &p), GRV_ERR_FILE);
    GRV_DestroyHandle(h);
    EXPECT_EQ(d.ends, 0);
  }
  // Streams that are decoded are not marked.
  for (const char* name : {"hevc10/main10.mp4", "hevc10/types/m4v_ipb.mp4", "hevc10/types/ps_ipb.mpg",
                           "session/ipb_key12.mp4"}) {
    SCOPED_TRACE(name);
    GRV_MEDIA_INFOR info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(GRV_GetSourceMediaInfor(probe, MediaPath(name).c_str(), &info), GRV_OK);
    EXPECT_EQ(info.video[0].reserved1 & GRV_VIDEO_NOT_DECODED, 0);
  }
  GRV_DestroyHandle(probe);
}

// Display order differs from decoding order (B pictures) in every clip: the
// type of each picture delivered is the one ffprobe gives that picture.
TEST(PictureTypes, AreThoseOfThePicturesDelivered) {
  for (const char* name :
       {"hevc10/main10.mp4", "hevc10/types/ps_ipb.mpg", "hevc10/types/m4v_ipb.mp4", "hevc10/types/m4v_ipb.avi"}) {
    SCOPED_TRACE(name);
    const std::string path = MediaPath(name);
    const std::string want = ReadTypes(path + ".types");
    ASSERT_GE(want.size(), 30u);
    ASSERT_NE(want.find('B'), std::string::npos);
    Delivered d;
    RunWhole(path, &d);
    EXPECT_EQ(d.types, want);
  }
}

}  // namespace
