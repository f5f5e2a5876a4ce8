// Residual kernels, plain tier: the standard's scaling, inverse transforms and
// picture construction in 32-bit integer arithmetic, one value at a time, with
// the rounding (h + 32) >> 6 taken after the transform. Scaled coefficients are
// kept to 16 bits, as every tier keeps them; for conforming streams that
// changes nothing, and it bounds the transform sums for any input.
#include <cstddef>
#include <cstring>

#include "avc/kernels/avc_kernels.h"
#include "avc/kernels/residual.h"

namespace {

using avc_kernels::FlatChromaDcs;
using avc_kernels::Low16;
using avc_kernels::MatrixChromaDcs;
using avc_kernels::ScaleMatrix4x4;
using avc_kernels::ScaleMatrix8x8;

// Takes the full 32-bit sum of a sample and its residual, so the clip has to come before the
// narrowing cast: 260 gives 255 and -3 gives 0, where the cast alone would wrap them to 4 and 253.
inline uint8_t Clip255(int32_t v) {
  v = v < 0 ? 0 : v;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// The standard's 4-point inverse transform of x0..x3 in place.
inline void Inverse4(int32_t& x0, int32_t& x1, int32_t& x2, int32_t& x3) {
  // x0 and x2 form the even half, x1 and x3 the odd half, and the outputs are their mirrored sums
  // and differences. The halvings drop the low bit of a single input before it is combined, so
  // they can't be merged or moved. With x1 = 3 and the rest 0, e2 is 1 and e3 is 3, giving 3, 1,
  // -1, -3.
  const int32_t e0 = x0 + x2, e1 = x0 - x2;
  const int32_t e2 = (x1 >> 1) - x3, e3 = x1 + (x3 >> 1);
  x0 = e0 + e3;
  x1 = e1 + e2;
  x2 = e1 - e2;
  x3 = e0 - e3;
}

// The standard's 8-point inverse transform of d[0..7 step] in place.
inline void Inverse8(int32_t* d, int step) {
  // All eight inputs are copied out first because the results go back into the same places. A step
  // of 1 transforms a row of an 8x8 array and a step of 8 a column.
  const int32_t d0 = d[0], d1 = d[step], d2 = d[2 * step], d3 = d[3 * step];
  const int32_t d4 = d[4 * step], d5 = d[5 * step], d6 = d[6 * step], d7 = d[7 * step];
  // The odd inputs d1, d3, d5 and d7 feed e1, e3, e5 and e7, the even ones the other four. With d0
  // alone non-zero the odd half is zero and e0 = e2 = d0, so all eight outputs equal d0.
  const int32_t e0 = d0 + d4, e1 = -d3 + d5 - d7 - (d7 >> 1);
  const int32_t e2 = d0 - d4, e3 = d1 + d7 - d3 - (d3 >> 1);
  const int32_t e4 = (d2 >> 1) - d6, e5 = -d1 + d7 + d5 + (d5 >> 1);
  const int32_t e6 = d2 + (d6 >> 1), e7 = d3 + d5 + d1 + (d1 >> 1);
  // The quarter shifts act on the finished odd sums, not on single inputs; folding them into the
  // lines above would change how low bits are truncated and so the decoded samples.
  const int32_t f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2);
  const int32_t f4 = e2 - e4, f5 = (e3 >> 2) - e5, f6 = e0 - e6, f7 = e7 - (e1 >> 2);
  // Outputs k and 7 - k are the sum and the difference of one even and one odd term: f0 with f7,
  // f2 with f5, f4 with f3, f6 with f1.
  d[0] = f0 + f7;
  d[step] = f2 + f5;
  d[2 * step] = f4 + f3;
  d[3 * step] = f6 + f1;
  d[4 * step] = f6 - f1;
  d[5 * step] = f4 - f3;
  d[6 * step] = f2 - f5;
  d[7 * step] = f0 - f7;
}

// Transforms the scaled 4x4 block d (index 4u + v) and adds it to the samples
// at dst; `pitch` is the distance between the block's samples in a row (1 for
// luma, 2 for one component of the interleaved chroma plane).
void Add4x4(uint8_t* dst, int32_t stride, int pitch, const int16_t d[16]) {
  // 32-bit working values are needed although the input is 16-bit: one pass can grow a value about
  // 3.5 times, so two passes over values near 32768 reach roughly 401000.
  int32_t r[4][4];  // r[y][x]
  for (int v = 0; v < 4; ++v) {
    // With index 4u + v, the four values at stride 4 share the vertical frequency v and differ in
    // u, so this first pass is the horizontal one and turns frequency u into column x. Because of
    // the halvings in Inverse4, swapping the two passes could change low bits.
    int32_t x0 = d[v], x1 = d[4 + v], x2 = d[8 + v], x3 = d[12 + v];
    Inverse4(x0, x1, x2, x3);
    r[v][0] = x0;
    r[v][1] = x1;
    r[v][2] = x2;
    r[v][3] = x3;
  }
  // The vertical pass works down each column of r in place. No rounding happens between the
  // passes; the single rounding follows when the samples are updated.
  for (int x = 0; x < 4; ++x) Inverse4(r[0][x], r[1][x], r[2][x], r[3][x]);
  for (int y = 0; y < 4; ++y) {
    uint8_t* row = dst + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < 4; ++x) {
      // The step of `pitch` bytes lets the chroma callers update one component and leave the bytes
      // of the other between them untouched.
      uint8_t& p = row[pitch * x];
      // The shift removes the transform's scale of 64. A block whose DC is 64 and whose other
      // values are 0 has r = 64 everywhere, and (64 + 32) >> 6 adds 1 to every sample.
      p = Clip255(p + ((r[y][x] + 32) >> 6));
    }
  }
}

