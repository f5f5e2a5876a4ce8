// The own container's headers against bytes written out by hand from the
// format's layout.
#include "formats/own_container.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace formats;

TEST(OwnContainer, MediaHeaderReadsAndWritesItsFileLayout) {
  const uint8_t bytes[40] = {'I', 'M', 'T', 'V', 0, 0, 0, 0,
                             0x02, 0x00,              // system format 2
                             0x00, 0x01,              // video 0x100
                             0x01, 0x20,              // audio 0x2001
                             2, 16,                   // channels, bits
                             0x80, 0xBB, 0x00, 0x00,  // 48000 Hz
                             0x00, 0xF4, 0x01, 0x00,  // 128000 bit/s
                             0};
  OwnMediaHeader h;
  ReadMediaHeader(bytes, &h);
  EXPECT_EQ(h.magic, kMediaHeaderMagic);
  EXPECT_EQ(h.systemFormat, 2);
  EXPECT_EQ(h.videoCodec, 0x100);
  EXPECT_EQ(h.audioCodec, 0x2001);
  EXPECT_EQ(h.channels, 2);
  EXPECT_EQ(h.bitsPerSample, 16);
  EXPECT_EQ(h.sampleRate, 48000u);
  EXPECT_EQ(h.audioBitrate, 128000u);
  uint8_t out[40];
  std::memset(out, 0xAA, sizeof out);
  WriteMediaHeader(h, out);
  EXPECT_EQ(std::memcmp(out, bytes, sizeof out), 0);
}

TEST(OwnContainer, GroupAndBlockHeadersReadAndWriteTheirFileLayout) {
  const uint8_t group[48] = {1, 0, 0, 0,                   // group start
                             0x05, 0x10, 0, 0,             // frame 5
                             0x40, 0, 0, 0,                // 1 s in 1/64 s
                             0x00, 0x10, 0, 0,             // video group
                             0x02, 0x10, 0, 0,             // 2 blocks
                             0x00, 0x05, 0xD0, 0x02,       // 1280 x 720
                             0x01, 0x10, 0, 0,             // I
                             0x19, 0x10, 0, 0,             // 25 fps
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0x5E, 0xDB, 0xA2, 0x3D};      // 2015-06-17 13:45:30
  OwnGroupHeader g;
  ReadGroupHeader(group, &g);
  EXPECT_EQ(g.start, kGroupStart);
  EXPECT_EQ(g.frameNumber, kFrameNumberBase + 5);
  EXPECT_EQ(g.timeStamp, 64u);
  EXPECT_EQ(g.kind, kGroupVideo);
  EXPECT_EQ(g.blockCount, kGroupCountBase + 2);
  EXPECT_EQ(g.resolution & 0xFFFF, 1280u);
  EXPECT_EQ(g.resolution >> 16, 720u);
  EXPECT_EQ(g.frameRate, kFrameRateBase + 25);
  OwnAbsoluteTime t = UnpackAbsoluteTime(g.absoluteTime);
  EXPECT_EQ(t.year, 2015);
  EXPECT_EQ(t.month, 6);
  EXPECT_EQ(t.day, 17);
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.minute, 45);
  EXPECT_EQ(t.second, 30);
  EXPECT_EQ(PackAbsoluteTime(t), g.absoluteTime);
  uint8_t out[48];
  WriteGroupHeader(g, out);
  EXPECT_EQ(std::memcmp(out, group, sizeof out), 0);

  const uint8_t block[20] = {0x03, 0x10, 7, 0, 0, 0, 0, 0, 0x15, 0, 0, 0, 0x0F, 0x02, 0, 0,
                             0xE8, 0x03, 0, 0};
  OwnBlockHeader b;
  ReadBlockHeader(block, &b);
  EXPECT_EQ(b.type, kBlockPictureI);
  EXPECT_EQ(b.length, 1000u);
  uint8_t outBlock[20];
  WriteBlockHeader(b, outBlock);
  EXPECT_EQ(std::memcmp(outBlock, block, sizeof outBlock), 0);
}

}  // namespace
