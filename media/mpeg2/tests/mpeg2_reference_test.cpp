// The media set's MPEG-2 streams against ffmpeg's decoding with the same
// integer transform: every picture, in display order, byte for byte. The
// plain tier's transform is another integer approximation of the IDCT: its
// samples differ from the reference by a unit or two, and the difference
// drifts through the P and B pictures of a group; on these streams (groups of
// up to 15 pictures) no picture falls below 60 dB, and 55 dB leaves room.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mpeg2/tests/mpeg2_test_util.h"
#include "studio_cpu.h"
#include "studio_test.h"

namespace {

using studio_test::MediaPath;
using studio_test::ReadBytes;

struct Entry {
  std::string name;
  int width = 0, height = 0, pictures = 0;
};

std::vector<Entry> Index() {
  std::vector<Entry> entries;
  std::ifstream in(MediaPath("mpeg2/index.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Entry e;
    if (f >> e.name >> e.width >> e.height >> e.pictures) entries.push_back(e);
  }
  return entries;
}

void CheckStreams(bool exact) {
  const std::vector<Entry> entries = Index();
  ASSERT_GE(entries.size(), 10u);
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    const auto stream = ReadBytes(MediaPath("mpeg2/" + e.name + ".m2v"));
    const auto ref = ReadBytes(MediaPath("mpeg2/" + e.name + ".m2v.yuv"));
    mpeg2_test::Decoder d(e.width, e.height);
    ASSERT_EQ(d.created(), MPEG2DEC_OK);
    int failures = 0;
    const auto pictures = mpeg2_test::DecodeAll(d, stream, &failures);
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(static_cast<int>(pictures.size()), e.pictures);
    const size_t size = d.PictureSize();
    ASSERT_EQ(ref.size(), size * pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
      const uint8_t* r = ref.data() + i * size;
      if (!exact) {
        EXPECT_GE(studio_test::Psnr(pictures[i].data(), r, size), 55.0) << "picture " << i;
        continue;
      }
      if (std::equal(pictures[i].begin(), pictures[i].end(), r)) continue;
      size_t at = 0;
      while (pictures[i][at] == r[at]) ++at;
      ADD_FAILURE() << "picture " << i << " differs first at byte " << at << " (psnr "
                    << studio_test::Psnr(pictures[i].data(), r, size) << " dB)";
      break;
    }
  }
}

TEST(Mpeg2Reference, EveryPictureMatchesTheOutsideDecoding) {
  const uint32_t mask = StudioCpu_Mask();
  // The vector tiers (every x86-64 processor has them) transform as the
  // reference does.
  StudioCpu_SetMask(STUDIO_CPU_ALL);
  CheckStreams(true);
  StudioCpu_SetMask(0);
  CheckStreams(false);
  StudioCpu_SetMask(mask);
}

}  // namespace
