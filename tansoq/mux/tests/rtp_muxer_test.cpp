// The RTP muxer's packets: H.264 as single NAL unit packets and FU-A
// fragments behind the two private packets of a key picture, AAC with its AU
// header (the ADTS header removed once per frame, long frames in fragments),
// G.711 as it is, every stream on its own RTP clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/byte_order.h"
#include "mux/rtp_muxer.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Packet {
  Bytes bytes;
  TsqMuxOutput out;
  uint8_t payloadType() const { return bytes[1] & 0x7F; }
  bool marker() const { return (bytes[1] & 0x80) != 0; }
  uint16_t sequence() const { return formats::LoadBE16(bytes.data() + 2); }
  uint32_t timeStamp() const { return formats::LoadBE32(bytes.data() + 4); }
  uint32_t ssrc() const { return formats::LoadBE32(bytes.data() + 8); }
  // The payload without header and padding.
  Bytes payload() const {
    size_t end = bytes.size();
    if (bytes[0] & 0x20) end -= bytes.back();
    size_t at = 12;
    if (bytes[0] & 0x10) at += 4 + 4 * formats::LoadBE16(bytes.data() + 14);
    return Bytes(bytes.begin() + at, bytes.begin() + end);
  }
};

TsqMuxFrame Frame(uint32_t type, uint32_t ms, uint32_t audioCodec = TSQ_AUDIO_AAC) {
  TsqMuxFrame f{};
  f.systemFormat = TSQ_FORMAT_RTP;
  f.videoCodec = TSQ_VIDEO_H264;
  f.audioCodec = audioCodec;
  f.frameType = type;
  f.timeStamp = ms;
  f.width = 352;
  f.height = 288;
  f.frameRate = 25;
  f.channels = audioCodec == TSQ_AUDIO_AAC ? 2 : 1;
  f.bitsPerSample = 16;
  f.sampleRate = audioCodec == TSQ_AUDIO_AAC ? 44100 : 8000;
  f.bitrate = 64000;
  return f;
}

std::vector<Packet> Mux(CRTPMuxer& m, const TsqMuxFrame& f, const Bytes& data) {
  std::vector<Packet> packets;
  EXPECT_EQ(m.InputFrame(&f, data.data(), static_cast<uint32_t>(data.size())), TSQ_IE_OK);
  for (;;) {
    TsqMuxOutput out{};
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    const TsqResult r = m.GetOutput(&out, &p, &n);
    if (r != TSQ_IE_OK) {
      EXPECT_EQ(r, TSQ_IE_NOT_READY);
      break;
    }
    EXPECT_EQ(n % 4, 0u) << "packets are padded to whole words";
    packets.push_back(Packet{Bytes(p, p + n), out});
  }
  return packets;
}

// A unit of the given size with a 4-byte start code and NAL header.
Bytes Unit(size_t size, uint8_t header) {
  Bytes u(size);
  for (size_t i = 0; i < size; ++i) u[i] = static_cast<uint8_t>(i * 7 + 3);
  u[0] = u[1] = u[2] = 0;
  u[3] = 1;
  u[4] = header;
  return u;
}

Bytes Adts(size_t raw) {
  Bytes f(raw + 7);
  const size_t length = raw + 7;
  f[0] = 0xFF;
  f[1] = 0xF1;
  f[2] = 0x50;  // LC, 44100 Hz
  f[3] = static_cast<uint8_t>(0x80 | length >> 11);
  f[4] = static_cast<uint8_t>(length >> 3);
  f[5] = static_cast<uint8_t>((length & 7) << 5 | 0x1F);
  f[6] = 0xFC;
  for (size_t i = 0; i < raw; ++i) f[7 + i] = static_cast<uint8_t>(i * 13 + 1);
  return f;
}

