// The camera's own syntax (code 20), which no outside tool writes: packets
// made by the tests' own writer against a scalar model of the run-level
// codes, the older dequantisation, the transforms and DC prediction; the
// half-sample and 4-tap luma kernels and the older loop filter against the
// arithmetic they are defined by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "avcold/vtr264_internal.h"
#include "vtr264_test_util.h"

namespace {

using vtr264_test::BitWriter;
using vtr264_test::Bytes;

enum Kind { kSingle, kDouble, kDc };

const int kShortSingle[15][2] = {{0, 1}, {1, 1}, {2, 1}, {0, 2}, {3, 1}, {4, 1}, {5, 1}, {0, 3},
                                 {1, 2}, {2, 2}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {0, 4}};
const int kShortDouble[15][2] = {{0, 1}, {1, 1}, {0, 2}, {2, 1}, {0, 3}, {0, 4}, {0, 5}, {3, 1},
                                 {4, 1}, {1, 2}, {1, 3}, {0, 6}, {0, 7}, {0, 8}, {0, 9}};
const int kShortDc[3][2] = {{0, 1}, {0, 2}, {1, 1}};
const int kL16[16] = {4, 2, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
const int kL8[8] = {9, 3, 1, 1, 1, 0, 0, 0};
const int kL4[4] = {2, 1, 0, 0};
const int kZigzag[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};
const int kDoubleScan[16] = {0, 4, 8, 9, 10, 12, 13, 14, 1, 2, 5, 6, 3, 7, 11, 15};
const int kOld[6][3] = {{16, 20, 26}, {18, 23, 29}, {20, 25, 32}, {22, 28, 36}, {25, 32, 40}, {28, 36, 45}};
const int kOldChroma[40] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 17, 18,
                            19, 20, 20, 21, 22, 22, 23, 23, 24, 24, 25, 25, 26, 26, 26, 27, 27, 27, 28, 28};

// The universal code of one (run, level) pair.
void WritePair(BitWriter& w, Kind kind, int run, int level) {
  const int mag = std::abs(level), neg = level < 0;
  const int(*table)[2] = kind == kSingle ? kShortSingle : kind == kDouble ? kShortDouble : kShortDc;
  const int shortCount = kind == kDc ? 3 : 15;
  for (int p = 0; p < shortCount; ++p) {
    if (table[p][0] == run && table[p][1] == mag) {
      int n = 1;
      while ((1 << n) - 1 <= p) ++n;
      const int base = (1 << (n - 1)) - 1;
      w.U(0, n);
      w.U(1, 1);
      w.U(static_cast<uint32_t>(((p - base) << 1) | neg), n);
      return;
    }
  }
  int d, extraShift, lowBits;
  if (kind == kSingle) {
    d = mag - kL16[run];
    lowBits = 5;
  } else if (kind == kDouble) {
    d = mag - kL8[run] + 1;
    lowBits = 4;
  } else {
    d = mag - kL4[run];
    lowBits = 3;
  }
  ASSERT_GE(d, 1);
  int k = 0;
  while ((2 << k) <= d) ++k;
  extraShift = lowBits;
  const int n = k + lowBits;
  const uint32_t info = static_cast<uint32_t>(neg | (run << 1) | ((d - (1 << k)) << extraShift));
  w.U(0, n);
  w.U(1, 1);
  w.U(info, n);
}

struct Rng {
  std::mt19937 g{12345};
  int Next(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); }
};

// Writes one scan of random pairs and applies it to the model's block the way
// the syntax defines: positions from start on, modulo `modulo`, at most max.
void Scan(BitWriter& w, Rng& rng, Kind kind, const int* scan, int start, int modulo, int max, int maxRun,
          int16_t* block, int maxLevel = 30) {
  const int count = rng.Next(0, max);
  int pos = start - 1;
  int written = 0;
  for (; written < count; ++written) {
    const int run = rng.Next(0, maxRun);
    if (pos + run + 1 >= modulo) break;
    // Levels small enough that every scaled chroma level fits the 16 bits
    // the chroma kernel keeps.
    const int level = rng.Next(1, kind == kDc ? 12 : maxLevel) * (rng.Next(0, 1) ? -1 : 1);
    WritePair(w, kind, run, level);
    pos += run + 1;
    block[scan[pos]] = static_cast<int16_t>(level);
  }
  if (written == max) {
    WritePair(w, kind, 0, 1);  // read as the end whatever it codes
  } else {
    w.U(1, 1);
  }
}

