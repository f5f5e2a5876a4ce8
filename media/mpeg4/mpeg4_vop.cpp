// Macroblock decoding of I-, P- and B-VOPs: headers, motion vectors, texture,
// intra prediction, inverse quantisation and motion compensation.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mpeg4/mpeg4_internal.h"
#include "mpeg4/mpeg4_kernels.h"
#include "mpeg4/mpeg4_tables.h"
#include "mpeg4/mpeg4_vlc.h"

namespace {

int ClampQuant(int q) { return q < 1 ? 1 : q > 31 ? 31 : q; }
int16_t Clip2048(int v) { return static_cast<int16_t>(v < -2048 ? -2048 : v > 2047 ? 2047 : v); }

int DcScaler(int qp, bool luma) {
  if (qp <= 4) return 8;
  if (luma) return qp <= 8 ? 2 * qp : qp <= 24 ? qp + 8 : 2 * qp - 16;
  return qp <= 24 ? (qp + 13) / 2 : qp - 6;
}

// ---------------------------------------------------------------------------
// Texture codes.

// One (last, run, level) event with the three escapes. Returns false on a
// pattern that is no code.
bool ReadEscapedEvent(Mpeg4BitReader* br, bool intra, int* last, int* run, int* level) {
  const Mpeg4VlcSet& v = Mpeg4_Vlc();
  const Mpeg4Vlc& vlc = intra ? v.intraTcoef : v.interTcoef;
  const Mpeg4Code* table = intra ? kMpeg4IntraTcoef : kMpeg4InterTcoef;
  int s = Mpeg4_ReadVlc(br, vlc);
  if (s < 0) return false;
  if (s != 102) {
    *last = table[s].last;
    *run = table[s].run;
    *level = Mpeg4_ReadBits(br, 1) ? -table[s].level : table[s].level;
    return true;
  }
  if (Mpeg4_ReadBits(br, 1) == 0) {  // level offset
    s = Mpeg4_ReadVlc(br, vlc);
    if (s < 0 || s == 102) return false;
    *last = table[s].last;
    *run = table[s].run;
    const int lv = table[s].level + (intra ? v.intraMaxLevel : v.interMaxLevel)[*last][*run];
    *level = Mpeg4_ReadBits(br, 1) ? -lv : lv;
    return true;
  }
  if (Mpeg4_ReadBits(br, 1) == 0) {  // run offset
    s = Mpeg4_ReadVlc(br, vlc);
    if (s < 0 || s == 102) return false;
    *last = table[s].last;
    *run = table[s].run + (intra ? v.intraMaxRun : v.interMaxRun)[*last][table[s].level] + 1;
    *level = Mpeg4_ReadBits(br, 1) ? -table[s].level : table[s].level;
    return true;
  }
  *last = static_cast<int>(Mpeg4_ReadBits(br, 1));
  *run = static_cast<int>(Mpeg4_ReadBits(br, 6));
  Mpeg4_SkipBits(br, 1);
  int lv = static_cast<int>(Mpeg4_ReadBits(br, 12));
  if (lv & 0x800) lv -= 0x1000;
  Mpeg4_SkipBits(br, 1);
  *level = lv;
  return true;
}

// The same through the event table: a code and its sign bit in one look;
// the escapes go the long way.
inline bool ReadEvent(Mpeg4BitReader* br, const Mpeg4VlcSet& v, bool intra, int* last, int* run, int* level) {
  const uint32_t bits = Mpeg4_PeekBits(br, 13);
  const uint32_t e = (intra ? v.intraEvent : v.interEvent)[bits >> 1];
  const int magnitude = static_cast<int>((e >> 4) & 31);
  if (!magnitude) return e && ReadEscapedEvent(br, intra, last, run, level);
  const int len = static_cast<int>(e & 15);
  *last = static_cast<int>(e >> 15);
  *run = static_cast<int>((e >> 9) & 63);
  *level = (bits >> (12 - len)) & 1 ? -magnitude : magnitude;
  Mpeg4_SkipBits(br, len + 1);
  return true;
}

}  // namespace

void Mpeg4_DecodeIntraCoeffs(Mpeg4BitReader* br, int16_t* block, int scan, int first) {
  const Mpeg4VlcSet& v = Mpeg4_Vlc();
  int pos = first;
  for (;;) {
    int last = 1, run = 0, level = 0;
    if (!ReadEvent(br, v, true, &last, &run, &level)) return;
    pos += run;
    if (pos > 63) return;
    block[kMpeg4Scan[scan][pos]] = static_cast<int16_t>(level);
    ++pos;
    if (last) return;
  }
}

// AC prediction rescaled to this macroblock's quantiser, rounded to nearest
// (halves away from zero).
int32_t Mpeg4_RescaleAcPrediction(int level, int qpNeighbour, int qp) {
  if (level == 0) return 0;
  if (qpNeighbour == qp) return level;
  const int m = (std::abs(level) * qpNeighbour + (qp >> 1)) / qp;
  return level < 0 ? -m : m;
}

