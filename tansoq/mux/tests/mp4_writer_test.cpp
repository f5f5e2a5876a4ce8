// The MP4 writer: sample tables, durations, decoder configuration, edit lists
// and the 64-bit forms of large movies, read back box by box.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mux/tests/mp4_boxes.h"
#include "mux/mp4_writer.h"
#include "plat.h"
#include "studio_test.h"

namespace {

using mp4test::Box;
using mp4test::Find;

const std::vector<uint8_t> kKeyUnit = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80,  // SPS
                                       0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,                     // PPS
                                       0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21};                 // IDR
const std::vector<uint8_t> kPUnit = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03};

class Writer {
 public:
  explicit Writer(uint32_t audioType = 0, uint32_t channels = 1, uint32_t rate = 44100,
                  uint32_t frameDuration = 3600) {
    param_.mode = 1;
    param_.trackFlags = kMp4TrackVideo | (audioType ? kMp4TrackAudio : 0);
    param_.videoStreamType = kMp4StreamH264;
    param_.audioStreamType = audioType;
    param_.width = 320;
    param_.height = 240;
    param_.channelsMinusOne = channels - 1;
    param_.sampleRate = rate;
    param_.videoFrameDuration = frameDuration;
    EXPECT_EQ(Mp4Writer_GetMemSize(&param_), media::kOk);
    mem_ = Plat_AlignedAlloc(param_.memSize, 64);
    param_.mem = mem_;
    EXPECT_EQ(Mp4Writer_Create(&param_, &ctx_), media::kOk);
  }
  ~Writer() {
    Mp4Writer_Destroy(ctx_);
    Plat_AlignedFree(mem_);
  }

  uint32_t Frame(uint32_t kind, const std::vector<uint8_t>& data, uint32_t dtMs = 0,
                 uint32_t ctsMs = 0, uint32_t delay = 0, uint32_t padding = 0) {
    Mp4WriterFrame f{};
    f.kind = kind;
    f.keyFlag = kind == kMp4KindKey;
    f.decodeTimeMs = dtMs;
    f.compositionOffsetMs = ctsMs;
    f.data = data.data();
    f.len = static_cast<uint32_t>(data.size());
    f.out = out_.data();
    f.outCapacity = static_cast<uint32_t>(out_.size());
    f.audioDelay = delay;
    f.audioPadding = padding;
    uint32_t r = Mp4Writer_InputFrame(ctx_, &f);
    if (r != media::kOk) {
      EXPECT_EQ(f.outLen, 0u);
    }
    media_.insert(media_.end(), out_.begin(), out_.begin() + f.outLen);
    return r;
  }

  // The whole file: index, then the media data.
  std::vector<uint8_t> Finish() {
    uint64_t size = 0;
    EXPECT_EQ(Mp4Writer_GetIndexSize(ctx_, &size), media::kOk);
    std::vector<uint8_t> file(size);
    Mp4WriterOutput out{file.data(), size, 0};
    EXPECT_EQ(Mp4Writer_Finish(ctx_, &out), media::kOk);
    EXPECT_EQ(out.length, size);
    file.insert(file.end(), media_.begin(), media_.end());
    return file;
  }

  Mp4WriterContext* ctx() { return ctx_; }

 private:
  Mp4WriterParam param_{};
  void* mem_ = nullptr;
  Mp4WriterContext* ctx_ = nullptr;
  std::vector<uint8_t> out_ = std::vector<uint8_t>(1 << 16);
  std::vector<uint8_t> media_;
};

const char* kVideoStbl = "moov/trak[0]/mdia/minf/stbl";
const char* kAudioStbl = "moov/trak[1]/mdia/minf/stbl";

std::string Path(const char* stbl, const char* box) { return std::string(stbl) + "/" + box; }