TEST(RtpMuxer, KeyPictureGivesPrivatePacketsSingleUnitsAndFragments) {
  CRTPMuxer m;
  const Bytes sps = Unit(20, 0x67), pps = Unit(10, 0x68), slice = Unit(3000, 0x65);
  Bytes frame = sps;
  frame.insert(frame.end(), pps.begin(), pps.end());
  frame.insert(frame.end(), slice.begin(), slice.end());
  const std::vector<Packet> p = Mux(m, Frame(TSQ_FRAME_I, 1000), frame);
  ASSERT_EQ(p.size(), 9u);
  // The two private packets: payload type 112, marker, 90 kHz time stamp.
  EXPECT_EQ(p[0].bytes.size(), 64u);
  EXPECT_EQ(p[1].bytes.size(), 56u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(p[i].payloadType(), 112);
    EXPECT_TRUE(p[i].marker());
    EXPECT_EQ(p[i].timeStamp(), 90000u);
    EXPECT_EQ(p[i].ssrc(), CRTPMuxer::kPrivateSsrc);
    EXPECT_EQ(p[i].out.dataType, 3u);
    EXPECT_EQ(formats::LoadBE16(p[i].bytes.data() + 12), i + 1);
  }
  EXPECT_EQ(p[0].bytes[16], 0x40);  // time descriptor first
  EXPECT_EQ(p[1].bytes[16], 0x42);  // then video, display size and sound
  EXPECT_EQ(p[1].bytes[32], 0x44);
  EXPECT_EQ(p[1].bytes[44], 0x43);
  EXPECT_EQ(p[1].bytes[31] & 1, 0);  // the last bit of the video descriptor
  // SPS and PPS whole, without their start codes.
  EXPECT_EQ(p[2].payload(), Bytes(sps.begin() + 4, sps.end()));
  EXPECT_EQ(p[3].payload(), Bytes(pps.begin() + 4, pps.end()));
  // The slice: per 1400-byte chunk a full fragment and the chunk's rest.
  const size_t sizes[] = {1386, 9, 1386, 14, 200};
  Bytes rebuilt = {slice[4]};
  for (int i = 0; i < 5; ++i) {
    const Bytes pl = p[4 + i].payload();
    ASSERT_EQ(pl.size(), sizes[i] + 2) << i;
    EXPECT_EQ(pl[0] & 0x1F, 28);
    EXPECT_EQ(pl[1] & 0x1F, 5);
    EXPECT_EQ((pl[1] & 0x80) != 0, i == 0);
    EXPECT_EQ((pl[1] & 0x40) != 0, i == 4);
    EXPECT_EQ(p[4 + i].marker(), i == 4);
    rebuilt.insert(rebuilt.end(), pl.begin() + 2, pl.end());
  }
  EXPECT_EQ(rebuilt, Bytes(slice.begin() + 4, slice.end()));
  for (size_t i = 2; i < p.size(); ++i) {
    EXPECT_EQ(p[i].payloadType(), 96);
    EXPECT_EQ(p[i].timeStamp(), 90000u);
    EXPECT_EQ(p[i].ssrc(), CRTPMuxer::kVideoSsrc);
    EXPECT_EQ(p[i].sequence(), static_cast<uint16_t>(p[2].sequence() + i - 2));
    EXPECT_EQ(p[i].out.dataType, 1u);
    EXPECT_EQ(p[i].out.keyFrame, 1u);
    EXPECT_EQ(p[i].out.timeStamp, 1000u);
  }
  // A P picture: no private packets; sequence numbers go on.
  const std::vector<Packet> q = Mux(m, Frame(TSQ_FRAME_P, 1040), Unit(300, 0x41));
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].sequence(), static_cast<uint16_t>(p.back().sequence() + 1));
  EXPECT_EQ(q[0].timeStamp(), 1040u * 90);
  EXPECT_TRUE(q[0].marker());
}

// A unit whose fragments would fill the first packet exactly still ends with
// a fragment that carries the end bit.
TEST(RtpMuxer, EveryFragmentedUnitEndsWithAnEndFragment) {
  CRTPMuxer m;
  for (size_t size : {1393u, 1391u, 1390u, 1400u, 1401u, 2787u}) {
    const Bytes unit = Unit(size, 0x41);
    const std::vector<Packet> p = Mux(m, Frame(TSQ_FRAME_P, 0), unit);
    ASSERT_FALSE(p.empty());
    Bytes rebuilt;
    for (const Packet& k : p) {
      const Bytes pl = k.payload();
      if ((pl[0] & 0x1F) == 28) {
        if (pl[1] & 0x80) rebuilt.push_back(static_cast<uint8_t>((pl[0] & 0xE0) | (pl[1] & 0x1F)));
        rebuilt.insert(rebuilt.end(), pl.begin() + 2, pl.end());
      } else {
        rebuilt = pl;
      }
    }
    const Bytes last = p.back().payload();
    EXPECT_TRUE(p.size() == 1 || (last[1] & 0x40)) << size;
    EXPECT_TRUE(p.back().marker()) << size;
    EXPECT_EQ(rebuilt, Bytes(unit.begin() + 4, unit.end())) << size;
  }
}

