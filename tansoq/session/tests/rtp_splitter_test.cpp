// The RTP splitter: a round trip of the media set's H.264 and AAC through the
// RTP muxer and back, the payload formats one by one, and damaged input
// (cut, oversized and garbage records) that is dropped and read past.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "formats/byte_order.h"
#include "mux/rtp_muxer.h"
#include "mux/tests/coded_media.h"
#include "session/rtp_splitter.h"
#include "studio_test.h"

namespace {

using codedtest::Bytes;
using studio_test::TempDir;

Bytes operator+(const Bytes& a, const Bytes& b) {
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

struct Out {
  TsqSplitFrame frame;
  Bytes data;
};

TsqStreamDesc Desc(uint16_t audioCodec = TSQ_AUDIO_AAC, uint32_t sampleRate = 44100, uint16_t channels = 2) {
  TsqStreamDesc d{};
  d.systemFormat = TSQ_FORMAT_RTP;
  d.videoCodec = TSQ_VIDEO_H264;
  d.audioCodec = audioCodec;
  d.videoPayloadType = 96;
  d.audioPayloadType = static_cast<uint16_t>(TsqRtpPayloadType(audioCodec));
  d.channels = channels;
  d.bitsPerSample = 16;
  d.sampleRate = sampleRate;
  return d;
}

// Feeds the stream in blocks of the given sizes (cycled) the way the push
// worker does: the bytes not taken come again with the next block. Every
// call must take bytes, give a frame or wait for more, so a stream that
// makes no progress fails instead of hanging.
std::vector<Out> Split(CRTPSplitter& s, const TsqStreamDesc& desc, const Bytes& stream,
                       const std::vector<size_t>& blocks = {1u << 20}) {
  std::vector<Out> frames;
  size_t used = 0, arrived = 0, b = 0;
  size_t calls = 0;
  bool more = true;
  while (used < stream.size()) {
    if (more) arrived = std::min(stream.size(), arrived + blocks[b++ % blocks.size()]);
    more = false;
    const size_t before = used;
    int left = 0;
    const uint32_t r = s.InputData(&desc, stream.data() + used, static_cast<int>(arrived - used), &left);
    EXPECT_TRUE(r == TSQ_IE_OK || r == TSQ_IE_MORE_DATA) << std::hex << r;
    EXPECT_LE(static_cast<size_t>(left), arrived - used);
    used = arrived - static_cast<size_t>(left);
    if (r == TSQ_IE_OK) {
      TsqSplitFrame f;
      uint8_t* data = nullptr;
      int len = 0;
      if (s.GetFrame(&f, &data, &len) == TSQ_IE_OK) frames.push_back(Out{f, Bytes(data, data + len)});
    } else if (used == before) {
      if (arrived == stream.size()) break;  // the rest waits for bytes that will not come
      more = true;
    }
    if (used == arrived) more = true;
    if (++calls > 4 * stream.size() + 1000) {
      ADD_FAILURE() << "the splitter makes no progress at byte " << used;
      break;
    }
  }
  return frames;
}

void AppendRecord(Bytes* stream, const Bytes& packet) {
  uint8_t length[4];
  formats::StoreLE32(length, static_cast<uint32_t>(packet.size()));
  stream->insert(stream->end(), length, length + 4);
  stream->insert(stream->end(), packet.begin(), packet.end());
}

// The muxer's packets of a frame as records of the stored stream.
void MuxInto(CRTPMuxer& m, const TsqMuxFrame& f, const Bytes& data, Bytes* stream) {
  ASSERT_EQ(m.InputFrame(&f, data.data(), static_cast<uint32_t>(data.size())), TSQ_IE_OK);
  TsqMuxOutput out{};
  const uint8_t* p;
  uint32_t n;
  while (m.GetOutput(&out, &p, &n) == TSQ_IE_OK) AppendRecord(stream, Bytes(p, p + n));
}

// The NAL units of an Annex B byte stream without their start codes.
std::vector<Bytes> Nals(const Bytes& s) {
  std::vector<Bytes> nals;
  size_t i = 0, start = std::string::npos;
  while (i + 3 <= s.size()) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if (start != std::string::npos) {
        size_t end = i;
        while (end > start && s[end - 1] == 0) --end;
        nals.emplace_back(s.begin() + start, s.begin() + end);
      }
      start = i + 3;
      i += 3;
    } else {
      ++i;
    }
  }
  if (start != std::string::npos) nals.emplace_back(s.begin() + start, s.end());
  return nals;
}

