// Slices of real files made by ffmpeg, x264 and cjpeg: the media information
// against ffprobe's facts, the bounds of slice times, speeds and texts, and
// the output format that follows the slices.
#include <gtest/gtest.h>
#include <json/json.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "edit_engine.h"
#include "kestrin.h"
#include "studio_test.h"

namespace {

std::string Media(const std::string& name) { return studio_test::MediaPath("kestrin/" + name); }

std::string MediaText(const std::string& name) {
  const studio_test::Bytes bytes = studio_test::ReadBytes(Media(name));
  EXPECT_FALSE(bytes.empty()) << name;
  return std::string(bytes.begin(), bytes.end());
}

// ffprobe's facts about a file, written beside it when the media set is made.
Json::Value Probe(const std::string& name) {
  Json::Value root;
  std::istringstream in(MediaText(name + ".json"));
  in >> root;
  return root;
}

// True when folder holds no file.
bool EmptyFolder(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) return false;
  bool empty = true;
  while (dirent* e = readdir(d)) empty = empty && e->d_name[0] == '.';
  closedir(d);
  return empty;
}

double Rational(const std::string& text) {
  size_t slash = text.find('/');
  double num = std::stod(text.substr(0, slash));
  return slash == std::string::npos ? num : num / std::stod(text.substr(slash + 1));
}

class KestrinMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = KST_Sys_CreateHandle();
    ASSERT_NE(h_, nullptr);
  }
  void TearDown() override { EXPECT_EQ(KST_Sys_DestroyHandle(h_), KST_OK); }

  CEditEngine* Engine() { return reinterpret_cast<CEditEngine*>(h_); }

  uint32_t InsertVideo(const std::string& name, uint32_t inPoint, uint32_t duration, float speed = 1.0f,
                       uint32_t transition = 0, int32_t position = -1) {
    std::string path = Media(name);
    auto v = FileSlice<KST_VIDEO_SLICE_INFOR>(&path, inPoint, duration, 0x180);  // volume's low byte 0x80
    v.speed = speed;
    v.transition = transition;
    return Insert(KST_SLICE_VIDEO, &v, position);
  }
  uint32_t InsertMusic(const std::string& name, uint32_t start, uint32_t inPoint, uint32_t duration) {
    std::string path = Media(name);
    auto m = FileSlice<KST_MUSIC_SLICE_INFOR>(&path, inPoint, duration, 100);
    m.start = start;
    return Insert(KST_SLICE_MUSIC, &m);
  }
  // A video or music slice record of a file.
  template <typename Record>
  static Record FileSlice(std::string* path, uint32_t inPoint, uint32_t duration, uint32_t volume) {
    Record r{};
    r.path = path->data();
    r.inPoint = inPoint;
    r.duration = duration;
    r.volume = volume;
    return r;
  }
  uint32_t Insert(uint32_t kind, void* record, int32_t position = -1) {
    KST_SLICE_INFOR slice{kind, record};
    return KST_Edt_InsertSlice(h_, 0, position, &slice);
  }
  KST_VIDEO_SLICE_INFOR ReadVideo(int32_t index) {
    KST_VIDEO_SLICE_INFOR v{};
    KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
    EXPECT_EQ(KST_Edt_GetSliceInfor(h_, 0, index, &slice), KST_OK);
    return v;
  }
  KST_HANDLE h_ = nullptr;
};