inline int Clip(int v) { return std::clamp(v, 0, 255); }

// The 4x4 inverse transform of scaled coefficients (storage 4u + v), added.
void ModelIdctAdd(uint8_t* dst, int stride, const int* c) {
  int t[4][4], r[4][4];
  for (int v = 0; v < 4; ++v) {  // over u for each vertical frequency
    const int x0 = c[v], x1 = c[4 + v], x2 = c[8 + v], x3 = c[12 + v];
    const int e0 = x0 + x2, e1 = x0 - x2, e2 = (x1 >> 1) - x3, e3 = x1 + (x3 >> 1);
    t[v][0] = e0 + e3, t[v][1] = e1 + e2, t[v][2] = e1 - e2, t[v][3] = e0 - e3;
  }
  for (int col = 0; col < 4; ++col) {
    const int x0 = t[0][col], x1 = t[1][col], x2 = t[2][col], x3 = t[3][col];
    const int e0 = x0 + x2, e1 = x0 - x2, e2 = (x1 >> 1) - x3, e3 = x1 + (x3 >> 1);
    r[0][col] = e0 + e3, r[1][col] = e1 + e2, r[2][col] = e1 - e2, r[3][col] = e0 - e3;
  }
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) dst[y * stride + x] = static_cast<uint8_t>(Clip(dst[y * stride + x] + ((r[y][x] + 32) >> 6)));
  }
}

void Scale(const int16_t* in, int* out, int idx) {
  const int a = kOld[idx % 6][0] << (idx / 6), b = kOld[idx % 6][1] << (idx / 6), c = kOld[idx % 6][2] << (idx / 6);
  for (int i = 0; i < 16; ++i) {
    const int u = i >> 2, v = i & 3;
    out[i] = in[i] * ((u & 1) ? ((v & 1) ? c : b) : ((v & 1) ? b : a));
  }
}

// DC prediction of an n x n block (n 4) from the model picture.
void PredictDc(uint8_t* p, int stride, int n, bool top, bool left) {
  int sum = 0, dc = 128;
  if (top) for (int k = 0; k < n; ++k) sum += p[k - stride];
  if (left) for (int k = 0; k < n; ++k) sum += p[k * stride - 1];
  if (top && left) dc = (sum + n) / (2 * n);
  else if (top || left) dc = (sum + n / 2) / n;
  for (int y = 0; y < n; ++y) std::memset(p + y * stride, dc, static_cast<size_t>(n));
}

