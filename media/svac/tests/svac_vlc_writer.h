// The macroblock layer of the variable-length mode, written for the SVAC
// tests: intra modes (predicted from the neighbours as the stream syntax
// does), coded block patterns, QP deltas, reference indexes, motion vector
// differences and residual blocks through a 2D-VLC table set, with the
// coefficients each block must decode to.
#ifndef MEDIA_SVAC_TESTS_SVAC_VLC_WRITER_H
#define MEDIA_SVAC_TESTS_SVAC_VLC_WRITER_H

#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "avc/avc_tables.h"
#include "svac/svac_tables.h"
#include "svac/tests/svac_stream_writer.h"

namespace svac_test {

// Levels and runs of one block in coding order (the last scan position
// first), as (level, zero run) pairs.
using LevelRuns = std::vector<std::pair<int, int>>;

struct MbSpec {
  enum Kind { kIntra, kInter, kSkip } kind = kIntra;
  int intraType = 5;        // 0: 4x4; the VLC code of an 8x8 macroblock's pattern is intraType - 1
  std::vector<int> modes;   // coded modes: 16 (4x4, raster) or 4 (8x8); empty: every flag 1
  int chroma = 0;           // intra chroma mode as coded
  int interLayer = 0;       // written in the enhancement layer
  uint32_t cbpCode = 0;     // intra 4x4 and inter macroblocks
  uint32_t subCode[4] = {}; // intra 4x4 sub-patterns of coded 8x8 blocks
  int qpDelta = 0;
  int mbType = 0;           // inter: 0 16x16, 1 16x8, 2 8x16, 3 8x8
  int ref[4] = {};
  int mvd[4][2] = {};
  // Residual blocks by slot: 0-3 luma 8x8, 4 and 5 chroma, 16 + 4 * b8 + s luma 4x4.
  std::vector<std::pair<int, LevelRuns>> blocks;
};

// Dequantised coefficients of a block (row * size + column).
inline std::vector<int32_t> ExpectedCoefficients(const LevelRuns& lr, int size, int q, bool field) {
  std::vector<int32_t> c(size_t(size) * size, 0);
  const uint8_t* scan = size == 8 ? (field ? kAvcFieldScan8x8.data() : kAvcZigzag8x8.data())
                                  : (field ? kAvcFieldScan4x4.data() : kAvcZigzag4x4.data());
  int pos = -1;
  for (size_t k = lr.size(); k-- > 0;) {
    pos += lr[k].second + 1;
    const int v = scan[pos];
    const int col = v / size, row = v % size;
    const uint8_t* dq = size == 8 ? media::svac::kDq8[q % 7] : media::svac::kDq4[q % 7];
    c[size_t(row) * size + col] = dq[4 * (col % 4) + (row % 4)] * lr[k].first * (1 << (q / 7));
  }
  return c;
}

class VlcMbWriter {
 public:
  VlcMbWriter(int cols, const media::svac::VlcTableSet* tables, int chromaFormat = 1)
      : cols_(cols), tables_(tables), chromaFormat_(chromaFormat), top_(size_t(cols) * 4, -1) {}

  // Position and neighbours of the next macroblock (one slice from
  // macroblock 0, no regions).
  void At(int x, int y) {
    x_ = x;
    y_ = y;
    if (x == 0) left_.fill(-1);
  }

