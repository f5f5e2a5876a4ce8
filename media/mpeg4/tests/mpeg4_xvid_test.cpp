// Streams of the media set against a second outside decoder, xvidcore's own,
// called here on its portable code (its inverse DCT is the integer transform
// the SSE2 tier and ffmpeg's "xvid" IDCT compute, so the pictures must agree
// byte for byte). The streams named in m4vmore/xvid.txt carry field DCT in
// I-, P- and B-VOPs and field vectors in P-VOPs, and the MPEG quantisation
// method with its mismatch control in P- and B-VOPs (where ffmpeg's x86 code
// is a sample off here and there); the field-predicted B-macroblocks are
// checked against ffmpeg's single-threaded decoding by the reference test, as
// xvidcore's decoder takes those its own way (they come out far from the
// source pictures there).
#include <gtest/gtest.h>
#include <xvid.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mpeg4/tests/mpeg4_test_util.h"
#include "studio_cpu.h"
#include "studio_test.h"

namespace {

using Pictures = std::vector<std::vector<uint8_t>>;

// Every picture xvidcore's decoder gives for a raw stream, in display order,
// as I420 of width x height. Empty when the decoder refuses the stream.
Pictures DecodeWithXvid(const std::vector<uint8_t>& stream, int width, int height) {
  xvid_gbl_init_t init{};
  init.version = XVID_VERSION;
  init.cpu_flags = XVID_CPU_FORCE;  // the portable code, the same on every machine
  if (xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr) != 0) return {};
  xvid_dec_create_t create{};
  create.version = XVID_VERSION;
  create.width = width;
  create.height = height;
  if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) != 0) return {};
  // The decoder's bit reader reads a little beyond the unit.
  std::vector<uint8_t> in(stream);
  in.resize(in.size() + 64, 0);
  const size_t size = stream.size();
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3 / 2);
  Pictures out;
  size_t pos = 0;
  bool failed = false;
  for (int flushes = 0; flushes < 3 && !failed;) {
    xvid_dec_frame_t frame{};
    frame.version = XVID_VERSION;
    const bool flush = pos >= size;
    if (flush) {
      frame.bitstream = nullptr;
      frame.length = -1;  // hands out the last reference picture
      ++flushes;
    } else {
      frame.bitstream = in.data() + pos;
      frame.length = static_cast<int>(size - pos);
    }
    frame.output.csp = XVID_CSP_I420;
    frame.output.plane[0] = picture.data();
    frame.output.stride[0] = width;
    xvid_dec_stats_t stats{};
    stats.version = XVID_VERSION;
    const int used = xvid_decore(create.handle, XVID_DEC_DECODE, &frame, &stats);
    if (used < 0) {
      failed = !flush;  // the flush ends with a negative answer when nothing waits
      if (flush) break;
      continue;
    }
    if (!flush) pos += used > 0 ? static_cast<size_t>(used) : size - pos;
    if (stats.type > 0) out.push_back(picture);
  }
  xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
  if (failed) return {};
  return out;
}

Pictures DecodeWithOurs(const std::vector<uint8_t>& stream, int width, int height) {
  mpeg4_test::Decoder dec;
  if (dec.Create(width, height) != MPEG4DEC_OK) return {};
  Pictures out;
  for (const auto& unit : mpeg4_test::SplitUnits(stream)) {
    MPEG4DEC_IO io;
    if (dec.Decode(unit, &io) != MPEG4DEC_OK) return {};
    if (io.picture) out.push_back(dec.picture);
  }
  for (int i = 0; i < 3; ++i) {
    MPEG4DEC_IO io;
    if (dec.Flush(&io) != MPEG4DEC_OK) return {};
    if (io.picture) out.push_back(dec.picture);
  }
  return out;
}

TEST(Mpeg4Xvid, StreamsMatchXvidcoreByteForByte) {
  ASSERT_NE(StudioCpu_Probed() & STUDIO_CPU_SSE2, 0u);
  studio_test::ScopedCpuMask top(STUDIO_CPU_ALL);
  std::ifstream list(studio_test::MediaPath("m4vmore/xvid.txt"));
  std::ifstream index(studio_test::MediaPath("m4vmore/index.txt"));
  std::vector<std::string> names;
  for (std::string n; list >> n;) names.push_back(n);
  ASSERT_FALSE(names.empty());
  struct Entry {
    std::string name;
    int width = 0, height = 0, pictures = 0;
  };
  std::vector<Entry> entries;
  for (Entry e; index >> e.name >> e.width >> e.height >> e.pictures;) entries.push_back(e);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Entry* e = nullptr;
    for (const Entry& x : entries) {
      if (x.name == name) e = &x;
    }
    ASSERT_NE(e, nullptr);
    const auto bytes = studio_test::ReadBytes(studio_test::MediaPath("m4vmore/" + name + ".m4v"));
    ASSERT_FALSE(bytes.empty());
    const std::vector<uint8_t>& stream = bytes;
    const Pictures theirs = DecodeWithXvid(stream, e->width, e->height);
    const Pictures ours = DecodeWithOurs(stream, e->width, e->height);
    ASSERT_EQ(theirs.size(), static_cast<size_t>(e->pictures));
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_TRUE(ours[i] == theirs[i]) << "picture " << i;
  }
}

}  // namespace
