// The MPEG audio decoder: its memory contract, what one frame of each version
// and layer yields, partial and damaged input, and the sample conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mpa_decoder.h"
#include "mpadec/tests/mpa_frames.h"

using namespace mpatest;

namespace {

struct AlignedFree {
  void operator()(void* p) const { std::free(p); }
};

struct Decoder {
  Decoder() {
    AudioCodecParam param{};
    CodecMemRecord mem{};
    EXPECT_EQ(MpaDec_GetMemSize(&param, &mem), AUDIO_OK);
    block.reset(std::aligned_alloc(mem.alignment, mem.size + 96));  // size rounded up to the alignment
    mem.base = block.get();
    EXPECT_EQ(MpaDec_Create(&param, &mem, &handle), AUDIO_OK);
    EXPECT_EQ(handle, mem.base);
  }
  int32_t Decode(const uint8_t* data, size_t size) {
    io = AudioDecIo{};
    io.input = data;
    io.inputLength = static_cast<int32_t>(size);
    io.output = out;
    io.outputCapacity = sizeof(out);
    return MpaDec_DecodeFrame(handle, &io);
  }
  std::unique_ptr<void, AlignedFree> block;
  void* handle = nullptr;
  AudioDecIo io{};
  int16_t out[MPADEC_MAX_OUTPUT_BYTES / 2];
};

TEST(MpaDecoder, MemoryContractAndArguments) {
  AudioCodecParam param{};
  CodecMemRecord mem{};
  ASSERT_EQ(MpaDec_GetMemSize(nullptr, &mem), AUDIO_OK);
  EXPECT_EQ(mem.size, 30112u);
  EXPECT_EQ(mem.alignment, 128u);
  EXPECT_EQ(MpaDec_GetMemSize(&param, nullptr), AUDIO_ERR_NULL);

  std::unique_ptr<void, AlignedFree> block(std::aligned_alloc(128, 30208));
  void* handle = nullptr;
  mem.base = block.get();
  mem.size = 30111;
  EXPECT_EQ(MpaDec_Create(&param, &mem, &handle), AUDIO_ERR_EMPTY_INPUT);
  mem.size = 30112;
  EXPECT_EQ(MpaDec_Create(nullptr, &mem, &handle), AUDIO_ERR_NULL);
  mem.base = nullptr;
  EXPECT_EQ(MpaDec_Create(&param, &mem, &handle), AUDIO_ERR_NULL);
  EXPECT_EQ(handle, nullptr);

  Decoder d;
  uint8_t byte = 0xFF;
  AudioDecIo io{};
  EXPECT_EQ(MpaDec_DecodeFrame(nullptr, &io), AUDIO_ERR_HANDLE);
  EXPECT_EQ(MpaDec_DecodeFrame(d.handle, nullptr), AUDIO_ERR_NULL);
  io.input = &byte;
  io.inputLength = 1;
  EXPECT_EQ(MpaDec_DecodeFrame(d.handle, &io), AUDIO_ERR_NULL);  // no output
  io.output = d.out;
  io.outputCapacity = MPADEC_MAX_OUTPUT_BYTES - 2;
  EXPECT_EQ(MpaDec_DecodeFrame(d.handle, &io), AUDIO_ERR_OUTPUT_SPACE);
}

TEST(MpaDecoder, OneFrameOfEachVersionAndLayer) {
  struct Case {
    const char* file;
    int32_t produced, channels, rate;
  } cases[] = {
      {"mpa/l3_stereo_44100.mp3", 4608, 2, 44100},  // MPEG-1 Layer III
      {"mpa/l3_mono_22050.mp3", 1152, 1, 22050},    // MPEG-2 Layer III
      {"mpa/l3_mono_8000.mp3", 1152, 1, 8000},      // MPEG-2.5 Layer III
      {"mpa/l2_stereo_48000.mp2", 4608, 2, 48000},  // MPEG-1 Layer II
  };
  for (const Case& c : cases) {
    const Bytes file = ReadBytes(MediaPath(c.file));
    const auto frames = Frames(file);
    ASSERT_GT(frames.size(), 3u) << c.file;
    Decoder d;
    ASSERT_EQ(d.Decode(file.data(), file.size()), MPADEC_FRAME) << c.file;
    EXPECT_EQ(d.io.consumed, static_cast<int32_t>(frames[0].second)) << c.file;
    EXPECT_EQ(d.io.produced, c.produced) << c.file;
    EXPECT_EQ(d.io.channels, c.channels) << c.file;
    EXPECT_EQ(d.io.sampleRate, c.rate) << c.file;
  }
}

TEST(MpaDecoder, PartialFramesAndLeadingGarbage) {
  const Bytes file = ReadBytes(MediaPath("mpa/l3_stereo_44100.mp3"));
  const auto frames = Frames(file);
  ASSERT_GT(frames.size(), 3u);
  {
    Decoder d;
    EXPECT_EQ(d.Decode(file.data(), frames[0].second / 2), MPADEC_NEED_MORE_INPUT);
    EXPECT_EQ(d.io.consumed, 0);
    EXPECT_EQ(d.io.produced, 0);
    // A whole frame without the bytes libmad wants after it, then with them.
    EXPECT_EQ(d.Decode(file.data(), frames[0].second), MPADEC_NEED_MORE_INPUT);
    Bytes guarded(file.begin(), file.begin() + static_cast<long>(frames[0].second));
    guarded.resize(guarded.size() + MPADEC_INPUT_GUARD, 0);
    EXPECT_EQ(d.Decode(guarded.data(), guarded.size()), MPADEC_FRAME);
    EXPECT_EQ(d.io.consumed, static_cast<int32_t>(frames[0].second));
  }
  {
    Bytes junk(333);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 + 11);
    junk.insert(junk.end(), file.begin(), file.end());
    Decoder d;
    ASSERT_EQ(d.Decode(junk.data(), junk.size()), MPADEC_FRAME);
    EXPECT_EQ(d.io.consumed, static_cast<int32_t>(333 + frames[0].second));
    EXPECT_EQ(d.io.produced, 4608);
  }
  {
    const Bytes zeros(4000, 0);
    Decoder d;
    EXPECT_EQ(d.Decode(zeros.data(), zeros.size()), MPADEC_NEED_MORE_INPUT);
    EXPECT_LE(d.io.consumed, 4000);
  }
}

