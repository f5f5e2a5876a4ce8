// The ISO demultiplexer against ffmpeg: Annex B access units as
// h264_mp4toannexb writes them, AAC frames as -f adts writes them, time
// stamps as ffprobe gives them; seeking, joined samples, 64-bit chunk offsets
// and damaged files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "container/iso_demux.h"
#include "container/tests/box_builders.h"

namespace {

using namespace container_test;

struct Frame {
  bool video;
  uint32_t codec, time, decodeTime, last, sync, preroll, channels, sampleRate;
  float frameRate;
  uint16_t width, height;
  Bytes data;
};

// A demultiplexer in its own 64-byte aligned block.
class Demux {
 public:
  // Over a file, or over an image in memory when image is given.
  explicit Demux(const std::string& path, const Bytes* image = nullptr) {
    ISODEMUX_PARAM p{};
    p.path = path.c_str();
    if (image) {
      result_ = ISODEMUX_GetMemSizeOfImage(image->data(), image->size(), &p);
    } else {
      result_ = ISODEMUX_GetMemSize(&p);
    }
    if (result_ != ISODEMUX_OK) return;
    block_.reset(static_cast<uint8_t*>(aligned_alloc(64, (p.memorySize + 63) / 64 * 64)));
    p.memory = block_.get();
    if (image) {
      ISODEMUX_HANDLE made = nullptr;
      result_ = ISODEMUX_CreateOnImage(&p, image->data(), image->size(), &made);
      handle_ = made;
    } else {
      result_ = ISODEMUX_Create(&p, &handle_);
    }
    if (result_ != ISODEMUX_OK) handle_ = nullptr;
  }
  ~Demux() {
    if (handle_) ISODEMUX_Destroy(handle_);
  }
  int32_t result() const { return result_; }

  // The next frame; the seek of `mode` when given.
  int32_t Next(Frame* f, uint32_t mode = ISODEMUX_SEEK_NONE, uint32_t value = 0) {
    ISODEMUX_FRAME r{};
    r.buffer = buffer_.data();
    r.capacity = static_cast<uint32_t>(buffer_.size());
    r.seekMode = mode;
    r.seekIndex = value;
    r.seekTime = value;
    const int32_t result = ISODEMUX_GetFrame(&r, handle_);
    if (result != ISODEMUX_OK) return result;
    const ISODEMUX_SAMPLE& s = *r.sample;
    *f = Frame{s.video != 0, s.codec, s.time, s.decodeTime, s.last, s.sync, s.preroll, s.channels, s.sampleRate,
               s.frameRate, s.width, s.height, Bytes(s.data, s.data + s.length)};
    return ISODEMUX_OK;
  }

  // Every frame up to the end; *end receives what ended the reading.
  std::vector<Frame> All(int32_t* end) {
    std::vector<Frame> frames;
    Frame f;
    while ((*end = Next(&f)) == ISODEMUX_OK) frames.push_back(std::move(f));
    return frames;
  }

