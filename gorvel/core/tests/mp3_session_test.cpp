// The MP3 file session through the exported interface, over MP3 files that
// ffmpeg's LAME encoder wrote: every frame of sound once, with ffprobe's
// packet time, its sound equal to ffmpeg's decoding of the frame (libmad and
// ffmpeg round and dither differently: compared by SNR) and cut as ffmpeg
// cuts it where the file names the encoder's delay and padding, ranges from
// the middle, stops during a run, and files that are no MP3.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/mp3_splitter.h"
#include "gorvel.h"
#include "mpadec/tests/mpa_frames.h"
#include "studio_test.h"

namespace {

using namespace mpatest;

struct Sound {
  GRV_FRAME_INFOR record;
  std::vector<int16_t> pcm;
};

struct Delivery {
  std::vector<Sound> sounds;
  std::function<void(Delivery*)> onSound;  // after each sound, on the callback's thread
  GRV_HANDLE handle = nullptr;

  static int Callback(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
    Delivery* r = static_cast<Delivery*>(user);
    const int16_t* s = static_cast<const int16_t*>(*data);
    r->sounds.push_back({*info, std::vector<int16_t>(s, s + *length / 2)});
    if (r->onSound) r->onSound(r);
    return 0;
  }
  std::vector<int16_t> Pcm() const {
    std::vector<int16_t> all;
    for (const Sound& s : sounds) all.insert(all.end(), s.pcm.begin(), s.pcm.end());
    return all;
  }
};

int Decode(GRV_HANDLE handle, const std::string& path, uint32_t start, uint32_t end, Delivery* run) {
  run->handle = handle;
  GRV_INPUT_PARAM p{};
  p.path = path.c_str();
  p.start = start;
  p.end = end;
  p.callback = &Delivery::Callback;
  p.user = run;
  return GRV_InputParam(handle, &p);
}

struct Handle {
  Handle() : h(GRV_CreateHandle(GRV_SESSION_MP3_FILE)) { EXPECT_NE(h, nullptr); }
  ~Handle() { GRV_DestroyHandle(h); }
  GRV_HANDLE h;
};

// ffprobe's frames of sound: time in ms (truncated) of each.
std::vector<uint32_t> PacketTimes(const std::string& path) {
  std::ifstream in(path);
  uint64_t num = 0, den = 0, pts = 0, size = 0;
  in >> num >> den;
  std::vector<uint32_t> times;
  while (in >> pts >> size) times.push_back(static_cast<uint32_t>(pts * 1000 * num / den));
  return times;
}

struct Mp3Case {
  const char* name;
  uint16_t channels;
  uint32_t rate;
};
void PrintTo(const Mp3Case& c, std::ostream* os) { *os << c.name; }

class Mp3Session : public ::testing::TestWithParam<Mp3Case> {
 protected:
  void SetUp() override {
    path = MediaPath(std::string("mp3s/") + GetParam().name + ".mp3");
    reference = studio_test::ReadPcm16(path + ".pcm");
    times = PacketTimes(path + ".packets");
    ASSERT_GT(times.size(), 20u);
    samplesPerFrame = GetParam().rate >= 32000 ? 1152 : 576;
    ASSERT_EQ(reference.size(), times.size() * samplesPerFrame * GetParam().channels);
    // ffmpeg's decoding as it plays the file: without the samples the LAME
    // tag names as the encoder's delay and padding. It is the same decoding
    // cut, so it is found in the whole one sample for sample.
    const std::string cut = ::testing::TempDir() + GetParam().name + ".played.pcm";
    ASSERT_EQ(studio_test::RunFfmpeg({"-i", path, "-map", "0:a:0", "-f", "s16le", "-acodec", "pcm_s16le", cut}), 0);
    played = studio_test::ReadPcm16(cut);
    std::remove(cut.c_str());
    const size_t channels = GetParam().channels, probe = 4096;
    ASSERT_GT(played.size(), probe);
    auto found = std::search(reference.begin(), reference.end(), played.begin(), played.begin() + probe);
    ASSERT_NE(found, reference.end());
    soundFirst = static_cast<size_t>(found - reference.begin()) / channels;
    soundEnd = soundFirst + played.size() / channels;
    ASSERT_LE(soundEnd * channels, reference.size());
    GRV_MEDIA_INFOR media{};
    ASSERT_EQ(GRV_GetSourceMediaInfor(handle.h, path.c_str(), &media), GRV_OK);
    bitRate = media.audio[0].bitRate * 1000;
  }

