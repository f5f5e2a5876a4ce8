// Private descriptors and the MPEG CRC against bytes worked out by hand from
// the descriptor layouts.
#include "formats/private_descriptors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace formats;

TEST(PrivateDescriptors, TimeDescriptorBitFields) {
  // 2015-06-17 13:45:30.123, 3-bit value 5, mark 0x1234, value byte 9.
  const uint8_t bytes[16] = {0x40, 14, 0x12, 0x34, 1, 0, 15, 0x68, 0xB6, 0xD7, 0xA3, 0xDD, 9,
                             0xFF, 0xFF, 0xFF};
  TimeDescriptor d;
  ASSERT_TRUE(ReadTimeDescriptor(bytes, sizeof bytes, &d));
  EXPECT_EQ(d.mark, 0x1234);
  EXPECT_EQ(d.year, 2015);
  EXPECT_EQ(d.month, 6);
  EXPECT_EQ(d.day, 17);
  EXPECT_EQ(d.hour, 13);
  EXPECT_EQ(d.minute, 45);
  EXPECT_EQ(d.second, 30);
  EXPECT_EQ(d.millisecond, 123);
  EXPECT_EQ(d.field3, 5);
  EXPECT_EQ(d.value, 9);
  uint8_t out[16];
  EXPECT_EQ(WriteTimeDescriptor(d, out), 16u);
  EXPECT_EQ(std::memcmp(out, bytes, sizeof out), 0);
}

TEST(PrivateDescriptors, VideoAndAudioDescriptorFields) {
  // 1280 x 720, 2015-06, day 17, interlaced, two B pictures, 3600 ticks (25 fps).
  const uint8_t video[16] = {0x42, 14, 0x00, 0x01, 0x1E, 0xD1, 0x05, 0x00, 0x02, 0xD0, 0xC2, 0x00,
                             0xFF, 0x00, 0x1C, 0x21};
  VideoDescriptor v;
  ASSERT_TRUE(ReadVideoDescriptor(video, sizeof video, &v));
  EXPECT_EQ(v.version, 1);
  EXPECT_EQ(v.year, 2015);
  EXPECT_EQ(v.month, 6);
  EXPECT_EQ(v.day, 17);
  EXPECT_EQ(v.width, 1280);
  EXPECT_EQ(v.height, 720);
  EXPECT_EQ(v.flag, 1);
  EXPECT_EQ(v.bFrames, 2);
  EXPECT_EQ(v.eFrame, 0);
  EXPECT_EQ(v.low3, 2);
  EXPECT_EQ(v.frameInterval, 3600u);
  uint8_t out[16];
  EXPECT_EQ(WriteVideoDescriptor(v, out), 16u);
  EXPECT_EQ(std::memcmp(out, video, sizeof out), 0);

  // Stereo, 48000 Hz, 128000 bit/s.
  const uint8_t audio[12] = {0x43, 10, 0, 0, 0xFF, 0x02, 0xEE, 0x03, 0x07, 0xD0, 0x03, 0xFF};
  AudioDescriptor a;
  ASSERT_TRUE(ReadAudioDescriptor(audio, sizeof audio, &a));
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.sampleRate, 48000u);
  EXPECT_EQ(a.bitRate, 128000u);
  uint8_t outAudio[12];
  EXPECT_EQ(WriteAudioDescriptor(a, outAudio), 12u);
  EXPECT_EQ(std::memcmp(outAudio, audio, sizeof outAudio), 0);

  VideoSizeDescriptor s{0, 0x2345, 1920, 1080};
  uint8_t size[12];
  EXPECT_EQ(WriteVideoSizeDescriptor(s, size), 12u);
  VideoSizeDescriptor back;
  ASSERT_TRUE(ReadVideoSizeDescriptor(size, sizeof size, &back));
  EXPECT_EQ(back.value, 0x2345);
  EXPECT_EQ(back.displayWidth, 1920);
  EXPECT_EQ(back.displayHeight, 1080);
}

TEST(PrivateDescriptors, WrongLengthOrShortBytesAreRefused) {
  uint8_t audio[12];
  WriteAudioDescriptor(AudioDescriptor{0, 1, 8000, 16000}, audio);
  AudioDescriptor a;
  EXPECT_FALSE(ReadAudioDescriptor(audio, 11, &a));  // runs past the bytes given
  audio[1] = 11;                                     // not the tag's own length
  EXPECT_FALSE(ReadAudioDescriptor(audio, sizeof audio, &a));
  audio[1] = 10;
  audio[0] = 0x42;                                   // another tag
  EXPECT_FALSE(ReadAudioDescriptor(audio, sizeof audio, &a));
  EXPECT_EQ(PrivateDescriptorLength(0x45), -1);
}

TEST(PrivateDescriptors, MpegCrcOfAProgramAssociationSection) {
  // PAT with transport stream id 1 and program 1 on PID 0x1000, as common
  // muxers write it; its CRC is 2A B1 04 B2.
  std::vector<uint8_t> pat = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00};
  EXPECT_EQ(MpegCrc32(pat.data(), pat.size()), 0x2AB104B2u);
  pat.insert(pat.end(), {0x2A, 0xB1, 0x04, 0xB2});
  EXPECT_EQ(MpegCrc32(pat.data(), pat.size()), 0u);
}

}  // namespace
