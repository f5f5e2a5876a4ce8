// The encoder's pieces on their own: the bit writer read back by the
// decoder's bit reader, the parameter checks and requests of the interface,
// the level choice, the rate control, and the caller's inputs left untouched.
#include <gtest/gtest.h>

#include <vector>

#include "avc/avc_bits.h"
#include "avcenc.h"
#include "avcenc/avcenc_internal.h"
#include "avcenc/tests/avcenc_test_util.h"
#include "studio_cpu.h"

namespace {

using namespace media;

struct Writer {
  std::vector<uint8_t> buf = std::vector<uint8_t>(256, 0xAA);
  AvcEncBitWriter w{};
  Writer() {
    w.ptr = buf.data();
    w.end = w.limit = buf.data() + buf.size();
    w.reserve = 4;
  }
  size_t size() const { return static_cast<size_t>(w.ptr - buf.data()); }
};

TEST(AvcEncBitsTest, CodesAndEndings) {
  {
    Writer t;
    AvcEnc_WriteUe(&t.w, 0);
    AvcEnc_WriteUe(&t.w, 3);
    AvcEnc_WriteSe(&t.w, 0);
    AvcEnc_WriteSe(&t.w, 1);
    AvcEnc_WriteSe(&t.w, -1);
    AvcEnc_WriteSe(&t.w, 2);
    AvcEnc_WriteSe(&t.w, -2);  // 1 00100 1 010 011 00100 00101 = 23 bits, then the stop bit
    AvcEnc_EndNal(&t.w);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t.buf[0], 0x92);  // 1001 0010
    EXPECT_EQ(t.buf[1], 0x99);  // 1001 1001
    EXPECT_EQ(t.buf[2], 0x0B);  // 0000 101, the stop bit
  }
  {
    Writer t;  // 32 bits pending, then a 32-bit field
    AvcEnc_PutBits(&t.w, 0x12345678u, 32);
    AvcEnc_PutBits(&t.w, 0x9ABCDEF0u, 32);
    AvcEnc_EndNal(&t.w);
    const uint8_t want[9] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x80};
    ASSERT_EQ(t.size(), 9u);
    EXPECT_EQ(0, memcmp(t.buf.data(), want, 9));
  }
  {
    Writer t;
    AvcEnc_PutBits(&t.w, 5, 3);
    AvcEnc_EndNal(&t.w);
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(t.buf[0], 0xB0);
  }
  {
    Writer t;
    AvcEnc_WriteUe(&t.w, 65534);
    EXPECT_EQ(t.w.bitCount, 31);
  }
}

// Payload bytes 00 00 01 become 00 00 03 01; 00 00 04 stays.
TEST(AvcEncBitsTest, EmulationPrevention) {
  Writer t;
  AvcEnc_BeginNal(&t.w, 1, 2);
  const uint8_t payload[] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
  for (uint8_t b : payload) AvcEnc_PutBits(&t.w, b, 8);
  AvcEnc_EndNal(&t.w);
  const uint32_t size = AvcEnc_FrameStartCode(&t.w);
  const uint8_t want[] = {0, 0, 0, 1, 0x41, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0x80};
  ASSERT_EQ(size, sizeof(want));
  EXPECT_EQ(0, memcmp(t.buf.data(), want, sizeof(want)));
}

TEST(AvcEncBitsTest, AlignWithOnes) {
  Writer t;
  AvcEnc_PutBits(&t.w, 2, 3);
  AvcEnc_AlignWithOnes(&t.w);
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.buf[0], 0x5F);
  EXPECT_EQ(t.w.bitCount, 0);
  AvcEnc_AlignWithOnes(&t.w);
  EXPECT_EQ(t.size(), 1u);
}

