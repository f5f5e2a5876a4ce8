// GRV_GetSourceMediaInfor through the exported interface: the media set
// against ffprobe's facts of every file, and what the caller's record keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "container/tests/box_builders.h"
#include "gorvel.h"

namespace {

using namespace container_test;

// ffprobe can name a format by a comma-separated list, so the MP4 family is matched by its first
// entry and the comma behind it; rfind with position 0 tests the start of the text alone. The
// other names are compared whole. An unlisted name gives 0, which the media set test refuses
// before it probes.
uint32_t ContainerOf(const std::string& format) {
  if (format.rfind("mov,", 0) == 0) return GRV_CONTAINER_MP4;
  if (format == "mpegts") return GRV_CONTAINER_MPEG2_TS;
  if (format == "mpeg") return GRV_CONTAINER_MPEG2_PS;
  if (format == "avi") return GRV_CONTAINER_AVI;
  if (format == "asf") return GRV_CONTAINER_ASF;
  if (format == "mp3") return GRV_CONTAINER_MP3;
  if (format == "image2" || format == "jpeg_pipe") return GRV_CONTAINER_JPEG;
  return 0;
}

// An unlisted name is not skipped: it gives 0, and the media set test then expects the probe
// itself to report 0, as for wmv2.
uint32_t VideoCodecOf(const std::string& name) {
  if (name == "h264") return 0x100;
  if (name == "mpeg4") return 3;
  if (name == "mjpeg") return 4;
  if (name == "mpeg2video") return 2;
  if (name == "wmv1" || name == "wmv3") return 0x200;
  return 0;
}

// The three MPEG audio layers share one code, so a match here does not tell them apart.
uint32_t AudioCodecOf(const std::string& name) {
  if (name == "aac") return 0x2001;
  if (name == "mp3" || name == "mp2" || name == "mp1") return 0x2000;
  if (name == "pcm_s16le") return 0x1000;
  return 0;
}

// "30000/1001" gives 29.97. Text without a slash is read whole over a denominator of 1, and a zero
// denominator, as in "0/0", gives 0 instead of a division. Text that is no number makes std::stod
// throw.
double Rational(const std::string& r) {
  size_t slash = r.find('/');
  double den = slash == std::string::npos ? 1 : std::stod(r.substr(slash + 1));
  return den ? std::stod(r.substr(0, slash)) / den : 0;
}

// ffprobe writes sizes and channel counts as JSON numbers but durations and bit rates as strings,
// so both forms are read. A missing key is a null value and reads as 0.
double Number(const Json::Value& v) { return v.isString() ? std::stod(v.asString()) : v.asDouble(); }
uint32_t Count(const Json::Value& v) { return static_cast<uint32_t>(Number(v)); }

// ffprobe's view of one file: the stream the probe reports per kind (the last
// video stream, the first audio stream) and its key-frame count.
struct Facts {
  uint32_t container = 0;
  Json::Value format, video, audio;
  // Until its flag is set, the matching JSON value above is null and its fields read as empty or
  // 0.
  bool hasVideo = false, hasAudio = false;
  int keyFrames = 0;
};

// Needs two ffprobe dumps beside the media file: name.json for format and streams,
// name.packets.json for packets. The streams come first because the packet count needs the index
// of the video stream chosen there.
Facts LoadFacts(const std::string& name) {
  Facts f;
  Json::Value probe = LoadJson(ContainerMedia(name + ".json"));
  f.format = probe["format"];
  f.container = ContainerOf(f.format["format_name"].asString());
  for (const Json::Value& s : probe["streams"]) {
    // The first video stream: the enabled track of a file with two (the one
    // players show).
    if (s["codec_type"].asString() == "video" && !f.hasVideo) {
      f.video = s;
      f.hasVideo = true;
    } else if (s["codec_type"].asString() == "audio" && !f.hasAudio) {
      f.audio = s;
      f.hasAudio = true;
    }
  }
  Json::Value packets = LoadJson(ContainerMedia(name + ".packets.json"))["packets"];
  for (const Json::Value& p : packets) {
    // hasVideo has to be tested first: without a video stream the index would read as 0, and the
    // key packets of an audio file's stream 0 would be counted.
    if (f.hasVideo && p["stream_index"].asInt() == f.video["index"].asInt() &&
        p["flags"].asString().find('K') != std::string::npos) {
      ++f.keyFrames;
    }
  }
  return f;
}

// The same session kind serves MP3 and JPEG files too. The record is passed through as the caller
// filled it, so a test can see which fields the probe wrote.
int Probe(const std::string& path, GRV_MEDIA_INFOR* out) {
  GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  int r = GRV_GetSourceMediaInfor(h, path.c_str(), out);
  GRV_DestroyHandle(h);
  return r;
}

// A name added here needs both ffprobe dumps and a format that ContainerOf knows.
const char* const kMediaSet[] = {
    "mp4_audio_first.mp4", "mp4_two_video.mp4", "mp4_text_timecode.mp4", "mp4_mdhd_v1.mp4",
    "mp4_intra_h264.mp4",  "mp4_mjpeg.mp4",     "mp4_mpeg4.mp4",         "mp4_23976.mp4",
    "mp4_2997.mp4",        "mp4_faststart.mp4", "ts_h264_aac.ts",    "ts_mpeg2_mp2.ts",       "ps_h264_mp2.mpg",
    "ps_mpeg2_mp2.mpg",    "avi_h264_pcm.avi",  "asf_wmv1_mp3.wmv",      "asf_wmv2_wma.wmv",
    "mp3_id3.mp3",         "mp3_no_id3.mp3",    "mp3_layer2.mp2",        "mp3_mpeg2_22k.mp3",
    "mp3_vbr_44k_stereo.mp3", "mp3_vbr_22k_mono.mp3", "mp3_vbr_8k_mono.mp3",
    "jpeg_baseline.jpg"};

TEST(ProbeMedia, EveryFileMatchesFfprobe) {
  for (const char* name : kMediaSet) {
    SCOPED_TRACE(name);
    Facts f = LoadFacts(name);
    ASSERT_NE(f.container, 0u);
    GRV_MEDIA_INFOR info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(Probe(ContainerMedia(name), &info), GRV_OK);
    EXPECT_EQ(info.container, f.container);
    bool mp4 = f.container == GRV_CONTAINER_MP4;
    // One stream per kind is the most expected, even where ffprobe lists two video streams.
    EXPECT_EQ(info.videoCount, f.hasVideo ? 1u : 0u);
    EXPECT_EQ(info.audioCount, f.hasAudio ? 1u : 0u);
    EXPECT_EQ(info.privateCount, 0u);

    if (f.hasVideo) {
      const GRV_VIDEO_STREAM_INFOR& v = info.video[0];
      // ffprobe calls a still JPEG's codec mjpeg, which would map to 4; the probe reports 0 for
      // such a file.
      uint32_t codec = f.container == GRV_CONTAINER_JPEG ? 0 : VideoCodecOf(f.video["codec_name"].asString());
      EXPECT_EQ(v.codec, codec);
      EXPECT_EQ(v.width, Count(f.video["width"]));
      EXPECT_EQ(v.height, Count(f.video["height"]));
      if (mp4) {
        double rate = Rational(f.video["avg_frame_rate"].asString());
        EXPECT_NEAR(v.frameRate, studio_test::NominalFrameRate(rate), 0.001);
        // Seconds against milliseconds, with one frame of slack: 40 ms at 25 frames per second.
        EXPECT_NEAR(v.duration, Number(f.video["duration"]) * 1000, 1000 / rate);
        EXPECT_EQ(v.frames, Count(f.video["nb_frames"]));
        EXPECT_EQ(v.keyFrames, static_cast<uint32_t>(f.keyFrames));
      }
    }
    if (f.hasAudio) {
      const GRV_AUDIO_STREAM_INFOR& a = info.audio[0];
      std::string codecName = f.audio["codec_name"].asString();
      EXPECT_EQ(a.codec, AudioCodecOf(codecName));
      EXPECT_EQ(a.present, 1);
      EXPECT_EQ(a.channels, Count(f.audio["channels"]));
      EXPECT_EQ(a.sampleRate, Count(f.audio["sample_rate"]));
      // Without a bit rate from ffprobe, the cases below that compare one expect 0.
      double bitRate = f.audio.isMember("bit_rate") ? Number(f.audio["bit_rate"]) : 0;
      // Length of one audio frame, the slack for durations: 1024 samples for AAC, 576 for MP3
      // below 32000 Hz, otherwise 1152. At 44100 Hz, 1152 samples last about 26.1 ms.
      double frameMs = 1000.0 * (codecName == "aac" ? 1024 : codecName == "mp3" && a.sampleRate < 32000 ? 576 : 1152) /
                       a.sampleRate;
      switch (f.container) {
        case GRV_CONTAINER_AVI:  // bytes per second
          // 16-bit stereo PCM at 44100 Hz is 1411200 bits per second, so 176400 is expected.
          EXPECT_EQ(a.bitRate, static_cast<uint32_t>(bitRate / 8));
          EXPECT_EQ(a.bitsPerSample, Count(f.audio["bits_per_sample"]));
          break;
        case GRV_CONTAINER_ASF:  // bits per second
          EXPECT_EQ(a.bitRate, static_cast<uint32_t>(bitRate));
          break;
        case GRV_CONTAINER_MP3:  // kbit/s; a variable rate's average over the file
          EXPECT_EQ(a.bitRate, static_cast<uint32_t>(bitRate / 1000));
          // The duration is the whole file's, not the stream's; the extra 1 leaves room for
          // rounding to milliseconds.
          EXPECT_NEAR(a.duration, Number(f.format["duration"]) * 1000, frameMs + 1);
          break;
        case GRV_CONTAINER_MP4:
          EXPECT_NEAR(a.duration, Number(f.audio["duration"]) * 1000, frameMs + 1);
          break;
        default:
          break;
      }
    }
  }
}

TEST(ProbeMedia, ProgressivePictureIsNotRecognised) {
  GRV_MEDIA_INFOR info{};
  EXPECT_EQ(Probe(ContainerMedia("jpeg_progressive.jpg"), &info), GRV_ERR_FAILED);
}

}  // namespace

