// The MPEG-2 decoder's interface, field pairing and kernels, over small
// hand-made streams.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dsp/idct.h"
#include "mpeg2/mpeg2_internal.h"
#include "mpeg2/tests/mpeg2_test_util.h"

namespace {

using mpeg2_test::Decoder;

class BitWriter {
 public:
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc_ = acc_ << 1 | ((value >> i) & 1);
      if (++bits_ == 8) {
        bytes_.push_back(static_cast<uint8_t>(acc_));
        acc_ = 0;
        bits_ = 0;
      }
    }
  }
  void Bits(const char* s) {
    for (; *s; ++s) {
      if (*s != ' ') Put(*s == '1', 1);
    }
  }
  void StartCode(uint8_t code) {
    Align();
    Put(0x000001, 24);
    Put(code, 8);
  }
  void Align() {
    while (bits_) Put(0, 1);
  }
  std::vector<uint8_t> Take() {
    Align();
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t acc_ = 0;
  int bits_ = 0;
};

void SequenceHeaders(BitWriter& w, int width, int height) {
  w.StartCode(0xB3);
  w.Put(width, 12);
  w.Put(height, 12);
  w.Put(1, 4);
  w.Put(3, 4);
  w.Put(0x3FFFF, 18);
  w.Put(1, 1);
  w.Put(0, 10);
  w.Put(0, 3);  // constrained_parameters_flag, no matrices
  w.StartCode(0xB5);
  w.Put(1, 4);
  w.Put(0x48, 8);
  w.Put(0, 1);
  w.Put(1, 2);  // 4:2:0
  w.Put(0, 4);
  w.Put(0, 12);
  w.Put(1, 1);
  w.Put(0, 8);
  w.Put(1, 1);
  w.Put(0, 7);
}

// One I picture with picture_structure 'structure' whose every luma sample
// is 128 + level and every chroma sample 128: per macroblock row one slice,
// the first block's DC differential giving level, all else DC-only.
void IntraPicture(BitWriter& w, int structure, int level, int mbWidth, int mbRows, int fcode = 15) {
  w.StartCode(0x00);
  w.Put(0, 10);
  w.Put(1, 3);
  w.Put(0xFFFF, 16);
  w.Put(0, 1);
  w.StartCode(0xB5);
  w.Put(8, 4);
  for (int i = 0; i < 4; ++i) w.Put(fcode, 4);
  w.Put(3, 2);  // 11-bit DC: the DC value is the level times 8 in the transform's units
  w.Put(structure, 2);
  w.Put(1, 1);
  w.Put(structure == 3 ? 1 : 0, 1);
  w.Put(0, 8);
  for (int row = 0; row < mbRows; ++row) {
    w.StartCode(static_cast<uint8_t>(row + 1));
    w.Put(8, 5);
    w.Put(0, 1);
    for (int mb = 0; mb < mbWidth; ++mb) {
      w.Bits("1 1");  // address increment 1, intra
      for (int b = 0; b < 6; ++b) {
        if (b == 0 && mb == 0 && level) {
          // Differential 8 x level, sized by its magnitude.
          static const char* const kSizeCodes[] = {"100", "00", "01", "101", "110", "1110", "11110", "111110"};
          const int v = 8 * level, m = v < 0 ? -v : v;
          int size = 0;
          while ((1 << size) <= m) ++size;
          w.Bits(kSizeCodes[size]);
          w.Put(v > 0 ? v : v + (1 << size) - 1, size);
        } else {
          w.Bits(b < 4 ? "100" : "00");
        }
        w.Bits("10");  // end of block
      }
    }
  }
}

// A P field picture whose macroblocks are predicted without residual with
// zero vectors from the field that selects[mb] names.
std::vector<uint8_t> PField(int structure, const std::vector<int>& selects, int mbRows) {
  BitWriter w;
  w.StartCode(0x00);
  w.Put(0, 10);
  w.Put(2, 3);
  w.Put(0xFFFF, 16);
  w.Put(0, 4);  // full_pel_forward_vector, forward_f_code
  w.Put(0, 1);
  w.StartCode(0xB5);
  w.Put(8, 4);
  w.Put(0x2222, 16);  // f_code 2 everywhere
  w.Put(0, 2);
  w.Put(structure, 2);
  w.Put(1, 1);
  w.Put(0, 9);
  for (int row = 0; row < mbRows; ++row) {
    w.StartCode(static_cast<uint8_t>(row + 1));
    w.Put(8, 5);
    w.Put(0, 1);
    for (int sel : selects) {
      w.Bits("1 001 01");  // increment 1, forward without residual, field prediction
      w.Put(sel, 1);
      w.Bits("1 1");  // motion codes 0
    }
  }
  w.StartCode(0xB2);
  return w.Take();
}

