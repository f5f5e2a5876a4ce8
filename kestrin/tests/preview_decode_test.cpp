// The preview decode stage on real Gorvel sessions over x264 clips, drained
// from its pools as the compose stage drains them: every picture against
// ffmpeg's decoding of the same clip (MD5 and time stamp), the pictures the
// 30-fps conversion picks, sound blocks and their times, tracks that start
// late, seeks, dissolves, silence during export, and slices whose files
// cannot be opened.
#include "preview_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "edit_engine.h"
#include "export_wait.h"
#include "studio_test.h"

namespace {

using studio_test::MediaPath;

// The MD5 of a pooled picture. The pools keep pictures as Y, U, V, the order
// ffmpeg's sums are of, and say so in the header.
std::string PictureMd5(const FrameSlot& slot) {
  EXPECT_EQ(slot.header->pixelFormat, kKstPixelYuv420);
  return studio_test::Md5Hex(slot.data, slot.dataLength);
}

// ffmpeg's pictures of a clip: time stamp (whole ms, cut as the sessions cut
// it) and MD5, in display order.
struct Picture {
  uint32_t time;
  std::string md5;
};
std::vector<Picture> Reference(const std::string& clip) {
  std::vector<Picture> pictures;
  for (const studio_test::FrameMd5Line& f : studio_test::ReadFrameMd5(clip + ".framemd5")) {
    pictures.push_back({static_cast<uint32_t>(f.pts * 1000 * f.tbNum / f.tbDen), f.md5});
  }
  EXPECT_FALSE(pictures.empty()) << clip;
  return pictures;
}

struct Frame {
  KstFrameHeader header;
  std::string md5;
  uint32_t length;
  bool silent;
};

// A video track, the three pools and the stage wired to them.
class PreviewDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    track_.SetKind(1);
    // Slots smaller than a 1080p picture: the stage grows them.
    video_.reset(new CFramePool(15, 0x20000));
    audio_.reset(new CFramePool(15, 0xC0000));
    next_.reset(new CFramePool(33, 0x20000));
    for (auto* pool : {&video_, &audio_, &next_}) ASSERT_EQ((*pool)->Allocate(), 0);
    ASSERT_EQ(stage_.Init({&track_, video_.get(), audio_.get(), next_.get()}), 0u);
    stage_.SetOutputFormat({320, 240, 44100, 16});
    stage_.SetErrorCallback(
        [](uint32_t code, void* user) {
          auto* self = static_cast<PreviewDecode*>(user);
          self->lastError_ = code;
          ++self->errors_;
        },
        this);
  }
  void TearDown() override {
    stage_.SetState(kKstSeeking);
    stage_.SetState(kKstIdle);
  }

  void Add(const std::string& path, uint32_t inPoint, uint32_t duration, float speed = 1.0f, uint8_t frameRate = 0,
           uint8_t transition = 0, float ownRate = 0) {
    KstSliceEntry s{};
    s.ownRate = ownRate;
    s.path = const_cast<char*>(path.c_str());
    s.inPoint = inPoint;
    s.duration = duration;
    s.speed = speed;
    s.frameRate = frameRate;
    s.volume = 100;
    s.transitionOut = transition;
    s.hasAudio = path.find("_snd") != std::string::npos;
    if (s.hasAudio) {
      s.audioRate = 48000;
      s.audioBits = 16;
      s.channels = 2;
    }
    ASSERT_EQ(track_.Insert(s, -1), 1);
  }

  // Takes what the pools hold until the stage has sent the end-of-stream
  // frames (a picture, then a sound block) after its last slice; nothing
  // comes after them. (Before the stage takes up a new track it also reports
  // its slice finished, so the end-of-stream frames are what say the track
  // was played.)
  // Takes every picture waiting in the next-slice pool (the dissolve's run
  // fills it), in order.
  std::vector<KstFrameHeader> TakeNext() {
    std::vector<KstFrameHeader> headers;
    while (FrameSlot* slot = next_->GetReadableSlot()) {
      headers.push_back(*slot->header);
      next_->ReleaseSlot();
    }
    return headers;
  }
  // The timeline times of the next-slice pool's pictures, each of which must
  // be of the given slice.
  std::vector<uint32_t> TakeNextTimes(uint32_t slice) {
    std::vector<uint32_t> times;
    for (const KstFrameHeader& h : TakeNext()) {
      EXPECT_EQ(h.sliceNumber, slice);
      times.push_back(h.timelineTime);
    }
    return times;
  }
  void Drain(std::vector<Frame>* pictures, std::vector<Frame>* sound = nullptr, std::vector<int16_t>* pcm = nullptr) {
    bool videoEnded = false, audioEnded = false;
    const bool done = studio_test::WaitUntil([&] {
      for (CFramePool* pool : {video_.get(), audio_.get()}) {
        while (FrameSlot* slot = pool->GetReadableSlot()) {
          if (KstIsEnd(slot->header)) {
            if (pool == video_.get()) {
              EXPECT_FALSE(videoEnded) << "a second end-of-stream picture";
              videoEnded = true;
              endMarks_ = slot->header->marks;
            } else {
              audioEnded = true;
            }
            pool->ReleaseSlot();
            continue;
          }
          EXPECT_FALSE(pool == video_.get() ? videoEnded : audioEnded) << "a frame after the end-of-stream frame";
          const std::string md5 =
              pool == video_.get() ? PictureMd5(*slot) : studio_test::Md5Hex(slot->data, slot->dataLength);
          Frame f{*slot->header, md5, slot->dataLength, true};
          for (uint32_t i = 0; i < slot->dataLength && f.silent; ++i) f.silent = slot->data[i] == 0;
          if (pool == video_.get()) {
            pictures->push_back(f);
          } else if (sound) {
            sound->push_back(f);
            if (pcm) {
              const int16_t* s = reinterpret_cast<const int16_t*>(slot->data);
              pcm->insert(pcm->end(), s, s + slot->dataLength / 2);
            }
          }
          pool->ReleaseSlot();
        }
      }
      return videoEnded && audioEnded && stage_.SliceFinished();
    }, std::chrono::seconds(120));
    if (!done) ADD_FAILURE() << "the stage never finished";
  }

  // A timeline of one whole-clip slice from its start, played to its end.
  std::vector<Frame> PlayOnly(const std::string& path, uint32_t duration, uint8_t frameRate, float ownRate = 0) {
    stage_.SetState(kKstStopped);
    track_.Clear();
    track_.SetKind(1);
    Add(path, 0, duration, 1.0f, frameRate, 0, ownRate);
    std::vector<Frame> frames;
    EXPECT_EQ(stage_.SetState(kKstPlaying), 0u);
    Drain(&frames);
    return frames;
  }

  CSliceTrack track_;
  std::unique_ptr<CFramePool> video_, audio_, next_;
  CKstPlayClock clock_;  // outlives the stage, which may be given it
  CPreviewDecoder stage_;
  std::atomic<uint32_t> lastError_{0};
  std::atomic<int> errors_{0};
  uint16_t endMarks_ = 0;  // of the end-of-stream picture Drain saw
};

