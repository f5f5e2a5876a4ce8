// H.264 MP4 clips with damaged sample data, through the exported functions:
// a damaged picture costs no picture after it. Pictures the decoder could
// not decode whole are handed over as it made them; where it cannot go on
// past the damage (a broken parameter set or slice header) it starts again
// at the next IDR picture, and the groups after the damage come whole, each
// picture ffmpeg's. Pictures lost from a clip cost no picture either. A run
// that hands nothing over ends with an error.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/tests/session_receiver.h"
#include "gorvel.h"
#include "studio_test.h"

namespace {

using studio_test::Bytes;

struct Frame {
  std::string md5;
  uint32_t time;
  int64_t bytes;  // of the I420 picture: the size tells the sequence
};

struct Pictures : gorvel_sessions::SessionReceiver<Pictures> {
  std::vector<Frame> frames;
  void Take(const GRV_FRAME_INFOR& info, void* data, int length) {
    if (info.kind != GRV_FRAME_YUV420) return;
    frames.push_back({studio_test::Md5Hex(data, static_cast<size_t>(length)), info.time, length});
  }
};

// ffmpeg's pictures of the undamaged clip, by time.
std::map<uint32_t, Frame> Reference(const std::string& file) {
  std::map<uint32_t, Frame> frames;
  for (const studio_test::FrameMd5Line& f : studio_test::ReadFrameMd5(file + ".framemd5")) {
    const auto time = static_cast<uint32_t>(f.pts * f.tbNum * 1000 / f.tbDen);
    frames[time] = {f.md5, time, f.size};
  }
  return frames;
}

// The bytes of each NAL unit's body in the video samples first..last (decode
// order) of an MP4 file whose units carry 4-byte lengths: their file offsets,
// from <file>.samples. sliceData: only the slices' bytes past their first 16
// (past the slice header).
std::vector<size_t> UnitBytes(const std::string& file, const Bytes& data, size_t first, size_t last, bool sliceData) {
  std::ifstream in(file + ".samples");
  std::vector<size_t> bytes;
  size_t index = 0, size = 0, pos = 0;
  char comma = 0;
  while (in >> size >> comma >> pos) {
    if (index >= first && index <= last && pos + size <= data.size()) {
      for (size_t at = pos; at + 4 < pos + size;) {
        const size_t n = (size_t{data[at]} << 24) | (size_t{data[at + 1]} << 16) | (size_t{data[at + 2]} << 8) | data[at + 3];
        const int type = data[at + 4] & 0x1F;
        if (!sliceData || type == 1 || type == 5) {
          for (size_t b = at + 4 + (sliceData ? 16 : 0); b < at + 4 + n && b < pos + size; ++b) bytes.push_back(b);
        }
        at += 4 + n;
      }
    }
    ++index;
  }
  return bytes;
}

// A run of the whole file: the pictures, and how the run ended.
int RunWhole(const std::string& path, Pictures* got) {
  GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  EXPECT_NE(h, nullptr);
  GRV_INPUT_PARAM p = got->Input(path, 0, 0xFFFFFFFF);
  EXPECT_EQ(GRV_InputParam(h, &p), GRV_OK) << path;
  EXPECT_TRUE(got->WaitEnd(std::chrono::minutes(2))) << path;
  const int result = GRV_GetRunResult(h);
  EXPECT_EQ(GRV_Stop(h), GRV_OK);
  EXPECT_EQ(GRV_GetRunResult(h), result);  // the stop keeps it
  GRV_DestroyHandle(h);
  return result;
}

struct Damage {
  const char* file;    // below the media folder
  size_t first, last;  // the samples the bits are flipped in (decode order)
  bool sliceData;      // only in the slices' data, else anywhere in the units
  int bits;            // flipped in each copy
  uint32_t wholeFrom;  // every picture from this time on is ffmpeg's
};

// Copies of each clip with bits flipped at random places of the units of some
// samples: every picture comes at one of ffmpeg's times, and every picture
// from the next IDR picture after the damage on is ffmpeg's; in the clip of
// one group, which has none, damage in slice data still costs no picture.
TEST(DamagedClips, CostNoPictureAfterTheDamage) {
  const Damage cases[] = {
      {"restarts/sizes.mp4", 0, 14, false, 20, 600},             // the first of six groups of 15, sizes changing
      {"restarts/one_group.mp4", 3, 100, true, 1, 0xFFFFFFFF},  // a single group of 120
  };
  studio_test::TempDir dir;
  for (const Damage& d : cases) {
    const std::string file = studio_test::MediaPath(d.file);
    const std::map<uint32_t, Frame> reference = Reference(file);
    ASSERT_GE(reference.size(), 90u) << file;
    const Bytes clean = studio_test::ReadBytes(file);
    const std::vector<size_t> places = UnitBytes(file, clean, d.first, d.last, d.sliceData);
    ASSERT_FALSE(places.empty());
    size_t whole = 0;
    for (const auto& r : reference) whole += r.first >= d.wholeFrom;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(std::string(d.file) + ", seed " + std::to_string(seed));
      std::mt19937 random(seed);
      Bytes damaged = clean;
      for (int b = 0; b < d.bits; ++b) damaged[places[random() % places.size()]] ^= static_cast<uint8_t>(1u << (random() % 8));
      const std::string path = dir.File("damaged.mp4");
      ASSERT_TRUE(studio_test::WriteBytes(path, damaged));
      Pictures got;
      EXPECT_EQ(RunWhole(path, &got), GRV_OK);
      std::lock_guard<std::mutex> g(got.mutex);
      size_t exact = 0;
      for (const Frame& f : got.frames) {
        const auto r = reference.find(f.time);
        ASSERT_NE(r, reference.end()) << f.time;
        EXPECT_EQ(f.bytes, r->second.bytes) << f.time;
        if (f.time >= d.wholeFrom) {
          EXPECT_EQ(f.md5, r->second.md5) << f.time;
          ++exact;
        }
      }
      EXPECT_EQ(exact, whole);
      if (d.wholeFrom == 0xFFFFFFFF) {
        EXPECT_EQ(got.frames.size(), reference.size());
      }
    }
  }
}

