// P and B pictures of both entropy modes against ffmpeg's decoding, picture
// by picture (MD5 of the cropped I420 picture, display order), with 1, 2 and
// 4 decoder threads and with the plain and the processor's kernel tiers (and,
// on one thread, each tier between them on every other stream); and
// streams of both modes damaged: cut short, bits flipped in slice data, a reference picture
// missing, the first IDR picture missing. Nothing crashes or hangs, pictures
// decoded before the damage are untouched, and decoding is exact again from
// the next IDR picture on. And x264's streams that lost pictures: every
// picture ffmpeg gives comes, as ffmpeg decodes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "avc_file_decoder.h"
#include "avc/tests/avc_test_util.h"

using namespace avc_test;

namespace {

namespace fs = std::filesystem;

const fs::path kDir = studio_test::MediaPath("h264inter");

class AvcInterMedia : public testing::TestWithParam<MediaConfig> {};

TEST_P(AvcInterMedia, EveryPictureMatchesFfmpeg) {
  const auto files = studio_test::MediaFiles("h264inter", ".264");
  ASSERT_GE(files.size(), 12u) << "the h264inter media set is missing";
  for (const std::string& f : GetParam().Select(files)) {
    EXPECT_EQ(CompareWithFfmpeg(f, GetParam().Options()), "") << f;
  }
}

INSTANTIATE_TEST_SUITE_P(ThreadsAndTiers, AvcInterMedia, testing::ValuesIn(MediaConfigs()), MediaConfigName);

// --- Damaged streams ------------------------------------------------------------

// The undamaged stream's pictures by access unit (decode order), which the
// test above holds to ffmpeg's, and which units are IDR pictures.
struct Clean {
  Bytes stream;
  std::vector<std::string> md5;
  std::vector<bool> idr;

  explicit Clean(const std::string& file) : stream(studio_test::ReadBytes(file)) {
    const AvcFileResult r = AvcFile_Decode(stream, AvcFileOptions{});
    EXPECT_EQ(CompareWithFfmpeg(file, AvcFileOptions{}), "");
    md5.resize(static_cast<size_t>(r.accessUnits));
    for (const AvcPictureDigest& p : r.pictures) md5[static_cast<size_t>(p.unit)] = p.md5;
    NalStream nals(stream);
    idr.assign(md5.size(), false);
    for (const NalStream::Unit& u : nals.units)
      if ((u.header & 0x1F) == 5) idr[static_cast<size_t>(u.au)] = true;
  }