 private:
  struct Free {
    void operator()(uint8_t* p) const { free(p); }
  };
  std::unique_ptr<uint8_t, Free> block_;
  void* handle_ = nullptr;
  int32_t result_ = ISODEMUX_ERR_ARGUMENT;
  Bytes buffer_ = Bytes(0x200000);
};

uint32_t ClampMs(int64_t ms) { return ms < 0 ? 0 : static_cast<uint32_t>(ms); }

// The NAL units of an Annex B access unit, without their start codes.
std::vector<Bytes> NalUnits(const Bytes& au) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) starts.push_back(i + 3);
  }
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : au.size();
    if (k + 1 < starts.size() && end > starts[k] && au[end - 1] == 0) --end;  // a four-byte start code follows
    units.emplace_back(au.begin() + static_cast<std::ptrdiff_t>(starts[k]), au.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

bool IsParameterSet(const Bytes& unit) { return !unit.empty() && ((unit[0] & 0x1F) == 7 || (unit[0] & 0x1F) == 8); }

// The access units of ffmpeg's Annex B stream, cut by the sizes it listed.
std::vector<Bytes> FfmpegAccessUnits(const std::string& file) {
  const Bytes stream = ReadBytes(file + ".264");
  std::ifstream in(file + ".264.sizes");
  std::vector<Bytes> units;
  size_t at = 0;
  for (size_t size; in >> size && at + size <= stream.size(); at += size) {
    units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  EXPECT_EQ(at, stream.size()) << file;
  return units;
}

// The frames of an ADTS stream, each copied out.
std::vector<Bytes> AdtsFrameBytes(const Bytes& s) {
  std::vector<Bytes> frames;
  for (const auto& f : studio_test::AdtsFrames(s)) {
    frames.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(f.first),
                        s.begin() + static_cast<std::ptrdiff_t>(f.first + f.second));
  }
  return frames;
}

class AgainstFfmpeg : public ::testing::TestWithParam<const char*> {};

TEST_P(AgainstFfmpeg, FramesAndTimes) {
  const std::string file = SessionMedia(GetParam());
  Demux demux(file);
  ASSERT_EQ(demux.result(), ISODEMUX_OK) << file;
  int32_t end = 0;
  const std::vector<Frame> frames = demux.All(&end);
  EXPECT_EQ(end, ISODEMUX_END);

  std::vector<const Frame*> video, audio;
  uint32_t decodeTime = 0;
  for (const Frame& f : frames) {
    (f.video ? video : audio).push_back(&f);
    // Tracks are interleaved by decode time.
    EXPECT_GE(f.decodeTime, decodeTime);
    decodeTime = f.decodeTime;
  }

  // Video: the units of each access unit are ffmpeg's; the parameter sets
  // stand in front of the key frames' other units, where ffmpeg puts them in
  // front of the slices.
  const StreamFacts v = Facts(file, "video");
  const std::vector<Bytes> reference = FfmpegAccessUnits(file);
  ASSERT_EQ(video.size(), v.packets.size());
  ASSERT_EQ(video.size(), reference.size());
  for (size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE("video frame " + std::to_string(i));
    const Frame& f = *video[i];
    EXPECT_EQ(f.codec, kIsoCodecH264);
    EXPECT_EQ(f.time, ClampMs(v.Ms(v.packets[i].pts)));
    EXPECT_EQ(f.decodeTime, ClampMs(v.Ms(v.packets[i].dts)));
    EXPECT_EQ(f.sync != 0, v.packets[i].flags[0] == 'K');
    EXPECT_EQ(f.last != 0, i + 1 == video.size());
    std::vector<Bytes> ours = NalUnits(f.data), theirs = NalUnits(reference[i]);
    std::vector<Bytes> oursSets, theirsSets;
    size_t leading = 0;
    while (leading < ours.size() && IsParameterSet(ours[leading])) ++leading;
    for (auto* list : {&ours, &theirs}) {
      auto& sets = list == &ours ? oursSets : theirsSets;
      for (auto it = list->begin(); it != list->end();) {
        if (IsParameterSet(*it)) {
          sets.push_back(*it);
          it = list->erase(it);
        } else {
          ++it;
        }
      }
    }
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(oursSets, theirsSets);
    EXPECT_EQ(leading, oursSets.size());
    // Every unit behind a four-byte start code.
    EXPECT_TRUE(f.data.size() >= 4 && f.data[0] == 0 && f.data[1] == 0 && f.data[2] == 0 && f.data[3] == 1);
  }

  // Sound: ffmpeg's ADTS frames (their header says MPEG-4 where ours says
  // MPEG-2: bit 3 of byte 1), and every frame's time, to the last frame, also
  // those that come after the last video sample.
  const StreamFacts a = Facts(file, "audio");
  if (a.packets.empty()) {
    EXPECT_TRUE(audio.empty());
    return;
  }
  const std::vector<Bytes> adts = AdtsFrameBytes(ReadBytes(file + ".adts"));
  ASSERT_EQ(adts.size(), a.packets.size());
  ASSERT_EQ(audio.size(), a.packets.size());
  for (size_t i = 0; i < audio.size(); ++i) {
    SCOPED_TRACE("sound frame " + std::to_string(i));
    const Frame& f = *audio[i];
    EXPECT_EQ(f.codec, kIsoCodecAac);
    Bytes expected = adts[i];
    expected[1] |= 0x08;
    EXPECT_EQ(f.data, expected);
    EXPECT_EQ(f.time, ClampMs(a.Ms(a.packets[i].pts)));
    // ffmpeg discards the frames in front of the edit list's start.
    EXPECT_EQ(f.preroll != 0, a.packets[i].pts + a.packets[i].duration <= 0);
  }
  const Json::Value json = LoadJson(file + ".json");
  for (const Json::Value& s : json["streams"]) {
    if (s["codec_type"].asString() == "audio") {
      EXPECT_EQ(audio[0]->sampleRate, std::stoul(s["sample_rate"].asString()));
      EXPECT_EQ(audio[0]->channels, s["channels"].asUInt());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, AgainstFfmpeg,
                         ::testing::Values("ipb_key12.mp4", "pyramid_key25.mp4", "audio_first.mp4",
                                           "faststart_crop.mp4", "p_60fps.mp4", "ipb_120fps.mp4"));

// The frame rate comes from the exact duration, also below one second.
TEST(IsoDemux, FrameRateAndPictureSize) {
  struct Case {
    const char* file;
    float rate;
    uint16_t width, height;
  };
  for (const Case& c : {Case{"p_60fps.mp4", 60.0f, 176, 144}, Case{"audio_first.mp4", 30.0f, 240, 176},
                        Case{"faststart_crop.mp4", 25.0f, 320, 180}}) {
    Demux demux(SessionMedia(c.file));
    Frame f;
    do ASSERT_EQ(demux.Next(&f), ISODEMUX_OK) << c.file;
    while (!f.video);
    EXPECT_NEAR(f.frameRate, c.rate, 0.01) << c.file;
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
  }
}

TEST(IsoDemux, SeeksToSampleAndToNearestKeyFrame) {
  const std::string file = SessionMedia("ipb_key12.mp4");
  const StreamFacts v = Facts(file, "video"), a = Facts(file, "audio");
  Demux demux(file);
  Frame f;
  // By index: video sample 24 first, then the sound from its decode time on.
  ASSERT_EQ(demux.Next(&f, ISODEMUX_SEEK_INDEX, 24), ISODEMUX_OK);
  EXPECT_TRUE(f.video);
  EXPECT_EQ(f.time, v.Ms(v.packets[24].pts));
  EXPECT_TRUE(f.sync);
  const int64_t videoDts = v.Ms(v.packets[24].dts);
  bool sawSound = false;
  while (demux.Next(&f) == ISODEMUX_OK && !sawSound) {
    if (f.video) continue;
    sawSound = true;
    size_t k = 0;
    while (k < a.packets.size() && a.Ms(a.packets[k].dts) < videoDts) ++k;
    ASSERT_LT(k, a.packets.size());
    EXPECT_EQ(f.time, a.Ms(a.packets[k].pts));
  }
  EXPECT_TRUE(sawSound);

  // By time: key frames at 0, 480, 960, 1440, 1920 ms; a tie goes to the earlier.
  for (const auto& c : std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {700, 480}, {720, 480}, {730, 960}, {5000, 1920}}) {
    ASSERT_EQ(demux.Next(&f, ISODEMUX_SEEK_TIME, c.first), ISODEMUX_OK);
    EXPECT_TRUE(f.video && f.sync);
    EXPECT_EQ(f.time, c.second) << "seek to " << c.first;
  }
  // Past the last sample: the end.
  EXPECT_EQ(demux.Next(&f, ISODEMUX_SEEK_INDEX, 50), ISODEMUX_END);

  // A track without a sync-sample table cannot be sought by time.
  Demux intra(ContainerMedia("mp4_intra_h264.mp4"));
  ASSERT_EQ(intra.result(), ISODEMUX_OK);
  EXPECT_EQ(intra.Next(&f, ISODEMUX_SEEK_TIME, 400), ISODEMUX_ERR_NO_SYNC);
  ASSERT_EQ(intra.Next(&f, ISODEMUX_SEEK_INDEX, 3), ISODEMUX_OK);
  EXPECT_TRUE(f.sync);
}

// Movies with tracks the demultiplexer passes over: a text track in front, two
// video tracks (the last one is read), sound alone.
TEST(IsoDemux, TrackChoice) {
  int32_t end = 0;
  Demux text(ContainerMedia("mp4_text_timecode.mp4"));
  ASSERT_EQ(text.result(), ISODEMUX_OK);
  EXPECT_EQ(text.All(&end).size(), 40u);
  EXPECT_EQ(end, ISODEMUX_END);

  // Of two video tracks, the enabled one (the first: 320x240).
  Demux two(ContainerMedia("mp4_two_video.mp4"));
  Frame f;
  ASSERT_EQ(two.Next(&f), ISODEMUX_OK);
  EXPECT_EQ(f.width, 320);

  Demux sound(ContainerMedia("mp4_sound_only.mp4"));
  ASSERT_EQ(sound.result(), ISODEMUX_OK);
  EXPECT_EQ(sound.Next(&f), ISODEMUX_END);

  EXPECT_EQ(Demux(ContainerMedia("ts_h264_aac.ts")).result(), ISODEMUX_ERR_READ);
  EXPECT_EQ(Demux("/nonexistent.mp4").result(), ISODEMUX_ERR_READ);
  EXPECT_EQ(Demux(std::string(300, 'a')).result(), ISODEMUX_ERR_READ);
}

TEST(IsoDemux, ArgumentsAndBufferMode) {
  ISODEMUX_PARAM p{};
  EXPECT_EQ(ISODEMUX_GetMemSize(nullptr), ISODEMUX_ERR_ARGUMENT);
  EXPECT_EQ(ISODEMUX_GetMemSize(&p), ISODEMUX_ERR_ARGUMENT);  // mode 0 without a path
  p.mode = 1;
  EXPECT_EQ(ISODEMUX_GetMemSize(&p), ISODEMUX_ERR_ARGUMENT);  // buffer mode without a moov size
  p.moovSizeLow = 1000;
  ASSERT_EQ(ISODEMUX_GetMemSize(&p), ISODEMUX_OK);
  EXPECT_EQ(p.memorySize, 1000 + kIsoDemuxFixedSize);
  void* handle = nullptr;
  EXPECT_EQ(ISODEMUX_Create(&p, &handle), ISODEMUX_ERR_ARGUMENT);  // no memory block
  std::vector<uint64_t> block(p.memorySize / 8 + 1);
  p.memory = block.data();
  ASSERT_EQ(ISODEMUX_Create(&p, &handle), ISODEMUX_OK);
  std::vector<uint8_t> buffer(64);
  ISODEMUX_FRAME r{buffer.data(), 64, 0, 0, 0, 0, nullptr};
  EXPECT_EQ(ISODEMUX_GetFrame(&r, handle), ISODEMUX_ERR_MODE);
  EXPECT_EQ(ISODEMUX_GetFrame(nullptr, handle), ISODEMUX_ERR_ARGUMENT);
  EXPECT_EQ(ISODEMUX_Destroy(handle), ISODEMUX_OK);
  EXPECT_EQ(ISODEMUX_Destroy(nullptr), ISODEMUX_ERR_ARGUMENT);
  // A path over the library's 1024 bytes is not opened.
  p.mode = 0;
  const std::string longPath = "/tmp/" + std::string(kIsoDemuxMaxPath - 5, 'x');
  p.path = longPath.c_str();
  EXPECT_EQ(ISODEMUX_Create(&p, &handle), ISODEMUX_ERR_ARGUMENT);
}

// A frame larger than the buffer is refused, and the next frame follows.
TEST(IsoDemux, FrameLargerThanTheBuffer) {
  ISODEMUX_PARAM p{};
  const std::string file = SessionMedia("ipb_key12.mp4");
  p.path = file.c_str();
  ASSERT_EQ(ISODEMUX_GetMemSize(&p), ISODEMUX_OK);
  std::vector<uint64_t> block(p.memorySize / 8 + 1);
  p.memory = block.data();
  void* handle = nullptr;
  ASSERT_EQ(ISODEMUX_Create(&p, &handle), ISODEMUX_OK);
  std::vector<uint8_t> buffer(1000);
  ISODEMUX_FRAME r{buffer.data(), 1000, 0, 0, 0, 0, nullptr};
  EXPECT_EQ(ISODEMUX_GetFrame(&r, handle), ISODEMUX_ERR_BUFFER);  // the first key frame
  int small = 0;
  for (int32_t result; (result = ISODEMUX_GetFrame(&r, handle)) != ISODEMUX_END;) small += result == ISODEMUX_OK;
  EXPECT_GT(small, 50);  // the sound frames and the smaller pictures
  ISODEMUX_Destroy(handle);
}

// ---------------------------------------------------------------------------
// Rewritten files

Bytes Clip() { return ReadBytes(SessionMedia("ipb_key12.mp4")); }

// The video track's boxes (the first trak of this clip).
std::vector<std::string> VideoTable(const char* table) { return {"moov", "trak", "mdia", "minf", "stbl", table}; }

// Replaces a box's content (behind its 8-byte header), growing or shrinking
// every box around it.
void ReplaceContent(Bytes& b, const std::vector<std::string>& path, const Bytes& content) {
  std::vector<BoxAt> parents;
  for (size_t depth = 1; depth < path.size(); ++depth) {
    parents.push_back(FindBox(b, std::vector<std::string>(path.begin(), path.begin() + depth)));
  }
  const BoxAt box = FindBox(b, path);
  ASSERT_NE(box.pos, std::string::npos);
  const int64_t grow = static_cast<int64_t>(content.size()) - static_cast<int64_t>(box.size - 8);
  for (const BoxAt& parent : parents) PutBE32(b, parent.pos, static_cast<uint32_t>(parent.size + grow));
  PutBE32(b, box.pos, static_cast<uint32_t>(8 + content.size()));
  b.erase(b.begin() + static_cast<std::ptrdiff_t>(box.pos + 8), b.begin() + static_cast<std::ptrdiff_t>(box.pos + box.size));
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(box.pos + 8), content.begin(), content.end());
}

Bytes Be32s(std::initializer_list<uint32_t> values) {
  Bytes b(values.size() * 4);
  size_t at = 0;
  for (uint32_t v : values) PutBE32(b, (at++) * 4, v);
  return b;
}

// A video sample without duration is joined by the next one.
TEST(IsoDemux, SampleWithoutDurationJoinsTheNext) {
  Bytes b = Clip();
  ReplaceContent(b, VideoTable("stts"), Be32s({0, 3, 1, 0, 1, 512, 48, 512}));
  Demux original(SessionMedia("ipb_key12.mp4"));
  Demux joined("", &b);
  ASSERT_EQ(joined.result(), ISODEMUX_OK);
  Frame a, b0, b1, j;
  do ASSERT_EQ(original.Next(&a), ISODEMUX_OK); while (!a.video);
  do ASSERT_EQ(original.Next(&b0), ISODEMUX_OK); while (!b0.video);
  do ASSERT_EQ(joined.Next(&j), ISODEMUX_OK); while (!j.video);
  Bytes both = a.data;
  both.insert(both.end(), b0.data.begin(), b0.data.end());
  EXPECT_EQ(j.data, both);
  do ASSERT_EQ(original.Next(&b1), ISODEMUX_OK); while (!b1.video);
  do ASSERT_EQ(joined.Next(&j), ISODEMUX_OK); while (!j.video);
  EXPECT_EQ(j.data, b1.data);
}

// Every chunk offset of the movie moved by `shift` and written as co64.
Bytes ToCo64(const Bytes& b, uint64_t shift) {
  // Rebuilds the box tree, descending into the boxes that hold stco.
  std::function<Bytes(size_t, size_t)> rebuild = [&](size_t begin, size_t end) {
    Bytes out;
    for (size_t pos = begin; pos + 8 <= end;) {
      const size_t size = GetBE32(b, pos);
      const std::string type(b.begin() + static_cast<std::ptrdiff_t>(pos + 4), b.begin() + static_cast<std::ptrdiff_t>(pos + 8));
      Bytes box;
      if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl") {
        box = Bytes(8);
        Append(box, rebuild(pos + 8, pos + size));
        std::copy(b.begin() + static_cast<std::ptrdiff_t>(pos + 4), b.begin() + static_cast<std::ptrdiff_t>(pos + 8), box.begin() + 4);
      } else if (type == "stco") {
        const uint32_t count = GetBE32(b, pos + 12);
        box = Bytes(16 + 8 * size_t{count});
        std::copy(b.begin() + static_cast<std::ptrdiff_t>(pos + 8), b.begin() + static_cast<std::ptrdiff_t>(pos + 16), box.begin() + 8);
        box[4] = 'c', box[5] = 'o', box[6] = '6', box[7] = '4';
        for (uint32_t i = 0; i < count; ++i) {
          const uint64_t offset = GetBE32(b, pos + 16 + 4 * size_t{i}) + shift;
          PutBE32(box, 16 + 8 * size_t{i}, static_cast<uint32_t>(offset >> 32));
          PutBE32(box, 20 + 8 * size_t{i}, static_cast<uint32_t>(offset));
        }
      } else {
        box.assign(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + size));
      }
      PutBE32(box, 0, static_cast<uint32_t>(box.size()));
      Append(out, box);
      pos += size;
    }
    return out;
  };
  return rebuild(0, b.size());
}

