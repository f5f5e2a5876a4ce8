// Sessions with program and transport streams: raw pictures and sound
// written as PS and TS targets (ffmpeg's stream copy gives back the coded
// H.264 and AAC byte for byte, at the times written, and a minute of TS
// decodes without a warning), the target-data callback road, and an H.264 +
// AAC transport stream source transcoded to MP4, as is each written file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tansoq.h"
#include "testkit/media_check.h"
#include "testkit/session_watch.h"
#include "studio_test.h"

namespace {

using namespace tsqtest;
using Bytes = std::vector<uint8_t>;

// Collects the end message and the coded frames.
struct CodedWatch : Watch {
  Bytes video, audio;
  std::vector<Bytes> data;  // what the target-data callback got, in order

  static void OnMessage(TsqMessage* message, void* user) {
    CodedWatch* w = static_cast<CodedWatch*>(user);
    std::lock_guard<std::mutex> lock(w->m);
    if (message->type == TSQ_MSG_ENCODED_FRAME) {
      Bytes& to = message->streamKind == 1 ? w->video : w->audio;
      const uint8_t* p = static_cast<const uint8_t*>(message->data);
      to.insert(to.end(), p, p + message->length);
    }
    if (message->type == TSQ_MSG_FINISHED) w->End(*message);
  }
  static void OnData(uint32_t, uint32_t, void* data, uint32_t length, void* user) {
    CodedWatch* w = static_cast<CodedWatch*>(user);
    std::lock_guard<std::mutex> lock(w->m);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    w->data.emplace_back(p, p + length);
  }
};

std::vector<long> VideoPts(const std::string& file) {
  std::string text;
  studio_test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts", "-of",
                           "csv=p=0", file},
                          &text);
  std::vector<long> pts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    if (eol > pos) pts.push_back(std::stol(text.substr(pos, eol - pos)));
    pos = eol + 1;
  }
  return pts;
}

struct RawCase {
  const char* name;
  uint32_t format;
  uint16_t w, h;
  uint32_t frames;
  bool callback;  // the target-data callback instead of a file
};

class RawToStream : public testing::TestWithParam<RawCase> {};

