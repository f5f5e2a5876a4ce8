// Progressive scans (T.81 Annex G, Huffman coding): spectral selection and
// successive approximation into per-component coefficient buffers. A
// component goes to its plane in the AC scan that completes all 64 positions
// at full precision, or at the end of the picture when its scans stop short
// of that (a valid script may leave bands out, a truncated file may lose its
// last scans).
#include <cstring>

#include "jpeg/mjpeg_bitreader.h"
#include "jpeg/mjpeg_context.h"

namespace {

inline int16_t* BlockAt(const MjpegComponent& comp, uint32_t bx, uint32_t by) {
  return comp.coef + (size_t(by) * comp.blocksPerRow + bx) * 64;
}

inline uint8_t* LastPosAt(const MjpegComponent& comp, uint32_t bx, uint32_t by) {
  return comp.lastPos + size_t(by) * comp.blocksPerRow + bx;
}

// Bits ss..se.
inline uint64_t Band(uint32_t ss, uint32_t se) {
  uint64_t upTo = se >= 63 ? ~0ull : (1ull << (se + 1)) - 1;
  return upTo & ~((1ull << ss) - 1);
}

inline int16_t Add16(int16_t a, int32_t b) {
  return static_cast<int16_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// First AC pass of one block (T.81 G.1.2.2). qz: quantisation in zig-zag
// order.
inline __attribute__((always_inline)) int AcFirst(MjpegBitReader* br, int16_t* blk, uint8_t* lastPos,
                                                  const MjpegHuffTable* t, const uint16_t* qz, uint32_t ss,
                                                  uint32_t se, uint32_t al, uint32_t* eobrun) {
  if (*eobrun > 0) {
    --*eobrun;
    return 0;
  }
  for (uint32_t k = ss;;) {
    MjpegDec_Need(br, 32);
    int rs = MjpegDec_DecodeSymbol(br, t);
    if (rs < 0) return -1;
    uint32_t r = uint32_t(rs) >> 4;
    int s = rs & 15;
    if (s) {
      k += r;
      int32_t v = MjpegDec_Extend(MjpegDec_GetBits(br, s), s);
      if (k > se) return -1;
      blk[kMjpegZigzag[k]] = static_cast<int16_t>(static_cast<uint32_t>(v * qz[k]) << al);
      if (k > *lastPos) *lastPos = static_cast<uint8_t>(k);
      if (k == se) return 0;
      ++k;
    } else if (r < 15) {
      // End of band: this block and 2^r - 1 (plus r more bits) after it.
      *eobrun = (1u << r) - 1 + (r ? MjpegDec_GetBits(br, static_cast<int>(r)) : 0);
      return 0;
    } else {
      if (k + 15 >= se) return -1;
      k += 16;
    }
  }
}

// The step of successive approximation bit al at a position whose quantiser
// is q (at most 65535 << 15: it fits).
inline int32_t Step(uint16_t q, uint32_t al) { return static_cast<int32_t>(uint32_t(q) << al); }

// A correction bit for a nonzero coefficient: one more bit of magnitude,
// away from zero.
inline void Correct(MjpegBitReader* br, int16_t* coef, int32_t p) {
  MjpegDec_Need(br, 1);
  if (MjpegDec_GetBits(br, 1)) *coef = Add16(*coef, *coef >= 0 ? p : -p);
}

// Refinement AC pass of one block (T.81 G.1.2.3). Positions past the block's
// last-position byte are known to be zero, so runs there are skipped whole.
inline __attribute__((always_inline)) int AcRefine(MjpegBitReader* br, int16_t* blk, uint8_t* lastPos,
                                                   const MjpegHuffTable* t, const uint16_t* qz, uint32_t ss,
                                                   uint32_t se, uint32_t al, uint32_t* eobrun) {
  uint32_t k = ss;
  uint32_t d = *lastPos < se ? *lastPos : se;
  if (*eobrun == 0) {
    while (k <= se) {
      MjpegDec_Need(br, 32);
      int rs = MjpegDec_DecodeSymbol(br, t);
      if (rs < 0) return -1;
      int32_t r = rs >> 4;
      int s = rs & 15;
      int sign = 0;
      if (s) {
        // Only 1 is valid; any other size is taken as 1.
        sign = MjpegDec_GetBits(br, 1) ? 1 : -1;
      } else if (r < 15) {
        *eobrun = (1u << r) + (r ? MjpegDec_GetBits(br, r) : 0);
        break;
      }
      // Pass r zero positions, correcting the nonzero ones on the way, and
      // stop on the next zero position.
      while (k <= se) {
        if (k > d) {
          k += static_cast<uint32_t>(r);
          break;
        }
        int16_t* coef = &blk[kMjpegZigzag[k]];
        if (*coef != 0) {
          Correct(br, coef, Step(qz[k], al));
        } else {
          if (r == 0) break;
          --r;
        }
        ++k;
      }
      if (sign) {
        if (k > se) return -1;
        blk[kMjpegZigzag[k]] = static_cast<int16_t>(sign * Step(qz[k], al));
        if (k > *lastPos) *lastPos = static_cast<uint8_t>(k);
      }
      ++k;
    }
  }
  if (*eobrun > 0) {
    // Inside an end-of-band run only the nonzero coefficients are refined.
    for (; k <= d; ++k) {
      int16_t* coef = &blk[kMjpegZigzag[k]];
      if (*coef != 0) Correct(br, coef, Step(qz[k], al));
    }
    --*eobrun;
  }
  return 0;
}

// Stores every block of a component that its single-component scans cover
// (the blocks of the picture area) and clears them.
void StoreComponent(MjpegDecContext* c, MjpegComponent& comp) {
  uint32_t h = c->h1 / comp.h, v = c->v1 / comp.v;
  uint32_t cols = (uint32_t(c->width) + 8 * h - 1) / (8 * h);
  uint32_t rows = (uint32_t(c->height) + 8 * v - 1) / (8 * v);
  MjpegDec_ZeroRowsBelow(comp, rows);
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < cols; ++x) {
      uint8_t* lp = LastPosAt(comp, x, y);
      MjpegDec_StoreBlock(c, comp, x, y, BlockAt(comp, x, y), *lp == 0);
      *lp = 0;
    }
  }
  comp.stored = 1;
  comp.dirty = 0;
}