// The media information of every kind of file against ffprobe: container,
// picture size, frame rate, key pictures, sound format; rates the engine does
// not take are refused with the record filled all the same.
TEST_F(KestrinMedia, MediaInformationAgainstFfprobe) {
  struct Case {
    const char* file;
    uint32_t container, result;
  } cases[] = {
      {"v25_720p_snd.mp4", 5, KST_OK},           {"v30_720p.mp4", 5, KST_OK},
      {"v60_720p_snd.mp4", 5, KST_OK},           {"v30_1080p_snd.mp4", 5, KST_OK},
      {"v25_3840x1600.mp4", 5, KST_OK},          {"v20_720p.mp4", 5, KST_ERR_SUPPORT},
      {"v48_720p.mp4", 5, KST_ERR_SUPPORT},      {"v23976_720p_snd.mp4", 5, KST_OK},  // as 25
      {"music_id3v2.mp3", 9, KST_OK},            {"music_plain.mp3", 9, KST_ERR_SUPPORT},  // 22050 Hz
      {"photo_640x480.jpg", 8, KST_OK},          {"photo_1600x1200.jpg", 8, KST_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    KST_MEDIA_INFOR info{};
    EXPECT_EQ(KST_Edt_GetSourceMediaInfor(h_, Media(c.file).c_str(), &info), c.result);
    EXPECT_EQ(info.container, c.container);
    Json::Value facts = Probe(c.file);
    uint32_t videos = 0, audios = 0;
    for (const Json::Value& s : facts["streams"]) {
      if (s["codec_type"].asString() == "video") {
        const KST_VIDEO_STREAM_INFOR& v = info.video[videos++];
        EXPECT_EQ(v.width, s["width"].asUInt());
        EXPECT_EQ(v.height, s["height"].asUInt());
        if (c.container == 5) {
          EXPECT_EQ(v.codec, 0x100u);
          EXPECT_NEAR(v.frameRate, studio_test::NominalFrameRate(Rational(s["r_frame_rate"].asString())), 0.01);
          std::istringstream keys(MediaText(std::string(c.file) + ".keycount"));
          uint32_t keyCount = 0;
          keys >> keyCount;
          EXPECT_EQ(v.keyFrames, keyCount);
          EXPECT_NEAR(info.duration, 1000 * std::stod(s["duration"].asString()), 1.0);
        } else {
          EXPECT_EQ(v.frameRate, 30.0f);  // a picture has no rate of its own
        }
      } else if (s["codec_type"].asString() == "audio") {
        const KST_AUDIO_STREAM_INFOR& a = info.audio[audios++];
        EXPECT_EQ(a.sampleRate, std::stoul(s["sample_rate"].asString()));
        EXPECT_EQ(a.channels, s["channels"].asUInt());
        EXPECT_EQ(a.present, 1u);
        EXPECT_EQ(a.codec, s["codec_name"].asString() == "aac" ? 0x2001u : 0x2000u);
        if (c.container == 9 && c.result == KST_OK) {
          EXPECT_NEAR(info.duration, 1000 * std::stod(facts["format"]["duration"].asString()), 30.0);
        }
      }
    }
    EXPECT_EQ(info.videoCount, videos);
    EXPECT_EQ(info.audioCount, audios);
  }
  KST_MEDIA_INFOR info{};
  EXPECT_EQ(KST_Edt_GetSourceMediaInfor(h_, Media("missing.mp4").c_str(), &info), KST_ERR_SUPPORT);
  EXPECT_EQ(KST_Edt_GetSourceMediaInfor(h_, nullptr, &info), KST_ERR_PARAMETER);
  EXPECT_EQ(KST_Edt_GetSourceMediaInfor(h_, Media("v30_720p.mp4").c_str(), nullptr), KST_ERR_PARAMETER);
}

// Clips whose video Gorvel's session does not decode (and a file of movie
// fragments, which its probe does not take) are refused at the probe and at
// insertion; a 10-bit H.265 clip, which it decodes, is taken.
TEST_F(KestrinMedia, ClipsTheDecodersDoNotTakeAreRefused) {
  std::ifstream index(studio_test::MediaPath("hevc10/refused/index.txt"));
  std::vector<std::string> refused;
  for (std::string line; std::getline(index, line);) {
    if (!line.empty()) refused.push_back(studio_test::MediaPath("hevc10/refused/" + line));
  }
  ASSERT_EQ(refused.size(), 12u);
  // Movie fragments: the probe does not take the file at all.
  refused.push_back(studio_test::MediaPath("hevc10/refused/fragmented.mp4"));
  for (std::string path : refused) {
    SCOPED_TRACE(path);
    KST_MEDIA_INFOR info{};
    EXPECT_EQ(KST_Edt_GetSourceMediaInfor(h_, path.c_str(), &info), KST_ERR_SUPPORT);
    auto v = FileSlice<KST_VIDEO_SLICE_INFOR>(&path, 0, 300, 100);
    EXPECT_EQ(Insert(KST_SLICE_VIDEO, &v), KST_ERR_SUPPORT);
  }
  EXPECT_EQ(KST_Edt_GetSliceCount(h_, 0, KST_SLICE_VIDEO), 0u);
  std::string tenBit = studio_test::MediaPath("hevc10/main10.mp4");
  KST_MEDIA_INFOR info{};
  ASSERT_EQ(KST_Edt_GetSourceMediaInfor(h_, tenBit.c_str(), &info), KST_OK);
  EXPECT_EQ(info.video[0].codec, 5u);
  EXPECT_EQ(info.video[0].reserved1, 0u);
  auto v = FileSlice<KST_VIDEO_SLICE_INFOR>(&tenBit, 0, 1000, 100);
  EXPECT_EQ(Insert(KST_SLICE_VIDEO, &v), KST_OK);
}

TEST_F(KestrinMedia, VideoSliceBounds) {
  KST_MEDIA_INFOR info{};
  ASSERT_EQ(KST_Edt_GetSourceMediaInfor(h_, Media("v25_720p_snd.mp4").c_str(), &info), KST_OK);
  const uint32_t length = info.duration;
  ASSERT_GT(length, 1900u);
  struct Case {
    const char* file;
    uint32_t inPoint, duration;
    float speed;
    uint32_t result;
  } cases[] = {
      {"v25_720p_snd.mp4", 0, length, 1.0f, KST_OK},
      {"v25_720p_snd.mp4", 1, length, 1.0f, KST_ERR_PARAMETER},
      {"v25_720p_snd.mp4", 0, length + 1, 1.0f, KST_ERR_PARAMETER},
      {"v25_720p_snd.mp4", length, 0, 1.0f, KST_OK},
      {"v25_720p_snd.mp4", length + 1, 0, 1.0f, KST_ERR_PARAMETER},
      {"v25_720p_snd.mp4", 0xFFFFFF00u, 0x200, 1.0f, KST_ERR_PARAMETER},  // no wrap past 32 bits
      {"v25_720p_snd.mp4", 0, 1000, 2.0f, KST_OK},
      {"v25_720p_snd.mp4", 0, 1000, 2.01f, KST_ERR_PARAMETER},
      {"v25_720p_snd.mp4", 0, 1000, 0.1f, KST_ERR_PARAMETER},
      {"v25_720p_snd.mp4", 0, 1000, 1.99f, KST_OK},
      {"v25_720p_snd.mp4", 0, 1000, 0.11f, KST_OK},
      {"v25_720p_snd.mp4", 0, 1000, 0.0f, KST_OK},  // 1.0
      {"v25_720p_snd.mp4", 0, 1000, -1.0f, KST_ERR_PARAMETER},
      {"v20_720p.mp4", 0, 500, 1.0f, KST_ERR_SUPPORT},
      {"v48_720p.mp4", 0, 500, 1.0f, KST_ERR_SUPPORT},
      {"v23976_720p_snd.mp4", 0, 500, 1.0f, KST_OK},
      {"music_id3v2.mp3", 0, 500, 1.0f, KST_ERR_SUPPORT},
      {"missing.mp4", 0, 500, 1.0f, KST_ERR_SUPPORT},
      {"photo_640x480.jpg", 5000, 99999, 1.0f, KST_OK},  // a picture takes any times
      {"v60_720p_snd.mp4", 0, 1000, 1.0f, KST_OK},
  };
  uint32_t accepted = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(InsertVideo(c.file, c.inPoint, c.duration, c.speed), c.result)
        << c.file << " " << c.inPoint << "+" << c.duration << " x" << c.speed;
    if (c.result == KST_OK) ++accepted;
  }
  ASSERT_EQ(KST_Edt_GetSliceCount(h_, 0, KST_SLICE_VIDEO), accepted);
  EXPECT_EQ(ReadVideo(2).speed, 2.0f);
  KST_VIDEO_SLICE_INFOR v = ReadVideo(5);
  EXPECT_EQ(v.speed, 1.0f);
  EXPECT_EQ(v.volume, 0x80u);
  EXPECT_EQ(v.fileLength, length);

  KST_SLICE_INFOR none{KST_SLICE_VIDEO, nullptr};
  EXPECT_EQ(KST_Edt_InsertSlice(h_, 0, -1, &none), KST_ERR_PARAMETER);
  EXPECT_EQ(KST_Edt_InsertSlice(h_, 0, -1, nullptr), KST_ERR_PARAMETER);
  KST_SLICE_INFOR badKind{5, &v};
  EXPECT_EQ(KST_Edt_InsertSlice(h_, 0, -1, &badKind), KST_ERR_PARAMETER);
  EXPECT_EQ(InsertVideo("v30_720p.mp4", 0, 500, 1.0f, 0, -1), KST_OK);
  KST_SLICE_INFOR onTrack1{KST_SLICE_VIDEO, &v};
  EXPECT_EQ(KST_Edt_InsertSlice(h_, 1, -1, &onTrack1), KST_ERR_PARAMETER);
}