// The 8x8 counterpart of Add4x4 for luma: d is indexed 8u + v, dst must already hold the
// prediction, and the residual is rounded once, after both passes.
void Add8x8(uint8_t* dst, int32_t stride, const int16_t d[64]) {
  int32_t r[8][8];  // r[y][x]
  for (int v = 0; v < 8; ++v) {
    // Copying row v of r from d[8u + v] gathers the values of one vertical frequency side by side,
    // so the horizontal transform can run with step 1.
    for (int u = 0; u < 8; ++u) r[v][u] = d[8 * u + v];
    Inverse8(r[v], 1);
  }
  // Here step 8 walks down column x, which relies on the rows of r lying directly one after
  // another.
  for (int x = 0; x < 8; ++x) Inverse8(&r[0][x], 8);
  for (int y = 0; y < 8; ++y) {
    uint8_t* row = dst + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < 8; ++x) row[x] = Clip255(row[x] + ((r[y][x] + 32) >> 6));
  }
}

// Scales into a local block, transforms and adds that, then clears the input. The scale row
// already includes the effect of qP, which is why no qp argument is needed, unlike in Matrix4x4.
void Flat4x4(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride) {
  int16_t d[16];
  // Eight factors serve sixteen positions because horizontal frequencies u and u + 2 share them: k
  // = 9 (u = 2, v = 1) and k = 1 both use scale[1]. The product is formed in 32 bits before it is
  // reduced to 16.
  for (int k = 0; k < 16; ++k) d[k] = Low16(int32_t{coeffs[k]} * scale[k & 7]);
  Add4x4(dst, stride, 1, d);
  // The levels are consumed: the caller gets these sixteen values back as zeros, so anything it
  // still needs from them must be read before the call.
  std::memset(coeffs, 0, 16 * sizeof(int16_t));
}

// Same flow as Flat4x4, but levelScale has one factor for each of the 16 positions, in the same 4u
// + v order as coeffs, and qp goes to the scaling helper with every value.
void Matrix4x4(uint8_t* dst, int16_t* coeffs, int32_t stride, const int32_t* levelScale,
               int32_t qp) {
  int16_t d[16];
  for (int k = 0; k < 16; ++k) d[k] = ScaleMatrix4x4(coeffs[k], levelScale[k], qp);
  Add4x4(dst, stride, 1, d);
  std::memset(coeffs, 0, 16 * sizeof(int16_t));
}

// Where the four blocks of a quadrant go: value offsets of the blocks and
// sample offsets (columns, rows) of their areas.
constexpr int kQuadBlock[4] = {0, 16, 64, 80};
// Read together with kQuadBlock by the same index. The value offsets follow a raster of four
// blocks per row with 16 values each, so entry 3 has offset 80, which is block 5, at column 4 and
// row 4.
constexpr int kQuadColumn[4] = {0, 4, 0, 4};
constexpr int kQuadRow[4] = {0, 0, 4, 4};

// The row offset is widened before the multiplication, so a negative stride steps backwards
// through memory correctly.
inline uint8_t* QuadArea(uint8_t* dst, int32_t stride, int i) {
  return dst + kQuadColumn[i] + static_cast<ptrdiff_t>(kQuadRow[i]) * stride;
}

// The chroma residual of one component (blocks of `coeffs`, 64 values) into
// the interleaved plane at dst (its first byte), with the scaled DCs given.
void AddChromaComponent(uint8_t* dst, int32_t stride, int16_t d[64], const int16_t dc[4]) {
  // Blocks run in raster order, two per row, and dc[b] belongs to the block at d + 16 * b. d is
  // the caller's scaled scratch copy and is modified here.
  for (int b = 0; b < 4; ++b) {
    // Replaces whatever the caller's scaling loop left in the DC slot. The chroma DCs go through a
    // transform and scaling of their own, so this store has to come before Add4x4 reads the block.
    d[16 * b] = dc[b];
    // Four samples of one component span 8 bytes in the interleaved plane. Block 3 therefore
    // starts 8 bytes to the right and 4 rows down.
    uint8_t* area = dst + 8 * (b & 1) + static_cast<ptrdiff_t>(4 * (b >> 1)) * stride;
    Add4x4(area, stride, 2, d + 16 * b);
  }
}

}  // namespace

