// Raw pictures and PCM through the whole inner pipeline into MP4 files, which
// ffprobe and ffmpeg then read: streams, sizes, rates, counts, durations, start
// times, a silent decode, picture quality and sound in sync.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "session/encoder_host.h"
#include "mux/iso_muxer.h"
#include "testkit/media_check.h"
#include "testkit/pipeline_driver.h"

namespace {

using namespace tsqtest;
using studio_test::ReadBytes;
using studio_test::TempDir;

const std::string kMedia = studio_test::MediaPath("tansoq") + "/";

// I420 (Y, U, V) to the library's YV12 (Y, V, U).
std::vector<uint8_t> ToYV12(const uint8_t* i420, uint32_t w, uint32_t h) {
  const size_t luma = size_t(w) * h, chroma = luma / 4;
  std::vector<uint8_t> out(i420, i420 + luma * 3 / 2);
  std::copy(i420 + luma + chroma, i420 + luma + 2 * chroma, out.begin() + luma);
  std::copy(i420 + luma, i420 + luma + chroma, out.begin() + luma + chroma);
  return out;
}

struct Job {
  PipelineSettings settings;
  std::string pictures;  // I420 file of the source size
  std::string sound;     // PCM of the source format, or empty
};

// Feeds pictures at the frame rate and the sound in blocks of one picture's
// duration; sound that outlasts the pictures follows the last one.
void Encode(const Job& job, const std::string& out) {
  const PipelineSettings& s = job.settings;
  const uint32_t sw = s.sourceWidth ? s.sourceWidth : s.width;
  const uint32_t sh = s.sourceHeight ? s.sourceHeight : s.height;
  const std::vector<uint8_t> video = ReadBytes(kMedia + job.pictures);
  const std::vector<uint8_t> audio = job.sound.empty() ? std::vector<uint8_t>() : ReadBytes(kMedia + job.sound);
  const size_t frameBytes = size_t(sw) * sh * 3 / 2;
  ASSERT_GT(video.size(), 0u) << job.pictures;
  const uint32_t channels = s.sourceChannels ? s.sourceChannels : s.channels;
  const uint32_t rate = s.sourceRate ? s.sourceRate : s.sampleRate;
  const size_t blockBytes = size_t(rate / s.frameRate) * 2 * channels;

  PipelineDriver driver;
  ASSERT_EQ(driver.Open(s, out), TSQ_IE_OK);
  size_t audioAt = 0;
  const size_t frames = video.size() / frameBytes;
  for (size_t i = 0; i < frames; ++i) {
    std::vector<uint8_t> pic = ToYV12(video.data() + i * frameBytes, sw, sh);
    ASSERT_EQ(driver.PushVideo(pic.data(), static_cast<uint32_t>(pic.size()),
                               static_cast<uint32_t>(i * 1000 / s.frameRate)),
              TSQ_IE_OK) << i;
    const size_t end = i + 1 == frames ? audio.size() : std::min(audio.size(), audioAt + blockBytes);
    for (; audioAt < end; audioAt += blockBytes) {
      const size_t n = std::min(blockBytes, end - audioAt);
      const uint32_t ts = static_cast<uint32_t>(audioAt / (2 * channels) * 1000 / rate);
      ASSERT_EQ(driver.PushAudio(audio.data() + audioAt, static_cast<uint32_t>(n), ts), TSQ_IE_OK);
    }
  }
  ASSERT_EQ(driver.Finish(), TSQ_IE_OK);
}

// ffmpeg decodes the file without a single message, not even a warning.
void ExpectCleanDecode(const std::string& file) { EXPECT_EQ(FfmpegDecodeMessages(file, "warning"), ""); }

// A fact ffprobe reports: exact text, or a number within a tolerance.
struct Fact {
  const char* stream;  // "v:0", "a:0" or "" for the format
  const char* key;
  const char* text;    // null: compare value
  double value;
  double tolerance;
};

// How the decoded sound is held against the input.
enum class SoundCheck {
  kNone,
  kSame,      // ffmpeg's decoding is the input, in step and complete
  kLeftTone,  // the left channel's 440 Hz tone, resampled to 44100 Hz mono
};

struct PipelineCase {
  const char* name;
  void (*settings)(PipelineSettings*);
  const char* pictures;  // I420 file of the source size
  const char* sound;     // PCM of the source format, or ""
  std::vector<Fact> facts;
  uint32_t frames;       // pictures ffmpeg decodes
  double minPsnr;        // mean luma PSNR, dB
  SoundCheck soundCheck;
};

void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

class PipelineCases : public testing::TestWithParam<PipelineCase> {};

TEST_P(PipelineCases, MovieMatchesItsInput) {
  const PipelineCase& c = GetParam();
  TempDir dir;
  const std::string out = dir.File("movie.mp4");
  Job job;
  c.settings(&job.settings);
  job.pictures = c.pictures;
  job.sound = c.sound;
  Encode(job, out);
  ExpectCleanDecode(out);

  std::map<std::string, std::map<std::string, std::string>> probed;
  for (const Fact& f : c.facts) {
    if (!probed.count(f.stream)) probed[f.stream] = ProbeFacts(out, f.stream);
    const auto& facts = probed[f.stream];
    if (f.text) {
      EXPECT_EQ(facts.count(f.key) ? facts.at(f.key) : "(none)", f.text) << f.stream << " " << f.key;
    } else {
      EXPECT_NEAR(ProbeNumber(facts, f.key), f.value, f.tolerance) << f.stream << " " << f.key;
    }
  }

  const PipelineSettings& s = job.settings;
  size_t frames = 0;
  const double psnr = FfmpegLumaPsnr(out, ReadBytes(kMedia + job.pictures), s.width, s.height, &frames);
  EXPECT_EQ(frames, c.frames);
  EXPECT_GT(psnr, c.minPsnr);
  RecordProperty("luma_psnr_db", std::to_string(psnr));

  if (c.soundCheck == SoundCheck::kSame) {
    const std::vector<uint8_t> raw = ReadBytes(kMedia + job.sound);
    std::vector<int16_t> in(raw.size() / 2);
    std::memcpy(in.data(), raw.data(), in.size() * 2);
    ExpectSameSound(in, FfmpegDecodeSound(out, s.channels), s.channels);
  } else if (c.soundCheck == SoundCheck::kLeftTone) {
    const std::vector<int16_t> pcm = FfmpegDecodeSound(out, 1);
    std::vector<double> left(pcm.size());
    // The rate converter's small filter passes the tone at -1.45 dB.
    const double level = 0.5 * 32767 * std::pow(10.0, -1.45 / 20);
    for (size_t i = 0; i < left.size(); ++i) left[i] = level * std::sin(2 * M_PI * 440 * double(i) / 44100);
    int lag;
    double snr;
    AlignSound(left, SoundChannel(pcm, 1, 0), 64, &lag, &snr);
    EXPECT_LE(std::abs(lag), 2);
    EXPECT_GT(snr, 20.0);
  }
}

const PipelineCase kPipelineCases[] = {
    // What the editing engine asks for: low delay, quality 10, mono AAC.
    {"ExportSettings",
     [](PipelineSettings* s) {
       s->optionMode = 1;
       s->quality = 10;
       s->videoBitrate = 2048;
     },
     "cif_50.yuv", "tone_mono_44100.pcm",
     {{"v:0", "codec_name", "h264", 0, 0},
      {"v:0", "width", "352", 0, 0},
      {"v:0", "height", "288", 0, 0},
      {"v:0", "r_frame_rate", "25/1", 0, 0},
      {"v:0", "nb_frames", "50", 0, 0},
      {"v:0", "duration", nullptr, 2.0, 0.0005},
      {"v:0", "start_time", nullptr, 0.0, 0.0005},
      {"a:0", "codec_name", "aac", 0, 0},
      {"a:0", "sample_rate", "44100", 0, 0},
      {"a:0", "channels", "1", 0, 0},
      // 2.2 s of sound (97020 samples): 95 frames of 1024, and the codec's delay.
      {"a:0", "nb_frames", "96", 0, 0},
      {"a:0", "duration", nullptr, 2.2, 0.0005},
      {"a:0", "start_time", nullptr, 0.0, 0.0005},  // in step with the pictures
      {"", "duration", nullptr, 2.2, 0.0005}},
     50, 30.0, SoundCheck::kSame},
    // B frames: composition offsets and a video edit.
    {"HighBitRateWithBFrames",
     [](PipelineSettings* s) {
       s->optionMode = 0;
       s->quality = 55;
       s->videoBitrate = 8192;
       s->channels = 2;
       s->sampleRate = 48000;
       s->audioBitrate = 128000;
     },
     "cif_50.yuv", "tone_stereo_48000.pcm",
     {{"v:0", "nb_frames", "50", 0, 0},
      {"v:0", "start_time", nullptr, 0.0, 0.0005},
      {"v:0", "duration", nullptr, 2.0, 0.0005},
      {"a:0", "channels", "2", 0, 0},
      {"a:0", "sample_rate", "48000", 0, 0},
      {"a:0", "start_time", nullptr, 0.0, 0.0005},
      {"a:0", "duration", nullptr, 2.0, 0.0005}},
     50, 40.0, SoundCheck::kSame},
    {"SizesThatAreNotWholeMacroblocks",
     [](PipelineSettings* s) {
       s->width = 360;
       s->height = 200;
       s->channels = 0;
       s->videoBitrate = 4096;
     },
     "odd_360x200_30.yuv", "",
     {{"v:0", "width", "360", 0, 0},
      {"v:0", "height", "200", 0, 0},
      {"v:0", "nb_frames", "30", 0, 0},
      {"", "nb_streams", "1", 0, 0}},
     30, 35.0, SoundCheck::kNone},
    // Stereo 48000 Hz in, mono 44100 Hz out: the left channel, resampled.
    {"SoundConvertedToTheTargetRateInMono",
     [](PipelineSettings* s) {
       s->sourceChannels = 2;
       s->sourceRate = 48000;
     },
     "cif_50.yuv", "tone_stereo_48000.pcm",
     {{"a:0", "channels", "1", 0, 0},
      {"a:0", "sample_rate", "44100", 0, 0},
      {"a:0", "start_time", nullptr, 0.0, 0.0005},
      // 2 s of sound at the new rate (the converter's last partial block aside).
      {"a:0", "duration", nullptr, 2.0, 0.03}},
     50, 30.0, SoundCheck::kLeftTone},
    // The own H.264 encoder (mode 0): CABAC, Main profile, a key frame every
    // 25 pictures, times from the frame count.
    {"OwnEncoder",
     [](PipelineSettings* s) {
       s->videoMode = 0;
       s->optionMode = 1;
       s->videoBitrate = 2048;
     },
     "cif_50.yuv", "tone_mono_44100.pcm",
     {{"v:0", "codec_name", "h264", 0, 0},
      {"v:0", "profile", "Main", 0, 0},
      {"v:0", "width", "352", 0, 0},
      {"v:0", "height", "288", 0, 0},
      {"v:0", "r_frame_rate", "25/1", 0, 0},
      {"v:0", "nb_frames", "50", 0, 0},
      {"v:0", "duration", nullptr, 2.0, 0.0005},
      {"v:0", "start_time", nullptr, 0.0, 0.0005},
      {"a:0", "start_time", nullptr, 0.0, 0.0005},
      {"a:0", "duration", nullptr, 2.2, 0.0005}},
     50, 45.0, SoundCheck::kSame},
    {"OwnEncoderSizesThatAreNotWholeMacroblocks",
     [](PipelineSettings* s) {
       s->videoMode = 0;
       s->width = 360;
       s->height = 200;
       s->frameRate = 30.0f;
       s->channels = 0;
       s->videoBitrate = 4096;
     },
     "odd_360x200_30.yuv", "",
     {{"v:0", "profile", "Main", 0, 0},
      {"v:0", "width", "360", 0, 0},
      {"v:0", "height", "200", 0, 0},
      {"v:0", "r_frame_rate", "30/1", 0, 0},
      {"v:0", "nb_frames", "30", 0, 0},
      // Times in whole milliseconds: 33 or 34 ms a picture.
      {"v:0", "duration", nullptr, 1.0, 0.0015}},
     30, 45.0, SoundCheck::kNone},
};

INSTANTIATE_TEST_SUITE_P(Pipeline, PipelineCases, testing::ValuesIn(kPipelineCases),
                         [](const testing::TestParamInfo<PipelineCase>& info) { return info.param.name; });

// The own encoder's key frames (every 25 pictures at 25 pictures/s) reach
// the file as its sync samples, and they are the pictures a decoder finds to
// be key pictures.
TEST(Pipeline, OwnEncoderKeyFramesAreTheFilesSyncSamples) {
  TempDir dir;
  const std::string out = dir.File("movie.mp4");
  Job job;
  job.settings.videoMode = 0;
  job.settings.channels = 0;
  job.pictures = "cif_50.yuv";
  Encode(job, out);
  auto keyIndices = [&](const std::string& entries) {
    std::string text;
    EXPECT_EQ(studio_test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       entries, "-of", "csv=p=0", out},
                                      &text),
              0);
    std::vector<size_t> keys;
    size_t index = 0, pos = 0;
    while (pos < text.size()) {
      const size_t eol = std::min(text.find('\n', pos), text.size());
      const std::string line = text.substr(pos, eol - pos);
      if (line == "1" || (!line.empty() && line[0] == 'K')) keys.push_back(index);
      if (!line.empty()) ++index;
      pos = eol + 1;
    }
    EXPECT_EQ(index, 50u) << entries;
    return keys;
  };
  const std::vector<size_t> expected = {0, 25};
  EXPECT_EQ(keyIndices("packet=flags"), expected);
  EXPECT_EQ(keyIndices("frame=key_frame"), expected);
}

