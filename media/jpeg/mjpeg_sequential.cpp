// Scan headers, the sequential (baseline and extended Huffman) scan decoders,
// the block store shared with the progressive decoders, and the private data
// carried in the parity of the first AC coefficients of 4:2:0 luma blocks.
#include <cstring>

#include "jpeg/mjpeg_bitreader.h"
#include "jpeg/mjpeg_context.h"

namespace {

uint32_t CeilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// A single-component scan walks the blocks of its component that cover the
// picture: they always lie inside the component's plane and buffer. The scan
// refuses to run if they ever did not.
bool ScanFits(const MjpegDecContext* c) {
  if (c->nscan != 1) return true;  // interleaved scans check each block
  const MjpegComponent& comp = c->comp[c->scan[0].comp];
  if (comp.plane < 3) {
    uint32_t planeW = comp.plane == 0 ? c->scaledW : c->scaledW / 2;
    uint32_t planeH = comp.plane == 0 ? c->scaledH : c->scaledH / 2;
    uint32_t size = 8u >> c->scale;
    if (c->mcuCols * (size >> comp.hf) > planeW || c->mcuRows * (size >> comp.vf) > planeH) return false;
  }
  return !c->progressive || (c->mcuCols <= comp.blocksPerRow && c->mcuRows <= comp.blockRows);
}

// The table must exist and have been built into a usable one.
bool Usable(const MjpegHuffTable& t) { return t.defined && t.valid; }

uint32_t Syndrome(const uint8_t* x) {
  uint32_t s = 0;
  for (uint32_t i = 0; i < 15; ++i) {
    if (x[i]) s ^= i + 1;
  }
  return s;
}

void AppendPrivateByte(MjpegDecContext* c) {
  uint8_t byte = static_cast<uint8_t>(Syndrome(c->parity) | (Syndrome(c->parity + 16) << 4));
  if (c->userLen >= kMjpegPrivateCapacity) {
    c->userLen = kMjpegPrivateCapacity - 1;
    c->userOverflow = 1;
  }
  c->userBuf[c->userLen++] = byte;
  std::memset(c->parity, 0, sizeof(c->parity));
}

// Decodes one block into blk (all zero on entry), dequantising on the way.
// qz is the quantisation table in zig-zag order; fastAc the table's one-step
// look-up of short codes with their values (MjpegDec_BuildFastAc). With
// kParity the parities of the values at zig-zag positions 1..8 go to
// parity[0..7]. Sets *dcOnly when no AC coefficient was coded.
template <bool kParity>
inline int DecodeBlock(MjpegBitReader* br, int16_t* blk, int32_t* pred, const MjpegHuffTable* dc,
                       const MjpegHuffTable* ac, const int16_t* fastAc, const uint16_t* qz, uint8_t* parity,
                       bool* dcOnly) {
  MjpegDec_Need(br, 32);
  int32_t diff;
  if (MjpegDec_DecodeDcDiff(br, dc, &diff) < 0) return -1;
  uint32_t value = static_cast<uint32_t>(*pred) + static_cast<uint32_t>(diff * qz[0]);
  *pred = static_cast<int32_t>(value);
  blk[0] = static_cast<int16_t>(value);
  bool any = false;
  for (int k = 1;;) {
    MjpegDec_Need(br, 32);
    int v, s, r;
    int fast = fastAc[br->buf >> (64 - kMjpegFastAcBits)];
    if (fast) {
      int n = fast & 15;
      br->buf <<= n;
      br->bits -= n;
      r = (fast >> 4) & 15;
      s = 1;
      v = fast >> 8;
    } else {
      int rs = MjpegDec_DecodeSymbol(br, ac);
      if (rs < 0) return -1;
      r = rs >> 4;
      s = rs & 15;
      v = s ? MjpegDec_Extend(MjpegDec_GetBits(br, s), s) : 0;
    }
    if (s) {
      k += r;
      any = true;
      if (k >= 63) {
        if (k > 63) return -1;
        blk[63] = static_cast<int16_t>(v * qz[63]);
        break;
      }
      if (kParity && k <= 8) parity[k - 1] = static_cast<uint8_t>(v & 1);
      blk[kMjpegZigzag[k]] = static_cast<int16_t>(v * qz[k]);
      ++k;
    } else {
      if (r == 0) break;  // end of block
      // A run of zeros (ZRL, or an undefined R/0 symbol, taken as R + 1
      // zeros). One that has passed the last position must end the block.
      if (k > 63) return -1;
      k += r + 1;
    }
  }
  *dcOnly = !any;
  return 0;
}

struct SeqEntry {
  const MjpegHuffTable* dc;
  const MjpegHuffTable* ac;
  const int16_t* fastAc;
  const MjpegComponent* comp;
  int32_t* pred;
  uint32_t h, v;
  uint16_t qz[64];
};

template <bool kRestart, bool kParity>
int ScanSequential(MjpegDecContext* c, MjpegBitReader* reader) {
  SeqEntry entries[4];
  int16_t fastAc[4][1 << kMjpegFastAcBits];
  bool built[4] = {};
  for (uint32_t i = 0; i < c->nscan; ++i) {
    MjpegScanEntry& s = c->scan[i];
    SeqEntry& e = entries[i];
    e.dc = &c->dc[s.td];
    e.ac = &c->ac[s.ta];
    if (!built[s.ta]) MjpegDec_BuildFastAc(e.ac, fastAc[s.ta]);
    built[s.ta] = true;
    e.fastAc = fastAc[s.ta];
    e.comp = &c->comp[s.comp];
    e.pred = &s.pred;
    e.h = s.h;
    e.v = s.v;
    const uint16_t* q = c->quant[e.comp->tq];
    for (int k = 0; k < 64; ++k) e.qz[k] = q[kMjpegZigzag[k]];
  }
  // The reader lives in registers for the scan; it goes back on every exit.
  MjpegBitReader r = *reader;
  MjpegBitReader* br = &r;
  int rc = 0;
  int16_t* blk = c->block;
  uint32_t countdown = c->restartInterval;
  for (uint32_t row = 0; row < c->mcuRows && rc == 0; ++row) {
    for (uint32_t m = 0; m < c->mcuCols; ++m) {
      uint32_t slot = 0;  // block index inside the MCU
      for (uint32_t i = 0; i < c->nscan && rc == 0; ++i) {
        const SeqEntry& e = entries[i];
        // Blocks of the entry: e.h across, e.v down, row after row.
        for (uint32_t by = row * e.v; by < (row + 1) * e.v && rc == 0; ++by) {
          for (uint32_t bx = m * e.h; bx < (m + 1) * e.h; ++bx, ++slot) {
            bool dcOnly;
            rc = (kParity && slot < 4)
                     ? DecodeBlock<true>(br, blk, e.pred, e.dc, e.ac, e.fastAc, e.qz, c->parity + 8 * slot, &dcOnly)
                     : DecodeBlock<false>(br, blk, e.pred, e.dc, e.ac, e.fastAc, e.qz, nullptr, &dcOnly);
            if (rc < 0) break;
            MjpegDec_StoreBlock(c, *e.comp, bx, by, blk, dcOnly);
          }
        }
      }
      if (rc < 0) break;
      if (kParity) AppendPrivateByte(c);
      if (MjpegDec_Overrun(br)) {
        rc = -1;
        break;
      }
      if (kRestart && --countdown == 0) {
        MjpegDec_Restart(br);
        countdown = c->restartInterval;
        for (uint32_t i = 0; i < c->nscan; ++i) c->scan[i].pred = 1024;
      }
    }
  }
  *reader = r;
  return rc;
}

}  // namespace