// The flat scale tables, from the standard's normAdjust values (the tests
// derive them again from the standard's tables).
alignas(16) const int16_t AvcFlatScale4x4[52][8] = {
    {10, 13, 10, 13, 13, 16, 13, 16},  // qP 0
    {11, 14, 11, 14, 14, 18, 14, 18},  // qP 1
    {13, 16, 13, 16, 16, 20, 16, 20},  // qP 2
    {14, 18, 14, 18, 18, 23, 18, 23},  // qP 3
    {16, 20, 16, 20, 20, 25, 20, 25},  // qP 4
    {18, 23, 18, 23, 23, 29, 23, 29},  // qP 5
    {20, 26, 20, 26, 26, 32, 26, 32},  // qP 6
    {22, 28, 22, 28, 28, 36, 28, 36},  // qP 7
    {26, 32, 26, 32, 32, 40, 32, 40},  // qP 8
    {28, 36, 28, 36, 36, 46, 36, 46},  // qP 9
    {32, 40, 32, 40, 40, 50, 40, 50},  // qP 10
    {36, 46, 36, 46, 46, 58, 46, 58},  // qP 11
    {40, 52, 40, 52, 52, 64, 52, 64},  // qP 12
    {44, 56, 44, 56, 56, 72, 56, 72},  // qP 13
    {52, 64, 52, 64, 64, 80, 64, 80},  // qP 14
    {56, 72, 56, 72, 72, 92, 72, 92},  // qP 15
    {64, 80, 64, 80, 80, 100, 80, 100},  // qP 16
    {72, 92, 72, 92, 92, 116, 92, 116},  // qP 17
    {80, 104, 80, 104, 104, 128, 104, 128},  // qP 18
    {88, 112, 88, 112, 112, 144, 112, 144},  // qP 19
    {104, 128, 104, 128, 128, 160, 128, 160},  // qP 20
    {112, 144, 112, 144, 144, 184, 144, 184},  // qP 21
    {128, 160, 128, 160, 160, 200, 160, 200},  // qP 22
    {144, 184, 144, 184, 184, 232, 184, 232},  // qP 23
    {160, 208, 160, 208, 208, 256, 208, 256},  // qP 24
    {176, 224, 176, 224, 224, 288, 224, 288},  // qP 25
    {208, 256, 208, 256, 256, 320, 256, 320},  // qP 26
    {224, 288, 224, 288, 288, 368, 288, 368},  // qP 27
    {256, 320, 256, 320, 320, 400, 320, 400},  // qP 28
    {288, 368, 288, 368, 368, 464, 368, 464},  // qP 29
    {320, 416, 320, 416, 416, 512, 416, 512},  // qP 30
    {352, 448, 352, 448, 448, 576, 448, 576},  // qP 31
    {416, 512, 416, 512, 512, 640, 512, 640},  // qP 32
    {448, 576, 448, 576, 576, 736, 576, 736},  // qP 33
    {512, 640, 512, 640, 640, 800, 640, 800},  // qP 34
    {576, 736, 576, 736, 736, 928, 736, 928},  // qP 35
    {640, 832, 640, 832, 832, 1024, 832, 1024},  // qP 36
    {704, 896, 704, 896, 896, 1152, 896, 1152},  // qP 37
    {832, 1024, 832, 1024, 1024, 1280, 1024, 1280},  // qP 38
    {896, 1152, 896, 1152, 1152, 1472, 1152, 1472},  // qP 39
    {1024, 1280, 1024, 1280, 1280, 1600, 1280, 1600},  // qP 40
    {1152, 1472, 1152, 1472, 1472, 1856, 1472, 1856},  // qP 41
    {1280, 1664, 1280, 1664, 1664, 2048, 1664, 2048},  // qP 42
    {1408, 1792, 1408, 1792, 1792, 2304, 1792, 2304},  // qP 43
    {1664, 2048, 1664, 2048, 2048, 2560, 2048, 2560},  // qP 44
    {1792, 2304, 1792, 2304, 2304, 2944, 2304, 2944},  // qP 45
    {2048, 2560, 2048, 2560, 2560, 3200, 2560, 3200},  // qP 46
    {2304, 2944, 2304, 2944, 2944, 3712, 2944, 3712},  // qP 47
    {2560, 3328, 2560, 3328, 3328, 4096, 3328, 4096},  // qP 48
    {2816, 3584, 2816, 3584, 3584, 4608, 3584, 4608},  // qP 49
    {3328, 4096, 3328, 4096, 4096, 5120, 4096, 5120},  // qP 50
    {3584, 4608, 3584, 4608, 4608, 5888, 4608, 5888},  // qP 51
};

