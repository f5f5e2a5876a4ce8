// Residual kernels against the standard's scaling, inverse transforms and
// picture construction (residual_reference.h), every tier on the same inputs:
// random levels at every qP and scaling list, levels grown until the standard's
// 16-bit bounds are all but reached, and worked examples that sit right where
// a 16-bit sum of rounding and prediction would wrap. On these conforming
// inputs every tier must give the standard's samples, which makes the tiers
// equal to the plain kernels byte for byte. Each kernel also clears exactly
// the coefficients it consumes and writes only its own samples.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

#include "avc/kernels/tests/kernel_harness.h"
#include "avc/kernels/tests/residual_reference.h"

namespace kernel_test {
namespace {

// ---------------------------------------------------------------------------
// One macroblock's input

enum class Kind { kBlock4x4, kQuad, kBlock8x8, kPrescaled, kIntra16x16, kChroma };

struct MbInput {
  alignas(16) int16_t coeffs[384] = {};
  alignas(16) int16_t dc[16] = {};  // Intra_16x16 DC levels
  int qp = 0;                       // luma
  int qpC[2] = {0, 0};              // Cb, Cr
  // LevelScale factors at the qPs above, storage order (4u + v, 8u + v):
  // luma 4x4, Cb, Cr, and luma 8x8.
  int32_t ls4[3][16] = {};
  int32_t ls8[64] = {};
  int cbp = 0;
  int hasAc = 1;
};

// Where a kernel works: its macroblock's luma area (16x16) or chroma area (8
// rows of 16 interleaved bytes), the samples it may change, and the
// coefficient values it consumes.
struct Footprint {
  bool chroma;
  int x, y, w, h;                  // bytes of the area that may change
  std::vector<int> blocks;         // consumed 4x4 blocks (16 values each) ...
  int first8x8 = -1;               // ... or the consumed 8x8 block
};

using ResidualCall = std::function<void(uint8_t* mb, int32_t stride, MbInput& in)>;

struct ResidualKernel {
  std::string name;
  Kind kind;
  bool matrix;
  std::vector<Variant<ResidualCall>> variants;
};

void PrintTo(const ResidualKernel& k, std::ostream* os) { *os << k.name; }

// The 4x4 kernels work on block 5 (row 1, column 1), the quadrant kernels on
// the bottom-right quadrant (blocks 10, 11, 14, 15), the 8x8 kernels on the
// bottom-left 8x8 block.
constexpr int kBlock = 5;
constexpr int kQuadFirst = 10;
constexpr int k8x8Block = 2;

Footprint FootprintOf(Kind kind) {
  switch (kind) {
    case Kind::kBlock4x4:
    case Kind::kPrescaled: return {false, 4, 4, 4, 4, {kBlock}};
    case Kind::kQuad: return {false, 8, 8, 8, 8, {10, 11, 14, 15}};
    case Kind::kBlock8x8: return {false, 0, 8, 8, 8, {}, k8x8Block};
    case Kind::kIntra16x16: {
      Footprint f{false, 0, 0, 16, 16, {}};
      for (int b = 0; b < 16; ++b) f.blocks.push_back(b);
      return f;
    }
    case Kind::kChroma: return {true, 0, 0, 16, 8, {16, 17, 18, 19, 20, 21, 22, 23}};
  }
  return {};
}

uint8_t* At(uint8_t* mb, int32_t stride, int x, int y) {
  return mb + x + static_cast<ptrdiff_t>(y) * stride;
}

const int16_t* FlatRow4(int qp) { return AvcFlatScale4x4[qp]; }

ResidualKernel Kernel4x4(bool matrix, const char* name) {
  ResidualKernel k{name, Kind::kBlock4x4, matrix, {}};
  if (!matrix) {
    for (auto [tier, fn] : KERNEL_SLOT_VARIANTS(AvcRes_Add4x4Flat)) {
      k.variants.push_back({tier, [fn = fn](uint8_t* mb, int32_t stride, MbInput& in) {
                              fn(At(mb, stride, 4, 4), in.coeffs + 16 * kBlock, FlatRow4(in.qp),
                                 stride);
                            }});
    }
  } else {
    for (auto [tier, fn] :
         KERNEL_SLOT_VARIANTS(AvcRes_Add4x4Matrix)) {
      k.variants.push_back({tier, [fn = fn](uint8_t* mb, int32_t stride, MbInput& in) {
                              fn(At(mb, stride, 4, 4), in.coeffs + 16 * kBlock, stride, in.ls4[0],
                                 in.qp);
                            }});
    }
  }
  return k;
}

std::vector<ResidualKernel> Kernels() {
  std::vector<ResidualKernel> all;
  all.push_back(Kernel4x4(false, "Add4x4Flat"));
  all.push_back(Kernel4x4(true, "Add4x4Matrix"));

  ResidualKernel quadFlat{"Add4x4FlatQuad", Kind::kQuad, false, {}};
  for (auto [tier, fn] : KERNEL_SLOT_VARIANTS(AvcRes_Add4x4FlatQuad)) {
    quadFlat.variants.push_back({tier, [fn = fn](uint8_t* mb, int32_t stride, MbInput& in) {
                                   fn(At(mb, stride, 8, 8), in.coeffs + 16 * kQuadFirst,
                                      FlatRow4(in.qp), stride);
                                 }});
  }
  all.push_back(quadFlat);

  ResidualKernel quadMatrix{"Add4x4MatrixQuad", Kind::kQuad, true, {}};
  for (auto [tier, fn] :
       KERNEL_SLOT_VARIANTS(AvcRes_Add4x4MatrixQuad)) {
    quadMatrix.variants.push_back({tier, [fn = fn](uint8_t* mb, int32_t stride, MbInput& in) {
                                     fn(At(mb, stride, 8, 8), in.coeffs + 16 * kQuadFirst, stride,
                                        in.ls4[0], in.qp);
                                   }});
  }
  all.push_back(quadMatrix);

  ResidualKernel flat8{"Add8x8Flat", Kind::kBlock8x8, false, {}};
  for (auto [tier, fn] :
       KERNEL_SLOT_VARIANTS(AvcRes_Add8x8Flat)) {
    flat8.variants.push_back({tier, [fn = fn](uint8_t* mb, int32_t stride, MbInput& in) {
                                fn(At(mb, stride, 0, 8), in.coeffs + 64 * k8x8Block,
                                   AvcFlatScale8x8[in.qp], stride);
                              }});
  }
  all.push_back(flat8);

  ResidualKernel matrix8{"Add8x8Matrix", Kind::kBlock8x8, true, {}};
  for (auto [tier, fn] :
       KERNEL_SLOT_VARIANTS(AvcRes_Add8x8Matrix)) {
    matrix8.variants.push_back({tier, [fn = fn](uint8_t* mb, int32_t stride, MbInput& in) {
                                  fn(At(mb, stride, 0, 8), in.coeffs + 64 * k8x8Block, stride,
                                     in.ls8, in.qp);
                                }});
  }
  all.push_back(matrix8);

  ResidualKernel prescaled{"Add4x4Prescaled", Kind::kPrescaled, false, {}};
  for (auto [tier, fn] :
       KERNEL_SLOT_VARIANTS(AvcRes_Add4x4Prescaled)) {
    prescaled.variants.push_back({tier, [fn = fn](uint8_t* mb, int32_t stride, MbInput& in) {
                                    fn(At(mb, stride, 4, 4), in.coeffs + 16 * kBlock, stride,
                                       in.hasAc);
                                  }});
  }
  all.push_back(prescaled);

  ResidualKernel i16Flat{"AddIntra16x16Flat", Kind::kIntra16x16, false, {}};
  for (auto [tier, fn] : KERNEL_SLOT_VARIANTS(AvcRes_AddIntra16x16Flat)) {
    i16Flat.variants.push_back({tier, [fn = fn](uint8_t* mb, int32_t stride, MbInput& in) {
                                  fn(mb, in.dc, in.coeffs, FlatRow4(in.qp), stride, in.cbp);
                                }});
  }
  all.push_back(i16Flat);

  ResidualKernel i16Matrix{"AddIntra16x16Matrix", Kind::kIntra16x16, true, {}};
  for (auto [tier, fn] : KERNEL_SLOT_VARIANTS(AvcRes_AddIntra16x16Matrix)) {
    i16Matrix.variants.push_back({tier, [fn = fn](uint8_t* mb, int32_t stride, MbInput& in) {
                                    fn(mb, in.dc, in.coeffs, in.qp, in.ls4[0], stride, in.cbp);
                                  }});
  }
  all.push_back(i16Matrix);

  ResidualKernel chromaFlat{"AddChromaFlat", Kind::kChroma, false, {}};
  for (auto [tier, fn] :
       KERNEL_SLOT_VARIANTS(AvcRes_AddChromaFlat)) {
    chromaFlat.variants.push_back({tier, [fn = fn](uint8_t* mb, int32_t stride, MbInput& in) {
                                     fn(mb, in.coeffs + 256, FlatRow4(in.qpC[0]),
                                        FlatRow4(in.qpC[1]), stride);
                                   }});
  }
  all.push_back(chromaFlat);

  ResidualKernel chromaMatrix{"AddChromaMatrix", Kind::kChroma, true, {}};
  for (auto [tier, fn] :
       KERNEL_SLOT_VARIANTS(AvcRes_AddChromaMatrix)) {
    chromaMatrix.variants.push_back({tier, [fn = fn](uint8_t* mb, int32_t stride, MbInput& in) {
                                       const int32_t* tables[2] = {in.ls4[1], in.ls4[2]};
                                       const int32_t qps[2] = {in.qpC[0], in.qpC[1]};
                                       fn(mb, in.coeffs + 256, stride, tables, qps);
                                     }});
  }
  all.push_back(chromaMatrix);
  return all;
}

// ---------------------------------------------------------------------------
// The reference for a whole input

// The 4x4 block of values at `c` (storage 4u + v) as the matrix [i = v][j = u].
void ToMatrix4(const int16_t* c, int64_t m[4][4]) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) m[i][j] = c[4 * j + i];
  }
}