void MjpegDec_StoreBlock(MjpegDecContext* c, const MjpegComponent& comp, uint32_t bx, uint32_t by,
                         int16_t* block, bool dcOnly) {
  // The block's size in its plane: 8 samples at full scale, fewer scaled,
  // halved where the layout halves.
  const uint32_t w = (8u >> c->scale) >> comp.hf, h = (8u >> c->scale) >> comp.vf;
  uint32_t x = w * bx;
  uint32_t y = h * by;
  // A fourth component is decoded and dropped, and so are the blocks of a
  // last MCU that reach past the padded picture (only MCUs larger than the
  // layout's do).
  uint32_t planeW = comp.plane == 0 ? c->scaledW : c->scaledW / 2;
  uint32_t planeH = comp.plane == 0 ? c->scaledH : c->scaledH / 2;
  if (comp.plane >= 3 || x + w > planeW || y + h > planeH) {
    std::memset(block, 0, 64 * sizeof(int16_t));
    return;
  }
  int stride = static_cast<int>(c->stride[comp.plane]);
  uint8_t* dst = MjpegDec_PlaneRow(c, comp.plane, y) + x;
  if (dcOnly) {
    MjpegDec_FillBlock(dst, stride, int(w), int(h), MjpegDec_DcSample(block[0]));
    block[0] = 0;
  } else if (c->scale == 0) {
    c->kernels.put[comp.hf + 2 * comp.vf](dst, stride, block);
  } else {
    c->kernels.scaled[c->scale - 1][comp.hf + 2 * comp.vf](dst, stride, block);
  }
}