  // The records of a run that began at frame `first`: ffprobe's times in
  // order, the format, last only on the final one; and the sound against
  // ffmpeg's from that frame on.
  // Frames that hold only the encoder's delay or padding are left out, and
  // the frames at the edges of the sound hold only their samples of sound.
  void CheckRun(const Delivery& run, size_t first, size_t count) {
    const Mp3Case& c = GetParam();
    std::vector<size_t> frames;  // those with sound
    for (size_t f = first; f < first + count; ++f) {
      if (f * samplesPerFrame < soundEnd && (f + 1) * samplesPerFrame > soundFirst) frames.push_back(f);
    }
    ASSERT_EQ(run.sounds.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      const size_t f = frames[i];
      const GRV_FRAME_INFOR& r = run.sounds[i].record;
      SCOPED_TRACE("frame " + std::to_string(f));
      EXPECT_EQ(r.kind, static_cast<uint32_t>(GRV_FRAME_PCM16));
      EXPECT_EQ(r.time, times[f]);
      EXPECT_EQ(r.last, i + 1 == frames.size() ? 1u : 0u);
      EXPECT_EQ(r.width, c.channels);
      EXPECT_EQ(r.height, 16);
      EXPECT_EQ(r.rate.sampleRate, c.rate);
      EXPECT_EQ(r.frameType, bitRate);
      const size_t from = std::max(f * samplesPerFrame, soundFirst);
      const size_t to = std::min((f + 1) * samplesPerFrame, soundEnd);
      EXPECT_EQ(run.sounds[i].pcm.size(), (to - from) * c.channels);
    }
    const std::vector<int16_t> pcm = run.Pcm();
    const size_t from = std::max(first * samplesPerFrame, soundFirst);
    const size_t to = std::min((first + count) * samplesPerFrame, soundEnd);
    const std::vector<int16_t> expected(reference.begin() + static_cast<long>(from * c.channels),
                                        reference.begin() + static_cast<long>(to * c.channels));
    ASSERT_EQ(pcm.size(), expected.size());
    int largest = 0;
  const double snr = studio_test::Snr(expected.data(), pcm.data(), expected.size(), &largest);
    std::printf("%-22s frames %3zu..%3zu: SNR %.1f dB against ffmpeg, largest difference %d\n", c.name, first,
                first + count - 1, snr, largest);
    EXPECT_GE(snr, 80.0);
  }

  // Index of the first frame at or after ms.
  size_t FrameAt(uint32_t ms) const {
    size_t i = 0;
    while (i < times.size() && times[i] < ms) ++i;
    return i;
  }

