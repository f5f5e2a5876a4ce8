// The MPEG-4 decoder's parts on their own: the inverse DCT's accuracy, the
// code tables, the texture escapes, the AC prediction's rescaling, and the
// layer and VOP headers with what the decoder refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "dsp/idct.h"
#include "mpeg4/mpeg4_context.h"
#include "mpeg4/mpeg4_internal.h"
#include "mpeg4/mpeg4_kernels.h"
#include "mpeg4/mpeg4_tables.h"
#include "mpeg4/tests/mpeg4_test_util.h"
#include "mpeg4_dec.h"

namespace {

// ---------------------------------------------------------------------------
// Inverse DCT: the IEEE 1180 accuracy measurement (10000 random blocks per
// range and sign, against a double-precision transform of the same input).

struct Ieee1180Random {
  int64_t seed = 1;
  int Next(int lo, int hi) {
    seed = (seed * 1103515245 + 12345) & 0xffffffff;
    const double x = static_cast<double>(seed) / 4294967296.0;
    int v = static_cast<int>(x * (hi + lo + 1)) - lo;
    if (v > hi) v = hi;
    return v;
  }
};

// Separable double-precision transforms: c[x][u] = s(u) cos((2x + 1) u pi / 16).
struct Cosines {
  double c[8][8];
  Cosines() {
    const double pi = 3.14159265358979323846;
    for (int x = 0; x < 8; ++x) {
      for (int u = 0; u < 8; ++u) c[x][u] = (u ? 0.5 : std::sqrt(0.125)) * std::cos((2 * x + 1) * u * pi / 16);
    }
  }
};
const Cosines kCos;

// forward: out[v][u] = sum c[y][v] c[x][u] in[y][x]; inverse the transpose.
void Transform(const double in[64], double out[64], bool forward) {
  double tmp[64];
  for (int r = 0; r < 8; ++r) {
    for (int k = 0; k < 8; ++k) {
      double s = 0;
      for (int j = 0; j < 8; ++j) s += in[8 * r + j] * (forward ? kCos.c[j][k] : kCos.c[k][j]);
      tmp[8 * r + k] = s;
    }
  }
  for (int col = 0; col < 8; ++col) {
    for (int k = 0; k < 8; ++k) {
      double s = 0;
      for (int j = 0; j < 8; ++j) s += tmp[8 * j + col] * (forward ? kCos.c[j][k] : kCos.c[k][j]);
      out[8 * k + col] = s;
    }
  }
}
void ForwardDct(const double in[64], double out[64]) { Transform(in, out, true); }
void InverseDct(const double in[64], double out[64]) { Transform(in, out, false); }

// Both MPEG transforms of media/dsp: the Chen-Wang form and the row/column
// form of the vector tiers (whose results are saturated, not clipped: they
// are clipped here as a decoder's reconstruction clips them).
TEST(Mpeg4Idct, MeetsTheIeee1180Accuracy) {
  const int ranges[3][2] = {{256, 255}, {5, 5}, {300, 300}};
  for (void (*idct)(int16_t*) : {media::MpegIdct8x8, media::MpegIdctRowColumn8x8}) {
    for (const auto& range : ranges) {
      for (int sign = 1; sign >= -1; sign -= 2) {
        SCOPED_TRACE(std::to_string(range[0]) + " sign " + std::to_string(sign) +
                     (idct == media::MpegIdct8x8 ? " Chen-Wang" : " row/column"));
        Ieee1180Random rnd;
        double err[64] = {}, sq[64] = {};
        int peak = 0;
        const int blocks = 10000;
        for (int b = 0; b < blocks; ++b) {
          double pixels[64], coef[64], ref[64];
          for (double& p : pixels) p = sign * rnd.Next(range[0], range[1]);
          ForwardDct(pixels, coef);
          int16_t block[64];
          for (int i = 0; i < 64; ++i) {
            double c = std::nearbyint(coef[i]);
            c = c < -2048 ? -2048 : c > 2047 ? 2047 : c;
            coef[i] = c;
            block[i] = static_cast<int16_t>(c);
          }
          InverseDct(coef, ref);
          idct(block);
          for (int i = 0; i < 64; ++i) {
            double r = std::nearbyint(ref[i]);
            r = r < -256 ? -256 : r > 255 ? 255 : r;
            const int v = block[i] < -256 ? -256 : block[i] > 255 ? 255 : block[i];
            const int e = v - static_cast<int>(r);
            peak = std::max(peak, std::abs(e));
            err[i] += e;
            sq[i] += e * e;
          }
        }
        double totalErr = 0, totalSq = 0, worstSq = 0, worstErr = 0;
        for (int i = 0; i < 64; ++i) {
          totalErr += err[i];
          totalSq += sq[i];
          worstSq = std::max(worstSq, sq[i] / blocks);
          worstErr = std::max(worstErr, std::fabs(err[i]) / blocks);
        }
        EXPECT_LE(peak, 1);
        EXPECT_LE(worstSq, 0.06);
        EXPECT_LE(totalSq / (64.0 * blocks), 0.02);
        EXPECT_LE(worstErr, 0.015);
        EXPECT_LE(std::fabs(totalErr) / (64.0 * blocks), 0.0015);
      }
    }
  }
  // A block of zeros gives zeros.
  int16_t zero[64] = {};
  media::MpegIdct8x8(zero);
  for (int16_t v : zero) EXPECT_EQ(v, 0);
}

// ---------------------------------------------------------------------------
// Tables.

std::string Bits(uint32_t code, int len) {
  std::string s;
  for (int i = len - 1; i >= 0; --i) s += ((code >> i) & 1) ? '1' : '0';
  return s;
}

TEST(Mpeg4Tables, TextureCodesArePrefixFreeAndShareOneCodeSet) {
  std::set<std::string> intra, inter;
  for (int i = 0; i < 102; ++i) {
    intra.insert(Bits(kMpeg4IntraTcoef[i].code, kMpeg4IntraTcoef[i].len));
    inter.insert(Bits(kMpeg4InterTcoef[i].code, kMpeg4InterTcoef[i].len));
  }
  EXPECT_EQ(intra.size(), 102u);
  EXPECT_EQ(intra, inter);
  std::vector<std::string> all(intra.begin(), intra.end());
  all.push_back("0000011");  // escape
  for (size_t i = 0; i < all.size(); ++i) {
    for (size_t j = 0; j < all.size(); ++j) {
      if (i == j) continue;
      EXPECT_NE(all[j].rfind(all[i], 0), 0u) << all[i] << " is a prefix of " << all[j];
    }
  }
  // Every (last, run, level) once per table.
  for (const Mpeg4Code* t : {kMpeg4IntraTcoef, kMpeg4InterTcoef}) {
    std::set<int> events;
    for (int i = 0; i < 102; ++i) events.insert(t[i].last << 16 | t[i].run << 8 | t[i].level);
    EXPECT_EQ(events.size(), 102u);
  }
}

TEST(Mpeg4Tables, ScansArePermutations) {
  for (const auto& scan : kMpeg4Scan) {
    std::set<int> seen(scan, scan + 64);
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(*seen.rbegin(), 63);
  }
}

// ---------------------------------------------------------------------------
// Texture codes and AC prediction.

struct BitWriter {
  std::vector<uint8_t> bytes;
  int bit = 0;
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bit == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() = static_cast<uint8_t>(bytes.back() | (0x80 >> bit));
      bit = (bit + 1) & 7;
    }
  }
  void Put(const std::string& s) {
    for (char c : s) Put(c == '1', 1);
  }
};