// Expands ffmpeg's pictures by a repeating pattern of copies per picture.
std::vector<Picture> Expand(const std::vector<Picture>& pictures, const std::vector<int>& pattern) {
  std::vector<Picture> out;
  for (size_t i = 0; i < pictures.size(); ++i) {
    for (int k = 0; k < pattern[i % pattern.size()]; ++k) out.push_back(pictures[i]);
  }
  return out;
}

// One clip over its whole length: the pictures the rate rule picks (by their
// source times), each equal to ffmpeg's picture, stamped 0, 33, 66, 100, ...
TEST_F(PreviewDecode, PicturesThatTheRateRulePicks) {
  struct Case {
    const char* clip;
    uint8_t frameRate;
    uint32_t duration;
    std::vector<int> pattern;
  } cases[] = {
      {"preview/v30_1080p.mp4", 30, 400, {1}},
      {"preview/v25_snd.mp4", 25, 2000, {2, 1, 1, 1, 1}},
      {"preview/v60.mp4", 60, 1000, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    const std::string path = MediaPath(c.clip);
    const std::vector<Frame> frames = PlayOnly(path, c.duration, c.frameRate);
    const std::vector<Picture> expected = Expand(Reference(path), c.pattern);
    ASSERT_EQ(frames.size(), expected.size());
    uint32_t clock = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const KstFrameHeader& h = frames[i].header;
      EXPECT_EQ(h.sourceTime, expected[i].time) << "frame " << i;
      EXPECT_EQ(frames[i].md5, expected[i].md5) << "frame " << i;
      clock += i == 0 ? 0 : (i % 3 == 0 ? 34 : 33);
      EXPECT_EQ(h.timelineTime, clock) << "frame " << i;
      EXPECT_EQ(h.valid, 1u);
      EXPECT_EQ(h.mediaCode, kKstMediaVideo);
      EXPECT_EQ(h.sliceNumber, 1u);
      EXPECT_EQ(h.rate.frameRate, 30.0f);
    }
    EXPECT_EQ(errors_, 0);
  }
}

// The sound of a clip at speed 1.0 arrives in blocks stamped with their
// place on the timeline, and is ffmpeg's decoding of it.
TEST_F(PreviewDecode, SoundBlocksAndTheirTimes) {
  const std::string path = MediaPath("preview/v25_snd.mp4");
  Add(path, 0, 2000, 1.0f, 25);
  ASSERT_EQ(stage_.SetState(kKstPlaying), 0u);
  std::vector<Frame> frames, sound;
  std::vector<int16_t> pcm;
  Drain(&frames, &sound, &pcm);
  ASSERT_FALSE(sound.empty());
  for (const Frame& f : sound) {
    EXPECT_EQ(f.header.mediaCode, kKstMediaAudio);
    EXPECT_EQ(f.header.timelineTime, f.header.sourceTime);
    EXPECT_EQ(f.header.width, 2);
    EXPECT_EQ(f.header.height, 16);
    EXPECT_EQ(f.header.rate.sampleRate, 48000u);
    EXPECT_EQ(f.header.extra.volume, 100u);
  }
  // Blocks come in order, each after the one before by its own length.
  for (size_t i = 1; i < sound.size(); ++i) {
    const double ms = sound[i - 1].length / 4 * 1000.0 / 48000;
    EXPECT_NEAR(sound[i].header.sourceTime - sound[i - 1].header.sourceTime, ms, 1.0) << "block " << i;
  }
  const std::vector<int16_t> reference = studio_test::ReadPcm16(path + ".pcm");
  // The session starts after the block at time 0; compare from that block on.
  const size_t skip = static_cast<size_t>(std::lround(sound[0].header.sourceTime * 48.0)) * 2;
  ASSERT_GT(reference.size(), skip + pcm.size() / 2);
  const double snr = studio_test::Snr(reference.data() + skip, pcm.data(), pcm.size());
  EXPECT_GE(snr, 60.0);
}