// The media set's losses/ (x264's streams in MP4 that lost pictures): each
// entry's name, size, ffmpeg's picture count and the first picture the loss
// touches (decode order, which is display order: no B pictures).
struct Loss {
  std::string name;
  int pictures = 0, first = 0;
};
std::vector<Loss> Losses() {
  std::vector<Loss> losses;
  std::ifstream in(studio_test::MediaPath("losses/index.txt"));
  std::string name;
  int w = 0, h = 0, pictures = 0, first = 0;
  while (in >> name >> w >> h >> pictures >> first) losses.push_back({name, pictures, first});
  return losses;
}

// Pictures lost (their slices taken out: a gap in frame_num the stream does
// not allow), or a slice cut in half: the run hands over every picture
// ffmpeg gives, at ffmpeg's times, and ends GRV_OK. A lost picture is
// filled from the picture before it, as ffmpeg fills it, so every picture
// is ffmpeg's; after a cut slice (concealed each decoder its own way) the
// pictures before it are. A stream with more reference frames than its
// level's buffer holds plays whole, and the probe counts its video decoded.
TEST(DamagedClips, LostPicturesCostNoPictureAfterThem) {
  const std::vector<Loss> losses = Losses();
  ASSERT_GE(losses.size(), 6u) << "the losses media set is missing";
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.name);
    const std::string file = studio_test::MediaPath("losses/" + loss.name + ".mp4");
    const std::map<uint32_t, Frame> reference = Reference(file);
    ASSERT_EQ(reference.size(), static_cast<size_t>(loss.pictures));
    const bool cut = loss.name.find("half") != std::string::npos;
    Pictures got;
    EXPECT_EQ(RunWhole(file, &got), GRV_OK);
    std::lock_guard<std::mutex> g(got.mutex);
    ASSERT_EQ(got.frames.size(), reference.size());
    for (size_t i = 0; i < got.frames.size(); ++i) {
      const Frame& f = got.frames[i];
      const auto r = reference.find(f.time);
      ASSERT_NE(r, reference.end()) << f.time;
      if (!cut || static_cast<int>(i) < loss.first) {
        EXPECT_EQ(f.md5, r->second.md5) << "picture " << i;
      }
    }
  }
  GRV_MEDIA_INFOR info{};
  GRV_HANDLE probe = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  ASSERT_EQ(GRV_GetSourceMediaInfor(probe, studio_test::MediaPath("losses/level2_ref8.mp4").c_str(), &info), GRV_OK);
  GRV_DestroyHandle(probe);
  EXPECT_EQ(info.video[0].width, 352);
  EXPECT_EQ(info.video[0].reserved1 & GRV_VIDEO_NOT_DECODED, 0);
}