TEST(Mpeg4Texture, EscapesAndScansPlaceLevels) {
  struct Case {
    std::string bits;
    int scan, first;
    std::vector<std::pair<int, int>> expect;  // raster index, level
  };
  const std::vector<Case> cases = {
      // "10"+sign 0: run 0 level 1, then "0111"+0: last, run 0, level 1.
      {"100" "01110", 0, 1, {{1, 1}, {8, 1}}},
      // Escape, level offset: "10"+0 (run 0 level 1... last 0) gives 1 + LMAX(0,0)=27 -> 28, then last.
      {"0000011" "0" "100" "01111", 0, 0, {{0, 28}, {1, -1}}},
      // Escape, run offset: last 1 run 0 level 1 ("0111") -> run 0 + RMAX(1,1)=20 + 1 = 21.
      {"0000011" "10" "01110", 0, 0, {{kMpeg4Scan[0][21], 1}}},
      // Escape, fixed length: last 1, run 63, level 5.
      {"0000011" "11" "1" "111111" "1" "000000000101" "1", 0, 0, {{63, 5}}},
      // Third code from position 1 with run 0 lands at scan position 3.
      {"100" "100" "01110", 2, 1, {{8, 1}, {16, 1}, {24, 1}}},
      {"100" "100" "01110", 1, 1, {{1, 1}, {2, 1}, {3, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    BitWriter w;
    w.Put(c.bits);
    w.Put(0, 32);
    Mpeg4BitReader br{w.bytes.data(), w.bytes.size(), 0};
    int16_t block[64] = {};
    Mpeg4_DecodeIntraCoeffs(&br, block, c.scan, c.first);
    int16_t expect[64] = {};
    for (auto [i, l] : c.expect) expect[i] = static_cast<int16_t>(l);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], expect[i]) << "at " << i;
    EXPECT_EQ(br.pos, c.bits.size());
  }
}

TEST(Mpeg4Texture, AcPredictionRescalesWithRounding) {
  // level x neighbour's quantiser / own quantiser, halves away from zero.
  EXPECT_EQ(Mpeg4_RescaleAcPrediction(107, 21, 31), 72);  // 2247 / 31 = 72.48
  EXPECT_EQ(Mpeg4_RescaleAcPrediction(-107, 21, 31), -72);
  EXPECT_EQ(Mpeg4_RescaleAcPrediction(3, 5, 10), 2);      // 1.5 goes up
  EXPECT_EQ(Mpeg4_RescaleAcPrediction(5, 10, 10), 5);
  EXPECT_EQ(Mpeg4_RescaleAcPrediction(0, 3, 9), 0);
}

// ---------------------------------------------------------------------------
// Headers and refusals.

struct VolFields {
  int verid = 2;
  int chroma = 1;
  int shape = 0;
  int resolution = 25;
  int width = 64, height = 48;
  int interlaced = 0;
  int obmcDisable = 1;
  int sprite = 0;
  int quantType = 0;
  int quarterSample = 0;
  int complexityDisable = 1;
  int dataPartitioned = 0;
  int scalability = 0;
};

std::vector<uint8_t> Vol(const VolFields& f) {
  BitWriter w;
  w.Put(0x00000120, 32);
  w.Put(0, 1);       // random_accessible_vol
  w.Put(1, 8);       // simple object
  w.Put(1, 1);       // is_object_layer_identifier
  w.Put(static_cast<uint32_t>(f.verid), 4);
  w.Put(1, 3);
  w.Put(1, 4);       // aspect ratio 1:1
  w.Put(1, 1);       // vol_control_parameters
  w.Put(static_cast<uint32_t>(f.chroma), 2);
  w.Put(1, 1);       // low_delay
  w.Put(0, 1);       // vbv
  w.Put(static_cast<uint32_t>(f.shape), 2);
  w.Put(1, 1);
  w.Put(static_cast<uint32_t>(f.resolution), 16);
  w.Put(1, 1);
  w.Put(0, 1);       // fixed_vop_rate
  w.Put(1, 1);
  w.Put(static_cast<uint32_t>(f.width), 13);
  w.Put(1, 1);
  w.Put(static_cast<uint32_t>(f.height), 13);
  w.Put(1, 1);
  w.Put(static_cast<uint32_t>(f.interlaced), 1);
  w.Put(static_cast<uint32_t>(f.obmcDisable), 1);
  w.Put(static_cast<uint32_t>(f.sprite), f.verid == 1 ? 1 : 2);
  w.Put(0, 1);       // not_8_bit
  w.Put(static_cast<uint32_t>(f.quantType), 1);
  if (f.quantType) w.Put(0, 2);
  if (f.verid != 1) w.Put(static_cast<uint32_t>(f.quarterSample), 1);
  w.Put(static_cast<uint32_t>(f.complexityDisable), 1);
  w.Put(1, 1);       // resync_marker_disable
  w.Put(static_cast<uint32_t>(f.dataPartitioned), 1);
  if (f.dataPartitioned) w.Put(0, 1);
  if (f.verid != 1) w.Put(0, 2);  // newpred, reduced resolution
  w.Put(static_cast<uint32_t>(f.scalability), 1);
  w.Put(0, 1);
  while (w.bit) w.Put(1, 1);
  return w.bytes;
}

// An I-VOP of a 64x48 picture: every macroblock intra, DC only.
std::vector<uint8_t> GreyIVop(int fcodeField = -1) {
  BitWriter w;
  w.Put(0x000001b6, 32);
  w.Put(fcodeField < 0 ? 0 : 1, 2);  // I (or P when a forward fcode is given)
  w.Put(0, 1);        // modulo_time_base
  w.Put(1, 1);
  w.Put(0, 5);        // vop_time_increment (25 -> 5 bits)
  w.Put(1, 1);
  w.Put(1, 1);        // vop_coded
  if (fcodeField >= 0) w.Put(0, 1);  // rounding
  w.Put(0, 3);        // intra_dc_vlc_thr
  w.Put(4, 5);        // vop_quant
  if (fcodeField >= 0) {
    w.Put(static_cast<uint32_t>(fcodeField), 3);
  }
  for (int m = 0; m < 12; ++m) {
    if (fcodeField >= 0) {
      w.Put(1, 1);  // not coded
    } else {
      w.Put(1, 1);     // mcbpc intra, cbpc 0
      w.Put(0, 1);     // ac_pred_flag
      w.Put(3, 4);     // cbpy 0
      for (int k = 0; k < 6; ++k) w.Put(k < 4 ? 3 : 3, k < 4 ? 3 : 2);  // dct_dc_size 0
    }
  }
  while (w.bit) w.Put(1, 1);
  return w.bytes;
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Mpeg4DecoderHeaders, AcceptedLayerDecodesAGreyPicture) {
  mpeg4_test::Decoder dec;
  ASSERT_EQ(dec.Create(64, 48), MPEG4DEC_OK);
  const auto unit = Join(Vol(VolFields{}), GreyIVop());
  int32_t interlace = -1;
  MPEG4DEC_STREAM_INFO info{0, 0, &interlace};
  ASSERT_EQ(MPEG4DEC_GetStreamInfo(unit.data(), static_cast<int32_t>(unit.size()), &info), MPEG4DEC_OK);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  EXPECT_EQ(interlace, 0);
  MPEG4DEC_IO io;
  ASSERT_EQ(dec.Decode(unit, &io), MPEG4DEC_OK);
  ASSERT_EQ(io.picture, 1);  // the layer declares low delay
  EXPECT_EQ(io.widthOut, 64);
  for (uint8_t v : dec.picture) ASSERT_EQ(v, 128);
  // A P-VOP of skipped macroblocks repeats it.
  ASSERT_EQ(dec.Decode(GreyIVop(1), &io), MPEG4DEC_OK);
  EXPECT_EQ(io.picture, 1);
  EXPECT_EQ(io.vopType, 1);
  for (uint8_t v : dec.picture) ASSERT_EQ(v, 128);
}

TEST(Mpeg4DecoderHeaders, RefusesWhatItDoesNotDecode) {
  struct Case {
    const char* what;
    VolFields f;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, auto change) {
    VolFields f;
    change(f);
    cases.push_back({what, f});
  };
  add("global motion", [](VolFields& f) { f.sprite = 2; });
  add("static sprite", [](VolFields& f) { f.sprite = 1; });
  add("sprite code 3", [](VolFields& f) { f.sprite = 3; });
  add("scalability", [](VolFields& f) { f.scalability = 1; });
  add("data partitioning", [](VolFields& f) { f.dataPartitioned = 1; });
  add("overlapped motion", [](VolFields& f) { f.obmcDisable = 0; });
  add("4:2:2", [](VolFields& f) { f.chroma = 2; });
  add("binary shape", [](VolFields& f) { f.shape = 1; });
  add("complexity estimation", [](VolFields& f) { f.complexityDisable = 0; });
  add("another size", [](VolFields& f) { f.width = 96; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mpeg4_test::Decoder dec;
    ASSERT_EQ(dec.Create(64, 48), MPEG4DEC_OK);
    MPEG4DEC_IO io;
    EXPECT_EQ(dec.Decode(Join(Vol(c.f), GreyIVop()), &io), MPEG4DEC_E_UNSUPPORTED);
    EXPECT_EQ(io.picture, 0);
  }
  mpeg4_test::Decoder dec;
  ASSERT_EQ(dec.Create(64, 48), MPEG4DEC_OK);
  MPEG4DEC_IO io;
  // A short video header (H.263 picture start code).
  EXPECT_EQ(dec.Decode({0x00, 0x00, 0x80, 0x02, 0x0a, 0x00, 0x00, 0x00}, &io), MPEG4DEC_E_UNSUPPORTED);
  // Too little input; no start code.
  EXPECT_EQ(dec.Decode({0x00, 0x00, 0x01}, &io), MPEG4DEC_E_SIZE);
  EXPECT_EQ(dec.Decode({0x12, 0x34, 0x56, 0x78, 0x9a}, &io), MPEG4DEC_E_STREAM);
  // A P-VOP before any reference, and one with fcode 0.
  ASSERT_EQ(dec.Decode(Vol(VolFields{}), &io), MPEG4DEC_E_STREAM);  // a layer alone: nothing decoded
  EXPECT_EQ(dec.Decode(GreyIVop(1), &io), MPEG4DEC_E_STREAM);
  ASSERT_EQ(dec.Decode(GreyIVop(), &io), MPEG4DEC_OK);
  EXPECT_EQ(dec.Decode(GreyIVop(0), &io), MPEG4DEC_E_STREAM);
}

// The interface's code of each result, mapped in one place: a unit without a
// VOP shares MPEG4DEC_E_STREAM with a damaged one there and only there, where
// the decoder tells the two apart.
TEST(Mpeg4DecoderHeaders, NoPictureIsNoStreamError) {
  const struct {
    media::Result result;
    int32_t code;
  } table[] = {
      {media::kOk, MPEG4DEC_OK},
      {media::kNoPicture, MPEG4DEC_E_STREAM},
      {media::kErrArgument, MPEG4DEC_E_ARGUMENT},
      {media::kErrMemory, MPEG4DEC_E_MEMORY},
      {media::kErrRange, MPEG4DEC_E_SIZE},
      {media::kErrStream, MPEG4DEC_E_STREAM},
      {media::kErrUnsupported, MPEG4DEC_E_UNSUPPORTED},
  };
  for (const auto& e : table) EXPECT_EQ(Mpeg4_ExportedCode(e.result), e.code) << e.result;

  mpeg4_test::Decoder dec;
  ASSERT_EQ(dec.Create(64, 48), MPEG4DEC_OK);
  const struct {
    std::vector<uint8_t> unit;
    media::Result result;
    const char* what;
  } steps[] = {
      {{0x12, 0x34, 0x56, 0x78, 0x9a}, media::kNoPicture, "no start code"},
      {Vol(VolFields{}), media::kNoPicture, "a layer header alone"},
      {GreyIVop(1), media::kErrStream, "a P-VOP before any reference"},
      {GreyIVop(), media::kOk, "an I-VOP"},
      {GreyIVop(0), media::kErrStream, "a P-VOP with fcode 0"},
  };
  for (const auto& step : steps) {
    MPEG4DEC_IO io{};
    dec.Planes(&io);
    io.data = step.unit.data();
    io.length = static_cast<int32_t>(step.unit.size());
    EXPECT_EQ(Mpeg4_Decode(dec.handle, &io), step.result) << step.what;
  }
}

// An I-VOP of one macroblock row whose chroma DC levels carry the bytes of
// block, two bits per macroblock (Cb the lower), low bit first; luma DC 0.
std::vector<uint8_t> HiddenBytesIVop(const std::vector<uint8_t>& block, int mbs) {
  BitWriter w;
  w.Put(0x000001b6, 32);
  w.Put(0, 2);
  w.Put(0, 1);
  w.Put(1, 1);
  w.Put(0, 5);
  w.Put(1, 1);
  w.Put(1, 1);
  w.Put(0, 3);
  w.Put(4, 5);
  int level[2] = {128, 128};  // each chroma block predicts from its left neighbour
  for (int m = 0; m < mbs; ++m) {
    w.Put(1, 1);
    w.Put(0, 1);
    w.Put(3, 4);
    for (int k = 0; k < 4; ++k) w.Put(3, 3);
    for (int c = 0; c < 2; ++c) {
      const size_t bit = static_cast<size_t>(2 * m + c);
      const int want = bit / 8 < block.size() ? (block[bit / 8] >> (bit % 8)) & 1 : 0;
      const int diff = (128 + want) - level[c];
      level[c] += diff;
      if (diff == 0) {
        w.Put(3, 2);  // size 0
      } else {
        w.Put(diff > 0 ? 0x5 : 0x4, 3);  // size 1, then the sign bit
      }
    }
  }
  while (w.bit) w.Put(1, 1);
  return w.bytes;
}

TEST(Mpeg4PrivateData, GathersTheTaggedBlockFromChromaLevels) {
  const int mbs = 32;  // 8 bytes
  struct Case {
    const char* tag;
    int enable;
    int32_t expect;
  };
  for (const Case& c : {Case{"RIZE", 1, 8}, Case{"RIZE", 0, 0}, Case{"RARU", 1, 0}, Case{"VWMI", 1, 0}}) {
    SCOPED_TRACE(std::string(c.tag) + (c.enable ? " on" : " off"));
    std::vector<uint8_t> block(c.tag, c.tag + 4);
    block.insert(block.end(), {2, 0, 'o', 'k'});
    VolFields f;
    f.width = 16 * mbs;
    f.height = 16;
    mpeg4_test::Decoder dec;
    ASSERT_EQ(dec.Create(f.width, f.height), MPEG4DEC_OK);
    MPEG4DEC_EnableUserData(dec.handle, c.enable);
    MPEG4DEC_IO io;
    ASSERT_EQ(dec.Decode(Join(Vol(f), HiddenBytesIVop(block, mbs)), &io), MPEG4DEC_OK);
    // The picture itself: grey luma, chroma 128 or 129 by the hidden bits.
    EXPECT_EQ(dec.picture[0], 128);
    const uint8_t* data = nullptr;
    ASSERT_EQ(MPEG4DEC_GetUserData(dec.handle, &data), c.expect);
    if (c.expect) {
      EXPECT_EQ(std::vector<uint8_t>(data, data + 8), block);
    }
  }
}

TEST(Mpeg4DecoderHeaders, ArgumentsAndSizes) {
  MPEG4DEC_PARAM p{nullptr, 0, 0, 48};
  EXPECT_EQ(MPEG4DEC_GetMemSize(&p), MPEG4DEC_E_SIZE);
  p.width = MPEG4DEC_MAX_DIMENSION + 1;
  EXPECT_EQ(MPEG4DEC_GetMemSize(&p), MPEG4DEC_E_SIZE);
  p.width = 64;
  ASSERT_EQ(MPEG4DEC_GetMemSize(&p), MPEG4DEC_OK);
  std::vector<uint8_t> block(static_cast<size_t>(p.size));
  Mpeg4DecContext* h = nullptr;
  EXPECT_EQ(MPEG4DEC_Create(&p, &h), MPEG4DEC_E_MEMORY);  // no memory given
  p.memory = block.data();
  p.size -= 1;
  EXPECT_EQ(MPEG4DEC_Create(&p, &h), MPEG4DEC_E_MEMORY);  // one byte short
  EXPECT_EQ(MPEG4DEC_Decode(nullptr, nullptr), MPEG4DEC_E_ARGUMENT);
  const uint8_t* data = nullptr;
  EXPECT_EQ(MPEG4DEC_GetUserData(nullptr, &data), 0);
}

}  // namespace