// Adds the residual r of a 4x4 block to the samples at p (`step` bytes apart
// in a row).
void Apply4(uint8_t* p, int32_t stride, int step, const int64_t r[4][4]) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      uint8_t& s = p[static_cast<ptrdiff_t>(i) * stride + step * j];
      s = static_cast<uint8_t>(Construct(s, r[i][j]));
    }
  }
}

// Scales a 4x4 block (DC replaced by `dc` where given), transforms it and adds
// it at p.
void Block4x4(const int16_t* c, const int32_t* ls, int qp, const int64_t* dc, uint8_t* p,
              int32_t stride, int step, Range16& range) {
  int64_t level[4][4], d[4][4], r[4][4];
  ToMatrix4(c, level);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) d[i][j] = Scale4x4(level[i][j], ls[4 * j + i], qp);
  }
  if (dc != nullptr) d[0][0] = *dc;
  Transform4x4(d, r, range);
  Apply4(p, stride, step, r);
}

// What the standard makes of the input: the samples of the macroblock area
// (modified in place) and whether every bounded value stayed in 16 bits.
// Flat kernels are the matrix formulas with every weight 16, which the
// input's tables then hold.
Range16 Reference(Kind kind, const MbInput& in, uint8_t* mb, int32_t stride) {
  Range16 range;
  switch (kind) {
    case Kind::kBlock4x4:
      Block4x4(in.coeffs + 16 * kBlock, in.ls4[0], in.qp, nullptr, At(mb, stride, 4, 4), stride,
               1, range);
      break;
    case Kind::kQuad:
      for (int i = 0; i < 4; ++i) {
        const int block = kQuadFirst + (i & 1) + 4 * (i >> 1);
        Block4x4(in.coeffs + 16 * block, in.ls4[0], in.qp, nullptr,
                 At(mb, stride, 8 + 4 * (i & 1), 8 + 4 * (i >> 1)), stride, 1, range);
      }
      break;
    case Kind::kPrescaled: {
      int64_t d[4][4], r[4][4];
      ToMatrix4(in.coeffs + 16 * kBlock, d);
      Transform4x4(d, r, range);
      Apply4(At(mb, stride, 4, 4), stride, 1, r);
      break;
    }
    case Kind::kBlock8x8: {
      const int16_t* c = in.coeffs + 64 * k8x8Block;
      int64_t d[8][8], r[8][8];
      for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) d[i][j] = Scale8x8(c[8 * j + i], in.ls8[8 * j + i], in.qp);
      }
      Transform8x8(d, r, range);
      for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
          uint8_t& s = *At(mb, stride, j, 8 + i);
          s = static_cast<uint8_t>(Construct(s, r[i][j]));
        }
      }
      break;
    }
    case Kind::kIntra16x16: {
      int64_t c[4][4], dcY[4][4];
      ToMatrix4(in.dc, c);
      LumaDc(c, in.ls4[0][0], in.qp, dcY);
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          Block4x4(in.coeffs + 16 * (4 * i + j), in.ls4[0], in.qp, &dcY[i][j],
                   At(mb, stride, 4 * j, 4 * i), stride, 1, range);
        }
      }
      break;
    }
    case Kind::kChroma:
      for (int comp = 0; comp < 2; ++comp) {
        const int16_t* blocks = in.coeffs + 256 + 64 * comp;
        const int64_t c[2][2] = {{blocks[0], blocks[16]}, {blocks[32], blocks[48]}};
        int64_t dcC[2][2];
        ChromaDc(c, in.ls4[1 + comp][0], in.qpC[comp], dcC);
        for (int b = 0; b < 4; ++b) {
          Block4x4(blocks + 16 * b, in.ls4[1 + comp], in.qpC[comp], &dcC[b >> 1][b & 1],
                   At(mb, stride, 8 * (b & 1) + comp, 4 * (b >> 1)), stride, 2, range);
        }
      }
      break;
  }
  return range;
}

