// How runs end, from the outside: a stop writes everything pushed before it,
// with or without the end mark; a run that fails says one code in its end
// message, its progress and its stop, and leaves no movie; and the picture
// sizes a target takes from its source (too large, too small, claimed by the
// container, not a multiple of 8), with the MP4 files TSQ_Start refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tansoq.h"
#include "testkit/media_check.h"
#include "testkit/session_watch.h"
#include "studio_test.h"

namespace {

using namespace tsqtest;
using Bytes = std::vector<uint8_t>;

// The 40-byte media header of a pushed transport stream: its video codec,
// AAC sound in mono at 48 kHz.
TsqMediaHeader TsHeader(uint16_t videoCodec) {
  TsqMediaHeader h{};
  std::memcpy(h.magic, "IMTV", 4);
  h.systemFormat = TSQ_FORMAT_TS;
  h.videoCodec = videoCodec;
  h.audioCodec = TSQ_AUDIO_AAC;
  h.channels = 1;
  h.bitsPerSample = 16;
  h.sampleRate = 48000;
  h.audioBitrate = 64000;
  return h;
}

// H.264 of the source's size (0) or the given one, AAC sound when asked.
TsqMediaInfo Target(uint32_t format, bool sound, uint16_t w = 0, uint16_t h = 0) {
  TsqMediaInfo t{};
  t.systemFormat = format;
  t.videoCount = 1;
  t.video[0] = TsqVideoEntry{TSQ_VIDEO_H264, 0, 2048, 0.0f, w, h};
  if (sound) {
    t.audioCount = 1;
    t.audio[0] = TsqAudioEntry{TSQ_AUDIO_AAC, 0, 1, 16, 48000, 64000};
  }
  return t;
}

// Describes a pushed transport stream of the given video codec to h.
uint32_t DescribePushed(TsqHandle h, uint16_t videoCodec) {
  TsqMediaHeader header = TsHeader(videoCodec);
  TsqSessionData rec{TSQ_SESSION_MEDIA_HEADER40, sizeof header, &header};
  return TSQ_SetSourceSessionInfo(h, 1, &rec);
}

// Pushes a whole stream in blocks of 4 KiB; the first code that is not
// TSQ_OK (a full reader included: the stream fits the reader at once).
uint32_t PushAll(TsqHandle h, const Bytes& stream) {
  for (size_t at = 0; at < stream.size(); at += 4096) {
    const size_t n = std::min<size_t>(4096, stream.size() - at);
    const uint32_t r = TSQ_InputSourceData(h, 1, const_cast<uint8_t*>(stream.data() + at), static_cast<int>(n));
    if (r != TSQ_OK) return r;
  }
  return TSQ_OK;
}

size_t FilesIn(const studio_test::TempDir& dir) {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}));
}

// A pushed transport stream (75 pictures with B pictures, AAC sound), the
// stop called right after its last block, with and without the end mark:
// the stop returns once every picture and the whole sound are written, and
// the end message came before it.
TEST(SessionEnd, StopWritesEverythingPushed) {
  const Bytes ts = studio_test::ReadBytes(studio_test::MediaPath("tqroutes/src.ts"));
  ASSERT_GT(ts.size(), 100000u);
  for (const bool endMark : {true, false}) {
    SCOPED_TRACE(endMark ? "with the end mark" : "without the end mark");
    studio_test::TempDir dir;
    const std::string out = dir.File("out.mp4");
    Handle s;
    Watch watch;
    const TsqMediaInfo target = Target(TSQ_FORMAT_MP4, true);
    ASSERT_EQ(DescribePushed(s.h, TSQ_VIDEO_H264), TSQ_OK);
    ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, nullptr), TSQ_OK);
    ASSERT_EQ(TSQ_RegisterMsgCallBack(s.h, TSQ_MSG_FINISHED, &Watch::OnMessage, &watch), TSQ_OK);
    ASSERT_EQ(TSQ_Start(s.h, nullptr, out.c_str()), TSQ_OK);
    EXPECT_EQ(PushAll(s.h, ts), TSQ_OK);
    if (endMark) {
      EXPECT_EQ(TSQ_InputSourceData(s.h, 1, nullptr, -1), TSQ_OK);
    }
    EXPECT_EQ(TSQ_Stop(s.h), TSQ_OK);
    EXPECT_TRUE(watch.Wait(std::chrono::seconds(0))) << "no end message before the stop returned";
    EXPECT_EQ(watch.error, TSQ_OK);
    EXPECT_EQ(ProbeFacts(out, "v:0")["nb_frames"], "75");
    EXPECT_NEAR(ProbeNumber(ProbeFacts(out, "a:0"), "duration"), 3.0, 0.1);
    EXPECT_EQ(FfmpegDecodeMessages(out), "");
  }
}