TEST(MpaDecoder, SampleConversionClipsAndDithers) {
  struct Case {
    int32_t sample;
    int16_t expected;
  } clipped[] = {
      {0x10000000, 32767}, {0x7FFFFFFF, 32767}, {-0x10002000, -32768}, {INT32_MIN, -32768},
  };
  for (const Case& c : clipped) {
    uint32_t seed = 0xA8B9FF7Eu;
    EXPECT_EQ(MpaDec_ScaleSample(c.sample, &seed), c.expected) << c.sample;
  }
  // Half of full scale lands within one step of 16384 whatever the dither;
  // the generator moves on with every sample.
  uint32_t seed = 0xA8B9FF7Eu;
  for (int i = 0; i < 1000; ++i) {
    const uint32_t before = seed;
    const int16_t v = MpaDec_ScaleSample(0x08000000, &seed);
    EXPECT_GE(v, 16383);
    EXPECT_LE(v, 16385);
    EXPECT_EQ(seed, before * 1664525u + 1013904223u);
  }
}

// Layer II at ffmpeg's default 384 kbit/s, also in one channel, where the
// format stops at 192 kbit/s but encoders do not (mpeg2ps/ of the media set,
// 48 and 44.1 kHz): every frame decodes, one per call, to ffmpeg's decoding
// within rounding.
TEST(MpaDecoder, LayerTwoAboveTheSingleChannelRates) {
  std::ifstream index(MediaPath("mpeg2ps/index.txt"));
  std::string name;
  int channels = 0, rate = 0, exported = 0;
  double level = 0;
  int files = 0;
  while (index >> name >> channels >> rate >> level >> exported) {
    SCOPED_TRACE(name);
    ++files;
    const Bytes file = ReadBytes(MediaPath("mpeg2ps/" + name + ".mp2"));
    const Bytes ref = ReadBytes(MediaPath("mpeg2ps/" + name + ".pcm"));
    const auto frames = Frames(file);
    ASSERT_GT(frames.size(), 10u);
    Decoder d;
    std::vector<int16_t> pcm;
    for (const auto& f : frames) {
      Bytes alone(file.begin() + static_cast<long>(f.first), file.begin() + static_cast<long>(f.first + f.second));
      alone.resize(alone.size() + MPADEC_INPUT_GUARD, 0);
      ASSERT_EQ(d.Decode(alone.data(), alone.size()), MPADEC_FRAME) << "frame at " << f.first;
      ASSERT_EQ(d.io.channels, channels);
      ASSERT_EQ(d.io.sampleRate, rate);
      pcm.insert(pcm.end(), d.out, d.out + d.io.produced / 2);
    }
    ASSERT_EQ(pcm.size() * 2, ref.size());
    int worst = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
      const int r = static_cast<int16_t>(ref[2 * i] | ref[2 * i + 1] << 8);
      worst = std::max(worst, std::abs(pcm[i] - r));
    }
    EXPECT_LE(worst, 4);
  }
  EXPECT_EQ(files, 4);
}

}  // namespace

// Frames one per call from the middle of a stream, as a reader that seeks
// hands them over: the first ones reach back into main data the decoder never
// saw and fail, but their own main data is kept, so within a few frames the
// sound is exactly that of the decoding from the start.
TEST(MpaDecoder, FramesAloneFromTheMiddle) {
  for (const char* name : {"mpa/l3_mono_8000.mp3", "mpa/l3_mono_22050.mp3", "mpa/l3_stereo_44100.mp3"}) {
    SCOPED_TRACE(name);
    const Bytes file = ReadBytes(MediaPath(name));
    const auto frames = Frames(file);
    const size_t start = frames.size() / 4;
    ASSERT_GT(frames.size(), start + 16);
    auto decodeFrom = [&](size_t first, std::vector<std::vector<int16_t>>* pcm) {
      Decoder d;
      pcm->assign(frames.size(), {});
      for (size_t i = first; i < frames.size(); ++i) {
        Bytes alone(file.begin() + static_cast<long>(frames[i].first),
                    file.begin() + static_cast<long>(frames[i].first + frames[i].second));
        alone.resize(alone.size() + MPADEC_INPUT_GUARD, 0);
        if (d.Decode(alone.data(), alone.size()) == MPADEC_FRAME) {
          (*pcm)[i].assign(d.out, d.out + d.io.produced / 2);
        }
      }
    };
    std::vector<std::vector<int16_t>> whole, middle;
    decodeFrom(0, &whole);
    decodeFrom(start, &middle);
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_FALSE(whole[i].empty()) << "frame " << i;
    for (size_t i = start + 12; i < frames.size(); ++i) EXPECT_EQ(middle[i], whole[i]) << "frame " << i;
  }
}