TsqMuxFrame MuxFrame(uint32_t type, uint32_t ms) {
  TsqMuxFrame f{};
  f.systemFormat = TSQ_FORMAT_RTP;
  f.videoCodec = TSQ_VIDEO_H264;
  f.audioCodec = TSQ_AUDIO_AAC;
  f.frameType = type;
  f.timeStamp = ms;
  f.width = 352;
  f.height = 288;
  f.frameRate = 25;
  f.channels = 2;
  f.bitsPerSample = 16;
  f.sampleRate = 44100;
  f.bitrate = 128000;
  return f;
}

TEST(RtpSplitter, RoundTripGivesBackThePicturesAndSound) {
  const std::vector<codedtest::CodedFrame> units = codedtest::H264Units();
  const std::vector<Bytes> aac = codedtest::AacFrames();
  ASSERT_EQ(units.size(), 30u);
  CRTPMuxer m;
  Bytes stream;
  size_t a = 0;
  // The capture time of a picture i: 2016-02-28 23:59:59 and i x 40 ms, into
  // the leap day from picture 25 on. The key pictures' time descriptors
  // carry it; the pictures between advance it.
  auto capture = [](size_t i) {
    const uint16_t ms = static_cast<uint16_t>(i * 40);
    return ms < 1000 ? std::vector<uint16_t>{2016, 2, 0, 28, 23, 59, 59, ms}
                     : std::vector<uint16_t>{2016, 2, 0, 29, 0, 0, 0, static_cast<uint16_t>(ms - 1000)};
  };
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t ms = static_cast<uint32_t>(i * 40);
    TsqMuxFrame f = MuxFrame(units[i].key ? TSQ_FRAME_I : TSQ_FRAME_P, ms);
    std::copy_n(capture(i).begin(), 8, f.captureTime);
    MuxInto(m, f, units[i].data, &stream);
    for (; a < aac.size() && a * 1024 * 1000 / 44100 < ms + 40; ++a) {
      MuxInto(m, MuxFrame(TSQ_FRAME_AUDIO, static_cast<uint32_t>(a * 1024 * 1000 / 44100)), aac[a], &stream);
    }
  }
  // Whole, and in blocks that cut records anywhere.
  for (const std::vector<size_t>& blocks : {std::vector<size_t>{1u << 24}, std::vector<size_t>{1, 7, 1404, 333, 5000}}) {
    CRTPSplitter s;
    const std::vector<Out> frames = Split(s, Desc(), stream, blocks);
    std::vector<const Out*> video, sound;
    for (const Out& o : frames) (o.frame.kind == 0 ? video : sound).push_back(&o);
    ASSERT_EQ(video.size(), 30u);
    for (size_t i = 0; i < video.size(); ++i) {
      const TsqSplitFrame& f = video[i]->frame;
      EXPECT_EQ(Nals(video[i]->data), Nals(units[i].data)) << "picture " << i;
      EXPECT_EQ(f.frameType, units[i].key ? uint32_t{TSQ_FRAME_I} : uint32_t{TSQ_FRAME_P}) << i;
      EXPECT_EQ(f.timeStamp, i * 40) << i;
      EXPECT_EQ(f.codec, TSQ_VIDEO_H264);
      EXPECT_EQ(f.width, 352);
      EXPECT_EQ(f.height, 288);
      float rate;
      std::memcpy(&rate, &f.rateBits, sizeof rate);
      EXPECT_FLOAT_EQ(rate, 25.0f);
      EXPECT_EQ(std::vector<uint16_t>(f.captureTime, f.captureTime + 8), capture(i)) << i;
      // The display-size descriptor: word, value, width, height.
      EXPECT_EQ(std::vector<uint16_t>(f.sizeValues, f.sizeValues + 4), (std::vector<uint16_t>{0, 0, 352, 288}));
    }
    // The last frame of sound has no marker after it only if it is cut; all
    // that went in come back, each with one ADTS header.
    ASSERT_EQ(sound.size(), a);
    for (size_t i = 0; i < sound.size(); ++i) {
      const Bytes& got = sound[i]->data;
      ASSERT_GE(got.size(), 7u);
      EXPECT_EQ(Bytes(got.begin() + 7, got.end()), Bytes(aac[i].begin() + 7, aac[i].end())) << "frame " << i;
      EXPECT_EQ(size_t((got[3] & 3) << 11 | got[4] << 3 | got[5] >> 5), aac[i].size()) << "frame " << i;
      EXPECT_EQ(Bytes(got.begin(), got.begin() + 3), Bytes(aac[i].begin(), aac[i].begin() + 3)) << i;
      const uint32_t ms = static_cast<uint32_t>(i * 1024 * 1000 / 44100);
      EXPECT_LE(std::abs(static_cast<int>(sound[i]->frame.timeStamp) - static_cast<int>(ms)), 1) << i;
      EXPECT_EQ(sound[i]->frame.rateBits, 44100u);
      EXPECT_EQ(sound[i]->frame.numberOrFormat & 0xFFFF, 2u);
      EXPECT_EQ(sound[i]->frame.width, 40) << "the frame-duration word";
    }
  }
}