// A P frame picture whose every macroblock is dual-prime predicted with a
// zero vector and zero differential, without residual (top field first).
std::vector<uint8_t> PFrameDualPrime(int mbWidth, int mbRows) {
  BitWriter w;
  w.StartCode(0x00);
  w.Put(0, 10);
  w.Put(2, 3);
  w.Put(0xFFFF, 16);
  w.Put(0, 4);
  w.Put(0, 1);
  w.StartCode(0xB5);
  w.Put(8, 4);
  w.Put(0x2222, 16);
  w.Put(0, 2);
  w.Put(3, 2);
  w.Put(1, 1);  // top_field_first
  w.Put(0, 1);  // frame_pred_frame_dct 0: motion types are read
  w.Put(0, 8);
  for (int row = 0; row < mbRows; ++row) {
    w.StartCode(static_cast<uint8_t>(row + 1));
    w.Put(8, 5);
    w.Put(0, 1);
    for (int mb = 0; mb < mbWidth; ++mb) w.Bits("1 001 11 1 0 1 0");
  }
  w.StartCode(0xB2);
  return w.Take();
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> Seq(int w, int h) {
  BitWriter b;
  SequenceHeaders(b, w, h);
  return b.Take();
}
std::vector<uint8_t> Pic(int structure, int level, int mbWidth, int mbRows, int fcode = 15) {
  BitWriter b;
  IntraPicture(b, structure, level, mbWidth, mbRows, fcode);
  // Four bytes behind the last slice let the start-code search see it end.
  b.StartCode(0xB2);
  return b.Take();
}

// Rows of the luma plane alternate between top and bottom values.
void ExpectFields(const std::vector<uint8_t>& picture, int width, int height, int top, int bottom) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(picture[size_t(y) * width + x], (y & 1) ? bottom : top) << "at " << x << "," << y;
    }
  }
  for (size_t i = size_t(width) * height; i < picture.size(); ++i) ASSERT_EQ(picture[i], 128);
}

TEST(Mpeg2Interface, CreateChecksMemoryAndSize) {
  MPEG2DEC_PARAM p{nullptr, 0, 64, 48};
  EXPECT_EQ(MPEG2DEC_GetMemSize(nullptr), MPEG2DEC_E_MEMORY);
  ASSERT_EQ(MPEG2DEC_GetMemSize(&p), MPEG2DEC_OK);
  const int32_t need = p.memorySize;
  auto block = mpeg2_test::AlignedBlock(size_t(need) + 64);
  Mpeg2DecContext* h = nullptr;
  EXPECT_EQ(MPEG2DEC_Create(&p, &h), MPEG2DEC_E_MEMORY);  // no memory pointer
  p.memory = block.get();
  p.memorySize = need - 1;
  EXPECT_EQ(MPEG2DEC_Create(&p, &h), MPEG2DEC_E_MEMORY);
  EXPECT_EQ(p.memorySize, need);
  struct Size {
    int w, h;
    int32_t result;
  } sizes[] = {{4097, 16, MPEG2DEC_E_SIZE}, {16, 2049, MPEG2DEC_E_SIZE}, {-1, 16, MPEG2DEC_E_SIZE}, {64, 48, MPEG2DEC_OK}};
  auto large = mpeg2_test::AlignedBlock(size_t(4) << 20);
  for (const Size& s : sizes) {
    MPEG2DEC_PARAM q{large.get(), int32_t(4) << 20, s.w, s.h};
    EXPECT_EQ(MPEG2DEC_Create(&q, &h), s.result) << s.w << "x" << s.h;
  }
  Decoder big(4096, 2048);
  EXPECT_EQ(big.created(), MPEG2DEC_OK);
}

