// The audio stream encoder: whole codec frames out of PCM of any block size,
// stereo frame sizes, the flush of the last sound, and the codecs it has
// (AAC, MPEG audio Layer II, G.711, G.726).
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "session/audio_encoder.h"
#include "studio_test.h"

namespace {

TsqEncodeInput AudioInput(uint32_t codec, uint32_t channels, uint32_t rate, uint32_t bitrate) {
  TsqEncodeInput in{};
  in.key = 1;
  in.kind = TSQ_STREAM_RAW_AUDIO;
  in.audio.codec = codec;
  in.audio.channels = static_cast<uint16_t>(channels);
  in.audio.bitsPerSample = 16;
  in.audio.sampleRate = rate;
  in.audio.bitrate = bitrate;
  return in;
}

std::vector<uint8_t> Tone(size_t samples, uint32_t channels, size_t from = 0) {
  std::vector<int16_t> s(samples * channels);
  for (size_t i = 0; i < samples; ++i) {
    for (uint32_t c = 0; c < channels; ++c) {
      s[i * channels + c] = static_cast<int16_t>(8000 * std::sin(0.05 * double(from + i) * (c + 1)));
    }
  }
  std::vector<uint8_t> b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

struct Coded {
  std::vector<uint8_t> bytes;
  TsqEncodeOutput out;
};

std::vector<Coded> Take(CVTAEncoder* enc) {
  std::vector<Coded> frames;
  for (;;) {
    TsqEncodeOutput out{};
    const uint8_t* data;
    uint32_t len;
    TsqResult r = enc->GetOutput(&out, &data, &len);
    if (r != TSQ_IE_OK) {
      EXPECT_EQ(r, TSQ_IE_NOT_READY);
      return frames;
    }
    frames.push_back(Coded{std::vector<uint8_t>(data, data + len), out});
  }
}

// An ADTS header's frame length and channel configuration.
uint32_t AdtsLength(const std::vector<uint8_t>& f) {
  return ((f[3] & 3u) << 11) | (uint32_t(f[4]) << 3) | (f[5] >> 5);
}
uint32_t AdtsChannels(const std::vector<uint8_t>& f) { return ((f[2] & 1u) << 2) | (f[3] >> 6); }

TEST(AudioEncoder, WholeFramesOutOfAnyBlocks) {
  CVTAEncoder enc;
  TsqEncodeInput in = AudioInput(TSQ_AUDIO_AAC, 1, 44100, 64000);
  std::vector<uint8_t> pcm = Tone(4096, 1);
  ASSERT_EQ(enc.InputFrame(&in, pcm.data(), 3000), TSQ_IE_OK);
  EXPECT_EQ(enc.FrameBytes(), 2048u);
  std::vector<Coded> frames = Take(&enc);
  ASSERT_EQ(frames.size(), 1u);  // 952 bytes wait
  ASSERT_EQ(enc.InputFrame(&in, pcm.data() + 3000, 1096), TSQ_IE_OK);
  frames = Take(&enc);
  ASSERT_EQ(frames.size(), 1u);

  ASSERT_EQ(enc.InputFrame(&in, Tone(2048, 1, 2048).data(), 4096), TSQ_IE_OK);
  frames = Take(&enc);
  ASSERT_EQ(frames.size(), 2u);
  for (const Coded& f : frames) {
    ASSERT_GT(f.bytes.size(), 7u);
    EXPECT_EQ(f.bytes[0], 0xFF);
    EXPECT_EQ(AdtsLength(f.bytes), f.bytes.size());
    EXPECT_EQ(f.out.frameType, TSQ_FRAME_AUDIO);
    EXPECT_EQ(f.out.audioPadding, 0u);
  }

  // A block far larger than the working buffers is coded whole.
  std::vector<uint8_t> big = Tone(50000, 1);
  ASSERT_EQ(enc.InputFrame(&in, big.data(), static_cast<uint32_t>(big.size())), TSQ_IE_OK);
  EXPECT_EQ(Take(&enc).size(), 48u);
}

TEST(AudioEncoder, StereoFramesTakeBothChannels) {
  CVTAEncoder enc;
  TsqEncodeInput in = AudioInput(TSQ_AUDIO_AAC, 2, 48000, 128000);
  std::vector<uint8_t> pcm = Tone(2048, 2);
  ASSERT_EQ(enc.InputFrame(&in, pcm.data(), 4095), TSQ_IE_OK);
  EXPECT_EQ(enc.FrameBytes(), 4096u);  // 1024 samples of two channels
  EXPECT_TRUE(Take(&enc).empty());
  ASSERT_EQ(enc.InputFrame(&in, pcm.data() + 4095, 4097), TSQ_IE_OK);
  std::vector<Coded> frames = Take(&enc);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(AdtsChannels(frames[0].bytes), 2u);
}

TEST(AudioEncoder, FlushCodesTheLastSoundAndReportsPadding) {
  CVTAEncoder enc;
  EXPECT_EQ(enc.InputFrame(nullptr, nullptr, kTsqFlushLength), TSQ_IE_STREAM);  // nothing yet
  TsqEncodeInput in = AudioInput(TSQ_AUDIO_AAC, 1, 44100, 64000);
  std::vector<uint8_t> pcm = Tone(1500, 1);
  ASSERT_EQ(enc.InputFrame(&in, pcm.data(), 3000), TSQ_IE_OK);
  std::vector<Coded> first = Take(&enc);
  ASSERT_EQ(first.size(), 1u);
  const uint32_t delay = first[0].out.audioDelay;
  EXPECT_GT(delay, 0u);

  ASSERT_EQ(enc.InputFrame(nullptr, nullptr, kTsqFlushLength), TSQ_IE_OK);
  std::vector<Coded> last = Take(&enc);
  // The partial frame, completed with silence, then the sound the codec held.
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].out.audioPadding, 1024u - (1500u - 1024u));
  EXPECT_EQ(last[1].out.audioPadding, 0u);
  for (const Coded& f : last) {
    EXPECT_EQ(f.out.audioDelay, delay);
    EXPECT_EQ(AdtsLength(f.bytes), f.bytes.size());
  }
}

