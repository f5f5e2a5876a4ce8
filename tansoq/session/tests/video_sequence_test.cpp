// The video decoder over H.264 streams whose sequence changes in the middle
// when no key frame says so: the decoder's own word (a new sequence) lays
// the wrapper's picture buffer out anew, and every picture is ffmpeg's.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "avc_file_decoder.h"
#include "session/decoder_host.h"
#include "studio_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A joined stream fed as a splitter that marks only its first unit as a key
// frame and describes every unit with the first part's size (it probed the
// stream once): the second part's IDR picture, with its own parameter sets,
// reaches the decoder as a P frame. Every picture leaves, in display order,
// the first part's before the second's, each as ffmpeg decodes the joined
// file, at its own size.
TEST(VideoDecoderSequences, NewSequenceWithoutAKeyFrame) {
  std::ifstream index(studio_test::MediaPath("tqavcq/index.txt"));
  int streams = 0;
  for (std::string line; std::getline(index, line);) {
    std::istringstream f(line);
    std::string name;
    uint16_t w[2], h[2];
    size_t n[2];
    if (!(f >> name >> w[0] >> h[0] >> n[0] >> w[1] >> h[1] >> n[1])) continue;
    SCOPED_TRACE(name);
    ++streams;
    const Bytes stream = studio_test::ReadBytes(studio_test::MediaPath("tqavcq/" + name + ".264"));
    const Bytes ref = studio_test::ReadBytes(studio_test::MediaPath("tqavcq/" + name + ".264.yuv"));
    const auto units = AvcFile_AccessUnits(stream.data(), stream.size());
    CDecoderHost host;
    ASSERT_EQ(host.SetParam(kTsqDecodeNormal, nullptr), TSQ_IE_OK);
    size_t pictures = 0, at = 0;
    auto take = [&] {
      TsqDecodeOutput out{};
      const uint8_t* data = nullptr;
      uint32_t length = 0;
      while (host.GetOutput(&out, &data, &length) == TSQ_IE_OK) {
        const int part = pictures < n[0] ? 0 : 1;
        ASSERT_EQ(out.video.width, w[part]) << "picture " << pictures;
        ASSERT_EQ(out.video.height, h[part]) << "picture " << pictures;
        // YV12 (V before U) against ffmpeg's I420.
        const size_t luma = size_t(w[part]) * h[part], chroma = luma / 4;
        ASSERT_LE(at + luma + 2 * chroma, ref.size());
        EXPECT_EQ(0, std::memcmp(data, ref.data() + at, luma)) << "picture " << pictures;
        EXPECT_EQ(0, std::memcmp(data + luma + chroma, ref.data() + at + luma, chroma)) << "picture " << pictures;
        EXPECT_EQ(0, std::memcmp(data + luma, ref.data() + at + luma + chroma, chroma)) << "picture " << pictures;
        at += luma + 2 * chroma;
        ++pictures;
      }
    };
    for (size_t i = 0; i < units.size(); ++i) {
      TsqDecodeInput in{};
      in.codec = TSQ_VIDEO_H264;
      in.timeStamp = static_cast<uint32_t>(40 * i);
      in.video.frameType = i == 0 ? TSQ_FRAME_I : TSQ_FRAME_P;
      in.video.frameRate = 25.0f;
      in.video.width = w[0];
      in.video.height = h[0];
      const TsqResult r = host.InputData(&in, stream.data() + units[i].first,
                                         static_cast<uint32_t>(units[i].second - units[i].first), false);
      EXPECT_TRUE(r == TSQ_IE_OK || r == TSQ_IE_NO_DECODER) << "unit " << i << ": " << r;
      take();
    }
    static const uint8_t kEndOfStream[4] = {0x00, 0x00, 0x01, 0x0B};
    TsqDecodeInput end{};
    end.codec = TSQ_VIDEO_H264;
    end.video.frameType = TSQ_FRAME_P;
    end.video.frameRate = 25.0f;
    end.video.width = w[0];
    end.video.height = h[0];
    host.InputData(&end, kEndOfStream, sizeof kEndOfStream, false);
    take();
    EXPECT_EQ(pictures, n[0] + n[1]);
    EXPECT_EQ(at, ref.size());
  }
  EXPECT_EQ(streams, 2);
}

}  // namespace
