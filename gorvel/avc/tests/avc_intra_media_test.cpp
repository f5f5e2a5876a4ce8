// Intra pictures of CAVLC streams against ffmpeg's decoding, picture by
// picture (MD5 of the cropped I420 picture, display order), with 1, 2 and 4
// decoder threads and with the plain and the processor's kernel tiers; and
// the same streams damaged: cut slices, flipped bits and random macroblock
// data decode without a crash, the damaged picture is reported as such and
// every other picture still matches.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "avc_file_decoder.h"
#include "avc_test_util.h"

namespace {

namespace fs = std::filesystem;

const fs::path kDir = fs::path(STUDIO_MEDIA_DIR) / "h264intra";

std::vector<std::string> Streams() { return MediaStreams(kDir.string()); }

std::vector<std::string> Reference(const std::string& stream) { return FramemdReference(stream); }

class AvcIntraMedia : public testing::TestWithParam<MediaConfig> {};

TEST_P(AvcIntraMedia, EveryPictureMatchesFfmpeg) {
  const auto files = Streams();
  ASSERT_GE(files.size(), 8u) << "the h264intra media set is missing";
  for (const std::string& f : files) EXPECT_EQ(CompareWithFfmpeg(f, GetParam().Options()), "") << f;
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

TEST(AvcIntraDamage, CutSliceDamagesOnlyItsPicture) {
  const std::string f = (kDir / "base_cif_slices.264").string();
  const std::vector<std::string> ref = Reference(f);
  ASSERT_EQ(ref.size(), 4u);
  NalStream units(ReadFile(f));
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
    ASSERT_EQ(r.pictures.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(r.pictures[i].status, i == 1 ? AVCDEC_ERR_DAMAGED : AVCDEC_OK) << i;
      if (i != 1) {
        EXPECT_EQ(r.pictures[i].md5, ref[i]) << i;
      }
    }
  }
}

TEST(AvcIntraDamage, FlippedBitsAndRandomMacroblockDataNeverCrash) {
  int damaged = 0;
  for (const char* name : {"base_cif_slices.264", "high_cqm.264"}) {
    const std::string f = (kDir / name).string();
    const std::vector<std::string> ref = Reference(f);
    const Bytes original = ReadFile(f);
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
  EXPECT_GE(damaged, 20);
}

}  // namespace