  Handle handle;
  std::string path;
  std::vector<int16_t> reference;  // every sample decoded, the encoder's delay and padding kept
  std::vector<int16_t> played;     // the samples of sound, as ffmpeg plays the file
  size_t soundFirst = 0, soundEnd = 0;  // where they lie in reference, in samples per channel
  std::vector<uint32_t> times;
  uint32_t samplesPerFrame = 0;
  uint32_t bitRate = 0;
};

// The whole file: every frame of sound (not the frame describing the
// stream), the last one marked; an end beyond the file is the file's end.
// The same handle decodes again on the next call.
TEST_P(Mp3Session, WholeFileMatchesFfmpeg) {
  for (int pass = 0; pass < 2; ++pass) {
    Delivery run;
    ASSERT_EQ(Decode(handle.h, path, 0, 3600000, &run), GRV_OK);
    CheckRun(run, 0, times.size());
    // As many samples as ffmpeg plays, the same sound.
    const std::vector<int16_t> pcm = run.Pcm();
    ASSERT_EQ(pcm.size(), played.size());
    EXPECT_GE(studio_test::Snr(played.data(), pcm.data(), pcm.size()), 80.0);
  }
}

// A range from the middle starts at the first frame at or after its start,
// with the sound ffmpeg decoded there from the whole file, and ends with the
// first frame that reaches its end.
TEST_P(Mp3Session, RangeFromTheMiddle) {
  const uint32_t duration = times.back();
  for (uint32_t start : {duration * 2 / 5 + 1, times[1]}) {
    const uint32_t end = start + duration / 4;
    Delivery run;
    ASSERT_EQ(Decode(handle.h, path, start, end, &run), GRV_OK);
    const size_t first = FrameAt(start), last = FrameAt(end);
    CheckRun(run, first, last - first + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Mp3Session,
                         ::testing::Values(Mp3Case{"m1_44k_stereo_cbr", 2, 44100}, Mp3Case{"m1_48k_mono_vbr", 1, 48000},
                                           Mp3Case{"m1_32k_stereo_plain", 2, 32000},
                                           Mp3Case{"m2_22k_mono_cbr", 1, 22050},
                                           Mp3Case{"m2_24k_stereo_vbr", 2, 24000},
                                           Mp3Case{"m2_16k_mono_plain", 1, 16000},
                                           Mp3Case{"m25_11k_mono_cbr", 1, 11025},
                                           Mp3Case{"m25_12k_stereo_vbr", 2, 12000},
                                           Mp3Case{"m25_8k_mono_low", 1, 8000}),
                         [](const ::testing::TestParamInfo<Mp3Case>& i) { return std::string(i.param.name); });

const char* const kFile = "mp3s/m1_44k_stereo_cbr.mp3";

// Ranges at the edges: an end of 0 gives the first frame alone, marked last;
// a start beyond the file gives nothing; Pause is not supported (the run
// ends inside GRV_InputParam) and changes nothing.
TEST(Mp3SessionEdges, RangesAtTheEdges) {
  Handle handle;
  const std::string path = MediaPath(kFile);
  Delivery first;
  ASSERT_EQ(Decode(handle.h, path, 0, 0, &first), GRV_OK);
  ASSERT_EQ(first.sounds.size(), 1u);
  EXPECT_EQ(first.sounds[0].record.time, 0u);
  EXPECT_EQ(first.sounds[0].record.last, 1u);
  // A range past the sound holds no frame: the run says so.
  Delivery beyond;
  EXPECT_EQ(GRV_Pause(handle.h, 1), GRV_ERR_NO_SESSION);
  ASSERT_EQ(Decode(handle.h, path, 60000, 70000, &beyond), GRV_ERR_FILE);
  EXPECT_TRUE(beyond.sounds.empty());
}

// Files that are no MP3, hold no sound or cannot be read, and bad records:
// each answered by the file's fault, never by success with nothing.
TEST(Mp3SessionEdges, RefusedInput) {
  Handle handle;
  Delivery run;
  studio_test::TempDir dir;
  const std::string empty = dir.File("empty.mp3");
  std::ofstream(empty, std::ios::binary).close();
  for (const std::string& path : {MediaPath("photo/photo.jpg"), MediaPath("audio/aac_mono_44k.mp4"),
                                  MediaPath("mp3s/no such file.mp3"), empty}) {
    EXPECT_EQ(Decode(handle.h, path, 0, 1000, &run), GRV_ERR_FILE) << path;
  }
  EXPECT_EQ(GRV_InputParam(handle.h, nullptr), GRV_ERR_ARGUMENT);
  const std::string longPath(GRV_MAX_PATH + 1, 'a');
  EXPECT_EQ(Decode(handle.h, longPath, 0, 1000, &run), GRV_ERR_ARGUMENT);
  EXPECT_TRUE(run.sounds.empty());
  // The handle still decodes afterwards.
  ASSERT_EQ(Decode(handle.h, MediaPath(kFile), 0, 100, &run), GRV_OK);
  EXPECT_EQ(run.sounds.size(), 5u);
}

// The reader below the session: its argument checks, and positioning by frame
// number and by time (with the lead-in frames before the wanted one).
TEST(Mp3Reader, OpenAndPosition) {
  const std::string path = MediaPath(kFile);
  const std::vector<uint32_t> times = PacketTimes(path + ".packets");
  EXPECT_EQ(Mp3_GetMemSize(nullptr), MP3_ERR_ARGUMENT);
  MP3_OPEN_PARAM open{};
  ASSERT_EQ(Mp3_GetMemSize(&open), MP3_OK);
  std::vector<uint64_t> memory(open.memorySize / 8 + 1);
  open.memory = memory.data();
  void* reader = nullptr;
  const std::string tooLong(kMp3ReaderPathBytes, 'a');
  for (const char* bad : {static_cast<const char*>(nullptr), tooLong.c_str(), "/no/such/file.mp3"}) {
    open.path = bad;
    EXPECT_EQ(Mp3_Open(&open, &reader), MP3_ERR_ARGUMENT);
  }
  open.path = path.c_str();
  ASSERT_EQ(Mp3_Open(&open, &reader), MP3_OK);
  std::vector<uint8_t> buffer(MP3Splitter::kReadBufferSize);
  struct Seek {
    uint32_t frame, timeMs;
    size_t expected;  // index of the frame read
  };
  const Seek seeks[] = {{5, 0, 5}, {0, times[40], 40 - kMp3LeadFrames}, {0, times[3] - 1, 0}, {1, 0, 1}};
  for (const Seek& s : seeks) {
    MP3_READ_PARAM read{buffer.data(), static_cast<uint32_t>(buffer.size()), 0, s.frame, s.timeMs, 1, nullptr};
    ASSERT_EQ(Mp3_ReadFrame(&read, reader), MP3_OK);
    ASSERT_NE(read.frame, nullptr);
    EXPECT_EQ(read.frame->timeMs, times[s.expected]) << s.frame << " " << s.timeMs;
    EXPECT_EQ(read.targetFrame + read.targetTimeMs, 0u);
  }
  MP3_READ_PARAM read{nullptr, 0, 0, 0, 0, 0, nullptr};
  EXPECT_EQ(Mp3_ReadFrame(&read, reader), MP3_ERR_ARGUMENT);
  Mp3_Close(reader);
}

// Damaged files end their run normally: a file cut inside a frame delivers
// the frames before the cut, the last marked; junk inside the file costs the
// frames it overwrote, and the times of the others stay ffprobe's.
TEST(Mp3SessionEdges, DamagedFiles) {
  const std::string path = MediaPath(kFile);
  const Bytes file = ReadBytes(path);
  const std::vector<uint32_t> times = PacketTimes(path + ".packets");
  ASSERT_GT(file.size(), 20000u);
  struct Damage {
    const char* name;
    size_t cutAt;      // the file ends here (0: not cut)
    size_t junkAt;     // 3000 junk bytes overwrite the file here (0: none)
  };
  for (const Damage& d : {Damage{"cut", file.size() * 3 / 5 + 100, 0}, Damage{"junk", 0, file.size() / 2}}) {
    SCOPED_TRACE(d.name);
    Bytes damaged(file.begin(), file.begin() + static_cast<long>(d.cutAt ? d.cutAt : file.size()));
    for (size_t i = 0; d.junkAt && i < 3000; ++i) damaged[d.junkAt + i] = static_cast<uint8_t>(i * 37 % 251);
    const std::string damagedPath = ::testing::TempDir() + "mp3_session_" + d.name + ".mp3";
    studio_test::WriteBytes(damagedPath, damaged.data(), damaged.size());
    Handle handle;
    Delivery run;
    ASSERT_EQ(Decode(handle.h, damagedPath, 0, 3600000, &run), GRV_OK);
    ASSERT_GT(run.sounds.size(), 20u);
    EXPECT_LT(run.sounds.size(), times.size());
    size_t at = 0;
    for (size_t i = 0; i < run.sounds.size(); ++i) {
      const Sound& s = run.sounds[i];
      while (at < times.size() && times[at] != s.record.time) ++at;
      ASSERT_LT(at, times.size()) << "a time ffprobe does not list: " << s.record.time;
      // The first frame begins with the encoder's delay and the last may end
      // in its padding, both left out.
      if (i > 0 && i + 1 < run.sounds.size()) {
        EXPECT_EQ(s.pcm.size(), 2304u);
      }
    }
    EXPECT_EQ(run.sounds.back().record.last, 1u);
    if (d.junkAt) {
      EXPECT_GE(run.sounds.size(), times.size() - 12);
    }
    std::remove(damagedPath.c_str());
  }
}

// A callback that stops its own handle ends the run after that frame; a
// callback that destroys another handle's session does not disturb this one;
// a stop from another thread waits for the run to end.
TEST(Mp3SessionEdges, StopDuringTheRun) {
  const std::string path = MediaPath(kFile);
  Handle handle;
  Delivery stopped;
  stopped.onSound = [](Delivery* r) {
    if (r->sounds.size() == 3) {
      EXPECT_EQ(GRV_Stop(r->handle), GRV_OK);
    }
  };
  ASSERT_EQ(Decode(handle.h, path, 0, 3600000, &stopped), GRV_OK);
  EXPECT_EQ(stopped.sounds.size(), 3u);

  Delivery whole;
  ASSERT_EQ(Decode(handle.h, path, 0, 3600000, &whole), GRV_OK);
  const size_t frames = whole.sounds.size();
  ASSERT_GT(frames, 100u);

  std::atomic<bool> running{false};
  Delivery waited;
  waited.onSound = [&running](Delivery* r) {
    if (r->sounds.size() == 1) {
      running = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  std::thread runner([&] { EXPECT_EQ(Decode(handle.h, path, 0, 3600000, &waited), GRV_OK); });
  EXPECT_TRUE(studio_test::WaitUntil([&running] { return running.load(); }));
  EXPECT_EQ(GRV_Stop(handle.h), GRV_OK);
  EXPECT_EQ(waited.sounds.size(), frames);
  runner.join();

  // Destroyed from another thread while running: the run ends first.
  GRV_HANDLE other = GRV_CreateHandle(GRV_SESSION_MP3_FILE);
  ASSERT_NE(other, nullptr);
  running = false;
  Delivery destroyed;
  destroyed.onSound = waited.onSound;
  std::thread runner2([&] { EXPECT_EQ(Decode(other, path, 0, 3600000, &destroyed), GRV_OK); });
  EXPECT_TRUE(studio_test::WaitUntil([&running] { return running.load(); }));
  GRV_DestroyHandle(other);
  EXPECT_EQ(destroyed.sounds.size(), frames);
  runner2.join();
  Delivery after;
  EXPECT_EQ(Decode(other, path, 0, 100, &after), GRV_ERR_HANDLE);
}

}  // namespace
