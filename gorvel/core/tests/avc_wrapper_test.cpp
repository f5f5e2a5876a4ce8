// The H.264 wrapper of the video decoder facade: the sequence parameter set
// search, the packing of pictures to their visible size, and the queue and
// callbacks over the real decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "container/tests/box_builders.h"
#include "core/aligned_buffer.h"
#include "core/avc_wrapper.h"
#include "core/tests/demux_frames.h"
#include "core/video_decoder.h"
#include "plat_signal.h"

namespace {

using namespace container_test;

// The first video access units of an MP4 file, as the demultiplexer gives them.
std::vector<Bytes> AccessUnits(const std::string& path, size_t most) {
  std::vector<Bytes> units;
  ForEachDemuxedFrame(path, [&](const ISODEMUX_SAMPLE& s) {
    if (s.video) units.emplace_back(s.data, s.data + s.length);
    return units.size() < most;
  });
  return units;
}

// The sequence parameter set of the first unit of a file, from its header byte.
Bytes SequenceParameterSet(const std::string& path) {
  const Bytes au = AccessUnits(path, 1).at(0);
  for (size_t i = 0; i + 4 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1F) == 7) {
      size_t end = i + 3;
      while (end + 3 < au.size() && !(au[end] == 0 && au[end + 1] == 0 && (au[end + 2] == 1 || au[end + 2] == 0))) ++end;
      return Bytes(au.begin() + static_cast<std::ptrdiff_t>(i + 3), au.begin() + static_cast<std::ptrdiff_t>(end));
    }
  }
  return {};
}

class Handle {
 public:
  Handle() { EXPECT_EQ(VDEC_Create(VDEC_CODEC_H264, &h_), VDEC_OK); }
  ~Handle() {
    VDEC_Reset(h_, 1);
    VDEC_Destroy(h_);
  }
  CodecHandle* get() const { return h_; }

 private:
  CodecHandle* h_ = nullptr;
};

int32_t StreamInfo(CodecHandle* h, const Bytes& data) {
  VDEC_STREAM_INFO info{};
  return VDEC_GetStreamInfo(h, data.data(), static_cast<int32_t>(data.size()), &info);
}

Bytes WithStartCode(const Bytes& set, bool fourBytes, const Bytes& before = {}) {
  Bytes b = before;
  if (fourBytes) b.push_back(0);
  Append(b, Bytes{0, 0, 1});
  Append(b, set);
  Append(b, Bytes{0, 0, 0, 1, 0x65, 0x88, 0x84});  // a slice behind it
  return b;
}

// The set is found behind either start code; the answer is 1 when the
// reference count rises above any seen before; the caller's bytes stay as
// they are; without any set seen there is nothing to go on.
TEST(AvcWrapper, SequenceParameterSetSearch) {
  const Bytes fewRefs = SequenceParameterSet(SessionMedia("p_60fps.mp4"));  // 3 reference frames
  const Bytes fourRefs = SequenceParameterSet(studio_test::MediaPath("h264/main_ipb_pyramid.mp4"));
  ASSERT_FALSE(fewRefs.empty());
  ASSERT_FALSE(fourRefs.empty());
  Handle h;
  EXPECT_EQ(StreamInfo(h.get(), Bytes{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21}), VDEC_ERR_CODEC);
  EXPECT_EQ(StreamInfo(h.get(), Bytes{0, 0, 1, 0x67}), VDEC_ERR_ARGUMENT);

  const Bytes threeByte = WithStartCode(fewRefs, false, Bytes{0x09, 0x10});
  const Bytes copy = threeByte;
  EXPECT_EQ(StreamInfo(h.get(), threeByte), VDEC_STREAM_CHANGED);
  EXPECT_EQ(threeByte, copy);
  EXPECT_EQ(StreamInfo(h.get(), WithStartCode(fewRefs, true)), VDEC_OK);
  EXPECT_EQ(StreamInfo(h.get(), WithStartCode(fourRefs, true)), VDEC_STREAM_CHANGED);
  EXPECT_EQ(StreamInfo(h.get(), WithStartCode(fewRefs, true)), VDEC_OK);
  // No set in the unit: the kept one answers.
  EXPECT_EQ(StreamInfo(h.get(), Bytes{0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x10}), VDEC_OK);
  // A damaged set (reserved bits set), and one of a profile the decoder does not take.
  EXPECT_EQ(StreamInfo(h.get(), WithStartCode(Bytes{0x67, 0x4D, 0x03, 0x1F, 0xFF}, true)), VDEC_ERR_CODEC);
  EXPECT_EQ(StreamInfo(h.get(), WithStartCode(Bytes{0x67, 0xFF, 0xFF, 0xFF, 0xFF}, true)), VDEC_ERR_UNSUPPORTED);
  // A stream of macroblock-adaptive frame/field pairs is not supported.
  const Bytes mbaff = ReadBytes(studio_test::MediaPath("h264limits/mbaff/mbaff.264"));
  ASSERT_FALSE(mbaff.empty());
  EXPECT_EQ(StreamInfo(h.get(), mbaff), VDEC_ERR_UNSUPPORTED);
}