// A clip whose only IDR picture has its slice header destroyed: nothing
// decodes and no later picture lets the decoder start again. The run ends
// with its end-of-stream call and says so.
TEST(DamagedClips, NothingDecodedEndsWithAnError) {
  const std::string file = studio_test::MediaPath("restarts/one_group.mp4");
  Bytes data = studio_test::ReadBytes(file);
  std::ifstream in(file + ".samples");
  size_t size = 0, pos = 0;
  char comma = 0;
  ASSERT_TRUE(in >> size >> comma >> pos);
  bool found = false;
  for (size_t at = pos; at + 8 < pos + size && !found;) {
    const size_t n = (size_t{data[at]} << 24) | (size_t{data[at + 1]} << 16) | (size_t{data[at + 2]} << 8) | data[at + 3];
    if ((data[at + 4] & 0x1F) == 5) {
      for (size_t b = at + 5; b < at + 9; ++b) data[b] = 0xFF;  // first_mb_in_slice and slice_type out of range
      found = true;
    }
    at += 4 + n;
  }
  ASSERT_TRUE(found);
  studio_test::TempDir dir;
  const std::string path = dir.File("broken.mp4");
  ASSERT_TRUE(studio_test::WriteBytes(path, data));
  Pictures got;
  EXPECT_EQ(RunWhole(path, &got), GRV_ERR_DECODER);
  std::lock_guard<std::mutex> g(got.mutex);
  EXPECT_TRUE(got.frames.empty());
  EXPECT_EQ(got.ends, 1);
  // Only video file sessions have runs that end by themselves.
  GRV_HANDLE mp3 = GRV_CreateHandle(GRV_SESSION_MP3_FILE);
  EXPECT_EQ(GRV_GetRunResult(mp3), GRV_ERR_NO_SESSION);
  GRV_DestroyHandle(mp3);
  EXPECT_EQ(GRV_GetRunResult(nullptr), GRV_ERR_HANDLE);
}

// The media set's hostile clips (hostile/, one ffmpeg clip of 50 pictures
// with an IDR picture every 25 and 94 AAC frames, its boxes rewritten).
struct PicturesAndSound : gorvel_sessions::SessionReceiver<PicturesAndSound> {
  std::vector<Frame> frames;
  size_t soundBytes = 0;
  void Take(const GRV_FRAME_INFOR& info, void* data, int length) {
    if (info.kind == GRV_FRAME_PCM16) soundBytes += static_cast<size_t>(length);
    if (info.kind == GRV_FRAME_YUV420) {
      frames.push_back({studio_test::Md5Hex(data, static_cast<size_t>(length)), info.time, length});
    }
  }
};

// A run of the whole file with its sound.
int RunWithSound(const std::string& path, PicturesAndSound* got) {
  GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  EXPECT_NE(h, nullptr);
  GRV_INPUT_PARAM p = got->Input(path, 0, 0xFFFFFFFF);
  p.audio = 1;
  EXPECT_EQ(GRV_InputParam(h, &p), GRV_OK) << path;
  EXPECT_TRUE(got->WaitEnd(std::chrono::minutes(2))) << path;
  const int result = GRV_GetRunResult(h);
  GRV_DestroyHandle(h);
  return result;
}