  int NextIdr(int after) const {
    for (size_t u = static_cast<size_t>(after) + 1; u < idr.size(); ++u)
      if (idr[u]) return static_cast<int>(u);
    return static_cast<int>(idr.size());
  }
};

// Damage in access unit `first` (of the undamaged stream): the damaged
// stream lacks `removed` access units from there on. Pictures before it are
// complete and exact; from the next IDR picture on every picture is there,
// complete and exact; in between a picture is complete or damaged, and with
// `okIsExact` a complete one is exact. Returns the damaged pictures.
int ExpectResumesAtIdr(const AvcFileResult& r, const Clean& c, int first, int removed, bool okIsExact) {
  EXPECT_EQ(r.error, "");
  const int idr = c.NextIdr(first);
  int damaged = 0, afterIdr = 0;
  for (const AvcPictureDigest& p : r.pictures) {
    EXPECT_TRUE(p.status == AVCDEC_OK || p.status == AVCDEC_ERR_DAMAGED) << std::hex << p.status;
    damaged += p.status == AVCDEC_ERR_DAMAGED;
    const int u = p.unit < first ? p.unit : p.unit + removed;
    const bool exact = u < first || u >= idr;
    afterIdr += u >= idr;
    if (exact) {
      EXPECT_EQ(p.status, AVCDEC_OK) << "unit " << u;
    }
    if (exact || (okIsExact && p.status == AVCDEC_OK)) {
      EXPECT_EQ(p.md5, c.md5[static_cast<size_t>(u)]) << "unit " << u;
    }
  }
  EXPECT_EQ(afterIdr, static_cast<int>(c.md5.size()) - idr);
  return damaged;
}

// Streams with an IDR picture every 8 pictures: temporal direct in the
// variable-length-code mode, spatial direct in the arithmetic mode.
class AvcInterDamage : public testing::TestWithParam<const char*> {
 protected:
  std::string Stream() const { return (kDir / GetParam()).string(); }
};

TEST_P(AvcInterDamage, StreamsCutShortDecodeWhatTheyHold) {
  const Clean c(Stream());
  const auto ranges = AvcFile_AccessUnits(c.stream.data(), c.stream.size());
  std::mt19937 rng(7);
  for (int i = 0; i < 12; ++i) {
    const size_t cut = 1 + rng() % (c.stream.size() - 1);
    SCOPED_TRACE(testing::Message() << "cut at " << cut);
    int au = 0;
    while (au + 1 < static_cast<int>(ranges.size()) && ranges[static_cast<size_t>(au) + 1].first <= cut) ++au;
    AvcFileOptions o;
    o.threads = 1 + i % 4;
    const AvcFileResult r = AvcFile_Decode(Bytes(c.stream.begin(), c.stream.begin() + static_cast<ptrdiff_t>(cut)), o);
    // Nothing follows the cut: no IDR picture to resume at.
    for (const AvcPictureDigest& p : r.pictures) {
      if (p.unit < au) {
        EXPECT_EQ(p.status, AVCDEC_OK);
        EXPECT_EQ(p.md5, c.md5[static_cast<size_t>(p.unit)]) << "unit " << p.unit;
      }
    }
    EXPECT_GE(static_cast<int>(r.pictures.size()), au);
  }
}

TEST_P(AvcInterDamage, FlippedBitsInSliceDataResumeAtTheNextIdr) {
  const Clean c(Stream());
  int damaged = 0;
  for (uint32_t seed = 0; seed < 16; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    NalStream nals(c.stream);
    // A picture before the last IDR picture, so decoding has one to resume at.
    const int au = 1 + static_cast<int>(rng() % static_cast<uint32_t>(c.NextIdr(c.NextIdr(0)) - 1));
    for (NalStream::Unit* s : nals.Slices(au)) {
      Bytes& data = s->rbsp;
      // The first third holds the slice header, which stays intact.
      const size_t from = data.size() / 3;
      for (int k = 0; k < 1 + static_cast<int>(seed % 6); ++k) {
        const size_t at = from + rng() % std::max<size_t>(data.size() - from, 1);
        if (at < data.size()) data[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
    }
    AvcFileOptions o;
    o.threads = 1 + static_cast<int>(seed % 4);
    o.tierMask = (seed & 4) ? 0u : 0xFFFFFFFFu;
    damaged += ExpectResumesAtIdr(AvcFile_Decode(nals.Join(), o), c, au, 0, false);
  }
  // The damage is seen, not decoded as if nothing had happened.
  EXPECT_GE(damaged, 8);
}

TEST_P(AvcInterDamage, MissingPicturesResumeAtTheNextIdr) {
  const Clean c(Stream());
  // The first P picture after an IDR picture (a reference of what follows:
  // the gap in frame_num is filled with a copy of the picture before it, and
  // what predicts from it is damaged), and the first IDR picture (the stream
  // then starts on a P picture whose references are missing).
  const int idr = c.NextIdr(0);
  for (int au : {1, idr + 1, 0}) {
    SCOPED_TRACE(testing::Message() << "without access unit " << au);
    NalStream nals(c.stream);
    nals.units.erase(std::remove_if(nals.units.begin(), nals.units.end(),
                                    [&](const NalStream::Unit& u) {
                                      const int type = u.header & 0x1F;
                                      return u.au == au && (type == 1 || type == 5);
                                    }),
                     nals.units.end());
    for (int threads : {1, 2, 4}) {
      AvcFileOptions o;
      o.threads = threads;
      // Every picture that predicts from a missing or damaged picture is
      // reported damaged, so a complete picture is an exact one. A lost
      // reference picture costs no other picture.
      const AvcFileResult r = AvcFile_Decode(nals.Join(), o);
      ExpectResumesAtIdr(r, c, au, 1, true);
      if (au != 0) {
        EXPECT_EQ(r.pictures.size(), c.md5.size() - 1);
      }
    }
  }
}

// --- Lost pictures -----------------------------------------------------------------

// x264's streams without B pictures that lost pictures (their slices taken
// out: a gap in frame_num the stream does not allow) or had a slice cut in
// half, from the media set's losses/: every picture ffmpeg gives comes, in
// its order. The frames of the gap repeat the picture before it, as ffmpeg
// fills them, so every picture is ffmpeg's, and the picture after the loss
// (which predicts from them) is reported damaged; after a cut slice, which
// each decoder conceals its own way, the pictures before it are compared.
TEST(AvcLostPictures, EveryPictureFfmpegGivesComes) {
  std::ifstream index(studio_test::MediaPath("losses/index.txt"));
  std::string name;
  int w = 0, h = 0, pictures = 0, first = 0, streams = 0;
  while (index >> name >> w >> h >> pictures >> first) {
    const std::string file = studio_test::MediaPath("losses/" + name + ".264");
    if (first >= pictures) {
      // Whole: more reference frames than the level's buffer holds.
      EXPECT_EQ(CompareWithFfmpeg(file, AvcFileOptions{}), "") << name;
      continue;
    }
    ++streams;
    const std::vector<std::string> ref = FramemdReference(file);
    ASSERT_EQ(ref.size(), static_cast<size_t>(pictures)) << name;
    const bool cut = name.find("half") != std::string::npos;
    for (int threads : {1, 4}) {
      SCOPED_TRACE(name + ", " + std::to_string(threads) + " threads");
      AvcFileOptions o;
      o.threads = threads;
      const AvcFileResult r = AvcFile_Decode(studio_test::ReadBytes(file), o);
      EXPECT_EQ(r.error, "");
      ASSERT_EQ(r.pictures.size(), ref.size());
      for (int i = 0; i < pictures; ++i) {
        const AvcPictureDigest& p = r.pictures[static_cast<size_t>(i)];
        const int32_t want = i < first ? AVCDEC_OK : i == first ? AVCDEC_ERR_DAMAGED : p.status;
        EXPECT_EQ(p.status, want) << "picture " << i;
        EXPECT_TRUE(p.status == AVCDEC_OK || p.status == AVCDEC_ERR_DAMAGED) << "picture " << i;
        if (!cut || i < first) {
          EXPECT_EQ(p.md5, ref[static_cast<size_t>(i)]) << "picture " << i;
        }
      }
    }
  }
  EXPECT_GE(streams, 5) << "the losses media set is missing";
}

INSTANTIATE_TEST_SUITE_P(EntropyModes, AvcInterDamage,
                         testing::Values("cavlc_gop8_temporal.264", "cabac_gop8_spatial.264"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param).substr(0, 5);
                         });

}  // namespace