TEST(AvcWrapper, VisibleSize) {
  struct Case {
    AvcPictureLayout layout;
    int32_t openWidth, openHeight, cropTop, cropBottom;
    AvcVisibleSize visible;
  };
  for (const Case& c : {Case{{1920, 1088, false}, 1920, 1088, 0, 8, {1920, 1080}},
                        Case{{1920, 1088, false}, 1920, 1080, 0, 8, {1920, 1080}},
                        Case{{318, 240, false}, 320, 240, 0, 2, {318, 238}},
                        Case{{320, 608, false}, 320, 600, 0, 0, {320, 600}},
                        Case{{320, 240, false}, 320, 240, 2, 2, {320, 236, 2}},
                        Case{{316, 240, false}, 316, 238, 2, 0, {316, 238, 2}},
                        Case{{704, 576, true}, 704, 576, 0, 0, {704, 576}}}) {
    const AvcVisibleSize v = AvcVisible(c.layout, c.openWidth, c.openHeight, c.cropTop, c.cropBottom);
    EXPECT_EQ(v.width, c.visible.width) << c.layout.outWidth << "x" << c.layout.codedHeight;
    EXPECT_EQ(v.height, c.visible.height) << c.layout.outWidth << "x" << c.layout.codedHeight;
    EXPECT_EQ(v.top, c.visible.top) << c.layout.outWidth << "x" << c.layout.codedHeight;
  }
}

// Sample value of plane p at (x, y) of the picture the decoder wrote.
uint8_t Sample(int p, int x, int y) { return static_cast<uint8_t>(p * 85 + x * 7 + y * 13); }

// Fills a buffer as the decoder writes it: planes at the facade's places,
// rows of outWidth samples, a field pair field-separated.
Bytes DecoderPicture(int32_t size, const AvcPictureLayout& l) {
  Bytes b(static_cast<size_t>(size), 0xEE);
  const int64_t base[3] = {0, size * 2LL / 3, size * 5LL / 6};
  for (int p = 0; p < 3; ++p) {
    const int w = p ? l.outWidth / 2 : l.outWidth, h = p ? l.codedHeight / 2 : l.codedHeight;
    for (int y = 0; y < h; ++y) {
      // Frame row y lies in field y & 1 at row y / 2 of that field.
      const int row = l.fieldPair ? (y & 1) * (h / 2) + y / 2 : y;
      for (int x = 0; x < w; ++x) b[static_cast<size_t>(base[p] + int64_t{row} * w + x)] = Sample(p, x, y);
    }
  }
  return b;
}

TEST(AvcWrapper, PacksFramesAndWeavesFieldPairs) {
  for (const bool field : {false, true}) {
    for (const int32_t top : {0, 2}) {
      const AvcPictureLayout layout{318, 240, field};
      const int32_t size = 320 * 240 * 3 / 2;
      Bytes picture = DecoderPicture(size, layout);
      const AvcVisibleSize visible{318, 234, top};
      Bytes scratch(318 * 234 * 3 / 2);
      ASSERT_TRUE(PackAvcPicture(picture.data(), size, layout, visible, scratch.data()));
      const int64_t luma = 318 * 234;
      const int64_t base[3] = {0, luma, luma * 5 / 4};
      int wrong = 0;
      for (int p = 0; p < 3; ++p) {
        const int w = p ? 159 : 318, h = p ? 117 : 234, first = p ? top / 2 : top;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            wrong += picture[static_cast<size_t>(base[p] + int64_t{y} * w + x)] != Sample(p, x, y + first);
          }
        }
      }
      EXPECT_EQ(wrong, 0) << (field ? "field pair" : "frame") << ", top crop " << top;
    }
  }
  // Rows below the picture after the top crop are refused, as is an odd top.
  const AvcPictureLayout frame{318, 240, false};
  Bytes rows = DecoderPicture(320 * 240 * 3 / 2, frame);
  EXPECT_FALSE(PackAvcPicture(rows.data(), 320 * 240 * 3 / 2, frame, {318, 240, 2}, nullptr));
  EXPECT_FALSE(PackAvcPicture(rows.data(), 320 * 240 * 3 / 2, frame, {318, 234, 1}, nullptr));
  // A buffer smaller than what the decoder wrote is left alone.
  Bytes small(1000);
  EXPECT_FALSE(PackAvcPicture(small.data(), 1000, AvcPictureLayout{320, 240, false}, {320, 240}, nullptr));
}

