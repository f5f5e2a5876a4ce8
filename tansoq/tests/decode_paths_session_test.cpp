// Sources that take the decoding paths beside plain H.264, MPEG-2 and
// MPEG-4 Part 2, transcoded to MP4 through the TSQ_ functions: own block
// streams of the older H.264 (camera packets of one to three pictures made
// from x264 streams), every picture found again at its time; and interlaced
// sources (an MPEG-2 transport stream, an older-H.264 block stream) that
// come out progressive by ffmpeg's idet filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "formats/own_container.h"
#include "studio_test.h"
#include "tansoq.h"
#include "testkit/media_check.h"
#include "testkit/session_watch.h"
#include "vtr264_test_util.h"

namespace {

using namespace tsqtest;
using studio_test::Bytes;
using studio_test::MediaPath;
using studio_test::ReadBytes;
using studio_test::TempDir;

constexpr uint32_t kGroupTimeBase = 0x1000;  // the group time field's base (sixty-fourths of a second)

// The media header of an own block stream of the older H.264, without sound.
Bytes MediaHeader() {
  Bytes h(formats::kMediaHeaderSize, 0);
  formats::OwnMediaHeader m{};
  m.magic = formats::kMediaHeaderMagic;
  m.systemFormat = TSQ_FORMAT_BLOCK;
  m.videoCodec = TSQ_VIDEO_H264_OLD;
  formats::WriteMediaHeader(m, h.data());
  return h;
}

// The older file header of the own devices' first recorders, which coded
// every picture as a frame: its streams of 704 x 576 pictures are
// interlaced.
Bytes OldFileHeader() {
  Bytes h(formats::kMediaHeaderSize, 0);
  formats::StoreLE32(h.data(), formats::kOldHeader4HTV);
  formats::StoreLE32(h.data() + 8, 0x20040309);  // the version without field pictures
  formats::StoreLE16(h.data() + 18, 0x1001);     // PAL
  formats::StoreLE16(h.data() + 28, 0x1003);     // 704 x 576
  return h;
}

// The packets as the groups of an own block stream behind the header: a
// group per packet, its blocks the packet's pictures (each picture header is
// the block header), timed at the packet's first picture (25 pictures a
// second, to the 1/64 s the group stores). *times gets each picture's time
// as the stream gives it back, in display order.
Bytes BlockStream(const Bytes& header, const std::vector<vtr264_test::Packet>& packets, uint32_t width,
                  uint32_t height, std::vector<uint32_t>* times) {
  Bytes s = header;
  uint32_t shown = 0;
  for (size_t n = 0; n < packets.size(); ++n) {
    const vtr264_test::Packet& p = packets[n];
    const uint32_t ticks = (shown * 40 * 64 + 500) / 1000;
    formats::OwnGroupHeader g{};
    g.start = formats::kGroupStart;
    g.frameNumber = formats::kFrameNumberBase + static_cast<uint32_t>(n);
    g.timeStamp = kGroupTimeBase + ticks;
    g.kind = formats::kGroupVideo;
    g.blockCount = formats::kGroupCountBase + static_cast<uint32_t>(p.pictures);
    g.resolution = width | height << 16;
    g.frameType = p.frameCode;
    g.frameRate = formats::kFrameRateBase + 25;
    Bytes gh(formats::kGroupHeaderSize);
    formats::WriteGroupHeader(g, gh.data());
    s.insert(s.end(), gh.begin(), gh.end());
    s.insert(s.end(), p.data.begin(), p.data.end());
    const uint32_t ms = (ticks * 1000 + 32) / 64;
    for (int k = 0; k < p.pictures; ++k) times->push_back(ms + 40u * static_cast<uint32_t>(k));
    shown += static_cast<uint32_t>(p.pictures);
  }
  return s;
}

std::vector<vtr264_test::Packet> CameraPackets(const std::string& file) {
  std::string error;
  std::vector<vtr264_test::Packet> packets = vtr264_test::ConvertX264(ReadBytes(MediaPath(file)), &error);
  EXPECT_FALSE(packets.empty()) << file << ": " << error;
  return packets;
}

// A file source to an MP4 file of H.264 at the source's size, 25 pictures a
// second, without B pictures or sound.
void ToMp4(const std::string& source, const std::string& mp4, uint16_t w, uint16_t h) {
  Handle s;
  TsqMediaInfo target{};
  target.systemFormat = TSQ_FORMAT_MP4;
  target.videoCount = 1;
  target.video[0] = TsqVideoEntry{TSQ_VIDEO_H264, 0, 4096, 25.0f, w, h};
  TsqTargetOption option{1, 60, {}};
  ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, &option), TSQ_OK);
  Watch watch;
  ASSERT_EQ(TSQ_RegisterMsgCallBack(s.h, TSQ_MSG_FINISHED, &Watch::OnMessage, &watch), TSQ_OK);
  ASSERT_EQ(TSQ_Start(s.h, source.c_str(), mp4.c_str()), TSQ_OK);
  ASSERT_TRUE(RunEndsCleanly(s.h, watch));
}