// One row per qP, holding four runs of eight factors: the run is chosen by u & 3, the place in it
// by v. The fourth run repeats the second, since odd u share their factors. Values double every
// six qP (20, 40, 80 at the start of qP 0, 6 and 12), and the largest, 11520, still fits 16 bits.
// The kernel divides the product by 4.
alignas(16) const int16_t AvcFlatScale8x8[52][32] = {
    {20, 19, 25, 19, 20, 19, 25, 19,  // qP 0
     19, 18, 24, 18, 19, 18, 24, 18,
     25, 24, 32, 24, 25, 24, 32, 24,
     19, 18, 24, 18, 19, 18, 24, 18},
    {22, 21, 28, 21, 22, 21, 28, 21,  // qP 1
     21, 19, 26, 19, 21, 19, 26, 19,
     28, 26, 35, 26, 28, 26, 35, 26,
     21, 19, 26, 19, 21, 19, 26, 19},
    {26, 24, 33, 24, 26, 24, 33, 24,  // qP 2
     24, 23, 31, 23, 24, 23, 31, 23,
     33, 31, 42, 31, 33, 31, 42, 31,
     24, 23, 31, 23, 24, 23, 31, 23},
    {28, 26, 35, 26, 28, 26, 35, 26,  // qP 3
     26, 25, 33, 25, 26, 25, 33, 25,
     35, 33, 45, 33, 35, 33, 45, 33,
     26, 25, 33, 25, 26, 25, 33, 25},
    {32, 30, 40, 30, 32, 30, 40, 30,  // qP 4
     30, 28, 38, 28, 30, 28, 38, 28,
     40, 38, 51, 38, 40, 38, 51, 38,
     30, 28, 38, 28, 30, 28, 38, 28},
    {36, 34, 46, 34, 36, 34, 46, 34,  // qP 5
     34, 32, 43, 32, 34, 32, 43, 32,
     46, 43, 58, 43, 46, 43, 58, 43,
     34, 32, 43, 32, 34, 32, 43, 32},
    {40, 38, 50, 38, 40, 38, 50, 38,  // qP 6
     38, 36, 48, 36, 38, 36, 48, 36,
     50, 48, 64, 48, 50, 48, 64, 48,
     38, 36, 48, 36, 38, 36, 48, 36},
    {44, 42, 56, 42, 44, 42, 56, 42,  // qP 7
     42, 38, 52, 38, 42, 38, 52, 38,
     56, 52, 70, 52, 56, 52, 70, 52,
     42, 38, 52, 38, 42, 38, 52, 38},
    {52, 48, 66, 48, 52, 48, 66, 48,  // qP 8
     48, 46, 62, 46, 48, 46, 62, 46,
     66, 62, 84, 62, 66, 62, 84, 62,
     48, 46, 62, 46, 48, 46, 62, 46},
    {56, 52, 70, 52, 56, 52, 70, 52,  // qP 9
     52, 50, 66, 50, 52, 50, 66, 50,
     70, 66, 90, 66, 70, 66, 90, 66,
     52, 50, 66, 50, 52, 50, 66, 50},
    {64, 60, 80, 60, 64, 60, 80, 60,  // qP 10
     60, 56, 76, 56, 60, 56, 76, 56,
     80, 76, 102, 76, 80, 76, 102, 76,
     60, 56, 76, 56, 60, 56, 76, 56},
    {72, 68, 92, 68, 72, 68, 92, 68,  // qP 11
     68, 64, 86, 64, 68, 64, 86, 64,
     92, 86, 116, 86, 92, 86, 116, 86,
     68, 64, 86, 64, 68, 64, 86, 64},
    {80, 76, 100, 76, 80, 76, 100, 76,  // qP 12
     76, 72, 96, 72, 76, 72, 96, 72,
     100, 96, 128, 96, 100, 96, 128, 96,
     76, 72, 96, 72, 76, 72, 96, 72},
    {88, 84, 112, 84, 88, 84, 112, 84,  // qP 13
     84, 76, 104, 76, 84, 76, 104, 76,
     112, 104, 140, 104, 112, 104, 140, 104,
     84, 76, 104, 76, 84, 76, 104, 76},
    {104, 96, 132, 96, 104, 96, 132, 96,  // qP 14
     96, 92, 124, 92, 96, 92, 124, 92,
     132, 124, 168, 124, 132, 124, 168, 124,
     96, 92, 124, 92, 96, 92, 124, 92},
    {112, 104, 140, 104, 112, 104, 140, 104,  // qP 15
     104, 100, 132, 100, 104, 100, 132, 100,
     140, 132, 180, 132, 140, 132, 180, 132,
     104, 100, 132, 100, 104, 100, 132, 100},
    {128, 120, 160, 120, 128, 120, 160, 120,  // qP 16
     120, 112, 152, 112, 120, 112, 152, 112,
     160, 152, 204, 152, 160, 152, 204, 152,
     120, 112, 152, 112, 120, 112, 152, 112},
    {144, 136, 184, 136, 144, 136, 184, 136,  // qP 17
     136, 128, 172, 128, 136, 128, 172, 128,
     184, 172, 232, 172, 184, 172, 232, 172,
     136, 128, 172, 128, 136, 128, 172, 128},
    {160, 152, 200, 152, 160, 152, 200, 152,  // qP 18
     152, 144, 192, 144, 152, 144, 192, 144,
     200, 192, 256, 192, 200, 192, 256, 192,
     152, 144, 192, 144, 152, 144, 192, 144},
    {176, 168, 224, 168, 176, 168, 224, 168,  // qP 19
     168, 152, 208, 152, 168, 152, 208, 152,
     224, 208, 280, 208, 224, 208, 280, 208,
     168, 152, 208, 152, 168, 152, 208, 152},
    {208, 192, 264, 192, 208, 192, 264, 192,  // qP 20
     192, 184, 248, 184, 192, 184, 248, 184,
     264, 248, 336, 248, 264, 248, 336, 248,
     192, 184, 248, 184, 192, 184, 248, 184},
    {224, 208, 280, 208, 224, 208, 280, 208,  // qP 21
     208, 200, 264, 200, 208, 200, 264, 200,
     280, 264, 360, 264, 280, 264, 360, 264,
     208, 200, 264, 200, 208, 200, 264, 200},
    {256, 240, 320, 240, 256, 240, 320, 240,  // qP 22
     240, 224, 304, 224, 240, 224, 304, 224,
     320, 304, 408, 304, 320, 304, 408, 304,
     240, 224, 304, 224, 240, 224, 304, 224},
    {288, 272, 368, 272, 288, 272, 368, 272,  // qP 23
     272, 256, 344, 256, 272, 256, 344, 256,
     368, 344, 464, 344, 368, 344, 464, 344,
     272, 256, 344, 256, 272, 256, 344, 256},
    {320, 304, 400, 304, 320, 304, 400, 304,  // qP 24
     304, 288, 384, 288, 304, 288, 384, 288,
     400, 384, 512, 384, 400, 384, 512, 384,
     304, 288, 384, 288, 304, 288, 384, 288},
    {352, 336, 448, 336, 352, 336, 448, 336,  // qP 25
     336, 304, 416, 304, 336, 304, 416, 304,
     448, 416, 560, 416, 448, 416, 560, 416,
     336, 304, 416, 304, 336, 304, 416, 304},
    {416, 384, 528, 384, 416, 384, 528, 384,  // qP 26
     384, 368, 496, 368, 384, 368, 496, 368,
     528, 496, 672, 496, 528, 496, 672, 496,
     384, 368, 496, 368, 384, 368, 496, 368},
    {448, 416, 560, 416, 448, 416, 560, 416,  // qP 27
     416, 400, 528, 400, 416, 400, 528, 400,
     560, 528, 720, 528, 560, 528, 720, 528,
     416, 400, 528, 400, 416, 400, 528, 400},
    {512, 480, 640, 480, 512, 480, 640, 480,  // qP 28
     480, 448, 608, 448, 480, 448, 608, 448,
     640, 608, 816, 608, 640, 608, 816, 608,
     480, 448, 608, 448, 480, 448, 608, 448},
    {576, 544, 736, 544, 576, 544, 736, 544,  // qP 29
     544, 512, 688, 512, 544, 512, 688, 512,
     736, 688, 928, 688, 736, 688, 928, 688,
     544, 512, 688, 512, 544, 512, 688, 512},
    {640, 608, 800, 608, 640, 608, 800, 608,  // qP 30
     608, 576, 768, 576, 608, 576, 768, 576,
     800, 768, 1024, 768, 800, 768, 1024, 768,
     608, 576, 768, 576, 608, 576, 768, 576},
    {704, 672, 896, 672, 704, 672, 896, 672,  // qP 31
     672, 608, 832, 608, 672, 608, 832, 608,
     896, 832, 1120, 832, 896, 832, 1120, 832,
     672, 608, 832, 608, 672, 608, 832, 608},
    {832, 768, 1056, 768, 832, 768, 1056, 768,  // qP 32
     768, 736, 992, 736, 768, 736, 992, 736,
     1056, 992, 1344, 992, 1056, 992, 1344, 992,
     768, 736, 992, 736, 768, 736, 992, 736},
    {896, 832, 1120, 832, 896, 832, 1120, 832,  // qP 33
     832, 800, 1056, 800, 832, 800, 1056, 800,
     1120, 1056, 1440, 1056, 1120, 1056, 1440, 1056,
     832, 800, 1056, 800, 832, 800, 1056, 800},
    {1024, 960, 1280, 960, 1024, 960, 1280, 960,  // qP 34
     960, 896, 1216, 896, 960, 896, 1216, 896,
     1280, 1216, 1632, 1216, 1280, 1216, 1632, 1216,
     960, 896, 1216, 896, 960, 896, 1216, 896},
    {1152, 1088, 1472, 1088, 1152, 1088, 1472, 1088,  // qP 35
     1088, 1024, 1376, 1024, 1088, 1024, 1376, 1024,
     1472, 1376, 1856, 1376, 1472, 1376, 1856, 1376,
     1088, 1024, 1376, 1024, 1088, 1024, 1376, 1024},
    {1280, 1216, 1600, 1216, 1280, 1216, 1600, 1216,  // qP 36
     1216, 1152, 1536, 1152, 1216, 1152, 1536, 1152,
     1600, 1536, 2048, 1536, 1600, 1536, 2048, 1536,
     1216, 1152, 1536, 1152, 1216, 1152, 1536, 1152},
    {1408, 1344, 1792, 1344, 1408, 1344, 1792, 1344,  // qP 37
     1344, 1216, 1664, 1216, 1344, 1216, 1664, 1216,
     1792, 1664, 2240, 1664, 1792, 1664, 2240, 1664,
     1344, 1216, 1664, 1216, 1344, 1216, 1664, 1216},
    {1664, 1536, 2112, 1536, 1664, 1536, 2112, 1536,  // qP 38
     1536, 1472, 1984, 1472, 1536, 1472, 1984, 1472,
     2112, 1984, 2688, 1984, 2112, 1984, 2688, 1984,
     1536, 1472, 1984, 1472, 1536, 1472, 1984, 1472},
    {1792, 1664, 2240, 1664, 1792, 1664, 2240, 1664,  // qP 39
     1664, 1600, 2112, 1600, 1664, 1600, 2112, 1600,
     2240, 2112, 2880, 2112, 2240, 2112, 2880, 2112,
     1664, 1600, 2112, 1600, 1664, 1600, 2112, 1600},
    {2048, 1920, 2560, 1920, 2048, 1920, 2560, 1920,  // qP 40
     1920, 1792, 2432, 1792, 1920, 1792, 2432, 1792,
     2560, 2432, 3264, 2432, 2560, 2432, 3264, 2432,
     1920, 1792, 2432, 1792, 1920, 1792, 2432, 1792},
    {2304, 2176, 2944, 2176, 2304, 2176, 2944, 2176,  // qP 41
     2176, 2048, 2752, 2048, 2176, 2048, 2752, 2048,
     2944, 2752, 3712, 2752, 2944, 2752, 3712, 2752,
     2176, 2048, 2752, 2048, 2176, 2048, 2752, 2048},
    {2560, 2432, 3200, 2432, 2560, 2432, 3200, 2432,  // qP 42
     2432, 2304, 3072, 2304, 2432, 2304, 3072, 2304,
     3200, 3072, 4096, 3072, 3200, 3072, 4096, 3072,
     2432, 2304, 3072, 2304, 2432, 2304, 3072, 2304},
    {2816, 2688, 3584, 2688, 2816, 2688, 3584, 2688,  // qP 43
     2688, 2432, 3328, 2432, 2688, 2432, 3328, 2432,
     3584, 3328, 4480, 3328, 3584, 3328, 4480, 3328,
     2688, 2432, 3328, 2432, 2688, 2432, 3328, 2432},
    {3328, 3072, 4224, 3072, 3328, 3072, 4224, 3072,  // qP 44
     3072, 2944, 3968, 2944, 3072, 2944, 3968, 2944,
     4224, 3968, 5376, 3968, 4224, 3968, 5376, 3968,
     3072, 2944, 3968, 2944, 3072, 2944, 3968, 2944},
    {3584, 3328, 4480, 3328, 3584, 3328, 4480, 3328,  // qP 45
     3328, 3200, 4224, 3200, 3328, 3200, 4224, 3200,
     4480, 4224, 5760, 4224, 4480, 4224, 5760, 4224,
     3328, 3200, 4224, 3200, 3328, 3200, 4224, 3200},
    {4096, 3840, 5120, 3840, 4096, 3840, 5120, 3840,  // qP 46
     3840, 3584, 4864, 3584, 3840, 3584, 4864, 3584,
     5120, 4864, 6528, 4864, 5120, 4864, 6528, 4864,
     3840, 3584, 4864, 3584, 3840, 3584, 4864, 3584},
    {4608, 4352, 5888, 4352, 4608, 4352, 5888, 4352,  // qP 47
     4352, 4096, 5504, 4096, 4352, 4096, 5504, 4096,
     5888, 5504, 7424, 5504, 5888, 5504, 7424, 5504,
     4352, 4096, 5504, 4096, 4352, 4096, 5504, 4096},
    {5120, 4864, 6400, 4864, 5120, 4864, 6400, 4864,  // qP 48
     4864, 4608, 6144, 4608, 4864, 4608, 6144, 4608,
     6400, 6144, 8192, 6144, 6400, 6144, 8192, 6144,
     4864, 4608, 6144, 4608, 4864, 4608, 6144, 4608},
    {5632, 5376, 7168, 5376, 5632, 5376, 7168, 5376,  // qP 49
     5376, 4864, 6656, 4864, 5376, 4864, 6656, 4864,
     7168, 6656, 8960, 6656, 7168, 6656, 8960, 6656,
     5376, 4864, 6656, 4864, 5376, 4864, 6656, 4864},
    {6656, 6144, 8448, 6144, 6656, 6144, 8448, 6144,  // qP 50
     6144, 5888, 7936, 5888, 6144, 5888, 7936, 5888,
     8448, 7936, 10752, 7936, 8448, 7936, 10752, 7936,
     6144, 5888, 7936, 5888, 6144, 5888, 7936, 5888},
    {7168, 6656, 8960, 6656, 7168, 6656, 8960, 6656,  // qP 51
     6656, 6400, 8448, 6400, 6656, 6400, 8448, 6400,
     8960, 8448, 11520, 8448, 8960, 8448, 11520, 8448,
     6656, 6400, 8448, 6400, 6656, 6400, 8448, 6400},
};

