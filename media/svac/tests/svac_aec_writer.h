// The macroblock layer of the arithmetic-coding mode, written for the SVAC
// tests: each syntax element binarised and given its context models as the
// stream syntax selects them from the neighbouring macroblocks, through the
// test writer's arithmetic encoder. One slice from macroblock 0, no regions.
#ifndef MEDIA_SVAC_TESTS_SVAC_AEC_WRITER_H
#define MEDIA_SVAC_TESTS_SVAC_AEC_WRITER_H

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "svac/tests/svac_stream_writer.h"
#include "svac/tests/svac_vlc_writer.h"

namespace svac_test {

// MbSpec as for the variable-length writer, with cbpCode holding the coded
// block pattern itself (the arithmetic mode codes it directly; intra 4x4
// blocks of a coded 8x8 block are all coded).
class AecMbWriter {
 public:
  // One record per macroblock feeds the context choices. top_ holds four modes per macroblock
  // column and starts at -1, the mark for no neighbour. A chromaFormat of 0 drops the chroma mode
  // and the chroma bits of the block pattern.
  AecMbWriter(int cols, int rows, bool field, int chromaFormat = 1)
      : cols_(cols), field_(field), chromaFormat_(chromaFormat), rec_(size_t(cols) * rows), top_(size_t(cols) * 4, -1) {}

  AecEncoder& encoder() { return enc_; }

  // Has to precede Write, which finds its record and neighbours from this position. Macroblocks
  // must come in raster order, since the left and upper records are read as already written.
  void At(int x, int y) {
    x_ = x;
    y_ = y;
    if (x == 0) left_.fill(-1);
  }

  // Unary: n zeros closed by a one, the first bin on context 0 and the rest on 1. A run of 2 gives
  // 0, 0, 1 on contexts 0, 1, 1, and a run of 0 gives a single 1 on context 0.
  void SkipRun(int n) {
    for (int k = 0; k < n; ++k) enc_.Encode(0, k == 0 ? 0 : 1);
    enc_.Encode(1, n == 0 ? 0 : 1);
    // Skipped macroblocks carry no quantiser delta, so the next QpDelta starts from context 24.
    if (n) prevQp_ = 0;
  }
  void EndOfSlice(bool last) { enc_.Frozen(last ? 1 : 0, 326); }
  // Type values 0-3 inter, 4 intra 4x4, 5 intra 8x8.
  void MbType(int value) {
    // Number of zero bins before the closing one. Type 5 has the shortest code, a lone 1 on
    // context 3, while type 4 takes five zeros on contexts 3 to 7 and its closing one on 7 again.
    static const int kCount[6] = {1, 2, 3, 4, 5, 0};
    const int c = kCount[value];
    for (int k = 0; k < c; ++k) enc_.Encode(0, 3 + (k < 4 ? k : 4));
    enc_.Encode(1, 3 + (c < 4 ? c : 4));
  }

  void Write(const MbSpec& mb, bool refs, int refCount) {
    Rec& r = rec_[size_t(y_) * cols_ + x_];
    // Cleared first because RefIdx and Mvd read this record while it is being filled.
    r = Rec{};
    if (mb.kind == MbSpec::kIntra) {
      WriteModes(mb);
      if (chromaFormat_) ChromaMode(mb.chroma);
      r.chroma = mb.chroma;
      const int cbp = Cbp(mb);
      CodeCbp(cbp);
      r.cbp = cbp;
      r.type = 4 + (mb.intraType ? 1 : 0);
      if (cbp) QpDelta(mb.qpDelta);
    } else {
      // Later intra macroblocks see mode 2 here. It is stored before the skip branch returns, so a
      // skipped macroblock also replaces the old left and top modes.
      cur_.fill(2);
      StoreModes();
      if (mb.kind == MbSpec::kSkip) {
        r.type = 6;
        return;
      }
      r.type = mb.mbType;
      // For each type, the first 8x8 block of every partition and the mask of blocks it covers.
      // Type 1 has masks 3 and 12, two halves one above the other, and type 2 has 5 and 10, two
      // halves side by side.
      static const int kFirst[4][4] = {{0}, {0, 2}, {0, 1}, {0, 1, 2, 3}};
      static const int kCover[4][4] = {{15}, {3, 12}, {5, 10}, {1, 2, 4, 8}};
      const int parts = mb.mbType == 0 ? 1 : (mb.mbType == 3 ? 4 : 2);
      if (refs) {
        for (int p = 0; p < parts; ++p) {
          // All references precede all vector differences. Each one is copied to every block it
          // covers before the next is coded, because the next partition's context looks at those
          // blocks.
          RefIdx(kFirst[mb.mbType][p], mb.ref[p], refCount - 1);
          for (int b = 0; b < 4; ++b)
            if ((kCover[mb.mbType][p] >> b) & 1) r.ref[b] = mb.ref[p];
        }
      }
      for (int p = 0; p < parts; ++p) {
        const int k = kFirst[mb.mbType][p];
        Mvd(0, k, mb.mvd[p][0]);
        r.mvd[0][k] = mb.mvd[p][0];
        Mvd(1, k, mb.mvd[p][1]);
        r.mvd[1][k] = mb.mvd[p][1];
      }
      const int cbp = Cbp(mb);
      CodeCbp(cbp);
      r.cbp = cbp;
      if (cbp) QpDelta(mb.qpDelta);
    }
    // Four context sets: frame luma, frame chroma, field luma, field chroma. Block numbers 4 and 5
    // are chroma, and numbers from 16 up are 4x4 blocks.
    const int set = field_ ? 2 : 0;
    for (const auto& b : mb.blocks) {
      const bool chroma = b.first == 4 || b.first == 5;
      Coefficients(set + (chroma ? 1 : 0), b.first >= 16 ? 4 : 8, b.second);
    }
  }