// An RTP packet of the given payload type, marker and RTP time stamp.
Bytes Rtp(uint8_t pt, bool marker, uint32_t ts, uint16_t seq, const Bytes& payload) {
  Bytes p(12);
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | pt);
  formats::StoreBE16(p.data() + 2, seq);
  formats::StoreBE32(p.data() + 4, ts);
  formats::StoreBE32(p.data() + 8, 0x01020304);
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

Bytes Records(const std::vector<Bytes>& packets) {
  Bytes s;
  for (const Bytes& p : packets) AppendRecord(&s, p);
  return s;
}

const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5, 0xC0, 0x44, 0x00, 0x00, 0x03, 0x00,
                    0x04, 0x00, 0x00, 0x03, 0x00, 0xC8, 0x3C, 0x58, 0xB9, 0x20};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x21, 0xFF, 0xFE, 0xA0, 0x11};

Bytes StapA() {
  Bytes p = {24};
  for (const Bytes* n : {&kSps, &kPps, &kIdr}) {
    p.push_back(0);
    p.push_back(static_cast<uint8_t>(n->size()));
    p.insert(p.end(), n->begin(), n->end());
  }
  return p;
}

Bytes WithStartCodes(std::initializer_list<const Bytes*> nals) {
  Bytes s;
  for (const Bytes* n : nals) {
    s.insert(s.end(), {0, 0, 0, 1});
    s.insert(s.end(), n->begin(), n->end());
  }
  return s;
}