// Clips at 23.976 and 29.97 pictures per second, whose rates the engine
// keeps as 25 and 30 with their own rate beside: each frame of the timeline
// shows the picture nearest to it, over a 36-second clip too, where keeping
// every picture once would leave the pictures a frame behind the sound, and
// over ten minutes, where a 30-fps count would be 18 pictures (0.6 s) off.
TEST_F(PreviewDecode, NonWholeRatesFollowTheTimeStamps) {
  struct Case {
    const char* clip;
    uint8_t frameRate;  // the nominal rate, as the engine keeps it
    uint32_t duration;
    double rate;
  } cases[] = {{"preview/v23976.mp4", 25, 2000, 24000.0 / 1001},
               {"preview/v2997_long.mp4", 30, 36000, 30000.0 / 1001},
               {"timebase/v2997_10min.mp4", 30, 600600, 30000.0 / 1001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    const std::string path = MediaPath(c.clip);
    // The own rate as the engine measures it from the probe's facts.
    const std::vector<Picture> pictures = Reference(path);
    const uint32_t count = static_cast<uint32_t>(pictures.size());
    const float ownRate = KstOwnRate(count, static_cast<uint32_t>(std::lround(count * 1000 / c.rate)),
                                     static_cast<float>(c.frameRate));
    EXPECT_NEAR(ownRate, c.rate, 0.01);
    const std::vector<Frame> frames = PlayOnly(path, c.duration, c.frameRate, ownRate);
    std::map<uint32_t, std::string> md5;
    for (const Picture& p : pictures) md5[p.time] = p.md5;
    ASSERT_FALSE(frames.empty()) << errors_ << " errors, last " << std::hex << lastError_;
    const double half = 500.0 / c.rate;
    double largest = 0;
    for (const Frame& f : frames) {
      ASSERT_TRUE(md5.count(f.header.sourceTime)) << f.header.sourceTime;
      EXPECT_EQ(f.md5, md5[f.header.sourceTime]);
      largest = std::max(largest, std::fabs(static_cast<double>(f.header.sourceTime) - f.header.timelineTime));
    }
    EXPECT_LE(largest, half + 1.5);
    // The frames cover the clip: one every 1/30 s up to half a picture past the last.
    const double covered = pictures.back().time + half;
    EXPECT_NEAR(static_cast<double>(frames.size()), covered * 30 / 1000, 1.5);
  }
}

// After a seek the first picture is the one nearest the target time (the one
// the timeline shows there), stamped with the target; between two pictures
// it is the earlier one when that is nearer, not the next.
TEST_F(PreviewDecode, SeekStartsAtTheTargetTime) {
  const std::string a = MediaPath("preview/v25_snd.mp4"), b = MediaPath("preview/v60.mp4");
  Add(a, 0, 2000, 1.0f, 25);
  Add(b, 200, 800, 1.0f, 60);  // on the timeline from 2000 to 2800
  const std::vector<Picture> refA = Reference(a), refB = Reference(b);
  ASSERT_EQ(stage_.SetState(kKstPlaying), 0u);
  struct Case {
    uint32_t target;
    const std::vector<Picture>* pictures;
    uint32_t source;  // the target's time in the clip
    uint32_t slice;
  } cases[] = {{1240, &refA, 1240, 1}, {2500, &refB, 700, 2}, {520, &refA, 520, 1},
               {1255, &refA, 1255, 1}, {1275, &refA, 1275, 1}, {2506, &refB, 706, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The seek comes while the stage decodes somewhere else.
    ASSERT_TRUE(studio_test::WaitUntil([&] {
      while (audio_->GetReadableSlot()) audio_->ReleaseSlot();
      return video_->GetFilledCount() >= 2;
    }));
    ASSERT_EQ(stage_.SetState(kKstSeeking), 0u);
    ASSERT_EQ(stage_.Seek(c.target), 0u);
    EXPECT_EQ(video_->GetFilledCount(), 0);
    ASSERT_EQ(stage_.SetState(kKstPlaying), 0u);
    ASSERT_TRUE(studio_test::WaitUntil([&] {
      while (audio_->GetReadableSlot()) audio_->ReleaseSlot();  // sound must not hold up the pictures
      return video_->GetFilledCount() > 0;
    }));
    FrameSlot* slot = video_->GetReadableSlot();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->header->timelineTime, c.target);
    EXPECT_EQ(slot->header->sliceNumber, c.slice);
    // The picture nearest the target in the clip.
    const Picture* first = nullptr;
    for (const Picture& p : *c.pictures) {
      const auto distance = [&](const Picture& q) { return std::abs(static_cast<int>(q.time) - static_cast<int>(c.source)); };
      if (!first || distance(p) < distance(*first)) first = &p;
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(slot->header->sourceTime, first->time);
    EXPECT_EQ(PictureMd5(*slot), first->md5);
  }
  ASSERT_EQ(stage_.SetState(kKstSeeking), 0u);
  EXPECT_EQ(stage_.Seek(9000), 0x8000000Au);  // past the timeline
}

// A slice whose file cannot be opened or decoded counts as finished: the
// error callback hears of it and the next slice is decoded.
TEST_F(PreviewDecode, UnopenableSliceIsSkippedAndReported) {
  studio_test::TempDir dir;
  const std::string garbage = dir.File("garbage.mp4");
  ASSERT_TRUE(studio_test::WriteBytes(garbage, std::vector<uint8_t>(4096, 0x5A)));
  for (const std::string& bad : {dir.File("missing.mp4"), garbage}) {
    SCOPED_TRACE(bad);
    stage_.SetState(kKstStopped);
    track_.Clear();
    track_.SetKind(1);
    errors_ = 0;
    Add(bad, 0, 1000, 1.0f, 30);
    Add(MediaPath("preview/v60.mp4"), 0, 1000, 1.0f, 60);
    ASSERT_EQ(stage_.SetState(kKstPlaying), 0u);
    std::vector<Frame> frames;
    Drain(&frames);
    EXPECT_EQ(errors_, 1);
    EXPECT_EQ(lastError_, 0x80000008u);
    ASSERT_EQ(frames.size(), 30u);
    for (const Frame& f : frames) EXPECT_EQ(f.header.sliceNumber, 2u);
    EXPECT_EQ(frames[0].header.timelineTime, 1000u);  // the slice's place
  }
}

// A clip damaged in the middle (an MP4 file whose decoding fails there, a
// transport stream whose pictures jump over a cut) is reported once, as a
// decoding failure, and its run's end is marked broken; the preview goes on
// with the next slice. The intact clips they were made from are not. A seek
// into a damaged clip before its damage still finds it; a seek into the last
// picture's time of a clip that ends with its file (at its own speed and at
// 2X) gives the session a range that begins after that picture, and the run
// that ends without a picture there is no damage either.
TEST_F(PreviewDecode, ClipDamagedInTheMiddleIsReported) {
  const struct {
    const char* clip;
    uint8_t frameRate;
    bool damaged;
    uint32_t duration = 3900;
    float speed = 1.0f;
    uint32_t seek = 0;  // timeline time the preview is sought to first (0: played from the start)
  } cases[] = {{"damaged/h264_snd_zeroed.mp4", 30, true},
               {"damaged/mpeg2_cut.ts", 25, true},
               {"damaged/h264_snd.mp4", 30, false},
               {"damaged/mpeg2.ts", 25, false},
               {"damaged/h264_snd_zeroed.mp4", 30, true, 3900, 1.0f, 300},
               {"preview/v25_snd.mp4", 25, false, 2000, 1.0f, 1990},
               {"preview/v25_snd.mp4", 25, false, 2000, 2.0f, 995}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clip << " at " << c.speed << "x from " << c.seek);
    stage_.SetState(kKstStopped);
    track_.Clear();
    track_.SetKind(1);
    errors_ = 0;
    lastError_ = 0;
    Add(MediaPath(c.clip), 0, c.duration, c.speed, c.frameRate);
    Add(MediaPath("preview/v60.mp4"), 0, 1000, 1.0f, 60);
    if (c.seek > 0) {
      ASSERT_EQ(stage_.SetState(kKstSeeking), 0u);
      ASSERT_EQ(stage_.Seek(c.seek), 0u);
    }
    ASSERT_EQ(stage_.SetState(kKstPlaying), 0u);
    std::vector<Frame> frames;
    Drain(&frames);
    EXPECT_EQ(errors_, c.damaged ? 1 : 0);
    EXPECT_EQ(lastError_, c.damaged ? 0x8000000Au : 0u);
    EXPECT_EQ((endMarks_ & kKstMarkBroken) != 0, c.damaged);
    // The next slice played, from its place.
    const auto next = std::find_if(frames.begin(), frames.end(), [](const Frame& f) { return f.header.sliceNumber == 2; });
    ASSERT_NE(next, frames.end());
    EXPECT_EQ(next->header.timelineTime, static_cast<uint32_t>(c.duration / c.speed));
    EXPECT_EQ(frames.back().header.sliceNumber, 2u);
  }
}

// An H.265 clip of 10 bits per sample previews: every picture is ffmpeg's
// 10-bit decoding rounded to 8 bits, picked by the rate rule as an 8-bit
// clip's are.
TEST_F(PreviewDecode, TenBitHevcClipPlays) {
  const std::string path = MediaPath("hevc10/main10.mp4");
  const studio_test::Bytes ten = studio_test::ReadBytes(path + ".yuv10");
  const size_t samples = 320 * 240 * 3 / 2;
  ASSERT_EQ(ten.size(), 30 * samples * 2);
  std::vector<Picture> pictures;
  for (size_t i = 0; i < 30; ++i) {
    std::vector<uint8_t> rounded(samples);
    for (size_t k = 0; k < samples; ++k) {
      const uint32_t v = ten[(i * samples + k) * 2] | (uint32_t{ten[(i * samples + k) * 2 + 1]} << 8);
      rounded[k] = static_cast<uint8_t>(std::min<uint32_t>((v + 2) >> 2, 255));
    }
    pictures.push_back({static_cast<uint32_t>(i * 40), studio_test::Md5Hex(rounded.data(), rounded.size())});
  }
  const std::vector<Picture> expected = Expand(pictures, {2, 1, 1, 1, 1});
  const std::vector<Frame> frames = PlayOnly(path, 1200, 25);
  ASSERT_EQ(frames.size(), expected.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].header.sourceTime, expected[i].time) << "frame " << i;
    EXPECT_EQ(frames[i].md5, expected[i].md5) << "frame " << i;
  }
  EXPECT_EQ(errors_, 0);
}