// dst must already hold the prediction, as the residual is added to it. scale points to eight
// factors laid out like one row of AvcFlatScale4x4.
void AvcRes_Add4x4Flat_C(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride) {
  Flat4x4(dst, coeffs, scale, stride);
}

// The argument order differs from the flat entry: stride comes before the table here and after it
// there.
void AvcRes_Add4x4Matrix_C(uint8_t* dst, int16_t* coeffs, int32_t stride, const int32_t* levelScale,
                         int32_t qp) {
  Matrix4x4(dst, coeffs, stride, levelScale, qp);
}

// Handles one 8x8 quadrant whose first block is at coeffs. In the macroblock raster it uses values
// 0..31 and 64..95; 32..63 belong to the neighbouring quadrant and must stay untouched. Blocks
// aren't tested for being empty: zero levels give (0 + 32) >> 6 = 0 and leave the samples as they
// were.
void AvcRes_Add4x4FlatQuad_C(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride) {
  for (int i = 0; i < 4; ++i) Flat4x4(QuadArea(dst, stride, i), coeffs + kQuadBlock[i], scale, stride);
}

void AvcRes_Add4x4MatrixQuad_C(uint8_t* dst, int16_t* coeffs, int32_t stride,
                             const int32_t* levelScale, int32_t qp) {
  // The four blocks share one table and one qp, and each call clears its own sixteen values, so
  // nothing is left to clear after the loop.
  for (int i = 0; i < 4; ++i) {
    Matrix4x4(QuadArea(dst, stride, i), coeffs + kQuadBlock[i], stride, levelScale, qp);
  }
}