// Chunk offsets beyond 4 GiB: the media data behind a 4 GiB hole of a sparse
// file, found through 64-bit chunk offsets.
TEST(IsoDemux, ChunkOffsetsAbove4GiB) {
  const Bytes original = Clip();
  const BoxAt mdat = FindBox(original, {"mdat"});
  const BoxAt moov = FindBox(original, {"moov"});
  ASSERT_TRUE(mdat.pos != std::string::npos && moov.pos > mdat.pos);
  constexpr uint64_t kHole = (uint64_t{1} << 32) + 16;  // a 64-bit 'skip' box in front of mdat
  TempDir dir;
  const std::string path = dir.File("far.mp4");
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    Bytes skip(16);
    PutBE32(skip, 0, 1);
    skip[4] = 's', skip[5] = 'k', skip[6] = 'i', skip[7] = 'p';
    PutBE32(skip, 8, static_cast<uint32_t>(kHole >> 32));
    PutBE32(skip, 12, static_cast<uint32_t>(kHole));
    ASSERT_EQ(::pwrite(fd, original.data(), mdat.pos, 0), static_cast<ssize_t>(mdat.pos));
    ASSERT_EQ(::pwrite(fd, skip.data(), 16, static_cast<off_t>(mdat.pos)), 16);
    // The rest of the box stays a hole.
    const Bytes tail(original.begin() + static_cast<std::ptrdiff_t>(mdat.pos), original.end() - static_cast<std::ptrdiff_t>(original.size() - moov.pos));
    const off_t at = static_cast<off_t>(mdat.pos + kHole);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), at), static_cast<ssize_t>(tail.size()));
    const Bytes movie = ToCo64(Bytes(original.begin() + static_cast<std::ptrdiff_t>(moov.pos), original.end()), kHole);
    ASSERT_EQ(::pwrite(fd, movie.data(), movie.size(), at + static_cast<off_t>(tail.size())), static_cast<ssize_t>(movie.size()));
    ::close(fd);
  }
  int32_t endA = 0, endB = 0;
  Demux near(SessionMedia("ipb_key12.mp4")), far(path);
  ASSERT_EQ(far.result(), ISODEMUX_OK);
  const auto a = near.All(&endA), b = far.All(&endB);
  EXPECT_EQ(endB, ISODEMUX_END);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].data, b[i].data) << i;
}