  void Write(BitWriter* w, const MbSpec& mb, bool readsIntraType, bool enhancement) {
    if (mb.kind == MbSpec::kIntra) {
      if (readsIntraType) w->Ue(mb.intraType);
      if (enhancement) w->Put(mb.interLayer, 1);
      WriteModes(w, mb);
      if (chromaFormat_ && !mb.interLayer) w->Ue(mb.chroma);
      if (mb.intraType == 0) w->Ue(mb.cbpCode);
      const int cbp = Cbp(mb);
      if (mb.intraType == 0)
        for (int b = 0; b < 4; ++b)
          if ((cbp >> b) & 1) w->Ue(mb.subCode[b]);
      if (cbp) w->Se(mb.qpDelta);
    } else {
      SetInterModes();
      if (mb.kind == MbSpec::kSkip) return;
      const int parts = mb.mbType == 0 ? 1 : (mb.mbType == 3 ? 4 : 2);
      if (refBits_)
        for (int p = 0; p < parts; ++p) w->Put(mb.ref[p], refBits_);
      for (int p = 0; p < parts; ++p) {
        w->Se(mb.mvd[p][0]);
        w->Se(mb.mvd[p][1]);
      }
      w->Ue(mb.cbpCode);
      if (Cbp(mb)) w->Se(mb.qpDelta);
    }
    for (const auto& b : mb.blocks) {
      const int slot = b.first;
      const bool chroma = slot == 4 || slot == 5;
      const int kind = chroma ? 2 : (mb.kind == MbSpec::kIntra ? 0 : 1);
      WriteBlock(w, kind, b.second);
    }
  }

  // The pattern the decoder derives from the written codes.
  int Cbp(const MbSpec& mb) const {
    if (mb.kind == MbSpec::kSkip) return 0;
    const int column = mb.kind == MbSpec::kIntra ? 0 : 1;
    const uint32_t code = (mb.kind == MbSpec::kIntra && mb.intraType > 0) ? uint32_t(mb.intraType - 1) : mb.cbpCode;
    if (code >= (chromaFormat_ == 0 ? 16u : 64u)) return 0;  // a code the decoder refuses
    if (chromaFormat_ == 0) return media::svac::kCbp16[code][column];
    return tables_->cbp64[code][column];
  }

  void set_ref_bits(int bits) { refBits_ = bits; }

 private:
  int Left(int blk) const { return (blk & 3) ? cur_[blk - 1] : (x_ > 0 ? left_[blk >> 2] : -1); }
  int Top(int blk) const { return blk >= 4 ? cur_[blk - 4] : (y_ > 0 ? top_[size_t(x_) * 4 + blk] : -1); }
  int Pred(int blk) const {
    const int m = Left(blk) < Top(blk) ? Left(blk) : Top(blk);
    return m < 0 ? 2 : m;
  }
  void Code(BitWriter* w, int mode, int pred) {
    if (mode == pred) {
      w->Put(1, 1);
    } else {
      w->Put(0, 1);
      w->Put(mode > pred ? mode - 1 : mode, 2);
    }
  }
  void WriteModes(BitWriter* w, const MbSpec& mb) {
    cur_.fill(-1);
    if (mb.intraType == 0) {
      for (int b8 = 0; b8 < 4; ++b8)
        for (int s = 0; s < 4; ++s) {
          const int blk = ((b8 >> 1) * 2 + (s >> 1)) * 4 + (b8 & 1) * 2 + (s & 1);
          const int pred = Pred(blk);
          const int mode = mb.interLayer || mb.modes.empty() ? pred : mb.modes[blk];
          if (!mb.interLayer) Code(w, mode, pred);
          cur_[blk] = static_cast<int8_t>(mode);
        }
    } else {
      for (int b8 = 0; b8 < 4; ++b8) {
        const int blk = (b8 >> 1) * 8 + (b8 & 1) * 2;
        const int pred = Pred(blk);
        const int mode = mb.interLayer || mb.modes.empty() ? pred : mb.modes[b8];
        if (!mb.interLayer) Code(w, mode, pred);
        cur_[blk] = cur_[blk + 1] = cur_[blk + 4] = cur_[blk + 5] = static_cast<int8_t>(mode);
      }
    }
    Store();
  }
  void SetInterModes() {
    cur_.fill(2);
    Store();
  }
  void Store() {
    for (int i = 0; i < 4; ++i) {
      left_[i] = cur_[4 * i + 3];
      top_[size_t(x_) * 4 + i] = cur_[12 + i];
    }
  }
  void WriteBlock(BitWriter* w, int kind, const LevelRuns& lr) {
    const media::svac::VlcTable* tabs = kind == 0 ? tables_->intra : (kind == 1 ? tables_->inter : tables_->chroma);
    const int count = kind == 2 ? 5 : 7;
    int t = 0;
    for (const auto& p : lr) {
      const int level = p.first, run = p.second;
      const media::svac::VlcTable& tab = tabs[t];
      int found = -1;
      for (int i = 0; i < 59; ++i)
        if (tab.entry[i][0] == level && tab.entry[i][1] == run + 1) found = i;
      if (found >= 0) {
        w->Egk(uint32_t(found), tab.order);
        t += tab.entry[found][2];
        if (t > count - 1) t = count - 1;
      } else {
        const int mag = std::abs(level);
        const int ref = run <= tab.maxRun ? tab.refLevel[run] : 1;
        if (mag < ref) std::abort();  // such a level has a table entry
        // Odd escape codes carry negative levels.
        w->Egk(uint32_t(59 + 2 * run + (level < 0 ? 0 : 1)), tab.order);
        w->Egk(uint32_t(mag - ref), kind == 0 ? 1 : 0);
        while (t < count - 1 && tabs[t].threshold < mag) ++t;
      }
    }
    const media::svac::VlcTable& tab = tabs[t];
    for (int i = 0; i < 59; ++i)
      if (tab.entry[i][0] == 0) {
        w->Egk(uint32_t(i), tab.order);
        return;
      }
    std::abort();
  }