TEST(AudioEncoder, G711IsMono8000WhateverWasAsked) {
  CVTAEncoder enc;
  TsqEncodeInput in = AudioInput(TSQ_AUDIO_G711A, 2, 44100, 128000);
  std::vector<uint8_t> silence(1000, 0);
  ASSERT_EQ(enc.InputFrame(&in, silence.data(), 1000), TSQ_IE_OK);
  std::vector<Coded> frames = Take(&enc);
  ASSERT_EQ(frames.size(), 1u);  // 640 bytes: 320 samples
  EXPECT_EQ(frames[0].bytes, std::vector<uint8_t>(320, 0xD5));
  EXPECT_EQ(frames[0].out.audioDelay, 0u);
  // The flush codes the 180 samples left, without padding.
  ASSERT_EQ(enc.InputFrame(nullptr, nullptr, kTsqFlushLength), TSQ_IE_OK);
  frames = Take(&enc);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes.size(), 180u);
}

// MPEG audio Layer II: frames of 1152 samples per channel with their headers,
// the last partial frame completed with silence; G.726: blocks of up to 320
// samples as the codec codes them from its reset state, the rest coded as it
// is by the flush.
TEST(AudioEncoder, MpegAudioAndG726Frames) {
  {
    CVTAEncoder enc;
    TsqEncodeInput in = AudioInput(TSQ_AUDIO_MPEG, 2, 48000, 128000);
    const std::vector<uint8_t> pcm = Tone(1152 * 2 + 100, 2);
    ASSERT_EQ(enc.InputFrame(&in, pcm.data(), static_cast<uint32_t>(pcm.size())), TSQ_IE_OK);
    std::vector<Coded> frames = Take(&enc);
    ASSERT_EQ(frames.size(), 2u);
    for (const Coded& f : frames) {
      ASSERT_EQ(f.bytes.size(), 384u);  // 144 x 128000 / 48000
      EXPECT_EQ(f.bytes[0], 0xFF);
      EXPECT_EQ(f.bytes[1], 0xFD);  // MPEG-1 Layer II, no CRC
    }
    ASSERT_EQ(enc.InputFrame(nullptr, nullptr, kTsqFlushLength), TSQ_IE_OK);
    frames = Take(&enc);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].out.audioPadding, 1152u - 100u);
  }
  {
    const std::vector<uint8_t> pcm = Tone(700, 1);
    AudioCodecParam p{};
    p.sampleRate = 8000;
    p.channels = 1;
    p.bitrate = 16000;
    CodecMemRecord mem{};
    ASSERT_EQ(G726Enc_GetMemSize(&p, &mem), AUDIO_OK);
    std::vector<uint8_t> block(mem.size + mem.alignment);
    mem.base = block.data() + (mem.alignment - reinterpret_cast<uintptr_t>(block.data()) % mem.alignment);
    void* handle = nullptr;
    ASSERT_EQ(G726Enc_Create(&p, &mem, &handle), AUDIO_OK);
    std::vector<uint8_t> reference;
    for (int n : {320, 320, 60}) {
      uint8_t out[80];
      AudioEncIo io{};
      io.pcm = reinterpret_cast<const int16_t*>(pcm.data()) + reference.size() * 4;
      io.output = out;
      io.blockSamples = n;
      ASSERT_EQ(G726Enc_EncodeFrame(handle, &io), AUDIO_OK);
      reference.insert(reference.end(), out, out + io.outputLength);
    }
    CVTAEncoder enc;
    TsqEncodeInput in = AudioInput(TSQ_AUDIO_G726, 1, 8000, 16000);
    ASSERT_EQ(enc.InputFrame(&in, pcm.data(), static_cast<uint32_t>(pcm.size())), TSQ_IE_OK);
    std::vector<uint8_t> coded;
    for (const Coded& f : Take(&enc)) coded.insert(coded.end(), f.bytes.begin(), f.bytes.end());
    EXPECT_EQ(coded.size(), 160u);
    ASSERT_EQ(enc.InputFrame(nullptr, nullptr, kTsqFlushLength), TSQ_IE_OK);
    for (const Coded& f : Take(&enc)) coded.insert(coded.end(), f.bytes.begin(), f.bytes.end());
    EXPECT_EQ(coded, reference);
    CVTAEncoder refused;
    TsqEncodeInput wide = AudioInput(TSQ_AUDIO_G726, 1, 16000, 16000);
    EXPECT_EQ(refused.InputFrame(&wide, pcm.data(), 640), TSQ_IE_PROCESS);
  }
}

