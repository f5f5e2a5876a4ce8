// The encoder's pieces on their own: the bit writer read back by the
// decoder's bit reader, the parameter checks and requests of the interface,
// the level choice, the rate control, the caller's inputs left untouched, the
// kernel table of each tier, and the vector members of the motion kernels
// against the plain ones.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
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
      // Fields crop in units of four rows: 62 rows would show two more.
      {"field height 62", [](AvcEncParam* q, AvcEncSetup* x) { q->fieldCoding = 1, x->height = 62; },
       AVCENC_ERR_PARAM},
      {"field height 60", [](AvcEncParam* q, AvcEncSetup* x) { q->fieldCoding = 1, x->height = 60; }, AVCENC_OK},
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
  // A P picture: delimiter and slice; the input still untouched.
  ASSERT_EQ(enc.Encode(pic.data(), AVCENC_REQ_P, &none, &r), AVCENC_OK);
  EXPECT_EQ(r.nalCount[0], 2u);
  EXPECT_EQ(none[r.nalSize[0][0] + 4] & 0x1F, 1);
  EXPECT_EQ(pic, original);
  // A P request with nothing to predict from is coded as an IDR picture.
  avcenc_test::Encoder fresh(48, 32, p);
  ASSERT_TRUE(fresh.ok());
  std::vector<uint8_t> first;
  ASSERT_EQ(fresh.Encode(pic.data(), AVCENC_REQ_P, &first, &r), AVCENC_OK);
  ASSERT_EQ(r.nalCount[0], 4u);
  EXPECT_EQ(first[r.nalSize[0][0] + r.nalSize[0][1] + r.nalSize[0][2] + 4] & 0x1F, 5);
}