// Damaged files end with a clear code, never with a read outside the file.
TEST(IsoDemux, DamagedFiles) {
  const Bytes original = Clip();
  const BoxAt moov = FindBox(original, {"moov"});
  int32_t end = 0;
  struct Case {
    std::string name;
    Bytes bytes;
    int32_t create;  // result of creating it
    int32_t ends;    // what ends the reading
    size_t minFrames;
  };
  std::vector<Case> cases;

  // A recording cut in the middle of mdat, its moov in front: the samples
  // behind the cut cannot be read.
  const Bytes front = ReadBytes(SessionMedia("faststart_crop.mp4"));
  const BoxAt frontData = FindBox(front, {"mdat"});
  ASSERT_GT(frontData.pos, FindBox(front, {"moov"}).pos);
  cases.push_back({"cut in mdat", Bytes(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(frontData.pos + frontData.size / 2)),
                   ISODEMUX_OK, ISODEMUX_ERR_READ, 5});
  // Cut before moov is complete.
  cases.push_back({"cut in moov", Bytes(original.begin(), original.end() - 100), ISODEMUX_ERR_READ, 0, 0});

  // Chunk offsets pointing outside the file.
  Bytes outside = original;
  {
    const BoxAt stco = FindBox(outside, VideoTable("stco"));
    PutBE32(outside, stco.pos + 16 + 4, static_cast<uint32_t>(outside.size() + 1000));
  }
  cases.push_back({"offset outside", outside, ISODEMUX_OK, ISODEMUX_ERR_READ, 1});

  // Sample counts larger than their tables.
  Bytes counts = original;
  PutBE32(counts, FindBox(counts, VideoTable("stsz")).pos + 16, 0x7FFFFFFF);
  cases.push_back({"stsz count", counts, ISODEMUX_ERR_READ, 0, 0});
  counts = original;
  PutBE32(counts, FindBox(counts, VideoTable("stts")).pos + 12, 1000);
  cases.push_back({"stts count", counts, ISODEMUX_ERR_READ, 0, 0});
  // Time-to-sample entries that cover fewer samples than stsz lists.
  counts = original;
  PutBE32(counts, FindBox(counts, VideoTable("stts")).pos + 16, 10);
  cases.push_back({"stts too short", counts, ISODEMUX_OK, ISODEMUX_ERR_READ, 10});
  // Decode times far past the track's duration: 2^31 samples of 2^32 - 1 ticks.
  counts = original;
  ReplaceContent(counts, VideoTable("stts"), Be32s({0, 1, 0x80000000u, 0xFFFFFFFFu}));
  cases.push_back({"absurd deltas", counts, ISODEMUX_ERR_READ, 0, 0});
  // A sample-to-chunk entry naming a missing sample description.
  counts = original;
  PutBE32(counts, FindBox(counts, VideoTable("stsc")).pos + 24, 2);
  cases.push_back({"description index", counts, ISODEMUX_OK, ISODEMUX_ERR_READ, 0});

  // avcC whose parameter set runs past the box; esds without its
  // decoder-specific information.
  Bytes avcc = original;
  {
    const BoxAt stsd = FindBox(avcc, VideoTable("stsd"));
    for (size_t i = stsd.pos; i + 8 < stsd.pos + stsd.size; ++i) {
      if (avcc[i] == 'a' && avcc[i + 1] == 'v' && avcc[i + 2] == 'c' && avcc[i + 3] == 'C') {
        PutBE16(avcc, i + 4 + 6, 0xFFF0);
        break;
      }
    }
  }
  cases.push_back({"avcC", avcc, ISODEMUX_OK, ISODEMUX_ERR_READ, 0});
  Bytes esds = original;
  for (size_t i = moov.pos; i + 4 < esds.size(); ++i) {
    if (esds[i] == 'e' && esds[i + 1] == 's' && esds[i + 2] == 'd' && esds[i + 3] == 's') {
      for (size_t k = i + 8; k < i - 4 + GetBE32(esds, i - 4); ++k) {
        if (esds[k] == 0x05) esds[k] = 0x06;  // no decoder-specific information descriptor
      }
      break;
    }
  }
  cases.push_back({"esds", esds, ISODEMUX_OK, ISODEMUX_ERR_READ, 1});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Demux d("", &c.bytes);
    ASSERT_EQ(d.result(), c.create);
    if (c.create != ISODEMUX_OK) continue;
    const auto frames = d.All(&end);
    EXPECT_EQ(end, c.ends);
    EXPECT_GE(frames.size(), c.minFrames);
  }

  // A sample of zero bytes comes out as an empty frame.
  Bytes empty = original;
  PutBE32(empty, FindBox(empty, VideoTable("stsz")).pos + 20 + 4 * 3, 0);
  Demux d("", &empty);
  std::vector<Frame> frames = d.All(&end);
  std::vector<size_t> sizes;
  for (const Frame& f : frames) {
    if (f.video) sizes.push_back(f.data.size());
  }
  ASSERT_GT(sizes.size(), 4u);
  EXPECT_EQ(sizes[3], 0u);
}

