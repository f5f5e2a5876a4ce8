// Tansoq's H.264 decoder over whole streams as cameras and broadcasters
// write them: sequence sets with the later constraint flags, lossless
// streams it refuses, a new sequence (another size, more references) in the
// middle of a stream, and frame stores made from the caller's allocator as
// pictures arrive.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "studio_test.h"
#include "tqavc/tests/tqavc_test_util.h"

namespace {

using studio_test::MediaPath;
using studio_test::ReadBytes;
using tqavc_test::AccessUnits;
using tqavc_test::Bytes;

// The caller's allocator of a decoder made with storeMemory: counts the
// bytes it holds, and the most it held.
struct CountingMemory {
  size_t now = 0, peak = 0;
  size_t storeBytes = SIZE_MAX, stores = 0;  // blocks of at least storeBytes: frame stores
  std::vector<std::pair<void*, size_t>> live;
  TrAvcDecStoreMemory record{&Alloc, &Free, this};

  static void* Alloc(void* user, size_t bytes) {
    auto* m = static_cast<CountingMemory*>(user);
    void* p = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
    if (!p) return nullptr;
    m->live.push_back({p, bytes});
    m->now += bytes;
    m->peak = std::max(m->peak, m->now);
    if (bytes >= m->storeBytes) ++m->stores;
    return p;
  }
  static void Free(void* user, void* block) {
    auto* m = static_cast<CountingMemory*>(user);
    for (size_t i = 0; i < m->live.size(); ++i) {
      if (m->live[i].first != block) continue;
      m->now -= m->live[i].second;
      m->live.erase(m->live.begin() + static_cast<ptrdiff_t>(i));
      std::free(block);
      return;
    }
    ADD_FAILURE() << "a block the allocator never gave came back";
  }
};

// A decoder, in its block or with the counting allocator, whose output
// planes grow to the size a new sequence asks for.
class SequenceDecoder {
 public:
  SequenceDecoder(int32_t width, int32_t height, int32_t refs, bool lazy) : lazy_(lazy) {
    TrAvcDecParam p{nullptr, 0, width, height, &refs, lazy ? &memory_.record : nullptr};
    created_ = TrAvcDec_GetMemSize(&p);
    if (created_ != TRAVCDEC_OK) return;
    blockSize_ = p.memorySize;
    block_ = tqavc_test::AlignedBlock(p.memorySize);
    p.memory = block_.get();
    created_ = TrAvcDec_Create(&p, &handle_);
    Planes(width, height);
  }
  ~SequenceDecoder() {
    if (handle_) {
      EXPECT_EQ(TrAvcDec_Release(handle_), TRAVCDEC_OK);
    }
    EXPECT_EQ(memory_.now, 0u) << "blocks still held after the release";
  }
  // Planes for pictures of up to width x height.
  void Planes(int32_t width, int32_t height) {
    const size_t luma = (size_t(width) * height + 15) / 16 * 16;
    planes_ = tqavc_test::AlignedBlock(luma * 2 + 64);
    frame_ = TrAvcDecFrame{};
    frame_.plane[0] = planes_.get();
    frame_.plane[1] = planes_.get() + luma;
    frame_.plane[2] = planes_.get() + luma + luma / 2;
    frame_.frameInfo = &info_;
  }
  int32_t Decode(const Bytes& au) {
    frame_.data = au.data();
    frame_.length = static_cast<int32_t>(au.size());
    return TrAvcDec_DecodeFrame(handle_, &frame_);
  }
  int32_t Drain() { return TrAvcDec_Drain(handle_, &frame_); }
  // The last written picture, w x h, packed Y, Cb, Cr.
  Bytes Picture(int w, int h) const {
    Bytes out;
    const int32_t stride = frame_.outWidth;
    for (int y = 0; y < h; ++y)
      out.insert(out.end(), frame_.plane[0] + size_t(y) * stride, frame_.plane[0] + size_t(y) * stride + w);
    for (int c = 1; c <= 2; ++c)
      for (int y = 0; y < h / 2; ++y)
        out.insert(out.end(), frame_.plane[c] + size_t(y) * (stride / 2),
                   frame_.plane[c] + size_t(y) * (stride / 2) + w / 2);
    return out;
  }
  int32_t created() const { return created_; }
  TrAvcDecContext* handle() const { return handle_; }
  const TrAvcDecFrameInfo& info() const { return info_; }
  const TrAvcDecFrame& frame() const { return frame_; }
  CountingMemory& memory() { return memory_; }
  uint32_t blockSize() const { return blockSize_; }