  int cols_;
  const media::svac::VlcTableSet* tables_;
  int chromaFormat_;
  int x_ = 0, y_ = 0;
  int refBits_ = 0;
  std::array<int8_t, 16> cur_{};
  std::array<int8_t, 4> left_{};
  std::vector<int8_t> top_;
};

// A 2D-VLC table set made up for the tests (the standard's own sets are not
// at hand): every table has an end-of-block code, levels of 1 to 3 with runs
// of 0 to 9, escape reference levels of 4, and alternating Exp-Golomb orders,
// with a full pattern mapping.
inline media::svac::VlcTableSet MakeTestTables() {
  media::svac::VlcTableSet s{};
  s.cbpKnown = 64;
  for (int i = 0; i < 64; ++i) {
    s.cbp64[i][0] = static_cast<uint8_t>((i * 37 + 11) & 63);
    s.cbp64[i][1] = static_cast<uint8_t>(i);
  }
  // The first five code numbers as the standard has them.
  for (int i = 0; i < 5; ++i) {
    s.cbp64[i][0] = media::svac::kBuiltinVlcTables.cbp64[i][0];
    s.cbp64[i][1] = media::svac::kBuiltinVlcTables.cbp64[i][1];
  }
  s.hasResidual = 1;
  auto fill = [](media::svac::VlcTable* t, int index) {
    t->entry[0][0] = 0;
    for (int i = 1; i < 59; ++i) {
      const int k = i - 1;
      const int mag = 1 + (k >> 1) % 3;
      t->entry[i][0] = static_cast<int8_t>((k & 1) ? -mag : mag);
      t->entry[i][1] = static_cast<int8_t>(1 + (k >> 1) / 3);
      t->entry[i][2] = static_cast<int8_t>(mag >= 2 ? 1 : 0);
    }
    for (int r = 0; r < 27; ++r) t->refLevel[r] = 4;
    t->maxRun = 9;
    t->order = static_cast<int8_t>(index & 1);
    t->threshold = 2 + 2 * index;
  };
  for (int i = 0; i < 7; ++i) {
    fill(&s.intra[i], i);
    fill(&s.inter[i], i);
  }
  for (int i = 0; i < 5; ++i) fill(&s.chroma[i], i);
  return s;
}

}  // namespace svac_test

#endif  // MEDIA_SVAC_TESTS_SVAC_VLC_WRITER_H
