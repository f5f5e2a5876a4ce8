// MP4 files from the media set, and variants of them rewritten by the test:
// 64-bit box sizes, boxes of no interest in front, damaged tables. The probe
// and the ISO source against ffprobe's facts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "media_result.h"
#include "container/file_manager.h"
#include "container/iso_source.h"
#include "container/media_info_probe.h"
#include "container/tests/box_builders.h"
#include "formats/media_codes.h"

namespace {

using namespace media;
using namespace container_test;

// The media information with the key-frame count of an MP4 file.
struct Probed : media::MediaInfo {
  // Stays 0 for containers other than MP4, because Probe asks for the count only when the first
  // step reports MP4.
  uint32_t keyFrames = 0;
};

// The probe's two steps as Gorvel's media call takes them: the media
// information, then for an MP4 file the key-frame count.
int Probe(const std::string& path, Probed* out) {
  *out = Probed();
  CMediaInfoProbe probe;
  // Failures of either step come back as the same kErrNotFound. A test that needs the code of one
  // step has to call CMediaInfoProbe itself.
  if (probe.GetMediaInfo(path.c_str(), out) != media::kOk) return media::kErrNotFound;
  if (out->container == formats::kContainerMp4) {
    int keyFrames = 0;
    // A count of zero is a failure here even if the call succeeds, so a successful Probe of an MP4
    // file means at least one key frame.
    if (probe.GetKeyFrameCount(path.c_str(), &keyFrames) != media::kOk || keyFrames == 0) return media::kErrNotFound;
    out->keyFrames = static_cast<uint32_t>(keyFrames);
  }
  return media::kOk;
}

// Compares field by field, so a mismatch names the stream slot. The loop runs over all
// kMediaInfoMaxStreams slots and not just the counted streams, so slots without a stream have to
// match as well.
void ExpectSameInfo(const Probed& a, const Probed& b) {
  auto video = [](const media::MediaVideoInfo& v) {
    return std::make_tuple(v.codec, v.width, v.height, v.frameRate, v.rotation, v.duration, v.frames);
  };
  auto audio = [](const media::MediaAudioInfo& x) {
    return std::make_tuple(x.codec, x.channels, x.bitsPerSample, x.sampleRate, x.bitRate, x.duration);
  };
  EXPECT_EQ(std::make_tuple(a.container, a.videoCount, a.audioCount, a.cutShort, a.keyFrames),
            std::make_tuple(b.container, b.videoCount, b.audioCount, b.cutShort, b.keyFrames));
  for (int i = 0; i < media::kMediaInfoMaxStreams; ++i) {
    EXPECT_EQ(video(a.video[i]), video(b.video[i])) << i;
    EXPECT_EQ(audio(a.audio[i]), audio(b.audio[i])) << i;
  }
}

// ffmpeg writes ftyp, an 8-byte free box, mdat, then moov.
struct Layout {
  BoxAt ftyp, free, mdat, moov;
};
// The positions hold only for the bytes as passed in. After an insertion in front of a box, its
// position has to be looked up again.
Layout LayoutOf(const Bytes& b) {
  return {FindBox(b, {"ftyp"}), FindBox(b, {"free"}), FindBox(b, {"mdat"}), FindBox(b, {"moov"})};
}

class Mp4File : public ::testing::Test {
 protected:
  void SetUp() override {
    original_ = ReadBytes(ContainerMedia("mp4_audio_first.mp4"));
    Layout l = LayoutOf(original_);
    // The tests rely on this layout: SixtyFourBitBoxSizes writes at the fixed offset 32, where the
    // free box starts and mdat follows 8 bytes later. With moov behind mdat, a moov that grows
    // does not move the media data that its chunk offsets point to.
    ASSERT_TRUE(l.free.pos == 32 && l.free.size == 8 && l.mdat.pos == 40 && l.moov.pos > l.mdat.pos);
    // The unchanged file is probed once as the baseline. If any of these assertions fails, the
    // test body does not run, so no variant is compared with an empty baseline.
    ASSERT_EQ(Probe(ContainerMedia("mp4_audio_first.mp4"), &expected_), media::kOk);
    ASSERT_GT(expected_.keyFrames, 1u);
  }