TEST(Mpeg2Interface, DecodeRefusesBadArgumentsAndWritesNothingWithoutAPicture) {
  Decoder d(32, 32);
  ASSERT_EQ(d.created(), MPEG2DEC_OK);
  const std::vector<uint8_t> seq = Seq(32, 32);
  MPEG2DEC_IO io = d.Io(seq.data(), seq.size());
  EXPECT_EQ(MPEG2DEC_Decode(nullptr, &io), MPEG2DEC_E_ARGUMENT);
  EXPECT_EQ(MPEG2DEC_Decode(d.handle(), nullptr), MPEG2DEC_E_ARGUMENT);
  io.picture[0][1] += 8;
  EXPECT_EQ(MPEG2DEC_Decode(d.handle(), &io), MPEG2DEC_E_MEMORY);
  io = d.Io(seq.data(), 3);
  EXPECT_EQ(MPEG2DEC_Decode(d.handle(), &io), MPEG2DEC_E_STREAM);
  const auto before = d.Picture();
  EXPECT_EQ(d.Decode(seq.data(), seq.size()), MPEG2DEC_E_STREAM);
  EXPECT_EQ(d.Picture(), before);
  // A sequence of another size is refused; one that rounds to the same is not.
  const std::vector<uint8_t> other = Seq(48, 32), near = Seq(30, 27);
  EXPECT_EQ(d.Decode(other.data(), other.size()), MPEG2DEC_E_STREAM);
  EXPECT_EQ(d.Decode(near.data(), near.size()), MPEG2DEC_E_STREAM);
  EXPECT_EQ(d.Flush(), MPEG2DEC_E_STREAM);
}

TEST(Mpeg2Interface, ReservedCodingValuesAreRefused) {
  Decoder d(32, 32);
  // An f_code of 0, and picture_structure 0.
  for (const auto& bad : {Pic(3, 5, 2, 2, 0), Pic(0, 5, 2, 2)}) {
    const auto stream = Concat({Seq(32, 32), bad});
    EXPECT_EQ(d.Decode(stream.data(), stream.size()), MPEG2DEC_E_STREAM);
    EXPECT_EQ(d.Flush(), MPEG2DEC_E_STREAM);
  }
  const auto good = Concat({Seq(32, 32), Pic(3, 5, 2, 2)});
  EXPECT_EQ(d.Decode(good.data(), good.size()), MPEG2DEC_E_STREAM);  // held for display order
  ASSERT_EQ(d.Flush(), MPEG2DEC_OK);
  ExpectFields(d.Picture(), 32, 32, 133, 133);
}

// The interface's code of each result, mapped in one place: "no picture"
// shares MPEG2DEC_E_STREAM with a damaged stream there and only there.
TEST(Mpeg2Interface, EachResultHasItsInterfaceCode) {
  const struct {
    media::Result result;
    int32_t code;
  } table[] = {
      {media::kOk, MPEG2DEC_OK},
      {media::kNoPicture, MPEG2DEC_E_STREAM},
      {media::kErrArgument, MPEG2DEC_E_ARGUMENT},
      {media::kErrMemory, MPEG2DEC_E_MEMORY},
      {media::kErrRange, MPEG2DEC_E_SIZE},
      {media::kErrStream, MPEG2DEC_E_STREAM},
      {media::kErrUnsupported, MPEG2DEC_E_UNSUPPORTED},
  };
  for (const auto& e : table) EXPECT_EQ(mpeg2::ExportedCode(e.result), e.code) << e.result;
}

// A call that gives no picture answers kNoPicture, a damaged stream
// kErrStream: the two stay apart inside the layer.
TEST(Mpeg2Interface, NoPictureIsNoStreamError) {
  Decoder d(32, 32);
  ASSERT_EQ(d.created(), MPEG2DEC_OK);
  BitWriter reserved;
  reserved.StartCode(0x00);
  reserved.Put(0, 10);
  reserved.Put(0, 3);  // picture_coding_type 0
  reserved.Put(0xFFFF, 16);
  reserved.StartCode(0xB2);
  // An I frame whose first slice skips past the picture's last macroblock:
  // one macroblock, then an address increment of 5 in a picture of 4.
  BitWriter past;
  IntraPicture(past, 3, 0, 1, 1);
  past.Bits("0010");
  past.StartCode(0xB2);
  const struct {
    std::vector<uint8_t> unit;
    bool flush;
    media::Result result;
    const char* what;
  } steps[] = {
      {Seq(32, 32), false, media::kNoPicture, "headers only"},
      {Seq(48, 32), false, media::kErrStream, "a sequence of another size"},
      {Concat({Seq(32, 32), reserved.Take()}), false, media::kErrStream, "a reserved picture coding type"},
      {Concat({Seq(32, 32), Pic(3, 5, 2, 2)}), false, media::kNoPicture, "an I picture held for display order"},
      {{}, true, media::kOk, "the held picture at the flush"},
      {{}, true, media::kNoPicture, "a flush with nothing held"},
      {Concat({Seq(32, 32), past.Take()}), false, media::kErrStream, "a picture running past its end"},
      {{}, true, media::kNoPicture, "the damaged picture is not shown"},
  };
  for (const auto& step : steps) {
    MPEG2DEC_IO io = d.Io(step.unit.data(), step.unit.size());
    const media::Result r =
        step.flush ? media::Mpeg2Dec_Flush(d.handle(), &io) : media::Mpeg2Dec_Decode(d.handle(), &io);
    EXPECT_EQ(r, step.result) << step.what;
  }
}