namespace {

// ---------------------------------------------------------------------------
// Prediction and residual helpers.

struct Vop {
  Mpeg4DecContext* ctx;
  Mpeg4BitReader* br;
  Mpeg4FrameStore* cur;
  int packet;  // first macroblock of the current video packet
  int quant;   // running quantiser
};

// Copies (w + 1) x (h + 1) reference samples at (x, y) into out, with the
// coordinates limited to the decoded area.
void Fetch(const Mpeg4DecContext* ctx, const Mpeg4FrameStore& ref, int c, int x, int y, int w, int h, uint8_t* out,
           int outStride) {
  const int pw = c ? ctx->mbw * 8 : ctx->mbw * 16;
  const int ph = c ? ctx->mbh * 8 : ctx->mbh * 16;
  const uint8_t* base = ref.plane[c];
  const int pitch = ref.pitch[c];
  if (x >= 0 && y >= 0 && x + w < pw && y + h < ph) {
    for (int j = 0; j <= h; ++j) std::memcpy(out + j * outStride, base + (y + j) * pitch + x, static_cast<size_t>(w + 1));
    return;
  }
  // The columns left of the area repeat its first sample, those right of
  // it its last; the ones between are a copy of the row.
  int left = -x, right = x + w - (pw - 1);
  left = left < 0 ? 0 : left > w + 1 ? w + 1 : left;
  right = right < 0 ? 0 : right > w + 1 - left ? w + 1 - left : right;
  const int mid = w + 1 - left - right;
  for (int j = 0; j <= h; ++j) {
    const int yy = y + j < 0 ? 0 : y + j >= ph ? ph - 1 : y + j;
    const uint8_t* row = base + yy * pitch;
    uint8_t* o = out + j * outStride;
    if (left) std::memset(o, row[0], static_cast<size_t>(left));
    if (mid) std::memcpy(o + left, row + x + left, static_cast<size_t>(mid));
    if (right) std::memset(o + left + mid, row[pw - 1], static_cast<size_t>(right));
  }
}

// Whether a w x h block of plane c read at (x, y) with its extra column and
// row lies inside the decoded area (no sample needs limiting).
bool Inside(const Mpeg4DecContext* ctx, int c, int x, int y, int w, int h, int fieldLines) {
  const int pw = c ? ctx->mbw * 8 : ctx->mbw * 16;
  const int ph = fieldLines ? fieldLines : c ? ctx->mbh * 8 : ctx->mbh * 16;
  return x >= 0 && y >= 0 && x + w < pw && y + h < ph;
}

// Copies a w x h block between two areas of different pitches.
void CopyBlock(uint8_t* to, int toPitch, const uint8_t* from, int fromPitch, int w, int h) {
  for (int j = 0; j < h; ++j) std::memcpy(to + j * toPitch, from + j * fromPitch, static_cast<size_t>(w));
}

// The edge case of PredictHalf: the kernel works on a copy of the limited
// reference samples (kept out of line: the common case stays small).
[[gnu::noinline]] void PredictHalfAtEdge(const Mpeg4DecContext* ctx, const Mpeg4FrameStore& ref,
                                         const Mpeg4FrameStore& cur, Mpeg4HalfPelFn kernel, int c, int x, int y, int w,
                                         int mx, int my, int rnd, bool avg) {
  const int pitch = cur.pitch[c];
  uint8_t src[17 * 32], work[16 * 32];
  uint8_t* dst = cur.plane[c] + y * pitch + x;
  Fetch(ctx, ref, c, x + (mx >> 1), y + (my >> 1), w, w, src, 32);
  if (avg) CopyBlock(work, 32, dst, pitch, w, w);
  kernel(work, src, 0, 0, mx & 1, my & 1, 32, rnd);
  CopyBlock(dst, pitch, work, 32, w, w);
}

// Half-sample prediction of a w x h block (w 8 or 16, square) of plane c at
// (x, y) with the vector (mx, my) in half samples; avg averages it into dst.
// Inside the decoded area the table's kernels work on the planes; at the
// edges on a copy of the limited reference samples.
inline void PredictHalf(const Mpeg4DecContext* ctx, const Mpeg4FrameStore& ref, const Mpeg4FrameStore& cur, int c,
                        int x, int y, int w, int mx, int my, int rnd, bool avg) {
  const Mpeg4DspTable* t = ctx->dsp;
  const Mpeg4HalfPelFn kernel = w == 16 ? (avg ? t->halfPelAvg16x16 : t->halfPelPut16x16)
                                        : (avg ? t->halfPelAvg8x8 : t->halfPelPut8x8);
  // The kernels read the extra column or row only for a half-sample
  // fraction in that direction.
  if (Inside(ctx, c, x + (mx >> 1), y + (my >> 1), w - 1 + (mx & 1), w - 1 + (my & 1), 0)) {
    kernel(cur.plane[c], ref.plane[c], x, y, mx, my, cur.pitch[c], rnd);
    return;
  }
  PredictHalfAtEdge(ctx, ref, cur, kernel, c, x, y, w, mx, my, rnd, avg);
}

// The edge case of PredictQuarter, out of line as PredictHalfAtEdge.
[[gnu::noinline]] void PredictQuarterAtEdge(const Mpeg4DecContext* ctx, const Mpeg4FrameStore& ref,
                                            const Mpeg4FrameStore& cur, int x, int y, int w, int mx, int my, int rnd,
                                            bool avg) {
  const int pitch = cur.pitch[0];
  uint8_t* dst = cur.plane[0] + y * pitch + x;
  uint8_t src[17 * 32], work[16 * 32], scratch[17 * 32];
  Fetch(ctx, ref, 0, x + (mx >> 2), y + (my >> 2), w, w, src, 32);
  if (avg) CopyBlock(work, 32, dst, pitch, w, w);
  Mpeg4QpelPredict(ctx->dsp, w, avg, work, src, scratch, 0, 0, mx & 3, my & 3, 32, rnd);
  CopyBlock(dst, pitch, work, 32, w, w);
}

// Quarter-sample luma prediction of a w x w block (w 8 or 16) at (x, y) of
// cur with the vector (mx, my) in quarter samples, from the limited
// reference samples. The filter reads (w + 1) x (w + 1) samples at the
// integer position; inside the decoded area it works on the planes, at the
// edges on a copy of the limited samples.
inline void PredictQuarter(const Mpeg4DecContext* ctx, const Mpeg4FrameStore& ref, const Mpeg4FrameStore& cur, int x,
                           int y, int w, int mx, int my, int rnd, bool avg) {
  if (Inside(ctx, 0, x + (mx >> 2), y + (my >> 2), w, w, 0)) {
    Mpeg4QpelPredict(ctx->dsp, w, avg, cur.plane[0], ref.plane[0], ctx->scratch, x, y, mx, my, cur.pitch[0], rnd);
    return;
  }
  PredictQuarterAtEdge(ctx, ref, cur, x, y, w, mx, my, rnd, avg);
}

inline void PrefetchHint(uintptr_t address) { __builtin_prefetch(reinterpret_cast<const void*>(address)); }

// Chroma vector (half samples) of a 16x16 luma vector.
int ChromaOf1(int v, bool qpel) {
  if (qpel) v /= 2;
  return (v >> 1) | (v & 1);
}

// Chroma vector of four luma vectors by their sum.
int ChromaOf4(int sum) {
  static const int kRound[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
  const int a = std::abs(sum);
  const int v = (a >> 4) * 2 + kRound[a & 15];
  return sum < 0 ? -v : v;
}

// Predicts a macroblock at (mbx, mby) from ref with four block vectors
// (all equal for one vector); four says whether they came as four.
void PredictMb(Vop& vop, const Mpeg4FrameStore& ref, int mbx, int mby, const int (*mv)[2], bool four, int rnd,
               bool avg) {
  Mpeg4DecContext* ctx = vop.ctx;
  const bool qpel = ctx->quarterSample != 0;
  const int x = mbx * 16, y = mby * 16;
  {
    // Asks for the reference rows a few macroblocks on along the vector
    // (four rows of luma, two of each chroma plane, a quarter of the block
    // each time), so they arrive while this one is predicted. A hint only:
    // addresses off the planes are never read.
    const int shift = qpel ? 2 : 1;
    const int rx = x + (mv[0][0] >> shift) + 64, ry = y + (mv[0][1] >> shift) + (mbx & 3) * 4;
    const int p0 = ref.pitch[0], p1 = ref.pitch[1];
    const uintptr_t luma = reinterpret_cast<uintptr_t>(ref.plane[0]) + static_cast<uintptr_t>(ry * p0 + rx);
    for (int j = 0; j < 4; ++j) PrefetchHint(luma + static_cast<uintptr_t>(j * p0));
    const intptr_t chroma = (ry >> 1) * p1 + (rx >> 1);
    for (int c = 1; c <= 2; ++c) {
      const uintptr_t at = reinterpret_cast<uintptr_t>(ref.plane[c]) + static_cast<uintptr_t>(chroma);
      PrefetchHint(at);
      PrefetchHint(at + static_cast<uintptr_t>(p1));
    }
  }
  if (!four) {
    if (qpel) {
      PredictQuarter(ctx, ref, *vop.cur, x, y, 16, mv[0][0], mv[0][1], rnd, avg);
    } else {
      PredictHalf(ctx, ref, *vop.cur, 0, x, y, 16, mv[0][0], mv[0][1], rnd, avg);
    }
  } else {
    for (int k = 0; k < 4; ++k) {
      const int bx = x + 8 * (k & 1), by = y + 8 * (k >> 1);
      if (qpel) {
        PredictQuarter(ctx, ref, *vop.cur, bx, by, 8, mv[k][0], mv[k][1], rnd, avg);
      } else {
        PredictHalf(ctx, ref, *vop.cur, 0, bx, by, 8, mv[k][0], mv[k][1], rnd, avg);
      }
    }
  }
  int cx, cy;
  if (!four) {
    cx = ChromaOf1(mv[0][0], qpel);
    cy = ChromaOf1(mv[0][1], qpel);
  } else {
    int sx = 0, sy = 0;
    for (int k = 0; k < 4; ++k) {
      sx += qpel ? mv[k][0] / 2 : mv[k][0];
      sy += qpel ? mv[k][1] / 2 : mv[k][1];
    }
    cx = ChromaOf4(sx);
    cy = ChromaOf4(sy);
  }
  for (int c = 1; c <= 2; ++c) PredictHalf(ctx, ref, *vop.cur, c, x / 2, y / 2, 8, cx, cy, rnd, avg);
}

// Copies (w + 1) x (h + 1) samples of field sel of plane c at (x, y) in
// field lines into out. Lines outside the picture are limited to the
// frame's edge lines, not to the field's: above the picture both fields
// read the frame's first line (a top-field one), below it its last line (a
// bottom-field one), as the reference frame is extended as a frame.
void FetchField(const Mpeg4DecContext* ctx, const Mpeg4FrameStore& ref, int c, int sel, int x, int y, int w, int h,
                uint8_t* out, int outStride) {
  const int pw = c ? ctx->mbw * 8 : ctx->mbw * 16;
  const int ph = c ? ctx->mbh * 8 : ctx->mbh * 16;
  const int pitch = ref.pitch[c];
  for (int j = 0; j <= h; ++j) {
    const int fy = 2 * (y + j) + sel;
    const int yy = fy < 0 ? 0 : fy >= ph ? ph - 1 : fy;
    const uint8_t* row = ref.plane[c] + yy * pitch;
    for (int i = 0; i <= w; ++i) {
      const int xx = x + i < 0 ? 0 : x + i >= pw ? pw - 1 : x + i;
      out[j * outStride + i] = row[xx];
    }
  }
}

// Field prediction: the field f (0 top, 1 bottom) of the macroblock from the
// field sel of ref, vector (mx, my) in half samples of field lines, or in
// quarter samples with qpel (the luma then as two 8-wide blocks, each
// filtered on its own as four-vector blocks are).
void PredictField(Vop& vop, const Mpeg4FrameStore& ref, int mbx, int mby, int f, int sel, int mx, int my, int rnd,
                  bool avg, bool qpel) {
  Mpeg4DecContext* ctx = vop.ctx;
  for (int c = 0; c < 3; ++c) {
    const int w = c ? 8 : 16, h = c ? 4 : 8;
    const int dpitch = vop.cur->pitch[c];
    uint8_t* d = vop.cur->plane[c] + (mby * 2 * h + f) * dpitch + mbx * w;
    uint8_t src[17 * 32], work[16 * 32];
    if (c == 0 && qpel) {
      for (int half = 0; half < 2; ++half) {
        const int x = mbx * 16 + 8 * half + (mx >> 2), y = mby * 8 + (my >> 2);
        FetchField(ctx, ref, 0, sel, x, y, 8, 8, src, 32);
        uint8_t scratch[9 * 32];
        uint8_t* dh = d + 8 * half;
        if (avg) CopyBlock(work, 32, dh, 2 * dpitch, 8, 8);
        Mpeg4QpelPredict(ctx->dsp, 8, avg, work, src, scratch, 0, 0, mx & 3, my & 3, 32, rnd);
        CopyBlock(dh, 2 * dpitch, work, 32, 8, 8);
      }
      continue;
    }
    int vx = mx, vy = my;
    if (c) {
      // Quarter-sample field vectors halve toward zero across and by a
      // shift down, as the reference decoder does.
      vx = ChromaOf1(mx, qpel);
      vy = ChromaOf1(qpel ? my >> 1 : my, false);
    }
    const int x = mbx * w + (vx >> 1), y = mby * h + (vy >> 1);
    const int fieldLines = (c ? ctx->mbh * 8 : ctx->mbh * 16) / 2;
    if (c == 0) {
      // Two 8x8 blocks of field lines through the table's kernels.
      const Mpeg4HalfPelFn kernel = avg ? ctx->dsp->halfPelAvg8x8 : ctx->dsp->halfPelPut8x8;
      if (Inside(ctx, 0, x, y, w, h, fieldLines)) {
        for (int half = 0; half < 2; ++half) {
          kernel(vop.cur->plane[0] + f * dpitch, ref.plane[0] + sel * dpitch, mbx * 16 + 8 * half, mby * 8, vx, vy,
                 2 * dpitch, rnd);
        }
        continue;
      }
      FetchField(ctx, ref, 0, sel, x, y, w, h, src, 32);
      if (avg) CopyBlock(work, 32, d, 2 * dpitch, w, h);
      for (int half = 0; half < 2; ++half) kernel(work, src, 8 * half, 0, vx & 1, vy & 1, 32, rnd);
      CopyBlock(d, 2 * dpitch, work, 32, w, h);
      continue;
    }
    FetchField(ctx, ref, c, sel, x, y, w, h, src, 32);
    if (avg) CopyBlock(work, 32, d, 2 * dpitch, w, h);
    Mpeg4McPredictAt8x4(work, src, vx & 1, vy & 1, 32, rnd, avg);
    CopyBlock(d, 2 * dpitch, work, 32, w, h);
  }
}

// Block destinations of a macroblock (field DCT puts luma blocks on
// alternate lines).
uint8_t* BlockDest(Vop& vop, int mbx, int mby, int k, bool fieldDct, int* stride) {
  const int x = mbx * 16, y = mby * 16;
  if (k < 4) {
    const int pitch = vop.cur->pitch[0];
    if (fieldDct) {
      *stride = 2 * pitch;
      return vop.cur->plane[0] + (y + (k >> 1)) * pitch + x + 8 * (k & 1);
    }
    *stride = pitch;
    return vop.cur->plane[0] + (y + 8 * (k >> 1)) * pitch + x + 8 * (k & 1);
  }
  *stride = vop.cur->pitch[k - 3];
  return vop.cur->plane[k - 3] + (y / 2) * vop.cur->pitch[k - 3] + x / 2;
}

// One inter block's events into block (cleared), dequantised by the method
// (kMpeg: the matrix, with the mismatch control on coefficient 63). Returns
// false when the codes break off (what came before stays, the mismatch
// control included).
template <bool kMpeg>
bool DecodeInterBlock(Mpeg4BitReader* br, int16_t* block, const uint8_t* scan, int qp, const uint16_t* matrix) {
  // H.263 method: |F| = QP x (2|L| + 1), less 1 for an even QP.
  const int twiceQp = 2 * qp, offset = qp - ((qp & 1) ? 0 : 1);
  const Mpeg4VlcSet& v = Mpeg4_Vlc();
  int pos = 0;
  int parity = 0;
  bool ok = true;
  for (;;) {
    int last = 1, run = 0, level = 0;
    if (!ReadEvent(br, v, false, &last, &run, &level)) {
      ok = false;
      break;
    }
    pos += run;
    if (pos > 63) {
      ok = false;
      break;
    }
    const int idx = scan[pos];
    const int magnitude = std::abs(level);
    int f = kMpeg ? ((2 * magnitude + 1) * matrix[idx] * qp) / 16 : twiceQp * magnitude + offset;
    if (level < 0) f = -f;
    block[idx] = Clip2048(f);
    if (kMpeg) parity ^= block[idx];
    ++pos;
    if (last) break;
  }
  if (kMpeg && !(parity & 1)) block[63] ^= 1;
  return ok;
}

// Inter texture of the coded blocks, dequantised, added to the prediction.
void InterTexture(Vop& vop, int mbx, int mby, int cbp, int qp, bool fieldDct) {
  Mpeg4DecContext* ctx = vop.ctx;
  const uint8_t* scan = kMpeg4Scan[ctx->alternateScan ? 2 : 0];
  bool stop = false;
  // The coded blocks packed from the first buffer on, with their
  // destinations, for one call of the table's add kernel.
  uint8_t* dst[6];
  ptrdiff_t pitch[6];
  int n = 0;
  for (int k = 0; k < 6; ++k) {
    if (!(cbp & (32 >> k))) continue;
    int16_t* block = ctx->coeff + 64 * n;
    if (!stop) {
      stop = !(ctx->mpegQuant ? DecodeInterBlock<true>(vop.br, block, scan, qp, ctx->interMatrix)
                              : DecodeInterBlock<false>(vop.br, block, scan, qp, nullptr));
    }
    int stride;
    dst[n] = BlockDest(vop, mbx, mby, k, fieldDct, &stride);
    pitch[n++] = stride;
  }
  ctx->dsp->idctAdd(ctx->coeff, dst, pitch, n);
}

// ---------------------------------------------------------------------------
// Intra macroblocks.

const Mpeg4AcDc kDefaultAcDc = {1024, {0}, {0}, 0};

bool IsIntra(const Mpeg4MbInfo& m) { return m.type == kMbIntra || m.type == kMbIntraQ; }

// The private picture data: two bits per intra macroblock of an I-VOP, the
// low bits of the chroma DC levels.
void GatherPrivateBits(Mpeg4DecContext* ctx, int cb, int cr) {
  if (!ctx->userEnable) return;
  if (ctx->userLength && ctx->userCount >= ctx->userLength) return;
  if (ctx->userCount >= ctx->userCapacity) return;
  ctx->userPartial = static_cast<uint8_t>(ctx->userPartial | ((cb & 1) << ctx->userBits) | ((cr & 1) << (ctx->userBits + 1)));
  ctx->userBits += 2;
  if (ctx->userBits < 8) return;
  ctx->userData[ctx->userCount++] = ctx->userPartial;
  ctx->userPartial = 0;
  ctx->userBits = 0;
  if (ctx->userCount == 6) {
    const uint8_t* d = ctx->userData;
    const bool tag = d[0] == 'R' && d[1] == 'I' && d[2] == 'Z' && d[3] == 'E';
    const int len = d[4] | (d[5] << 8);
    if (tag && len + 6 <= ctx->userCapacity) {
      ctx->userLength = len + 6;
    } else {
      // Not a block: the gathering starts again with the next I-VOP.
      ctx->userCount = 0;
      ctx->userLength = -1;
    }
  }
}

bool DecodeIntraMb(Vop& vop, int mbx, int mby, int cbp, int qp, bool acPred, bool fieldDct) {
  Mpeg4DecContext* ctx = vop.ctx;
  const int mbw = ctx->mbw;
  const int m = mby * mbw + mbx;
  const bool useDcVlc = qp < ctx->intraDcThreshold;
  const Mpeg4VlcSet& vlc = Mpeg4_Vlc();
  Mpeg4AcDc* cur = ctx->acdc + 6 * m;
  const bool leftOk = mbx > 0 && IsIntra(ctx->mb[m - 1]) && m - 1 >= vop.packet;
  const bool aboveOk = mby > 0 && IsIntra(ctx->mb[m - mbw]) && m - mbw >= vop.packet;
  const bool aboveLeftOk = mbx > 0 && mby > 0 && IsIntra(ctx->mb[m - mbw - 1]) && m - mbw - 1 >= vop.packet;
  const int qpLeft = leftOk ? ctx->mb[m - 1].quant : qp;
  const int qpAbove = aboveOk ? ctx->mb[m - mbw].quant : qp;
  const Mpeg4AcDc* left = leftOk ? ctx->acdc + 6 * (m - 1) : nullptr;
  const Mpeg4AcDc* above = aboveOk ? ctx->acdc + 6 * (m - mbw) : nullptr;
  const Mpeg4AcDc* aboveLeft = aboveLeftOk ? ctx->acdc + 6 * (m - mbw - 1) : nullptr;
  int16_t* blocks = ctx->coeff;
  int chromaDc[2] = {0, 0};
  for (int k = 0; k < 6; ++k) {
    int16_t* block = blocks + 64 * k;
    const int scaler = DcScaler(qp, k < 4);
    // Neighbours A (left), B (above-left), C (above) and their quantisers.
    const Mpeg4AcDc *a, *b, *c;
    int qa, qc;
    auto pick = [](const Mpeg4AcDc* mbRec, int blk) { return mbRec ? mbRec + blk : &kDefaultAcDc; };
    switch (k) {
      case 0: a = pick(left, 1); b = pick(aboveLeft, 3); c = pick(above, 2); qa = qpLeft; qc = qpAbove; break;
      case 1: a = cur + 0; b = pick(above, 2); c = pick(above, 3); qa = qp; qc = qpAbove; break;
      case 2: a = pick(left, 3); b = pick(left, 1); c = cur + 0; qa = qpLeft; qc = qp; break;
      case 3: a = cur + 2; b = cur + 0; c = cur + 1; qa = qp; qc = qp; break;
      default: a = pick(left, k); b = pick(aboveLeft, k); c = pick(above, k); qa = qpLeft; qc = qpAbove; break;
    }
    const int dir = std::abs(a->dc - b->dc) < std::abs(b->dc - c->dc) ? 1 : 2;
    const int d = dir == 1 ? c->dc : a->dc;
    const int predDc = (d + (scaler >> 1)) / scaler;
    const int storedDir = acPred ? dir : 0;
    // DC level.
    int pos = 0;
    if (useDcVlc) {
      const int size = Mpeg4_ReadVlc(vop.br, k < 4 ? vlc.dcLuma : vlc.dcChroma);
      if (size < 0) return false;
      int diff = 0;
      if (size) {
        const int v = static_cast<int>(Mpeg4_ReadBits(vop.br, size));
        diff = (v >> (size - 1)) ? v : -(v ^ ((1 << size) - 1));
        if (size > 8) Mpeg4_SkipBits(vop.br, 1);
      }
      block[0] = static_cast<int16_t>(diff);
      pos = 1;
    }
    if (cbp & (32 >> k)) {
      const int scan = ctx->alternateScan ? 2 : storedDir;
      Mpeg4_DecodeIntraCoeffs(vop.br, block, scan, pos);
    }
    // Add the predictions and record the block.
    block[0] = static_cast<int16_t>(block[0] + predDc);
    if (storedDir == 1) {
      for (int i = 1; i < 8; ++i) block[i] = static_cast<int16_t>(block[i] + Mpeg4_RescaleAcPrediction(c->row[i - 1], qc, qp));
    } else if (storedDir == 2) {
      for (int i = 1; i < 8; ++i) {
        block[8 * i] = static_cast<int16_t>(block[8 * i] + Mpeg4_RescaleAcPrediction(a->col[i - 1], qa, qp));
      }
    }
    Mpeg4AcDc& e = cur[k];
    e.dc = Clip2048(block[0] * scaler);
    for (int i = 1; i < 8; ++i) {
      e.row[i - 1] = block[i];
      e.col[i - 1] = block[8 * i];
    }
    e.dir = static_cast<int16_t>(storedDir);
    if (k >= 4) chromaDc[k - 4] = block[0];
  }
  if (ctx->vopType == 0) GatherPrivateBits(ctx, chromaDc[0], chromaDc[1]);
  const int scalers[2] = {DcScaler(qp, true), DcScaler(qp, false)};
  const Mpeg4DequantIntraFn dequant = ctx->mpegQuant ? ctx->dsp->dequantIntraMpeg : ctx->dsp->dequantIntraH263;
  dequant(blocks, qp, scalers, ctx->intraMatrix);
  uint8_t* dst[6];
  ptrdiff_t pitch[6];
  for (int k = 0; k < 6; ++k) {
    int stride;
    dst[k] = BlockDest(vop, mbx, mby, k, fieldDct, &stride);
    pitch[k] = stride;
  }
  ctx->dsp->idctPut(blocks, dst, pitch, 6);
  return true;
}

// ---------------------------------------------------------------------------
// Motion vectors.

int ReadMvComponent(Mpeg4BitReader* br, int fcode, int pred, bool* ok) {
  // The code (up to 12 bits), its sign and up to 6 residual bits in one
  // look at the next 25 bits.
  const uint32_t bits = Mpeg4_PeekBits(br, 25);
  const uint16_t e = Mpeg4_Vlc().mv.entry[bits >> 13];
  if (!e) {
    *ok = false;
    return 0;
  }
  const int code = e >> 4;
  int used = e & 15;
  int diff = code;
  if (code != 0) {
    const bool neg = (bits >> (24 - used)) & 1;
    ++used;
    if (fcode > 1) {
      const int r = fcode - 1;
      used += r;
      diff = ((code - 1) << r) + static_cast<int>((bits >> (25 - used)) & ((1u << r) - 1)) + 1;
    }
    if (neg) diff = -diff;
  }
  Mpeg4_SkipBits(br, used);
  const int f = 1 << (fcode - 1);
  int v = pred + diff;
  if (v < -32 * f) v += 64 * f;
  if (v > 32 * f - 1) v -= 64 * f;
  return v;
}

int Median(int a, int b, int c) {
  const int mx = a > b ? (a > c ? a : c) : (b > c ? b : c);
  const int mn = a < b ? (a < c ? a : c) : (b < c ? b : c);
  return a + b + c - mx - mn;
}

// Predictor of block k of macroblock (mbx, mby) from the vector grid.
void PredictMv(Vop& vop, int mbx, int mby, int k, int* px, int* py) {
  Mpeg4DecContext* ctx = vop.ctx;
  static const int kOffC[4] = {2, 1, 1, -1};
  const int bx = 2 * mbx + (k & 1), by = 2 * mby + (k >> 1);
  const int cur = mby * ctx->mbw + mbx;
  const int pos[3][2] = {{bx - 1, by}, {bx, by - 1}, {bx + kOffC[k], by - 1}};
  int vx[3], vy[3];
  bool valid[3];
  int invalid = 0;
  for (int i = 0; i < 3; ++i) {
    const int x = pos[i][0], y = pos[i][1];
    vx[i] = vy[i] = 0;
    valid[i] = false;
    if (x >= 0 && y >= 0 && x < 2 * ctx->mbw) {
      const int m = (y >> 1) * ctx->mbw + (x >> 1);
      if (m == cur || m >= vop.packet) {
        valid[i] = true;
        const int16_t* v = ctx->mv[4 * m + 2 * (y & 1) + (x & 1)];
        vx[i] = v[0];
        vy[i] = v[1];
      }
    }
    if (!valid[i]) ++invalid;
  }
  if (invalid == 3) {
    *px = *py = 0;
    return;
  }
  if (invalid == 2) {
    for (int i = 0; i < 3; ++i) {
      if (valid[i]) {
        *px = vx[i];
        *py = vy[i];
      }
    }
    return;
  }
  *px = Median(vx[0], vx[1], vx[2]);
  *py = Median(vy[0], vy[1], vy[2]);
}

void SetMbVectors(Mpeg4DecContext* ctx, int m, const int (*mv)[2]) {
  for (int k = 0; k < 4; ++k) {
    ctx->mv[4 * m + k][0] = static_cast<int16_t>(mv[k][0]);
    ctx->mv[4 * m + k][1] = static_cast<int16_t>(mv[k][1]);
  }
}

// ---------------------------------------------------------------------------
// VOP loops.

// A direct-mode vector: the co-located vector v scaled by num / den
// (truncated toward zero) plus the delta. Streams with absurd time stamps
// give vectors that are limited rather than overflowing.
int ScaleDirect(int64_t num, int v, int64_t den, int delta) {
  // Time distances and vectors of 16 bits (every sane stream) divide at 32
  // bits, which is several times faster; the quotient is the same.
  auto short16 = [](int64_t x) { return x >= -32768 && x <= 32767; };
  int64_t r = short16(num) && short16(v) && short16(den)
                  ? int64_t{static_cast<int32_t>(num) * v / static_cast<int32_t>(den)} + delta
                  : num * v / den + delta;
  if (r < -16384) r = -16384;
  if (r > 16383) r = 16383;
  return static_cast<int>(r);
}

// The frame direct mode's ScaleDirect(trb, v, trd, delta) and
// ScaleDirect(trb - trd, v, trd, delta) of one B-VOP, each quotient of a
// vector within +-kRange divided once and remembered (a B-VOP asks for the
// same few vectors thousands of times); deltas are the direct mode's
// (-32..31), far inside the margin the remembered quotients keep.
class DirectScaler {
 public:
  DirectScaler(int trb, int trd) : trb_(trb), trd_(trd) {
    for (auto& dir : quotient_) {
      for (int32_t& q : dir) q = kUnknown;
    }
  }
  int Scale(int dir, int v, int delta) {
    const int64_t num = dir ? int64_t{trb_} - trd_ : int64_t{trb_};
    if (v < -kRange || v > kRange || delta < -kMargin || delta > kMargin) return ScaleDirect(num, v, trd_, delta);
    int32_t& q = quotient_[dir][v + kRange];
    if (q == kUnknown) {
      // Limited to +-2^20: with the delta within the margin, the sum is
      // limited to -16384..16383 as the full quotient's would be.
      const int64_t full = num * v / trd_;
      q = static_cast<int32_t>(full < -(1 << 20) ? -(1 << 20) : full > (1 << 20) ? (1 << 20) : full);
    }
    const int r = q + delta;
    return r < -16384 ? -16384 : r > 16383 ? 16383 : r;
  }

 private:
  static constexpr int kRange = 1024, kMargin = 4096;
  static constexpr int32_t kUnknown = INT32_MIN;
  int trb_, trd_;
  int32_t quotient_[2][2 * kRange + 1];
};

bool PastEnd(const Vop& vop) { return vop.br->pos > vop.br->size * 8; }

// Starts a new packet when a video packet header stands here; *m moves and
// *started (when given) tells whether a packet began.
bool PacketStep(Vop& vop, int* m, bool* started = nullptr) {
  const int n = Mpeg4_ReadVideoPacketHeader(vop.ctx, vop.br);
  if (started) *started = n >= 0;
  if (n < 0) return true;
  if (n < *m) return false;  // packets never go back
  *m = n;
  vop.packet = n;
  vop.quant = vop.ctx->vopQuant;
  return true;
}

int32_t DecodeI(Vop& vop) {
  Mpeg4DecContext* ctx = vop.ctx;
  const Mpeg4VlcSet& vlc = Mpeg4_Vlc();
  for (int m = 0; m < ctx->mbCount; ++m) {
    if (!PacketStep(vop, &m)) return media::kErrStream;
    if (PastEnd(vop)) return media::kErrStream;
    int s;
    do {
      s = Mpeg4_ReadVlc(vop.br, vlc.mcbpcI);
    } while (s == 0xff);
    if (s < 0) return media::kErrStream;
    const int type = s >> 2;
    const bool acPred = Mpeg4_ReadBits(vop.br, 1) != 0;
    const int cbpy = Mpeg4_ReadVlc(vop.br, vlc.cbpy);
    if (cbpy < 0) return media::kErrStream;
    if (type == kMbIntraQ) {
      static const int kDq[4] = {-1, -2, 1, 2};
      vop.quant = ClampQuant(vop.quant + kDq[Mpeg4_ReadBits(vop.br, 2)]);
    }
    const bool fieldDct = ctx->interlaced && Mpeg4_ReadBits(vop.br, 1);
    Mpeg4MbInfo& info = ctx->mb[m];
    info.type = static_cast<uint8_t>(type);
    info.quant = static_cast<uint8_t>(vop.quant);
    info.cbp = static_cast<uint8_t>(cbpy << 2 | (s & 3));
    info.packet = vop.packet;
    info.field = 0;
    const int mbx = m % ctx->mbw, mby = m / ctx->mbw;
    if (!DecodeIntraMb(vop, mbx, mby, info.cbp, vop.quant, acPred, fieldDct)) return media::kErrStream;
    const int zero[4][2] = {};
    SetMbVectors(ctx, m, zero);
  }
  return media::kOk;
}

int32_t DecodeP(Vop& vop) {
  Mpeg4DecContext* ctx = vop.ctx;
  const Mpeg4VlcSet& vlc = Mpeg4_Vlc();
  const Mpeg4FrameStore& ref = ctx->store[ctx->bwd];
  for (int m = 0; m < ctx->mbCount; ++m) {
    if (!PacketStep(vop, &m)) return media::kErrStream;
    if (PastEnd(vop)) return media::kErrStream;
    const int mbx = m % ctx->mbw, mby = m / ctx->mbw;
    Mpeg4MbInfo& info = ctx->mb[m];
    info.packet = vop.packet;
    info.field = 0;
    info.quant = static_cast<uint8_t>(vop.quant);
    int s = 0xff;
    bool skipped = false;
    while (s == 0xff) {  // macroblock stuffing stands between not_coded and mcbpc
      if (Mpeg4_ReadBits(vop.br, 1)) {
        skipped = true;
        break;
      }
      s = Mpeg4_ReadVlc(vop.br, vlc.mcbpcP);
    }
    if (skipped) {  // not coded
      info.type = kMbSkipped;
      info.cbp = 0;
      const int zero[4][2] = {};
      SetMbVectors(ctx, m, zero);
      PredictMb(vop, ref, mbx, mby, zero, false, ctx->rounding, false);
      continue;
    }
    if (s < 0) return media::kErrStream;
    const int type = s >> 2;
    const bool intra = type >= kMbIntra;
    const bool acPred = intra && Mpeg4_ReadBits(vop.br, 1);
    int cbpy = Mpeg4_ReadVlc(vop.br, vlc.cbpy);
    if (cbpy < 0) return media::kErrStream;
    if (!intra) cbpy = 15 - cbpy;
    if (type == kMbInterQ || type == kMbIntraQ) {
      static const int kDq[4] = {-1, -2, 1, 2};
      vop.quant = ClampQuant(vop.quant + kDq[Mpeg4_ReadBits(vop.br, 2)]);
    }
    const int cbp = cbpy << 2 | (s & 3);
    bool fieldDct = false;
    if (ctx->interlaced) {
      if (cbp || intra) fieldDct = Mpeg4_ReadBits(vop.br, 1) != 0;
      if (type == kMbInter || type == kMbInterQ) info.field = static_cast<uint8_t>(Mpeg4_ReadBits(vop.br, 1));
    }
    info.type = static_cast<uint8_t>(type);
    info.quant = static_cast<uint8_t>(vop.quant);
    info.cbp = static_cast<uint8_t>(cbp);
    if (intra) {
      const int zero[4][2] = {};
      SetMbVectors(ctx, m, zero);
      if (!DecodeIntraMb(vop, mbx, mby, cbp, vop.quant, acPred, fieldDct)) return media::kErrStream;
      continue;
    }
    int mv[4][2];
    bool ok = true;
    if (info.field) {
      const int sel[2] = {static_cast<int>(Mpeg4_ReadBits(vop.br, 1)), static_cast<int>(Mpeg4_ReadBits(vop.br, 1))};
      int px, py;
      PredictMv(vop, mbx, mby, 0, &px, &py);
      int fmv[2][2];
      for (int i = 0; i < 2; ++i) {
        fmv[i][0] = ReadMvComponent(vop.br, ctx->fcodeForward, px, &ok);
        fmv[i][1] = ReadMvComponent(vop.br, ctx->fcodeForward, py / 2, &ok);
      }
      if (!ok) return media::kErrStream;
      // Kept for direct mode of the B-VOPs that follow.
      for (int i = 0; i < 2; ++i) {
        info.sel[i] = static_cast<uint8_t>(sel[i]);
        info.fieldMv[i][0] = static_cast<int16_t>(fmv[i][0]);
        info.fieldMv[i][1] = static_cast<int16_t>(fmv[i][1]);
      }
      // Neighbours predict from the mean of the two field vectors.
      const int sx = fmv[0][0] + fmv[1][0];
      const int avg[4][2] = {{(sx >> 1) | (sx & 1), fmv[0][1] + fmv[1][1]}};
      int frame[4][2];
      for (auto& v : frame) {
        v[0] = avg[0][0];
        v[1] = avg[0][1];
      }
      SetMbVectors(ctx, m, frame);
      for (int f = 0; f < 2; ++f) {
        PredictField(vop, ref, mbx, mby, f, sel[f], fmv[f][0], fmv[f][1], ctx->rounding, false, ctx->quarterSample != 0);
      }
      InterTexture(vop, mbx, mby, cbp, vop.quant, fieldDct);
      continue;
    }
    if (type == kMbInter4V) {
      for (int k = 0; k < 4; ++k) {
        int px, py;
        PredictMv(vop, mbx, mby, k, &px, &py);
        mv[k][0] = ReadMvComponent(vop.br, ctx->fcodeForward, px, &ok);
        mv[k][1] = ReadMvComponent(vop.br, ctx->fcodeForward, py, &ok);
        ctx->mv[4 * m + k][0] = static_cast<int16_t>(mv[k][0]);
        ctx->mv[4 * m + k][1] = static_cast<int16_t>(mv[k][1]);
      }
      if (m == vop.packet && mbx > 0 && ctx->mb[m - 1].type == kMbInter4V) {
        // A four-vector macroblock that opens a video packet: the reference
        // decoder clears the stored vector of the left macroblock's last
        // block when it takes it as unavailable for the third block's
        // prediction, and the B-VOPs that follow scale that cleared vector
        // in direct mode when the left macroblock has four vectors. The
        // left macroblock lies in the previous packet, so nothing in this
        // VOP predicts from the vector.
        ctx->mv[4 * (m - 1) + 3][0] = 0;
        ctx->mv[4 * (m - 1) + 3][1] = 0;
      }
    } else {
      int px, py;
      PredictMv(vop, mbx, mby, 0, &px, &py);
      mv[0][0] = ReadMvComponent(vop.br, ctx->fcodeForward, px, &ok);
      mv[0][1] = ReadMvComponent(vop.br, ctx->fcodeForward, py, &ok);
      for (int k = 1; k < 4; ++k) {
        mv[k][0] = mv[0][0];
        mv[k][1] = mv[0][1];
      }
      SetMbVectors(ctx, m, mv);
    }
    if (!ok) return media::kErrStream;
    PredictMb(vop, ref, mbx, mby, mv, type == kMbInter4V, ctx->rounding, false);
    InterTexture(vop, mbx, mby, cbp, vop.quant, fieldDct);
  }
  return media::kOk;
}

int32_t DecodeB(Vop& vop) {
  Mpeg4DecContext* ctx = vop.ctx;
  const Mpeg4FrameStore& past = ctx->store[ctx->fwd];
  const Mpeg4FrameStore& future = ctx->store[ctx->bwd];
  const bool qpel = ctx->quarterSample != 0;
  // Vector predictors per direction and field slot (frame vectors fill both).
  int last[2][2][2] = {};
  DirectScaler direct(ctx->trb, ctx->trd);
  for (int m = 0; m < ctx->mbCount; ++m) {
    const int before = m;
    bool started = false;
    if (!PacketStep(vop, &m, &started)) return media::kErrStream;
    // The predictors start again at each row; a video packet resets the
    // frame (first field) predictors only, as the reference decoder does.
    if (m % ctx->mbw == 0) {
      std::memset(last, 0, sizeof last);
    } else if (started) {
      for (auto& dir : last) dir[0][0] = dir[0][1] = 0;
    }
    // A packet may end with macroblocks that took no bits (their co-located
    // macroblocks were not coded): the next packet header names a later
    // macroblock, and those in between are copies of the past reference.
    for (int k = before; k < m; ++k) {
      const int zero[4][2] = {};
      ctx->mb[k].packet = vop.packet;
      ctx->mb[k].type = kMbInter;
      ctx->mb[k].field = 0;
      ctx->mb[k].cbp = 0;
      PredictMb(vop, past, k % ctx->mbw, k / ctx->mbw, zero, false, 0, false);
    }
    if (PastEnd(vop)) return media::kErrStream;
    const int mbx = m % ctx->mbw, mby = m / ctx->mbw;
    Mpeg4MbInfo& info = ctx->mb[m];
    info.packet = vop.packet;
    info.type = kMbInter;
    info.field = 0;
    const Mpeg4MbInfo& col = ctx->refMb[m];
    if (col.type == kMbSkipped) {
      // The co-located macroblock of the future reference was not coded:
      // this one is a copy of the past reference.
      const int zero[4][2] = {};
      info.cbp = 0;
      PredictMb(vop, past, mbx, mby, zero, false, 0, false);
      continue;
    }
    int mode = 0;  // 0 direct, 1 interpolate, 2 backward, 3 forward
    int cbp = 0;
    const bool modbSkip = Mpeg4_ReadBits(vop.br, 1) != 0;  // direct, no vector delta, nothing coded
    if (!modbSkip) {
      const bool noCbp = Mpeg4_ReadBits(vop.br, 1) != 0;
      // '1' direct, '01' interpolate, '001' backward, '0001' forward.
      while (mode < 3 && !Mpeg4_ReadBits(vop.br, 1)) ++mode;
      if (mode == 3 && !Mpeg4_ReadBits(vop.br, 1)) return media::kErrStream;
      if (!noCbp) cbp = static_cast<int>(Mpeg4_ReadBits(vop.br, 6));
      if (mode != 0 && cbp) {
        if (Mpeg4_ReadBits(vop.br, 1)) vop.quant = ClampQuant(vop.quant + (Mpeg4_ReadBits(vop.br, 1) ? 2 : -2));
      }
    }
    const bool useF = mode == 1 || mode == 3, useB = mode == 1 || mode == 2;
    bool fieldDct = false;
    int sel[2][2] = {};
    if (ctx->interlaced) {
      if (cbp) fieldDct = Mpeg4_ReadBits(vop.br, 1) != 0;
      if (mode != 0) {
        info.field = static_cast<uint8_t>(Mpeg4_ReadBits(vop.br, 1));
        if (info.field) {
          if (useF) {
            sel[0][0] = static_cast<int>(Mpeg4_ReadBits(vop.br, 1));
            sel[0][1] = static_cast<int>(Mpeg4_ReadBits(vop.br, 1));
          }
          if (useB) {
            sel[1][0] = static_cast<int>(Mpeg4_ReadBits(vop.br, 1));
            sel[1][1] = static_cast<int>(Mpeg4_ReadBits(vop.br, 1));
          }
        }
      }
    }
    info.cbp = static_cast<uint8_t>(cbp);
    info.quant = static_cast<uint8_t>(vop.quant);
    bool ok = true;
    if (mode == 0) {
      const int dx = modbSkip ? 0 : ReadMvComponent(vop.br, 1, 0, &ok);
      const int dy = modbSkip ? 0 : ReadMvComponent(vop.br, 1, 0, &ok);
      if (!ok) return media::kErrStream;
      const int d[2] = {dx, dy};
      if (col.field) {
        // Field direct: each field scales the co-located field vector by
        // the field distances; forward from the field the co-located field
        // referred to, backward from the same field of the newest reference.
        int fmv[2][2][2];
        for (int f = 0; f < 2; ++f) {
          const int sel = col.sel[f];
          const int adjust = ctx->topFieldFirst ? f - sel : sel - f;
          const int trd = ctx->trdField + adjust, trb = ctx->trbField + adjust;
          if (trd == 0) return media::kErrStream;
          for (int i = 0; i < 2; ++i) {
            const int cmv = col.fieldMv[f][i];
            fmv[0][f][i] = ScaleDirect(trb, cmv, trd, d[i]);
            fmv[1][f][i] = d[i] == 0 ? ScaleDirect(trb - trd, cmv, trd, 0) : fmv[0][f][i] - cmv;
          }
        }
        info.field = 1;
        for (int f = 0; f < 2; ++f) {
          PredictField(vop, past, mbx, mby, f, col.sel[f], fmv[0][f][0], fmv[0][f][1], 0, false, qpel);
        }
        for (int f = 0; f < 2; ++f) PredictField(vop, future, mbx, mby, f, f, fmv[1][f][0], fmv[1][f][1], 0, true, qpel);
      } else {
        if (ctx->trd == 0) return media::kErrStream;
        int fwd[4][2], bwd[4][2];
        for (int k = 0; k < 4; ++k) {
          const int cmv[2] = {ctx->refMv[4 * m + k][0], ctx->refMv[4 * m + k][1]};
          for (int i = 0; i < 2; ++i) {
            fwd[k][i] = direct.Scale(0, cmv[i], d[i]);
            bwd[k][i] = d[i] == 0 ? direct.Scale(1, cmv[i], 0) : fwd[k][i] - cmv[i];
          }
        }
        PredictMb(vop, past, mbx, mby, fwd, true, 0, false);
        PredictMb(vop, future, mbx, mby, bwd, true, 0, true);
      }
    } else if (info.field) {
      int fmv[2][2][2] = {};
      for (int dir = 0; dir < 2; ++dir) {
        if (dir == 0 ? !useF : !useB) continue;
        const int fcode = dir == 0 ? ctx->fcodeForward : ctx->fcodeBackward;
        for (int i = 0; i < 2; ++i) {
          fmv[dir][i][0] = ReadMvComponent(vop.br, fcode, last[dir][i][0], &ok);
          fmv[dir][i][1] = ReadMvComponent(vop.br, fcode, last[dir][i][1] / 2, &ok);
          last[dir][i][0] = fmv[dir][i][0];
          last[dir][i][1] = fmv[dir][i][1] * 2;
        }
      }
      if (!ok) return media::kErrStream;
      bool first = true;
      for (int dir = 0; dir < 2; ++dir) {
        if (dir == 0 ? !useF : !useB) continue;
        for (int f = 0; f < 2; ++f) {
          PredictField(vop, dir == 0 ? past : future, mbx, mby, f, sel[dir][f], fmv[dir][f][0], fmv[dir][f][1], 0,
                       !first, qpel);
        }
        first = false;
      }
    } else {
      int fwd[4][2], bwd[4][2];
      for (int dir = 0; dir < 2; ++dir) {
        if (dir == 0 ? !useF : !useB) continue;
        const int fcode = dir == 0 ? ctx->fcodeForward : ctx->fcodeBackward;
        const int x = ReadMvComponent(vop.br, fcode, last[dir][0][0], &ok);
        const int y = ReadMvComponent(vop.br, fcode, last[dir][0][1], &ok);
        last[dir][0][0] = last[dir][1][0] = x;
        last[dir][0][1] = last[dir][1][1] = y;
      }
      if (!ok) return media::kErrStream;
      for (int k = 0; k < 4; ++k) {
        fwd[k][0] = last[0][0][0];
        fwd[k][1] = last[0][0][1];
        bwd[k][0] = last[1][0][0];
        bwd[k][1] = last[1][0][1];
      }
      if (mode == 3) {
        PredictMb(vop, past, mbx, mby, fwd, false, 0, false);
      } else if (mode == 2) {
        PredictMb(vop, future, mbx, mby, bwd, false, 0, false);
      } else {
        PredictMb(vop, past, mbx, mby, fwd, false, 0, false);
        PredictMb(vop, future, mbx, mby, bwd, false, 0, true);
      }
    }
    if (cbp) InterTexture(vop, mbx, mby, cbp, vop.quant, fieldDct);
  }
  return media::kOk;
}

}  // namespace

int32_t Mpeg4_DecodeVop(Mpeg4DecContext* ctx, Mpeg4BitReader* br) {
  Vop vop{ctx, br, &ctx->store[ctx->cur], 0, ctx->vopQuant};
  Mpeg4_Vlc();
  switch (ctx->vopType) {
    case 0: return DecodeI(vop);
    case 1: return DecodeP(vop);
    default: return DecodeB(vop);
  }
}
