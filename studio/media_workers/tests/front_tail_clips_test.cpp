// The built-in opening and ending clips made at build time: each is taken by
// the engine as a video file (its frame rate and sound rate in the engine's
// accepted sets) and probes with ffprobe as H.264 at 30 frames per second
// with AAC sound, three seconds long.
#include <gtest/gtest.h>

#include <QFile>

#include <string>

#include "workshop_media_support.h"

namespace {

class FrontTailClipsTest : public workshop_test::EngineTest {};

TEST_F(FrontTailClipsTest, EngineAcceptsEveryBuiltInClip) {
  for (const char* name : {"Front_1.mp4", "Front_2.mp4", "Front_3.mp4", "Tail_1.mp4", "Tail_2.mp4"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(STUDIO_FRONT_TAIL_DIR) + "/" + name;
    KST_MEDIA_INFOR media{};
    ASSERT_TRUE(op_->Edt_GetSourceMediaInfo(path.c_str(), &media));
    EXPECT_EQ(media.container, KST_MEDIA_VIDEO_FILE);
    EXPECT_EQ(media.videoCount, 1u);
    EXPECT_EQ(media.audioCount, 1u);
    EXPECT_NEAR(media.duration, 3000, 50);
    EXPECT_FLOAT_EQ(media.video[0].frameRate, 30.0f);
    EXPECT_EQ(media.video[0].width, 1280);
    EXPECT_EQ(media.video[0].height, 720);
    EXPECT_GE(media.video[0].keyFrames, 3u);
    EXPECT_EQ(media.audio[0].sampleRate, 48000u);

    std::string out;
    ASSERT_EQ(studio_test::RunProgram({"ffprobe", "-v", "error", "-show_entries",
                                       "stream=codec_name,r_frame_rate,sample_rate,channels", "-of", "csv=p=0",
                                       path},
                                      &out),
              0);
    EXPECT_EQ(out, "h264,30/1\naac,48000,2,0/0\n");  // codec and rates; sound has no frame rate
  }
}

}  // namespace