// Slices shorter than 2000 ms take no transition; a dissolve overlaps two
// clips by a second; speeds change the timeline.
TEST_F(KestrinMedia, TransitionsAndTimeline) {
  ASSERT_EQ(InsertVideo("v25_720p_snd.mp4", 0, 1999, 1.0f, 2), KST_OK);
  ASSERT_EQ(InsertVideo("v25_720p_snd.mp4", 0, 2000, 1.0f, 2), KST_OK);
  ASSERT_EQ(InsertVideo("v25_720p_snd.mp4", 0, 2000, 1.0f, 1), KST_OK);
  ASSERT_EQ(InsertVideo("v60_720p_snd.mp4", 0, 1000, 0.5f, 0), KST_OK);
  struct Expect {
    uint32_t transition, start, duration;
  } expect[] = {{0, 0, 1999}, {2, 1999, 2000}, {1, 3999, 2000}, {0, 4999, 1000}};  // durations as given
  for (int i = 0; i < 4; ++i) {
    KST_VIDEO_SLICE_INFOR v = ReadVideo(i);
    EXPECT_EQ(v.transition, expect[i].transition) << i;
    EXPECT_EQ(v.start, expect[i].start) << i;
    EXPECT_EQ(v.duration, expect[i].duration) << i;
  }
  // Modify: speed bounds, and the dissolve given back when it is removed.
  KST_VIDEO_SLICE_INFOR v = ReadVideo(1);
  KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
  for (auto [speed, result] : std::vector<std::pair<float, uint32_t>>{
           {2.01f, KST_ERR_PARAMETER}, {0.1f, KST_ERR_PARAMETER}, {2.0f, KST_OK}, {0.11f, KST_OK}, {0.0f, KST_OK}}) {
    v.speed = speed;
    EXPECT_EQ(KST_Edt_ModifySliceInfor(h_, 0, 1, &slice), result) << speed;
  }
  v.transition = 0;
  ASSERT_EQ(KST_Edt_ModifySliceInfor(h_, 0, 1, &slice), KST_OK);
  EXPECT_EQ(ReadVideo(2).duration, 2000u);
  EXPECT_EQ(ReadVideo(3).start, 1999u + 2000u + 2000u);
  EXPECT_EQ(KST_Edt_ModifySliceInfor(h_, 0, 4, &slice), KST_ERR_PARAMETER);
  EXPECT_EQ(KST_Edt_ModifySliceInfor(h_, 0, -1, &slice), KST_ERR_PARAMETER);
}

