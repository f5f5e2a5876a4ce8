// The MPEG audio frame reader on the media set: frame by frame the packets
// that ffprobe lists, and files with megabytes of other bytes around their
// frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container/media_file.h"
#include "container/mp3_frame.h"
#include "container/tests/box_builders.h"

namespace {

using namespace media;
using namespace container_test;

TEST(Mp3FrameReader, FramesMatchFfprobePackets) {
  for (const char* name : {"mp3_id3.mp3", "mp3_no_id3.mp3", "mp3_layer2.mp2", "mp3_mpeg2_22k.mp3"}) {
    SCOPED_TRACE(name);
    std::vector<uint32_t> expected;
    Json::Value packets = LoadJson(ContainerMedia(std::string(name) + ".packets.json"));
    for (const Json::Value& p : packets["packets"]) expected.push_back(std::stoul(p["size"].asString()));
    ASSERT_FALSE(expected.empty());

    CMediaFile file;
    ASSERT_TRUE(file.Open(ContainerMedia(name).c_str()));
    ASSERT_TRUE(file.Seek(Mp3_GetId3v2Size(file)));
    Mp3ReadState state{&file, 0, {}, 0};
    std::vector<uint8_t> buffer(4096);
    Mp3Frame* frame = nullptr;
    Mp3FrameRequest request{buffer.data(), static_cast<uint32_t>(buffer.size()), &frame};
    std::vector<uint32_t> sizes;
    bool first = true;
    while (Mp3_ReadNextFrame(&request, &state) == 0 && !state.endOfFile) {
      Mp3Header h;
      ASSERT_TRUE(ParseMp3Header(frame->data, &h));
      // The encoder's information frame carries no sound; ffprobe does not list it.
      bool info = first && IsMp3InfoFrame(frame->data, frame->length, h);
      if (!info) sizes.push_back(frame->length);
      first = false;
      ASSERT_LT(sizes.size(), 10000u);
    }
    EXPECT_EQ(sizes, expected);
  }
}

// Frame lengths from the file position to the end of the file, and the
// file's read calls for them.
struct FrameWalk {
  std::vector<uint32_t> lengths;
  uint64_t reads = 0;
};

FrameWalk WalkFrames(const std::string& path, bool afterTag) {
  FrameWalk walk;
  CMediaFile file;
  EXPECT_TRUE(file.Open(path.c_str()));
  if (afterTag) file.Seek(Mp3_GetId3v2Size(file));
  Mp3ReadState state{&file, 0, {}, 0};
  std::vector<uint8_t> buffer(8192);
  Mp3Frame* frame = nullptr;
  Mp3FrameRequest request{buffer.data(), static_cast<uint32_t>(buffer.size()), &frame};
  while (Mp3_ReadNextFrame(&request, &state) == 0 && !state.endOfFile) walk.lengths.push_back(frame->length);
  walk.reads = file.ReadCalls();
  return walk;
}

// Pseudo-random bytes: they hold stray sync words now and then, as real
// non-audio data does.
Bytes Junk(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    b[i] = static_cast<uint8_t>(seed >> 24);
  }
  return b;
}

// Megabytes of other bytes after the frames, or before and after the tag:
// the frames of the sound come out as from the plain file, and the search
// through the other bytes reads them a window at a time, not byte by byte.
TEST(Mp3FrameReader, OtherBytesAroundTheFramesAreSearchedInWindows) {
  const Bytes tagged = ReadBytes(ContainerMedia("mp3_id3.mp3"));
  ASSERT_GT(tagged.size(), 1000u);
  const size_t tag = 10 + (size_t{tagged[6] & 0x7Fu} << 21 | size_t{tagged[7] & 0x7Fu} << 14 |
                           size_t{tagged[8] & 0x7Fu} << 7 | (tagged[9] & 0x7Fu));
  const Bytes frames(tagged.begin() + tag, tagged.end());
  const Bytes junk = Junk(3u << 20, 7), lead = Junk(100000, 11);
  TempDir dir;
  const std::string plain = dir.File("plain.mp3");
  ASSERT_TRUE(WriteBytes(plain, frames));
  const FrameWalk clean = WalkFrames(plain, false);
  ASSERT_GT(clean.lengths.size(), 10u);

  const Bytes tagOnly(tagged.begin(), tagged.begin() + tag);
  const struct {
    const char* name;
    std::vector<const Bytes*> parts;
    bool afterTag;
  } cases[] = {
      {"junk after the frames", {&frames, &junk}, false},
      {"tag, junk, frames, junk", {&tagOnly, &lead, &frames, &junk}, true},
      {"junk before the tag", {&lead, &tagged, &junk}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file;
    for (const Bytes* p : c.parts) file.insert(file.end(), p->begin(), p->end());
    const std::string path = dir.File("junk.mp3");
    ASSERT_TRUE(WriteBytes(path, file));
    const FrameWalk walk = WalkFrames(path, c.afterTag);
    // The clean frames appear in order, as one run.
    auto at = std::search(walk.lengths.begin(), walk.lengths.end(), clean.lengths.begin(), clean.lengths.end());
    EXPECT_NE(at, walk.lengths.end());
    // Stray sync words cost a read each; a window costs one read per 4 KiB.
    const uint64_t bound = 2 * walk.lengths.size() + file.size() / 2048 + 16;
    EXPECT_LE(walk.reads, bound) << "frames " << walk.lengths.size();
  }
}

}  // namespace