// A slice that dissolves into the next one has the next slice's first second
// decoded into the next-slice pool, on the timeline the second before the
// next slice's place; the next slice itself then starts a second into its clip,
// on the same run (its clip's key pictures are half a second apart: a run of
// its own would decode the half second before its start again), with
// ffmpeg's pictures.
TEST_F(PreviewDecode, DissolveDecodesTheNextSlicesFirstSecond) {
  const std::string a = MediaPath("preview/v25_snd.mp4"), b = MediaPath("preview/v23976.mp4");
  Add(a, 0, 2000, 1.0f, 25, 2);
  Add(b, 0, 2000, 1.0f, 25, 0, 24000.0f / 1001);  // 23.976 kept as 25 with its own rate
  KstSliceEntry* second = nullptr;
  ASSERT_EQ(track_.GetAt(&second, 2), 1);
  ASSERT_EQ(second->transitionIn, 2);
  const uint32_t place = second->position;
  ASSERT_EQ(place, 2000u);
  ASSERT_EQ(stage_.SetState(kKstPlaying), 0u);
  std::vector<Frame> frames;
  Drain(&frames);
  EXPECT_EQ(stage_.VideoRuns(), 2u) << "slice 1, then the dissolve's run that decodes slice 2";
  const std::vector<KstFrameHeader> overlap = TakeNext();
  ASSERT_FALSE(overlap.empty());
  EXPECT_EQ(overlap.front().timelineTime, place - 1000);
  EXPECT_EQ(overlap.front().extra.flags[0], 1);
  for (const KstFrameHeader& h : overlap) {
    EXPECT_EQ(h.sliceNumber, 2u);
    EXPECT_EQ(h.transition, 2u);
    EXPECT_LE(h.sourceTime, 1042u);
    EXPECT_LT(h.timelineTime, place + 34);
    EXPECT_LE(std::fabs(static_cast<double>(h.sourceTime) + place - 1000 - h.timelineTime), 21.5);
  }
  // The main decoding of slice 2 starts at its place with the picture one
  // second into the clip, and runs to the clip's end.
  const Frame* firstOfSecond = nullptr;
  for (const Frame& f : frames) {
    if (f.header.sliceNumber == 2) {
      firstOfSecond = &f;
      break;
    }
  }
  ASSERT_NE(firstOfSecond, nullptr);
  EXPECT_NEAR(firstOfSecond->header.sourceTime, 1000, 42);
  EXPECT_NEAR(firstOfSecond->header.timelineTime, place + firstOfSecond->header.sourceTime - 1000, 21.5);
  EXPECT_GE(frames.back().header.sourceTime, 1900u);
  EXPECT_EQ(frames.back().header.sliceNumber, 2u);
  std::map<uint32_t, std::string> md5;
  for (const Picture& p : Reference(b)) md5[p.time] = p.md5;
  for (const Frame& f : frames) {
    if (f.header.sliceNumber == 2) {
      EXPECT_EQ(f.md5, md5[f.header.sourceTime]) << f.header.sourceTime;
    }
  }
}