TEST(Mp4Writer, TimingAndExactDurations) {
  Writer w;
  ASSERT_EQ(w.Frame(kMp4KindKey, kKeyUnit, 0), media::kOk);
  for (uint32_t t : {40u, 80u, 120u}) ASSERT_EQ(w.Frame(kMp4KindP, kPUnit, t), media::kOk);
  std::vector<uint8_t> file = w.Finish();

  Box stts = Find(file, Path(kVideoStbl, "stts"));
  ASSERT_TRUE(stts.found());
  EXPECT_EQ(stts.U32(4), 1u);
  EXPECT_EQ(stts.U32(8), 4u);
  EXPECT_EQ(stts.U32(12), 3600u);
  EXPECT_EQ(Find(file, "moov/trak[0]/mdia/mdhd").U32(16), 14400u);
  // Durations below a second are kept, not truncated to whole seconds.
  EXPECT_EQ(Find(file, "moov/trak[0]/tkhd").U32(20), 14400u);
  EXPECT_EQ(Find(file, "moov/mvhd").U32(16), 14400u);
  EXPECT_EQ(Find(file, "moov/mvhd").U32(96), 2u);  // next track ID
  EXPECT_FALSE(Find(file, Path(kVideoStbl, "ctts")).found());
  EXPECT_FALSE(Find(file, "moov/trak[0]/edts").found());
  Box stss = Find(file, Path(kVideoStbl, "stss"));
  EXPECT_EQ(stss.U32(4), 1u);
  EXPECT_EQ(stss.U32(8), 1u);
}

TEST(Mp4Writer, SampleSizeListOnlyOnceSizesDiffer) {
  Writer same;
  same.Frame(kMp4KindKey, kPUnit, 0);  // a key flag is all the writer needs
  for (uint32_t t : {40u, 80u}) same.Frame(kMp4KindP, kPUnit, t);
  std::vector<uint8_t> file = same.Finish();
  Box stsz = Find(file, Path(kVideoStbl, "stsz"));
  EXPECT_EQ(stsz.size, 12u);  // a 20-byte box
  EXPECT_EQ(stsz.U32(4), 8u);
  EXPECT_EQ(stsz.U32(8), 3u);

  Writer differ;
  differ.Frame(kMp4KindKey, kPUnit, 0);
  differ.Frame(kMp4KindP, kPUnit, 40);
  differ.Frame(kMp4KindP, kKeyUnit, 80);
  file = differ.Finish();
  stsz = Find(file, Path(kVideoStbl, "stsz"));
  EXPECT_EQ(stsz.U32(4), 0u);
  EXPECT_EQ(stsz.U32(8), 3u);
  EXPECT_EQ(stsz.U32(12), 8u);
  EXPECT_EQ(stsz.U32(16), 8u);
  EXPECT_EQ(stsz.U32(20), 28u);  // a 3-byte start code became a 4-byte length
}

TEST(Mp4Writer, SinglePictureLastsOneFrame) {
  Writer w(0, 1, 44100, 3600);
  w.Frame(kMp4KindKey, kKeyUnit, 0);
  std::vector<uint8_t> file = w.Finish();
  Box stts = Find(file, Path(kVideoStbl, "stts"));
  EXPECT_EQ(stts.U32(4), 1u);
  EXPECT_EQ(stts.U32(8), 1u);
  EXPECT_EQ(stts.U32(12), 3600u);
  EXPECT_EQ(Find(file, "moov/trak[0]/mdia/mdhd").U32(16), 3600u);

  Writer unknown(0, 1, 44100, 0);
  unknown.Frame(kMp4KindKey, kKeyUnit, 0);
  file = unknown.Finish();
  EXPECT_EQ(Find(file, Path(kVideoStbl, "stts")).U32(4), 0u);
}

