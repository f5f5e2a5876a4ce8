// The file player on a clip of the media set (320x240, 25 pictures a second,
// 2 s, 48 kHz stereo sound) with the recording display and audio backends:
// pictures and sound against ffmpeg's decoding, pacing, the end callback,
// seeks in pause, the port rules, and the JPEG and BMP pictures read back by
// ffmpeg.
#include "orlenk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "glimra.h"
#include "sonvik.h"
#include "studio_test.h"

namespace {

void* const kWindow = reinterpret_cast<void*>(uintptr_t{0x3c00007});
constexpr int kWidth = 320, kHeight = 240, kPictures = 50;
constexpr size_t kPictureBytes = kWidth * kHeight * 3 / 2;

std::string Clip() { return studio_test::MediaPath("preview/v25_snd.mp4"); }

// The MD5 of each picture as ffmpeg decoded it, in order.
std::vector<std::string> ReferenceMd5s() {
  std::ifstream in(Clip() + ".framemd5");
  std::vector<std::string> md5s;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    md5s.push_back(line.substr(line.rfind(',') + 2));
  }
  return md5s;
}

// What the callbacks of one port saw.
struct Seen {
  std::mutex lock;
  std::vector<std::string> pictureMd5s;
  std::vector<int32_t> frameNumbers;
  std::vector<uint8_t> lastPicture;
  size_t soundBytes = 0;
  std::atomic<int> displays{0};
  std::atomic<int> ends{0};
  std::atomic<int> refs{0};
};

void OnDecode(int32_t, const char* data, int32_t size, PEMBA_FRAME_INFO* info, void* user, int32_t) {
  Seen* seen = static_cast<Seen*>(user);
  std::lock_guard<std::mutex> hold(seen->lock);
  if (info->type == PEMBA_FRAME_YUV420) {
    EXPECT_EQ(info->width, kWidth);
    EXPECT_EQ(info->height, kHeight);
    EXPECT_EQ(static_cast<size_t>(size), kPictureBytes);
    seen->pictureMd5s.push_back(studio_test::Md5Hex(data, static_cast<size_t>(size)));
    seen->frameNumbers.push_back(info->frameNum);
    seen->lastPicture.assign(data, data + size);
  } else {
    EXPECT_EQ(info->type, PEMBA_FRAME_PCM16);
    seen->soundBytes += static_cast<size_t>(size);
  }
}

void OnDisplay(PEMBA_DISPLAY_INFO* info) { ++static_cast<Seen*>(info->user)->displays; }
void OnEnd(int32_t, void* user) { ++static_cast<Seen*>(user)->ends; }
void OnRef(int32_t, void* user) { ++static_cast<Seen*>(user)->refs; }

std::string RecordedPictureMd5() {
  std::vector<uint8_t> picture(kPictureBytes);
  uint32_t w = 0, h = 0;
  const uint32_t n = GLM_RecordedPicture(kWindow, picture.data(), static_cast<uint32_t>(picture.size()), &w, &h);
  if (n != kPictureBytes || w != kWidth || h != kHeight) return "none";
  return studio_test::Md5Hex(picture.data(), picture.size());
}

class OrlenkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GLM_SetBackend(GLM_BACKEND_RECORDING);
    GLM_RecordReset();
    GLM_RecordWindow(kWindow, 1, 1);
    SVK_SetBackend(SVK_BACKEND_RECORDING);
    SVK_RecordReset(64u << 20, 0);  // room for the whole clip: nothing needs draining
    ASSERT_NE(Pemba_GetPort(&port_), 0);
    ASSERT_NE(Pemba_SetDecCallBackExMend(port_, &OnDecode, nullptr, 0, &seen_), 0);
    ASSERT_NE(Pemba_SetDisplayCallBackEx(port_, &OnDisplay, &seen_), 0);
    ASSERT_NE(Pemba_SetFileEndCallback(port_, &OnEnd, &seen_), 0);
    ASSERT_NE(Pemba_SetFileRefCallBack(port_, &OnRef, &seen_), 0);
    reference_ = ReferenceMd5s();
    ASSERT_EQ(reference_.size(), static_cast<size_t>(kPictures));
  }
  void TearDown() override {
    if (port_ >= 0) {
      EXPECT_NE(Pemba_FreePort(port_), 0);
      // The port's threads are gone: no end can come any more, and every
      // run that ended told it once.
      EXPECT_EQ(seen_.ends.load(), endsExpected_);
    }
    GLM_RecordReset();
    GLM_SetBackend(GLM_BACKEND_SDL);
    SVK_SetBackend(SVK_BACKEND_SDL);
  }

  // Waits for the end callback of one more run. A second report of a run
  // shows here when it came first, and in TearDown (after the port's threads
  // are gone) when it came later.
  void ExpectOneEnd() {
    ++endsExpected_;
    ASSERT_TRUE(studio_test::WaitUntil([&] { return seen_.ends.load() >= endsExpected_; }));
    EXPECT_EQ(seen_.ends.load(), endsExpected_);
  }
  bool WaitForPosition(uint32_t ms) {
    return studio_test::WaitUntil([&] { return Pemba_GetPlayedTimeEx(port_) == ms; });
  }

  int32_t port_ = -1;
  Seen seen_;
  int endsExpected_ = 0;  // runs that have ended
  std::vector<std::string> reference_;
};

TEST_F(OrlenkTest, PortsAreLimitedAndUnheldPortsRefuseEveryCall) {
  std::vector<int32_t> taken;
  int32_t port = 0;
  while (Pemba_GetPort(&port)) taken.push_back(port);
  EXPECT_EQ(port, -1);
  EXPECT_EQ(taken.size() + 1, static_cast<size_t>(PEMBA_MAX_PORTS));  // the fixture holds one
  for (int32_t p : taken) EXPECT_NE(Pemba_FreePort(p), 0);
  EXPECT_EQ(Pemba_FreePort(taken.front()), 0);  // already given back
  EXPECT_EQ(Pemba_GetPort(nullptr), 0);

  for (int32_t bad : {-1, PEMBA_MAX_PORTS, taken.front()}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Pemba_OpenFile(bad, Clip().c_str()), 0);
    EXPECT_EQ(Pemba_Play(bad, kWindow), 0);
    EXPECT_EQ(Pemba_Pause(bad, 1), 0);
    EXPECT_EQ(Pemba_Stop(bad), 0);
    EXPECT_EQ(Pemba_CloseFile(bad), 0);
    EXPECT_EQ(Pemba_SetPlayedTimeEx(bad, 0), 0);
    EXPECT_EQ(Pemba_PlaySoundShare(bad), 0);
    EXPECT_EQ(Pemba_GetPlayedTimeEx(bad), 0u);
    EXPECT_EQ(Pemba_GetFileTotalFrames(bad), 0u);
    EXPECT_EQ(Pemba_GetLastError(bad), PEMBA_ERR_PORT);
  }
}