// G.723.1: frames of 240 samples with voice activity detection on (a pause
// gives an SID frame and untransmitted frames), the last partial frame
// completed with silence at the flush; ffmpeg decodes the frames.
TEST(AudioEncoder, G7231FramesDecodeInFfmpeg) {
  // A voice-like sound (harmonics of 150 Hz under a syllable envelope), a
  // pause of digital silence from 1.2 s to 2 s, the sound again.
  const size_t samples = 100 * 240 + 100;  // ends inside a frame
  std::vector<int16_t> speech(100 * 240 + 240, 0);
  for (size_t i = 0; i < speech.size(); ++i) {
    const double t = i / 8000.0;
    if (t >= 1.2 && t < 2.0) continue;
    double v = 0;
    for (int h = 1; h <= 12; ++h) v += std::sin(2 * M_PI * 150 * h * t) * std::exp(-std::pow((150.0 * h - 700) / 500, 2)) / h;
    speech[i] = static_cast<int16_t>(7000 * v * std::fabs(std::sin(2 * M_PI * 3 * t)));
  }
  CVTAEncoder enc;
  TsqEncodeInput in = AudioInput(TSQ_AUDIO_G7231, 1, 8000, 6300);
  std::vector<uint8_t> stream;
  std::vector<size_t> sizes;
  for (size_t pos = 0; pos < samples; pos += 1000) {
    const size_t n = std::min<size_t>(1000, samples - pos);
    ASSERT_EQ(enc.InputFrame(&in, reinterpret_cast<const uint8_t*>(speech.data() + pos), static_cast<uint32_t>(2 * n)),
              TSQ_IE_OK);
    for (const Coded& f : Take(&enc)) {
      sizes.push_back(f.bytes.size());
      stream.insert(stream.end(), f.bytes.begin(), f.bytes.end());
    }
  }
  ASSERT_EQ(enc.InputFrame(nullptr, nullptr, kTsqFlushLength), TSQ_IE_OK);
  for (const Coded& f : Take(&enc)) {
    sizes.push_back(f.bytes.size());
    stream.insert(stream.end(), f.bytes.begin(), f.bytes.end());
  }
  ASSERT_EQ(sizes.size(), 101u);
  EXPECT_NE(std::count(sizes.begin(), sizes.end(), 4u), 0);
  EXPECT_NE(std::count(sizes.begin(), sizes.end(), 1u), 0);
  const std::string dir = ::testing::TempDir();
  ASSERT_TRUE(studio_test::WriteBytes(dir + "enc7231.tco", stream));
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "g723_1", "-i", dir + "enc7231.tco", "-f", "s16le", dir + "enc7231.pcm"}), 0);
  const std::vector<int16_t> decoded = studio_test::ReadPcm16(dir + "enc7231.pcm");
  ASSERT_EQ(decoded.size(), 101u * 240);
  // The coder delays the sound by 60 samples.
  const double snr = studio_test::Snr(speech.data(), decoded.data() + 60, 100 * 240 - 60);
  EXPECT_GT(snr, 10.0);
}

TEST(AudioEncoder, CodecsWithoutAnEncoderAreRefusedEveryTime) {
  for (uint32_t codec : {uint32_t(TSQ_AUDIO_G729), uint32_t(TSQ_AUDIO_AMR)}) {
    CVTAEncoder enc;
    TsqEncodeInput in = AudioInput(codec, 1, 8000, 16000);
    std::vector<uint8_t> pcm(2048);
    EXPECT_EQ(enc.InputFrame(&in, pcm.data(), 2048), TSQ_IE_UNSUPPORTED) << std::hex << codec;
    EXPECT_EQ(enc.InputFrame(&in, pcm.data(), 2048), TSQ_IE_UNSUPPORTED) << std::hex << codec;
  }
  CVTAEncoder enc;
  TsqEncodeInput in = AudioInput(TSQ_AUDIO_AAC, 1, 44100, 64000);
  std::vector<uint8_t> pcm(16);
  EXPECT_EQ(enc.InputFrame(nullptr, pcm.data(), 16), TSQ_IE_BAD_ARG);
  EXPECT_EQ(enc.InputFrame(&in, nullptr, 16), TSQ_IE_BAD_ARG);
  EXPECT_EQ(enc.InputFrame(&in, pcm.data(), 0x2000001), TSQ_IE_BAD_ARG);
  // Parameters the AAC encoder refuses fail its creation.
  TsqEncodeInput odd = AudioInput(TSQ_AUDIO_AAC, 1, 22050, 64000);
  CVTAEncoder refused;
  EXPECT_EQ(refused.InputFrame(&odd, pcm.data(), 16), TSQ_IE_PROCESS);
}

}  // namespace
