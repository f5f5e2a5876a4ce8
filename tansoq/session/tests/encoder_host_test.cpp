// The encoder host: stream encoders by key, the flush to the video encoder of
// key 0, and coded frames passed through with their start codes widened.
#include <gtest/gtest.h>

#include <vector>

#include "session/encoder_host.h"

namespace {

struct Passed {
  TsqResult result;
  std::vector<uint8_t> bytes;
  uint32_t type;
};

Passed PassThrough(CEncoderHost* host, uint32_t kind, const std::vector<uint8_t>& frame) {
  TsqEncodeInput in{};
  in.kind = kind;
  Passed p{host->InputFrame(&in, frame.data(), static_cast<uint32_t>(frame.size())), {}, 0};
  if (p.result != TSQ_IE_OK) return p;
  TsqEncodeOutput out{};
  const uint8_t* data;
  uint32_t len;
  EXPECT_EQ(host->GetOutput(&out, &data, &len), TSQ_IE_OK);
  p.bytes.assign(data, data + len);
  p.type = out.frameType;
  EXPECT_EQ(host->GetOutput(&out, &data, &len), TSQ_IE_PROCESS);  // handed out once; no encoder
  return p;
}

TEST(EncoderHost, H264PassThroughWidensStartCodesUpToTheFirstSlice) {
  struct Case {
    std::vector<uint8_t> in, out;
    uint32_t type;
  } cases[] = {
      {{0, 0, 1, 0x65, 0x88, 0x80}, {0, 0, 0, 1, 0x65, 0x88, 0x80}, TSQ_FRAME_I},
      {{0, 0, 0, 1, 0x41, 0x9A, 0x11}, {0, 0, 0, 1, 0x41, 0x9A, 0x11}, TSQ_FRAME_P},
      {{0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x41, 0x9A, 0, 0, 1, 0x41},
       {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x41, 0x9A, 0, 0, 1, 0x41}, TSQ_FRAME_P},
      {{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88},
       {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88}, TSQ_FRAME_I},
  };
  CEncoderHost host;
  for (const Case& c : cases) {
    Passed p = PassThrough(&host, TSQ_VIDEO_H264, c.in);
    ASSERT_EQ(p.result, TSQ_IE_OK);
    EXPECT_EQ(p.bytes, c.out);
    EXPECT_EQ(p.type, c.type);
  }
  EXPECT_EQ(PassThrough(&host, TSQ_VIDEO_H264, {0, 0, 0, 1, 0x67, 0x42, 0, 0}).result, TSQ_IE_BAD_ARG);
  EXPECT_EQ(PassThrough(&host, TSQ_VIDEO_H264, {0, 0, 1, 0x65}).result, TSQ_IE_BAD_ARG);
}

TEST(EncoderHost, WideningNeverFailsForLackOfRoom) {
  CEncoderHost host;
  // A frame of exactly the buffer's new size, with a 3-byte start code.
  std::vector<uint8_t> big(2 << 20, 0x11);
  big[0] = 0;
  big[1] = 0;
  big[2] = 1;
  big[3] = 0x65;
  ASSERT_EQ(PassThrough(&host, TSQ_VIDEO_H264, big).result, TSQ_IE_OK);
  Passed p = PassThrough(&host, TSQ_VIDEO_H264, big);
  ASSERT_EQ(p.result, TSQ_IE_OK);
  ASSERT_EQ(p.bytes.size(), big.size() + 1);
  EXPECT_EQ(p.bytes[3], 1);
  EXPECT_EQ(p.bytes.back(), 0x11);
}

TEST(EncoderHost, CodedAudioAndOtherVideoPassThrough) {
  CEncoderHost host;
  Passed a = PassThrough(&host, TSQ_AUDIO_AAC, {0xFF, 0xF1, 0x50, 0x80, 1, 2});
  ASSERT_EQ(a.result, TSQ_IE_OK);
  EXPECT_EQ(a.type, TSQ_FRAME_AUDIO);
  EXPECT_EQ(a.bytes.size(), 6u);
  Passed m = PassThrough(&host, TSQ_VIDEO_MPEG2, {0, 0, 1, 0xB3, 1, 2, 3});
  ASSERT_EQ(m.result, TSQ_IE_OK);
  EXPECT_EQ(m.type, TSQ_FRAME_AUDIO);  // the host sets no type for it
  EXPECT_EQ(PassThrough(&host, 0x4242, {1, 2, 3}).result, TSQ_IE_BAD_ARG);
  TsqEncodeInput in{};
  EXPECT_EQ(host.InputFrame(nullptr, m.bytes.data(), 3), TSQ_IE_BAD_ARG);
  EXPECT_EQ(host.InputFrame(&in, nullptr, 3), TSQ_IE_BAD_ARG);
}

TEST(EncoderHost, EncodersByKeyAndTheFlush) {
  CEncoderHost host;
  for (uint32_t key = 0; key < 8; ++key) {
    EXPECT_NE(host.GetEncoder(key, key % 2 ? TSQ_STREAM_RAW_AUDIO : TSQ_STREAM_RAW_VIDEO, true), nullptr);
  }
  EXPECT_EQ(host.GetEncoder(8, TSQ_STREAM_RAW_VIDEO, true), nullptr);
  TsqEncodeInput in{};
  in.key = 8;
  in.kind = TSQ_STREAM_RAW_AUDIO;
  uint8_t pcm[64] = {};
  EXPECT_EQ(host.InputFrame(&in, pcm, sizeof pcm), TSQ_IE_NO_DECODER);
  EXPECT_EQ(host.GetEncoder(3, 0, false), host.GetEncoder(3, TSQ_STREAM_RAW_VIDEO, true));
  EXPECT_EQ(host.GetEncoder(9, 0x100, true), nullptr);

  // The flush goes to the video encoder of key 0, whatever in named.
  in.key = 5;
  in.kind = TSQ_STREAM_RAW_AUDIO;
  EXPECT_EQ(host.InputFrame(&in, nullptr, kTsqFlushLength), TSQ_IE_STREAM);  // never opened
  EXPECT_EQ(in.key, 0u);
  EXPECT_EQ(in.kind, TSQ_STREAM_RAW_VIDEO);
  EXPECT_EQ(host.FlushStream(1), TSQ_IE_STREAM);  // an audio encoder that holds nothing
  EXPECT_EQ(host.DestroyAll(), TSQ_IE_OK);
  EXPECT_EQ(host.FlushStream(1), TSQ_IE_NOT_READY);
  TsqEncodeOutput out{};
  out.key = 0;
  const uint8_t* data;
  uint32_t len;
  EXPECT_EQ(host.GetOutput(&out, &data, &len), TSQ_IE_PROCESS);
  EXPECT_EQ(host.GetOutput(nullptr, &data, &len), TSQ_IE_BAD_ARG);
}

}  // namespace
