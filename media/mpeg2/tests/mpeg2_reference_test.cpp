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

#include "container/media_file.h"
#include "container/mpeg_access_units.h"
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

std::vector<Entry> Index(const std::string& dir = "mpeg2") {
  std::vector<Entry> entries;
  std::ifstream in(MediaPath(dir + "/index.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Entry e;
    if (f >> e.name >> e.width >> e.height >> e.pictures) entries.push_back(e);
  }
  return entries;
}

void CheckStreams(bool exact, bool view = false) {
  const std::vector<Entry> entries = Index();
  ASSERT_GE(entries.size(), 10u);
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    const auto stream = ReadBytes(MediaPath("mpeg2/" + e.name + ".m2v"));
    const auto ref = ReadBytes(MediaPath("mpeg2/" + e.name + ".m2v.yuv"));
    mpeg2_test::Decoder d(e.width, e.height);
    ASSERT_EQ(d.created(), MPEG2DEC_OK);
    int failures = 0;
    const auto pictures = mpeg2_test::DecodeAll(d, stream, &failures, view);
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
  // reference does: all of them, and the MMX tier's members alone.
  for (uint32_t tier : {uint32_t{STUDIO_CPU_ALL}, uint32_t{STUDIO_CPU_MMX}}) {
    SCOPED_TRACE(tier);
    StudioCpu_SetMask(tier);
    CheckStreams(true);
  }
  // The calls that give the decoder's own planes give the same pictures.
  StudioCpu_SetMask(STUDIO_CPU_ALL);
  {
    SCOPED_TRACE("view");
    CheckStreams(true, true);
  }
  StudioCpu_SetMask(0);
  CheckStreams(false);
  StudioCpu_SetMask(mask);
}

// A 4:2:2 sequence is refused with its every picture: none comes out as a
// 4:2:0 picture read from 4:2:2 data (only the unit holding the sequence
// extension was refused, the pictures after it came out as garbage).
TEST(Mpeg2Refusal, FourTwoTwoChromaIsRefusedPictureByPicture) {
  const auto stream = ReadBytes(MediaPath("mpeg2more/chroma422.m2v"));
  const auto units = mpeg2_test::AccessUnits(stream);
  ASSERT_GT(units.size(), 10u);
  mpeg2_test::Decoder d(320, 240);
  ASSERT_EQ(d.created(), MPEG2DEC_OK);
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(d.Decode(stream.data() + units[i].first, units[i].second), MPEG2DEC_E_UNSUPPORTED) << "unit " << i;
  }
  EXPECT_EQ(d.Flush(), MPEG2DEC_E_STREAM);
}

// Transport streams whose sequence header carries quantiser matrices, read
// by the access-unit reader as the video file session reads them: from the
// first I picture that has a time (the sequence header pushes its picture
// start code into a later transport packet of the PES packet), every
// picture as ffmpeg decodes it, the first at ffprobe's time.
TEST(Mpeg2Reference, TransportStreamsWithMatricesThroughTheAccessUnitReader) {
  const std::vector<Entry> entries = Index("mpeg2more");
  ASSERT_EQ(entries.size(), 2u);
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    const std::string path = MediaPath("mpeg2more/" + e.name + ".ts");
    const auto ref = ReadBytes(path + ".yuv");
    int64_t firstPts = -1;
    std::ifstream(path + ".pts") >> firstPts;
    ASSERT_GE(firstPts, 0);
    media::CMediaFile file;
    ASSERT_TRUE(file.Open(path.c_str()));
    media::CMpegAccessUnitReader reader;
    ASSERT_TRUE(reader.Open(&file));
    mpeg2_test::Decoder d(e.width, e.height);
    ASSERT_EQ(d.created(), MPEG2DEC_OK);
    const size_t size = d.PictureSize();
    ASSERT_EQ(ref.size(), size * static_cast<size_t>(e.pictures));
    std::vector<std::vector<uint8_t>> pictures;
    bool started = false;
    media::MpegAccessUnit unit;
    while (reader.Next(&unit)) {
      if (unit.kind != media::MpegUnitKind::kVideo) continue;
      if (!started) {
        if (!unit.timed || unit.pictureType != 1) continue;
        EXPECT_EQ(unit.pts, firstPts);
        EXPECT_TRUE(unit.sequenceHeader);
        started = true;
      }
      const int32_t r = d.Decode(unit.data, unit.length);
      if (r == MPEG2DEC_OK) pictures.push_back(d.Picture());
      EXPECT_TRUE(r == MPEG2DEC_OK || r == MPEG2DEC_E_STREAM) << "unit result " << r;
    }
    while (d.Flush() == MPEG2DEC_OK) pictures.push_back(d.Picture());
    ASSERT_EQ(static_cast<int>(pictures.size()), e.pictures);
    for (size_t i = 0; i < pictures.size(); ++i) {
      EXPECT_TRUE(std::equal(pictures[i].begin(), pictures[i].end(), ref.data() + i * size))
          << "picture " << i << " (psnr " << studio_test::Psnr(pictures[i].data(), ref.data() + i * size, size)
          << " dB)";
    }
  }
}

}  // namespace