TEST(Mpeg2Interface, FieldsPairOnlyWithTheOtherParity) {
  // 32 x 48: three macroblock rows, so each field has a half row below the
  // frame; the buffers hold it.
  Decoder d(32, 48);
  ASSERT_EQ(d.created(), MPEG2DEC_OK);
  const auto seq = Seq(32, 48);
  const auto top = Concat({seq, Pic(1, 3, 2, 2)});
  const auto bottom = Pic(2, -2, 2, 2);
  EXPECT_EQ(d.Decode(top.data(), top.size()), MPEG2DEC_E_STREAM);
  EXPECT_EQ(d.Decode(bottom.data(), bottom.size()), MPEG2DEC_E_STREAM);  // the frame is held
  ASSERT_EQ(d.Flush(), MPEG2DEC_OK);
  ExpectFields(d.Picture(), 32, 48, 131, 126);

  // Two top fields: the second does not complete the first; the bottom
  // field that follows pairs with it.
  const auto top2 = Pic(1, 6, 2, 2), top3 = Pic(1, 1, 2, 2), bottom2 = Pic(2, 4, 2, 2);
  EXPECT_EQ(d.Decode(top2.data(), top2.size()), MPEG2DEC_E_STREAM);
  EXPECT_EQ(d.Decode(top3.data(), top3.size()), MPEG2DEC_E_STREAM);
  EXPECT_EQ(d.Decode(bottom2.data(), bottom2.size()), MPEG2DEC_OK);  // the lone field's frame leaves
  const auto lone = d.Picture();
  for (int y = 0; y < 48; y += 2) ASSERT_EQ(lone[size_t(y) * 32 + 5], 134) << y;
  ASSERT_EQ(d.Flush(), MPEG2DEC_OK);
  ExpectFields(d.Picture(), 32, 48, 129, 132);

  // A flush (a jump in the stream) forgets a waiting first field.
  EXPECT_EQ(d.Decode(top2.data(), top2.size()), MPEG2DEC_E_STREAM);
  ASSERT_EQ(d.Flush(), MPEG2DEC_OK);
  EXPECT_EQ(d.Flush(), MPEG2DEC_E_STREAM);
  EXPECT_EQ(d.Decode(bottom2.data(), bottom2.size()), MPEG2DEC_E_STREAM);
  EXPECT_EQ(d.Decode(top3.data(), top3.size()), MPEG2DEC_E_STREAM);  // pairs with the bottom field
  ASSERT_EQ(d.Flush(), MPEG2DEC_OK);
  ExpectFields(d.Picture(), 32, 48, 129, 132);
}

TEST(Mpeg2Interface, SecondFieldPredictsFromTheFirstFieldOfItsFrame) {
  Decoder d(32, 32);
  const auto frame = Concat({Seq(32, 32), Pic(3, 5, 2, 2)});
  const auto top = Pic(1, 3, 2, 1);
  // Macroblock 0 takes the top field (this frame's first field), macroblock 1
  // the bottom field of the forward reference.
  const auto bottom = PField(2, {0, 1}, 1);
  EXPECT_EQ(d.Decode(frame.data(), frame.size()), MPEG2DEC_E_STREAM);
  EXPECT_EQ(d.Decode(top.data(), top.size()), MPEG2DEC_E_STREAM);
  ASSERT_EQ(d.Decode(bottom.data(), bottom.size()), MPEG2DEC_OK);
  ExpectFields(d.Picture(), 32, 32, 133, 133);  // the I frame leaves first
  ASSERT_EQ(d.Flush(), MPEG2DEC_OK);
  const auto p = d.Picture();
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      ASSERT_EQ(p[size_t(y) * 32 + x], !(y & 1) ? 131 : x < 16 ? 131 : 133) << x << "," << y;
    }
  }
}

TEST(Mpeg2Interface, DualPrimeAveragesBothParities) {
  // The reference: top field 131, bottom field 126. Each field of the P frame
  // is the average of its own parity and the other one: 129 throughout (the
  // macroblock rows at the edges, whose other-parity regions reach past the
  // picture, are not looked at).
  Decoder d(32, 64);
  const auto top = Concat({Seq(32, 64), Pic(1, 3, 2, 2)});
  const auto bottom = Pic(2, -2, 2, 2);
  const auto p = PFrameDualPrime(2, 4);
  EXPECT_EQ(d.Decode(top.data(), top.size()), MPEG2DEC_E_STREAM);
  EXPECT_EQ(d.Decode(bottom.data(), bottom.size()), MPEG2DEC_E_STREAM);
  ASSERT_EQ(d.Decode(p.data(), p.size()), MPEG2DEC_OK);
  ExpectFields(d.Picture(), 32, 64, 131, 126);
  ASSERT_EQ(d.Flush(), MPEG2DEC_OK);
  const auto out = d.Picture();
  for (int y = 16; y < 48; ++y) {
    for (int x = 0; x < 32; ++x) ASSERT_EQ(out[size_t(y) * 32 + x], 129) << x << "," << y;
  }
}