// The media set's hostile clips (hostile/): one ffmpeg clip whose boxes were
// rewritten. Entries of the wrong kind and damaged unit lengths still give
// every other frame as the clip itself gives it; times that cannot be known
// or held refuse the file at once.
TEST(IsoDemux, HostileClips) {
  const auto path = [](const std::string& name) { return studio_test::MediaPath("hostile/" + name); };
  int32_t end = 0;
  Demux base(path("base.mp4"));
  ASSERT_EQ(base.result(), ISODEMUX_OK);
  const std::vector<Frame> whole = base.All(&end);
  ASSERT_EQ(end, ISODEMUX_END);
  size_t pictures = 0;
  for (const Frame& f : whole) pictures += f.video ? 1 : 0;
  ASSERT_EQ(pictures, 50u);
  ASSERT_EQ(whole.size(), 50u + 95u);  // ffprobe: 95 AAC packets
  ASSERT_FALSE(whole[0].video);        // the sound comes first

  struct Case {
    const char* file;
    int32_t create;
    int damaged;  // the video sample that comes out otherwise than the clip's; -1 none
  };
  // A single slice whose length is damaged is the rest of its sample: the
  // picture comes whole. The key picture's first unit (x264's message) with
  // a length of 0 takes the slice behind it into itself.
  const Case cases[] = {
      {"sound_jpeg.mp4", ISODEMUX_OK, -1},  {"jpeg_beside.mp4", ISODEMUX_OK, -1},
      {"mdhd_dur_ff.mp4", ISODEMUX_OK, -1}, {"nal0_s0.mp4", ISODEMUX_OK, 0},
      {"nal0_s5.mp4", ISODEMUX_OK, -1},     {"nalff_s30.mp4", ISODEMUX_OK, -1},
      {"stts_2p31.mp4", ISODEMUX_ERR_READ, -1}, {"stts_max.mp4", ISODEMUX_ERR_READ, -1},
      {"empty_u32.mp4", ISODEMUX_ERR_READ, -1}, {"empty_u63.mp4", ISODEMUX_ERR_READ, -1},
      {"empty_9999.mp4", ISODEMUX_ERR_READ, -1}, {"mdhd_ts0.mp4", ISODEMUX_ERR_READ, -1},
      {"mvhd_ts0.mp4", ISODEMUX_ERR_READ, -1},  {"edit_past.mp4", ISODEMUX_ERR_READ, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Demux d(path(c.file));
    ASSERT_EQ(d.result(), c.create);
    if (c.create != ISODEMUX_OK) continue;
    const std::vector<Frame> frames = d.All(&end);
    EXPECT_EQ(end, ISODEMUX_END);
    ASSERT_EQ(frames.size(), whole.size());
    int picture = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      const Frame &f = frames[i], &w = whole[i];
      ASSERT_EQ(f.video, w.video);
      EXPECT_EQ(f.codec, w.codec);
      EXPECT_EQ(f.time, w.time);
      EXPECT_EQ(f.sampleRate, w.sampleRate);
      EXPECT_FLOAT_EQ(f.frameRate, w.frameRate);
      if (f.video && ++picture == c.damaged) {
        EXPECT_FALSE(f.data.empty());
        EXPECT_FALSE(f.data == w.data);
      } else {
        EXPECT_TRUE(f.data == w.data);
      }
    }
  }
}