void AvcRes_Add8x8Flat_C(uint8_t* dst, int16_t* coeffs, const int16_t* scale, int32_t stride) {
  // Scale groups by horizontal frequency u: 0 and 4, odd, 2 and 6.
  static constexpr int kGroup[8] = {0, 1, 2, 1, 0, 1, 2, 1};
  // Scaled values go to a separate block, so coeffs keeps its levels until the final clear.
  int16_t d[64];
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) {
      const int k = 8 * u + v;
      // At qP 0 a level of 1 at u = 5, v = 2 takes group 1, so scale[10] = 24, and gives (24 + 2)
      // >> 2 = 6. The shift rounds down for negative products as well: -19 becomes -17 >> 2 = -5.
      d[k] = Low16((int32_t{coeffs[k]} * scale[8 * kGroup[u] + v] + 2) >> 2);
    }
  }
  Add8x8(dst, stride, d);
  std::memset(coeffs, 0, 64 * sizeof(int16_t));
}

// levelScale holds 64 factors in the 8u + v order of coeffs, so the frequency grouping of the flat
// kernel isn't needed.
void AvcRes_Add8x8Matrix_C(uint8_t* dst, int16_t* coeffs, int32_t stride, const int32_t* levelScale,
                         int32_t qp) {
  int16_t d[64];
  for (int k = 0; k < 64; ++k) d[k] = ScaleMatrix8x8(coeffs[k], levelScale[k], qp);
  Add8x8(dst, stride, d);
  std::memset(coeffs, 0, 64 * sizeof(int16_t));
}

