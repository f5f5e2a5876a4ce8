// Intra pictures against ffmpeg's decoding, picture by picture (MD5 of the
// cropped I420 picture, display order), with 1, 2 and 4 decoder threads and
// with the plain and the processor's kernel tiers (and, on one thread, each
// tier between them): the variable-length-code streams without the
// deblocking filter (h264intra) and the streams of both entropy modes with it
// (h264cabac); and the same streams damaged: cut slices, flipped bits and
// random macroblock data decode without a crash, the damaged picture is
// reported as such and every other picture still matches.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "avc_file_decoder.h"
#include "avc_kernels.h"
#include "avc_test_util.h"

namespace {

namespace fs = std::filesystem;

const fs::path kDir = fs::path(STUDIO_MEDIA_DIR) / "h264intra";
const fs::path kCabacDir = fs::path(STUDIO_MEDIA_DIR) / "h264cabac";

std::vector<std::string> Streams() {
  std::vector<std::string> files;
  for (const fs::path& dir : {kDir, kCabacDir}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.path().extension() == ".264") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The MD5 column of ffmpeg's framemd5 file.
std::vector<std::string> Reference(const std::string& stream) {
  std::ifstream in(stream + ".framemd5");
  std::vector<std::string> md5s;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    std::string md5 = line.substr(comma + 1);
    md5.erase(std::remove(md5.begin(), md5.end(), ' '), md5.end());
    md5s.push_back(md5);
  }
  return md5s;
}

// A decoder configuration: threads and the kernel tiers allowed. The
// intermediate tiers decode only the streams with the deblocking filter (both
// entropy modes), which reach every intra kernel family.
struct Config {
  int threads;
  uint32_t tierMask;
  const char* tier;
  bool filteredOnly;
};

constexpr uint32_t kAllTiers = 0xFFFFFFFFu;

void PrintTo(const Config& c, std::ostream* os) { *os << c.threads << " threads, tier " << c.tier; }

class AvcIntraMedia : public testing::TestWithParam<Config> {};

TEST_P(AvcIntraMedia, EveryPictureMatchesFfmpeg) {
  std::vector<std::string> files = Streams();
  ASSERT_GE(files.size(), 20u) << "the h264intra or h264cabac media set is missing";
  if (GetParam().filteredOnly) {
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const std::string& f) { return fs::path(f).parent_path() != kCabacDir; }),
                files.end());
  }
  AvcFileOptions o;
  o.threads = GetParam().threads;
  o.tierMask = GetParam().tierMask;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const std::vector<std::string> ref = Reference(f);
    ASSERT_FALSE(ref.empty());
    const AvcFileResult r = AvcFile_Decode(ReadFile(f), o);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.failedUnits, 0);
    ASSERT_EQ(r.pictures.size(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i) {
      EXPECT_EQ(r.pictures[i].md5, ref[i]) << "picture " << i;
      EXPECT_EQ(r.pictures[i].status, AVCDEC_OK) << "picture " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    ThreadsAndTiers, AvcIntraMedia,
    testing::Values(Config{1, 0, "Plain", false}, Config{2, 0, "Plain", false}, Config{4, 0, "Plain", false},
                    Config{1, AVC_CPU_MMX, "Mmx", true}, Config{1, AVC_CPU_MMX | AVC_CPU_SSE, "Sse", true},
                    Config{1, AVC_CPU_MMX | AVC_CPU_SSE | AVC_CPU_SSE2, "Sse2", true},
                    Config{1, kAllTiers, "Processor", false}, Config{2, kAllTiers, "Processor", false},
                    Config{4, kAllTiers, "Processor", false}),
    [](const testing::TestParamInfo<Config>& p) {
      return std::to_string(p.param.threads) + "Threads" + p.param.tier;
    });

// --- Damaged streams ------------------------------------------------------------

// A stream as NAL unit payloads with their access unit, so single slices can
// be damaged and the stream put back together; damage cannot make a start
// code, because the payloads get their emulation prevention again.
struct Units {
  struct Unit {
    int au;
    uint8_t header;
    Bytes rbsp;
  };
  std::vector<Unit> units;

  explicit Units(const Bytes& stream) {
    const auto aus = AvcFile_AccessUnits(stream.data(), stream.size());
    for (size_t a = 0; a < aus.size(); ++a) {
      const Bytes au(stream.begin() + static_cast<ptrdiff_t>(aus[a].first),
                     stream.begin() + static_cast<ptrdiff_t>(aus[a].second));
      for (const Bytes& nal : SplitNalUnits(au)) {
        Bytes rbsp(nal.begin() + 1, nal.end());
        rbsp.resize(NalBits_RemoveEmulationBytes(rbsp.data(), rbsp.size()));
        units.push_back(Unit{static_cast<int>(a), nal[0], std::move(rbsp)});
      }
    }
  }
  Bytes Join() const {
    Bytes out;
    for (const Unit& u : units) {
      const Bytes nal = Nal(u.header >> 5, u.header & 0x1F, u.rbsp);
      out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
  }
  std::vector<Unit*> Slices(int au) {
    std::vector<Unit*> s;
    for (Unit& u : units)
      if (u.au == au && ((u.header & 0x1F) == 1 || (u.header & 0x1F) == 5)) s.push_back(&u);
    return s;
  }
};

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
    Units units(ReadFile(f.string()));
    const std::vector<Units::Unit*> slices = units.Slices(1);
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
    const Bytes original = ReadFile(f);
    for (uint32_t seed = 0; seed < 24; ++seed) {
      SCOPED_TRACE(testing::Message() << name << " seed " << seed);
      std::mt19937 rng(seed);
      Units units(original);
      const int au = static_cast<int>(rng() % ref.size());
      for (Units::Unit* s : units.Slices(au)) {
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