namespace {

TEST(ProbeMedia, FieldsNotWrittenKeepTheCallersValues) {
  GRV_MEDIA_INFOR info;
  // A record filled with a pattern shows a field that was left alone, which a zeroed one could not
  // tell from a field written as 0.
  std::memset(&info, 0xA5, sizeof info);
  GRV_MEDIA_INFOR before = info;
  uint32_t pattern;
  std::memset(&pattern, 0xA5, sizeof pattern);

  EXPECT_EQ(Probe("/nonexistent/clip.mp4", &info), GRV_ERR_FAILED);
  EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);

  ASSERT_EQ(Probe(ContainerMedia("mp3_id3.mp3"), &info), GRV_OK);
  EXPECT_EQ(info.container, 9u);
  EXPECT_EQ(info.reserved1, pattern);
  EXPECT_EQ(info.reserved2, pattern);
  EXPECT_EQ(info.audio[0].reserved2, pattern);
  EXPECT_EQ(info.audio[0].reserved1, 0);
  EXPECT_EQ(std::memcmp(&info.video, &before.video, sizeof info.video), 0);  // no video stream
  // Spans all entries behind the first: the array's size less one element.
  EXPECT_EQ(std::memcmp(&info.audio[1], &before.audio[1], sizeof info.audio - sizeof info.audio[0]), 0);
  EXPECT_EQ(std::memcmp(info.privateStreams, before.privateStreams, sizeof info.privateStreams), 0);

