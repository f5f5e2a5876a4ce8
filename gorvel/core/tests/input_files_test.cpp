// Files as they come in from cameras, cards and copies, through the exported
// functions: clips cut short behind their index (what ffmpeg decodes of them
// is what the probe reports and what a session plays), H.265 clips described
// but not decoded, and paths up to the longest the library takes under
// folders with multi-byte names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "container/tests/box_builders.h"
#include "core/tests/session_receiver.h"
#include "gorvel.h"

namespace {

using container_test::LoadJson;

std::string Input(const std::string& name) { return studio_test::MediaPath("input/" + name); }

int Probe(const std::string& path, GRV_MEDIA_INFOR* out) {
  std::memset(out, 0, sizeof *out);
  GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  const int r = GRV_GetSourceMediaInfor(h, path.c_str(), out);
  GRV_DestroyHandle(h);
  return r;
}

// The pictures and sound blocks a session delivers for [start, end] of a file.
struct Delivery : gorvel_sessions::SessionReceiver<Delivery> {
  uint32_t pictures = 0, soundBlocks = 0, lastPictureMs = 0;

  void Take(const GRV_FRAME_INFOR& info, void*, int) {
    if (info.kind == GRV_FRAME_YUV420) {
      ++pictures;
      lastPictureMs = info.time;
    } else if (info.kind == GRV_FRAME_PCM16) {
      ++soundBlocks;
    }
  }
};

// Decodes [start, end] of a video file, or all of an MP3 file, and answers the
// session's result.
int Decode(int kind, const std::string& path, uint32_t end, Delivery* d) {
  GRV_INPUT_PARAM p = d->Input(path, 0, end);
  p.audio = 1;
  GRV_HANDLE h = GRV_CreateHandle(kind);
  const int r = GRV_InputParam(h, &p);
  if (r == GRV_OK && kind == GRV_SESSION_VIDEO_FILE) {
    EXPECT_TRUE(d->WaitEnd(std::chrono::minutes(2)));
  }
  GRV_Stop(h);
  GRV_DestroyHandle(h);
  return r;
}

// How many pictures ffmpeg decodes from a file.
uint32_t FfmpegPictures(const std::string& path) {
  std::string out;
  studio_test::RunProgram({"ffprobe", "-v", "quiet", "-count_frames", "-select_streams", "v:0", "-show_entries",
                           "stream=nb_read_frames", "-of", "csv=p=0", path},
                          &out);
  // Nothing at all when ffprobe finds no picture to count.
  return out.find_first_of("0123456789") == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(out));
}

// A clip of 4 s (100 pictures at 25 per second, sound to the end) with its
// index in front, cut after a share of its bytes as a full card or a copy
// stopped half way leaves it: the probe reports the pictures ffmpeg decodes
// from what is left and marks the clip; a session plays every one of them.
// A cut that leaves no whole picture is refused.
TEST(CutShortClips, ReportAndPlayWhatLiesInTheFile) {
  const studio_test::Bytes whole = studio_test::ReadBytes(Input("clip_front_index.mp4"));
  ASSERT_GT(whole.size(), 100000u);
  GRV_MEDIA_INFOR full;
  ASSERT_EQ(Probe(Input("clip_front_index.mp4"), &full), GRV_OK);
  EXPECT_EQ(full.video[0].frames, 100u);
  EXPECT_EQ(full.video[0].reserved1, 0);

  studio_test::TempDir dir;
  for (double share : {0.3, 0.55, 0.8, 0.97}) {
    SCOPED_TRACE("cut after " + std::to_string(share));
    const std::string path = dir.File("cut.mp4");
    ASSERT_TRUE(studio_test::WriteBytes(path, whole.data(), static_cast<size_t>(whole.size() * share)));
    const uint32_t decodable = FfmpegPictures(path);
    ASSERT_LT(decodable, 100u);
    GRV_MEDIA_INFOR info;
    ASSERT_EQ(Probe(path, &info), GRV_OK);
    EXPECT_EQ(info.video[0].reserved1, GRV_VIDEO_CUT_SHORT);
    // ffmpeg may also show the picture whose bytes the cut split.
    EXPECT_LE(info.video[0].frames, decodable);
    EXPECT_GE(info.video[0].frames + 1, decodable);
    // The length reaches the end of the latest picture shown; pictures that
    // follow a reference picture in display order may be the ones cut off.
    EXPECT_GE(info.video[0].duration, info.video[0].frames * 40);
    EXPECT_LE(info.video[0].duration, (info.video[0].frames + 3) * 40);
    EXPECT_EQ(info.video[0].frameRate, 25.0f);
    EXPECT_LE(info.audio[0].duration, info.video[0].duration + 100);
    EXPECT_GT(info.video[0].keyFrames, 0u);

    Delivery d;
    ASSERT_EQ(Decode(GRV_SESSION_VIDEO_FILE, path, info.video[0].duration, &d), GRV_OK);
    EXPECT_EQ(d.pictures, info.video[0].frames);
    EXPECT_GT(d.soundBlocks, 0u);
  }
  // Cut before the first picture is whole: nothing to play, refused.
  const container_test::BoxAt mdat = container_test::FindBox(whole, {"mdat"});
  const std::string stub = dir.File("stub.mp4");
  ASSERT_TRUE(studio_test::WriteBytes(stub, whole.data(), static_cast<size_t>(mdat.pos) + 8 + 64));
  GRV_MEDIA_INFOR info;
  EXPECT_LE(FfmpegPictures(stub), 1u);
  EXPECT_EQ(Probe(stub, &info), GRV_ERR_FAILED);
}

