// grvdec --grv decodes media-set clips through Gorvel's exported functions:
// it must end with exit status 0 and print, in order, every picture's MD5 as
// ffmpeg's framemd5 has it, the final picture marked "last", and sound blocks
// that add up to ffmpeg's decoded sound. grvdec --hevc decodes H.265 byte
// streams to ffmpeg's (cropped) pictures, with the vector kernels and with the
// plain ones, with one decoding thread and with frame workers.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio_test.h"

namespace {

struct GrvRun {
  std::vector<std::string> pictures;       // MD5s in callback order
  std::vector<size_t> soundBytes;
  std::string lastPictureLine;
};

GrvRun ParseGrvOutput(const std::string& out) {
  GrvRun run;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind, time, a, b, c, md5;
    words >> kind;
    if (kind == "picture" && words >> time >> a >> b >> md5) {
      run.pictures.push_back(md5);
      run.lastPictureLine = line;
    } else if (kind == "sound" && words >> time >> a >> b >> c >> md5) {
      run.soundBytes.push_back(std::stoul(c));
    }
  }
  return run;
}

// The MD5 column of ffmpeg's framemd5 output.
std::vector<std::string> FrameMd5Column(const std::string& path) {
  const studio_test::Bytes text = studio_test::ReadBytes(path);
  std::istringstream lines(std::string(text.begin(), text.end()));
  std::vector<std::string> md5s;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') md5s.push_back(line.substr(line.find_last_of(", ") + 1));
  }
  return md5s;
}

class GrvdecGrvTest : public testing::TestWithParam<const char*> {};

TEST_P(GrvdecGrvTest, PicturesMatchFfmpegAndEverySoundSampleArrives) {
  const std::string clip = studio_test::MediaPath(std::string("session/") + GetParam());
  std::string out, err;
  ASSERT_EQ(studio_test::RunProgram({GRVDEC_PATH, "--grv", "--audio", clip}, &out, &err), 0) << err;
  const GrvRun run = ParseGrvOutput(out);

  const std::vector<std::string> pictures = FrameMd5Column(clip + ".framemd5");
  ASSERT_FALSE(pictures.empty()) << "no reference decoding of " << clip;
  EXPECT_EQ(run.pictures, pictures);
  EXPECT_NE(run.lastPictureLine.find(" last"), std::string::npos) << run.lastPictureLine;

  // The sound is compared sample by sample (within rounding) by the session's
  // own tests; here every sample of ffmpeg's decoding arrives, in blocks.
  const studio_test::Bytes pcm = studio_test::ReadBytes(clip + ".pcm");
  ASSERT_FALSE(pcm.empty()) << "no reference sound for " << clip;
  size_t bytes = 0;
  for (size_t block : run.soundBytes) bytes += block;
  EXPECT_EQ(bytes, pcm.size());
}

// All intra, with P and B pictures, with a pyramid of B pictures and cropped.
INSTANTIATE_TEST_SUITE_P(Clips, GrvdecGrvTest,
                         testing::Values("intra_25fps.mp4", "ipb_key12.mp4", "cavlc_pyramid.mp4", "faststart_crop.mp4"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

// A run that decodes nothing fails: a stream the session refuses at open
// (exit status 2), and a range with no picture in it (exit status 1).
TEST(GrvdecGrv, NothingDecodedIsAFailure) {
  std::string out, err;
  const std::string refused = studio_test::MediaPath("hevc10/refused/mpeg2_4095.mpg");
  EXPECT_EQ(studio_test::RunProgram({GRVDEC_PATH, "--grv", "--audio", refused}, &out, &err), 2) << err;
  EXPECT_EQ(out.find("picture "), std::string::npos);
  EXPECT_NE(out.find("(not decoded)"), std::string::npos) << out;
  const std::string clip = studio_test::MediaPath("session/ipb_key12.mp4");
  EXPECT_EQ(studio_test::RunProgram({GRVDEC_PATH, "--grv", "--start", "100000", clip}, &out, &err), 1) << err;
  EXPECT_EQ(studio_test::RunProgram({GRVDEC_PATH, "--grv", studio_test::MediaPath("hevc10/main10.mp4")}, &out, &err), 0)
      << err;
  EXPECT_EQ(ParseGrvOutput(out).pictures.size(), 30u);
}

// Streams of the loop filter set, and streams whose conformance window crops
// the coded picture (ffmpeg's MD5 covers the cropped picture).
TEST(GrvdecHevc, EveryPictureMatchesFfmpeg) {
  std::vector<std::string> files = studio_test::MediaFiles("hevc_loop", ".hevc");
  ASSERT_FALSE(files.empty());
  const std::vector<std::string> cropped = studio_test::MediaFiles("hevc_crop", ".hevc");
  ASSERT_FALSE(cropped.empty());
  files.insert(files.end(), cropped.begin(), cropped.end());
  for (const std::string& path : files) {
    const std::vector<std::string> want = FrameMd5Column(path + ".framemd5");
    ASSERT_FALSE(want.empty()) << path;
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--threads", "1"}, {"--threads", "4"}, {"--threads", "2", "--plain"}}) {
      std::vector<std::string> args = {GRVDEC_PATH, "--hevc"};
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back(path);
      std::string out, err;
      ASSERT_EQ(studio_test::RunProgram(args, &out, &err), 0) << path << ": " << err;
      std::istringstream lines(out);
      std::vector<std::string> got;
      for (std::string line; std::getline(lines, line);) got.push_back(line);
      EXPECT_EQ(got, want) << path << " " << extra[1] << (extra.size() > 2 ? " plain" : "");
    }
  }
}

}  // namespace
