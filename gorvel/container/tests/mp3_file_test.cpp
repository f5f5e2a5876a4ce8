// The MPEG audio frame reader on the media set: frame by frame the packets
// that ffprobe lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/media_file.h"
#include "container/mp3_frame.h"
#include "container/tests/box_builders.h"

namespace {

using namespace gorvel;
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

}  // namespace