// An H.265 clip is described: codec 5, size, length.
TEST(H265Clips, AreDescribed) {
  const Json::Value streams = LoadJson(Input("clip_h265.mp4.json"))["streams"];
  GRV_MEDIA_INFOR info;
  ASSERT_EQ(Probe(Input("clip_h265.mp4"), &info), GRV_OK);
  EXPECT_EQ(info.container, static_cast<uint32_t>(GRV_CONTAINER_MP4));
  ASSERT_EQ(info.videoCount, 1u);
  EXPECT_EQ(info.video[0].codec, 5u);
  EXPECT_EQ(info.video[0].width, streams[0]["width"].asUInt());
  EXPECT_EQ(info.video[0].height, streams[0]["height"].asUInt());
  EXPECT_EQ(info.video[0].frames, 100u);
  EXPECT_EQ(info.video[0].duration, 4000u);
  EXPECT_EQ(info.audioCount, 1u);
}

// A folder chain of multi-byte names (three bytes a character, names of up
// to 255 bytes) whose path with the file name is exactly length bytes long.
std::string DeepPath(const studio_test::TempDir& dir, size_t length, const std::string& name) {
  const std::string han = "\xE6\x96\x87";  // one CJK character
  std::string path = dir.path();
  size_t remaining = length - path.size() - 1 - name.size();  // the folders with their separators
  while (remaining > 1) {
    size_t take = std::min<size_t>(remaining - 1, 255);
    if (remaining - 1 - take == 1) --take;  // a folder after this one needs two bytes at least
    std::string folder;
    while (folder.size() + 3 <= take) folder += han;
    folder.append(take - folder.size(), 'd');
    path += "/" + folder;
    mkdir(path.c_str(), 0700);
    remaining -= 1 + take;
  }
  return path + "/" + name;
}

// A clip and an MP3 under folders of 300 to 1024 bytes of path probe and
// decode as they do under a short path; one byte more is refused.
TEST(LongPaths, ProbeAndDecodeUpToTheLimit) {
  studio_test::TempDir dir;
  Delivery shortClip, shortMusic;
  ASSERT_EQ(Decode(GRV_SESSION_VIDEO_FILE, Input("clip_front_index.mp4"), 0xFFFFFFFF, &shortClip), GRV_OK);
  ASSERT_EQ(Decode(GRV_SESSION_MP3_FILE, Input("music.mp3"), 0xFFFFFFFF, &shortMusic), GRV_OK);
  ASSERT_EQ(shortClip.pictures, 100u);
  ASSERT_GT(shortMusic.soundBlocks, 0u);

  for (size_t length : {300u, 700u, 1024u}) {
    SCOPED_TRACE("path of " + std::to_string(length) + " bytes");
    const std::string clip = DeepPath(dir, length, "clip.mp4");
    const std::string music = clip.substr(0, clip.size() - 8) + "song.mp3";
    ASSERT_EQ(clip.size(), length);
    ASSERT_TRUE(studio_test::WriteBytes(clip, studio_test::ReadBytes(Input("clip_front_index.mp4"))));
    ASSERT_TRUE(studio_test::WriteBytes(music, studio_test::ReadBytes(Input("music.mp3"))));
    GRV_MEDIA_INFOR info;
    ASSERT_EQ(Probe(clip, &info), GRV_OK);
    EXPECT_EQ(info.video[0].frames, 100u);
    EXPECT_GT(info.video[0].keyFrames, 0u);
    ASSERT_EQ(Probe(music, &info), GRV_OK);
    EXPECT_EQ(info.container, static_cast<uint32_t>(GRV_CONTAINER_MP3));

    Delivery c, m;
    ASSERT_EQ(Decode(GRV_SESSION_VIDEO_FILE, clip, 0xFFFFFFFF, &c), GRV_OK);
    EXPECT_EQ(c.pictures, shortClip.pictures);
    EXPECT_EQ(c.soundBlocks, shortClip.soundBlocks);
    ASSERT_EQ(Decode(GRV_SESSION_MP3_FILE, music, 0xFFFFFFFF, &m), GRV_OK);
    EXPECT_EQ(m.soundBlocks, shortMusic.soundBlocks);
  }
  const std::string tooLong = DeepPath(dir, GRV_MAX_PATH + 1, "clip.mp4");
  ASSERT_EQ(tooLong.size(), static_cast<size_t>(GRV_MAX_PATH + 1));
  ASSERT_TRUE(studio_test::WriteBytes(tooLong, studio_test::ReadBytes(Input("clip_front_index.mp4"))));
  Delivery d;
  EXPECT_EQ(Decode(GRV_SESSION_VIDEO_FILE, tooLong, 0xFFFFFFFF, &d), GRV_ERR_ARGUMENT);
  EXPECT_EQ(d.pictures, 0u);
}

}  // namespace