TEST(RtpSplitter, PayloadFormatsAndDamage) {
  const Bytes keyFrame = WithStartCodes({&kSps, &kPps, &kIdr});
  const Bytes key = Rtp(96, true, 9000, 1, StapA());
  Bytes fuStart = {0x7C, 0x85}, fuEnd = {0x7C, 0x45};
  fuStart.insert(fuStart.end(), kIdr.begin() + 1, kIdr.begin() + 5);
  fuEnd.insert(fuEnd.end(), kIdr.begin() + 5, kIdr.end());
  Bytes big(70000, 0x11);
  big[0] = 0x80;
  Bytes twoUnits = {0x00, 0x20, 0x00, 0x20, 0x00, 0x20, 1, 2, 3, 4, 5, 6, 7, 8};
  Bytes oneUnit = {0x00, 0x10, 0x00, 0x40, 1, 2, 3, 4, 5, 6, 7, 8};
  Bytes cut = Records({key});
  cut.resize(cut.size() - 5);
  Bytes overlong = Records({key});
  formats::StoreLE32(overlong.data(), 70000);
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<Bytes> video;  // the pictures expected, in order
    size_t sound;
  };
  const Case cases[] = {
      {"stap_a_gives_every_unit", Records({key}), {keyFrame}, 0},
      {"fu_a_rebuilds_the_header", Records({key, Rtp(96, false, 12600, 2, fuStart), Rtp(96, true, 12600, 3, fuEnd)}),
       {keyFrame, WithStartCodes({&kIdr})}, 0},
      {"nal_type_30_and_other_payload_types_are_ignored",
       Records({Rtp(96, true, 0, 1, {0x1E, 1, 2}), Rtp(33, true, 0, 1, {0x65, 1, 2}), key}), {keyFrame}, 0},
      {"aac_of_two_units_is_refused", Records({key, Rtp(104, true, 100, 1, twoUnits), Rtp(104, true, 200, 2, oneUnit)}),
       {keyFrame}, 1},
      {"a_cut_record_waits", cut, {}, 0},
      {"a_record_above_64k_is_skipped", Records({big, key}), {keyFrame}, 0},
      {"an_overlong_length_is_skipped", overlong + Records({key}), {keyFrame}, 0},
      {"garbage_before_records_is_skipped", Bytes(37, 0xEE) + Records({key}), {keyFrame}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRTPSplitter s;
    const std::vector<Out> frames = Split(s, Desc(), c.stream);
    std::vector<Bytes> video;
    size_t sound = 0;
    for (const Out& o : frames) {
      if (o.frame.kind == 0) video.push_back(o.data);
      if (o.frame.kind == 1) ++sound;
    }
    EXPECT_EQ(video, c.video);
    EXPECT_EQ(sound, c.sound);
  }
}

// A picture period of 0 in the video descriptor leaves the rate unknown
// (taken as 25) instead of dividing by it.
TEST(RtpSplitter, ZeroPicturePeriodIsAnUnknownRate) {
  Bytes ext = {0x00, 0x02, 0x00, 0x04};
  Bytes video(16);
  video[0] = 0x42;
  video[1] = 14;
  formats::StoreBE16(video.data() + 6, 640);
  formats::StoreBE16(video.data() + 8, 480);
  video[13] = video[14] = 0;
  video[15] = 0x00;  // period 0
  ext.insert(ext.end(), video.begin(), video.end());
  Bytes priv = Rtp(112, true, 0, 1, ext);
  priv[0] |= 0x10;
  const Bytes stream = Records({priv, Rtp(96, true, 9000, 1, StapA())});
  CRTPSplitter s;
  const std::vector<Out> frames = Split(s, Desc(), stream);
  ASSERT_EQ(frames.size(), 1u);
  float rate;
  std::memcpy(&rate, &frames[0].frame.rateBits, sizeof rate);
  EXPECT_FLOAT_EQ(rate, 25.0f);
  EXPECT_EQ(frames[0].frame.width, 640);
  EXPECT_EQ(frames[0].frame.height, 480);
}