TEST(AvcEncLevelTest, LevelFromTheLimits) {
  struct Case {
    uint32_t w, h, rate;
    float fps;
    int32_t level;
    uint32_t refs = 1;
  };
  const Case cases[] = {
      // The level the macroblock count (and for small pictures the rates)
      // names.
      {176, 144, 64000, 15.0f, 10},    {176, 144, 100000, 15.0f, 9},   {352, 288, 1000000, 25.0f, 20},
      {352, 288, 800000, 25.0f, 20},   {352, 288, 512000, 25.0f, 13},  {352, 288, 300000, 5.0f, 12},
      {352, 288, 150000, 5.0f, 11},    {720, 576, 4000000, 25.0f, 30}, {720, 576, 1000000, 10.0f, 22},
      {1280, 720, 2048000, 25.0f, 31}, {1920, 1080, 3072000, 25.0f, 41}, {1920, 1080, 2000000, 30.0f, 41},
      {1920, 1080, 30000000, 30.0f, 41},
      // Raised where the stream needs more: its macroblock rate, its bit
      // rate (MaxBR), the reference frames it keeps (MaxDpbMbs).
      {1280, 720, 4000000, 60.0f, 32}, {352, 288, 3000000, 25.0f, 21}, {176, 144, 100000, 15.0f, 11, 5},
      {720, 576, 4000000, 25.0f, 30, 5}, {1920, 1088, 8000000, 25.0f, 41, 2}, {1920, 1088, 8000000, 25.0f, 50, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AvcEnc_ChooseLevel(c.w, c.h, c.rate, c.fps, c.refs), c.level)
        << c.w << "x" << c.h << " " << c.rate << " at " << c.fps << ", " << c.refs << " reference frames";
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

// A mask below SSE2 refuses the encoder; from SSE2 up each encoder takes the
// kernel table of the mask at its creation, and every tier gives the SSE2
// tier's stream and reconstruction byte for byte, with CAVLC and CABAC,
// frames and fields, at a low and a high rate (strong and weak filtering,
// many and few coefficients).
// The encoder's mask: MMX, SSE and SSE2 as the tier mask leaves them, and
// 3DNow! (bit value 8) whenever the processor reports it, under any mask.
TEST(AvcEncCpuTest, ProbeReportsTheFourExtensions) {
  struct SavedMask {
    uint32_t mask = StudioCpu_Mask();
    ~SavedMask() { StudioCpu_SetMask(mask); }
  } saved;
  const uint32_t has3dnow = (StudioCpu_Probed() & STUDIO_CPU_3DNOW) ? media::kAvcEncCpu3dnow : 0;
  for (const char* tier : {"plain", "mmx", "sse2", "avx2"}) {
    uint32_t mask = 0;
    ASSERT_EQ(StudioCpu_MaskFromName(tier, &mask), 1);
    StudioCpu_SetMask(mask);
    const uint32_t tiers = StudioCpu_Probed() & mask & (STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2);
    EXPECT_EQ(media::AvcEnc_ProbeCpu(), tiers | has3dnow) << tier;
  }
  StudioCpu_SetMask(STUDIO_CPU_ALL);
  EXPECT_EQ(media::AvcEnc_ProbeCpu() & 4u, 4u);  // every x86-64 processor has SSE2
}

TEST(AvcEncCpuTest, EveryTierCodesTheSameStream) {
  struct SavedMask {
    uint32_t mask = StudioCpu_Mask();
    ~SavedMask() { StudioCpu_SetMask(mask); }
  } saved;
  const uint32_t width = 72, height = 56;
  std::mt19937 rng(3);
  struct Case {
    uint32_t cabac, fieldCoding, bitRate;
  };
  for (const Case& k : {Case{0, 0, 20000}, Case{1, 0, 3000000}, Case{0, 1, 3000000}, Case{1, 1, 20000}}) {
    SCOPED_TRACE(testing::Message() << "cabac " << k.cabac << " fields " << k.fieldCoding << " rate " << k.bitRate);
    AvcEncParam param = avcenc_test::DefaultParam();
    param.cabac = k.cabac;
    param.fieldCoding = k.fieldCoding;
    param.bitRate = k.bitRate;
    param.rateMode = 1;
    param.preset = 6;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<uint8_t> firstStream, firstRecon;
    const AvcEncKernelTable* firstTable = nullptr;
    int tiers = 0;
    for (const char* tier : {"plain", "mmx", "sse", "sse2", "sse41", "avx2"}) {
      SCOPED_TRACE(tier);
      uint32_t mask = 0;
      ASSERT_EQ(StudioCpu_MaskFromName(tier, &mask), 1);
      if ((StudioCpu_Probed() & mask) != mask) continue;
      StudioCpu_SetMask(mask);
      avcenc_test::Encoder enc(width, height, param);
      if (!(mask & STUDIO_CPU_SSE2)) {
        EXPECT_EQ(enc.createResult(), AVCENC_ERR_CPU);
        continue;
      }
      ASSERT_TRUE(enc.ok()) << enc.createResult();
      const uint32_t W = enc.W(), H = enc.H();
      if (pictures.empty()) {
        // A texture moving by a few samples, with noise, and a flat block.
        for (int i = 0; i < 5; ++i) {
          std::vector<uint8_t> pic(W * H * 3 / 2);
          for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
              pic[y * W + x] = static_cast<uint8_t>(((x + 3 * i) * 7 ^ (y + i) * 5) + rng() % 24);
          for (uint32_t y = 16; y < 32; ++y) std::memset(&pic[y * W + 16], 200, 16);
          for (size_t j = W * H; j < pic.size(); ++j) pic[j] = static_cast<uint8_t>(100 + (j * 13 + i) % 50);
          pictures.push_back(pic);
        }
      }
      std::vector<uint8_t> stream, recon;
      for (size_t i = 0; i < pictures.size(); ++i) {
        AvcEncResult r;
        ASSERT_EQ(enc.Encode(pictures[i].data(), i == 0 ? AVCENC_REQ_IDR : AVCENC_REQ_P, &stream, &r), AVCENC_OK);
        const std::vector<uint8_t> pic = enc.Reconstruction();
        recon.insert(recon.end(), pic.begin(), pic.end());
      }
      const AvcEncKernelTable* table = enc.handle()->kernels;
      EXPECT_EQ(table, AvcEnc_KernelsFor(StudioCpu_Features()));
      if (!firstTable) {
        firstTable = table;
        firstStream = stream;
        firstRecon = recon;
        EXPECT_EQ(table->deblockPixels, AvcDeblock_FilterMacroblockPixels_Sse2);
      } else {
        EXPECT_NE(table, firstTable);
        EXPECT_EQ(stream, firstStream);
        EXPECT_EQ(recon, firstRecon);
      }
      ++tiers;
    }
    EXPECT_GE(tiers, 1);  // every x86-64 processor has SSE2
  }
}

// A padded reference plane (80 x 80, the block at (32, 32)) and output
// blocks with guard bytes on both sides.
struct KernelBench {
  static constexpr int kStride = 80;
  std::vector<uint8_t> plane = std::vector<uint8_t>(kStride * kStride);
  std::vector<uint8_t> src = std::vector<uint8_t>(256);
  const uint8_t* at(int dx = 0, int dy = 0) const { return plane.data() + (32 + dy) * kStride + 32 + dx; }
  void Fill(int pattern, std::mt19937* rng) {
    for (int i = 0; i < kStride * kStride; ++i) {
      const int x = i % kStride, y = i / kStride;
      plane[i] = pattern == 0 ? static_cast<uint8_t>((*rng)()) : pattern == 1 ? 0 : pattern == 2 ? 255
                 : static_cast<uint8_t>(((x / 3 + y / 2) & 1) ? 255 : 0);
    }
    for (auto& v : src) v = pattern == 1 ? 255 : static_cast<uint8_t>((*rng)());
  }
};

// Runs `write` into a guarded 256-byte block; the guards must stay intact.
template <typename F>
std::vector<uint8_t> Guarded(F write, size_t size = 256) {
  std::vector<uint8_t> buf(size + 64, 0xA5);
  write(buf.data() + 32);
  for (size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(buf[i], 0xA5) << "guard before the block";
    EXPECT_EQ(buf[32 + size + i], 0xA5) << "guard after the block";
  }
  return std::vector<uint8_t>(buf.begin() + 32, buf.begin() + 32 + static_cast<ptrdiff_t>(size));
}

// Every slot the SSE2 tier fills gives the plain member's result, on random
// samples, flat black and white and a hard 0/255 pattern.
TEST(AvcEncKernelTest, VectorMembersEqualPlainMembers) {
  AvcEncKernelTable plain{}, vec{};
  AvcEnc_FillMotionKernels(&plain, 0);
  AvcEnc_FillMotionKernels(&vec, STUDIO_CPU_SSE2);
  EXPECT_NE(plain.sad16, vec.sad16);
  EXPECT_NE(plain.mcLuma16, vec.mcLuma16);
  std::mt19937 rng(7);
  KernelBench b;
  const int s = KernelBench::kStride;
  for (int pattern = 0; pattern < 4; ++pattern) {
    SCOPED_TRACE(testing::Message() << "pattern " << pattern);
    b.Fill(pattern, &rng);
    for (int off = 0; off < 3; ++off) {
      const uint8_t* ref = b.at(off, -off);
      EXPECT_EQ(plain.sad16(b.src.data(), ref, s), vec.sad16(b.src.data(), ref, s));
      uint32_t p4[4], v4[4];
      plain.sad16x4(b.src.data(), ref, p4, s);
      vec.sad16x4(b.src.data(), ref, v4, s);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(p4[i], v4[i]) << "neighbour " << i;
      for (auto half : {&AvcEncKernelTable::halfH, &AvcEncKernelTable::halfV}) {
        std::vector<uint8_t> pa, pb, va, vb;
        pb = Guarded([&](uint8_t* o) { pa = Guarded([&](uint8_t* o2) { (plain.*half)(ref, o2, o, s); }); });
        vb = Guarded([&](uint8_t* o) { va = Guarded([&](uint8_t* o2) { (vec.*half)(ref, o2, o, s); }); });
        EXPECT_EQ(pa, va);
        EXPECT_EQ(pb, vb);
        EXPECT_EQ(plain.sad16Avg(b.src.data(), pa.data(), pb.data()), vec.sad16Avg(b.src.data(), pa.data(), pb.data()));
        EXPECT_EQ(Guarded([&](uint8_t* o) { plain.avg16(o, pa.data(), pb.data()); }),
                  Guarded([&](uint8_t* o) { vec.avg16(o, pa.data(), pb.data()); }));
      }
      EXPECT_EQ(Guarded([&](uint8_t* o) { plain.copy16(ref, o, s); }),
                Guarded([&](uint8_t* o) { vec.copy16(ref, o, s); }));
      // put16 into a plane of stride 24: the 8 bytes after each row stay.
      EXPECT_EQ(Guarded([&](uint8_t* o) { plain.put16(b.src.data(), o, 24); }, 16 * 24 - 8),
                Guarded([&](uint8_t* o) {
                  std::memset(o, 0xA5, 16 * 24 - 8);
                  vec.put16(b.src.data(), o, 24);
                }, 16 * 24 - 8));
      for (int mvy = -9; mvy <= 9; mvy += 3)
        for (int mvx = -8; mvx <= 8; ++mvx)
          EXPECT_EQ(Guarded([&](uint8_t* o) { plain.mcLuma16(o, ref, mvx, mvy, s); }),
                    Guarded([&](uint8_t* o) { vec.mcLuma16(o, ref, mvx, mvy, s); }))
              << "vector " << mvx << "," << mvy;
    }
  }
}

// Values the standard fixes: the largest SAD, flat half samples, the
// six-tap overshoot clipped at a 0/255 edge, quarter samples as the rounded
// average of two neighbours, and the chroma eighth-sample weights.
TEST(AvcEncKernelTest, KnownValues) {
  AvcEncKernelTable t{};
  AvcEnc_FillMotionKernels(&t, StudioCpu_Features());
  KernelBench b;
  std::mt19937 rng(1);
  b.Fill(1, &rng);  // plane 0, source 255
  EXPECT_EQ(t.sad16(b.src.data(), b.at(), KernelBench::kStride), 65280u);
  std::vector<uint8_t> l(256), r(256);
  std::fill(b.plane.begin(), b.plane.end(), 77);
  t.halfH(b.at(), l.data(), r.data(), KernelBench::kStride);
  EXPECT_EQ(l, std::vector<uint8_t>(256, 77));
  // A vertical edge: columns up to 31 + 8 are 0, the rest 255.
  for (int i = 0; i < KernelBench::kStride * KernelBench::kStride; ++i)
    b.plane[i] = (i % KernelBench::kStride) < 40 ? 0 : 255;
  t.halfH(b.at(), l.data(), r.data(), KernelBench::kStride);
  auto tap = [](int e, int f, int g, int h, int i, int j) {
    const int v = (e - 5 * f + 20 * g + 20 * h - 5 * i + j + 16) >> 5;
    return v < 0 ? 0 : v > 255 ? 255 : v;
  };
  auto p = [](int column) { return column < 40 ? 0 : 255; };
  for (int x = 0; x < 16; ++x)  // the right block: half samples at column 32 + x + 1/2
    EXPECT_EQ(r[x], tap(p(30 + x), p(31 + x), p(32 + x), p(33 + x), p(34 + x), p(35 + x))) << "column " << x;
  EXPECT_EQ(r[5], 8);    // taps 0, 0, 0, 0, 0, 255
  EXPECT_EQ(r[6], 0);    // 0, 0, 0, 0, 255, 255: -32 clipped
  EXPECT_EQ(r[8], 255);  // 0, 0, 255, 255, 255, 255: 287 clipped
  EXPECT_EQ(l[9], 255);  // the left block is the right one moved by a sample
  EXPECT_EQ(l[7], 0);
  // Vector (1, 1): (b + h + 1) >> 1, not the mean of four samples.
  for (auto& v : b.plane) v = static_cast<uint8_t>(rng());
  std::vector<uint8_t> mc(256), hl(256), hr(256), vu(256), vd(256);
  t.mcLuma16(mc.data(), b.at(), 1, 1, KernelBench::kStride);
  t.halfH(b.at(), hl.data(), hr.data(), KernelBench::kStride);
  t.halfV(b.at(), vu.data(), vd.data(), KernelBench::kStride);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(mc[i], (hr[i] + vd[i] + 1) >> 1) << i;
  // Chroma: (0, 0) copies; (3, 5) weighs the four samples as 8.4.2.2.2 says.
  std::vector<uint8_t> ch(64);
  t.mcChroma8(ch.data(), b.at(), 0, 0, KernelBench::kStride);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(ch[i], b.at()[(i / 8) * KernelBench::kStride + i % 8]);
  t.mcChroma8(ch.data(), b.at(), 8 + 3, -8 + 5, KernelBench::kStride);
  const uint8_t* c = b.at(1, -1);
  const int s = KernelBench::kStride;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint8_t* q = c + y * s + x;
      EXPECT_EQ(ch[8 * y + x], (5 * 3 * q[0] + 3 * 3 * q[1] + 5 * 5 * q[s] + 3 * 5 * q[s + 1] + 32) >> 6);
    }
}

}  // namespace