// A field pair of a large open size becomes a deinterlaced frame: the top
// field's rows stay, the chroma is the top field's, each row twice. Small
// pictures, frames and written sizes the deinterlacer does not take are left
// to the packing.
TEST(AvcWrapper, DeinterlacesLargeFieldPairs) {
  const AvcPictureLayout pair{704, 576, true};
  const int32_t size = 704 * 576 * 3 / 2;
  PictureDeinterlacer deinterlacer;
  Bytes picture = DecoderPicture(size, pair);
  AvcPictureLayout layout = pair;
  ASSERT_EQ(DeinterlaceAvcFieldPair(picture.data(), size, &layout, 704, 576, &deinterlacer), VDEC_OK);
  EXPECT_FALSE(layout.fieldPair);
  const int64_t base[3] = {0, size * 2LL / 3, size * 5LL / 6};
  int wrong = 0;
  for (int p = 0; p < 3; ++p) {
    const int w = p ? 352 : 704, h = p ? 288 : 576;
    for (int y = 0; y < h; ++y) {
      const bool kept = p == 0 ? (y % 2 == 0 || y == 1 || y == h - 1) : true;
      if (!kept) continue;
      const int from = p == 0 ? y : (y & ~1);
      for (int x = 0; x < w; ++x) wrong += picture[size_t(base[p] + int64_t{y} * w + x)] != Sample(p, x, from);
    }
  }
  EXPECT_EQ(wrong, 0);

  struct Left {
    AvcPictureLayout layout;
    int32_t openWidth, openHeight;
  };
  const Left cases[] = {{pair, 702, 576}, {pair, 704, 478}, {{704, 576, false}, 704, 576}, {{696, 576, true}, 704, 576},
                         {{704, 448, true}, 704, 576}};
  for (const Left& c : cases) {
    Bytes untouched = DecoderPicture(size, c.layout);
    AvcPictureLayout l = c.layout;
    EXPECT_EQ(DeinterlaceAvcFieldPair(untouched.data(), size, &l, c.openWidth, c.openHeight, &deinterlacer), VDEC_OK);
    EXPECT_EQ(l.fieldPair, c.layout.fieldPair);
    EXPECT_EQ(untouched, DecoderPicture(size, c.layout));
  }
}

struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> codes;
  static void Callback(int code, const DECODE_OUTPUT_INFO* info, void* user) {
    Reports* r = static_cast<Reports*>(user);
    EXPECT_NE(info, nullptr);
    std::lock_guard<std::mutex> g(r->mutex);
    r->codes.push_back(code);
    r->changed.notify_all();
  }
};

// Units go to the decoder's threads and come back one report each, in order;
// after a failure nothing more comes back and the wrapper refuses units. The
// decoder works on copies: the caller's units stay as they were.
// A size whose decoder would take gigabytes is refused as out of memory
// before anything is allocated; the next decoder opens as usual.
TEST(AvcWrapper, OpenRefusesDecodersBeyondTheMemoryBudget) {
  Handle h;
  Reports reports;
  const VDEC_OPEN_PARAM huge{16384, 16384, 0, 0};
  EXPECT_EQ(VDEC_Open(h.get(), &huge, 8, &Reports::Callback, &reports), VDEC_ERR_MEMORY);
  const VDEC_OPEN_PARAM camera{3840, 2160, 0, 0};
  EXPECT_EQ(VDEC_Open(h.get(), &camera, 8, &Reports::Callback, &reports), VDEC_OK);
}