TEST(Mpeg2Kernels, TransformsAndPredictionGiveTheirExactValues) {
  for (uint32_t features : {0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(features);
    mpeg2::DspTable t{};
    mpeg2::DspFill(&t, features);
    alignas(16) int16_t blocks[6 * 64] = {};
    alignas(16) uint8_t out[6][64];
    uint8_t* dst[6];
    ptrdiff_t stride[6];
    for (int b = 0; b < 6; ++b) {
      dst[b] = out[b];
      stride[b] = 8;
    }
    blocks[0] = -1024;
    blocks[64] = 1016;
    t.idctPut(blocks, dst, stride);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(out[0][i], 0);
      ASSERT_EQ(out[1][i], 255);
      ASSERT_EQ(out[2][i], 128);
    }
    for (int16_t v : blocks) ASSERT_EQ(v, 0);
    std::memset(out, 77, sizeof(out));
    t.idctAdd(blocks, dst, stride, 6);  // zero blocks leave the prediction
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[5][i], 77);
    blocks[0] = 8;
    t.idctAdd(blocks, dst, stride, 1);
    EXPECT_EQ(out[0][9], 78);
    for (int16_t v : blocks) ASSERT_EQ(v, 0);

    alignas(16) uint8_t src[2 * 32] = {}, d[2 * 32] = {};
    src[0] = src[1] = src[32] = 255;
    src[33] = 254;
    t.put16(src, d, 32, 1, 1, 1);
    EXPECT_EQ(d[0], 255);
    src[0] = 0;
    src[1] = 1;
    t.put8(src, d, 32, 1, 1, 0);
    EXPECT_EQ(d[0], 1);
    d[0] = 0;
    t.avg8(src + 1, d, 32, 1, 0, 0);
    EXPECT_EQ(d[0], 1);
  }
  // The plain transform's first-row values for a lone b1 = 100.
  int16_t b[64] = {};
  b[1] = 100;
  media::MpegIdct8x8(b);
  const int16_t row[8] = {17, 15, 10, 3, -3, -10, -15, -17};
  for (int r = 0; r < 8; ++r) {
    for (int i = 0; i < 8; ++i) ASSERT_EQ(b[8 * r + i], row[i]);
  }
}

}  // namespace

// The calls that give the decoder's own planes give what the copying calls
// write, also when the same call decodes the next picture into the buffer of
// the picture it gives (an I frame, then a first field in one unit).
TEST(Mpeg2Interface, ViewCallsGiveTheCopiedPictures) {
  const std::vector<uint8_t> none;
  const struct {
    std::vector<uint8_t> unit;
    bool flush;
    media::Result result;
    const char* what;
  } steps[] = {
      {Concat({Seq(32, 32), Pic(3, 5, 2, 2)}), false, media::kNoPicture, "an I frame held"},
      {Concat({Pic(3, 2, 2, 2), Pic(1, 7, 2, 1)}), false, media::kOk, "the first frame, then a field into its buffer"},
      {Pic(2, 4, 2, 1), false, media::kOk, "the second frame"},
      {none, true, media::kOk, "the field pair"},
      {none, true, media::kNoPicture, "nothing held"},
  };
  Decoder copying(32, 32), viewing(32, 32);
  ASSERT_EQ(copying.created(), MPEG2DEC_OK);
  ASSERT_EQ(viewing.created(), MPEG2DEC_OK);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    MPEG2DEC_IO io = copying.Io(step.unit.data(), step.unit.size());
    ASSERT_EQ(step.flush ? media::Mpeg2Dec_Flush(copying.handle(), &io) : media::Mpeg2Dec_Decode(copying.handle(), &io),
              step.result);
    ASSERT_EQ(step.flush ? viewing.FlushView() : viewing.DecodeView(step.unit.data(), step.unit.size()), step.result);
    if (step.result == media::kOk) {
      EXPECT_EQ(viewing.Picture(), copying.Picture());
    }
    if (step.flush && step.result == media::kOk) ExpectFields(viewing.Picture(), 32, 32, 135, 132);
  }
}