// A dissolve set on a slice stays set while a slice too short to be
// dissolved into follows it (none is played into that one), and is played
// again into a long slice that follows it later.
TEST_F(KestrinMedia, DissolveStaysSetBeforeAShortSlice) {
  ASSERT_EQ(InsertVideo("photo_640x480.jpg", 0, 5000, 1.0f, KST_TRANSITION_DISSOLVE), KST_OK);
  ASSERT_EQ(InsertVideo("photo_640x480.jpg", 0, 1999), KST_OK);
  EXPECT_EQ(ReadVideo(0).transition, uint32_t{KST_TRANSITION_DISSOLVE});
  EXPECT_EQ(ReadVideo(1).start, 5000u);  // no overlap
  EXPECT_EQ(ReadVideo(1).duration, 1999u);
  EXPECT_EQ(Engine()->Track(KST_SLICE_VIDEO)->GetTotal(), 6999u);
  uint32_t kind = KST_SLICE_VIDEO;
  ASSERT_EQ(KST_Edt_DeletSlice(h_, 0, 1, &kind), KST_OK);
  EXPECT_EQ(ReadVideo(0).transition, uint32_t{KST_TRANSITION_DISSOLVE});
  ASSERT_EQ(InsertVideo("photo_640x480.jpg", 0, 5000), KST_OK);
  EXPECT_EQ(ReadVideo(0).transition, uint32_t{KST_TRANSITION_DISSOLVE});
  EXPECT_EQ(ReadVideo(1).start, 5000u);  // its own pictures begin after the overlap
  EXPECT_EQ(ReadVideo(1).duration, 5000u);
  EXPECT_EQ(Engine()->Track(KST_SLICE_VIDEO)->GetTotal(), 9000u);
}

// A dissolve overlaps two slices by a second: the timeline is a second
// shorter, the slice dissolved into begins its own pictures a second later.
// Every slice read back and written back unchanged, again and again, leaves
// the timeline as it was.
TEST_F(KestrinMedia, ReadBackWrittenBackChangesNothing) {
  ASSERT_EQ(InsertVideo("v25_720p_snd.mp4", 0, 2000, 1.0f, KST_TRANSITION_DISSOLVE), KST_OK);
  ASSERT_EQ(InsertVideo("v25_720p_snd.mp4", 0, 2000, 1.0f, KST_TRANSITION_DISSOLVE), KST_OK);
  ASSERT_EQ(InsertVideo("v30_720p.mp4", 0, 1000), KST_OK);  // too short to be dissolved into
  ASSERT_EQ(InsertVideo("v25_720p_snd.mp4", 200, 1800, 1.0f, KST_TRANSITION_FADE), KST_OK);
  const uint32_t starts[] = {0, 2000, 3000, 4000}, durations[] = {2000, 2000, 1000, 1800};
  const uint32_t total = 5800;  // 2000 + (2000 - 1000) + 1000 + 1800
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << " slice " << i);
      KST_VIDEO_SLICE_INFOR v = ReadVideo(i);
      EXPECT_EQ(v.start, starts[i]);
      EXPECT_EQ(v.duration, durations[i]);
      KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
      ASSERT_EQ(KST_Edt_ModifySliceInfor(h_, 0, i, &slice), KST_OK);
    }
    EXPECT_EQ(Engine()->Track(KST_SLICE_VIDEO)->GetTotal(), total);
  }
  // Removing the first dissolve gives its second back to the timeline.
  KST_VIDEO_SLICE_INFOR first = ReadVideo(0);
  first.transition = KST_TRANSITION_NONE;
  KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &first};
  ASSERT_EQ(KST_Edt_ModifySliceInfor(h_, 0, 0, &slice), KST_OK);
  EXPECT_EQ(ReadVideo(1).start, 2000u);
  EXPECT_EQ(ReadVideo(2).start, 4000u);
  EXPECT_EQ(Engine()->Track(KST_SLICE_VIDEO)->GetTotal(), total + 1000);
}