// ---------------------------------------------------------------------------
// Inputs

// Scaling-list weights: flat (16), random, or at the ends of 1..255.
enum class Weights { kFlat, kRandom, kExtreme };

void FillTables(MbInput& in, Weights weights, Rng& rng) {
  auto weight = [&]() -> int {
    switch (weights) {
      case Weights::kFlat: return 16;
      case Weights::kRandom: return rng.Range(1, 255);
      case Weights::kExtreme: return rng.Range(0, 1) ? 1 : 255;
    }
    return 16;
  };
  const int qps[3] = {in.qp, in.qpC[0], in.qpC[1]};
  for (int t = 0; t < 3; ++t) {
    for (int u = 0; u < 4; ++u) {
      for (int v = 0; v < 4; ++v) in.ls4[t][4 * u + v] = weight() * NormAdjust4x4(qps[t] % 6, v, u);
    }
  }
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) in.ls8[8 * u + v] = weight() * NormAdjust8x8(in.qp % 6, v, u);
  }
}

// The values a kernel reads, in the layout its kind uses (DC slots of Intra
// 16x16 blocks stay zero; prescaled blocks without AC have only a DC).
std::vector<int16_t*> LevelSlots(Kind kind, MbInput& in) {
  std::vector<int16_t*> slots;
  const Footprint f = FootprintOf(kind);
  for (int b : f.blocks) {
    for (int k = 0; k < 16; ++k) {
      if (kind == Kind::kIntra16x16 && (k == 0 || !(in.cbp & (1 << (2 * (b / 8) + (b % 4) / 2)))))
        continue;
      if (kind == Kind::kPrescaled && in.hasAc == 0 && k != 0) continue;
      slots.push_back(in.coeffs + 16 * b + k);
    }
  }
  if (f.first8x8 >= 0) {
    for (int k = 0; k < 64; ++k) slots.push_back(in.coeffs + 64 * f.first8x8 + k);
  }
  if (kind == Kind::kIntra16x16) {
    for (int16_t& v : in.dc) slots.push_back(&v);
  }
  return slots;
}