TEST(AvcWrapper, QueuesUnitsOnTheDecoder) {
  const std::vector<Bytes> original = AccessUnits(SessionMedia("ipb_key12.mp4"), 8);
  std::vector<Bytes> units = original;
  ASSERT_EQ(units.size(), 8u);
  for (const int32_t option : {0, 1}) {
    SCOPED_TRACE("error mode " + std::to_string(option));
    PlatSignal room;  // outlives the handle
    Handle h;
    Reports reports;
    ASSERT_EQ(VDEC_SetRoomSignal(h.get(), &room), VDEC_OK);
    EXPECT_EQ(StreamInfo(h.get(), units[0]), VDEC_STREAM_CHANGED);
    const VDEC_OPEN_PARAM open{320, 240, 0, option};
    ASSERT_EQ(VDEC_Open(h.get(), &open, 2, &Reports::Callback, &reports), VDEC_OK);
    const int32_t size = 320 * 240 * 3 / 2;
    std::vector<AlignedBuffer> pictures(units.size());
    size_t queued = 0;
    for (size_t i = 0; i < units.size(); ++i) {
      ASSERT_TRUE(pictures[i].Reserve(static_cast<size_t>(size)));
      VDEC_DECODE_INPUT in{0x1001, 0, units[i].data(), pictures[i].data(), static_cast<int32_t>(units[i].size()), size};
      DECODE_OUTPUT_INFO info{};
      int32_t count = -1;
      int32_t r;
      // A refused unit goes in once the room signal tells of a freed place
      // (or, after a failure, of the decoder's stop).
      for (uint64_t mark = room.Mark(); (r = VDEC_Decode(h.get(), &in, &info, &count)) == VDEC_REFUSED;
           mark = room.Mark()) {
        {
          std::lock_guard<std::mutex> g(reports.mutex);
          if (!reports.codes.empty() && reports.codes.back() == VDEC_PICTURE_FAILED) break;
        }
        ASSERT_TRUE(room.WaitFrom(mark, PlatClock::now() + std::chrono::seconds(20))) << "no place freed";
      }
      if (r != VDEC_OK) break;
      EXPECT_EQ(count, 0);
      ++queued;
    }
    ASSERT_EQ(VDEC_Reset(h.get(), 0), VDEC_OK);
    EXPECT_EQ(units, original);
    std::vector<int> codes;
    {
      std::lock_guard<std::mutex> g(reports.mutex);
      codes = reports.codes;
    }
    const auto failed = std::find(codes.begin(), codes.end(), VDEC_PICTURE_FAILED);
    if (failed == codes.end()) {
      EXPECT_EQ(codes.size(), units.size());
    } else {
      // Nothing after a failure.
      EXPECT_EQ(failed + 1, codes.end());
      EXPECT_EQ(option, 0);
    }
    EXPECT_LE(codes.size(), queued);
    EXPECT_EQ(VDEC_Reset(h.get(), 3), VDEC_ERR_UNSUPPORTED);
    EXPECT_EQ(VDEC_Reset(h.get(), 1), VDEC_OK);
    EXPECT_EQ(VDEC_Reset(h.get(), 2), VDEC_ERR_NOT_OPEN);
    EXPECT_EQ(VDEC_Interrupt(h.get()), VDEC_ERR_NOT_OPEN);
    VDEC_DECODE_INPUT in{0x1001, 0, units[0].data(), pictures[0].data(), static_cast<int32_t>(units[0].size()), size};
    DECODE_OUTPUT_INFO info{};
    int32_t count = 0;
    EXPECT_EQ(VDEC_Decode(h.get(), &in, &info, &count), VDEC_ERR_NOT_OPEN);
    EXPECT_EQ(VDEC_Reset(h.get(), 0), VDEC_ERR_NOT_OPEN);
  }
}

// Queues the units in order, each into its own picture buffer (reserved
// here); a refused unit goes in once the room signal tells of a freed place.
// How many were queued: the first one the wrapper does not take ends it.
size_t QueueAll(CodecHandle* h, PlatSignal& room, std::vector<Bytes>& units, std::vector<AlignedBuffer>& pictures,
                int32_t size) {
  size_t queued = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_TRUE(pictures[i].Reserve(static_cast<size_t>(size)));
    VDEC_DECODE_INPUT in{0x1001, 0, units[i].data(), pictures[i].data(), static_cast<int32_t>(units[i].size()), size};
    DECODE_OUTPUT_INFO info{};
    int32_t count = -1;
    int32_t r;
    for (uint64_t mark = room.Mark(); (r = VDEC_Decode(h, &in, &info, &count)) == VDEC_REFUSED; mark = room.Mark()) {
      if (!room.WaitFrom(mark, PlatClock::now() + std::chrono::seconds(20))) {
        ADD_FAILURE() << "no place freed";
        return queued;
      }
    }
    if (r != VDEC_OK) return queued;
    ++queued;
  }
  return queued;
}