// Expects coefficients that are already scaled, DC included. hasAc is tested against zero alone,
// so callers may pass a masked bit instead of 0 or 1.
void AvcRes_Add4x4Prescaled_C(uint8_t* dst, int16_t* coeffs, int32_t stride, int32_t hasAc) {
  if (hasAc != 0) {
    Add4x4(dst, stride, 1, coeffs);
  } else {
    // With the DC alone, both transform passes copy it unchanged to all sixteen positions, so one
    // rounded value replaces the transform with the same result: 100 gives 132 >> 6 = 2, and -100
    // gives -68 >> 6 = -2. The caller has to be sure there are no AC values, because this path
    // doesn't look at them.
    const int32_t r = (int32_t{coeffs[0]} + 32) >> 6;
    for (int y = 0; y < 4; ++y) {
      uint8_t* row = dst + static_cast<ptrdiff_t>(y) * stride;
      for (int x = 0; x < 4; ++x) row[x] = Clip255(row[x] + r);
    }
  }
  // Clears all sixteen values on both paths, so AC values ignored by the DC path don't survive the
  // call either.
  std::memset(coeffs, 0, 16 * sizeof(int16_t));
}

namespace {

// The 4x4 transform of the Intra_16x16 DC levels (index 4j + i for block row
// i, column j): f = H c H. f[4i + j] is the value of block 4i + j.
void LumaDcTransform(const int16_t* dc, int64_t f[16]) {
  // The sums reach 16 * 32768 = 524288 in magnitude. The 64-bit type leaves room for the callers
  // to multiply them by a scale factor before reducing to 16 bits.
  int64_t t[4][4];  // t[i][k] = sum over j of c[i][j] H[k][j]
  for (int i = 0; i < 4; ++i) {
    // The levels are stored column by column, so stepping by 4 collects the four columns of block
    // row i.
    const int64_t c0 = dc[i], c1 = dc[4 + i], c2 = dc[8 + i], c3 = dc[12 + i];
    t[i][0] = c0 + c1 + c2 + c3;
    t[i][1] = c0 + c1 - c2 - c3;
    t[i][2] = c0 - c1 - c2 + c3;
    t[i][3] = c0 - c1 + c2 - c3;
  }
  for (int k = 0; k < 4; ++k) {
    // The second pass combines the block rows and writes f in raster order, which undoes the
    // column-wise order of dc. A single level of 1 at dc[4] (row 0, column 1) gives 1, 1, -1, -1
    // in every row of f.
    const int64_t a = t[0][k], b = t[1][k], c = t[2][k], d = t[3][k];
    f[0 + k] = a + b + c + d;
    f[4 + k] = a + b - c - d;
    f[8 + k] = a - b - c + d;
    f[12 + k] = a - b + c - d;
  }
}

// Puts the scaled DCs into the blocks and hands every block with AC levels
// (its quadrant's cbp bit) or a non-zero DC to the prescaled kernel, quadrant
// by quadrant; clears the whole luma buffer.
void AddIntra16x16Blocks(uint8_t* dst, const int16_t dcY[16], int16_t* coeffs, int32_t stride,
                         int32_t cbp) {
  for (int q = 0; q < 4; ++q) {
    // Bit q of cbp covers the whole quadrant, so its four blocks take the same path in the
    // prescaled kernel.
    const int32_t hasAc = cbp & (1 << q);
    for (int i = 0; i < 4; ++i) {
      // r and s are the block's row and column in the macroblock. For q = 2, i = 3 they are 3 and
      // 1, so the block is 13, its samples start at x = 4, y = 12 and its values at coeffs + 208.
      const int r = 2 * (q >> 1) + (i >> 1), s = 2 * (q & 1) + (i & 1);
      const int block = 4 * r + s;
      // Tests dcY and not the buffer, whose DC slot hasn't been filled yet. Such a block would add
      // zero to every sample, so skipping it changes nothing.
      if (hasAc == 0 && dcY[block] == 0) continue;
      coeffs[16 * block] = dcY[block];
      AvcRes_Add4x4Prescaled_C(dst + 4 * s + static_cast<ptrdiff_t>(4 * r) * stride,
                             coeffs + 16 * block, stride, hasAc);
    }
  }
  // The kernel clears the blocks it is given, but skipped ones may still hold values, so the whole
  // buffer is cleared here.
  std::memset(coeffs, 0, 256 * sizeof(int16_t));
}

}  // namespace