// A modify refuses the ranges an insert refuses, for video and music alike,
// and leaves the slice as it was; a music slice needs a path.
TEST_F(KestrinMedia, ModifyRefusesWhatInsertRefuses) {
  KST_MEDIA_INFOR info{};
  ASSERT_EQ(KST_Edt_GetSourceMediaInfor(h_, Media("v25_720p_snd.mp4").c_str(), &info), KST_OK);
  const uint32_t clip = info.duration;
  ASSERT_EQ(KST_Edt_GetSourceMediaInfor(h_, Media("music_id3v2.mp3").c_str(), &info), KST_OK);
  const uint32_t song = info.duration;
  ASSERT_EQ(InsertVideo("v25_720p_snd.mp4", 0, 1000), KST_OK);
  ASSERT_EQ(InsertMusic("music_id3v2.mp3", 0, 0, 1000), KST_OK);
  struct Case {
    uint32_t kind, inPoint, duration, result;
  } cases[] = {
      {KST_SLICE_VIDEO, 0, clip, KST_OK},
      {KST_SLICE_VIDEO, 1, clip, KST_ERR_PARAMETER},            // a trim past the clip's end
      {KST_SLICE_VIDEO, clip + 1, 0, KST_ERR_PARAMETER},
      {KST_SLICE_VIDEO, 0xFFFFFF00u, 0x200, KST_ERR_PARAMETER},  // no wrap past 32 bits
      {KST_SLICE_VIDEO, 100, 0xFFFFFFF0u, KST_ERR_PARAMETER},
      {KST_SLICE_MUSIC, 0, song, KST_OK},
      {KST_SLICE_MUSIC, 1, song, KST_ERR_PARAMETER},
      {KST_SLICE_MUSIC, 0xFFFFFF00u, 0x200, KST_ERR_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << ": " << c.inPoint << "+" << c.duration);
    KST_VIDEO_SLICE_INFOR v = ReadVideo(0);
    KST_MUSIC_SLICE_INFOR m{};
    KST_SLICE_INFOR music{KST_SLICE_MUSIC, &m};
    ASSERT_EQ(KST_Edt_GetSliceInfor(h_, 0, 0, &music), KST_OK);
    const KST_VIDEO_SLICE_INFOR videoBefore = v;
    const KST_MUSIC_SLICE_INFOR musicBefore = m;
    KST_SLICE_INFOR slice{c.kind, c.kind == KST_SLICE_VIDEO ? static_cast<void*>(&v) : &m};
    if (c.kind == KST_SLICE_VIDEO) {
      v.inPoint = c.inPoint;
      v.duration = c.duration;
    } else {
      m.inPoint = c.inPoint;
      m.duration = c.duration;
    }
    EXPECT_EQ(KST_Edt_ModifySliceInfor(h_, 0, 0, &slice), c.result);
    if (c.result != KST_OK) {
      const KST_VIDEO_SLICE_INFOR videoAfter = ReadVideo(0);
      ASSERT_EQ(KST_Edt_GetSliceInfor(h_, 0, 0, &music), KST_OK);
      EXPECT_EQ(videoAfter.inPoint, videoBefore.inPoint);
      EXPECT_EQ(videoAfter.duration, videoBefore.duration);
      EXPECT_EQ(m.inPoint, musicBefore.inPoint);
      EXPECT_EQ(m.duration, musicBefore.duration);
    }
  }
  KST_MUSIC_SLICE_INFOR noPath{};
  noPath.duration = 1000;
  EXPECT_EQ(Insert(KST_SLICE_MUSIC, &noPath), KST_ERR_PARAMETER);
  EXPECT_EQ(KST_Edt_GetSliceCount(h_, 0, KST_SLICE_MUSIC), 1u);
}