// A long slice's dissolve is decoded in time for it, not from the slice's
// start on: while the slice's first pictures wait in the full pool (Play is
// waiting for them) nothing else decodes; once the slice's own decoding has
// gone on, the dissolve's run gives its whole second.
TEST_F(PreviewDecode, DissolveRunStartsOnlyAsTheSliceNearsTheDissolve) {
  const std::string clip = MediaPath("preview/v2997_long.mp4");
  const float ownRate = 30000.0f / 1001;
  Add(clip, 0, 8000, 1.0f, 30, 2, ownRate);
  Add(clip, 10000, 3000, 1.0f, 30, 0, ownRate);
  KstSliceEntry* second = nullptr;
  ASSERT_EQ(track_.GetAt(&second, 2), 1);
  ASSERT_EQ(second->transitionIn, 2);
  const uint32_t place = second->position;
  ASSERT_GT(place, 1000 + CPreviewDecoder::kDissolveLeadMs + 1000);
  ASSERT_GT(CPreviewDecoder::kDissolveAfterMs, 1000u);  // more than the full pool holds
  ASSERT_EQ(stage_.SetState(kKstPlaying), 0u);
  ASSERT_TRUE(studio_test::WaitUntil([this] { return video_->GetFilledCount() == 15; }));
  EXPECT_EQ(stage_.VideoRuns(), 1u) << "the dissolve's run started with the slice";
  EXPECT_EQ(next_->GetFilledCount(), 0);
  std::vector<Frame> frames;
  Drain(&frames);
  EXPECT_EQ(stage_.VideoRuns(), 2u);
  const std::vector<uint32_t> overlap = TakeNextTimes(2);
  ASSERT_EQ(overlap.size(), 30u);
  EXPECT_EQ(overlap.front(), place - 1000);
  const auto own = std::find_if(frames.begin(), frames.end(), [](const Frame& f) { return f.header.sliceNumber == 2; });
  ASSERT_NE(own, frames.end());
  EXPECT_EQ(own->header.timelineTime, place);
}

// A slice whose file ends long before the slice does (a file cut short)
// ends its run before its dissolve was due: the dissolve's run starts then,
// and the dissolve still gets its second of the next slice.
TEST_F(PreviewDecode, SliceCutShortStillGetsItsDissolve) {
  Add(MediaPath("preview/v25_snd.mp4"), 0, 8000, 1.0f, 25, 2);
  Add(MediaPath("preview/v2997_long.mp4"), 10000, 3000, 1.0f, 30, 0, 30000.0f / 1001);
  ASSERT_EQ(stage_.SetState(kKstPlaying), 0u);
  std::vector<Frame> frames;
  Drain(&frames);
  EXPECT_EQ(stage_.VideoRuns(), 2u);
  EXPECT_EQ(next_->GetFilledCount(), 30);
}

// A dissolve's run that lags behind the slice before it (a large clip after
// a tiny one) is handed over only once it has given the dissolve's whole
// second: every picture of the second reaches the next-slice pool, and the
// next slice's own pictures start where it ends.
TEST_F(PreviewDecode, SlowDissolveRunGivesItsWholeSecondBeforeTheHandOver) {
  studio_test::TempDir dir;
  const std::string large = dir.File("large.mp4");
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=3", "-vf",
                                    "noise=alls=40:allf=t", "-c:v", "libx264", "-preset", "veryfast", "-crf", "10",
                                    "-g", "90", "-pix_fmt", "yuv420p", large}),
            0);
  Add(MediaPath("preview/v2997_long.mp4"), 0, 2000, 1.0f, 30, 2, 30000.0f / 1001);
  Add(large, 0, 2500, 1.0f, 30);
  KstSliceEntry* second = nullptr;
  ASSERT_EQ(track_.GetAt(&second, 2), 1);
  ASSERT_EQ(second->transitionIn, 2);
  const uint32_t place = second->position;
  ASSERT_EQ(stage_.SetState(kKstPlaying), 0u);
  std::vector<Frame> frames;
  Drain(&frames);
  EXPECT_EQ(stage_.VideoRuns(), 2u);
  const std::vector<uint32_t> overlap = TakeNextTimes(2);
  ASSERT_EQ(overlap.size(), 30u);
  EXPECT_EQ(overlap.front(), place - 1000);
  EXPECT_GE(overlap.back(), place - 34);
  const auto own = std::find_if(frames.begin(), frames.end(), [](const Frame& f) { return f.header.sliceNumber == 2; });
  ASSERT_NE(own, frames.end());
  EXPECT_EQ(own->header.sourceTime, 1000u);
  EXPECT_EQ(own->header.timelineTime, place);
}

// A dissolve has to go into a next slice that takes it: the last slice's
// dissolve marks none of its pictures and decodes nothing for a partner, so
// the compose stage never waits for one that cannot come.
TEST_F(PreviewDecode, LastSliceDissolvesIntoNothing) {
  Add(MediaPath("preview/v25_snd.mp4"), 0, 2000, 1.0f, 25, 2);
  ASSERT_EQ(stage_.SetState(kKstPlaying), 0u);
  std::vector<Frame> frames;
  Drain(&frames);
  ASSERT_EQ(frames.size(), 60u);
  for (const Frame& f : frames) EXPECT_EQ(f.header.transition, 0u) << f.header.timelineTime;
  EXPECT_EQ(next_->GetFilledCount(), 0);
}