// The DC levels come in their own array, which is read and not cleared, while coeffs supplies the
// AC levels and is scaled in place. DCs are transformed first and scaled afterwards, the reverse
// of the order used for the AC values.
void AvcRes_AddIntra16x16Flat_C(uint8_t* dst, const int16_t* dc, int16_t* coeffs,
                              const int16_t* scale, int32_t stride, int32_t cbp) {
  int64_t f[16];
  LumaDcTransform(dc, f);
  int16_t dcY[16];
  // f is 64-bit, so the product is too. At qP 0, f = 16 gives (16 * 10 + 2) >> 2 = 40, which a
  // DC-only block turns into (40 + 32) >> 6 = 1 per sample.
  for (int b = 0; b < 16; ++b) dcY[b] = Low16((f[b] * scale[0] + 2) >> 2);
  for (int k = 0; k < 256; ++k) {
    // Every sixteenth value is a DC slot and is left alone, since AddIntra16x16Blocks stores the
    // scaled DC there. The index k & 7 stays in step across blocks because 16 is a multiple of 8.
    if ((k & 15) != 0) coeffs[k] = Low16(int32_t{coeffs[k]} * scale[k & 7]);
  }
  AddIntra16x16Blocks(dst, dcY, coeffs, stride, cbp);
}

void AvcRes_AddIntra16x16Matrix_C(uint8_t* dst, const int16_t* dc, int16_t* coeffs, int32_t qp,
                                const int32_t* levelScale, int32_t stride, int32_t cbp) {
  int64_t f[16];
  LumaDcTransform(dc, f);
  int16_t dcY[16];
  // The 8x8 helper is used for these 4x4 DCs because the standard scales both the same way; the
  // flat kernels show it too, with (product + 2) >> 2 in each. Using ScaleMatrix4x4 here would
  // give the wrong magnitude.
  for (int b = 0; b < 16; ++b) dcY[b] = ScaleMatrix8x8(f[b], levelScale[0], qp);
  for (int k = 0; k < 256; ++k) {
    // The 16 factors repeat for every block, hence k & 15. Blocks without a cbp bit are scaled as
    // well, but their AC values are then not read, just cleared.
    if ((k & 15) != 0) coeffs[k] = ScaleMatrix4x4(coeffs[k], levelScale[k & 15], qp);
  }
  AddIntra16x16Blocks(dst, dcY, coeffs, stride, cbp);
}

void AvcRes_AddChromaFlat_C(uint8_t* dst, int16_t* coeffs, const int16_t* scaleCb,
                          const int16_t* scaleCr, int32_t stride) {
  // The two components have separate scale rows because their qP may differ.
  const int16_t* scales[2] = {scaleCb, scaleCr};
  for (int comp = 0; comp < 2; ++comp) {
    // The first 64 values belong to the component at even bytes of dst, the next 64 to the one at
    // odd bytes, four blocks of 16 each.
    int16_t* c = coeffs + 64 * comp;
    const int16_t* scale = scales[comp];
    int16_t dc[4];
    // The DCs are taken from the unscaled levels in c; the loop below writes to d, so c still
    // holds them.
    FlatChromaDcs(c, scale[0], dc);
    int16_t d[64];
    // The DC slots are scaled along with the rest for simplicity of the loop; AddChromaComponent
    // overwrites those four results with dc.
    for (int k = 0; k < 64; ++k) d[k] = Low16(int32_t{c[k]} * scale[k & 7]);
    AddChromaComponent(dst + comp, stride, d, dc);
  }
  // Clears both components at once after the loop, as neither Add4x4 nor AddChromaComponent
  // touches coeffs.
  std::memset(coeffs, 0, 128 * sizeof(int16_t));
}

// levelScale and qp are arrays of two, one entry per component, in the same order as the halves of
// coeffs.
void AvcRes_AddChromaMatrix_C(uint8_t* dst, int16_t* coeffs, int32_t stride,
                            const int32_t* const* levelScale, const int32_t* qp) {
  for (int comp = 0; comp < 2; ++comp) {
    int16_t* c = coeffs + 64 * comp;
    const int32_t* table = levelScale[comp];
    int16_t dc[4];
    // Only the table's first factor, the one for the DC position, is passed for the DCs; the AC
    // values below use the factor of their own position.
    MatrixChromaDcs(c, table[0], qp[comp], dc);
    int16_t d[64];
    for (int k = 0; k < 64; ++k) d[k] = ScaleMatrix4x4(c[k], table[k & 15], qp[comp]);
    AddChromaComponent(dst + comp, stride, d, dc);
  }
  std::memset(coeffs, 0, 128 * sizeof(int16_t));
}