TEST(Mp4Writer, ParameterSetsInConfigurationAndSamples) {
  Writer w;
  ASSERT_EQ(w.Frame(kMp4KindKey, kKeyUnit, 0), media::kOk);
  std::vector<uint8_t> file = w.Finish();
  Box avcc = Find(file, Path(kVideoStbl, "stsd/avc1/avcC"));
  ASSERT_TRUE(avcc.found());
  const std::vector<uint8_t> expected = {1, 0x42, 0xC0, 0x1E, 0x03, 0x01, 0, 7, 0x67, 0x42, 0xC0,
                                         0x1E, 0xDA, 0x02, 0x80, 0x01, 0, 4, 0x68, 0xCE, 0x3C, 0x80};
  EXPECT_EQ(std::vector<uint8_t>(avcc.payload, avcc.payload + avcc.size), expected);
  Box avc1 = Find(file, Path(kVideoStbl, "stsd/avc1"));
  EXPECT_EQ(avc1.U16(24), 320);
  EXPECT_EQ(avc1.U16(26), 240);

  // The sample sits where the chunk offset says, as length-prefixed units.
  Box stco = Find(file, Path(kVideoStbl, "stco"));
  ASSERT_EQ(stco.U32(4), 1u);
  const uint32_t at = stco.U32(8);
  Box mdat = Find(file, "mdat");
  EXPECT_EQ(at, mdat.offset + 8);
  const std::vector<uint8_t> sample = {0, 0, 0, 7, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80,
                                       0, 0, 0, 4, 0x68, 0xCE, 0x3C, 0x80,
                                       0, 0, 0, 5, 0x65, 0x88, 0x84, 0x00, 0x21};
  ASSERT_EQ(file.size(), at + sample.size());
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + at, file.end()), sample);
}

TEST(Mp4Writer, AudioSpecificConfig) {
  struct Case {
    uint32_t rate, channels;
    uint8_t b0, b1;
  } cases[] = {{44100, 2, 0x12, 0x10}, {22050, 1, 0x13, 0x88}, {48000, 1, 0x11, 0x88},
               {12345, 1, 0x14, 0x08}};
  for (const Case& c : cases) {
    Writer w(kMp4StreamAac, c.channels, c.rate);
    w.Frame(kMp4KindKey, kKeyUnit, 0);
    std::vector<uint8_t> file = w.Finish();
    Box esds = Find(file, Path(kAudioStbl, "stsd/mp4a/esds"));
    ASSERT_TRUE(esds.found()) << c.rate;
    const std::vector<uint8_t> payload(esds.payload, esds.payload + esds.size);
    const std::vector<uint8_t> tag = {0x05, 0x80, 0x80, 0x80, 0x02, c.b0, c.b1};
    EXPECT_NE(std::search(payload.begin(), payload.end(), tag.begin(), tag.end()), payload.end())
        << c.rate;
    Box mp4a = Find(file, Path(kAudioStbl, "stsd/mp4a"));
    EXPECT_EQ(mp4a.U16(16), c.channels);
    EXPECT_EQ(mp4a.U32(24), c.rate << 16);
  }
}

TEST(Mp4Writer, ReorderedPicturesGetOffsetsAndAnEdit) {
  Writer w;
  // Decode order I P B B with presentation offsets of 200, 280, 160, 160 ms.
  const uint32_t offsets[4] = {200, 280, 160, 160};
  const uint32_t kinds[4] = {kMp4KindKey, kMp4KindP, kMp4KindB, kMp4KindB};
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(w.Frame(kinds[i], i ? kPUnit : kKeyUnit, i * 40, offsets[i]), media::kOk);
  std::vector<uint8_t> file = w.Finish();
  Box ctts = Find(file, Path(kVideoStbl, "ctts"));
  ASSERT_TRUE(ctts.found());
  EXPECT_EQ(ctts.U32(4), 3u);
  const uint32_t expected[6] = {1, 18000, 1, 25200, 2, 14400};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ctts.U32(8 + 4 * i), expected[i]) << i;
  // Presentation starts at the earliest composition time, not 200 ms late.
  Box elst = Find(file, "moov/trak[0]/edts/elst");
  ASSERT_TRUE(elst.found());
  EXPECT_EQ(elst.U32(4), 1u);
  EXPECT_EQ(elst.U32(8), 14400u);   // segment duration
  EXPECT_EQ(elst.U32(12), 18000u);  // media time
  EXPECT_EQ(Find(file, "moov/trak[0]/tkhd").U32(20), 14400u);

  Writer late;  // offsets after leading zero offsets
  late.Frame(kMp4KindKey, kKeyUnit, 0, 0);
  late.Frame(kMp4KindP, kPUnit, 40, 0);
  late.Frame(kMp4KindP, kPUnit, 80, 40);
  late.Frame(kMp4KindP, kPUnit, 120, 0);
  file = late.Finish();
  ctts = Find(file, Path(kVideoStbl, "ctts"));
  const uint32_t lateExpected[7] = {3, 2, 0, 1, 3600, 1, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(ctts.U32(4 + 4 * i), lateExpected[i]) << i;
  EXPECT_FALSE(Find(file, "moov/trak[0]/edts").found());  // the first picture is at 0
}