// Pictures ffmpeg decodes from a file (0 when it reads none).
size_t FfmpegPictureCount(const std::string& file) {
  std::string md5;
  studio_test::RunProgram({"ffmpeg", "-nostdin", "-v", "quiet", "-i", file, "-map", "0:v:0", "-f", "framemd5", "-"},
                          &md5);
  size_t n = 0;
  for (size_t at = md5.find('\n'); at != std::string::npos; at = md5.find('\n', at + 1)) {
    n += at + 1 < md5.size() && md5[at + 1] != '#';
  }
  return n;
}

// A pushed transport stream stopped after a part of it (the first 8 KiB, or
// where the first sound packet is cut): every picture and sound frame that
// came whole is written and the stop answers TSQ_OK; the cut last packet is
// left out. With and without sound, into each target kind.
TEST(SessionEnd, StopAfterAPartWritesWhatCameWhole) {
  studio_test::TempDir dir;
  const std::string av = studio_test::MediaPath("tqroutes/src.ts");
  const std::string videoOnly = dir.File("video_only.ts");
  ASSERT_EQ(studio_test::RunFfmpeg({"-i", av, "-map", "0:v", "-c", "copy", "-f", "mpegts", videoOnly}), 0);
  for (const std::string& source : {av, videoOnly}) {
    const Bytes ts = studio_test::ReadBytes(source);
    const bool sound = source == av;
    for (const size_t cut : {8192u, 19456u, 20480u, 21504u, 40000u}) {
      const std::string prefix = dir.File("prefix.ts");
      ASSERT_TRUE(studio_test::WriteBytes(prefix, Bytes(ts.begin(), ts.begin() + static_cast<std::ptrdiff_t>(cut))));
      const size_t whole = FfmpegPictureCount(prefix);
      ASSERT_GE(whole, 2u) << cut;
      for (const uint32_t format : {TSQ_FORMAT_MP4, TSQ_FORMAT_TS}) {
        SCOPED_TRACE(std::string(sound ? "with sound, " : "video only, ") + std::to_string(cut) + " bytes, " +
                     (format == TSQ_FORMAT_MP4 ? "MP4" : "TS"));
        const std::string out = dir.File(format == TSQ_FORMAT_MP4 ? "out.mp4" : "out.ts");
        Handle s;
        const TsqMediaInfo target = Target(format, sound);
        ASSERT_EQ(DescribePushed(s.h, TSQ_VIDEO_H264), TSQ_OK);
        ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, nullptr), TSQ_OK);
        ASSERT_EQ(TSQ_Start(s.h, nullptr, out.c_str()), TSQ_OK);
        EXPECT_EQ(PushAll(s.h, Bytes(ts.begin(), ts.begin() + static_cast<std::ptrdiff_t>(cut))), TSQ_OK);
        EXPECT_EQ(TSQ_Stop(s.h), TSQ_OK);
        // ffmpeg's count includes the cut last picture, which is left out.
        EXPECT_GE(FfmpegPictureCount(out), whole - 1);
        std::remove(out.c_str());
      }
    }
  }
}