const int kEdgeQps[] = {0, 1, 5, 6, 11, 12, 17, 18, 23, 24, 29, 30, 35, 36, 41, 42, 47, 48, 51};

MbInput RandomSetting(Rng& rng) {
  MbInput in;
  in.qp = rng.Range(0, 2) == 0 ? rng.Range(0, 51) : kEdgeQps[rng.Range(0, 18)];
  in.qpC[0] = rng.Range(0, 51);
  in.qpC[1] = rng.Range(0, 2) == 0 ? in.qpC[0] : rng.Range(0, 51);
  in.cbp = rng.Range(0, 15);
  in.hasAc = rng.Range(0, 1);
  return in;
}

// Random levels of a typical size: sparse, mostly small.
void TypicalLevels(const std::vector<int16_t*>& slots, Rng& rng) {
  const int density = rng.Range(1, 4);
  for (int16_t* s : slots) {
    if (rng.Range(0, 4) < density) *s = static_cast<int16_t>(rng.Range(-40, 40));
  }
}

// Levels grown until the standard's bounds are nearly reached: a random
// pattern scaled by the largest factor that still keeps every bounded value
// in 16 bits.
bool ExtremeLevels(Kind kind, MbInput& in, const std::vector<int16_t*>& slots, Rng& rng) {
  // Patterns: dense, sparse, or only DC levels of one sign (which drive the
  // DC transforms of chroma and Intra 16x16 blocks hardest).
  const int pattern = rng.Range(0, 2);
  const int sign = rng.Range(0, 1) ? 1 : -1;
  auto isDc = [&](const int16_t* p) {
    if (p >= in.dc && p < in.dc + 16) return true;
    return (p - in.coeffs) % (kind == Kind::kBlock8x8 ? 64 : 16) == 0;
  };
  std::vector<int> base(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    if (pattern == 2) {
      base[i] = isDc(slots[i]) ? sign * rng.Range(500, 1000) : 0;
    } else {
      base[i] = pattern == 1 && rng.Range(0, 3) != 0 ? 0 : rng.Range(-1000, 1000);
    }
  }
  if (pattern == 1 && !base.empty()) base[0] = sign * 1000;
  uint8_t scratch[16 * 16] = {};
  auto fits = [&](int64_t t) {
    for (size_t i = 0; i < slots.size(); ++i) {
      const int64_t v = base[i] * t / 1000;
      if (v < -32768 || v > 32767) return false;
      *slots[i] = static_cast<int16_t>(v);
    }
    return Reference(kind, in, scratch, 16).Fits();
  };
  int64_t lo = 0, hi = 32768 * 1000;
  if (!fits(1)) return false;
  while (hi - lo > 1) {
    const int64_t mid = (lo + hi) / 2;
    (fits(mid) ? lo : hi) = mid;
  }
  return fits(lo);
}

// ---------------------------------------------------------------------------
// Running

// The macroblock area with canaries: the luma 16x16 or chroma 16x8 area.
Surface MakeArea(bool chroma, int32_t stride) {
  return Surface(16, chroma ? 8 : 16, stride, 5, 3);
}