// An interrupted decoder drops the units it holds (those it had not reported
// never are) and takes no unit until Reset(2) makes it afresh in its memory;
// from the key picture on it then gives, unit by unit, the pictures of a
// decoder that was never interrupted.
TEST(AvcWrapper, InterruptedDecoderStartsAfresh) {
  std::vector<Bytes> units = AccessUnits(SessionMedia("ipb_key12.mp4"), 8);
  ASSERT_EQ(units.size(), 8u);
  const int32_t size = 320 * 240 * 3 / 2;
  const VDEC_OPEN_PARAM open{320, 240, 0, 0};
  std::vector<Bytes> reference;
  {
    PlatSignal room;
    Handle h;
    Reports reports;
    ASSERT_EQ(VDEC_SetRoomSignal(h.get(), &room), VDEC_OK);
    EXPECT_EQ(StreamInfo(h.get(), units[0]), VDEC_STREAM_CHANGED);
    ASSERT_EQ(VDEC_Open(h.get(), &open, 4, &Reports::Callback, &reports), VDEC_OK);
    std::vector<AlignedBuffer> pictures(units.size());
    ASSERT_EQ(QueueAll(h.get(), room, units, pictures, size), units.size());
    ASSERT_EQ(VDEC_Reset(h.get(), 0), VDEC_OK);
    ASSERT_EQ(reports.codes, std::vector<int>(units.size(), VDEC_PICTURE_READY));
    for (AlignedBuffer& p : pictures) reference.emplace_back(p.data(), p.data() + size);
  }
  PlatSignal room;
  Handle h;
  Reports reports;
  ASSERT_EQ(VDEC_SetRoomSignal(h.get(), &room), VDEC_OK);
  EXPECT_EQ(StreamInfo(h.get(), units[0]), VDEC_STREAM_CHANGED);
  ASSERT_EQ(VDEC_Open(h.get(), &open, 4, &Reports::Callback, &reports), VDEC_OK);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    // Only this pass's reports count: the last pass's are all in (its
    // Reset(0) waited for them).
    reports.codes.clear();
    std::vector<AlignedBuffer> pictures(units.size());
    ASSERT_EQ(QueueAll(h.get(), room, units, pictures, size), units.size());
    ASSERT_EQ(VDEC_Interrupt(h.get()), VDEC_OK);
    // Nothing is waited for, and nothing more is taken.
    EXPECT_EQ(VDEC_Reset(h.get(), 0), VDEC_OK);
    VDEC_DECODE_INPUT in{0x1001, 0, units[0].data(), pictures[0].data(), static_cast<int32_t>(units[0].size()), size};
    DECODE_OUTPUT_INFO info{};
    int32_t count = 0;
    EXPECT_EQ(VDEC_Decode(h.get(), &in, &info, &count), VDEC_ERR_CODEC);
    ASSERT_EQ(VDEC_Reset(h.get(), 2), VDEC_OK);
    {
      std::lock_guard<std::mutex> g(reports.mutex);
      EXPECT_LE(reports.codes.size(), units.size());
      reports.codes.clear();
    }
    ASSERT_EQ(QueueAll(h.get(), room, units, pictures, size), units.size());
    // Reset(2) on a decoder that was not interrupted drops its units as well.
    if (pass == 1) {
      ASSERT_EQ(VDEC_Reset(h.get(), 2), VDEC_OK);
      reports.codes.clear();
      ASSERT_EQ(QueueAll(h.get(), room, units, pictures, size), units.size());
    }
    ASSERT_EQ(VDEC_Reset(h.get(), 0), VDEC_OK);
    EXPECT_EQ(reports.codes, std::vector<int>(units.size(), VDEC_PICTURE_READY));
    for (size_t i = 0; i < units.size(); ++i) {
      EXPECT_TRUE(std::equal(reference[i].begin(), reference[i].end(), pictures[i].data())) << "unit " << i;
    }
  }
}

}  // namespace