// The blocks of one AC scan, first passes or refinements. The reader lives
// in registers for the scan; it goes back on every exit.
template <bool kRefine>
int AcScan(MjpegDecContext* c, MjpegBitReader* reader, MjpegComponent& comp, const uint16_t* qz, bool storing) {
  const MjpegHuffTable* t = &c->ac[c->scan[0].ta];
  const uint32_t ss = c->ss, se = c->se, al = c->al;
  MjpegBitReader r = *reader;
  int rc = 0;
  uint32_t eobrun = 0;
  uint32_t countdown = c->restartInterval;
  for (uint32_t y = 0; y < c->mcuRows && rc == 0; ++y) {
    MjpegDec_ZeroRowsBelow(comp, y + 1);
    int16_t* blk = BlockAt(comp, 0, y);
    uint8_t* lp = LastPosAt(comp, 0, y);
    for (uint32_t x = 0; x < c->mcuCols; ++x, blk += 64, ++lp) {
      rc = kRefine ? AcRefine(&r, blk, lp, t, qz, ss, se, al, &eobrun) : AcFirst(&r, blk, lp, t, qz, ss, se, al, &eobrun);
      if (rc < 0 || MjpegDec_Overrun(&r)) {
        rc = -1;
        break;
      }
      if (storing) {
        MjpegDec_StoreBlock(c, comp, x, y, blk, *lp == 0);
        *lp = 0;
      }
      if (c->restartInterval && --countdown == 0) {
        MjpegDec_Restart(&r);
        countdown = c->restartInterval;
      }
    }
  }
  *reader = r;
  return rc;
}

}  // namespace

void MjpegDec_ZeroRowsBelow(MjpegComponent& comp, uint32_t rows) {
  if (rows > comp.blockRows) rows = comp.blockRows;
  if (rows <= comp.zeroedRows) return;
  size_t first = size_t(comp.zeroedRows) * comp.blocksPerRow;
  size_t blocks = size_t(rows - comp.zeroedRows) * comp.blocksPerRow;
  std::memset(comp.coef + first * 64, 0, blocks * 64 * sizeof(int16_t));
  std::memset(comp.lastPos + first, 0, blocks);
  comp.zeroedRows = rows;
}