// An I picture of intra 4x4 macroblocks (every mode DC) with random residual
// in every block, luma and chroma, against the model; QP 20 codes luma in the
// double scan, QP 30 in the single scan.
TEST(Vtr264Syntax20, RunLevelIntraPictureMatchesModel) {
  for (int qp : {20, 30}) {
    const int W = 48, H = 32;
    Rng rng;
    BitWriter w;
    std::vector<uint8_t> y(W * H), u(W * H / 4), v(W * H / 4);
    for (int my = 0; my < H / 16; ++my) {
      for (int mx = 0; mx < W / 16; ++mx) {
        int16_t coef[24][16] = {};
        w.Ue(0);                                   // intra 4x4
        for (int pair = 0; pair < 8; ++pair) w.Ue(0);  // ranks (0, 0): DC everywhere
        w.Ue(0);                                   // coded_block_pattern 47
        w.Se(0);
        for (int q = 0; q < 4; ++q) {
          for (int k = 0; k < 4; ++k) {
            const int blk = (q >> 1) * 8 + (q & 1) * 2 + (k >> 1) * 4 + (k & 1);
            if (qp < 24) {
              Scan(w, rng, kDouble, kDoubleScan, 0, 16, 8, 7, coef[blk]);
              Scan(w, rng, kDouble, kDoubleScan, 8, 16, 8, 7, coef[blk]);
            } else {
              Scan(w, rng, kSingle, kZigzag, 0, 16, 16, 15, coef[blk]);
            }
          }
        }
        int16_t dc[2][16] = {};
        static const int kDcPos[4] = {0, 1, 2, 3};
        for (int c = 0; c < 2; ++c) Scan(w, rng, kDc, kDcPos, 0, 4, 4, 3, dc[c]);
        for (int c = 0; c < 2; ++c) {
          for (int k = 0; k < 4; ++k) coef[16 + 4 * c + k][0] = dc[c][k];
        }
        for (int blk = 16; blk < 24; ++blk) Scan(w, rng, kSingle, kZigzag, 1, 16, 15, 15, coef[blk], 12);
        // The model.
        for (int blk = 0; blk < 16; ++blk) {
          const int r = blk >> 2, c = blk & 3;
          uint8_t* p = y.data() + (my * 16 + 4 * r) * W + mx * 16 + 4 * c;
          PredictDc(p, W, 4, my > 0 || r > 0, mx > 0 || c > 0);
          int s[16];
          Scale(coef[blk], s, qp + 8);
          ModelIdctAdd(p, W, s);
        }
        const int ci = kOldChroma[qp] + 8;
        for (int comp = 0; comp < 2; ++comp) {
          uint8_t* base = (comp ? v : u).data() + my * 8 * (W / 2) + mx * 8;
          // DC prediction per quadrant (chroma mode 0).
          const int cs = W / 2;
          for (int qy = 0; qy < 2; ++qy) {
            for (int qx = 0; qx < 2; ++qx) {
              const bool top = my > 0, left = mx > 0;
              int st = 0, sl = 0;
              for (int k = 0; k < 4; ++k) {
                if (top) st += base[-cs + 4 * qx + k];
                if (left) sl += base[(4 * qy + k) * cs - 1];
              }
              int dcv = 128;
              if (qx == qy) dcv = top && left ? (st + sl + 4) >> 3 : left ? (sl + 2) >> 2 : top ? (st + 2) >> 2 : 128;
              else if (qx == 1) dcv = top ? (st + 2) >> 2 : left ? (sl + 2) >> 2 : 128;
              else dcv = left ? (sl + 2) >> 2 : top ? (st + 2) >> 2 : 128;
              for (int yy = 0; yy < 4; ++yy) std::memset(base + (4 * qy + yy) * cs + 4 * qx, dcv, 4);
            }
          }
          int s[4][16];
          for (int k = 0; k < 4; ++k) Scale(coef[16 + 4 * comp + k], s[k], ci);
          const int d0 = s[0][0], d1 = s[1][0], d2 = s[2][0], d3 = s[3][0];
          s[0][0] = (d0 + d1 + d2 + d3) / 2;
          s[1][0] = (d0 - d1 + d2 - d3) / 2;
          s[2][0] = (d0 + d1 - d2 - d3) / 2;
          s[3][0] = (d0 - d1 - d2 + d3) / 2;
          for (int k = 0; k < 4; ++k) ModelIdctAdd(base + 4 * (k >> 1) * cs + 4 * (k & 1), cs, s[k]);
        }
      }
    }
    w.Trailing();
    vtr264_test::Picture pic;
    pic.type = VTR264_PIC_I;
    pic.flags = 0;
    pic.qp = static_cast<int8_t>(qp);
    pic.loopFilterMode = 7;
    pic.payload = w.bytes();
    vtr264_test::Decoder dec(W, H);
    ASSERT_EQ(dec.Decode(vtr264_test::MakePacket({pic})), VTR264DEC_OK) << qp;
    Bytes want(y);
    want.insert(want.end(), u.begin(), u.end());
    want.insert(want.end(), v.begin(), v.end());
    const Bytes got = dec.Slot(0);
    ASSERT_EQ(got.size(), want.size());
    size_t first = 0;
    while (first < got.size() && got[first] == want[first]) ++first;
    EXPECT_EQ(first, got.size()) << "QP " << qp << ": first difference at byte " << first;
  }
}