// JPEG frames come back behind rebuilt headers (618 bytes: the tables of Q,
// the standard Huffman tables) that ffmpeg decodes to the same picture as
// the original file.
TEST(RtpSplitter, JpegFramesComeBackWithRebuiltHeaders) {
  const Bytes jpeg = studio_test::ReadBytes(studio_test::MediaPath("tqrtp/q50.jpg"));
  ASSERT_GT(jpeg.size(), 2000u);
  CRTPMuxer m;
  Bytes stream;
  TsqMuxFrame f = MuxFrame(TSQ_FRAME_I, 0);
  f.videoCodec = TSQ_VIDEO_MJPEG;
  for (uint32_t i = 0; i < 2; ++i) {
    f.timeStamp = i * 40;
    MuxInto(m, f, jpeg, &stream);
  }
  TsqStreamDesc desc = Desc();
  desc.videoCodec = TSQ_VIDEO_MJPEG;
  desc.videoPayloadType = 26;
  CRTPSplitter s;
  const std::vector<Out> frames = Split(s, desc, stream, {1000});
  ASSERT_EQ(frames.size(), 2u);
  // The scan data of the file: after its scan header.
  size_t scan = 2;
  while (scan + 4 <= jpeg.size() && !(jpeg[scan] == 0xFF && jpeg[scan + 1] == 0xDA)) {
    scan += 2 + formats::LoadBE16(jpeg.data() + scan + 2);
  }
  scan += 2 + formats::LoadBE16(jpeg.data() + scan + 2);
  // The file's first quantisation table (the luminance one).
  size_t dqt = 2;
  while (dqt + 4 <= jpeg.size() && !(jpeg[dqt] == 0xFF && jpeg[dqt + 1] == 0xDB)) {
    dqt += 2 + formats::LoadBE16(jpeg.data() + dqt + 2);
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    const Bytes& got = frames[i].data;
    EXPECT_EQ(frames[i].frame.frameType, TSQ_FRAME_I);
    EXPECT_EQ(frames[i].frame.timeStamp, i * 40);
    ASSERT_GT(got.size(), 618u);
    EXPECT_EQ(Bytes(got.begin() + 604, got.begin() + 606), (Bytes{0xFF, 0xDA}));
    EXPECT_EQ(Bytes(got.begin() + 20, got.begin() + 84), Bytes(jpeg.begin() + dqt + 5, jpeg.begin() + dqt + 69));
    EXPECT_EQ(Bytes(got.begin() + 618, got.end()), Bytes(jpeg.begin() + scan, jpeg.end()));
  }
  TempDir tmp;
  const std::string rebuilt = tmp.File("rebuilt.jpg");
  ASSERT_TRUE(studio_test::WriteBytes(rebuilt, frames[0].data));
  std::string sums;
  studio_test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", rebuilt, "-f", "framemd5", "-"}, &sums);
  const Bytes reference = studio_test::ReadBytes(studio_test::MediaPath("tqrtp/q50.jpg.framemd5"));
  const std::string ref(reference.begin(), reference.end());
  EXPECT_EQ(sums.substr(sums.find_last_of(',') + 1), ref.substr(ref.find_last_of(',') + 1));
}

// G.711 comes back on its 8 kHz clock.
TEST(RtpSplitter, G711TimesFollowItsClock) {
  CRTPMuxer m;
  Bytes stream;
  TsqMuxFrame f = MuxFrame(TSQ_FRAME_I, 0);
  f.audioCodec = TSQ_AUDIO_G711A;
  f.sampleRate = 8000;
  f.channels = 1;
  MuxInto(m, f, WithStartCodes({&kSps, &kPps, &kIdr}), &stream);
  const std::vector<Bytes> blocks = codedtest::AlawBlocks();
  for (size_t i = 0; i < 10; ++i) {
    f.frameType = TSQ_FRAME_AUDIO;
    f.timeStamp = static_cast<uint32_t>(i * 20);
    MuxInto(m, f, blocks[i], &stream);
  }
  CRTPSplitter s;
  const std::vector<Out> frames = Split(s, Desc(TSQ_AUDIO_G711A, 8000, 1), stream);
  ASSERT_EQ(frames.size(), 11u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(frames[i + 1].frame.kind, 1u);
    EXPECT_EQ(frames[i + 1].frame.codec, TSQ_AUDIO_G711A);
    EXPECT_EQ(frames[i + 1].frame.timeStamp, i * 20);
    EXPECT_EQ(frames[i + 1].data, blocks[i]);
  }
}

}  // namespace