TEST_F(OrlenkTest, RefusedFilesLeaveThePortUsable) {
  // Before a file: the calls that need one refuse.
  EXPECT_EQ(Pemba_Play(port_, kWindow), 0);
  EXPECT_EQ(Pemba_GetLastError(port_), PEMBA_ERR_ORDER);
  EXPECT_EQ(Pemba_SetPlayedTimeEx(port_, 0), 0);
  EXPECT_EQ(Pemba_Stop(port_), 0);

  studio_test::TempDir dir;
  ASSERT_TRUE(studio_test::WriteBytes(dir.File("junk.mp4"), "not a movie", 11));
  const struct {
    std::string path;
    uint32_t error;
  } cases[] = {
      {"", PEMBA_ERR_ARGUMENT},
      {dir.File("missing.mp4"), PEMBA_ERR_FILE},
      {dir.File("junk.mp4"), PEMBA_ERR_FILE},
      {studio_test::MediaPath("kestrin/music_plain.mp3"), PEMBA_ERR_FILE},
      {studio_test::MediaPath("kestrin/photo_640x480.jpg"), PEMBA_ERR_FILE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Pemba_OpenFile(port_, c.path.c_str()), 0);
    EXPECT_EQ(Pemba_GetLastError(port_), c.error);
  }
  EXPECT_EQ(Pemba_OpenFile(port_, nullptr), 0);
  EXPECT_EQ(seen_.refs.load(), 0);

  // The same port opens a good file afterwards.
  ASSERT_NE(Pemba_OpenFile(port_, Clip().c_str()), 0);
  EXPECT_EQ(seen_.refs.load(), 1);
  int32_t w = 0, h = 0;
  ASSERT_NE(Pemba_GetPictureSize(port_, &w, &h), 0);
  EXPECT_EQ(w, kWidth);
  EXPECT_EQ(h, kHeight);
  EXPECT_EQ(Pemba_GetFileTime(port_), 2u);
  EXPECT_EQ(Pemba_GetFileTotalFrames(port_), static_cast<uint32_t>(kPictures));
  EXPECT_EQ(Pemba_ReversePlay(port_), 0);
  EXPECT_EQ(Pemba_GetLastError(port_), PEMBA_ERR_SUPPORT);
  // A refused file after a good one leaves the good one open.
  EXPECT_EQ(Pemba_OpenFile(port_, dir.File("missing.mp4").c_str()), 0);
  EXPECT_EQ(Pemba_GetFileTotalFrames(port_), static_cast<uint32_t>(kPictures));
  EXPECT_NE(Pemba_Play(port_, kWindow), 0);
}