// The output format: the smallest picture size of the video slices, each side
// capped at 1920 x 1080, and the lowest sound rate of video and music.
TEST_F(KestrinMedia, OutputFormatFollowsTheSlices) {
  struct Step {
    const char* file;
    bool music;
    uint16_t width, height, rate;
  } steps[] = {
      {"v25_3840x1600.mp4", false, 1920, 1080, 0},      // alone: capped, not kept in proportion
      {"v30_1080p_snd.mp4", false, 1920, 1080, 32000},
      {"v25_720p_snd.mp4", false, 1280, 720, 32000},
      {"music_id3v2.mp3", true, 1280, 720, 32000},
      {"music_plain.mp3", true, 1280, 720, 22050},      // music lower than the clips
  };
  for (const Step& s : steps) {
    ASSERT_EQ(s.music ? InsertMusic(s.file, 0, 0, 1000) : InsertVideo(s.file, 0, 200), KST_OK) << s.file;
    const KstOutputFormat& f = Engine()->OutputFormat();
    EXPECT_EQ(f.width, s.width) << s.file;
    EXPECT_EQ(f.height, s.height) << s.file;
    EXPECT_EQ(f.sampleRate, s.rate) << s.file;
    EXPECT_EQ(f.bits, 16) << s.file;
  }
  // The smallest clip deleted: back to 1080p; the music's rate stays.
  uint32_t kind = KST_SLICE_VIDEO;
  ASSERT_EQ(KST_Edt_DeletSlice(h_, 0, 2, &kind), KST_OK);
  EXPECT_EQ(Engine()->OutputFormat().width, 1920);
  EXPECT_EQ(Engine()->OutputFormat().sampleRate, 22050);
}

TEST_F(KestrinMedia, VideoSoundAndMusicRates) {
  ASSERT_EQ(InsertVideo("v25_720p_snd.mp4", 0, 500), KST_OK);  // 48000 Hz
  EXPECT_EQ(Engine()->OutputFormat().sampleRate, 48000);
  ASSERT_EQ(InsertMusic("music_id3v2.mp3", 0, 0, 1000), KST_OK);
  EXPECT_EQ(Engine()->OutputFormat().sampleRate, 44100);
}

TEST_F(KestrinMedia, MusicSlices) {
  KST_MEDIA_INFOR info{};
  KST_Edt_GetSourceMediaInfor(h_, Media("music_id3v2.mp3").c_str(), &info);
  const uint32_t length = info.duration;
  ASSERT_GE(length, 1000u);
  EXPECT_EQ(InsertMusic("music_id3v2.mp3", 0, 0, length), KST_OK);
  EXPECT_EQ(InsertMusic("music_id3v2.mp3", 0, 1, length), KST_ERR_PARAMETER);
  EXPECT_EQ(InsertMusic("music_plain.mp3", 500, length, 0), KST_OK);
  EXPECT_EQ(InsertMusic("v30_720p.mp4", 0, 0, 0), KST_OK);  // no sound, nothing taken
  EXPECT_EQ(InsertMusic("v30_720p.mp4", 0, 0, 1), KST_ERR_PARAMETER);
  EXPECT_EQ(InsertMusic("missing.mp3", 0, 0, 0), KST_ERR_SUPPORT);
  EXPECT_EQ(KST_Edt_GetSliceCount(h_, 0, KST_SLICE_MUSIC), 3u);

  // Read back into buffers too small, far too large and just right.
  const std::string path = Media("music_plain.mp3");
  struct Case {
    uint32_t capacity;
    bool filled;
  } cases[] = {{10, false}, {static_cast<uint32_t>(path.size()), false},
               {static_cast<uint32_t>(path.size()) + 1, true}, {1024, true}, {1025, false}};
  for (const Case& c : cases) {
    std::vector<char> buffer(1100, '#');
    KST_MUSIC_SLICE_INFOR m{};
    m.path = buffer.data();
    m.pathLength = c.capacity;
    KST_SLICE_INFOR slice{KST_SLICE_MUSIC, &m};
    ASSERT_EQ(KST_Edt_GetSliceInfor(h_, 7, 1, &slice), KST_OK);  // the track index is not looked at
    EXPECT_EQ(m.pathLength, path.size());
    const bool filled = std::string(buffer.data(), path.size()) == path && buffer[path.size()] == 0;
    EXPECT_EQ(filled, c.filled) << c.capacity;
    if (!c.filled) {
      EXPECT_EQ(buffer[0], '#') << c.capacity;
    }
    EXPECT_EQ(m.start, 500u);
    EXPECT_EQ(m.inPoint, length);
  }
  uint32_t kind = KST_SLICE_MUSIC;
  EXPECT_EQ(KST_Edt_DeletSlice(h_, 1, 0, &kind), KST_ERR_PARAMETER);
  EXPECT_EQ(KST_Edt_DeletSlice(h_, 0, 3, &kind), KST_ERR_PARAMETER);
  EXPECT_EQ(KST_Edt_DeletSlice(h_, 0, 0, &kind), KST_OK);
  EXPECT_EQ(KST_Edt_GetSliceCount(h_, 0, KST_SLICE_MUSIC), 2u);
}