  // Any handle kind probes; the key-frame count is written for MP4 files only.
  std::memset(&info, 0xA5, sizeof info);
  GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  ASSERT_EQ(GRV_GetSourceMediaInfor(h, ContainerMedia("ts_h264_aac.ts").c_str(), &info), GRV_OK);
  EXPECT_EQ(info.video[0].keyFrames, pattern);
  EXPECT_EQ(info.video[0].reserved1, 0);
  // The record is not refilled after the transport stream probe, which left keyFrames at the
  // pattern, so the 2 below comes from this call.
  ASSERT_EQ(GRV_GetSourceMediaInfor(h, ContainerMedia("mp4_audio_first.mp4").c_str(), &info), GRV_OK);
  EXPECT_EQ(info.video[0].keyFrames, 2u);
  EXPECT_EQ(std::memcmp(&info.video[1], &before.video[1], sizeof info.video[1]), 0);
  GRV_DestroyHandle(h);
}

// An MP4 file whose video track lists no key frames fails as a whole, and the
// caller's record is left as it was.
TEST(ProbeMedia, Mp4WithoutKeyFramesFailsAndKeepsTheRecord) {
  Bytes b = ReadBytes(ContainerMedia("mp4_audio_first.mp4"));
  const size_t stss = VideoSyncTable(b);
  ASSERT_NE(stss, std::string::npos);
  // The entry count of the sync sample box follows its size, type and version with flags, four
  // bytes each. Zeroing it leaves the box's length, and so the offsets of the rest of the file,
  // unchanged.
  PutBE32(b, stss + 12, 0);
  TempDir dir;
  const std::string path = dir.File("no_key_frames.mp4");
  ASSERT_TRUE(WriteBytes(path, b));
  GRV_MEDIA_INFOR info;
  std::memset(&info, 0x5A, sizeof info);
  const GRV_MEDIA_INFOR before = info;
  EXPECT_EQ(Probe(path, &info), GRV_ERR_FAILED);
  EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

// An AVI file's pictures are as large as its video stream's bitmap header
// says; the main header's size is not theirs (here one no decoder takes).
// Stream sizes the decoders do not take mark the stream not decoded, and
// the video file session refuses the file.
TEST(ProbeMedia, AviSizeComesFromTheStreamHeader) {
  const Bytes original = ReadBytes(studio_test::MediaPath("avi/mpeg4_only.avi"));
  ASSERT_FALSE(original.empty());
  auto find = [&](const char* tag) {
    const auto at = std::search(original.begin(), original.end(), tag, tag + 4);
    return at == original.end() ? std::string::npos : static_cast<size_t>(at - original.begin());
  };
  const size_t avih = find("avih"), vids = find("vids");
  ASSERT_NE(avih, std::string::npos);
  ASSERT_NE(vids, std::string::npos);
  // "vids" is the first field of the strh data, so the next chunk starts 56 bytes on, and its tag
  // and size take 8 more: 56 + 8 = 64. The check below confirms the layout before anything is
  // patched.
  const size_t bitmap = vids + 64;  // the strf data behind the 56-byte strh
  ASSERT_EQ(std::memcmp(original.data() + vids + 56, "strf", 4), 0);
  struct Case {
    uint32_t mainWidth, mainHeight, streamWidth, streamHeight;
    uint16_t width, height;  // reported
    bool decoded;
  };
  // A size beyond 16 bits is expected back as 0xFFFF, while 8192 is reported as it is; both are
  // marked not decoded.
  const Case cases[] = {
      {0x7FFFFFFF, 0x7FFFFFFF, 320, 240, 320, 240, true},
      {320, 240, 0x7FFFFFFF, 0x7FFFFFFF, 0xFFFF, 0xFFFF, false},
      {320, 240, 8192, 240, 8192, 240, false},
  };
  // AVI fields are little-endian, unlike the MP4 count above: 320 is stored as 40 01 00 00 in hex.
  auto putLE32 = [](Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.streamWidth);
    Bytes b = original;
    // 8 skips the chunk's tag and size; width and height lie 32 and 36 bytes into the main header.
    putLE32(b, avih + 8 + 32, c.mainWidth);
    putLE32(b, avih + 8 + 36, c.mainHeight);
    // The bitmap header opens with its own 4-byte size, then width and height.
    putLE32(b, bitmap + 4, c.streamWidth);
    putLE32(b, bitmap + 8, c.streamHeight);
    const std::string path = dir.File("sized.avi");
    ASSERT_TRUE(WriteBytes(path, b));
    GRV_MEDIA_INFOR info{};
    // The probe succeeds even for sizes that cannot be decoded; the refusal comes from
    // GRV_InputParam below.
    ASSERT_EQ(Probe(path, &info), GRV_OK);
    ASSERT_EQ(info.videoCount, 1u);
    EXPECT_EQ(info.video[0].width, c.width);
    EXPECT_EQ(info.video[0].height, c.height);
    // Tested as a bit, so other bits of the field do not matter here.
    EXPECT_EQ((info.video[0].reserved1 & GRV_VIDEO_NOT_DECODED) == 0, c.decoded);
    GRV_INPUT_PARAM p{};
    p.path = path.c_str();
    p.end = 0xFFFFFFFF;
    GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GRV_InputParam(h, &p), c.decoded ? GRV_OK : GRV_ERR_FAILED);
    // Also called after a refused input, so its result is not checked.
    GRV_Stop(h);
    GRV_DestroyHandle(h);
  }
}

}  // namespace