// Sources whose runs fail, each from a file or pushed behind its media
// header, into an MP4 or a transport stream file: the end message, the
// progress of a file source and the stop say the same first cause, and no
// file is left in the target's folder.
TEST(SessionEnd, FailedRunsSayOneCodeAndLeaveNoMovie) {
  struct Case {
    const char* name;
    const char* source;
    uint16_t pushedVideo;  // 0: the file goes to TSQ_Start
    uint32_t format;
    uint32_t code;
  } cases[] = {
      {"an MP4 whose index names a sample of 2 GB", "tqends/bad_index.mp4", 0, TSQ_FORMAT_MP4, TSQ_E_DEMUX},
      {"an MP4 whose first video decode delta is 2^31", "hostile/stts_2p31.mp4", 0, TSQ_FORMAT_MP4, TSQ_E_DEMUX},
      {"an MP4 whose video decode deltas are all 2^31-1", "hostile/stts_max.mp4", 0, TSQ_FORMAT_TS, TSQ_E_DEMUX},
      {"H.264 of which no picture decodes", "tqends/garbled.ts", 0, TSQ_FORMAT_TS, TSQ_E_DECODE},
      {"the same, pushed", "tqends/garbled.ts", TSQ_VIDEO_H264, TSQ_FORMAT_MP4, TSQ_E_DECODE},
      {"macroblock-adaptive H.264", "tqends/mbaff.ts", 0, TSQ_FORMAT_MP4, TSQ_E_UNSUPPORTED},
      {"MPEG-2 video of 4:2:2", "tqends/mpeg2_422.ts", 0, TSQ_FORMAT_TS, TSQ_E_UNSUPPORTED},
      {"pushed pictures of 64x48", "tqends/tiny.ts", TSQ_VIDEO_H264, TSQ_FORMAT_MP4, TSQ_E_UNSUPPORTED},
      {"a pushed sequence set of 8192x8192", "tqavcq/big_sps.ts", TSQ_VIDEO_H264, TSQ_FORMAT_MP4,
       TSQ_E_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    studio_test::TempDir dir;
    const std::string source = studio_test::MediaPath(c.source);
    const std::string out = dir.File(c.format == TSQ_FORMAT_MP4 ? "out.mp4" : "out.ts");
    Handle s;
    Watch watch;
    const TsqMediaInfo target = Target(c.format, false);
    if (c.pushedVideo) {
      ASSERT_EQ(DescribePushed(s.h, c.pushedVideo), TSQ_OK);
    }
    ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, nullptr), TSQ_OK);
    ASSERT_EQ(TSQ_RegisterMsgCallBack(s.h, TSQ_MSG_FINISHED, &Watch::OnMessage, &watch), TSQ_OK);
    ASSERT_EQ(TSQ_Start(s.h, c.pushedVideo ? nullptr : source.c_str(), out.c_str()), TSQ_OK);
    if (c.pushedVideo) {
      EXPECT_EQ(PushAll(s.h, studio_test::ReadBytes(source)), TSQ_OK);
      EXPECT_EQ(TSQ_InputSourceData(s.h, 1, nullptr, -1), TSQ_OK);
    }
    ASSERT_TRUE(watch.Wait());
    EXPECT_EQ(watch.error, c.code);
    if (!c.pushedVideo) {
      float progress = 0;
      EXPECT_EQ(TSQ_GetProgress(s.h, &progress), c.code);
    }
    EXPECT_EQ(TSQ_Stop(s.h), c.code);
    EXPECT_EQ(FilesIn(dir), 0u);
  }
}

// TSQ_Start refuses, before anything runs or is written, a fragmented MP4
// file, sources whose pictures a target that takes their size cannot
// have: 8192x8192 (the sequence set and the MP4 track say so), 64x48, and
// MP4 files whose times cannot be known or held: a video media timescale
// of 0, a movie timescale of 0 under edit lists, an edit that starts past
// its media, empty edits of 2^32-1 and 2^63 ticks or 9,999 hours.
TEST(SessionEnd, StartRefusesWhatItCannotRead) {
  for (const char* name : {"tqends/fragmented.mp4", "tqends/huge.mp4", "tqends/tiny.ts", "hostile/mdhd_ts0.mp4",
                           "hostile/mvhd_ts0.mp4", "hostile/edit_past.mp4", "hostile/empty_u32.mp4",
                           "hostile/empty_u63.mp4", "hostile/empty_9999.mp4"}) {
    SCOPED_TRACE(name);
    studio_test::TempDir dir;
    const std::string out = dir.File("out.mp4");
    Handle s;
    const TsqMediaInfo target = Target(TSQ_FORMAT_MP4, false);
    ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, nullptr), TSQ_OK);
    EXPECT_EQ(TSQ_Start(s.h, studio_test::MediaPath(name).c_str(), out.c_str()), TSQ_E_UNSUPPORTED);
    EXPECT_EQ(TSQ_Stop(s.h), TSQ_E_STATE);
    EXPECT_EQ(FilesIn(dir), 0u);
  }
}

// MP4 files with damage that costs no picture after it, each to an MP4
// target with its sound: a unit length of 0 or 0xFFFFFFFF (the key
// picture's loses its group up to the next key picture), a sound entry
// coded 'jpeg' (its esds says AAC) and a media duration of all ones
// (unknown). The run ends TSQ_OK with the sound whole.
TEST(SessionEnd, DamagedMp4SourcesRunToTheirEnd) {
  struct Case {
    const char* source;
    int atLeast;  // pictures (ffprobe: 50 in the clip)
  } cases[] = {
      {"hostile/sound_jpeg.mp4", 50}, {"hostile/mdhd_dur_ff.mp4", 50}, {"hostile/nal0_s5.mp4", 50},
      {"hostile/nalff_s30.mp4", 50},  {"hostile/nal0_s0.mp4", 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    studio_test::TempDir dir;
    const std::string out = dir.File("out.mp4");
    Handle s;
    Watch watch;
    const TsqMediaInfo target = Target(TSQ_FORMAT_MP4, true);
    ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, nullptr), TSQ_OK);
    ASSERT_EQ(TSQ_RegisterMsgCallBack(s.h, TSQ_MSG_FINISHED, &Watch::OnMessage, &watch), TSQ_OK);
    ASSERT_EQ(TSQ_Start(s.h, studio_test::MediaPath(c.source).c_str(), out.c_str()), TSQ_OK);
    ASSERT_TRUE(watch.Wait());
    EXPECT_EQ(watch.error, TSQ_OK);
    EXPECT_EQ(TSQ_Stop(s.h), TSQ_OK);
    EXPECT_GE(std::stoi(ProbeFacts(out, "v:0")["nb_frames"]), c.atLeast);
    EXPECT_NEAR(ProbeNumber(ProbeFacts(out, "a:0"), "duration"), 2.0, 0.1);
  }
}