void FillPrediction(Surface& area, bool extremes, Rng& rng) {
  area.FillRandom(rng);
  if (!extremes) return;
  for (int y = 0; y < area.height(); ++y) {
    for (int x = 0; x < area.width(); ++x) {
      const int kind = rng.Range(0, 3);
      if (kind < 2) *area.At(x, y) = kind == 0 ? 0 : 255;
    }
  }
}

// Runs one tier on a copy of the input and compares everything it may touch
// with the standard's result.
void CheckTier(const ResidualKernel& k, const Variant<ResidualCall>& v, const MbInput& input,
               const Surface& prediction) {
  const Footprint f = FootprintOf(k.kind);
  Surface expected = prediction;
  Reference(k.kind, input, expected.At(0, 0), expected.stride());
  MbInput in = input;
  Surface actual = prediction;
  v.fn(actual.At(0, 0), actual.stride(), in);
  ExpectBlockEquals(expected.Block(f.x, f.y, f.w, f.h), actual, f.x, f.y, f.w, f.h);
  ExpectOnlyBlockChanged(prediction, actual, f.x, f.y, f.w, f.h);
  // The consumed values are zero, everything else is as it was.
  MbInput after = input;
  for (int b : f.blocks) std::fill_n(after.coeffs + 16 * b, 16, int16_t{0});
  if (f.first8x8 >= 0) std::fill_n(after.coeffs + 64 * f.first8x8, 64, int16_t{0});
  EXPECT_TRUE(std::equal(after.coeffs, after.coeffs + 384, in.coeffs))
      << "the coefficient buffer is not as expected";
  EXPECT_TRUE(std::equal(input.dc, input.dc + 16, in.dc)) << "the DC levels changed";
}

std::string InputText(const MbInput& in) {
  std::ostringstream s;
  s << "qP " << in.qp << ", chroma qP " << in.qpC[0] << "/" << in.qpC[1] << ", cbp " << in.cbp
    << ", AC flag " << in.hasAc;
  return s.str();
}

class ResidualTest : public ::testing::TestWithParam<ResidualKernel> {};