void MjpegDec_StartProgressivePicture(MjpegDecContext* c) {
  for (auto& comp : c->comp) {
    if (!comp.coef) continue;
    comp.coverage = 0;
    comp.stored = 0;
    if (comp.dirty) {
      // An earlier picture failed, or went on after a component was stored:
      // its coefficients must not leak into this one. Its rows are cleared
      // again as this picture's scans reach them.
      comp.zeroedRows = 0;
      comp.dirty = 0;
    }
  }
}

void MjpegDec_FinishProgressivePicture(MjpegDecContext* c) {
  for (auto& comp : c->comp) {
    if (comp.coef && comp.scanned && !comp.stored) StoreComponent(c, comp);
  }
}

int MjpegDec_ProgressiveDcScan(MjpegDecContext* c, MjpegBitReader* br) {
  int32_t q0[4];
  for (uint32_t i = 0; i < c->nscan; ++i) {
    MjpegComponent& comp = c->comp[c->scan[i].comp];
    // Position 0 is complete once a scan brings it at full precision.
    if (c->al == 0) comp.coverage |= 1;
    comp.scanned = 1;
    comp.dirty = 1;
    q0[i] = c->quant[comp.tq][0];
  }
  uint32_t countdown = c->restartInterval;
  for (uint32_t r = 0; r < c->mcuRows; ++r) {
    for (uint32_t i = 0; i < c->nscan; ++i) {
      MjpegDec_ZeroRowsBelow(c->comp[c->scan[i].comp], (r + 1) * c->scan[i].v);
    }
    for (uint32_t m = 0; m < c->mcuCols; ++m) {
      for (uint32_t i = 0; i < c->nscan; ++i) {
        MjpegScanEntry& e = c->scan[i];
        const MjpegComponent& comp = c->comp[e.comp];
        for (uint32_t j = 0; j < e.blocks; ++j) {
          uint32_t bx = m * e.h + j % e.h, by = r * e.v + j / e.h;
          // Blocks of an MCU larger than the layout's may reach past the
          // buffer: they lie outside the picture and are decoded and dropped.
          bool inside = bx < comp.blocksPerRow && by < comp.blockRows;
          int16_t* coef = inside ? BlockAt(comp, bx, by) : c->block;
          if (c->ah == 0) {
            MjpegDec_Need(br, 32);
            int32_t diff;
            if (MjpegDec_DecodeDcDiff(br, &c->dc[e.td], &diff) < 0) return -1;
            uint32_t pred = static_cast<uint32_t>(e.pred) + (static_cast<uint32_t>(diff * q0[i]) << c->al);
            e.pred = static_cast<int32_t>(pred);
            coef[0] = static_cast<int16_t>(pred);
          } else {
            MjpegDec_Need(br, 1);
            if (MjpegDec_GetBits(br, 1)) coef[0] = Add16(coef[0], Step(uint16_t(q0[i]), c->al));
          }
          c->block[0] = 0;
        }
      }
      if (MjpegDec_Overrun(br)) return -1;
      if (c->restartInterval && --countdown == 0) {
        MjpegDec_Restart(br);
        countdown = c->restartInterval;
        for (uint32_t i = 0; i < c->nscan; ++i) c->scan[i].pred = 1024;
      }
    }
  }
  return 0;
}

int MjpegDec_ProgressiveAcScan(MjpegDecContext* c, MjpegBitReader* br) {
  const MjpegScanEntry& e = c->scan[0];
  MjpegComponent& comp = c->comp[e.comp];
  uint16_t qz[64];
  for (int k = 0; k < 64; ++k) qz[k] = c->quant[comp.tq][kMjpegZigzag[k]];
  if (c->al == 0) comp.coverage |= Band(c->ss, c->se);
  bool storing = comp.coverage == ~0ull && !comp.stored;
  comp.scanned = 1;
  comp.dirty = 1;
  int rc = c->ah == 0 ? AcScan<false>(c, br, comp, qz, storing) : AcScan<true>(c, br, comp, qz, storing);
  if (rc == 0 && storing) {
    comp.stored = 1;
    comp.dirty = 0;
  }
  return rc;
}