TEST_F(OrlenkTest, PlaysPicturesAndSoundAsFfmpegDecodesThem) {
  ASSERT_NE(Pemba_OpenFile(port_, Clip().c_str()), 0);
  ASSERT_NE(Pemba_PlaySoundShare(port_), 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_NE(Pemba_Play(port_, kWindow), 0);
  ExpectOneEnd();
  const auto took = std::chrono::steady_clock::now() - start;

  {
    std::lock_guard<std::mutex> hold(seen_.lock);
    EXPECT_EQ(seen_.pictureMd5s, reference_);
    for (int i = 0; i < static_cast<int>(seen_.frameNumbers.size()); ++i) EXPECT_EQ(seen_.frameNumbers[i], i);
  }
  EXPECT_EQ(seen_.displays.load(), kPictures);
  EXPECT_EQ(GLM_RecordedDraws(kWindow), static_cast<uint32_t>(kPictures));
  EXPECT_EQ(RecordedPictureMd5(), reference_.back());
  EXPECT_EQ(Pemba_GetPlayedTimeEx(port_), 1960u);
  EXPECT_EQ(Pemba_GetPlayedTime(port_), 1u);
  EXPECT_EQ(Pemba_GetCurrentFrameNum(port_), 49u);
  // Paced by the clock: the last picture is due 1.96 s after the first.
  EXPECT_GE(took, std::chrono::milliseconds(1900));

  // The sound reached the output as ffmpeg decodes it.
  const std::vector<int16_t> reference = studio_test::ReadPcm16(Clip() + ".pcm");
  SVK_RECORD_STATS stats{};
  SVK_RecordStats(&stats);
  EXPECT_EQ(stats.format.channels, 2);
  EXPECT_EQ(stats.format.sampleRate, 48000u);
  std::vector<int16_t> played(stats.bytes / 2);
  played.resize(SVK_RecordedData(reinterpret_cast<uint8_t*>(played.data()), static_cast<uint32_t>(played.size() * 2)) / 2);
  ASSERT_GT(played.size(), reference.size() * 9 / 10);
  const size_t n = std::min(played.size(), reference.size());
  EXPECT_GE(studio_test::Snr(reference.data(), played.data(), n), 60.0);

  // Play after the end starts again from the beginning.
  ASSERT_NE(Pemba_Play(port_, kWindow), 0);
  EXPECT_TRUE(studio_test::WaitUntil([&] { return GLM_RecordedDraws(kWindow) > kPictures; }));
  EXPECT_LT(Pemba_GetPlayedTimeEx(port_), 1000u);
  ASSERT_NE(Pemba_Stop(port_), 0);
  EXPECT_EQ(Pemba_GetPlayedTimeEx(port_), 0u);
}

// An output that holds two blocks (of 1024 stereo samples) is full most of
// the run: each block waits until the device has played enough of it, and
// none is lost. A stop ends a block's wait for an output that never plays.
TEST_F(OrlenkTest, SoundWaitsForRoomInAFullOutput) {
  const std::vector<int16_t> reference = studio_test::ReadPcm16(Clip() + ".pcm");
  SVK_RecordReset(8192, 0);
  SVK_RecordPlayInRealTime(1);
  ASSERT_NE(Pemba_OpenFile(port_, Clip().c_str()), 0);
  ASSERT_NE(Pemba_PlaySoundShare(port_), 0);
  ASSERT_NE(Pemba_Play(port_, kWindow), 0);
  ExpectOneEnd();
  SVK_RECORD_STATS stats{};
  SVK_RecordStats(&stats);
  EXPECT_GT(stats.fullAnswers, 0u);
  std::vector<int16_t> played(stats.bytes / 2);
  played.resize(SVK_RecordedData(reinterpret_cast<uint8_t*>(played.data()), static_cast<uint32_t>(played.size() * 2)) / 2);
  ASSERT_GT(played.size(), reference.size() * 9 / 10);
  EXPECT_GE(studio_test::Snr(reference.data(), played.data(), std::min(played.size(), reference.size())), 60.0);

  SVK_RecordPlayInRealTime(0);
  SVK_RecordReset(8192, 0);
  ASSERT_NE(Pemba_Play(port_, kWindow), 0);
  ASSERT_TRUE(studio_test::WaitUntil([] {
    SVK_RECORD_STATS now{};
    SVK_RecordStats(&now);
    return now.fullAnswers > 0;
  }));
  std::future<int> stopped = std::async(std::launch::async, [this] { return Pemba_Stop(port_); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NE(stopped.get(), 0);
}

TEST_F(OrlenkTest, SoundFollowsSharedSoundAndVolume) {
  const std::vector<int16_t> reference = studio_test::ReadPcm16(Clip() + ".pcm");
  ASSERT_NE(Pemba_OpenFile(port_, Clip().c_str()), 0);
  EXPECT_EQ(Pemba_GetVolume(port_), 0xFFFFu);

  // Without shared sound nothing reaches the output.
  ASSERT_NE(Pemba_Play(port_, kWindow), 0);
  ExpectOneEnd();
  SVK_RECORD_STATS stats{};
  SVK_RecordStats(&stats);
  EXPECT_EQ(stats.bytes, 0u);
  EXPECT_GT(seen_.soundBytes, 0u);  // decoded all the same

  // Half volume halves every sample.
  ASSERT_NE(Pemba_PlaySoundShare(port_), 0);
  ASSERT_NE(Pemba_SetVolume(port_, 0x7FFF), 0);
  EXPECT_EQ(Pemba_GetVolume(port_), 0x7FFFu);
  ASSERT_NE(Pemba_Play(port_, kWindow), 0);
  ExpectOneEnd();
  SVK_RecordStats(&stats);
  std::vector<int16_t> played(stats.bytes / 2);
  played.resize(SVK_RecordedData(reinterpret_cast<uint8_t*>(played.data()), static_cast<uint32_t>(played.size() * 2)) / 2);
  ASSERT_GT(played.size(), reference.size() * 9 / 10);
  std::vector<int16_t> halved(reference.size());
  for (size_t i = 0; i < reference.size(); ++i) halved[i] = static_cast<int16_t>(reference[i] * 0x7FFF / 0xFFFF);
  EXPECT_GE(studio_test::Snr(halved.data(), played.data(), std::min(played.size(), halved.size())), 50.0);
}

TEST_F(OrlenkTest, WithoutWindowDecodesEveryPictureUnpacedAndSilent) {
  ASSERT_NE(Pemba_OpenFile(port_, Clip().c_str()), 0);
  ASSERT_NE(Pemba_PlaySoundShare(port_), 0);
  ASSERT_NE(Pemba_Play(port_, nullptr), 0);
  ExpectOneEnd();
  {
    std::lock_guard<std::mutex> hold(seen_.lock);
    EXPECT_EQ(seen_.pictureMd5s, reference_);
    EXPECT_EQ(seen_.soundBytes, 0u);
  }
  EXPECT_EQ(seen_.displays.load(), kPictures);
  EXPECT_EQ(GLM_RecordedDraws(kWindow), 0u);
  SVK_RECORD_STATS stats{};
  SVK_RecordStats(&stats);
  EXPECT_EQ(stats.bytes, 0u);
}

// Movies in other containers than MP4 play as MP4 files do: AVI with
// MPEG-4 or MJPEG pictures, MPEG-2 program and transport streams. Each opens
// with its size and hands over its first picture as ffmpeg decodes it.
TEST(OrlenkContainers, MoviesOfEveryContainerPlay) {
  const std::string folder = studio_test::MediaPath("aviclips");
  for (const char* name : {"mpeg4_mp3.avi", "mjpeg_pcm.avi", "mpeg2.mpg", "mpeg2.ts", "mpeg2.m2ts"}) {
    SCOPED_TRACE(name);
    const std::string clip = folder + "/" + name;
    struct First {
      std::mutex lock;
      std::vector<uint8_t> picture;
      std::atomic<bool> ended{false};
    } first;
    int32_t port = -1;
    ASSERT_NE(Pemba_GetPort(&port), 0);
    ASSERT_NE(Pemba_SetDecCallBackExMend(
                  port,
                  [](int32_t, const char* data, int32_t size, PEMBA_FRAME_INFO* info, void* user, int32_t) {
                    auto* seen = static_cast<First*>(user);
                    std::lock_guard<std::mutex> hold(seen->lock);
                    if (info->type == PEMBA_FRAME_YUV420 && seen->picture.empty())
                      seen->picture.assign(data, data + size);
                  },
                  nullptr, 0, &first),
              0);
    ASSERT_NE(Pemba_SetFileEndCallback(
                  port, [](int32_t, void* user) { static_cast<First*>(user)->ended = true; }, &first),
              0);
    EXPECT_NE(Pemba_OpenFile(port, clip.c_str()), 0) << Pemba_GetLastError(port);
    int32_t w = 0, h = 0;
    EXPECT_NE(Pemba_GetPictureSize(port, &w, &h), 0);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    ASSERT_NE(Pemba_Play(port, nullptr), 0) << Pemba_GetLastError(port);
    EXPECT_TRUE(studio_test::WaitUntil([&] { return first.ended.load(); }));
    EXPECT_NE(Pemba_FreePort(port), 0);
    const studio_test::Bytes yuv = studio_test::ReadBytes(clip + ".yuv");
    const size_t bytes = 320 * 240 * 3 / 2;
    ASSERT_GE(yuv.size(), bytes);
    ASSERT_EQ(first.picture.size(), bytes);
    // MPEG-2, MPEG-4 and JPEG decoders round their inverse transforms their
    // own way: the luma close to ffmpeg's, not equal.
    EXPECT_GE(studio_test::Psnr(first.picture.data(), yuv.data(), 320 * 240), 40.0);
  }
}

TEST_F(OrlenkTest, SeeksInPauseShowThePictureThere) {
  ASSERT_NE(Pemba_OpenFile(port_, Clip().c_str()), 0);
  ASSERT_NE(Pemba_Play(port_, kWindow), 0);
  ASSERT_TRUE(studio_test::WaitUntil([&] { return GLM_RecordedDraws(kWindow) >= 3; }));
  ASSERT_NE(Pemba_Pause(port_, 1), 0);

  const struct {
    bool byFrame;
    uint32_t to;
    uint32_t frame;
  } seeks[] = {{false, 1000, 25}, {true, 40, 40}, {true, 0, 0}, {false, 981, 25}, {false, 520, 13}};
  for (const auto& s : seeks) {
    SCOPED_TRACE(s.frame);
    ASSERT_NE(s.byFrame ? Pemba_SetCurrentFrameNum(port_, s.to) : Pemba_SetPlayedTimeEx(port_, s.to), 0);
    // The first picture at or after the place is shown, and its time is the position.
    EXPECT_TRUE(studio_test::WaitUntil([&] { return RecordedPictureMd5() == reference_[s.frame]; }));
    EXPECT_TRUE(WaitForPosition(s.frame * 40));
    EXPECT_EQ(Pemba_GetCurrentFrameNum(port_), s.frame);
  }
  // Still paused: each step shows the next picture and no more (a step that
  // ran on would leave the next one elsewhere).
  for (uint32_t frame : {14u, 15u}) {
    ASSERT_NE(Pemba_OneByOne(port_), 0);
    ASSERT_TRUE(WaitForPosition(frame * 40)) << frame;
    EXPECT_TRUE(studio_test::WaitUntil([&] { return RecordedPictureMd5() == reference_[frame]; })) << frame;
    EXPECT_EQ(Pemba_GetCurrentFrameNum(port_), frame);
  }

  EXPECT_EQ(Pemba_SetPlayedTimeEx(port_, 2001), 0);
  EXPECT_EQ(Pemba_GetLastError(port_), PEMBA_ERR_ARGUMENT);
  EXPECT_EQ(Pemba_SetCurrentFrameNum(port_, kPictures), 0);
  EXPECT_EQ(Pemba_OneByOneBack(port_), 0);

  // Resumed, it plays on from there to the end.
  ASSERT_NE(Pemba_Pause(port_, 0), 0);
  ExpectOneEnd();
  EXPECT_EQ(RecordedPictureMd5(), reference_.back());
  EXPECT_EQ(Pemba_OneByOne(port_), 0);  // nothing left to step through
}

// ffmpeg's reading of a picture file as raw planes of the given format.
std::vector<uint8_t> FfmpegRaw(const std::string& file, const char* format, const std::string& out) {
  EXPECT_EQ(studio_test::RunFfmpeg({"-i", file, "-f", "rawvideo", "-pix_fmt", format, out}), 0);
  return studio_test::ReadBytes(out);
}

TEST_F(OrlenkTest, PicturesAsJpegAndBmpReadBackByFfmpeg) {
  studio_test::TempDir dir;
  uint8_t small[64];
  uint32_t length = 99;
  ASSERT_NE(Pemba_OpenFile(port_, Clip().c_str()), 0);
  EXPECT_EQ(Pemba_GetJPEG(port_, small, sizeof small, &length), 0);  // nothing shown yet
  EXPECT_EQ(Pemba_GetLastError(port_), PEMBA_ERR_PICTURE);

  ASSERT_NE(Pemba_SetPlayedTimeEx(port_, 800), 0);
  ASSERT_NE(Pemba_Play(port_, kWindow), 0);
  ASSERT_NE(Pemba_Pause(port_, 1), 0);
  ASSERT_NE(Pemba_SetPlayedTimeEx(port_, 800), 0);
  ASSERT_TRUE(studio_test::WaitUntil([&] { return RecordedPictureMd5() == reference_[20]; }));
  const std::vector<uint8_t> shown = [&] {
    std::lock_guard<std::mutex> hold(seen_.lock);
    return seen_.lastPicture;
  }();
  ASSERT_EQ(studio_test::Md5Hex(shown.data(), shown.size()), reference_[20]);

  EXPECT_EQ(Pemba_GetJPEG(port_, small, sizeof small, &length), 0);
  EXPECT_EQ(Pemba_GetLastError(port_), PEMBA_ERR_ARGUMENT);
  std::vector<uint8_t> jpeg(256 * 1024);
  ASSERT_NE(Pemba_GetJPEG(port_, jpeg.data(), static_cast<uint32_t>(jpeg.size()), &length), 0);
  ASSERT_GT(length, 0u);
  ASSERT_TRUE(studio_test::WriteBytes(dir.File("shown.jpg"), jpeg.data(), length));

  const char* picture = reinterpret_cast<const char*>(shown.data());
  const int32_t size = static_cast<int32_t>(shown.size());
  ASSERT_NE(Pemba_ConvertToJpegFile(picture, size, kWidth, kHeight, PEMBA_FRAME_YUV420, dir.File("file.jpg").c_str()), 0);
  for (const char* name : {"shown.jpg", "file.jpg"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> back = FfmpegRaw(dir.File(name), "yuv420p", dir.File(std::string(name) + ".yuv"));
    ASSERT_EQ(back.size(), kPictureBytes);  // 320x240
    EXPECT_GE(studio_test::Psnr(shown.data(), back.data(), kWidth * kHeight), 38.0);
  }

  std::vector<char> bmp(54 + kWidth * 3 * kHeight);
  int32_t written = 0;
  EXPECT_EQ(Pemba_ConvertToBmp(picture, size, kWidth, kHeight, PEMBA_FRAME_YUV420, bmp.data(),
                               static_cast<int32_t>(bmp.size() - 1), &written), 0);
  ASSERT_NE(Pemba_ConvertToBmp(picture, size, kWidth, kHeight, PEMBA_FRAME_YUV420, bmp.data(),
                               static_cast<int32_t>(bmp.size()), &written), 0);
  ASSERT_EQ(written, static_cast<int32_t>(bmp.size()));
  ASSERT_TRUE(studio_test::WriteBytes(dir.File("shown.bmp"), bmp.data(), bmp.size()));
  ASSERT_TRUE(studio_test::WriteBytes(dir.File("shown.yuv"), shown.data(), shown.size()));
  const std::vector<uint8_t> ours = FfmpegRaw(dir.File("shown.bmp"), "rgb24", dir.File("bmp.rgb"));
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "320x240", "-i",
                                    dir.File("shown.yuv"), "-f", "rawvideo", "-pix_fmt", "rgb24",
                                    dir.File("ffmpeg.rgb")}),
            0);
  const std::vector<uint8_t> theirs = studio_test::ReadBytes(dir.File("ffmpeg.rgb"));
  ASSERT_EQ(ours.size(), theirs.size());
  EXPECT_GE(studio_test::Psnr(theirs.data(), ours.data(), ours.size()), 35.0);

  // Pictures that are not what the call says are refused.
  const struct {
    int32_t size, width, height, type;
  } bad[] = {{size, kWidth, kHeight, 1}, {size - 1, kWidth, kHeight, 3}, {size, 0, kHeight, 3}, {size, 319, 240, 3}};
  for (const auto& b : bad) {
    EXPECT_EQ(Pemba_ConvertToBmp(picture, b.size, b.width, b.height, b.type, bmp.data(),
                                 static_cast<int32_t>(bmp.size()), &written), 0);
    EXPECT_EQ(Pemba_ConvertToJpegFile(picture, b.size, b.width, b.height, b.type, dir.File("bad.jpg").c_str()), 0);
  }
  EXPECT_EQ(Pemba_ConvertToJpegFile(picture, size, kWidth, kHeight, 3, dir.File("no/such/folder.jpg").c_str()), 0);
}

// Clips whose track header asks for a quarter or half turn: the port reports
// the shown size from the start, and every picture it hands out or draws is
// ffmpeg's own turned decoding of the clip, sample for sample.
struct TurnedSeen {
  std::mutex lock;
  std::vector<std::string> md5s;
  int32_t width = 0, height = 0;
  std::atomic<int> ends{0};
};

void OnTurnedDecode(int32_t, const char* data, int32_t size, PEMBA_FRAME_INFO* info, void* user, int32_t) {
  if (info->type != PEMBA_FRAME_YUV420) return;
  TurnedSeen* seen = static_cast<TurnedSeen*>(user);
  std::lock_guard<std::mutex> hold(seen->lock);
  seen->width = info->width;
  seen->height = info->height;
  seen->md5s.push_back(studio_test::Md5Hex(data, static_cast<size_t>(size)));
}

void OnTurnedEnd(int32_t, void* user) { ++static_cast<TurnedSeen*>(user)->ends; }

TEST(OrlenkTurned, PicturesComeTurnedAsTheFileAsks) {
  GLM_SetBackend(GLM_BACKEND_RECORDING);
  GLM_RecordReset();
  GLM_RecordWindow(kWindow, 1, 1);
  SVK_SetBackend(SVK_BACKEND_RECORDING);
  SVK_RecordReset(1u << 20, 0);
  studio_test::TempDir dir;
  const struct {
    const char* file;
    int32_t width, height;  // shown
  } cases[] = {
      {"rotate90.mp4", 184, 320}, {"rotate180.mp4", 320, 184}, {"rotate270.mp4", 184, 320},
      {"portrait.mp4", 184, 320}, {"upright.mp4", 320, 184},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string clip = studio_test::MediaPath(std::string("turned/") + c.file);
    // ffmpeg turns the pictures as the file asks when it decodes.
    const std::string md5s = dir.File("reference.md5");
    ASSERT_EQ(studio_test::RunFfmpeg({"-i", clip, "-fps_mode", "passthrough", "-pix_fmt", "yuv420p", "-f", "framemd5",
                                      md5s}),
              0);
    std::vector<std::string> reference;
    std::ifstream in(md5s);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] != '#') reference.push_back(line.substr(line.rfind(',') + 2));
    }
    ASSERT_EQ(reference.size(), 30u);
    TurnedSeen seen;
    int32_t port = -1;
    ASSERT_NE(Pemba_GetPort(&port), 0);
    ASSERT_NE(Pemba_SetDecCallBackExMend(port, &OnTurnedDecode, nullptr, 0, &seen), 0);
    ASSERT_NE(Pemba_SetFileEndCallback(port, &OnTurnedEnd, &seen), 0);
    ASSERT_NE(Pemba_OpenFile(port, clip.c_str()), 0);
    int32_t w = 0, h = 0;
    ASSERT_NE(Pemba_GetPictureSize(port, &w, &h), 0);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    ASSERT_NE(Pemba_Play(port, kWindow), 0);
    EXPECT_TRUE(studio_test::WaitUntil([&] { return seen.ends.load() > 0; }));
    {
      std::lock_guard<std::mutex> hold(seen.lock);
      EXPECT_EQ(seen.width, c.width);
      EXPECT_EQ(seen.height, c.height);
      EXPECT_EQ(seen.md5s, reference);
    }
    std::vector<uint8_t> shown(static_cast<size_t>(c.width) * c.height * 3 / 2);
    uint32_t sw = 0, sh = 0;
    ASSERT_EQ(GLM_RecordedPicture(kWindow, shown.data(), static_cast<uint32_t>(shown.size()), &sw, &sh), shown.size());
    EXPECT_EQ(sw, static_cast<uint32_t>(c.width));
    EXPECT_EQ(sh, static_cast<uint32_t>(c.height));
    EXPECT_EQ(studio_test::Md5Hex(shown.data(), shown.size()), reference.back());
    EXPECT_NE(Pemba_FreePort(port), 0);
  }
  GLM_RecordReset();
  GLM_SetBackend(GLM_BACKEND_SDL);
  SVK_SetBackend(SVK_BACKEND_SDL);
}

}  // namespace
