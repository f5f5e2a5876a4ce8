// The macroblock layer in the variable-length-code mode: macroblock types,
// intra prediction modes, coded_block_pattern and the residual blocks.
#include <array>
#include <cstdlib>

#include "avc/avc_tables.h"
#include "avc_code_tables.h"
#include "avcenc/avcenc_internal.h"

namespace media {

namespace {

using namespace avc_codes;

// codeNum of each coded_block_pattern: [pattern][0 intra 4x4, 1 inter].
constexpr std::array<std::array<uint8_t, 2>, 48> InvertCbpMap() {
  std::array<std::array<uint8_t, 2>, 48> m{};
  // The source table maps codeNum to pattern, so the pattern read from it becomes the index and
  // the loop counter the stored value. Each column must hold every pattern 0 to 47 once, or an
  // entry would stay 0.
  for (int code = 0; code < 48; ++code)
    for (int col = 0; col < 2; ++col) m[kAvcCodedBlockPatternMap[code][col]][col] = static_cast<uint8_t>(code);
  return m;
}
constexpr std::array<std::array<uint8_t, 2>, 48> kCbpCode = InvertCbpMap();

// A negative nC selects the chroma DC table, 8 and above a fixed 6-bit code, and anything between
// one of three variable-length tables.
void WriteCoeffToken(AvcEncBitWriter* w, int nC, int t1, int total) {
  if (nC < 0) {
    AvcEnc_PutBits(w, kCoeffTokenDcBits[t1][total], kCoeffTokenDcLen[t1][total]);
    return;
  }
  if (nC >= 8) {
    // The fixed code is total - 1 in four bits, then t1 in two: total 5 with t1 2 gives 18. An
    // empty block has no total - 1 and takes 3, which would otherwise mean one coefficient with
    // three trailing ones, an impossible pair.
    AvcEnc_PutBits(w, total == 0 ? 3u : static_cast<uint32_t>(((total - 1) << 2) | t1), 6);
    return;
  }
  const int cls = nC < 2 ? 0 : nC < 4 ? 1 : 2;
  AvcEnc_PutBits(w, kCoeffTokenBits[cls][t1][total], kCoeffTokenLen[cls][t1][total]);
}

// Writing the value 1 in n bits yields n - 1 zeros and a one, which is the level prefix; the
// suffix bits follow it.
void WriteLevel(AvcEncBitWriter* w, int levelCode, int suffixLength) {
  if (suffixLength == 0) {
    if (levelCode < 14) {
      AvcEnc_PutBits(w, 1, levelCode + 1);
    } else if (levelCode < 30) {
      AvcEnc_PutBits(w, 1, 15);
      AvcEnc_PutBits(w, static_cast<uint32_t>(levelCode - 14), 4);
    } else {
      // The escape has a 12-bit suffix, so with suffixLength 0 it reaches levelCode 30 + 4095 =
      // 4125.
      AvcEnc_PutBits(w, 1, 16);
      AvcEnc_PutBits(w, static_cast<uint32_t>(levelCode - 30) & 0xFFF, 12);
    }
    return;
  }
  if (levelCode < (15 << suffixLength)) {
    // With suffixLength 2, levelCode 13 becomes prefix 3 (0001) and suffix 01; from 60 on the
    // escape below is used.
    AvcEnc_PutBits(w, 1, (levelCode >> suffixLength) + 1);
    AvcEnc_PutBits(w, static_cast<uint32_t>(levelCode & ((1 << suffixLength) - 1)), suffixLength);
  } else {
    AvcEnc_PutBits(w, 1, 16);
    AvcEnc_PutBits(w, static_cast<uint32_t>(levelCode - (15 << suffixLength)) & 0xFFF, 12);
  }
}

// nC from the counts of the left and upper blocks (0xFF: not available):
// their rounded mean when both are there, else the one that is, else 0.
int PredictedCount(int a, int b) {
  if (a != 0xFF && b != 0xFF) return (a + b + 1) >> 1;
  if (a != 0xFF) return a;
  return b != 0xFF ? b : 0;
}

// nC of luma block (bx, by) of the current macroblock from the row buffers;
// stores `total` into the block's entry unless `store` is false.
int LumaNc(AvcEncContext* c, uint8_t* cur, const uint8_t* above, int bx, int by, int total, bool store) {
  // Each macroblock has 24 bytes, luma counts first in raster order. Stepping back 24 reaches the
  // right column of the left macroblock, or the 0xFF bytes in front of the row when there is none.
  const int a = bx > 0 ? cur[4 * by + bx - 1] : cur[4 * by + 3 - 24];
  const int b = by > 0 ? cur[4 * (by - 1) + bx] : above[12 + bx];
  (void)c;
  const int nC = PredictedCount(a, b);
  if (store) cur[4 * by + bx] = static_cast<uint8_t>(total);
  return nC;
}

int ChromaNc(uint8_t* cur, const uint8_t* above, int comp, int bx, int by, int total) {
  // Cb counts sit at 16 to 19 and Cr counts at 20 to 23, each a 2x2 raster.
  const int base = 16 + 4 * comp;
  const int a = bx > 0 ? cur[base + 2 * by] : cur[base + 2 * by + 1 - 24];
  const int b = by > 0 ? cur[base + bx] : above[base + 2 + bx];
  const int nC = PredictedCount(a, b);
  cur[base + 2 * by + bx] = static_cast<uint8_t>(total);
  return nC;
}

int TotalCoeff(const int16_t* list, int maxNumCoeff) {
  int n = 0;
  while (n < maxNumCoeff && list[n] != 0) ++n;
  return n;
}

}  // namespace

// Levels and runs are stored in scan order but sent from the highest frequency down. listLen is
// only the distance from the levels to their runs, not a count.
void AvcEnc_WriteResidualBlockCavlc(AvcEncBitWriter* w, const int16_t* list, int listLen, int maxNumCoeff, int nC) {
  const int16_t* runs = list + listLen;
  const int total = TotalCoeff(list, maxNumCoeff);
  int t1 = 0;
  for (int i = total - 1; i >= 0 && t1 < 3 && std::abs(list[i]) == 1; --i) ++t1;
  int totalZeros = 0;
  for (int i = 0; i < total; ++i) totalZeros += runs[i];
  WriteCoeffToken(w, nC, t1, total);
  if (total == 0) return;
  uint32_t signs = 0;
  for (int i = 0; i < t1; ++i) signs = (signs << 1) | (list[total - 1 - i] < 0 ? 1u : 0u);
  if (t1) AvcEnc_PutBits(w, signs, t1);
  int suffixLength = total > 10 && t1 < 3 ? 1 : 0;
  for (int i = total - 1 - t1; i >= 0; --i) {
    const int v = list[i];
    const int mag = std::abs(v);
    int levelCode = 2 * mag - 2 + (v < 0 ? 1 : 0);
    // With fewer than three trailing ones, this level cannot be +-1, or it would have been counted
    // as one. Its code therefore drops by 2: a level of 3 is sent as 2 instead of 4.
    if (i == total - 1 - t1 && t1 < 3) levelCode -= 2;
    WriteLevel(w, levelCode, suffixLength);
    if (suffixLength == 0) suffixLength = 1;
    // The step from 0 to 1 above comes first, so a first level of magnitude 4 moves suffixLength
    // from 0 straight to 2.
    if (mag > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }
  // A full block has no room for zeros, so total_zeros is not sent.
  if (total < maxNumCoeff) {
    if (nC < 0)
      AvcEnc_PutBits(w, kTotalZerosDcBits[total - 1][totalZeros], kTotalZerosDcLen[total - 1][totalZeros]);
    else
      AvcEnc_PutBits(w, kTotalZerosBits[total - 1][totalZeros], kTotalZerosLen[total - 1][totalZeros]);
  }
  int zerosLeft = totalZeros;
  // The run of the lowest coefficient is never sent, being whatever zeros remain. Runs 1, 0, 2
  // send 2 with three zeros left, then 0 with one left, and the final 1 is implied.
  for (int i = total - 1; i > 0 && zerosLeft > 0; --i) {
    const int run = runs[i];
    const int row = (zerosLeft > 7 ? 7 : zerosLeft) - 1;
    AvcEnc_PutBits(w, kRunBeforeBits[row][run], kRunBeforeLen[row][run]);
    zerosLeft -= run;
  }
}

void AvcEnc_WriteMacroblock(AvcEncContext* c) {
  AvcEncBitWriter* w = &c->bw;
  // The write pointer keeps counting past the usable area, so once it has passed the end the
  // remaining macroblocks are not coded.
  if (w->ptr > w->end) return;
  const AvcEncMbRecord& mb = c->mbs[c->mbY * c->mbW + c->mbX];
  const int sliceP = c->sliceType == 1;
  if (mb.kind == kMbPSkip) {
    ++c->skipRun;  // its block counts in the row buffer stay 0
    return;
  }
  uint8_t* cur = c->rowA + 24 + 24 * c->mbX;
  const uint8_t* above = c->rowB + 24 + 24 * c->mbX;
  // An upper neighbour outside the picture reads as not available.
  static const uint8_t kNone[24] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (c->mbY == 0) above = kNone;
  const int cbp = mb.cbp;
  if (sliceP) {
    // In P slices a run precedes each macroblock that is not skipped, even when it is 0.
    AvcEnc_WriteUe(w, static_cast<uint32_t>(c->skipRun));
    c->skipRun = 0;
  }
  if (mb.kind == kMbINxN || mb.kind == kMbP16x16) {
    if (mb.kind == kMbINxN) {
      // Intra types in P slices follow the five inter types, hence 5 here and 6 for I_16x16 below.
      AvcEnc_WriteUe(w, sliceP ? 5 : 0);
      for (int i = 0; i < 16; ++i) {
        if (c->modeCodes[i] == 0xFF)
          AvcEnc_PutBits(w, 1, 1);
        else
          AvcEnc_PutBits(w, c->modeCodes[i], 4);
      }
      AvcEnc_WriteUe(w, mb.chromaPredMode);
      AvcEnc_WriteUe(w, kCbpCode[cbp][0]);
    } else {
      // P_L0_16x16 with the one reference picture of the list: no ref_idx.
      AvcEnc_WriteUe(w, 0);
      AvcEnc_WriteSe(w, mb.mvd[0]);
      AvcEnc_WriteSe(w, mb.mvd[1]);
      AvcEnc_WriteUe(w, kCbpCode[cbp][1]);
    }
    if (cbp) AvcEnc_WriteSe(w, mb.qpDelta);
    for (int i8 = 0; i8 < 4; ++i8) {
      // An uncoded 8x8 block leaves its four counts untouched, so they must already be 0 for later
      // neighbours to read.
      if (!(cbp & (1 << i8))) continue;
      for (int j = 0; j < 4; ++j) {
        const int idx = 4 * i8 + j;
        // Coding order runs through 8x8 blocks, then the 4x4 blocks inside: idx 6 is i8 1, j 2, so
        // column 2, row 1.
        const int bx = 2 * (i8 & 1) + (j & 1), by = 2 * (i8 >> 1) + (j >> 1);
        const int16_t* list = c->runLevels + 36 * idx;
        const int total = TotalCoeff(list, 16);
        AvcEnc_WriteResidualBlockCavlc(w, list, 18, 16, LumaNc(c, cur, above, bx, by, total, true));
      }
    }
  } else {  // I_16x16
    const int luma = cbp & 15, chroma = cbp >> 4;
    // Mode, chroma pattern and luma flag are all folded into mb_type: mode 2, chroma 1 and luma 15
    // in a P slice give 6 + 2 + 4 + 12 = 24. No separate coded_block_pattern is written.
    AvcEnc_WriteUe(w,
                   static_cast<uint32_t>((sliceP ? 6 : 1) + mb.intra16Mode + 4 * chroma + (luma == 15 ? 12 : 0)));
    AvcEnc_WriteUe(w, mb.chromaPredMode);
    AvcEnc_WriteSe(w, mb.qpDelta);
    const int16_t* dcList = c->scratch + 20;
    // The DC block borrows the nC of block 0 but stores nothing, so the row buffer holds AC counts
    // only.
    AvcEnc_WriteResidualBlockCavlc(w, dcList, 18, 16, LumaNc(c, cur, above, 0, 0, 0, false));
    if (luma == 15) {
      for (int idx = 0; idx < 16; ++idx) {
        const int i8 = idx >> 2, j = idx & 3;
        const int bx = 2 * (i8 & 1) + (j & 1), by = 2 * (i8 >> 1) + (j >> 1);
        const int16_t* list = c->runLevels + 36 * idx;
        const int total = TotalCoeff(list, 15);
        AvcEnc_WriteResidualBlockCavlc(w, list, 18, 15, LumaNc(c, cur, above, bx, by, total, true));
      }
    }
  }
  if (cbp > 15) {
    // Both DC lists are sent for chroma pattern 1 or 2, even if one is empty; AC lists follow only
    // for 2.
    AvcEnc_WriteResidualBlockCavlc(w, c->scratch, 5, 4, -1);
    AvcEnc_WriteResidualBlockCavlc(w, c->scratch + 10, 5, 4, -1);
    if ((cbp >> 4) == 2) {
      for (int comp = 0; comp < 2; ++comp)
        for (int b = 0; b < 4; ++b) {
          const int16_t* list = c->runLevels + 36 * (16 + 4 * comp + b);
          const int total = TotalCoeff(list, 15);
          AvcEnc_WriteResidualBlockCavlc(w, list, 18, 15, ChromaNc(cur, above, comp, b & 1, b >> 1, total));
        }
    }
  }
}

namespace {

// A run left over from an earlier slice would be added to the first one of this slice.
void BeginSliceDataCavlc(AvcEncContext* c) { c->skipRun = 0; }

// A pending skip run, then the end of the NAL unit and its framing.
uint32_t FinishSliceCavlc(AvcEncContext* c) {
  AvcEncBitWriter* w = &c->bw;
  // Skipped macroblocks at the end of a slice have no later macroblock to carry their run, so it
  // must be written before the NAL unit is closed.
  if (c->sliceType == 1 && c->skipRun) AvcEnc_WriteUe(w, static_cast<uint32_t>(c->skipRun));
  c->skipRun = 0;
  AvcEnc_EndNal(w);
  return c->frameNal(w);
}

}  // namespace

const AvcEncMbWriter kAvcEncCavlcWriter = {BeginSliceDataCavlc, AvcEnc_WriteMacroblock, FinishSliceCavlc};

}  // namespace media