TEST(RtpMuxer, SoundTravelsOnItsOwnClock) {
  // AAC at its sampling rate, one AU header, the ADTS header gone.
  CRTPMuxer aac;
  const Bytes frame = Adts(200);
  std::vector<Packet> p = Mux(aac, Frame(TSQ_FRAME_AUDIO, 1000), frame);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].bytes.size(), 216u);
  EXPECT_EQ(p[0].payloadType(), 104);
  EXPECT_EQ(p[0].timeStamp(), 44100u);
  EXPECT_EQ(p[0].ssrc(), CRTPMuxer::kAudioSsrc);
  EXPECT_TRUE(p[0].marker());
  EXPECT_EQ(p[0].out.dataType, 2u);
  const Bytes pl = p[0].payload();
  EXPECT_EQ(Bytes(pl.begin(), pl.begin() + 4), (Bytes{0x00, 0x10, 0x06, 0x40}));
  EXPECT_EQ(Bytes(pl.begin() + 4, pl.end()), Bytes(frame.begin() + 7, frame.end()));

  // G.711 A-law at 8 kHz, as it is.
  CRTPMuxer alaw;
  const Bytes block(160, 0xD5);
  p = Mux(alaw, Frame(TSQ_FRAME_AUDIO, 1000, TSQ_AUDIO_G711A), block);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].payloadType(), 8);
  EXPECT_EQ(p[0].timeStamp(), 8000u);
  EXPECT_EQ(p[0].payload(), block);
}

TEST(RtpMuxer, LongAacFrameTravelsInFragmentsWithItsHeaderRemovedOnce) {
  CRTPMuxer m;
  const Bytes frame = Adts(3000);
  const std::vector<Packet> p = Mux(m, Frame(TSQ_FRAME_AUDIO, 0), frame);
  ASSERT_EQ(p.size(), 3u);
  Bytes raw;
  for (size_t i = 0; i < p.size(); ++i) {
    const Bytes pl = p[i].payload();
    EXPECT_EQ(formats::LoadBE16(pl.data()), 16);
    EXPECT_EQ(formats::LoadBE16(pl.data() + 2) >> 3, 3000) << "every fragment states the whole unit";
    EXPECT_EQ(p[i].marker(), i == p.size() - 1);
    EXPECT_LE(p[i].bytes.size(), CRTPMuxer::kMaxPacket);
    raw.insert(raw.end(), pl.begin() + 4, pl.end());
  }
  EXPECT_EQ(raw, Bytes(frame.begin() + 7, frame.end()));
}

TEST(RtpMuxer, RefusesWhatItCannotCarry) {
  CRTPMuxer m;
  const Bytes data(100, 1);
  TsqMuxOutput out{};
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(m.GetOutput(&out, &p, &n), TSQ_IE_NOT_READY);
  TsqMuxFrame f = Frame(0x2001, 0);
  EXPECT_EQ(m.InputFrame(&f, data.data(), 100), TSQ_IE_UNSUPPORTED);
  EXPECT_EQ(m.InputFrame(nullptr, data.data(), 100), TSQ_IE_BAD_ARG);
  // A frame whose packets do not fit the output leaves nothing waiting.
  const Bytes huge = Unit(CRTPMuxer::kOutputBytes, 0x41);
  f = Frame(TSQ_FRAME_P, 0);
  EXPECT_EQ(m.InputFrame(&f, huge.data(), static_cast<uint32_t>(huge.size())), TSQ_IE_NO_MUXER);
  EXPECT_EQ(m.GetOutput(&out, &p, &n), TSQ_IE_NOT_READY);
}

}  // namespace