// A preview whose clock runs ahead of the decoding (here 10 s ahead from the
// start) sheds work: the session jumps to the key frame before the clock's
// place and leaves out the pictures there that nothing refers to, so what
// comes is near the clock. Each picture is ffmpeg's, stamped near its own
// time (the gap is not filled with late frames), and once the decoding has
// passed the clock the frames are those of a run that sheds nothing.
TEST_F(PreviewDecode, RunBehindTheClockShedsAndCatchesUp) {
  const std::string path = MediaPath("preview/v2997_long.mp4");
  const float ownRate = 30000.0f / 1001;
  std::map<uint32_t, std::string> md5;
  for (const Picture& p : Reference(path)) md5[p.time] = p.md5;
  std::map<uint32_t, Frame> whole;  // by timeline time
  for (const Frame& f : PlayOnly(path, 36000, 30, ownRate)) whole.emplace(f.header.timelineTime, f);
  ASSERT_GT(whole.size(), 1000u);

  ASSERT_TRUE(clock_.Make());
  stage_.SetPlayClock(&clock_);
  clock_.Start(10000);
  const std::vector<Frame> frames = PlayOnly(path, 36000, 30, ownRate);
  // The latest time the session can have been asked for.
  const double asked = clock_.Now() + CPreviewDecoder::kShedLeadMs;
  stage_.SetState(kKstStopped);
  stage_.SetPlayClock(nullptr);
  ASSERT_FALSE(frames.empty()) << errors_ << " errors, last " << std::hex << lastError_;
  size_t after = 0;
  for (const Frame& f : frames) {
    const uint32_t t = f.header.sourceTime;
    ASSERT_TRUE(md5.count(t)) << t;
    EXPECT_EQ(f.md5, md5[t]) << t;
    // The pictures decoded before the first one told the stage where the
    // run stands (at most a decoder's units in flight), then the key frame
    // before the clock's place (one a second).
    EXPECT_FALSE(t >= 1000 && t < 9000) << t;
    EXPECT_LE(std::fabs(static_cast<double>(t) - f.header.timelineTime), 34 + 500.0 / ownRate) << t;
    if (f.header.timelineTime < asked + 100) continue;
    ++after;
    const auto same = whole.find(f.header.timelineTime);
    ASSERT_NE(same, whole.end()) << f.header.timelineTime;
    EXPECT_EQ(t, same->second.header.sourceTime) << f.header.timelineTime;
  }
  EXPECT_EQ(after, static_cast<size_t>(std::count_if(whole.begin(), whole.end(), [&](const auto& w) {
              return w.first >= asked + 100;
            })));
  EXPECT_LT(frames.size(), whole.size() * 3 / 4);
  // The pictures the run left out are no damage of the clip.
  EXPECT_EQ(errors_, 0) << "error " << std::hex << lastError_;
}

// A slice whose whole range lies before the clock (as a preview that has
// fallen behind a slice near its end): its run sheds the rest of the range
// and ends short of the slice's end, which is no damage of the clip either.
TEST_F(PreviewDecode, RunShedToItsEndIsNoDamage) {
  const std::string path = MediaPath("preview/v2997_long.mp4");
  ASSERT_TRUE(clock_.Make());
  stage_.SetPlayClock(&clock_);
  clock_.Start(20000);
  const std::vector<Frame> frames = PlayOnly(path, 3000, 30, 30000.0f / 1001);
  stage_.SetState(kKstStopped);
  stage_.SetPlayClock(nullptr);
  ASSERT_FALSE(frames.empty());
  EXPECT_LT(frames.back().header.sourceTime, 2000u) << "nothing was shed";
  EXPECT_EQ(errors_, 0) << "error " << std::hex << lastError_;
  EXPECT_EQ(endMarks_ & kKstMarkBroken, 0);
}

// After a slice's speed changed, the clocks go to the timeline time of a
// place in a slice.
TEST_F(PreviewDecode, ClocksFollowTheTrack) {
  Add(MediaPath("preview/v25_snd.mp4"), 0, 2000, 1.0f, 25);
  Add(MediaPath("preview/v60.mp4"), 0, 1000, 0.5f, 60);
  EXPECT_EQ(stage_.SetClocks(2, 300), 0u);
  EXPECT_EQ(stage_.VideoClock(), 2000u + 600);
  EXPECT_EQ(stage_.SetClocks(3, 0), 0x80000004u);
  CPreviewDecoder unwired;
  EXPECT_EQ(unwired.SetClocks(1, 0), 0x80000003u);
}

// During export a slice without usable sound (here at speed 1.5) gets 1280-byte
// silent blocks that keep the sound within one block of the pictures.
TEST_F(PreviewDecode, ExportFillsSilence) {
  Add(MediaPath("preview/v25_snd.mp4"), 0, 1500, 1.5f, 25);
  ASSERT_EQ(stage_.SetState(kKstExporting), 0u);
  std::vector<Frame> frames, sound;
  Drain(&frames, &sound);
  ASSERT_FALSE(frames.empty());
  ASSERT_FALSE(sound.empty());
  const double block = 10240000.0 / (44100 * 16);
  for (size_t i = 0; i < sound.size(); ++i) {
    EXPECT_TRUE(sound[i].silent);
    EXPECT_EQ(sound[i].length, 1280u);
    EXPECT_EQ(sound[i].header.sourceTime, 0u);
    EXPECT_EQ(sound[i].header.rate.sampleRate, 44100u);
    EXPECT_NEAR(sound[i].header.timelineTime, (i + 1) * block, 1.0);
  }
  const double soundEnd = sound.size() * block;
  EXPECT_LE(frames.back().header.timelineTime - soundEnd, block);
  EXPECT_GE(frames.back().header.timelineTime - soundEnd, 0.0);
}