TEST(Mp4Writer, AudioEditHidesCodecDelayAndPadding) {
  Writer w(kMp4StreamAac, 1, 44100);
  w.Frame(kMp4KindKey, kKeyUnit, 0);
  std::vector<uint8_t> aac(100, 0x21);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(w.Frame(kMp4KindAudio, aac, 0, 0, 1024, i == 9 ? 300 : 0), media::kOk);
  }
  std::vector<uint8_t> file = w.Finish();
  Box stts = Find(file, Path(kAudioStbl, "stts"));
  EXPECT_EQ(stts.U32(4), 1u);
  EXPECT_EQ(stts.U32(8), 10u);
  EXPECT_EQ(stts.U32(12), 1024u);
  EXPECT_EQ(Find(file, "moov/trak[1]/mdia/mdhd").U32(12), 44100u);
  EXPECT_EQ(Find(file, "moov/trak[1]/mdia/mdhd").U32(16), 10240u);
  Box elst = Find(file, "moov/trak[1]/edts/elst");
  ASSERT_TRUE(elst.found());
  const uint32_t segment = static_cast<uint32_t>(((10240 - 1024 - 300) * 90000ull + 22050) / 44100);
  EXPECT_EQ(elst.U32(8), segment);
  EXPECT_EQ(elst.U32(12), 1024u);
  EXPECT_EQ(Find(file, "moov/trak[1]/tkhd").U32(20), segment);
  EXPECT_EQ(Find(file, "moov/mvhd").U32(16), segment);  // longer than the one picture
}

TEST(Mp4Writer, G711FramesLastTheirSampleCount) {
  Writer w(kMp4StreamALaw, 1, 8000);
  w.Frame(kMp4KindKey, kKeyUnit, 0);
  w.Frame(kMp4KindAudio, std::vector<uint8_t>(320, 0xD5));
  w.Frame(kMp4KindAudio, std::vector<uint8_t>(160, 0xD5));
  std::vector<uint8_t> file = w.Finish();
  EXPECT_TRUE(Find(file, Path(kAudioStbl, "stsd/alaw")).found());
  EXPECT_EQ(Find(file, "moov/trak[1]/mdia/mdhd").U32(16), 480u);
  EXPECT_FALSE(Find(file, "moov/trak[1]/edts").found());
}

TEST(Mp4Writer, FramesBeforeTheFirstKeyPictureAreRefused) {
  Writer w(kMp4StreamAac);
  EXPECT_EQ(w.Frame(kMp4KindAudio, std::vector<uint8_t>(10, 1)), media::kErrStream);
  EXPECT_EQ(w.Frame(kMp4KindP, kPUnit, 0), media::kErrStream);
  EXPECT_EQ(w.Frame(2, kPUnit, 0), media::kErrStream);
  EXPECT_EQ(w.Frame(kMp4KindKey, {0x65, 1, 2, 3}, 0), media::kErrStream);  // no start code
  EXPECT_EQ(w.Frame(kMp4KindKey, kKeyUnit, 0), media::kOk);
  EXPECT_EQ(w.Frame(7, kPUnit, 40), media::kErrUnsupported);
  std::vector<uint8_t> longSps = {0, 0, 0, 1, 0x67};
  longSps.resize(5 + 254, 0x11);
  EXPECT_EQ(w.Frame(kMp4KindKey, longSps, 40), media::kErrRange);
  std::vector<uint8_t> file = w.Finish();
  EXPECT_EQ(Find(file, Path(kVideoStbl, "stsz")).U32(8), 1u);
  EXPECT_EQ(Find(file, Path(kAudioStbl, "stsz")).U32(8), 0u);
}