  // Each call uses the same file name in the test's own directory, so the path holds only the
  // variant written last.
  std::string Write(const Bytes& b) {
    std::string path = dir_.File("variant.mp4");
    WriteBytes(path, b);
    return path;
  }

  Bytes original_;
  Probed expected_;
  TempDir dir_;
};

TEST_F(Mp4File, SixtyFourBitBoxSizes) {
  Bytes b = original_;
  Layout l = LayoutOf(b);
  // mdat takes over the free box's bytes for its 16-byte header; its data stays put.
  Bytes mdat = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 0};
  // The 32-bit size of 1 says that a 64-bit size follows the type, in bytes 8 to 15; offset 12 is
  // its low half. The box now starts 8 bytes earlier and ends where it did: 1000 bytes at 40 would
  // become 1008 bytes at 32, both ending at 1040.
  PutBE32(mdat, 12, static_cast<uint32_t>(l.mdat.size + 8));
  // The 16 bytes cover exactly the free box and the old 8-byte mdat header. The file keeps its
  // length, so l.moov.pos is still right for the edit below.
  std::copy(mdat.begin(), mdat.end(), b.begin() + 32);
  // moov grows by the 8 bytes of its large size.
  Bytes moov = {0, 0, 0, 1, 'm', 'o', 'o', 'v', 0, 0, 0, 0, 0, 0, 0, 0};
  PutBE32(moov, 12, static_cast<uint32_t>(l.moov.size + 8));
  // The old 8-byte header is swapped for the 16-byte one, so the contents of moov move back by 8
  // bytes. The new size therefore counts 8 more than the old one.
  b.erase(b.begin() + l.moov.pos, b.begin() + l.moov.pos + 8);
  b.insert(b.begin() + l.moov.pos, moov.begin(), moov.end());
  Probed info;
  ASSERT_EQ(Probe(Write(b), &info), media::kOk);
  ExpectSameInfo(info, expected_);
}

TEST_F(Mp4File, BoxLargerThanFourGigabytesIsSkippedWhole) {
  // ftyp, a sparse mdat of 4 GiB + 4 KiB in its 64-bit form, then moov.
  Layout l = LayoutOf(original_);
  Bytes head(original_.begin(), original_.begin() + l.ftyp.size);
  // The size is just over 32 bits on purpose: its low half alone is 4096, so a reader that dropped
  // the high half would look for the next box inside mdat. In the header below, the high word is 1
  // and the low word 0x1000.
  const uint64_t mdatSize = (1ull << 32) + 4096;
  Bytes mdat = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 1, 0, 0, 0x10, 0x00};
  Append(head, mdat);
  std::string path = Write(head);
  // A box size includes its header, so the 16 bytes already written count towards mdatSize, and
  // the file now ends exactly where mdat does.
  std::filesystem::resize_file(path, l.ftyp.size + mdatSize);
  {
    // Append mode puts moov right behind the stretched mdat. Opening without it would truncate the
    // file and lose the boxes in front.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(original_.data() + l.moov.pos), static_cast<std::streamsize>(l.moov.size));
  }
  Probed info;
  ASSERT_EQ(Probe(path, &info), media::kOk);
  ExpectSameInfo(info, expected_);
}