// Clips whose tracks start late, played whole: a video track that starts
// 0.5 s after its sound gives black frames up to its first picture, which
// comes at its own place (ffmpeg's picture at ffmpeg's time, to the nearest
// frame); a sound track that starts 0.578 s after the pictures gives silence
// up to its first sample, which comes where ffmpeg has it, to the sample.
// The sound runs on without gaps or overlaps, as the stages after this one
// play it, to its own end or the slice's.
TEST_F(PreviewDecode, LateTracksTakeTheirPlaces) {
  struct Case {
    const char* clip;
    uint32_t duration, firstSound, soundEnd;  // ms
  } cases[] = {{"origins/late_video.mp4", 2500, 0, 2500}, {"origins/late_sound.mp4", 3000, 578, 2599}};
  std::vector<uint8_t> blackPicture(320 * 240, 16);
  blackPicture.resize(320 * 240 * 3 / 2, 128);
  const std::string black = studio_test::Md5Hex(blackPicture.data(), blackPicture.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    const std::string path = MediaPath(c.clip);
    stage_.SetState(kKstStopped);
    track_.Clear();
    track_.SetKind(1);
    KstSliceEntry slice{};
    slice.path = const_cast<char*>(path.c_str());
    slice.duration = c.duration;
    slice.speed = 1.0f;
    slice.frameRate = 25;
    slice.volume = 100;
    slice.hasAudio = 1;
    slice.audioRate = 48000;
    slice.audioBits = 16;
    slice.channels = 1;
    ASSERT_EQ(track_.Insert(slice, -1), 1);
    ASSERT_EQ(stage_.SetState(kKstPlaying), 0u);
    std::vector<Frame> frames, sound;
    std::vector<int16_t> pcm;
    Drain(&frames, &sound, &pcm);

    const std::vector<Picture> reference = Reference(path);
    size_t shown = 0;
    while (shown < frames.size() && frames[shown].md5 == black) ++shown;
    ASSERT_LT(shown, frames.size());
    EXPECT_EQ(frames[shown].md5, reference[0].md5);
    EXPECT_NEAR(frames[shown].header.timelineTime, reference[0].time, 17.0);
    EXPECT_EQ(shown, static_cast<size_t>(std::lround(reference[0].time * 30 / 1000.0)));

    ASSERT_FALSE(sound.empty());
    double end = 0;  // where the blocks so far end
    for (size_t i = 0; i < sound.size(); ++i) {
      EXPECT_NEAR(sound[i].header.timelineTime, end, 1.0) << "block " << i;
      end += sound[i].length / 2 * 1000.0 / 48000;
    }
    EXPECT_NEAR(end, c.soundEnd, 1000.0 * 1024 / 48000);
    const size_t first = c.firstSound * 48;
    ASSERT_GT(pcm.size(), first);
    EXPECT_EQ(std::count(pcm.begin(), pcm.begin() + static_cast<long>(first), int16_t{0}), static_cast<long>(first));
    const std::vector<int16_t> ffmpegs = studio_test::ReadPcm16(path + ".pcm");
    const size_t n = std::min(ffmpegs.size(), pcm.size() - first);
    ASSERT_GT(n, 48000u);
    EXPECT_GE(studio_test::Snr(ffmpegs.data(), pcm.data() + first, n), 60.0);
  }
}

// Through the exported interface: an export whose timeline holds a clip
// damaged in the middle fails (the movie would have a hole), after the error
// callback told of a decoding failure; the same timeline of the intact clip
// becomes a movie.
TEST(PreviewDecodeEngine, ClipDamagedInTheMiddleFailsTheExport) {
  studio_test::TempDir dir;
  const struct {
    const char* clip;
    bool damaged;
  } cases[] = {{"damaged/h264_snd_zeroed.mp4", true}, {"damaged/mpeg2_cut.ts", true}, {"damaged/h264_snd.mp4", false}};
  for (const auto& [clip, damaged] : cases) {
    SCOPED_TRACE(clip);
    ExportEngine e;
    ASSERT_NE(e.h(), nullptr);
    ASSERT_EQ(e.AddVideo(MediaPath(clip), 3900), KST_OK);
    ASSERT_EQ(e.AddVideo(MediaPath("preview/v60.mp4"), 1000), KST_OK);
    static std::atomic<uint32_t> code{0};
    code = 0;
    ASSERT_EQ(KST_Edt_SetErrorInforCallback(e.h(), [](uint32_t c, void*) { code = c; }, nullptr), KST_OK);
    float progress = 0;
    const uint32_t r = e.ExportTo(dir.File("movie.mp4"), &progress);
    if (damaged) {
      EXPECT_NE(r, KST_OK);
      EXPECT_LT(progress, 0.0f);
      EXPECT_EQ(code, 0x8000000Au);
    } else {
      EXPECT_EQ(r, KST_OK);
      EXPECT_EQ(progress, 1.0f);
      EXPECT_EQ(code, 0u);
    }
  }
}

// Through the exported interface: a clip whose file goes away after it was
// put on the timeline is reported when the preview reaches it, and the
// preview goes on with the next slice.
TEST(PreviewDecodeEngine, FileThatWentAwayIsReported) {
  studio_test::TempDir dir;
  const std::string a = dir.File("a.mp4"), b = dir.File("b.mp4");
  ASSERT_TRUE(studio_test::WriteBytes(a, studio_test::ReadBytes(MediaPath("preview/v25_snd.mp4"))));
  ASSERT_TRUE(studio_test::WriteBytes(b, studio_test::ReadBytes(MediaPath("preview/v60.mp4"))));
  KST_HANDLE h = KST_Sys_CreateHandle();
  ASSERT_NE(h, nullptr);
  for (const std::string& path : {a, b}) {
    KST_VIDEO_SLICE_INFOR v{};
    v.path = const_cast<char*>(path.c_str());
    v.duration = 900;
    v.volume = 128;
    KST_SLICE_INFOR slice{KST_SLICE_VIDEO, &v};
    ASSERT_EQ(KST_Edt_InsertSlice(h, 0, -1, &slice), KST_OK) << path;
  }
  static std::atomic<uint32_t> code{0};
  static std::atomic<int> calls{0};
  ASSERT_EQ(KST_Edt_SetErrorInforCallback(
                h, [](uint32_t c, void*) { code = c, ++calls; }, nullptr),
            KST_OK);
  ASSERT_EQ(std::remove(a.c_str()), 0);
  ASSERT_EQ(KST_Edt_Play(h), KST_OK);
  EXPECT_TRUE(studio_test::WaitUntil([] { return calls > 0; }));
  EXPECT_EQ(code, 0x80000008u);
  EXPECT_EQ(KST_Sys_DestroyHandle(h), KST_OK);
  EXPECT_EQ(calls, 1);  // the engine's threads are gone: no report can come any more
}

}  // namespace
// A dissolve's run handed over to a clip with sound: the sound of the next
// slice's range is read ahead of the dissolve's pictures and waits for the
// hand-over, so the next slice's pictures start a second into the clip (none
// of the dissolve's second among them) and its sound with them, whole (after
// the silence up to its first frame, which begins a little after the second).
TEST_F(PreviewDecode, HandedOverRunKeepsPicturesAndSoundTogether) {
  const std::string a = MediaPath("preview/v25_snd.mp4");
  Add(a, 0, 2000, 1.0f, 25, 2);
  Add(a, 0, 2000, 1.0f, 25, 0);
  ASSERT_EQ(stage_.SetState(kKstPlaying), 0u);
  std::vector<Frame> frames, sound;
  Drain(&frames, &sound);
  EXPECT_EQ(stage_.VideoRuns(), 2u);
  uint32_t last = 0, pictures = 0;
  for (const Frame& f : frames) {
    if (f.header.sliceNumber != 2) continue;
    if (pictures++ == 0) {
      EXPECT_EQ(f.header.sourceTime, 1000u);
      EXPECT_EQ(f.header.timelineTime, 2000u);
    }
    EXPECT_GE(f.header.sourceTime, last);
    last = f.header.sourceTime;
  }
  EXPECT_EQ(pictures, 30u);
  std::vector<const Frame*> second;
  for (const Frame& f : sound) {
    const bool madeSilence = f.header.sourceTime == 0 && f.silent;
    if (f.header.sliceNumber == 2 && !madeSilence) second.push_back(&f);
  }
  ASSERT_FALSE(second.empty());
  const double frameMs = 1024 * 1000.0 / 48000;
  EXPECT_GE(second.front()->header.sourceTime, 1000u);
  EXPECT_LT(second.front()->header.sourceTime, 1000 + frameMs);
  for (size_t i = 0; i < second.size(); ++i) {
    const KstFrameHeader& h = second[i]->header;
    EXPECT_EQ(h.timelineTime, 2000 + h.sourceTime - 1000) << i;
    if (i > 0) {
      EXPECT_NEAR(h.sourceTime - second[i - 1]->header.sourceTime, frameMs, 1.0) << i;
    }
  }
  EXPECT_GE(second.back()->header.sourceTime + frameMs, 1980.0);
}

