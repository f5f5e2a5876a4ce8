// The file manager: container detection, opening through a source, and its
// refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "container/container_result.h"
#include "container/file_manager.h"
#include "container/tests/box_builders.h"
#include "container/tests/stream_builders.h"

namespace {

using namespace media;
using namespace container_test;

class FileManager : public ::testing::Test {
 protected:
  std::string Write(const Bytes& b, const std::string& name = "file.bin") {
    std::string path = dir_.File(name);
    WriteBytes(path, b);
    return path;
  }
  TempDir dir_;
  CFileManager manager_;
  SourceStreamInfo stream_;
};

// The manager answers media::Result; its flat calls answer the fixed codes.
TEST_F(FileManager, ArgumentsAndPathLength) {
  // The library's own limit of 1024 bytes.
  const std::string path1024 = "/tmp/" + std::string(1019, 'a');
  const std::string path1025 = path1024 + "b";
  struct Case {
    const char* what;
    const char* path;
    SourceStreamInfo* out;
    Result result;
    int code;
  };
  const Case cases[] = {
      {"null path", nullptr, &stream_, kErrIo, kCntIo},
      {"null receiver", "/tmp/x.mp4", nullptr, kErrIo, kCntIo},
      {"path over the limit", path1025.c_str(), &stream_, kErrRange, kCntRefused},
      {"accepted, then not found", path1024.c_str(), &stream_, kErrNotFound, kCntFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(manager_.Open(c.path, c.out), c.result) << c.what;
    EXPECT_EQ(FileMgr_Open(&manager_, c.path, c.out), c.code) << c.what;
  }
  EXPECT_EQ(manager_.GetKeyFrameList(nullptr, nullptr), kErrArgument);  // nothing open
  EXPECT_EQ(FileMgr_GetKeyFrameList(&manager_, nullptr, nullptr), kCntInvalid);
  EXPECT_EQ(FileMgr_Open(nullptr, "/tmp/x.mp4", &stream_), kCntNoObject);
  EXPECT_EQ(FileMgr_GetKeyFrameList(nullptr, nullptr, nullptr), kCntNoObject);
  EXPECT_EQ(FileMgr_Destroy(nullptr), 0);
}

TEST_F(FileManager, FilesItCannotOpen) {
  EXPECT_EQ(manager_.Open(Write(Bytes(39, 0)).c_str(), &stream_), kErrNotFound);  // shorter than a header
  // Containers the probe knows but no source of this library reads.
  for (const char* name : {"avi_h264_pcm.avi", "mp3_id3.mp3", "jpeg_baseline.jpg", "asf_wmv1_mp3.wmv"}) {
    EXPECT_EQ(manager_.Open(ContainerMedia(name).c_str(), &stream_), kErrNotFound) << name;
    EXPECT_EQ(manager_.GetKeyFrameList(nullptr, nullptr), kErrArgument) << name;
  }
}

TEST_F(FileManager, OpensRecordedStreams) {
  // Transport and program streams open through their sources; their key
  // frames come only from an index thread, which the manager never starts.
  struct Case {
    const char* name;
    uint32_t kind;
  };
  for (const Case& c : {Case{"ts_h264_aac.ts", 3}, Case{"ts_mpeg2_mp2.ts", 3}, Case{"ps_h264_mp2.mpg", 2},
                        Case{"ps_mpeg2_mp2.mpg", 2}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(manager_.Open(ContainerMedia(c.name).c_str(), &stream_), 0);
    EXPECT_EQ(manager_.ContainerKind(), c.kind);
    EXPECT_EQ(stream_.systemFormat, c.kind);
    EXPECT_EQ(stream_.width, 320u);
    EXPECT_EQ(stream_.height, 240u);
    int count = 0;
    EXPECT_EQ(manager_.GetKeyFrameList(nullptr, &count), kErrNotFound);
  }
  // ffmpeg's program streams carry no map; they open all the same.
  for (const char* name : {"ps_h264_mp2.mpg", "ps_mpeg2_mp2.mpg"}) {
    SCOPED_TRACE(name);
    const Bytes plain = WithoutLeadingMap(ReadBytes(ContainerMedia(name)));
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(manager_.Open(Write(plain).c_str(), &stream_), 0);
    EXPECT_EQ(stream_.systemFormat, 2u);
    EXPECT_EQ(stream_.width, 320u);
    EXPECT_EQ(stream_.height, 240u);
    EXPECT_EQ(stream_.audio[0]->sampleRate, 44100u);
  }
}

TEST_F(FileManager, MediaHeaderFurtherIntoTheFile) {
  // 100 bytes, then a media header followed by a group of the own block stream.
  Bytes header = OwnHeader(1, 0x100, 0x7110, 1, 16, 8000, 64000);
  Bytes file(100, 0x33);
  Append(file, header);
  Append(file, OwnGroup(0x1000, 0x1001, 352, 288, {{0x1003, Payload({0, 0, 0, 1}, 500)}}));
  ASSERT_EQ(manager_.DetectContainer(Write(file).c_str()), 0);
  EXPECT_EQ(manager_.ContainerKind(), 1u);
  EXPECT_EQ(std::memcmp(manager_.MediaHeader(), header.data(), header.size()), 0);

  // The same header followed by anything else is no header.
  Bytes loose(100, 0x33);
  Append(loose, header);
  loose.resize(4000, 0x44);
  EXPECT_EQ(manager_.DetectContainer(Write(loose).c_str()), kErrUnsupported);

  // A header at the start is taken as it stands, without probing the file.
  Bytes ps = OwnHeader(2, 0x100, 0, 0, 0, 0, 0);
  ps.resize(200, 0);
  ASSERT_EQ(manager_.DetectContainer(Write(ps).c_str()), 0);
  EXPECT_EQ(manager_.ContainerKind(), 2u);
}

TEST_F(FileManager, HeaderBytesInsideAnMp4FileAreNotTrusted) {
  // A free box right behind ftyp holds a media header that names a transport
  // stream; the file is still opened as MP4.
  Bytes b = ReadBytes(ContainerMedia("mp4_faststart.mp4"));
  ASSERT_GT(b.size(), 32u);
  Bytes box = {0, 0, 0, 56, 'f', 'r', 'e', 'e'};
  Append(box, OwnHeader(3, 0x100, 0x2001, 2, 16, 48000, 128000));
  box.resize(56, 0);
  b.insert(b.begin() + 32, box.begin(), box.end());
  std::string path = Write(b, "tagged.mp4");
  ASSERT_EQ(manager_.Open(path.c_str(), &stream_), 0);
  EXPECT_EQ(manager_.ContainerKind(), 5u);
  const uint8_t* built = manager_.MediaHeader();
  formats::OwnMediaHeader h;
  formats::ReadMediaHeader(built, &h);
  EXPECT_EQ(h.magic, formats::kMediaHeaderMagic);
  EXPECT_EQ(h.systemFormat, 5);
  EXPECT_EQ(h.videoCodec, 0x100);
  EXPECT_EQ(h.audioCodec, 0x2001);
  int count = 0;
  EXPECT_EQ(manager_.GetKeyFrameList(nullptr, &count), 0);
  EXPECT_EQ(count, 2);
}

TEST_F(FileManager, ReopenClosesTheFirstFile) {
  ASSERT_EQ(manager_.Open(ContainerMedia("mp4_two_video.mp4").c_str(), &stream_), 0);
  EXPECT_EQ(stream_.width, 320u);  // the enabled one of its two video tracks
  ASSERT_EQ(manager_.Open(ContainerMedia("mp4_faststart.mp4").c_str(), &stream_), 0);
  EXPECT_EQ(stream_.width, 160u);
  EXPECT_EQ(stream_.video[0]->lastFrame, 10u);
  // A failed open leaves nothing open.
  EXPECT_EQ(manager_.Open(ContainerMedia("mp3_id3.mp3").c_str(), &stream_), kErrNotFound);
  EXPECT_EQ(manager_.GetKeyFrameList(nullptr, nullptr), kErrArgument);
  EXPECT_EQ(manager_.ContainerKind(), 0u);
}

}  // namespace
