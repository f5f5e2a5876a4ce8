// Constant tables of the H.264 syntax: scans, default scaling lists, the
// normalisation factors of the inverse transforms, the chroma QP mapping and
// the coded_block_pattern mapping. Coefficient and scaling arrays are kept
// transposed: the position of row r, column c of an n x n block is c * n + r.
#ifndef MEDIA_AVC_AVC_TABLES_H
#define MEDIA_AVC_AVC_TABLES_H

#include <array>
#include <cstdint>

namespace avc_tables_detail {

constexpr std::array<uint8_t, 64> Zigzag8x8() {
  // The 8x8 frame zig-zag in raster positions, turned into transposed ones.
  constexpr uint8_t raster[64] = {
      0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  std::array<uint8_t, 64> s{};
  for (int i = 0; i < 64; ++i) s[i] = static_cast<uint8_t>((raster[i] % 8) * 8 + raster[i] / 8);
  return s;
}

constexpr std::array<std::array<uint8_t, 16>, 6> NormAdjust4x4() {
  constexpr uint8_t f[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                               {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
  std::array<std::array<uint8_t, 16>, 6> n{};
  for (int m = 0; m < 6; ++m)
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        n[m][j * 4 + i] = f[m][(i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 == 1 && j % 2 == 1) ? 1 : 2];
  return n;
}

constexpr std::array<std::array<uint8_t, 64>, 6> NormAdjust8x8() {
  constexpr uint8_t f[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                               {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                               {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};
  std::array<std::array<uint8_t, 64>, 6> n{};
  for (int m = 0; m < 6; ++m) {
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) {
        int k = 5;
        if (i % 4 == 0 && j % 4 == 0) k = 0;
        else if (i % 2 == 1 && j % 2 == 1) k = 1;
        else if (i % 4 == 2 && j % 4 == 2) k = 2;
        else if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) k = 3;
        else if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) k = 4;
        n[m][j * 8 + i] = f[m][k];
      }
    }
  }
  return n;
}

// The 8x8 field scan as (column, row) pairs, in scan order.
constexpr uint8_t kFieldScan8x8Xy[64][2] = {
    {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {0, 3}, {0, 4}, {1, 2}, {2, 0}, {1, 3}, {0, 5}, {0, 6}, {0, 7},
    {1, 4}, {2, 1}, {3, 0}, {2, 2}, {1, 5}, {1, 6}, {1, 7}, {2, 3}, {3, 1}, {4, 0}, {3, 2}, {2, 4}, {2, 5},
    {2, 6}, {2, 7}, {3, 3}, {4, 1}, {5, 0}, {4, 2}, {3, 4}, {3, 5}, {3, 6}, {3, 7}, {4, 3}, {5, 1}, {6, 0},
    {5, 2}, {4, 4}, {4, 5}, {4, 6}, {4, 7}, {5, 3}, {6, 1}, {6, 2}, {5, 4}, {5, 5}, {5, 6}, {5, 7}, {6, 3},
    {7, 0}, {7, 1}, {6, 4}, {6, 5}, {6, 6}, {6, 7}, {7, 2}, {7, 3}, {7, 4}, {7, 5}, {7, 6}, {7, 7}};

constexpr std::array<uint8_t, 64> FieldScan8x8() {
  std::array<uint8_t, 64> s{};
  uint64_t seen = 0;
  for (int i = 0; i < 64; ++i) {
    s[i] = static_cast<uint8_t>(8 * kFieldScan8x8Xy[i][0] + kFieldScan8x8Xy[i][1]);
    if (seen & (uint64_t{1} << s[i])) throw "the field scan visits a position twice";
    seen |= uint64_t{1} << s[i];
  }
  return s;
}

}  // namespace avc_tables_detail

// Zig-zag scans (frame macroblocks), as transposed positions.
inline constexpr std::array<uint8_t, 16> kAvcZigzag4x4 = {0, 4, 1,  2,  5,  8,  12, 9,
                                                          6, 3, 7, 10, 13, 14, 11, 15};
inline constexpr std::array<uint8_t, 64> kAvcZigzag8x8 = avc_tables_detail::Zigzag8x8();
// Field scans (field pictures), as transposed positions.
inline constexpr std::array<uint8_t, 16> kAvcFieldScan4x4 = {0, 1, 4, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
inline constexpr std::array<uint8_t, 64> kAvcFieldScan8x8 = avc_tables_detail::FieldScan8x8();

// Default scaling lists in zig-zag order: [0] intra, [1] inter.
inline constexpr uint8_t kAvcDefault4x4[2][16] = {
    {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42},
    {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34}};
inline constexpr uint8_t kAvcDefault8x8[2][64] = {
    {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
     25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
     31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42},
    {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
     22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
     27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35}};

// normAdjust of the inverse transforms by QP % 6 and (transposed) position.
inline constexpr std::array<std::array<uint8_t, 16>, 6> kAvcNormAdjust4x4 =
    avc_tables_detail::NormAdjust4x4();
inline constexpr std::array<std::array<uint8_t, 64>, 6> kAvcNormAdjust8x8 =
    avc_tables_detail::NormAdjust8x8();

// QPc for the clipped chroma qPI 0..51.
inline constexpr uint8_t kAvcChromaQp[52] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
    18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33,
    34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

// coded_block_pattern of 4:2:0 for code numbers 0..47: {intra, inter}.
inline constexpr uint8_t kAvcCodedBlockPatternMap[48][2] = {
    {47, 0},  {31, 16}, {15, 1},  {0, 2},   {23, 4},  {27, 8},  {29, 32}, {30, 3},
    {7, 5},   {11, 10}, {13, 12}, {14, 15}, {39, 47}, {43, 7},  {45, 11}, {46, 13},
    {16, 14}, {3, 6},   {5, 9},   {10, 31}, {12, 35}, {19, 37}, {21, 42}, {26, 44},
    {28, 33}, {35, 34}, {37, 36}, {42, 40}, {44, 39}, {1, 43},  {2, 45},  {4, 46},
    {8, 17},  {17, 18}, {18, 20}, {20, 24}, {24, 19}, {6, 21},  {9, 26},  {22, 28},
    {25, 23}, {32, 27}, {33, 29}, {34, 30}, {36, 22}, {40, 25}, {38, 38}, {41, 41}};

#endif  // MEDIA_AVC_AVC_TABLES_H