namespace {

// Sound read ahead of the pictures it plays with, while the stages after
// this one play sound only as far as the pictures have come (the mix and
// the output's clock start with the run's first picture and keep with the
// pictures): the sound fills its small pool and waits there for room. The
// pictures must still come, as they are what makes that room; a picture
// that waited for the sound would stop the preview for good. The clips'
// pictures are slow to decode (1080p) and have no B pictures, so each one
// leaves the decoder as soon as it is decoded, while the session reads the
// sound after it; one clip has its sound from 0 and its pictures behind an
// empty edit of a second. Each is played from its start and from a seek.
TEST(PreviewDecodeSoundAhead, PicturesGoOnWhileTheirSoundWaitsForRoom) {
  studio_test::TempDir dir;
  struct Case {
    const char* name;
    const char* offset;     // of the pictures, s
    uint32_t videoStart;    // ms
    uint32_t from;          // where the play starts, ms
  } cases[] = {{"sound with its pictures", "0", 0, 0},
               {"pictures behind an empty edit", "1", 1000, 0},
               {"pictures behind an empty edit, from a seek", "1", 1000, 1500}};
  const std::string pictures = dir.File("pictures.mp4");
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "3", "-c:v",
                                    "libx264", "-preset", "veryfast", "-bf", "0", "-g", "30", "-pix_fmt", "yuv420p",
                                    pictures}),
            0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clip = dir.File(std::string("clip") + c.offset + "_snd.mp4");
    ASSERT_EQ(studio_test::RunFfmpeg({"-itsoffset", c.offset, "-i", pictures, "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=48000", "-t", "4", "-map", "0:v", "-map", "1:a",
                                      "-c:v", "copy", "-c:a", "aac", "-ac", "2", clip}),
              0);
    CSliceTrack track;
    track.SetKind(1);
    KstSliceEntry s{};
    s.path = const_cast<char*>(clip.c_str());
    s.duration = 3000 + c.videoStart;
    s.speed = 1.0f;
    s.frameRate = 30;
    s.volume = 100;
    s.hasAudio = 1;
    s.audioRate = 48000;
    s.audioBits = 16;
    s.channels = 2;
    ASSERT_EQ(track.Insert(s, -1), 1);
    // Room for four blocks of sound (85 ms).
    CFramePool video(15, 0x20000), audio(4, 0x2000), next(33, 0x20000);
    for (CFramePool* pool : {&video, &audio, &next}) ASSERT_EQ(pool->Allocate(), 0);
    CKstSignal changed;
    video.AddListener(&changed);
    audio.AddListener(&changed);
    {
      CPreviewDecoder stage;
      ASSERT_EQ(stage.Init({&track, &video, &audio, &next}), 0u);
      stage.SetOutputFormat({320, 240, 44100, 16});
      if (c.from != 0) {
        ASSERT_EQ(stage.SetState(kKstSeeking), 0u);
        ASSERT_EQ(stage.Seek(c.from), 0u);
      }
      ASSERT_EQ(stage.SetState(kKstPlaying), 0u);
      // The sound is taken up to 100 ms past the latest picture, and before
      // the first one up to 100 ms past where the pictures start.
      constexpr uint32_t kLeadMs = 100;
      uint32_t shown = std::max(c.from, c.videoStart), count = 0;
      bool videoEnded = false, audioEnded = false;
      auto still = std::chrono::steady_clock::now();
      while (!videoEnded || !audioEnded) {
        const uint64_t mark = changed.Mark();
        bool moved = false;
        while (FrameSlot* slot = video.GetReadableSlot()) {
          if (KstIsEnd(slot->header)) {
            videoEnded = true;
          } else {
            shown = std::max(shown, slot->header->timelineTime);
            ++count;
          }
          video.ReleaseSlot();
          moved = true;
        }
        while (FrameSlot* slot = audio.GetReadableSlot()) {
          const bool end = KstIsEnd(slot->header);
          if (!end && !videoEnded && slot->header->timelineTime > shown + kLeadMs) break;
          audioEnded = audioEnded || end;
          audio.ReleaseSlot();
          moved = true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (moved) still = now;
        if (now - still > std::chrono::seconds(8)) break;
        changed.WaitFrom(mark, still + std::chrono::seconds(8));
      }
      EXPECT_TRUE(videoEnded && audioEnded)
          << "the pictures stood still at " << shown << " ms, " << count << " pictures taken";
      // From the play's start to the clip's end, a picture every 1/30 s.
      EXPECT_NEAR(count, (s.duration - c.from) * 30 / 1000.0, 2.0);
      stage.SetState(kKstSeeking);
      stage.SetState(kKstIdle);
    }
    video.RemoveListener(&changed);
    audio.RemoveListener(&changed);
  }
}

}  // namespace