// One unit length of a picture set to 0 or 0xFFFFFFFF: the run goes on to
// the end of the clip with all its sound, and every picture from the next
// IDR picture on is ffmpeg's, at ffmpeg's time. A sound entry whose code is
// 'jpeg' (its esds says AAC) gives the clip whole.
TEST(DamagedClips, HostileEntriesAndUnitLengths) {
  const std::string base = studio_test::MediaPath("hostile/base.mp4");
  const std::map<uint32_t, Frame> reference = Reference(base);
  ASSERT_EQ(reference.size(), 50u);
  struct Case {
    const char* file;
    uint32_t wholeFrom;  // ms: every picture from here on is ffmpeg's
    size_t atLeast;      // pictures
  };
  // A damaged length of a picture's only slice costs nothing; the key
  // picture whose first unit has a zero length loses its slice, and its
  // group waits for the next IDR picture.
  const Case cases[] = {
      {"sound_jpeg.mp4", 0, 50},
      {"nal0_s0.mp4", 1000, 25},
      {"nal0_s5.mp4", 0, 50},
      {"nalff_s30.mp4", 0, 50},
  };
  PicturesAndSound whole;
  ASSERT_EQ(RunWithSound(base, &whole), GRV_OK);
  ASSERT_GT(whole.soundBytes, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    PicturesAndSound got;
    EXPECT_EQ(RunWithSound(studio_test::MediaPath(std::string("hostile/") + c.file), &got), GRV_OK);
    std::lock_guard<std::mutex> g(got.mutex);
    EXPECT_GE(got.frames.size(), c.atLeast);
    size_t exact = 0, expected = 0;
    for (const Frame& f : got.frames) {
      const auto r = reference.find(f.time);
      ASSERT_NE(r, reference.end()) << f.time;
      if (f.time >= c.wholeFrom) {
        EXPECT_EQ(f.md5, r->second.md5) << f.time;
        ++exact;
      }
    }
    for (const auto& r : reference) expected += r.first >= c.wholeFrom;
    EXPECT_EQ(exact, expected);
    EXPECT_EQ(got.soundBytes, whole.soundBytes);
  }
}

// Times that cannot be known or held: the probe answers GRV_ERR_FAILED
// and the video file session GRV_ERR_FILE, at once (an empty edit of
// 2^32-1 or 2^63 ticks or 9,999 hours, a video media timescale of 0, a
// movie timescale of 0 under edit lists, an edit that starts past its
// media). A media duration of all ones is unknown: the rate comes from the
// edit list's length, and the clip plays whole.
TEST(DamagedClips, HostileTimesRefusedAtOnce) {
  GRV_HANDLE probe = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  ASSERT_NE(probe, nullptr);
  for (const char* name : {"empty_u32.mp4", "empty_u63.mp4", "empty_9999.mp4", "mdhd_ts0.mp4", "mvhd_ts0.mp4",
                           "edit_past.mp4"}) {
    SCOPED_TRACE(name);
    const std::string path = studio_test::MediaPath(std::string("hostile/") + name);
    GRV_MEDIA_INFOR info{};
    EXPECT_EQ(GRV_GetSourceMediaInfor(probe, path.c_str(), &info), GRV_ERR_FAILED);
    Pictures got;
    GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
    GRV_INPUT_PARAM p = got.Input(path, 0, 0xFFFFFFFF);
    EXPECT_EQ(GRV_InputParam(h, &p), GRV_ERR_FILE);
    GRV_DestroyHandle(h);
  }
  GRV_MEDIA_INFOR info{};
  const std::string unknown = studio_test::MediaPath("hostile/mdhd_dur_ff.mp4");
  ASSERT_EQ(GRV_GetSourceMediaInfor(probe, unknown.c_str(), &info), GRV_OK);
  EXPECT_EQ(info.video[0].frameRate, 25.0f);
  EXPECT_EQ(info.video[0].duration, 2000u);
  GRV_DestroyHandle(probe);
  Pictures got;
  EXPECT_EQ(RunWhole(unknown, &got), GRV_OK);
  EXPECT_EQ(got.frames.size(), 50u);
}

}  // namespace
