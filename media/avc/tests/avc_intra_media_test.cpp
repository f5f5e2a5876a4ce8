// Intra pictures against ffmpeg's decoding, picture by picture (MD5 of the
// cropped I420 picture, display order), with 1, 2 and 4 decoder threads and
// with the plain and the processor's kernel tiers (and, on one thread, each
// tier between them on every other stream): the variable-length-code
// streams without the deblocking filter (h264intra) and the streams of both
// entropy modes with it (h264cabac); and the same streams damaged: cut
// slices, flipped bits and random macroblock data decode without a crash, the
// damaged picture is reported as such and every other picture still matches.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "avc_file_decoder.h"
#include "avc/tests/avc_test_util.h"

using namespace avc_test;

namespace {

namespace fs = std::filesystem;

const fs::path kDir = studio_test::MediaPath("h264intra");
const fs::path kCabacDir = studio_test::MediaPath("h264cabac");

std::vector<std::string> Streams() {
  std::vector<std::string> files = studio_test::MediaFiles("h264intra", ".264");
  for (const std::string& f : studio_test::MediaFiles("h264cabac", ".264")) files.push_back(f);
  return files;
}

std::vector<std::string> Reference(const std::string& stream) { return FramemdReference(stream); }

class AvcIntraMedia : public testing::TestWithParam<MediaConfig> {};

TEST_P(AvcIntraMedia, EveryPictureMatchesFfmpeg) {
  const auto files = Streams();
  ASSERT_GE(files.size(), 20u) << "the h264intra or h264cabac media set is missing";
  for (const std::string& f : GetParam().Select(files)) {
    EXPECT_EQ(CompareWithFfmpeg(f, GetParam().Options()), "") << f;
  }
}

INSTANTIATE_TEST_SUITE_P(ThreadsAndTiers, AvcIntraMedia, testing::ValuesIn(MediaConfigs()), MediaConfigName);

// --- Damaged streams ------------------------------------------------------------

// Every delivered picture has a picture status; pictures of access units
// that were not touched and that arrive complete equal ffmpeg's.
// Returns how many pictures were reported damaged.
int ExpectUntouchedPicturesMatch(const AvcFileResult& r, const std::vector<std::string>& ref, int damagedAu) {
  int damaged = 0;
  for (const AvcPictureDigest& p : r.pictures) {
    EXPECT_TRUE(p.status == AVCDEC_OK || p.status == AVCDEC_ERR_DAMAGED) << std::hex << p.status;
    damaged += p.status == AVCDEC_ERR_DAMAGED;
    if (p.unit != damagedAu && p.status == AVCDEC_OK) {
      EXPECT_EQ(p.md5, ref[p.unit]) << "picture " << p.unit;
    }
  }
  return damaged;
}

// A cut slice in either entropy mode: the arithmetic decoder reads zeros past
// the data and the slice stops with the damaged status.
TEST(AvcIntraDamage, CutSliceDamagesOnlyItsPicture) {
  for (const fs::path& f : {kDir / "base_cif_slices.264", kCabacDir / "main_slices.264"}) {
    SCOPED_TRACE(f.string());
    const std::vector<std::string> ref = Reference(f.string());
    ASSERT_GE(ref.size(), 3u);
    NalStream units(studio_test::ReadBytes(f.string()));
    const std::vector<NalStream::Unit*> slices = units.Slices(1);
    ASSERT_GE(slices.size(), 3u);
    // The picture's last slice loses the second half of its data.
    Bytes& last = slices.back()->rbsp;
    last.resize(last.size() / 2);
    const Bytes stream = units.Join();
    for (int threads : {1, 2, 4}) {
      SCOPED_TRACE(threads);
      AvcFileOptions o;
      o.threads = threads;
      const AvcFileResult r = AvcFile_Decode(stream, o);
      ASSERT_EQ(r.pictures.size(), ref.size());
      for (size_t i = 0; i < ref.size(); ++i) {
        EXPECT_EQ(r.pictures[i].status, i == 1 ? AVCDEC_ERR_DAMAGED : AVCDEC_OK) << i;
        if (i != 1) {
          EXPECT_EQ(r.pictures[i].md5, ref[i]) << i;
        }
      }
    }
  }
}

TEST(AvcIntraDamage, FlippedBitsAndRandomMacroblockDataNeverCrash) {
  int damaged = 0;
  for (const fs::path& path : {kDir / "base_cif_slices.264", kDir / "high_cqm.264", kCabacDir / "main_slices.264",
                               kCabacDir / "high_cqm.264"}) {
    const std::string f = path.string();
    const std::string name = path.filename().string();
    const std::vector<std::string> ref = Reference(f);
    const Bytes original = studio_test::ReadBytes(f);
    for (uint32_t seed = 0; seed < 24; ++seed) {
      SCOPED_TRACE(testing::Message() << name << " seed " << seed);
      std::mt19937 rng(seed);
      NalStream units(original);
      const int au = static_cast<int>(rng() % ref.size());
      for (NalStream::Unit* s : units.Slices(au)) {
        Bytes& data = s->rbsp;
        // Odd seeds leave the first third of the slice alone: the picture
        // is then delivered as damaged. Even seeds start in the slice
        // header's last fields: a refused header or a first macroblock row
        // that never completes ends decoding (0x80000004).
        const size_t from = std::min<size_t>(seed % 2 ? data.size() / 3 : 5, data.size());
        if (seed % 3 == 0) {
          for (size_t i = from; i < data.size(); ++i) data[i] = static_cast<uint8_t>(rng());
        } else {
          for (int k = 0; k < 1 + static_cast<int>(seed % 8); ++k) {
            const size_t at = from + rng() % std::max<size_t>(data.size() - from, 1);
            if (at < data.size()) data[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
          }
        }
      }
      AvcFileOptions o;
      o.threads = 1 + static_cast<int>(seed % 3);
      const AvcFileResult r = AvcFile_Decode(units.Join(), o);
      ASSERT_EQ(r.error, "");
      damaged += ExpectUntouchedPicturesMatch(r, ref, au);
    }
  }
  // The damage is seen, not decoded as if nothing had happened.
  EXPECT_GE(damaged, 40);
}

}  // namespace