 private:
  bool lazy_;
  CountingMemory memory_;
  tqavc_test::Block block_, planes_;
  uint32_t blockSize_ = 0;
  int32_t created_ = 0;
  TrAvcDecContext* handle_ = nullptr;
  TrAvcDecFrame frame_{};
  TrAvcDecFrameInfo info_{};
};

TrAvcDecStreamInfo FirstInfo(const Bytes& stream, TrAvcDecSeqInfo* seq, int32_t* result) {
  TrAvcDecStreamInfo info{0, 0, seq};
  const Bytes sps = tqavc_test::FirstSps(stream);
  *result = TrAvcDec_GetStreamInfo(sps.data(), static_cast<int32_t>(sps.size()), &info);
  return info;
}

// One part of a stream and where its pictures lie in ffmpeg's decoding.
struct Part {
  int width, height, pictures;
};

// Decodes the stream access unit by access unit; a new sequence is handled
// as the interface says (the written picture taken, the old pictures
// drained, the planes made for the new size, the unit given again). Every
// written picture must be the next of ffmpeg's decoding, at its part's size.
// Returns the pictures written and counts the new sequences.
int DecodeAgainstFfmpeg(SequenceDecoder& d, const Bytes& stream, const Bytes& ref, const std::vector<Part>& parts,
                        int* sequences) {
  int pictures = 0;
  size_t at = 0;
  auto check = [&](int32_t result) {
    if (!d.info().written) return;
    EXPECT_EQ(result == TRAVCDEC_OK || result == TRAVCDEC_NEW_SEQUENCE, true) << result;
    int first = 0;
    size_t k = 0;
    while (k < parts.size() && pictures >= first + parts[k].pictures) first += parts[k++].pictures;
    ASSERT_LT(k, parts.size()) << "more pictures than ffmpeg decodes";
    const Part& p = parts[k];
    ASSERT_EQ(d.frame().outWidth, p.width) << "picture " << pictures;
    const size_t size = size_t(p.width) * p.height * 3 / 2;
    ASSERT_LE(at + size, ref.size());
    const Bytes got = d.Picture(p.width, p.height);
    EXPECT_EQ(0, std::memcmp(got.data(), ref.data() + at, size)) << "picture " << pictures;
    at += size;
    ++pictures;
  };
  for (const Bytes& au : AccessUnits(stream)) {
    int32_t r = d.Decode(au);
    check(r);
    if (r == TRAVCDEC_NEW_SEQUENCE) {
      ++*sequences;
      for (int32_t q = d.Drain(); q != TRAVCDEC_NOTHING; q = d.Drain()) check(q);
      TrAvcDecSeqInfo seq{};
      TrAvcDecStreamInfo next{0, 0, &seq};
      EXPECT_EQ(TrAvcDec_GetSequenceInfo(d.handle(), &next), TRAVCDEC_OK);
      d.Planes(next.width, next.height);
      r = d.Decode(au);
      EXPECT_NE(r, TRAVCDEC_NEW_SEQUENCE);
      check(r);
    }
    if (r != TRAVCDEC_OK && r != TRAVCDEC_NOTHING) return pictures;
  }
  for (int32_t q = d.Drain(); q != TRAVCDEC_NOTHING; q = d.Drain()) check(q);
  EXPECT_EQ(at, ref.size());
  return pictures;
}

std::vector<std::pair<std::string, std::vector<Part>>> JoinedIndex() {
  std::vector<std::pair<std::string, std::vector<Part>>> out;
  std::ifstream in(MediaPath("tqavcq/index.txt"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string name;
    f >> name;
    std::vector<Part> parts;
    for (Part p; f >> p.width >> p.height >> p.pictures;) parts.push_back(p);
    out.push_back({name, parts});
  }
  return out;
}

// --- Sequence sets -------------------------------------------------------------

// constraint_set4_flag and constraint_set5_flag only say what the stream
// keeps to: the same streams with them set give the same stream
// information and the same pictures.
TEST(TqAvcSequenceSets, ConstraintFlagsChangeNothing) {
  for (const char* name : {"tqavc/base_tiny", "tqavc2/b_pyramid", "tqavc2/b_cqm8x8"}) {
    SCOPED_TRACE(name);
    Bytes stream = ReadBytes(MediaPath(std::string(name) + ".264"));
    const Bytes ref = ReadBytes(MediaPath(std::string(name) + ".264.yuv"));
    ASSERT_FALSE(stream.empty());
    TrAvcDecSeqInfo before{};
    int32_t r = 0;
    const TrAvcDecStreamInfo infoBefore = FirstInfo(stream, &before, &r);
    ASSERT_EQ(r, TRAVCDEC_OK);
    // The byte behind profile_idc of every sequence set.
    int sets = 0;
    for (const auto& u : tqavc_test::NalUnits(stream)) {
      if ((stream[u.first] & 31) != 7) continue;
      stream[u.first + 2] |= 0x0C;  // constraint_set4_flag, constraint_set5_flag
      ++sets;
    }
    ASSERT_GT(sets, 0);
    TrAvcDecSeqInfo after{};
    const TrAvcDecStreamInfo infoAfter = FirstInfo(stream, &after, &r);
    ASSERT_EQ(r, TRAVCDEC_OK);
    EXPECT_EQ(after.profileIdc, before.profileIdc);
    EXPECT_EQ(0, std::memcmp(&after, &before, sizeof after));
    EXPECT_EQ(infoAfter.width, infoBefore.width);
    EXPECT_EQ(infoAfter.height, infoBefore.height);
    SequenceDecoder d(infoAfter.width, infoAfter.height, after.numRefFrames, false);
    ASSERT_EQ(d.created(), TRAVCDEC_OK);
    const int w = infoAfter.width - after.cropRight, h = infoAfter.height - after.cropBottom;
    const int pictures = static_cast<int>(ref.size() / (size_t(w) * h * 3 / 2));
    int sequences = 0;
    EXPECT_EQ(DecodeAgainstFfmpeg(d, stream, ref, {{w, h, pictures}}, &sequences), pictures);
    EXPECT_EQ(sequences, 0);
  }
}

// A lossless stream (x264 --qp 0: High 4:4:4 Predictive with the transform
// bypass, 8-bit 4:2:0) is a tool this decoder does not decode: refused as
// such by the stream information and by every access unit, never as a
// damaged stream, and nothing is written.
TEST(TqAvcSequenceSets, LosslessIsRefusedAsATool) {
  const Bytes stream = ReadBytes(MediaPath("tqavcq/lossless.264"));
  TrAvcDecSeqInfo seq{};
  int32_t r = 0;
  FirstInfo(stream, &seq, &r);
  EXPECT_EQ(r, TRAVCDEC_E_UNSUPPORTED);
  EXPECT_EQ(seq.profileIdc, 244);
  SequenceDecoder d(128, 96, 4, false);
  ASSERT_EQ(d.created(), TRAVCDEC_OK);
  for (const Bytes& au : AccessUnits(stream)) {
    EXPECT_EQ(d.Decode(au), TRAVCDEC_E_UNSUPPORTED);
    EXPECT_EQ(d.info().written, 0);
  }
  EXPECT_EQ(d.Drain(), TRAVCDEC_NOTHING);
}

// --- A new sequence in the middle of a stream --------------------------------------

// A 128x96 stream followed by a 352x288 one, and a 3-reference stream
// followed by a 16-reference one: every picture of the joined file is
// ffmpeg's. With the caller's allocator the decoder lays itself out anew at
// the new size and takes more references as they come; in a block it does
// so when the block holds the new layout, and says so when it does not.
TEST(TqAvcNewSequence, JoinedStreamsDecodeWhole) {
  const auto index = JoinedIndex();
  ASSERT_EQ(index.size(), 2u);
  for (const auto& [name, parts] : index) {
    SCOPED_TRACE(name);
    ASSERT_EQ(parts.size(), 2u);
    const Bytes stream = ReadBytes(MediaPath("tqavcq/" + name + ".264"));
    const Bytes ref = ReadBytes(MediaPath("tqavcq/" + name + ".264.yuv"));
    TrAvcDecSeqInfo seq{};
    int32_t r = 0;
    const TrAvcDecStreamInfo info = FirstInfo(stream, &seq, &r);
    ASSERT_EQ(r, TRAVCDEC_OK);
    const bool sizes = parts[0].width != parts[1].width;
    const int total = parts[0].pictures + parts[1].pictures;
    {
      SCOPED_TRACE("made as pictures arrive");
      SequenceDecoder d(info.width, info.height, seq.numRefFrames, true);
      ASSERT_EQ(d.created(), TRAVCDEC_OK);
      int sequences = 0;
      EXPECT_EQ(DecodeAgainstFfmpeg(d, stream, ref, parts, &sequences), total);
      EXPECT_EQ(sequences, sizes ? 1 : 0);
    }
    if (!sizes) continue;
    {
      SCOPED_TRACE("in a block made for the larger size");
      SequenceDecoder d(parts[1].width, parts[1].height, 16, false);
      ASSERT_EQ(d.created(), TRAVCDEC_OK);
      int sequences = 0;
      EXPECT_EQ(DecodeAgainstFfmpeg(d, stream, ref, parts, &sequences), total);
      EXPECT_EQ(sequences, 2);  // the first picture's size is not the block's either
    }
    {
      SCOPED_TRACE("in a block too small for the second part");
      SequenceDecoder d(info.width, info.height, seq.numRefFrames, false);
      ASSERT_EQ(d.created(), TRAVCDEC_OK);
      int32_t last = TRAVCDEC_OK;
      bool told = false;
      for (const Bytes& au : AccessUnits(stream)) {
        last = d.Decode(au);
        if (last == TRAVCDEC_NEW_SEQUENCE) {
          told = true;
          while (d.Drain() != TRAVCDEC_NOTHING) {
          }
          // A caller that has not read the new size is not given it.
          EXPECT_EQ(d.Decode(au), TRAVCDEC_NEW_SEQUENCE);
          while (d.Drain() != TRAVCDEC_NOTHING) {
          }
          TrAvcDecSeqInfo next{};
          TrAvcDecStreamInfo nextInfo{0, 0, &next};
          EXPECT_EQ(TrAvcDec_GetSequenceInfo(d.handle(), &nextInfo), TRAVCDEC_OK);
          EXPECT_EQ(nextInfo.width, parts[1].width);
          last = d.Decode(au);
          break;
        }
      }
      EXPECT_TRUE(told);
      EXPECT_EQ(last, TRAVCDEC_E_MEMORY);
    }
  }
}

// A picture of a sequence set of another size that is not an IDR picture
// cannot start a sequence: the unit is refused as a stream error and the
// decoder goes on with its own size.
TEST(TqAvcNewSequence, OnlyAnIdrPictureStartsOne) {
  const Bytes stream = ReadBytes(MediaPath("tqavcq/joined_size.264"));
  const auto units = AccessUnits(stream);
  ASSERT_GT(units.size(), 30u);
  SequenceDecoder d(128, 96, 3, true);
  ASSERT_EQ(d.created(), TRAVCDEC_OK);
  // The second part's parameter sets (the first set of another width),
  // then its second picture (not IDR).
  size_t second = 0;
  for (size_t i = 1; i < units.size() && !second; ++i) {
    TrAvcDecSeqInfo seq{};
    int32_t r = 0;
    if (FirstInfo(units[i], &seq, &r).width == 352 && r == TRAVCDEC_OK) second = i;
  }
  ASSERT_GT(second, 0u);
  EXPECT_NE(d.Decode(units[0]), TRAVCDEC_NEW_SEQUENCE);
  Bytes sets;
  for (const auto& u : tqavc_test::NalUnits(units[second])) {
    const int type = units[second][u.first] & 31;
    if (type != 7 && type != 8) continue;
    sets.insert(sets.end(), {0, 0, 0, 1});
    sets.insert(sets.end(), units[second].begin() + static_cast<ptrdiff_t>(u.first),
                units[second].begin() + static_cast<ptrdiff_t>(u.second));
  }
  Bytes unit = sets;
  unit.insert(unit.end(), units[second + 1].begin(), units[second + 1].end());
  EXPECT_EQ(d.Decode(unit), TRAVCDEC_E_STREAM);
  TrAvcDecSeqInfo seq{};
  TrAvcDecStreamInfo next{0, 0, &seq};
  EXPECT_EQ(TrAvcDec_GetSequenceInfo(d.handle(), &next), TRAVCDEC_NOTHING);
}

// --- Memory in proportion to the stream --------------------------------------------

// With the caller's allocator the block holds only the decoder's record;
// a sequence set that claims 8192x8192 costs nothing until a picture
// starts, and then one frame store and the working buffers, not the stores
// of every reference; everything goes back at the release. Every stream of
// a set decodes the same way and makes no more stores than it needs.
TEST(TqAvcStoreMemory, StoresAreMadeAsPicturesArrive) {
  const Bytes big = ReadBytes(MediaPath("tqavcq/big_sps.264"));
  TrAvcDecSeqInfo seq{};
  int32_t r = 0;
  const TrAvcDecStreamInfo info = FirstInfo(big, &seq, &r);
  ASSERT_EQ(r, TRAVCDEC_OK);
  ASSERT_EQ(info.width, 8192);
  ASSERT_EQ(info.height, 8192);
  const size_t store = size_t(8192 + 64) * (8192 + 80) * 3 / 2;  // one store's planes
  {
    SequenceDecoder d(info.width, info.height, 16, true);
    ASSERT_EQ(d.created(), TRAVCDEC_OK);
    EXPECT_LT(d.blockSize(), 1u << 20);
    EXPECT_EQ(TrAvcDec_GetAllocatedBytes(d.handle()), 0u);
    for (const Bytes& au : AccessUnits(big)) EXPECT_EQ(d.Decode(au), TRAVCDEC_E_STREAM);  // the picture is cut short
    EXPECT_EQ(d.Drain(), TRAVCDEC_NOTHING);
    EXPECT_GT(d.memory().peak, store);
    EXPECT_LT(d.memory().peak, 3 * store);
    // A block for the fewest references would hold three stores and the
    // largest slice's buffer besides.
    int32_t none = 0;
    TrAvcDecParam whole{nullptr, 0, 8192, 8192, &none, nullptr};
    ASSERT_EQ(TrAvcDec_GetMemSize(&whole), TRAVCDEC_OK);
    EXPECT_LT(2 * d.memory().peak, whole.memorySize);
    EXPECT_EQ(TrAvcDec_GetAllocatedBytes(d.handle()), d.memory().now);
  }
  // An allocator that gives nothing: the picture fails with a memory code.
  {
    TrAvcDecStoreMemory none{[](void*, size_t) -> void* { return nullptr; }, [](void*, void*) {}, nullptr};
    int32_t refs = 2;
    TrAvcDecParam p{nullptr, 0, 8192, 8192, &refs, &none};
    ASSERT_EQ(TrAvcDec_GetMemSize(&p), TRAVCDEC_OK);
    tqavc_test::Block block = tqavc_test::AlignedBlock(p.memorySize);
    p.memory = block.get();
    TrAvcDecContext* h = nullptr;
    ASSERT_EQ(TrAvcDec_Create(&p, &h), TRAVCDEC_OK);
    tqavc_test::Block planes = tqavc_test::AlignedBlock(64 * 3);
    TrAvcDecFrameInfo fi{};
    TrAvcDecFrame f{};
    f.plane[0] = f.plane[1] = f.plane[2] = planes.get();
    f.frameInfo = &fi;
    for (const Bytes& au : AccessUnits(big)) {
      f.data = au.data();
      f.length = static_cast<int32_t>(au.size());
      EXPECT_EQ(TrAvcDec_DecodeFrame(h, &f), TRAVCDEC_E_MEMORY);
    }
    EXPECT_EQ(TrAvcDec_Release(h), TRAVCDEC_OK);
  }
  // The B streams of the second set, made as they come: ffmpeg's pictures,
  // and at most the references, the picture being decoded and the waiting
  // ones (the three the block would carve beyond the references).
  std::ifstream index(MediaPath("tqavc2/index.txt"));
  int streams = 0;
  for (std::string line; std::getline(index, line);) {
    std::istringstream f(line);
    std::string name;
    int w = 0, h = 0, n = 0;
    if (!(f >> name >> w >> h >> n) || name.compare(0, 2, "b_") != 0) continue;
    SCOPED_TRACE(name);
    ++streams;
    const Bytes stream = ReadBytes(MediaPath("tqavc2/" + name + ".264"));
    const Bytes ref = ReadBytes(MediaPath("tqavc2/" + name + ".264.yuv"));
    const TrAvcDecStreamInfo si = FirstInfo(stream, &seq, &r);
    ASSERT_EQ(r, TRAVCDEC_OK);
    if ((w | h) & 1) continue;  // odd sizes: chroma rounding of the packing above
    SequenceDecoder d(si.width, si.height, 0, true);
    ASSERT_EQ(d.created(), TRAVCDEC_OK);
    d.memory().storeBytes = size_t(si.width + 64) * (si.height + 80) * 3 / 2;
    int sequences = 0;
    EXPECT_EQ(DecodeAgainstFfmpeg(d, stream, ref, {{w, h, n}}, &sequences), n);
    EXPECT_GE(d.memory().stores, 2u);
    EXPECT_LE(d.memory().stores, size_t(seq.numRefFrames) + 3);
  }
  EXPECT_GE(streams, 5);
}

}  // namespace