// Raw pictures and PCM pushed as the export does, into a PS or TS target.
TEST_P(RawToStream, FfmpegReadsBackWhatWasCoded) {
  const RawCase& c = GetParam();
  const Bytes pcm = studio_test::ReadBytes(studio_test::MediaPath("tansoq/tone_mono_44100.pcm"));
  ASSERT_GE(pcm.size(), 1764u * 2 * 50);
  studio_test::TempDir dir;
  const std::string ext = c.format == TSQ_FORMAT_PS ? ".mpg" : ".ts";
  const std::string out = dir.File("out" + ext);
  CodedWatch watch;
  Handle s;
  ASSERT_EQ(SetSource(s.h, RawSource(c.w, c.h, 25.0f)), TSQ_OK);
  TsqMediaInfo target{};
  target.systemFormat = c.format;
  target.videoCount = 1;
  target.audioCount = 1;
  target.video[0] = TsqVideoEntry{TSQ_VIDEO_H264, 0, 1024, 25.0f, c.w, c.h};
  target.audio[0] = TsqAudioEntry{TSQ_AUDIO_AAC, 0, 1, 16, 44100, 64000};
  TsqTargetOption option{1, 10, {}};
  ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, &option), TSQ_OK);
  ASSERT_EQ(TSQ_RegisterMsgCallBack(s.h, TSQ_MSG_FINISHED | TSQ_MSG_ENCODED_FRAME, &CodedWatch::OnMessage, &watch),
            TSQ_OK);
  if (c.callback) {
    ASSERT_EQ(TSQ_RegisterTargetDataCallback(s.h, &CodedWatch::OnData, &watch), TSQ_OK);
  }
  ASSERT_EQ(TSQ_Start(s.h, nullptr, c.callback ? nullptr : out.c_str()), TSQ_OK);
  const size_t blocks = pcm.size() / (1764 * 2);
  for (uint32_t n = 0; n < c.frames; ++n) {
    Bytes picture = MovingPicture(c.w, c.h, n);
    TsqFrameData v{n, n * 40, static_cast<uint32_t>(picture.size()), picture.data()};
    ASSERT_EQ(TSQ_InputSourceData(s.h, 3, &v, sizeof v), TSQ_OK) << n;
    TsqFrameData a{n, n * 40, 1764 * 2, const_cast<uint8_t*>(pcm.data()) + (n % blocks) * 1764 * 2};
    ASSERT_EQ(TSQ_InputSourceData(s.h, 4, &a, sizeof a), TSQ_OK) << n;
  }
  ASSERT_EQ(EndSource(s.h), TSQ_OK);
  ASSERT_TRUE(watch.Wait());
  EXPECT_EQ(watch.error, TSQ_OK);
  TsqSessionData headerRec{TSQ_SESSION_MEDIA_HEADER40, 0, nullptr};
  ASSERT_EQ(TSQ_GetTargetSessionInfo(s.h, 1, &headerRec), TSQ_OK);
  const Bytes header(static_cast<const uint8_t*>(headerRec.data),
                     static_cast<const uint8_t*>(headerRec.data) + sizeof(TsqMediaHeader));
  EXPECT_EQ(TSQ_Stop(s.h), TSQ_OK);

  // The media header first, then the stream.
  Bytes file;
  if (c.callback) {
    ASSERT_FALSE(watch.data.empty());
    EXPECT_EQ(watch.data[0], header) << "the header is delivered first";
    for (size_t i = 1; i < watch.data.size(); ++i) file.insert(file.end(), watch.data[i].begin(), watch.data[i].end());
  } else {
    const Bytes written = studio_test::ReadBytes(out);
    ASSERT_GT(written.size(), header.size());
    EXPECT_TRUE(Bytes(written.begin(), written.begin() + long(header.size())) == header);
    file.assign(written.begin() + long(header.size()), written.end());
  }
  const std::string stream = dir.File("stream" + ext);
  ASSERT_TRUE(studio_test::WriteBytes(stream, file));

  // ffmpeg's stream copy: the coded H.264 and AAC, byte for byte.
  const std::string h264 = dir.File("back.264"), aac = dir.File("back.aac");
  std::string errors;
  ASSERT_EQ(studio_test::RunFfmpeg({"-i", stream, "-map", "0:v", "-c", "copy", "-f", "h264", h264, "-map", "0:a",
                                    "-c", "copy", "-f", "adts", aac},
                                   &errors),
            0)
      << errors;
  EXPECT_TRUE(studio_test::ReadBytes(h264) == watch.video) << "H.264 back from ffmpeg";
  EXPECT_TRUE(studio_test::ReadBytes(aac) == watch.audio) << "AAC back from ffmpeg";
  // Every picture at its time, 40 ms apart from 0.
  const auto pts = VideoPts(stream);
  ASSERT_EQ(pts.size(), c.frames);
  for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i], long(i * 3600)) << "picture " << i;
  auto v = ProbeFacts(stream, "v:0");
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["width"], std::to_string(c.w));
  auto a = ProbeFacts(stream, "a:0");
  EXPECT_EQ(a["codec_name"], "aac");
  EXPECT_EQ(a["sample_rate"], "44100");
  // Decoding the whole stream gives no warning (no discontinuity, no
  // continuity-counter gap, no damaged picture). The transport stream's
  // table declares the private stream (of type 0 without a private codec),
  // whose missing codec ffmpeg notes.
  std::string warnings;
  studio_test::RunProgram({"ffmpeg", "-nostdin", "-v", "warning", "-i", stream, "-f", "null", "-"}, nullptr,
                          &warnings);
  std::string left;
  size_t pos = 0;
  while (pos < warnings.size()) {
    size_t eol = warnings.find('\n', pos);
    if (eol == std::string::npos) eol = warnings.size();
    const std::string line = warnings.substr(pos, eol - pos);
    const bool privateStream = line.find("Could not find codec parameters for stream 2 (Unknown: none)") !=
                                   std::string::npos ||
                               line.find("Consider increasing the value for the 'analyzeduration'") != std::string::npos;
    if (!privateStream || c.format != TSQ_FORMAT_TS) left += line + "\n";
    pos = eol + 1;
  }
  EXPECT_EQ(left, "");
  // The file as written, media header and all, is a source of its own.
  if (!c.callback && c.frames == 50) {
    Handle again;
    TsqMediaInfo mp4{};
    mp4.systemFormat = TSQ_FORMAT_MP4;
    mp4.videoCount = 1;
    mp4.audioCount = 1;
    mp4.video[0] = TsqVideoEntry{TSQ_VIDEO_H264, 0, 1024, 0.0f, c.w, c.h};
    mp4.audio[0] = TsqAudioEntry{TSQ_AUDIO_AAC, 0, 1, 16, 44100, 64000};
    CodedWatch second;
    ASSERT_EQ(TSQ_SetTargetMediaInfo(again.h, &mp4, &option), TSQ_OK);
    ASSERT_EQ(TSQ_RegisterMsgCallBack(again.h, TSQ_MSG_FINISHED, &CodedWatch::OnMessage, &second), TSQ_OK);
    const std::string movie = dir.File("again.mp4");
    ASSERT_EQ(TSQ_Start(again.h, out.c_str(), movie.c_str()), TSQ_OK);
    ASSERT_TRUE(RunEndsCleanly(again.h, second));
    EXPECT_EQ(ProbeFacts(movie, "v:0")["nb_frames"], std::to_string(c.frames));
    EXPECT_NEAR(ProbeNumber(ProbeFacts(movie, "a:0"), "duration"), c.frames * 0.04, 0.1);
    EXPECT_EQ(FfmpegDecodeMessages(movie), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, RawToStream,
                         testing::Values(RawCase{"ProgramStream", TSQ_FORMAT_PS, 320, 240, 50, false},
                                         RawCase{"TransportStream", TSQ_FORMAT_TS, 320, 240, 50, false},
                                         RawCase{"TransportStreamToTheCallback", TSQ_FORMAT_TS, 320, 240, 30, true},
                                         RawCase{"ProgramStreamToTheCallback", TSQ_FORMAT_PS, 320, 240, 30, true},
                                         RawCase{"TransportStreamOfAMinute", TSQ_FORMAT_TS, 160, 120, 1500, false}),
                         [](const testing::TestParamInfo<RawCase>& i) { return std::string(i.param.name); });

// Streams made by ffmpeg, transcoded to MP4: every picture arrives (the last
// one too), in step with the sound and close to ffmpeg's decoding of the
// source. MPEG-2 video goes through Tansoq's own MPEG-2 decoder, H.264 (CABAC
// and CAVLC, in transport and program streams and MP4) through Tansoq's own
// H.264 decoder (its B pictures leave it in display order; the last ones at
// the end of the stream).
TEST(Mpeg2Session, SourcesToMp4) {
  struct Case {
    const char* name;
    uint32_t video, audio;
  } cases[] = {{"tqpsts/ff_h264_aac.ts", TSQ_VIDEO_H264, TSQ_AUDIO_AAC},
               {"tqpsts/ff_h264_mp2.mpg", TSQ_VIDEO_H264, TSQ_AUDIO_MPEG},
               {"tqpsts/ff_mpeg2_mp2.ts", TSQ_VIDEO_MPEG2, TSQ_AUDIO_MPEG},
               {"tqpsts/ff_mpeg2_mp2.mpg", TSQ_VIDEO_MPEG2, TSQ_AUDIO_MPEG},
               {"tqavcs/cavlc_aac.ts", TSQ_VIDEO_H264, TSQ_AUDIO_AAC},
               {"tqavcs/cavlc_aac.mp4", TSQ_VIDEO_H264, TSQ_AUDIO_AAC}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = studio_test::MediaPath(c.name);
    Handle s;
    TsqMediaInfo info{};
    ASSERT_EQ(TSQ_GetFileInfo(s.h, source.c_str(), &info), TSQ_OK);
    ASSERT_EQ(info.videoCount, 1u);
    EXPECT_EQ(info.video[0].codec, c.video);
    ASSERT_EQ(info.audioCount, 1u);
    EXPECT_EQ(info.audio[0].codec, c.audio);
    studio_test::TempDir dir;
    const std::string out = dir.File("out.mp4");
    TsqMediaInfo target{};
    target.systemFormat = TSQ_FORMAT_MP4;
    target.videoCount = 1;
    target.audioCount = 1;
    target.video[0] = TsqVideoEntry{TSQ_VIDEO_H264, 0, 2048, 0.0f, 320, 240};
    target.audio[0] = TsqAudioEntry{TSQ_AUDIO_AAC, 0, 1, 16, 48000, 64000};
    TsqTargetOption option{1, 10, {}};
    CodedWatch watch;
    ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, &option), TSQ_OK);
    ASSERT_EQ(TSQ_RegisterMsgCallBack(s.h, TSQ_MSG_FINISHED, &CodedWatch::OnMessage, &watch), TSQ_OK);
    ASSERT_EQ(TSQ_Start(s.h, source.c_str(), out.c_str()), TSQ_OK);
    ASSERT_TRUE(RunEndsCleanly(s.h, watch));

    auto v = ProbeFacts(out, "v:0");
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["width"], "320");
    EXPECT_EQ(v["height"], "240");
    EXPECT_EQ(v["nb_frames"], "50");
    auto a = ProbeFacts(out, "a:0");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_NEAR(ProbeNumber(a, "duration"), 2.0, 0.15);
    EXPECT_EQ(FfmpegDecodeMessages(out), "");
    // Each picture as stored, in the source and in the movie: a source's
    // pictures may start after its sound (cavlc_aac.ts: by 21 ms), and the
    // movie keeps that, where ffmpeg's decoding at a constant rate would
    // fill the gap with a copy of the first picture.
    auto pictures = [](const std::string& file) {
      std::string raw;
      studio_test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:v:0", "-fps_mode",
                               "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
                              &raw);
      return raw;
    };
    const std::string raw = pictures(source), movie = pictures(out);
    EXPECT_EQ(raw.size(), 50u * 320 * 240 * 3 / 2);
    // Picture by picture (the export's encoder is lossy: about 58 dB here at
    // worst): each is the source's picture of its time; a picture out of its
    // place or at another's time falls far below.
    const size_t picture = 320 * 240 * 3 / 2;
    ASSERT_EQ(movie.size(), raw.size());
    double worst = 1e9;
    for (size_t at = 0; at + picture <= raw.size(); at += picture) {
      worst = std::min(worst, studio_test::Psnr(reinterpret_cast<const uint8_t*>(movie.data()) + at,
                                                reinterpret_cast<const uint8_t*>(raw.data()) + at, 320 * 240));
    }
    EXPECT_GT(worst, 45.0);
  }
}