  int Cbp(const MbSpec& mb) const {
    if (mb.kind == MbSpec::kSkip) return 0;
    return static_cast<int>(mb.cbpCode) & (chromaFormat_ ? 63 : 15);
  }

 private:
  struct Rec {
    int chroma = 0, cbp = 0, type = 0;
    int ref[4] = {};
    int mvd[2][4] = {};
  };
  const Rec* Left() const { return x_ > 0 ? &rec_[size_t(y_) * cols_ + x_ - 1] : nullptr; }
  const Rec* Above() const { return y_ > 0 ? &rec_[size_t(y_ - 1) * cols_ + x_] : nullptr; }
  Rec& Cur() { return rec_[size_t(y_) * cols_ + x_]; }

  // Truncated unary with a limit of 3: 0 is 0, 1 is 10, 2 is 110 and 3 is 111. Only the first
  // bin's context depends on the neighbours.
  void ChromaMode(int v) {
    const Rec* l = Left();
    const Rec* a = Above();
    const int inc = (a && a->chroma != 0) + (l && l->chroma != 0);
    enc_.Encode(v ? 1 : 0, 327 + inc);
    for (int k = 1; k < 3 && v; ++k) {
      enc_.Encode(v > k ? 1 : 0, 330);
      if (v == k) break;
    }
  }
  void CodeCbp(int cbp) {
    const Rec* l = Left();
    const Rec* a = Above();
    for (int b = 0; b < 4; ++b) {
      // The context counts neighbouring 8x8 blocks that are not coded, the upper one weighing 2.
      // Outside the picture counts as coded. Block 0 looks at block 1 of the left macroblock and
      // block 2 of the one above.
      const int left = (b & 1) ? !((cbp >> (b - 1)) & 1) : (l ? !((l->cbp >> (b + 1)) & 1) : 0);
      const int up = (b & 2) ? !((cbp >> (b - 2)) & 1) : (a ? !((a->cbp >> (b + 2)) & 1) : 0);
      enc_.Encode((cbp >> b) & 1, 28 + left + 2 * up);
    }
    const int anyL = l ? l->cbp > 15 : 0, anyA = a ? a->cbp > 15 : 0;
    const int twoL = l ? l->cbp / 16 == 2 : 0, twoA = a ? a->cbp / 16 == 2 : 0;
    // The chroma part is up to three bins: any chroma, then both bits, then which one. A pattern
    // of 47 has c = 2 and gives 1, 0, 1.
    const int c = cbp >> 4;
    enc_.Encode(c ? 1 : 0, 32 + anyL + 2 * anyA);
    if (!c) return;
    enc_.Encode(c == 3 ? 1 : 0, 32 + twoL + 2 * twoA);
    if (c != 3) enc_.Encode(c == 2 ? 1 : 0, 36 + twoL + 2 * twoA);
  }
  void QpDelta(int v) {
    enc_.Encode(v ? 1 : 0, 24 + (prevQp_ != 0));
    prevQp_ = v;
    if (!v) return;
    // Signed values fold into a unary count: 1, -1, 2, -2 become 1, 2, 3, 4. A delta of 2 is
    // therefore written 1, 1, 1, 0.
    const int count = v > 0 ? 2 * v - 1 : -2 * v;
    enc_.Encode(count >= 2 ? 1 : 0, 26);
    if (count < 2) return;
    for (int k = 2; k < count; ++k) enc_.Encode(1, 27);
    enc_.Encode(0, 27);
  }
  // Unary without truncation: 0 is 1, 1 is 01, 2 is 001. maxIdx does not shorten the last code.
  // The context counts left and upper blocks whose reference is above 0.
  void RefIdx(int b, int ref, int maxIdx) {
    const Rec& c = Cur();
    const Rec* l = Left();
    const Rec* a = Above();
    const int left = (b & 1) ? c.ref[b - 1] > 0 : (l ? l->ref[b + 1] > 0 : 0);
    const int up = (b & 2) ? c.ref[b - 2] > 0 : (a ? a->ref[b + 2] > 0 : 0);
    enc_.Encode(ref == 0 ? 1 : 0, 52 + left + 2 * up);
    if (ref == 0) return;
    enc_.Encode(ref == 1 ? 1 : 0, 56);
    if (ref == 1) return;
    for (int k = 2; k < ref; ++k) enc_.Encode(0, 57);
    (void)maxIdx;
    enc_.Encode(1, 57);
  }
  void Mvd(int comp, int b, int v) {
    const Rec& c = Cur();
    const Rec* l = Left();
    int n = 0;
    if (b & 1)
      n = c.mvd[comp][b - 1];
    else if (l && l->type < 6)
      n = l->mvd[comp][b + 1];
    n = std::abs(n);
    // Only the left block's difference selects the context, in the classes below 2, 2 to 15, and
    // 16 up. A missing or skipped neighbour counts as 0.
    const int inc = n < 2 ? 0 : (n < 16 ? 1 : 2);
    const int base = comp ? 46 : 40;
    enc_.Encode(v ? 1 : 0, base + inc);
    if (!v) return;
    const int mag = std::abs(v);
    enc_.Encode(mag >= 9 ? 1 : 0, base + 3);
    if (mag >= 9) {
      // Escape: mag - 1 as an order-3 Exp-Golomb code in bypass bins. For 20, 19 lies in 16..31,
      // so k = 4 and the bins are 1, 0 and then 3 in four bits, 0011.
      int k = 3;
      while ((1 << (k + 1)) <= mag - 1) ++k;
      for (int j = 3; j < k; ++j) enc_.Bypass(1);
      enc_.Bypass(0);
      const int rest = mag - 1 - (1 << k);
      for (int i = k - 1; i >= 0; --i) enc_.Bypass((rest >> i) & 1);
    } else {
      enc_.Encode(mag == 1 ? 1 : 0, base + 4);
      if (mag > 1) {
        // Magnitudes 2 to 8 are truncated unary after the first 0: 4 gives 0, 0, 1, while 8 gives
        // six zeros and needs no closing one.
        for (int z = 2; z < mag; ++z) enc_.Encode(0, base + 5);
        if (mag < 8) enc_.Encode(1, base + 5);
      }
    }
    enc_.Bypass(v < 0 ? 1 : 0);
  }
  void Coefficients(int set, int size, const LevelRuns& lr) {
    // A set has 67 contexts: five groups of seven, then 32 chosen by position. The four sets fill
    // 58 to 325, just below the end-of-slice context.
    const int base = 58 + 67 * set;
    const int end = size * size;
    int lMax = 0, pos = 0;
    auto levelBins = [&](int zeros) {
      // The largest magnitude so far picks the group, with 3 and 4 sharing one. The group is
      // returned because the run that follows must use the same one.
      const int p = lMax < 4 ? 7 * lMax : (lMax == 4 ? 21 : 28);
      for (int k = 0; k <= zeros; ++k) {
        const int bin = k == zeros ? 1 : 0;
        if (lMax == 0)
          enc_.Encode(bin, base + p + (k == 0 ? 1 : 2));
        else if (k == 0)
          enc_.Encode(bin, base + p, base + 35 + ((pos < 63 ? pos : 63) >> 1));
        else
          enc_.Encode(bin, base + p + (k == 1 ? 1 : 2));
      }
      return p;
    };
    for (const auto& c : lr) {
      const int m = std::abs(c.first);
      // A later level of m has m zeros, which leaves a lone 1 free to mean the end of the block.
      // The first level cannot be an end, so it is sent as m - 1 zeros. The list must therefore
      // hold at least one pair.
      const int p = levelBins(pos == 0 ? m - 1 : m);
      enc_.Bypass(c.first < 0 ? 1 : 0);
      const int step = c.second + 1;
      for (int k = 0; k < step; ++k)
        enc_.Encode(k == step - 1 ? 1 : 0, base + p + 3 + (m == 1 ? 0 : 2) + (k == 0 ? 0 : 1));
      // Raised only after the run is written, so a level affects the contexts from the next pair
      // on.
      if (m > lMax) lMax = m;
      pos += step;
    }
    if (pos < end) levelBins(0);  // the end of the block
  }
  int Left4(int blk) const { return (blk & 3) ? cur_[blk - 1] : (x_ > 0 ? left_[blk >> 2] : -1); }
  int Top4(int blk) const { return blk >= 4 ? cur_[blk - 4] : (y_ > 0 ? top_[size_t(x_) * 4 + blk] : -1); }
  int Pred(int blk) const {
    // The smaller of the two neighbouring modes, or 2 as soon as either is missing (-1).
    const int m = Left4(blk) < Top4(blk) ? Left4(blk) : Top4(blk);
    return m < 0 ? 2 : m;
  }
  void Mode(int mode, int pred) {
    enc_.Encode(mode == pred ? 1 : 0, 20);
    if (mode == pred) return;
    // The predicted mode is left out of the numbering, so rem must lie in 0..3. With pred 2, mode
    // 4 becomes 3 and gives 0, 0, 1, while mode 0 stays 0 and takes the longest code, three zeros.
    const int rem = mode > pred ? mode - 1 : mode;
    const int count = rem == 0 ? 3 : rem - 1;
    for (int k = 0; k < count; ++k) enc_.Encode(0, 21 + (k < 2 ? k : 2));
    if (count < 3) enc_.Encode(1, 21 + (count < 2 ? count : 2));
  }
  void WriteModes(const MbSpec& mb) {
    cur_.fill(-1);
    if (mb.intraType == 0) {
      for (int b8 = 0; b8 < 4; ++b8)
        for (int s = 0; s < 4; ++s) {
          // Converts the 8x8-by-8x8 coding order to a raster index: b8 = 1, s = 2 gives block 6.
          // mb.modes is indexed by raster, and an empty list means every block takes its
          // prediction.
          const int blk = ((b8 >> 1) * 2 + (s >> 1)) * 4 + (b8 & 1) * 2 + (s & 1);
          const int pred = Pred(blk);
          const int mode = mb.modes.empty() ? pred : mb.modes[blk];
          Mode(mode, pred);
          cur_[blk] = static_cast<int8_t>(mode);
        }
    } else {
      for (int b8 = 0; b8 < 4; ++b8) {
        const int blk = (b8 >> 1) * 8 + (b8 & 1) * 2;
        const int pred = Pred(blk);
        const int mode = mb.modes.empty() ? pred : mb.modes[b8];
        Mode(mode, pred);
        // Spread over all four 4x4 cells, so neighbours of either block size find a mode there.
        cur_[blk] = cur_[blk + 1] = cur_[blk + 4] = cur_[blk + 5] = static_cast<int8_t>(mode);
      }
    }
    StoreModes();
  }
  void StoreModes() {
    for (int i = 0; i < 4; ++i) {
      // The right column serves the next macroblock and the bottom row the one below. top_ is
      // overwritten in place, so this must follow the last prediction of the current macroblock.
      left_[i] = cur_[4 * i + 3];
      top_[size_t(x_) * 4 + i] = cur_[12 + i];
    }
  }

  AecEncoder enc_;
  int cols_;
  bool field_;
  int chromaFormat_;
  int x_ = 0, y_ = 0;
  int prevQp_ = 0;
  std::vector<Rec> rec_;
  std::array<int8_t, 16> cur_{};
  std::array<int8_t, 4> left_{};
  std::vector<int8_t> top_;
};

}  // namespace svac_test

#endif  // MEDIA_SVAC_TESTS_SVAC_AEC_WRITER_H