int MjpegDec_ParseScanHeader(MjpegDecContext* c, const uint8_t** cursor, const uint8_t* end) {
  const uint8_t* p = *cursor;
  if (end - p < 3) return -1;
  uint32_t ls = (uint32_t(p[0]) << 8) | p[1];
  uint32_t ns = p[2];
  if (ns == 0 || ns > 4 || ls != 2 * ns + 6 || uint32_t(end - p) < ls) return -1;
  const uint8_t* q = p + 3;
  for (uint32_t i = 0; i < ns; ++i, q += 2) {
    uint32_t found = c->ncomp;
    for (uint32_t k = 0; k < c->ncomp; ++k) {
      if (c->comp[k].id == q[0]) {
        found = k;
        break;
      }
    }
    if (found == c->ncomp) return -1;
    uint32_t td = q[1] >> 4, ta = q[1] & 15;
    if (td > 3 || ta > 3) return -1;
    const MjpegComponent& comp = c->comp[found];
    MjpegScanEntry& e = c->scan[i];
    e.comp = static_cast<uint8_t>(found);
    e.td = static_cast<uint8_t>(td);
    e.ta = static_cast<uint8_t>(ta);
    e.h = comp.h;
    e.v = comp.v;
    e.blocks = static_cast<uint8_t>(comp.h * comp.v);
    e.pred = 1024;
  }
  c->nscan = ns;
  if (ns > 1) {
    c->mcuCols = CeilDiv(uint32_t(c->paddedW), 8 * c->h1);
    c->mcuRows = CeilDiv(uint32_t(c->paddedH), 8 * c->v1);
  } else {
    // A single-component scan: one block per MCU, covering that component.
    MjpegScanEntry& e = c->scan[0];
    uint32_t h = c->h1 / e.h, v = c->v1 / e.v;
    c->mcuCols = CeilDiv(uint32_t(c->width), 8 * h);
    c->mcuRows = CeilDiv(uint32_t(c->height), 8 * v);
    e.h = e.v = e.blocks = 1;
  }
  c->ss = q[0];
  c->se = q[1];
  c->ah = q[2] >> 4;
  c->al = q[2] & 15;
  *cursor = p + ls;

  if (MjpegDec_BuildHuffmanTables(c) < 0) return -1;
  // The tables the scan will use must exist. Progressive DC refinements use
  // none; the other progressive scans one kind.
  bool needDc = !c->progressive || (c->ss == 0 && c->ah == 0);
  bool needAc = !c->progressive || c->ss != 0;
  for (uint32_t i = 0; i < ns; ++i) {
    if (needDc && !Usable(c->dc[c->scan[i].td])) return -1;
    if (needAc && !Usable(c->ac[c->scan[i].ta])) return -1;
  }
  if (c->progressive) {
    if (c->se > 63 || c->ss > c->se) return -1;
    if (c->ss != 0 && ns != 1) return -1;  // AC scans carry one component
  }
  return ScanFits(c) ? 0 : -1;
}

int MjpegDec_DecodeSequentialScan(MjpegDecContext* c, MjpegBitReader* br) {
  std::memset(c->block, 0, sizeof(c->block));
  std::memset(c->parity, 0, sizeof(c->parity));
  for (uint32_t i = 0; i < c->nscan; ++i) c->comp[c->scan[i].comp].scanned = 1;
  bool restart = c->restartInterval != 0;
  int rc;
  if (c->userDataOn && !restart && c->code == MJPEGDEC_SAMPLING_420) {
    rc = ScanSequential<false, true>(c, br);
  } else if (restart) {
    rc = ScanSequential<true, false>(c, br);
  } else {
    rc = ScanSequential<false, false>(c, br);
  }
  // A scan that failed leaves coefficients of its last block behind.
  if (rc < 0) std::memset(c->block, 0, sizeof(c->block));
  return rc;
}