// Random fields, Exp-Golomb codes and zero runs written, framed and read back
// by the decoder's bit reader after its own emulation-byte removal.
TEST(AvcEncBitsTest, DecoderReadsItBack) {
  std::vector<uint8_t> buf(1 << 16);
  AvcEncBitWriter w{};
  w.ptr = buf.data();
  w.end = w.limit = buf.data() + buf.size();
  w.reserve = 4;
  AvcEnc_BeginNal(&w, 1, 2);
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  struct Item {
    int kind;  // 0 bits, 1 ue, 2 se
    int n;
    int64_t v;
  };
  std::vector<Item> items;
  for (int i = 0; i < 3000; ++i) {
    const uint32_t r = next();
    Item it{static_cast<int>(r % 3), 0, 0};
    if (it.kind == 0) {
      it.n = 1 + static_cast<int>((r >> 8) % 32);
      it.v = (r >> 3) % 5 == 0 ? 0 : (next() >> (32 - it.n));  // many zero fields
      AvcEnc_PutBits(&w, static_cast<uint32_t>(it.v), it.n);
    } else if (it.kind == 1) {
      it.v = next() % ((r >> 9) % 2 ? 65535u : 8u);
      AvcEnc_WriteUe(&w, static_cast<uint32_t>(it.v));
    } else {
      it.v = static_cast<int32_t>(next() % 65535u) - 32767;
      AvcEnc_WriteSe(&w, static_cast<int32_t>(it.v));
    }
    items.push_back(it);
  }
  AvcEnc_EndNal(&w);
  const uint32_t size = AvcEnc_FrameStartCode(&w);
  ASSERT_GT(size, 5u);
  std::vector<uint8_t> nal(buf.begin() + 5, buf.begin() + size);  // past the start code and header byte
  nal.resize(NalBits_RemoveEmulationBytes(nal.data(), nal.size()));
  nal.resize(nal.size() + 8, 0);
  NalBits b{};
  NalBits_Init(&b, nal.data(), static_cast<uint32_t>(nal.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    if (it.kind == 0)
      ASSERT_EQ(NalBits_ReadBits(&b, it.n), static_cast<uint32_t>(it.v)) << i;
    else if (it.kind == 1)
      ASSERT_EQ(NalBits_ReadUE(&b), static_cast<uint32_t>(it.v)) << i;
    else
      ASSERT_EQ(NalBits_ReadSE(&b), static_cast<int32_t>(it.v)) << i;
  }
  EXPECT_EQ(NalBits_ReadBit(&b), 1u);  // the stop bit
}

TEST(AvcEncInterfaceTest, ParameterChecks) {
  AvcEncSetup s{};
  s.memorySize = 77;
  EXPECT_EQ(AvcEnc_GetMemSize(&s), AVCENC_ERR_PARAM);
  EXPECT_EQ(s.memorySize, 77u);
  AvcEncParam p = avcenc_test::DefaultParam();
  s.param = &p;
  s.width = 176;
  s.height = 144;
  p.frameRate = 1.0f;
  EXPECT_EQ(AvcEnc_GetMemSize(&s), AVCENC_ERR_PARAM);
  EXPECT_EQ(s.memorySize, 0u);
  struct Case {
    const char* what;
    void (*change)(AvcEncParam*, AvcEncSetup*);
    int32_t want;
  };
  const Case cases[] = {
      {"valid", [](AvcEncParam*, AvcEncSetup*) {}, AVCENC_OK},
      {"width 1", [](AvcEncParam*, AvcEncSetup* x) { x->width = 1; }, AVCENC_OK},
      {"bit rate 0", [](AvcEncParam* q, AvcEncSetup*) { q->bitRate = 0; }, AVCENC_ERR_PARAM},
      {"minQp 0", [](AvcEncParam* q, AvcEncSetup*) { q->minQp = 0; }, AVCENC_ERR_PARAM},
      {"minQp 51", [](AvcEncParam* q, AvcEncSetup*) { q->minQp = 51; }, AVCENC_ERR_PARAM},
      {"height 0", [](AvcEncParam*, AvcEncSetup* x) { x->height = 0; }, AVCENC_ERR_PARAM},
      {"odd field height", [](AvcEncParam* q, AvcEncSetup* x) { q->fieldCoding = 1, x->height = 145; },
       AVCENC_ERR_PARAM},
      {"bFrames 1", [](AvcEncParam* q, AvcEncSetup*) { q->bFrames = 1; }, AVCENC_ERR_PARAM},
      {"bFrames 2", [](AvcEncParam* q, AvcEncSetup*) { q->bFrames = 2; }, AVCENC_ERR_PARAM},
      {"preset 7", [](AvcEncParam* q, AvcEncSetup*) { q->preset = 7; }, AVCENC_ERR_PARAM},
  };
  for (const Case& c : cases) {
    AvcEncParam q = avcenc_test::DefaultParam();
    AvcEncSetup x{};
    x.width = 176;
    x.height = 144;
    x.param = &q;
    c.change(&q, &x);
    EXPECT_EQ(AvcEnc_GetMemSize(&x), c.want) << c.what;
    if (c.want == AVCENC_OK) {
      std::vector<uint8_t> block(x.memorySize + 5);
      x.memory = block.data() + 5;
      AvcEncHandle h = nullptr;
      EXPECT_EQ(AvcEnc_Create(&x, &h), AVCENC_OK) << c.what;
      x.memorySize -= 2048;  // beyond the alignment slack
      EXPECT_EQ(AvcEnc_Create(&x, &h), AVCENC_ERR_MEMORY) << c.what;
    }
  }
}

// Requests outside the table and sets of more than one picture are refused
// with bytesWritten 0; the caller's planes and records are only read.
TEST(AvcEncInterfaceTest, RequestsAndUntouchedInputs) {
  AvcEncParam p = avcenc_test::DefaultParam();
  const AvcEncParam before = p;
  avcenc_test::Encoder enc(48, 32, p);
  ASSERT_TRUE(enc.ok());
  std::vector<uint8_t> pic(48 * 32 * 3 / 2);
  for (size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
  const std::vector<uint8_t> original = pic;
  std::vector<uint8_t> stream;
  AvcEncResult r;
  EXPECT_EQ(enc.Encode(pic.data(), 0x1002, &stream, &r), AVCENC_ERR_PARAM);
  EXPECT_EQ(r.pictureCount, 0u);
  EXPECT_EQ(enc.Encode(pic.data(), AVCENC_REQ_P2, &stream, &r), AVCENC_ERR_PARAM);
  EXPECT_EQ(r.pictureCount, 2u);
  EXPECT_TRUE(stream.empty());
  ASSERT_EQ(enc.Encode(pic.data(), AVCENC_REQ_IDR, &stream, &r), AVCENC_OK);
  EXPECT_EQ(r.pictureCount, 1u);
  EXPECT_EQ(r.nalCount[0], 4u);  // delimiter, SPS, PPS, slice
  uint32_t sum = 0;
  for (uint32_t i = 0; i < r.nalCount[0]; ++i) sum += r.nalSize[0][i];
  EXPECT_EQ(sum, r.totalBytes);
  EXPECT_EQ(r.totalBytes, stream.size());
  EXPECT_EQ(pic, original);
  EXPECT_EQ(0, memcmp(&p, &before, sizeof(p)));
  // A one-byte buffer: overflow, nothing reported written, a higher QP next.
  std::vector<uint8_t> none;
  EXPECT_EQ(enc.Encode(pic.data(), AVCENC_REQ_P, &none, &r, 1), AVCENC_OVERFLOW);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(pic, original);
}

TEST(AvcEncLevelTest, LevelFromTheLimits) {
  struct Case {
    uint32_t w, h, rate;
    float fps, buffer;
    int32_t level;
  };
  const Case cases[] = {
      {176, 144, 64000, 15.0f, 1.0f, 10},    {176, 144, 100000, 15.0f, 1.0f, 9},
      {352, 288, 1000000, 25.0f, 1.0f, 20},  {352, 288, 3000000, 25.0f, 1.0f, 21},
      {1920, 1080, 2000000, 30.0f, 8.0f, 40}, {1920, 1080, 30000000, 30.0f, 1.0f, 41},
      {1280, 720, 4000000, 60.0f, 2.0f, 32}, {720, 576, 4000000, 25.0f, 1.0f, 30},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AvcEnc_ChooseLevel(c.w, c.h, c.rate, c.fps, c.buffer), c.level) << c.w << "x" << c.h << " " << c.rate;
}

TEST(AvcEncRateControlTest, StartAndSteps) {
  AvcEncRateControl rc{};
  AvcEncParam p = avcenc_test::DefaultParam();
  p.bitRate = 2000000;
  p.frameRate = 30.0f;
  EXPECT_EQ(AvcEncRc_Init(&rc, &p, 1920, 1088), 18);
  EXPECT_EQ(rc.maxQp, 31);
  EXPECT_EQ(AvcEncRc_StartPicture(&rc, 0), 18);  // deviation 0: no step
  p.bitRate = 1000000;
  p.frameRate = 15.0f;
  AvcEncRateControl small{};
  EXPECT_EQ(AvcEncRc_Init(&small, &p, 176, 144), 6);
  EXPECT_EQ(small.maxQp, 38);
  // Fewer than five bytes per picture: the budget stays positive and the QP
  // within its bounds.
  p.bitRate = 8;
  p.frameRate = 60.0f;
  AvcEncRateControl tiny{};
  AvcEncRc_Init(&tiny, &p, 176, 144);
  for (int i = 0; i < 5; ++i) {
    const int32_t q = AvcEncRc_StartPicture(&tiny, i == 0 ? 0 : 1);
    EXPECT_GE(q, tiny.minQpBound);
    EXPECT_LE(q, tiny.maxQp);
    AvcEncRc_EndPicture(&tiny, 500, i == 0 ? 0 : 1);
  }
}

// The probe is the layer's one probe with its tier mask: a mask below SSE2
// refuses the encoder.
TEST(AvcEncCpuTest, ProbeFollowsTheTierMask) {
  EXPECT_NE(AvcEnc_ProbeCpu() & 4u, 0u);
  EXPECT_EQ(AvcEnc_ProbeCpu() & 8u, 0u);
  const uint32_t mask = StudioCpu_Mask();
  StudioCpu_SetMask(STUDIO_CPU_MMX | STUDIO_CPU_SSE);
  avcenc_test::Encoder enc(64, 64, avcenc_test::DefaultParam());
  EXPECT_EQ(enc.createResult(), AVCENC_ERR_CPU);
  StudioCpu_SetMask(mask);
  avcenc_test::Encoder again(64, 64, avcenc_test::DefaultParam());
  EXPECT_TRUE(again.ok());
}

}  // namespace
