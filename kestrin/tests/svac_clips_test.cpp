// An SVAC clip (with MPEG audio sound, and without) in a program stream whose map names
// it: imported, put on the timeline and exported; the movie's pictures (as ffmpeg decodes them) are
// the decoder's own pictures of the clip within the export encoder's loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "container/tests/svac_stream_builder.h"
#include "export_wait.h"
#include "kestrin.h"
#include "studio_test.h"

using namespace studio_test;

namespace {

TEST(SvacClips, ProgramStreamClipBecomesAMovie) {
  TempDir dir;
  constexpr int W = 320, H = 240, kPictures = 50, kGop = 25;
  svac_stream::Sequence q;
  q.widthMbs = W / 16;
  q.heightMbs = H / 16;
  q.frameRate = 25;
  // Sound as ffmpeg codes it.
  const std::string sound = dir.File("sound.mp2");
  ASSERT_EQ(RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "mp2",
                       "-b:a", "128k", "-f", "mp2", sound}),
            0);
  const std::string clip = dir.File("clip.mpg");
  ASSERT_TRUE(WriteBytes(clip, svac_stream::ProgramStream(q, kPictures, kGop, ReadBytes(sound))));
  std::vector<std::vector<uint8_t>> units;
  for (int n = 0; n < kPictures; ++n) units.push_back(svac_stream::AccessUnit(q, n, kGop));
  const svac_stream::Reference ref = svac_stream::DecodeDirectly(units, W, H);
  ASSERT_EQ(ref.pictures.size(), units.size());
  ASSERT_NE(ref.pictures[0], ref.pictures[kGop]);  // each IDR picture its own

  ExportEngine e;
  KST_MEDIA_INFOR info{};
  ASSERT_EQ(KST_Edt_GetSourceMediaInfor(e.h(), clip.c_str(), &info), KST_OK);
  EXPECT_EQ(info.container, KST_MEDIA_VIDEO_FILE);
  ASSERT_EQ(info.videoCount, 1u);
  EXPECT_EQ(info.video[0].width, W);
  EXPECT_EQ(info.video[0].height, H);
  EXPECT_NEAR(info.duration, kPictures * 40, 40);
  ASSERT_EQ(e.AddVideo(clip, info.duration), KST_OK);
  const std::string target = dir.File("movie.mp4");
  float progress = 0;
  ASSERT_EQ(e.ExportTo(target, &progress), KST_OK);
  ASSERT_EQ(progress, 1.0f);

  // The movie at 30 pictures a second, as ffmpeg decodes it.
  ASSERT_EQ(RunFfmpeg({"-i", target, "-f", "rawvideo", "-pix_fmt", "yuv420p", dir.File("got.yuv")}), 0);
  const Bytes got = ReadBytes(dir.File("got.yuv"));
  const size_t picture = size_t(W) * H * 3 / 2;
  const size_t frames = got.size() / picture;
  ASSERT_EQ(got.size() % picture, 0u);
  EXPECT_NEAR(double(frames), kPictures * 30.0 / 25, 2);
  const size_t luma = size_t(W) * H, chroma = luma / 4;
  for (size_t i = 0; i < frames; ++i) {
    // The clip's picture at the movie picture's time, or a neighbour where
    // the two clocks round apart.
    const int shown = static_cast<int>(i * 25 / 30);
    double best = 0;
    for (int j = std::max(0, shown - 1); j <= std::min(kPictures - 1, shown + 1); ++j) {
      const uint8_t* a = got.data() + i * picture;
      const uint8_t* b = ref.pictures[j].data();
      best = std::max(best, std::min({Psnr(a, b, luma), Psnr(a + luma, b + luma, chroma),
                                      Psnr(a + luma + chroma, b + luma + chroma, chroma)}));
    }
    EXPECT_GE(best, 30.0) << "movie picture " << i;
  }
}

// The same clip without sound, as a camera that records no sound writes it:
// imported as a silent clip, its movie has the clip's length of silence.
TEST(SvacClips, ProgramStreamClipWithoutSoundBecomesASilentMovie) {
  TempDir dir;
  constexpr int kPictures = 50, kGop = 25;
  svac_stream::Sequence q;
  q.widthMbs = 320 / 16;
  q.heightMbs = 240 / 16;
  q.frameRate = 25;
  const std::string clip = dir.File("clip.mpg");
  ASSERT_TRUE(WriteBytes(clip, svac_stream::ProgramStream(q, kPictures, kGop)));

  ExportEngine e;
  KST_MEDIA_INFOR info{};
  ASSERT_EQ(KST_Edt_GetSourceMediaInfor(e.h(), clip.c_str(), &info), KST_OK);
  EXPECT_EQ(info.container, KST_MEDIA_VIDEO_FILE);
  EXPECT_EQ(info.audioCount, 0u);
  EXPECT_NEAR(info.duration, kPictures * 40, 40);
  ASSERT_EQ(e.AddVideo(clip, info.duration), KST_OK);
  const std::string target = dir.File("movie.mp4");
  float progress = 0;
  ASSERT_EQ(e.ExportTo(target, &progress), KST_OK);
  ASSERT_EQ(progress, 1.0f);

  const std::string pcm = dir.File("movie.pcm");
  ASSERT_EQ(RunFfmpeg({"-i", target, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "s16le", pcm}), 0);
  const std::vector<int16_t> sound = ReadPcm16(pcm);
  EXPECT_NEAR(sound.size() / 48000.0, info.duration / 1000.0, 0.1);
  int loudest = 0;
  for (int16_t v : sound) loudest = std::max(loudest, std::abs(int{v}));
  EXPECT_LT(loudest, 64);
}

}  // namespace