// The half-sample kernel: averages of the sample pairs its fraction names.
TEST(Vtr264Syntax20, HalfSampleKernelMatchesModel) {
  Rng rng;
  std::vector<uint8_t> ref(48 * 48);
  for (uint8_t& b : ref) b = static_cast<uint8_t>(rng.Next(0, 255));
  const uint8_t* origin = ref.data() + 16 * 48 + 16;
  for (int mvx : {-6, -4, 0, 2, 6}) {
    for (int mvy : {-2, 0, 2, 4}) {
      uint8_t out[256];
      Vtr264_LumaMcHalfSample16x16_C(origin, 48, out, 16, mvx, mvy);
      const uint8_t* s = origin + (mvy >> 2) * 48 + (mvx >> 2);
      for (int yy = 0; yy < 16; ++yy) {
        for (int xx = 0; xx < 16; ++xx) {
          const int A = s[yy * 48 + xx], B = s[yy * 48 + xx + 1], C = s[(yy + 1) * 48 + xx], D = s[(yy + 1) * 48 + xx + 1];
          int want = A;
          if ((mvx & 3) && !(mvy & 3)) want = (A + B + 1) >> 1;
          if (!(mvx & 3) && (mvy & 3)) want = (A + C + 1) >> 1;
          if ((mvx & 3) && (mvy & 3)) want = (((A + B + 1) >> 1) + ((C + D + 1) >> 1) + 1) >> 1;
          ASSERT_EQ(out[yy * 16 + xx], want) << mvx << "," << mvy;
        }
      }
    }
  }
}

// The 4-tap kernel rounds the horizontal half position with 7 and the
// vertical with 8: a filtered sum of 8 gives 0 along a row and 1 along a column.
TEST(Vtr264Syntax20, BicubicRounding) {
  uint8_t out[256];
  // Samples 1, 0, 1, 0 under the taps -1, 9, 9, -1 sum to 8.
  std::vector<uint8_t> row(40 * 40, 0);
  for (int r = 0; r < 40; ++r) {
    for (int c = 0; c < 40; ++c) row[r * 40 + c] = static_cast<uint8_t>((c % 2 == 0) ? 1 : 0);
  }
  Vtr264_LumaMcBicubic16x16_C(row.data() + 12 * 40 + 13, 40, out, 16, 2, 0);  // samples 1,0,1,0 at -1..2
  EXPECT_EQ(out[0], 0);
  std::vector<uint8_t> col(40 * 40, 0);
  for (int r = 0; r < 40; ++r) std::memset(col.data() + r * 40, r % 2 == 0 ? 1 : 0, 40);
  Vtr264_LumaMcBicubic16x16_C(col.data() + 13 * 40 + 12, 40, out, 16, 0, 2);
  EXPECT_EQ(out[0], 1);
}

// The older normal filter corrects p1 from the filtered p0: p = 10, q = 30,
// index 30, strength 2 give p0' 18, q0' 22 and p1' 14.
TEST(Vtr264Syntax20, OlderLoopFilterUsesTheFilteredP0) {
  uint8_t line[8] = {10, 10, 10, 10, 30, 30, 30, 30};
  const uint8_t bs[4] = {2, 2, 2, 2};
  std::vector<uint8_t> block(16 * 8);
  for (int r = 0; r < 16; ++r) std::memcpy(block.data() + r * 8, line, 8);
  Vtr264_FilterLumaOld(block.data() + 4, 1, 8, bs, 30);
  for (int r = 0; r < 16; ++r) {
    const uint8_t* p = block.data() + r * 8;
    EXPECT_EQ(p[3], 18);
    EXPECT_EQ(p[4], 22);
    EXPECT_EQ(p[2], 14);
    EXPECT_EQ(p[5], 26);
  }
  // Below index 8 alpha is 0: nothing is filtered; the strong filter never
  // takes its strong branch for |p0 - q0| below 2.
  std::vector<uint8_t> flat(16 * 8);
  for (int r = 0; r < 16; ++r) std::memcpy(flat.data() + r * 8, line, 8);
  Vtr264_FilterLumaOld(flat.data() + 4, 1, 8, bs, 7);
  EXPECT_EQ(flat[3], 10);
  const uint8_t strong[4] = {4, 4, 4, 4};
  uint8_t near[8] = {50, 50, 50, 50, 51, 51, 51, 51};
  std::vector<uint8_t> nb(16 * 8);
  for (int r = 0; r < 16; ++r) std::memcpy(nb.data() + r * 8, near, 8);
  Vtr264_FilterLumaOld(nb.data() + 4, 1, 8, strong, 39);
  EXPECT_EQ(nb[2], 50);  // p1 untouched: the normal branch's correction is 0
}

}  // namespace
