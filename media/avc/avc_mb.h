// Macroblock-level records of the H.264 decoder: the per-macroblock record
// that the row below reads, the type word, the neighbour caches and their
// layouts.
#ifndef MEDIA_AVC_AVC_MB_H
#define MEDIA_AVC_AVC_MB_H

#include <cstddef>
#include <cstdint>

#include "avc/kernels/avc_kernels.h"

// The type word (AvcMacroblock::mbType).
constexpr uint16_t kAvcMbShapeMask = 0x0003;   // inter partition shape: 16x16, 16x8, 8x16, 8x8
constexpr uint16_t kAvcMbSub8x8 = 0x0004;      // motion varies below 8x8
constexpr uint16_t kAvcMbIntraNxN = 0x0010;    // intra 4x4, or 8x8 with kAvcMbTransform8x8
constexpr uint16_t kAvcMbIntra16x16 = 0x0020;
constexpr uint16_t kAvcMbTransform8x8 = 0x0040;
constexpr uint16_t kAvcMbPcm = 0x0080;         // the whole word is exactly this
constexpr uint16_t kAvcMbIntraMask = 0x00B0;   // any intra macroblock
constexpr uint16_t kAvcMbRef0 = 0x0200;        // inter: P_8x8ref0 (intra: chroma mode bit 1)
constexpr uint16_t kAvcMbSkipped = 0x0400;
constexpr uint16_t kAvcMbDirect = 0x0800;
constexpr int kAvcMbChromaModeShift = 8;       // intra: intra_chroma_pred_mode in bits 8-9

// The coded-block word (AvcMacroblock::cbp): bits 0-3 luma 8x8 quadrants,
// bits 4-5 the chroma value 0..2.
constexpr uint16_t kAvcCbpPcm = 0x062F;

// One macroblock's summary for the row below: its bottom 4x4 blocks, its type
// and QP. Pointer-free, exactly 64 bytes.
struct AvcMacroblock {
  int8_t refBottom[2][4];        // reference index of the bottom 4x4 blocks, list 0 then 1 (-1 unused)
  int16_t mvBottom[2][4][2];     // their vectors (x, y), quarter samples
  uint8_t nnzBottomLuma[4];      // coefficient counts of the bottom luma 4x4 blocks
  uint8_t nnzBottomCb[2];
  uint8_t nnzBottomCr[2];
  int8_t predModesBottom[4];     // intra 4x4 / 8x8 modes of the bottom blocks
  uint16_t mbType;
  uint16_t qp;                   // QPY after mb_qp_delta
  uint16_t cbp;
  uint8_t directBottom[2];       // arithmetic mode: bottom quadrants derived in direct mode
  uint32_t sliceIndex;           // slice number within the picture
};
static_assert(sizeof(AvcMacroblock) == 64, "AvcMacroblock layout");
static_assert(offsetof(AvcMacroblock, mvBottom) == 8, "AvcMacroblock layout");
static_assert(offsetof(AvcMacroblock, nnzBottomLuma) == 40, "AvcMacroblock layout");
static_assert(offsetof(AvcMacroblock, predModesBottom) == 48, "AvcMacroblock layout");
static_assert(offsetof(AvcMacroblock, mbType) == 52, "AvcMacroblock layout");
static_assert(offsetof(AvcMacroblock, sliceIndex) == 60, "AvcMacroblock layout");

// Availability bits of a macroblock's neighbours (and, per 4x4 block, of a
// block's neighbours).
constexpr uint8_t kAvcAvailLeft = 1;
constexpr uint8_t kAvcAvailTop = 2;
constexpr uint8_t kAvcAvailTopRight = 4;
constexpr uint8_t kAvcAvailTopLeft = 8;

// AvcNnzCache: 6 rows of 8 signed counts. Luma 4x4 block (x, y) at
// 12 + 8y + x, its left neighbour one before, its top neighbour 8 before; Cb
// block (x, y) at 9 + 8y + x with the top neighbours in row 0 and the left in
// column 0; Cr block (x, y) at 33 + 8y + x with the top neighbours in row 3.
constexpr int kAvcNnzSize = 48;
constexpr int kAvcNnzLuma = 12;
constexpr int kAvcNnzCb = 9;
constexpr int kAvcNnzCr = 33;
constexpr int8_t kAvcNnzUnavailable = static_cast<int8_t>(0xC0);

// AvcPredModeCache: 5 rows of 8 signed modes. Block (x, y) at 8 + 8y + x; its
// top neighbour 8 before, its left neighbour one before (column 7 of the row
// above holds the left neighbour of column 0). -1: not usable.
constexpr int kAvcPredModeSize = 40;
constexpr int kAvcPredModeFirst = 8;

// Cache positions (after its top row) of the 4x4 blocks in the standard's
// order: the order of every per-block table of the decoder.
constexpr uint8_t kAvcPredModeOrder[16] = {0, 1, 8, 9, 2, 3, 10, 11, 16, 17, 24, 25, 18, 19, 26, 27};

// AvcMotionCache: per list 5 rows of 8 reference indices and 5 rows of 8
// vectors. Block (x, y) of the macroblock at 12 + 8y + x; the left
// neighbour's right column one before each row, the upper neighbour's bottom
// row 8 before the first row, the top-left neighbour at 3 and the top-right
// neighbour at 8 (the entry after row 0's last column). From a partition w
// blocks wide whose first block is k: left k - 1, top k - 8, top-left k - 9,
// top-right k - 8 + w. An unavailable or intra neighbour holds reference -1 and
// vector (0, 0); the list-1 arrays directly follow the list-0 arrays.
constexpr int kAvcMotionSize = 40;
constexpr int kAvcMotionFirst = 12;
constexpr int kAvcMotionTopRight = 8;

struct AvcMotionCache {
  int8_t ref[2][kAvcMotionSize];
  AvcMotionVector mv[2][kAvcMotionSize];
};
static_assert(offsetof(AvcMotionCache, ref[1]) == kAvcMotionSize, "list 1 follows list 0");
static_assert(offsetof(AvcMotionCache, mv[1]) - offsetof(AvcMotionCache, mv[0]) ==
                  kAvcMotionSize * sizeof(AvcMotionVector),
              "list 1 follows list 0");

inline bool AvcMb_IsIntra(uint16_t mbType) { return (mbType & kAvcMbIntraMask) != 0; }

// The co-located partition class of a type word, 0..4 (16x16, 16x8, 8x16,
// 8x8, below 8x8): the index of the direct-mode kernels.
inline uint8_t AvcDec_ColocatedClass(uint16_t mbType) {
  return (mbType & kAvcMbSub8x8) ? 4 : static_cast<uint8_t>(mbType & kAvcMbShapeMask);
}

#endif  // MEDIA_AVC_AVC_MB_H