// Damaged unit lengths of the key picture (its units: x264's message, the
// slice): a length that runs past the sample, and a length of 0 in front
// of one that does, make the unit the rest of the sample; the samples after
// it are read as they are.
TEST(IsoDemux, DamagedUnitLengthTakesTheRestOfTheSample) {
  const std::string file = studio_test::MediaPath("hostile/base.mp4");
  int32_t end = 0;
  Demux base(file);
  const std::vector<Frame> whole = base.All(&end);
  const Bytes clean = ReadBytes(file);
  const size_t first = GetBE32(clean, FindBox(clean, VideoTable("stco")).pos + 16);
  const uint32_t size0 = GetBE32(clean, FindBox(clean, VideoTable("stsz")).pos + 20);
  std::vector<size_t> lengths;  // the positions of the length fields
  for (size_t at = first; at + 4 <= first + size0; at += 4 + GetBE32(clean, at)) lengths.push_back(at);
  ASSERT_EQ(lengths.size(), 2u);
  struct Case {
    const char* name;
    size_t field;
    uint32_t value;
    bool whole;  // the picture comes as the clip's; else its message takes the slice in
  };
  const Case cases[] = {
      {"slice past the sample", 1, 0x7FFFFFFF, true}, {"slice of length 0", 1, 0, true},
      {"message past the sample", 0, 0xFFFFFFFF, false}, {"message of length 0", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = clean;
    PutBE32(b, lengths[c.field], c.value);
    Demux d("", &b);
    ASSERT_EQ(d.result(), ISODEMUX_OK);
    const std::vector<Frame> frames = d.All(&end);
    EXPECT_EQ(end, ISODEMUX_END);
    ASSERT_EQ(frames.size(), whole.size());
    size_t v = 0;
    while (!frames[v].video) ++v;
    const std::vector<Bytes> got = NalUnits(frames[v].data), all = NalUnits(whole[v].data);
    if (c.whole) {
      EXPECT_TRUE(frames[v].data == whole[v].data);
    } else {
      // The parameter sets, then one unit: the message's bytes and all that
      // followed them in the sample.
      ASSERT_EQ(got.size() + 1, all.size());
      for (size_t i = 0; i + 1 < got.size(); ++i) EXPECT_TRUE(got[i] == all[i]) << i;
      const Bytes& message = all[all.size() - 2];
      ASSERT_GT(got.back().size(), message.size());
      EXPECT_TRUE(std::equal(message.begin(), message.end(), got.back().begin()));
    }
    for (size_t i = v + 1; i < frames.size(); ++i) EXPECT_TRUE(frames[i].data == whole[i].data) << i;
  }
}

}  // namespace