// ffmpeg's decoding of a file's pictures as planar 4:2:0.
std::string FfmpegPictures(const std::string& file) {
  std::string raw;
  studio_test::RunProgram(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"}, &raw);
  return raw;
}

// Sources of a size of their own, each to a target that takes it: an MP4
// whose track claims 8192x8192 over a 320x240 stream gives 320x240 (as the
// file's description says); 318x238 pictures give 312x232, to MP4 and to a
// transport stream, each picture the source's without the columns and rows
// past the multiple of 8. A target that names no bit rate (0) gets one.
TEST(SessionEnd, TargetsTakeTheSourcesOwnSize) {
  TsqMediaInfo info{};
  {
    Handle s;
    ASSERT_EQ(TSQ_GetFileInfo(s.h, studio_test::MediaPath("tqends/claim.mp4").c_str(), &info), TSQ_OK);
  }
  EXPECT_EQ(info.video[0].width, 320);
  EXPECT_EQ(info.video[0].height, 240);
  struct Case {
    const char* source;
    uint32_t format;
    const char* name;
    uint32_t sourceWidth, sourceHeight, width, height, pictures, kbits;
  } cases[] = {
      {"tqends/claim.mp4", TSQ_FORMAT_MP4, "out.mp4", 320, 240, 320, 240, 25, 2048},
      {"tqends/cropped.mp4", TSQ_FORMAT_MP4, "out.mp4", 318, 238, 312, 232, 50, 2048},
      {"tqends/cropped.mp4", TSQ_FORMAT_TS, "out.ts", 318, 238, 312, 232, 50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " to " + c.name + (c.kbits ? "" : " with no bit rate"));
    studio_test::TempDir dir;
    const std::string source = studio_test::MediaPath(c.source);
    const std::string out = dir.File(c.name);
    Handle s;
    Watch watch;
    TsqMediaInfo target = Target(c.format, false);
    target.video[0].bitrate = c.kbits;
    ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, nullptr), TSQ_OK);
    ASSERT_EQ(TSQ_RegisterMsgCallBack(s.h, TSQ_MSG_FINISHED, &Watch::OnMessage, &watch), TSQ_OK);
    ASSERT_EQ(TSQ_Start(s.h, source.c_str(), out.c_str()), TSQ_OK);
    ASSERT_TRUE(RunEndsCleanly(s.h, watch));
    auto facts = ProbeFacts(out, "v:0");
    EXPECT_EQ(facts["width"], std::to_string(c.width));
    EXPECT_EQ(facts["height"], std::to_string(c.height));
    EXPECT_EQ(FfmpegDecodeMessages(out), "");
    const std::string movie = FfmpegPictures(out), original = FfmpegPictures(source);
    const size_t picture = size_t(c.width) * c.height * 3 / 2, sourcePicture = size_t(c.sourceWidth) * c.sourceHeight * 3 / 2;
    ASSERT_EQ(movie.size(), picture * c.pictures);
    ASSERT_EQ(original.size(), sourcePicture * c.pictures);
    double worst = 99;
    for (size_t k = 0; k < c.pictures; ++k) {
      // The source's luma cut to the target's size.
      Bytes cut(size_t(c.width) * c.height);
      for (uint32_t y = 0; y < c.height; ++y) {
        std::memcpy(cut.data() + size_t(y) * c.width, original.data() + k * sourcePicture + size_t(y) * c.sourceWidth,
                    c.width);
      }
      worst = std::min(worst, studio_test::Psnr(reinterpret_cast<const uint8_t*>(movie.data()) + k * picture,
                                                cut.data(), cut.size()));
    }
    EXPECT_GT(worst, 30.0);
  }
}

}  // namespace