// Music is played from a PCM file written when it is inserted. When that
// file cannot be written whole (here the disk is "full" past 16 KiB: the
// folder check's empty probe file still passes), the insertion says so and
// leaves no slice and no file behind; once the disk takes files again the
// same music goes in. Run in a child process, whose file size limit is its own.
TEST_F(KestrinMedia, MusicWhoseFileCannotBeWrittenIsRefused) {
  studio_test::TempDir temp;
  std::string song = Media("music_id3v2.mp3");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    KST_HANDLE h = KST_Sys_CreateHandle();
    if (!h || KST_Edt_SetTempFilePath(h, temp.path().c_str()) != KST_OK) _exit(3);
    auto m = FileSlice<KST_MUSIC_SLICE_INFOR>(&song, 0, 1500, 128);
    KST_SLICE_INFOR slice{KST_SLICE_MUSIC, &m};
    rlimit limit{16384, RLIM_INFINITY};  // far below the music's PCM
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
    const uint32_t full = KST_Edt_InsertSlice(h, 0, -1, &slice);
    const uint32_t left = KST_Edt_GetSliceCount(h, 0, KST_SLICE_MUSIC);
    const bool noFile = EmptyFolder(temp.path());
    limit.rlim_cur = RLIM_INFINITY;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(5);
    const uint32_t again = KST_Edt_InsertSlice(h, 0, -1, &slice);
    const uint32_t count = KST_Edt_GetSliceCount(h, 0, KST_SLICE_MUSIC);
    KST_Sys_DestroyHandle(h);
    if (full != KST_ERR_RESOURCE) _exit(6);  // the music taken as if it would play
    if (left != 0 || !noFile) _exit(7);
    _exit(again == KST_OK && count == 1 ? 0 : 8);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(KestrinMedia, SubtitleTexts) {
  char text[130];
  std::memset(text, 'a', sizeof text);
  for (auto [length, result] : std::vector<std::pair<uint16_t, uint32_t>>{{129, KST_ERR_PARAMETER}, {128, KST_OK}, {5, KST_OK}}) {
    KST_TEXT_STYLE style{};
    style.text = text;
    style.length = length;
    style.fontSize = 40;
    style.opacity = 0x1FF;
    KST_TEXT_SLICE_INFOR t{1000, 2000, &style, {}};
    KST_SLICE_INFOR slice{KST_SLICE_TEXT, &t};
    EXPECT_EQ(KST_Edt_InsertSlice(h_, 3, -1, &slice), result) << length;
  }
  char back[128];
  KST_TEXT_STYLE style{};
  style.text = back;
  style.length = sizeof back;
  KST_TEXT_SLICE_INFOR t{};
  t.style = &style;
  KST_SLICE_INFOR slice{KST_SLICE_TEXT, &t};
  ASSERT_EQ(KST_Edt_GetSliceInfor(h_, 0, 0, &slice), KST_OK);
  EXPECT_EQ(std::string(back, 128), std::string(128, 'a'));
  EXPECT_EQ(t.start, 1000u);
  EXPECT_EQ(style.opacity, 0xFFu);
  EXPECT_EQ(style.fontSize, 40);
  t.style = nullptr;
  EXPECT_EQ(KST_Edt_GetSliceInfor(h_, 0, 0, &slice), KST_ERR_FAIL);
  EXPECT_EQ(KST_Edt_GetSliceInfor(h_, 0, 2, &slice), KST_ERR_FAIL);
}

// A slice put in front of the place the preview was at seeks the preview
// back there; from idle the engine is left seeking.
TEST_F(KestrinMedia, InsertionInFrontOfThePreviewSeeks) {
  ASSERT_EQ(InsertVideo("v25_720p_snd.mp4", 0, 1000), KST_OK);
  ASSERT_EQ(InsertVideo("v25_720p_snd.mp4", 0, 1000), KST_OK);
  EXPECT_EQ(Engine()->State(), kKstIdle);
  ASSERT_EQ(InsertVideo("v30_720p.mp4", 0, 1000, 1.0f, 0, 1), KST_OK);
  EXPECT_EQ(Engine()->State(), kKstSeeking);
}

}  // namespace