// Transport streams of x264's H.264 (no sound, one to three reference
// frames) that lost pictures: the slices of the eleventh picture, or of the
// eleventh to the thirteenth, taken out (the media set's losses/). Through
// Tansoq's own H.264 decoder to MP4: the decoder fills the lost pictures'
// frames from the picture before them, as ffmpeg does, and goes on. The
// movie has every picture ffmpeg gives, each ffmpeg's picture of the source
// in its place (the export's encoder is lossy), those the decoder reports
// damaged (their reference lists hold a filled frame) among them.
TEST(Mpeg2Session, LostPicturesCostNoOtherPicture) {
  const struct {
    const char* name;
    int pictures;
  } cases[] = {{"losses/r3_lost11.ts", 59}, {"losses/r1_lost11.ts", 59}, {"losses/r3_lost11_13.ts", 57}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = studio_test::MediaPath(c.name);
    Handle s;
    TsqMediaInfo info{};
    ASSERT_EQ(TSQ_GetFileInfo(s.h, source.c_str(), &info), TSQ_OK);
    ASSERT_EQ(info.videoCount, 1u);
    EXPECT_EQ(info.video[0].codec, TSQ_VIDEO_H264);
    studio_test::TempDir dir;
    const std::string out = dir.File("out.mp4");
    TsqMediaInfo target{};
    target.systemFormat = TSQ_FORMAT_MP4;
    target.videoCount = 1;
    target.video[0] = TsqVideoEntry{TSQ_VIDEO_H264, 0, 2048, 0.0f, 320, 240};
    TsqTargetOption option{1, 10, {}};
    CodedWatch watch;
    ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, &option), TSQ_OK);
    ASSERT_EQ(TSQ_RegisterMsgCallBack(s.h, TSQ_MSG_FINISHED, &CodedWatch::OnMessage, &watch), TSQ_OK);
    ASSERT_EQ(TSQ_Start(s.h, source.c_str(), out.c_str()), TSQ_OK);
    ASSERT_TRUE(RunEndsCleanly(s.h, watch));
    auto pictures = [](const std::string& file) {
      std::string raw;
      studio_test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:v:0", "-fps_mode",
                               "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
                              &raw);
      return raw;
    };
    const std::string raw = pictures(source), movie = pictures(out);
    const size_t picture = 320 * 240 * 3 / 2;
    ASSERT_EQ(raw.size(), c.pictures * picture);
    ASSERT_EQ(movie.size(), raw.size());
    EXPECT_EQ(ProbeFacts(out, "v:0")["nb_frames"], std::to_string(c.pictures));
    for (int i = 0; i < c.pictures; ++i) {
      EXPECT_GT(studio_test::Psnr(reinterpret_cast<const uint8_t*>(movie.data()) + i * picture,
                                  reinterpret_cast<const uint8_t*>(raw.data()) + i * picture, 320 * 240),
                40.0)
          << "picture " << i;
    }
  }
}