TEST_P(ResidualTest, EveryTierMatchesStandard) {
  const ResidualKernel& k = GetParam();
  Rng rng = Rng::ForCase(k.name + "/standard");
  const int32_t strides[] = {16 + 10 + 1, 64, -(16 + 10 + 3)};
  int conforming = 0;
  for (int n = 0; n < 600; ++n) {
    MbInput in = RandomSetting(rng);
    const Weights weights =
        k.matrix ? static_cast<Weights>(rng.Range(0, 2)) : Weights::kFlat;
    FillTables(in, weights, rng);
    // Surroundings the kernel must leave alone: the other luma or chroma
    // blocks of the buffer hold values of their own.
    const Footprint f = FootprintOf(k.kind);
    for (int16_t& c : in.coeffs) c = static_cast<int16_t>(rng.Range(-9, 9));
    for (int b : f.blocks) std::fill_n(in.coeffs + 16 * b, 16, int16_t{0});
    if (f.first8x8 >= 0) std::fill_n(in.coeffs + 64 * f.first8x8, 64, int16_t{0});
    const std::vector<int16_t*> slots = LevelSlots(k.kind, in);
    const int mode = n % 3;  // typical, grown to the bounds, all zero
    if (mode == 0) {
      TypicalLevels(slots, rng);
    } else if (mode == 1) {
      if (!ExtremeLevels(k.kind, in, slots, rng)) continue;
    }
    Surface probe = MakeArea(f.chroma, 16 + 10);
    if (!Reference(k.kind, in, probe.At(0, 0), probe.stride()).Fits()) continue;
    ++conforming;
    const int32_t stride = strides[n % 3];
    Surface prediction = MakeArea(f.chroma, stride);
    FillPrediction(prediction, mode == 1, rng);
    SCOPED_TRACE(InputText(in) + ", stride " + std::to_string(stride) + ", case " +
                 std::to_string(n));
    ForEachRunnableTier(k.variants, [&](const Variant<ResidualCall>& v) {
      CheckTier(k, v, in, prediction);
    });
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(conforming, 400) << "too few inputs within the standard's bounds";
}

// Hand-computed cases at the points where a 16-bit lane would wrap or where
// the formulas switch.
TEST_P(ResidualTest, WorkedExamples) {
  const ResidualKernel& k = GetParam();
  struct Example {
    const char* what;
    std::function<void(MbInput&)> setup;
    int prediction;  // every sample
    int expected;    // every sample of the kernel's area that the example names
    int x, y, w, h;  // that area, in the kernel's area coordinates
  };
  std::vector<Example> examples;
  Rng unused(0);
  auto flat = [&unused](MbInput& in) { FillTables(in, Weights::kFlat, unused); };
  switch (k.kind) {
    case Kind::kBlock4x4:
      if (!k.matrix) {
        examples.push_back({"DC level 4 at qP 0 scales to 40 and adds 1",
                            [&](MbInput& in) { in.qp = 0; flat(in); in.coeffs[16 * kBlock] = 4; },
                            100, 101, 4, 4, 4, 4});
        // 1642 x 10 = 16420: with + 32 + 64 x 255 it passes 32767.
        examples.push_back({"DC scaled to 16420 over 255",
                            [&](MbInput& in) {
                              in.qp = 0;
                              flat(in);
                              in.coeffs[16 * kBlock] = 1642;
                            },
                            255, 255, 4, 4, 4, 4});
      } else {
        examples.push_back({"qP 0, L 160: level 1 scales to 10",
                            [&](MbInput& in) {
                              in.qp = 0;
                              flat(in);
                              in.coeffs[16 * kBlock] = 1;
                            },
                            100, 100, 4, 4, 4, 4});
        examples.push_back({"qP 28, L 171 x 16: level 6 scales to 16416, over 255",
                            [&](MbInput& in) {
                              in.qp = 28;
                              flat(in);
                              in.ls4[0][0] = 171 * NormAdjust4x4(4, 0, 0);
                              in.coeffs[16 * kBlock] = 6;
                            },
                            255, 255, 4, 4, 4, 4});
      }
      break;
    case Kind::kPrescaled:
      for (int ac = 0; ac < 2; ++ac) {
        examples.push_back({"DC 100 adds 2", [ac](MbInput& in) {
                              in.hasAc = ac;
                              in.coeffs[16 * kBlock] = 100;
                            },
                            50, 52, 4, 4, 4, 4});
        examples.push_back({"DC 16415 over 255", [ac](MbInput& in) {
                              in.hasAc = ac;
                              in.coeffs[16 * kBlock] = 16415;
                            },
                            255, 255, 4, 4, 4, 4});
        examples.push_back({"DC 16416 over 255", [ac](MbInput& in) {
                              in.hasAc = ac;
                              in.coeffs[16 * kBlock] = 16416;
                            },
                            255, 255, 4, 4, 4, 4});
        examples.push_back({"DC 32767 over 0", [ac](MbInput& in) {
                              in.hasAc = ac;
                              in.coeffs[16 * kBlock] = 32767;
                            },
                            0, 255, 4, 4, 4, 4});
        examples.push_back({"DC -32768 over 255", [ac](MbInput& in) {
                              in.hasAc = ac;
                              in.coeffs[16 * kBlock] = -32768;
                            },
                            255, 0, 4, 4, 4, 4});
        examples.push_back({"DC -33 subtracts 1", [ac](MbInput& in) {
                              in.hasAc = ac;
                              in.coeffs[16 * kBlock] = -33;
                            },
                            9, 8, 4, 4, 4, 4});
      }
      break;
    case Kind::kQuad:
      examples.push_back({"each block its own DC",
                          [&](MbInput& in) {
                            in.qp = 24;
                            flat(in);
                            // flat qP 24: DC x 160; 2 x 160 = 320 -> +5, 4 x 160 -> +10
                            in.coeffs[16 * 10] = 2;
                            in.coeffs[16 * 11] = -2;
                            in.coeffs[16 * 14] = 4;
                            in.coeffs[16 * 15] = 0;
                          },
                          100, 105, 8, 8, 4, 4});
      // qP 1: 2976 x 11 = 32736, a legal DC; with the rounding 32 folded in
      // before the transform it would wrap to -32768.
      examples.push_back({"DC scaled to 32736 over 0",
                          [&](MbInput& in) {
                            in.qp = 1;
                            flat(in);
                            in.coeffs[16 * 15] = 2976;
                          },
                          0, 255, 12, 12, 4, 4});
      break;
    case Kind::kBlock8x8:
      if (!k.matrix) {
        // qP 37: (93 x 1408 + 2) >> 2 = 32736; (32736 + 32) >> 6 = 512.
        examples.push_back({"DC scaled to 32736 over 0", [&](MbInput& in) {
                              in.qp = 37;
                              flat(in);
                              in.coeffs[64 * k8x8Block] = 93;
                            },
                            0, 255, 0, 8, 8, 8});
        // qP 36: (62 x 1280 + 2) >> 2 = 19840, which adds 310.
        examples.push_back({"DC scaled to 19840 over 255", [&](MbInput& in) {
                              in.qp = 36;
                              flat(in);
                              in.coeffs[64 * k8x8Block] = 62;
                            },
                            255, 255, 0, 8, 8, 8});
      } else {
        // qP 36: d = c L with L = 126 x 20: 13 x 2520 = 32760.
        examples.push_back({"DC scaled to 32760 over 0", [&](MbInput& in) {
                              in.qp = 36;
                              flat(in);
                              in.ls8[0] = 126 * NormAdjust8x8(0, 0, 0);
                              in.coeffs[64 * k8x8Block] = 13;
                            },
                            0, 255, 0, 8, 8, 8});
        // qP 35: (c L + 1) >> 1; L = 16 x 36 at m 5: level 1 -> 288 -> +5.
        examples.push_back({"qP 35 rounds and halves", [&](MbInput& in) {
                              in.qp = 35;
                              flat(in);
                              in.coeffs[64 * k8x8Block] = 1;
                            },
                            10, 15, 0, 8, 8, 8});
      }
      break;
    case Kind::kIntra16x16:
      if (!k.matrix) {
        // qP 29: S0 = 288; one DC level 228 gives f = 228 everywhere and
        // dcY = (228 x 288 + 2) >> 2 = 16416 in every block.
        examples.push_back({"dcY 16416 over 255", [&](MbInput& in) {
                              in.qp = 29;
                              flat(in);
                              in.dc[0] = 228;
                              in.cbp = 0;
                            },
                            255, 255, 0, 0, 16, 16});
        examples.push_back({"dcY 16416 over 255, all quadrants coded", [&](MbInput& in) {
                              in.qp = 29;
                              flat(in);
                              in.dc[0] = 228;
                              in.cbp = 15;
                            },
                            255, 255, 0, 0, 16, 16});
      } else {
        // qP 36: dcY = f L0 exactly; L0 = 16 x 10, f = 102: 16320 -> +255.
        examples.push_back({"qP 36: dcY = f L0", [&](MbInput& in) {
                              in.qp = 36;
                              flat(in);
                              in.dc[0] = 102;
                              in.cbp = 0;
                            },
                            0, 255, 0, 0, 16, 16});
        // qP 35: (f L0 + 1) >> 1 with L0 = 16 x 18 = 288: f = 1 -> 144 -> +2.
        examples.push_back({"qP 35 rounds", [&](MbInput& in) {
                              in.qp = 35;
                              flat(in);
                              in.dc[0] = 1;
                              in.cbp = 0;
                            },
                            7, 9, 0, 0, 16, 16});
      }
      break;
    case Kind::kChroma:
      if (!k.matrix) {
        // Cb qP 39: DC 10 in every block: f = 40 for block 0, dcC = 17920.
        examples.push_back({"Cb DC sum past 32767 before halving", [&](MbInput& in) {
                              in.qpC[0] = 39;
                              in.qpC[1] = 10;
                              flat(in);
                              for (int b = 0; b < 4; ++b) in.coeffs[256 + 16 * b] = 10;
                            },
                            0, 255, 0, 0, 8, 4});
        // Cb qP 36: DC 1 in every block: dcC of block 0 is 1280: + 20.
        examples.push_back({"Cb DC 1 in every block", [&](MbInput& in) {
                              in.qpC[0] = 36;
                              in.qpC[1] = 36;
                              flat(in);
                              for (int b = 0; b < 4; ++b) in.coeffs[256 + 16 * b] = 1;
                            },
                            100, 120, 0, 0, 8, 4});
      } else {
        // qP 0, L0 160: Cb DC 13 in block 0 only: dcC = 2080 >> 5 = 65
        // everywhere: + (65 + 32) >> 6 = 1.
        examples.push_back({"Cb DC 13 in block 0 only", [&](MbInput& in) {
                              in.qpC[0] = 0;
                              in.qpC[1] = 0;
                              flat(in);
                              in.coeffs[256] = 13;
                            },
                            100, 101, 0, 0, 16, 8});
        // qP 0, L0 255 x 10: Cr DC 411 in block 0 only: dcC = 411 x 2550 >> 5
        // = 32751 in every block, within 32 of the lane's end.
        examples.push_back({"Cr DC scaled to 32751 over 0", [&](MbInput& in) {
                              in.qpC[0] = 0;
                              in.qpC[1] = 0;
                              flat(in);
                              in.ls4[2][0] = 255 * NormAdjust4x4(0, 0, 0);
                              in.coeffs[256 + 64] = 411;
                            },
                            0, 255, 1, 0, 16, 8});
      }
      break;
  }
  for (const Example& x : examples) {
    SCOPED_TRACE(x.what);
    MbInput in;
    x.setup(in);
    const Footprint f = FootprintOf(k.kind);
    Surface prediction = MakeArea(f.chroma, 16 + 10 + 1);
    Rng rng = Rng::ForCase(k.name + x.what);
    prediction.FillRandom(rng);
    for (int y = 0; y < prediction.height(); ++y) {
      for (int xx = 0; xx < prediction.width(); ++xx) {
        *prediction.At(xx, y) = static_cast<uint8_t>(x.prediction);
      }
    }
    ForEachRunnableTier(k.variants, [&](const Variant<ResidualCall>& v) {
      CheckTier(k, v, in, prediction);
      MbInput copy = in;
      Surface out = prediction;
      v.fn(out.At(0, 0), out.stride(), copy);
      for (int y = x.y; y < x.y + x.h; ++y) {
        for (int xx = x.x; xx < x.x + x.w; xx += f.chroma ? 2 : 1) {
          ASSERT_EQ(*out.At(xx, y), x.expected) << "sample (" << xx << ", " << y << ")";
        }
      }
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ResidualTest, ::testing::ValuesIn(Kernels()),
                         [](const ::testing::TestParamInfo<ResidualKernel>& info) {
                           return info.param.name;
                         });

// The flat tables hold normAdjust << qP / 6 of the standard's tables.
TEST(FlatScaleTables, HoldTheStandardsValues) {
  for (int qp = 0; qp < 52; ++qp) {
    SCOPED_TRACE("qP " + std::to_string(qp));
    for (int k = 0; k < 8; ++k) {
      // Value k serves stored index k (u = k / 4, v = k % 4) and k + 8.
      EXPECT_EQ(AvcFlatScale4x4[qp][k], NormAdjust4x4(qp % 6, k % 4, k / 4) << (qp / 6));
    }
    const int groupU[4] = {0, 1, 2, 3};
    for (int g = 0; g < 4; ++g) {
      for (int v = 0; v < 8; ++v) {
        EXPECT_EQ(AvcFlatScale8x8[qp][8 * g + v],
                  NormAdjust8x8(qp % 6, v, groupU[g]) << (qp / 6));
      }
    }
  }
}

// The reference's transforms against the standard's integer bases: on inputs
// that make every halving exact, the 1-D inverse transforms are linear with
// the basis vectors of the forward transforms as their columns.
TEST(ResidualReference, TransformsHaveTheStandardsBases) {
  static const int kBasis4[4][4] = {{2, 2, 2, 2}, {2, 1, -1, -2}, {2, -2, -2, 2}, {1, -2, 2, -1}};
  // A single coefficient in row 0, column u: the vertical pass passes row 0
  // on unchanged, so row 0 of the residual is basis vector u (times 32 for
  // the input 64 x 64, and the 4x4 basis doubled so it is integer).
  for (int u = 0; u < 4; ++u) {
    int64_t d[4][4] = {}, r[4][4];
    d[0][u] = 64 * 64;
    Range16 range;
    Transform4x4(d, r, range);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(r[0][x], 32 * kBasis4[u][x]) << "u " << u;
  }
  static const int kBasis8[8][8] = {
      {8, 8, 8, 8, 8, 8, 8, 8},        {12, 10, 6, 3, -3, -6, -10, -12},
      {8, 4, -4, -8, -8, -4, 4, 8},    {10, -3, -12, -6, 6, 12, 3, -10},
      {8, -8, -8, 8, 8, -8, -8, 8},    {6, -12, 3, 10, -10, -3, 12, -6},
      {4, -8, 8, -4, -4, 8, -8, 4},    {3, -6, 10, -12, 12, -10, 6, -3}};
  for (int u = 0; u < 8; ++u) {
    int64_t d[8][8] = {}, r[8][8];
    d[0][u] = 512;
    Range16 range;
    Transform8x8(d, r, range);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(r[0][x], kBasis8[u][x]) << "u " << u;
  }
}

void RegisterResidualBenchmarks() {
  for (const ResidualKernel& k : Kernels()) {
    Rng rng = Rng::ForCase(k.name + "/bench");
    auto input = std::make_shared<MbInput>(RandomSetting(rng));
    input->cbp = 15;
    input->hasAc = 1;
    FillTables(*input, k.matrix ? Weights::kRandom : Weights::kFlat, rng);
    TypicalLevels(LevelSlots(k.kind, *input), rng);
    const Footprint f = FootprintOf(k.kind);
    auto area = std::make_shared<Surface>(MakeArea(f.chroma, 64));
    area->FillRandom(rng);
    for (const Variant<ResidualCall>& v : k.variants) {
      auto work = std::make_shared<MbInput>(*input);
      const ResidualCall fn = v.fn;
      // Each call consumes its levels; the timing includes putting them back.
      BenchRegistry::Get().Add(k.name, v.tier, [=](uint32_t) {
        for (int b : f.blocks) std::memcpy(work->coeffs + 16 * b, input->coeffs + 16 * b, 32);
        if (f.first8x8 >= 0) {
          std::memcpy(work->coeffs + 64 * f.first8x8, input->coeffs + 64 * f.first8x8, 128);
        }
        fn(area->At(0, 0), area->stride(), *work);
      });
    }
  }
}
const int kResidualBench = BenchRegistry::Get().AddSetup(RegisterResidualBenchmarks);

}  // namespace
}  // namespace kernel_test