// ffprobe's time of every picture, in ms.
std::vector<double> PictureTimes(const std::string& file) {
  std::string out;
  studio_test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                           "-of", "csv=p=0", file},
                          &out);
  std::vector<double> times;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) times.push_back(std::atof(line.c_str()) * 1000.0);
  }
  return times;
}

// ffmpeg's idet filter over the whole file: its multi-frame counts of
// top-field-first, bottom-field-first and progressive pictures.
struct FieldCounts {
  int tff = -1, bff = -1, progressive = -1;
};
FieldCounts DetectFields(const std::string& file) {
  std::string errors;
  studio_test::RunProgram({"ffmpeg", "-hide_banner", "-nostdin", "-i", file, "-vf", "idet", "-f", "null", "-"},
                          nullptr, &errors);
  FieldCounts c;
  const size_t at = errors.find("Multi frame detection:");
  if (at == std::string::npos) return c;
  std::sscanf(errors.c_str() + at, "Multi frame detection: TFF: %d BFF: %d Progressive: %d", &c.tff, &c.bff,
              &c.progressive);
  return c;
}

// An own block stream of the older H.264 with B pictures (an I packet, then
// packets of a P and two B pictures): every picture in the MP4 file at its
// time (the packet's, then 40 ms apart), close to ffmpeg's decoding of the
// x264 stream it was made from.
TEST(OlderAvcSession, BlockStreamToMp4KeepsEveryPictureAndItsTime) {
  const std::vector<vtr264_test::Packet> packets = CameraPackets("avcold/bframes.264");
  ASSERT_FALSE(packets.empty());
  bool three = false;
  for (const vtr264_test::Packet& p : packets) three = three || p.pictures == 3;
  ASSERT_TRUE(three) << "the stream has no packet of three pictures";
  std::vector<uint32_t> times;
  TempDir dir;
  const std::string own = dir.File("older.vtr"), mp4 = dir.File("older.mp4");
  ASSERT_TRUE(studio_test::WriteBytes(own, BlockStream(MediaHeader(), packets, 176, 144, &times)));
  ToMp4(own, mp4, 176, 144);

  const Bytes ref = ReadBytes(MediaPath("avcold/bframes.264.yuv"));
  size_t frames = 0;
  EXPECT_GT(FfmpegLumaPsnr(mp4, ref, 176, 144, &frames), 36.0);
  EXPECT_EQ(frames * 176 * 144 * 3 / 2, ref.size());
  const std::vector<double> got = PictureTimes(mp4);
  ASSERT_EQ(got.size(), times.size());
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_NEAR(got[k] - got[0], double(times[k]) - times[0], 1.0) << "picture " << k;
  }
}

// Interlaced sources: every frame of the source combs (idet finds top field
// first), most of the MP4 file's are progressive (as with ffmpeg's own
// deinterlacer: a few frames early in the stream, before the deinterlacer
// has a field of the picture before to tell motion from, still look
// interlaced).
TEST(DeinterlaceSession, InterlacedSourcesComeOutProgressive) {
  TempDir dir;
  // The older H.264 coded as frames, in a stream of the first recorders.
  std::vector<uint32_t> times;
  const std::string older = dir.File("older_tff.vtr");
  ASSERT_TRUE(studio_test::WriteBytes(
      older, BlockStream(OldFileHeader(), CameraPackets("tqdeint/avcold_tff.264"), 704, 576, &times)));
  struct Case {
    std::string source, reference;  // the reference: the source's pictures as ffmpeg reads them
    uint16_t width, height;
  };
  const Case cases[] = {
      {MediaPath("tqdeint/mpeg2_tff.ts"), MediaPath("tqdeint/mpeg2_tff.ts"), 720, 576},
      {older, MediaPath("tqdeint/avcold_tff.264"), 704, 576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const FieldCounts in = DetectFields(c.reference);
    EXPECT_EQ(in.tff, 16);
    const std::string mp4 = dir.File("out.mp4");
    ToMp4(c.source, mp4, c.width, c.height);
    EXPECT_EQ(ProbeNumber(ProbeFacts(mp4, "v:0"), "nb_frames"), 16);
    const FieldCounts out = DetectFields(mp4);
    EXPECT_GE(out.progressive, 10);
    EXPECT_LE(out.tff + out.bff, 5);
  }
}

}  // namespace