// A source file that shrinks while it is read (a long TS cut to a fifth of
// its size once the first picture is coded: the reader holds at most a few
// megabytes ahead, far less than the cut leaves, so it always meets the cut)
// is no finished conversion: the end message, the progress and the stop say
// the source could not be read to its end, after the pictures that were read
// were coded, and no movie is left of it.
TEST(Mpeg2Session, SourceCutWhileReadEndsWithTheDemuxError) {
  studio_test::TempDir dir;
  const std::string source = dir.File("long.ts");
  const Bytes whole = studio_test::ReadBytes(studio_test::MediaPath("tqroutes/long.ts"));
  ASSERT_GT(whole.size(), 8u << 20);
  ASSERT_TRUE(studio_test::WriteBytes(source, whole));
  const std::string out = dir.File("out.mp4");

  struct CutWatch : CodedWatch {
    std::string path;
    off_t cutTo = 0;
    std::atomic<bool> cut{false};
    std::atomic<int> pictures{0};
    static void OnMessage(TsqMessage* message, void* user) {
      CutWatch* w = static_cast<CutWatch*>(user);
      if (message->type == TSQ_MSG_ENCODED_FRAME && !w->cut.exchange(true)) {
        if (truncate(w->path.c_str(), w->cutTo) != 0) w->cutTo = -1;
      }
      if (message->type == TSQ_MSG_ENCODED_FRAME && message->streamKind == 1) ++w->pictures;
      if (message->type == TSQ_MSG_FINISHED) CodedWatch::OnMessage(message, user);
    }
  } watch;
  watch.path = source;
  watch.cutTo = static_cast<off_t>(whole.size() / 5);
  Handle s;
  TsqMediaInfo target{};
  target.systemFormat = TSQ_FORMAT_MP4;
  target.videoCount = 1;
  target.audioCount = 1;
  target.video[0] = TsqVideoEntry{TSQ_VIDEO_H264, 0, 2048, 0.0f, 320, 240};
  target.audio[0] = TsqAudioEntry{TSQ_AUDIO_AAC, 0, 1, 16, 48000, 64000};
  TsqTargetOption option{1, 10, {}};
  ASSERT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, &option), TSQ_OK);
  ASSERT_EQ(TSQ_RegisterMsgCallBack(s.h, TSQ_MSG_ENCODED_FRAME | TSQ_MSG_FINISHED, &CutWatch::OnMessage, &watch),
            TSQ_OK);
  ASSERT_EQ(TSQ_Start(s.h, source.c_str(), out.c_str()), TSQ_OK);
  ASSERT_TRUE(watch.Wait());
  ASSERT_GT(watch.cutTo, 0) << "the source was not cut";
  EXPECT_EQ(watch.error, TSQ_E_DEMUX);
  float progress = 0;
  EXPECT_EQ(TSQ_GetProgress(s.h, &progress), TSQ_E_DEMUX);
  EXPECT_EQ(TSQ_Stop(s.h), TSQ_E_DEMUX);
  EXPECT_FALSE(std::filesystem::exists(out));
  // What was read reached the encoder: 5 to 40 s of 25 pictures a second.
  EXPECT_GT(watch.pictures, 125);
  EXPECT_LT(watch.pictures, 1000);
}

}  // namespace