TEST(Pipeline, HourLongMovieIsWrittenCompletely) {
  // An hour at 30 pictures/s with AAC sound: an index of about 3 MiB. The
  // pictures repeat coded P pictures after a key picture, which is enough
  // for the container facts.
  TempDir dir;
  const std::string out = dir.File("hour.mp4");
  CEncoderHost encoders;
  std::vector<std::vector<uint8_t>> units;
  for (uint32_t i = 0; i < 3; ++i) {
    TsqEncodeInput in{};
    in.kind = TSQ_STREAM_RAW_VIDEO;
    in.sourceWidth = 96;
    in.sourceHeight = 64;
    in.video = TsqVideoEncodeSettings{2, TSQ_VIDEO_H264, 30.0f, 256, 96, 64, 1, 10};
    std::vector<uint8_t> pic(96 * 64 * 3 / 2, static_cast<uint8_t>(60 + 20 * i));
    ASSERT_EQ(encoders.InputFrame(&in, pic.data(), static_cast<uint32_t>(pic.size())), TSQ_IE_OK);
    TsqEncodeOutput o{};
    const uint8_t* data;
    uint32_t len;
    ASSERT_EQ(encoders.GetOutput(&o, &data, &len), TSQ_IE_OK);
    ASSERT_EQ(o.frameType, i == 0 ? TSQ_FRAME_I : TSQ_FRAME_P);
    units.emplace_back(data, data + len);
  }

  CISOMuxer muxer;
  ASSERT_EQ(muxer.OpenTarget(nullptr, out.c_str()), TSQ_IE_OK);
  TsqMuxFrame f{};
  f.systemFormat = TSQ_FORMAT_MP4;
  f.videoCodec = TSQ_VIDEO_H264;
  f.audioCodec = TSQ_AUDIO_AAC;
  f.width = 96;
  f.height = 64;
  f.frameRate = 30;
  f.channels = 1;
  f.bitsPerSample = 16;
  f.sampleRate = 44100;
  const uint32_t pictures = 3600 * 30;
  const uint64_t sound = 3600ull * 44100;
  const uint32_t audioFrames = static_cast<uint32_t>((sound + 1023) / 1024 + 1);
  const uint32_t lastPadding = static_cast<uint32_t>(1024ull * (audioFrames - 1) - sound);
  // Two coded frames of a tone, without their ADTS headers, taken in turn.
  std::vector<std::vector<uint8_t>> aac;
  {
    TsqEncodeInput in{};
    in.key = 1;
    in.kind = TSQ_STREAM_RAW_AUDIO;
    in.audio.codec = TSQ_AUDIO_AAC;
    in.audio.channels = 1;
    in.audio.bitsPerSample = 16;
    in.audio.sampleRate = 44100;
    in.audio.bitrate = 64000;
    std::vector<int16_t> tone(3 * 1024);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(9000 * std::sin(0.07 * i));
    ASSERT_EQ(encoders.InputFrame(&in, reinterpret_cast<const uint8_t*>(tone.data()),
                                  static_cast<uint32_t>(tone.size() * 2)), TSQ_IE_OK);
    TsqEncodeOutput o{};
    o.key = 1;
    const uint8_t* data;
    uint32_t len;
    while (encoders.GetOutput(&o, &data, &len) == TSQ_IE_OK) aac.emplace_back(data + 7, data + len);
    ASSERT_EQ(aac.size(), 3u);
    aac.erase(aac.begin());
  }
  uint32_t a = 0;
  auto muxAudioUntil = [&](uint64_t ms) {
    for (; a < audioFrames && uint64_t(a) * 1024 * 1000 < ms * 44100; ++a) {
      TsqMuxFrame s = f;
      s.frameType = TSQ_FRAME_AUDIO;
      s.frameNumber = a;
      s.audioDelay = 1024;
      s.audioPadding = a == audioFrames - 2 ? lastPadding : 0;
      const std::vector<uint8_t>& frame = aac[a % 2];
      if (muxer.InputFrame(&s, frame.data(), static_cast<uint32_t>(frame.size())) != TSQ_IE_OK) return false;
    }
    return true;
  };
  for (uint32_t i = 0; i < pictures; ++i) {
    TsqMuxFrame v = f;
    v.frameType = i == 0 ? TSQ_FRAME_I : TSQ_FRAME_P;
    v.timeStamp = static_cast<uint32_t>(uint64_t(i) * 1000 / 30);
    v.frameNumber = i;
    const auto& unit = units[i == 0 ? 0 : 1 + i % 2];
    ASSERT_EQ(muxer.InputFrame(&v, unit.data(), static_cast<uint32_t>(unit.size())), TSQ_IE_OK);
    ASSERT_TRUE(muxAudioUntil(v.timeStamp + 34));
  }
  ASSERT_TRUE(muxAudioUntil(UINT32_MAX));
  ASSERT_EQ(muxer.FinishTarget(), TSQ_IE_OK);

  const std::vector<uint8_t> file = ReadBytes(out);
  ASSERT_GT(file.size(), 48u);
  auto u32 = [&](size_t at) {
    return (uint32_t(file[at]) << 24) | (uint32_t(file[at + 1]) << 16) | (uint32_t(file[at + 2]) << 8) | file[at + 3];
  };
  const uint32_t moov = u32(32);
  EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "moov");
  EXPECT_GT(moov, 2u << 20);
  // The media data follows the index and runs to the end of the file.
  ASSERT_LT(size_t(32) + moov + 8, file.size());
  EXPECT_EQ(std::string(file.begin() + 32 + moov + 4, file.begin() + 32 + moov + 8), "mdat");
  EXPECT_EQ(u32(32 + moov), file.size() - 32 - moov);

  auto v = ProbeFacts(out, "v:0");
  EXPECT_EQ(v["nb_frames"], std::to_string(pictures));
  // Time stamps in whole ms: the last picture lasts as long as the one before.
  EXPECT_NEAR(ProbeNumber(v, "duration"), 3600.0, 0.034);
  auto s = ProbeFacts(out, "a:0");
  EXPECT_EQ(s["nb_frames"], std::to_string(audioFrames));
  EXPECT_NEAR(ProbeNumber(s, "duration"), 3600.0, 0.0005);
  EXPECT_NEAR(ProbeNumber(ProbeFacts(out, ""), "duration"), 3600.0, 0.0005);
  std::string packets;
  EXPECT_EQ(studio_test::RunProgram({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                     "stream=nb_read_packets", "-of", "csv=p=0", out},
                                    &packets),
            0);
  EXPECT_EQ(packets, std::to_string(pictures) + "\n" + std::to_string(audioFrames) + "\n");
}

}  // namespace