TEST_F(Mp4File, BoxesOfNoInterestAreSkipped) {
  Bytes b = original_;
  // An object descriptor box first in moov, user data first in the first trak.
  Bytes iods = {0, 0, 0, 0x18, 'i', 'o', 'd', 's', 0, 0, 0, 0, 0x10, 0x80, 0x80, 0x80, 0x07,
                0x00, 0x4F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Position plus 8 is just past the box header, in front of the first child, so the reader meets
  // the unknown box before the ones it needs.
  InsertIntoBox(b, {"moov"}, FindBox(b, {"moov"}).pos + 8, iods);
  Bytes udta = {0, 0, 0, 0x0C, 'u', 'd', 't', 'a', 0, 0, 0, 0};
  // The trak is looked up afresh because the 24 bytes of iods have moved it.
  InsertIntoBox(b, {"moov", "trak"}, FindBox(b, {"moov", "trak"}).pos + 8, udta);
  Probed info;
  ASSERT_EQ(Probe(Write(b), &info), media::kOk);
  ExpectSameInfo(info, expected_);
}


TEST_F(Mp4File, EmptySyncSampleTableMeansNoKeyFrames) {
  Bytes b = original_;
  size_t stss = VideoSyncTable(b);
  ASSERT_NE(stss, std::string::npos);
  // The entry count follows the 8-byte header and 4 bytes of version and flags, hence offset 12.
  // The box keeps its size and its old entries; only the count says that there are none.
  PutBE32(b, stss + 12, 0);
  std::string path = Write(b);
  Probed info;
  EXPECT_EQ(Probe(path, &info), media::kErrNotFound);
  EXPECT_EQ(CMediaInfoProbe().GetMediaInfo(path.c_str(), &info), media::kOk);  // the media information alone succeeds
  int count = -1;
  // The direct call shows the step's own code, kErrIo, which Probe reported above as kErrNotFound.
  EXPECT_EQ(CMediaInfoProbe().GetKeyFrameCount(path.c_str(), &count), media::kErrIo);
}

TEST_F(Mp4File, DamagedTablesAreRefused) {
  struct Edit {
    const char* what;
    std::vector<std::string> box;
    size_t offset;  // into the box
    uint32_t value;
  };
  // Offsets count from the start of the box, header included. Offset 0 is the box size itself; in
  // stsz the sample count at 16 follows version, flags and the common sample size; in stsd 16 is
  // the size of the first entry. Each edit overwrites one 32-bit field and moves nothing, so the
  // rest of the file stays as it was.
  const Edit edits[] = {
      {"sample-size count beyond its box", {"moov", "trak", "mdia", "minf", "stbl", "stsz"}, 16, 0x40000000},
      {"chunk-offset count beyond its box", {"moov", "trak", "mdia", "minf", "stbl", "stco"}, 12, 0xFFFFFFFF},
      {"sample entry larger than its box", {"moov", "trak", "mdia", "minf", "stbl", "stsd"}, 16, 0x10000},
      {"track larger than the movie", {"moov", "trak"}, 0, 0x00FFFFFF},
      {"media header shorter than its fields", {"moov", "trak", "mdia", "mdhd"}, 0, 12},
      {"moov larger than the file", {"moov"}, 0, 0x7FFFFFFF},
      {"box smaller than its header", {"moov", "trak", "mdia"}, 0, 4},
  };
  std::vector<Bytes> damaged;
  for (const Edit& e : edits) {
    Bytes b = original_;
    BoxAt box = FindBox(b, e.box);
    ASSERT_NE(box.pos, std::string::npos) << e.what;
    PutBE32(b, box.pos + e.offset, e.value);
    damaged.push_back(b);
  }
  Bytes hugeSyncTable = original_;  // a sync-sample count beyond its box
  // Kept out of the table because the sync table is found by VideoSyncTable and not by a box path.
  // Zero entries leave the media information readable, as tested above, but a count that overruns
  // the box must fail the whole file.
  PutBE32(hugeSyncTable, VideoSyncTable(hugeSyncTable) + 12, 0x7FFFFFFF);
  damaged.push_back(hugeSyncTable);
  for (const Bytes& b : damaged) {
    // The trace shows an index: 0 to 6 are the edits in the order of the table, 7 is the
    // sync-sample count.
    SCOPED_TRACE(&b - damaged.data());
    std::string path = Write(b);
    Probed info;
    EXPECT_EQ(Probe(path, &info), media::kErrNotFound);
    CISOSource source;
    ASSERT_EQ(source.Init(), 0);
    SourceStreamInfo stream;
    // The source has to refuse the same bytes as the probe but with its own code, kErrUnsupported
    // where Probe gives kErrNotFound.
    EXPECT_EQ(source.Open(path.c_str(), &stream, 0, 0), kErrUnsupported);
  }
}

TEST_F(Mp4File, MovieDurationInMilliseconds) {
  Bytes b = original_;
  BoxAt mvhd = FindBox(b, {"moov", "mvhd"});
  // Offsets 20 and 24 are those of a version 0 mvhd with its 32-bit times. With 1000 units to the
  // second, the duration written below reads directly as milliseconds.
  ASSERT_EQ(GetBE32(b, mvhd.pos + 20), 1000u);  // timescale
  PutBE32(b, mvhd.pos + 24, 10900);             // a 10.9-second movie
  CISOSource source;
  ASSERT_EQ(source.Init(), 0);
  SourceStreamInfo stream;
  ASSERT_EQ(source.Open(Write(b).c_str(), &stream, 0, 0), 0);
  // The fraction of a second must survive: dividing 10900 by 1000 in whole numbers before scaling
  // would give 10000.
  EXPECT_EQ(stream.video[0]->endMs, 10900u);
}

TEST_F(Mp4File, MovieBoxOverTheMemoryCapIsRefused) {
  // ftyp, then a moov box of 300 MB (sparse): refused before it is read.
  Layout l = LayoutOf(original_);
  Bytes head(original_.begin(), original_.begin() + l.ftyp.size);
  Bytes moov = {0x12, 0xC0, 0x00, 0x00, 'm', 'o', 'o', 'v'};
  Append(head, moov);
  std::string path = Write(head);
  // The file is stretched to the full declared size, 0x12C00000 bytes including the header.
  // Otherwise the box would be larger than the file, which is refused for that reason alone, and
  // the cap would not be tested.
  std::filesystem::resize_file(path, l.ftyp.size + 0x12C00000ull);
  CISOSource source;
  ASSERT_EQ(source.Init(), 0);
  SourceStreamInfo stream;
  EXPECT_EQ(source.Open(path.c_str(), &stream, 0, 0), kErrUnsupported);
}

// ---------------------------------------------------------------------------
// The ISO source through the file manager, against ffprobe.

struct StreamFacts {
  Json::Value format, video, audio;
  std::vector<uint32_t> keyFrames;  // sample numbers from 1
};

StreamFacts FactsOf(const std::string& name) {
  StreamFacts f;
  Json::Value probe = LoadJson(ContainerMedia(name + ".json"));
  f.format = probe["format"];
  for (const Json::Value& s : probe["streams"]) {
    // The first video stream: of two, the enabled track (players show it).
    if (s["codec_type"].asString() == "video" && f.video.isNull()) f.video = s;
    if (s["codec_type"].asString() == "audio" && f.audio.isNull()) f.audio = s;
  }
  // Counts the packets of the chosen video stream only, starting at 1. Key flags on its first and
  // eleventh packets give {1, 11}, however many sound packets lie between them.
  uint32_t sample = 0;
  Json::Value packets = LoadJson(ContainerMedia(name + ".packets.json"));
  for (const Json::Value& p : packets["packets"]) {
    // This has to come before the increment, or packets of other streams would shift the sample
    // numbers. Without a video stream every packet is skipped and keyFrames stays empty.
    if (f.video.isNull() || p["stream_index"].asInt() != f.video["index"].asInt()) continue;
    ++sample;
    if (p["flags"].asString().find('K') != std::string::npos) f.keyFrames.push_back(sample);
  }
  return f;
}

// Goes through text because ffprobe writes numbers such as nb_frames and sample_rate as JSON
// strings. A fraction is cut off, not rounded.
uint32_t Num(const Json::Value& v) { return static_cast<uint32_t>(std::stod(v.asString())); }

TEST(IsoSource, StreamsAndKeyFramesMatchFfprobe) {
  const char* const files[] = {"mp4_audio_first.mp4", "mp4_two_video.mp4", "mp4_text_timecode.mp4",
                               "mp4_mdhd_v1.mp4",     "mp4_intra_h264.mp4", "mp4_mjpeg.mp4",
                               "mp4_mpeg4.mp4",       "mp4_2997.mp4",       "mp4_faststart.mp4"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    StreamFacts f = FactsOf(name);
    CFileManager* manager = nullptr;
    ASSERT_EQ(FileMgr_Create(&manager), 0);
    SourceStreamInfo stream;
    ASSERT_EQ(FileMgr_Open(manager, ContainerMedia(name).c_str(), &stream), 0);
    EXPECT_EQ(manager->ContainerKind(), 5u);
    EXPECT_EQ(stream.one, 1u);
    EXPECT_EQ(stream.systemFormat, 5u);
    EXPECT_EQ(stream.width, f.video["width"].asUInt());
    EXPECT_EQ(stream.height, f.video["height"].asUInt());
    const SourceVideoEntry& v = *stream.video[0];
    EXPECT_EQ(v.firstFrame, 1u);
    // Frames are numbered from 1, so the last number equals the count of pictures: 50 pictures are
    // frames 1 to 50.
    EXPECT_EQ(v.lastFrame, Num(f.video["nb_frames"]));
    // ffprobe gives the duration as seconds with a fraction, while endMs is whole milliseconds;
    // the tolerance of 1 takes up the rounding.
    EXPECT_NEAR(v.endMs, std::stod(f.format["duration"].asString()) * 1000, 1.0);
    if (!f.audio.isNull()) {
      EXPECT_EQ(stream.audio[0]->codec, 0x2001u);
      EXPECT_EQ(stream.audio[0]->channels, f.audio["channels"].asUInt());
      EXPECT_EQ(stream.audio[0]->sampleRate, Num(f.audio["sample_rate"]));
    }
    KeyFrameEntry first;
    int count = 0;
    ASSERT_EQ(FileMgr_GetKeyFrameList(manager, &first, &count), 0);
    std::vector<uint32_t> frames;
    // The caller's own entry is the head of the chain, so the walk starts at its address and
    // follows next to null. The reported count is checked separately below, since the chain and
    // the count could disagree.
    for (const KeyFrameEntry* e = &first; e; e = e->next) frames.push_back(e->frame);
    EXPECT_EQ(frames, f.keyFrames);
    EXPECT_EQ(count, static_cast<int>(f.keyFrames.size()));
    FileMgr_Destroy(manager);
  }
}

TEST(IsoSource, SoundOnlyMovie) {
  std::string path = ContainerMedia("mp4_sound_only.mp4");
  CISOSource source;
  ASSERT_EQ(source.Init(), 0);
  SourceStreamInfo stream;
  ASSERT_EQ(source.Open(path.c_str(), &stream, 0, 0), 0);
  // The video entry can be read even when the movie has no picture track; codec 0 and last frame 0
  // are how a caller recognises that.
  EXPECT_EQ(stream.video[0]->codec, 0u);
  EXPECT_EQ(stream.video[0]->lastFrame, 0u);
  EXPECT_EQ(stream.audio[0]->codec, 0x2001u);
  int count = 0;
  EXPECT_EQ(source.GetKeyFrameList(nullptr, &count), kErrNotFound);

  // The probe describes it; the media call refuses an MP4 file without key frames.
  Probed info;
  ASSERT_EQ(CMediaInfoProbe().GetMediaInfo(path.c_str(), &info), media::kOk);
  EXPECT_EQ(info.container, 5u);
  EXPECT_EQ(info.videoCount, 0u);
  EXPECT_EQ(info.audio[0].channels, 1);
  EXPECT_EQ(info.audio[0].sampleRate, 44100u);
  EXPECT_EQ(Probe(path, &info), media::kErrNotFound);
}

TEST(IsoSource, ArgumentsAndState) {
  CISOSource source;
  SourceStreamInfo stream;
  // Null arguments answer kErrIo, here even before Init. A missing file and a file of another kind
  // both answer kErrUnsupported below, so the code does not tell those two apart.
  EXPECT_EQ(source.Open(nullptr, &stream, 0, 0), kErrIo);
  EXPECT_EQ(source.Open(ContainerMedia("mp4_faststart.mp4").c_str(), nullptr, 0, 0), kErrIo);
  ASSERT_EQ(source.Init(), 0);
  EXPECT_EQ(source.Open("/nonexistent/file.mp4", &stream, 0, 0), kErrUnsupported);
  EXPECT_EQ(source.Open(ContainerMedia("mp3_id3.mp3").c_str(), &stream, 0, 0), kErrUnsupported);
  KeyFrameEntry first;
  int count = 0;
  // None of the failed opens left a key-frame list behind, so there is nothing to find yet.
  EXPECT_EQ(source.GetKeyFrameList(&first, &count), kErrNotFound);
  // Opened again on another file, the source describes that one alone.
  ASSERT_EQ(source.Open(ContainerMedia("mp4_two_video.mp4").c_str(), &stream, 0, 0), 0);
  ASSERT_EQ(source.GetKeyFrameList(&first, &count), 0);
  EXPECT_EQ(count, 5);  // of the enabled first track: 50 pictures, a key picture every 10
  ASSERT_EQ(source.Open(ContainerMedia("mp4_faststart.mp4").c_str(), &stream, 0, 0), 0);
  ASSERT_EQ(source.GetKeyFrameList(&first, &count), 0);
  // The count is 2 and not 7, so the five key frames of the file opened before are gone.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(stream.video[0]->lastFrame, 10u);
}

// How many of the process's open files are the file at path.
int OpenCopies(const std::string& path) {
  // The links under /proc/self/fd hold resolved absolute paths, so the wanted path is resolved the
  // same way before comparing. canonical throws if the file does not exist.
  const std::filesystem::path wanted = std::filesystem::canonical(path);
  int n = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    // With an error code, a descriptor whose link cannot be read is passed over and does not end
    // the test with an exception. Links of pipes and sockets are not paths of files and simply do
    // not match.
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), error);
    if (!error && target == wanted) ++n;
  }
  return n;
}

