// Streams at the edges of what the decoder takes, against ffmpeg's decoding:
// pictures of a few hundred slices; a stream whose slices use 57 picture
// parameter sets at once, spread over the whole id range, with its sequence
// parameter set at the last id (rewritten from an x264 stream here and
// decoded by ffmpeg at test time); a macroblock-adaptive frame/field stream,
// refused as not supported; and the memory a decoder sized for many
// reference frames actually touches for a stream that needs few.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "avc_file_decoder.h"
#include "avc/tests/avc_test_util.h"

using namespace avc_test;

namespace {

namespace fs = std::filesystem;

const fs::path kDir = studio_test::MediaPath("h264limits");

AvcFileOptions Threads(int threads) {
  AvcFileOptions o;
  o.threads = threads;
  return o;
}

TEST(AvcLimitsMedia, PicturesOfHundredsOfSlicesMatchFfmpeg) {
  const auto files = studio_test::MediaFiles("h264limits", ".264");
  ASSERT_GE(files.size(), 2u) << "the h264limits media set is missing";
  for (int threads : {1, 2, 4})
    for (const std::string& f : files) EXPECT_EQ(CompareWithFfmpeg(f, Threads(threads)), "") << f << " " << threads;
}

// Bits of an RBSP, most significant first.
struct RbspReader {
  const Bytes& data;
  size_t pos = 0;
  uint32_t Bit() {
    const uint32_t b = (data[pos >> 3] >> (7 - (pos & 7))) & 1;
    ++pos;
    return b;
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    while (n-- > 0) v = v << 1 | Bit();
    return v;
  }
  uint32_t UE() {
    int zeros = 0;
    while (Bit() == 0) ++zeros;
    return (1u << zeros) - 1 + Bits(zeros);
  }
};

// Writes the rest of an RBSP after the reader's position, up to its stop bit,
// and new trailing bits.
void CopyRest(RbspReader& r, BitWriter& w) {
  size_t end = r.data.size() * 8;
  while (end > r.pos && !((r.data[(end - 1) >> 3] >> (7 - ((end - 1) & 7))) & 1)) --end;
  for (size_t stop = end - 1; r.pos < stop;) w.U(r.Bit(), 1);
  w.Trailing();
}

// Gives the stream's sequence parameter set id 31 and sends 57 copies of its
// picture parameter set under ids spread over 0..255 before the first
// picture; slice k of every picture names copy k mod 57. Needs slices in the
// variable-length mode (their data follows the header unaligned).
Bytes SpreadParameterSets(const Bytes& stream) {
  constexpr int kCopies = 57;
  auto ppsId = [](int k) { return (k * 149 + 7) % 256; };  // 57 distinct ids
  NalStream in(stream);
  NalStream out(Bytes{});
  for (const NalStream::Unit& u : in.units) {
    const int type = u.header & 0x1F;
    RbspReader r{u.rbsp};
    BitWriter w;
    if (type == 7) {
      w.U(r.Bits(24), 24);
      r.UE();
      w.UE(31);
      CopyRest(r, w);
      out.units.push_back({u.au, u.header, w.bytes()});
    } else if (type == 8) {
      r.UE();
      r.UE();
      const size_t rest = r.pos;
      for (int k = 0; k < kCopies; ++k) {
        BitWriter c;
        c.UE(static_cast<uint32_t>(ppsId(k)));
        c.UE(31);
        r.pos = rest;
        CopyRest(r, c);
        out.units.push_back({u.au, u.header, c.bytes()});
      }
    } else if (type == 1 || type == 5) {
      const uint32_t firstMb = r.UE();
      const uint32_t sliceType = r.UE();
      r.UE();
      int k = 0;
      for (const NalStream::Unit& v : in.units) {
        if (&v == &u) break;
        if (v.au == u.au && ((v.header & 0x1F) == 1 || (v.header & 0x1F) == 5)) ++k;
      }
      w.UE(firstMb);
      w.UE(sliceType);
      w.UE(static_cast<uint32_t>(ppsId(k % kCopies)));
      CopyRest(r, w);
      out.units.push_back({u.au, u.header, w.bytes()});
    } else {
      out.units.push_back(u);
    }
  }
  return out.Join();
}

TEST(AvcLimitsMedia, FiftySevenPictureParameterSetsInUseAtOnceMatchFfmpeg) {
  const Bytes source = studio_test::ReadBytes((kDir / "cavlc_720p_small_slices.264").string());
  ASSERT_FALSE(source.empty()) << "the h264limits media set is missing";
  const studio_test::TempDir dir;
  const std::string path = dir.File("spread_pps.264");
  ASSERT_TRUE(studio_test::WriteBytes(path, SpreadParameterSets(source)));
  std::string errors;
  ASSERT_EQ(studio_test::RunFfmpeg({"-i", path, "-fps_mode", "passthrough", "-pix_fmt", "yuv420p", "-f", "framemd5",
                                    path + ".framemd5"},
                                   &errors),
            0)
      << errors;
  ASSERT_EQ(FramemdReference(path).size(), FramemdReference((kDir / "cavlc_720p_small_slices.264").string()).size());
  for (int threads : {1, 2, 4}) EXPECT_EQ(CompareWithFfmpeg(path, Threads(threads)), "") << threads;
}

TEST(AvcLimitsMedia, MacroblockAdaptiveFrameFieldIsRefusedAsNotSupported) {
  const Bytes stream = studio_test::ReadBytes((kDir / "mbaff" / "mbaff.264").string());
  ASSERT_FALSE(stream.empty()) << "the h264limits media set is missing";
  const AvcFileResult r = AvcFile_Decode(stream, Threads(1));
  EXPECT_NE(r.error.find("not supported"), std::string::npos) << r.error;
  Bytes sps;
  for (const Bytes& nal : SplitNalUnits(stream))
    if ((nal[0] & 0x1F) == 7 && sps.empty()) sps = nal;
  ASSERT_FALSE(sps.empty());
  AvcStreamDetail detail{};
  AvcStreamInfo info{0, 0, &detail};
  EXPECT_EQ(AVCDEC_GetStreamInfo(sps.data(), static_cast<int32_t>(sps.size()), &info), AVCDEC_ERR_UNSUPPORTED);
}

// A decoder over fresh anonymous mappings, sized for 16 reference frames, fed
// a stream with 2: the pages it touched, against the pages of its blocks.
TEST(AvcLimitsMedia, DecoderTouchesOnlyTheFrameStoresTheStreamUses) {
  const Bytes stream = studio_test::ReadBytes((kDir / "cavlc_720p_small_slices.264").string());
  ASSERT_FALSE(stream.empty()) << "the h264limits media set is missing";
  int32_t refs = 16;
  void* pointers[AVCDEC_MAX_BLOCKS] = {};
  uint32_t sizes[AVCDEC_MAX_BLOCKS] = {};
  AvcDecParam p{1280, 720, &refs, pointers, sizes, 1, 1, 0};
  ASSERT_EQ(AVCDEC_GetMemSize(&p), AVCDEC_OK);
  for (int i = 0; i < AVCDEC_MAX_BLOCKS; ++i) {
    if (!sizes[i]) continue;
    pointers[i] = mmap(nullptr, sizes[i], PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pointers[i], MAP_FAILED);
  }
  AvcDecoder* dec = nullptr;
  ASSERT_EQ(AVCDEC_Create(&p, &dec), AVCDEC_OK);
  std::atomic<int> complete{0};
  AVCDEC_SetOutputCallback(
      dec,
      [](int32_t status, AvcDecodeIo*, AvcDecoder*, int32_t, void* user) {
        if (status == AVCDEC_OK) ++*static_cast<std::atomic<int>*>(user);
        return 0;
      },
      &complete);
  struct Job {
    Bytes data;
    std::vector<uint8_t> planes = std::vector<uint8_t>(1280 * 720 * 3 / 2 + 64);
    int32_t status[2] = {0, 0};
    AvcDecodeIo io{};
  };
  const std::vector<Bytes> units = SplitAccessUnits(stream);
  std::vector<Job> jobs(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    Job& j = jobs[i];
    j.data = units[i];
    uint8_t* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(j.planes.data()) + 63) & ~uintptr_t{63});
    j.io.lumaPlane = base;
    j.io.chromaPlaneA = base + 1280 * 720;
    j.io.chromaPlaneB = j.io.chromaPlaneA + 1280 * 720 / 4;
    j.io.bitstream = j.data.data();
    j.io.bitstreamLength = static_cast<int32_t>(j.data.size());
    j.io.pictureStatus = j.status;
    int32_t r = AVCDEC_Decode(dec, &j.io);
    if (r == AVCDEC_REFUSED) {
      AVCDEC_WaitIdle(dec);
      r = AVCDEC_Decode(dec, &j.io);
    }
    ASSERT_EQ(r, AVCDEC_OK);
  }
  AVCDEC_Close(dec);
  EXPECT_EQ(complete.load(), static_cast<int>(units.size()));

  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t total = 0, resident = 0;
  for (int i = 0; i < AVCDEC_MAX_BLOCKS; ++i) {
    if (!sizes[i]) continue;
    std::vector<unsigned char> pages((sizes[i] + page - 1) / page);
    ASSERT_EQ(mincore(pointers[i], sizes[i], pages.data()), 0);
    for (unsigned char v : pages) resident += (v & 1) * page;
    total += sizes[i];
    munmap(pointers[i], sizes[i]);
  }
  // 19 frame stores and the substitute; the stream needs the substitute and
  // about four stores (two references, the picture, one in delivery).
  EXPECT_LT(resident, total * 2 / 5) << resident << " of " << total << " bytes touched";
}

}  // namespace