TEST(Mp4Writer, CreateChecksItsParameters) {
  Mp4WriterParam p{};
  EXPECT_EQ(Mp4Writer_GetMemSize(nullptr), media::kErrArgument);
  ASSERT_EQ(Mp4Writer_GetMemSize(&p), media::kOk);
  void* mem = Plat_AlignedAlloc(p.memSize, 64);
  p.mem = mem;
  Mp4WriterContext* ctx = nullptr;
  EXPECT_EQ(Mp4Writer_Create(&p, &ctx), media::kErrArgument);  // no tracks
  p.trackFlags = kMp4TrackVideo;
  p.videoStreamType = 0x02;
  EXPECT_EQ(Mp4Writer_Create(&p, &ctx), media::kErrUnsupported);
  p.videoStreamType = kMp4StreamH264;
  p.trackFlags = kMp4TrackVideo | kMp4TrackAudio;
  p.audioStreamType = 0x03;
  EXPECT_EQ(Mp4Writer_Create(&p, &ctx), media::kErrUnsupported);
  Plat_AlignedFree(mem);
}

TEST(Mp4Writer, MediaBeyondFourGigabytesUses64BitOffsets) {
  Writer w(kMp4StreamAac);
  w.Frame(kMp4KindKey, kKeyUnit, 0);
  // Audio frames of 64 MiB carry the media data past 4 GiB; only the index
  // is kept.
  Mp4WriterFrame f{};
  std::vector<uint8_t> big(64u << 20, 0x5A), sink(big.size());
  f.kind = kMp4KindAudio;
  f.data = big.data();
  f.len = static_cast<uint32_t>(big.size());
  f.out = sink.data();
  f.outCapacity = f.len;
  const int frames = 66;
  for (int i = 0; i < frames; ++i) ASSERT_EQ(Mp4Writer_InputFrame(w.ctx(), &f), media::kOk);
  uint64_t size = 0;
  ASSERT_EQ(Mp4Writer_GetIndexSize(w.ctx(), &size), media::kOk);
  std::vector<uint8_t> index(size);
  Mp4WriterOutput out{index.data(), size, 0};
  ASSERT_EQ(Mp4Writer_Finish(w.ctx(), &out), media::kOk);

  Box co64 = Find(index, Path(kAudioStbl, "co64"));
  ASSERT_TRUE(co64.found());
  EXPECT_FALSE(Find(index, Path(kAudioStbl, "stco")).found());
  const uint64_t mediaStart = size;  // mdat's 16-byte header ends the index
  const uint64_t video = uint64_t(kKeyUnit.size()) + 1;  // one 3-byte start code widened
  EXPECT_EQ(co64.U32(4), uint32_t(frames));
  EXPECT_EQ(co64.U64(8), mediaStart + video);
  EXPECT_EQ(co64.U64(8 + 8 * (frames - 1)), mediaStart + video + uint64_t(frames - 1) * big.size());
  Box mdat = Find(index, "mdat");
  ASSERT_TRUE(mdat.found());
  EXPECT_EQ(index[mdat.offset + 3], 1);  // 64-bit size follows
  const uint64_t total = (uint64_t(index[mdat.offset + 8]) << 56) | (uint64_t(index[mdat.offset + 9]) << 48) |
                         (uint64_t(index[mdat.offset + 10]) << 40) | (uint64_t(index[mdat.offset + 11]) << 32) |
                         (uint64_t(index[mdat.offset + 12]) << 24) | (uint64_t(index[mdat.offset + 13]) << 16) |
                         (uint64_t(index[mdat.offset + 14]) << 8) | index[mdat.offset + 15];
  EXPECT_EQ(total, 16 + video + uint64_t(frames) * big.size());
}

TEST(Mp4Writer, EveryResultCodeHasItsOwnText) {
  studio_test::ExpectEveryCodeHasItsOwnText<media::Result>(
      {media::kOk, media::kErrArgument, media::kErrUnsupported, media::kErrMemory,
       media::kErrStream, media::kErrRange},
      Mp4Writer_ResultText, {media::kNoPicture, media::kErrBusy});
}

}  // namespace