// Close lets go of the file and keeps what Open found; what an MP4 source
// does not serve (indexing, chunk reading, positioning) and the MP4
// demultiplexer's data and frame calls answer kErrUnsupported and write
// nothing.
TEST(IsoSource, CloseLetsGoOfTheFileAndUnservedCallsAreRefused) {
  const std::string path = ContainerMedia("mp4_faststart.mp4");
  CISOSource source;
  SourceStreamInfo stream;
  ASSERT_EQ(source.Init(), 0);
  ASSERT_EQ(source.Open(path.c_str(), &stream, 0, 0), 0);
  EXPECT_EQ(OpenCopies(path), 1);
  EXPECT_EQ(source.Close(), 0);
  EXPECT_EQ(OpenCopies(path), 0);
  KeyFrameEntry first;
  int count = 0;
  ASSERT_EQ(source.GetKeyFrameList(&first, &count), 0);
  EXPECT_EQ(count, 2);

  KeyFrameEntry entry;
  // A pattern other than zero makes a call that merely clears the entry show up in the comparison
  // below. The -1 values that follow do the same for the number outputs.
  std::memset(&entry, 0xA5, sizeof entry);
  const KeyFrameEntry untouched = entry;
  float percent = -1;
  int a = -1, b = -1, c = -1, d = -1;
  KeyFrameTime when{};
  // The lambdas capture by reference and share the same outputs, so one check after the loop
  // covers all the calls. int64_t gives the different calls one common result type.
  const std::vector<std::pair<const char*, std::function<int64_t()>>> refused = {
      {"StartIndexing", [&] { return source.StartIndexing(nullptr, nullptr, 0); }},
      {"SetIndexOption", [&] { return source.SetIndexOption(1, 2, 3); }},
      {"Locate", [&] { return source.Locate(1, &when, 0, 1, 0, 0, &entry); }},
      {"ReadNextChunk", [&] { return source.ReadNextChunk(); }},
      {"SeekToKeyFrame", [&] { return source.SeekToKeyFrame(0, &entry); }},
      {"GetIndexProgress", [&] { return source.GetIndexProgress(&percent); }},
      {"GetReadProgress", [&] { return source.GetReadProgress(&percent); }},
      {"Seek", [&] { return source.Seek(0, 0, 0); }},
      {"GetIndexState", [&] { return source.GetIndexState(&a, &b, &c, &d); }},
  };
  for (const auto& call : refused) EXPECT_EQ(call.second(), kErrUnsupported) << call.first;
  EXPECT_EQ(std::memcmp(&entry, &untouched, sizeof entry), 0);
  EXPECT_EQ(percent, -1);
  // Four values still at -1 add up to -4.
  EXPECT_EQ(a + b + c + d, -4);
  // Not in the table above because a null header is answered with kErrIo, as an argument error,
  // and not with kErrUnsupported.
  EXPECT_EQ(source.SetMediaHeader(nullptr), kErrIo);

  CISODemux demux;
  const uint8_t data[4] = {0, 0, 1, 0xE0};
  ASSERT_EQ(demux.Init(), 0);
  EXPECT_EQ(demux.SetMediaHeader(nullptr), kErrIo);
  // The data pointer and size are valid, so the refusal is about the call itself and not its
  // arguments.
  EXPECT_EQ(demux.InputData(data, sizeof data), kErrUnsupported);
  EXPECT_EQ(demux.GetFrame(nullptr), kErrUnsupported);
}

}  // namespace