namespace {

std::string InputMedia(const std::string& name) { return studio_test::MediaPath("input/" + name); }

// A folder chain of multi-byte names (three bytes a character) under dir whose
// path with a file name of nameBytes bytes is exactly length bytes long.
std::string DeepFolder(const studio_test::TempDir& dir, size_t length, size_t nameBytes) {
  std::string path = dir.path();
  size_t remaining = length - path.size() - 1 - nameBytes;
  while (remaining > 1) {
    size_t take = std::min<size_t>(remaining - 1, 255);
    if (remaining - 1 - take == 1) --take;
    std::string folder;
    while (folder.size() + 3 <= take) folder += "\xE5\xBD\xB1";
    folder.append(take - folder.size(), 'k');
    path += "/" + folder;
    mkdir(path.c_str(), 0700);
    remaining -= 1 + take;
  }
  return path;
}

// Clips and music under folder paths up to the longest a slice keeps insert
// and read back whole; one byte more is refused as a bad parameter before the
// file is looked at.
TEST_F(KestrinMedia, PathsUpToTheLongestASliceKeeps) {
  studio_test::TempDir dir;
  for (size_t length : {300u, 1024u, 1025u}) {
    SCOPED_TRACE("path of " + std::to_string(length) + " bytes");
    const std::string folder = DeepFolder(dir, length, 8);
    std::string clip = folder + "/clip.mp4", music = folder + "/song.mp3";
    ASSERT_EQ(clip.size(), length);
    ASSERT_TRUE(studio_test::WriteBytes(clip, studio_test::ReadBytes(InputMedia("clip_front_index.mp4"))));
    ASSERT_TRUE(studio_test::WriteBytes(music, studio_test::ReadBytes(InputMedia("music.mp3"))));
    const uint32_t expected = length <= KST_MAX_PATH ? KST_OK : KST_ERR_PARAMETER;
    auto v = FileSlice<KST_VIDEO_SLICE_INFOR>(&clip, 0, 2000, 100);
    EXPECT_EQ(Insert(KST_SLICE_VIDEO, &v), expected);
    auto m = FileSlice<KST_MUSIC_SLICE_INFOR>(&music, 0, 1000, 100);
    EXPECT_EQ(Insert(KST_SLICE_MUSIC, &m), expected);
    if (expected != KST_OK) continue;
    std::vector<char> back(KST_MAX_PATH, '\0');
    KST_VIDEO_SLICE_INFOR r{};
    r.path = back.data();
    r.pathLength = KST_MAX_PATH;
    KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &r};
    const int32_t last = static_cast<int32_t>(KST_Edt_GetSliceCount(h_, 0, KST_SLICE_VIDEO)) - 1;
    ASSERT_EQ(KST_Edt_GetSliceInfor(h_, 0, last, &slice), KST_OK);
    EXPECT_EQ(r.pathLength, length);
    if (length < KST_MAX_PATH) {
      EXPECT_EQ(std::string(back.data()), clip);
    }
  }
}

// A clip cut short behind its index is taken with the length that lies in the
// file and marked; an H.265 clip is described and taken as a slice.
TEST_F(KestrinMedia, CutShortAndH265Clips) {
  studio_test::TempDir dir;
  const studio_test::Bytes whole = studio_test::ReadBytes(InputMedia("clip_front_index.mp4"));
  std::string cut = dir.File("cut.mp4");
  ASSERT_TRUE(studio_test::WriteBytes(cut, whole.data(), whole.size() / 2));
  KST_MEDIA_INFOR info{};
  ASSERT_EQ(KST_Edt_GetSourceMediaInfor(h_, cut.c_str(), &info), KST_OK);
  EXPECT_EQ(info.video[0].reserved1, KST_VIDEO_CUT_SHORT);
  EXPECT_GT(info.duration, 1000u);
  EXPECT_LT(info.duration, 3000u);
  auto beyond = FileSlice<KST_VIDEO_SLICE_INFOR>(&cut, 0, info.duration + 40, 100);
  EXPECT_EQ(Insert(KST_SLICE_VIDEO, &beyond), KST_ERR_PARAMETER);
  auto within = FileSlice<KST_VIDEO_SLICE_INFOR>(&cut, 0, info.duration, 100);
  EXPECT_EQ(Insert(KST_SLICE_VIDEO, &within), KST_OK);
  EXPECT_EQ(ReadVideo(0).fileLength, info.duration);

  std::string h265 = InputMedia("clip_h265.mp4");
  KST_MEDIA_INFOR hevc{};
  ASSERT_EQ(KST_Edt_GetSourceMediaInfor(h_, h265.c_str(), &hevc), KST_OK);
  EXPECT_EQ(hevc.video[0].codec, 5u);
  EXPECT_EQ(hevc.duration, 4000u);
  auto slice = FileSlice<KST_VIDEO_SLICE_INFOR>(&h265, 0, 1000, 100);
  EXPECT_EQ(Insert(KST_SLICE_VIDEO, &slice), KST_OK);
}

}  // namespace
