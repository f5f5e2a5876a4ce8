// The picture header in front of every picture, the H.264 slice header of
// syntax code 90, and the quantiser set-up with its dequantisation rows.
#include <cstdlib>

#include "avcold/vtr264_internal.h"

namespace {

// Reads byte by byte, so the header needs no alignment and the host's byte order does not matter.
inline uint32_t Le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
inline uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// H.264 chroma QP for QP 30..51 (below 30 it equals QP).
const uint8_t kChromaQpHigh[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                   36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
// The older chroma mapping for QP 0..39.
const uint8_t kOldChroma[40] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 17, 18,
                                19, 20, 20, 21, 22, 22, 23, 23, 24, 24, 25, 25, 26, 26, 26, 27, 27, 27, 28, 28};
// (a, c, b) of the H.264 4x4 scale for QP % 6, and (a, b, c) of the older scale.
const int16_t kNorm4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
const int16_t kOld4[6][3] = {{16, 20, 26}, {18, 23, 29}, {20, 25, 32}, {22, 28, 36}, {25, 32, 40}, {28, 36, 45}};
// H.264 8x8 normAdjust for QP % 6, classes v0..v5.
const int16_t kNorm8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
                              {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

// The class is symmetric in i and j. Examples: (0, 4) is 0, (1, 3) is 1, (2, 6) is 2, (4, 1) is 3,
// (2, 0) is 4 and (2, 1) is 5.
int Class8(int i, int j) {
  if (i % 4 == 0 && j % 4 == 0) return 0;
  if (i % 2 == 1 && j % 2 == 1) return 1;
  if (i % 4 == 2 && j % 4 == 2) return 2;
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return 3;
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return 4;
  return 5;
}

// [a b a b] [b c b c] times the factor.
void FillRow4(int16_t* row, int a, int b, int c, int factor) {
  // The first four entries serve even u and the last four odd u, as the 4x4 kernels index them: a
  // where both frequencies are even, c where both are odd, b where they differ.
  const int v[8] = {a, b, a, b, b, c, b, c};
  for (int k = 0; k < 8; ++k) row[k] = static_cast<int16_t>(v[k] * factor);
}

}  // namespace

int32_t Vtr264_StdChromaQp(int32_t qp) {
  if (qp < 0) qp = 0;
  if (qp > 51) qp = 51;
  return qp < 30 ? qp : kChromaQpHigh[qp - 30];
}

int32_t Vtr264_OldChromaIndex(int32_t index) {
  if (index < 0) index = 0;
  if (index > 39) index = 39;
  return kOldChroma[index];
}

// Reads 20 bytes from h and returns 1 if the header is accepted. Fields are stored before the
// checks, so a rejected header still changes the context.
int32_t Vtr264_ParsePictureHeader(Vtr264DecContext* ctx, const uint8_t* h) {
  const uint32_t type = Le16(h);
  const uint32_t check = Le16(h + 2);
  ctx->secondFieldOffset = Le32(h + 4);
  ctx->flags = Le32(h + 8);
  ctx->headerQp = static_cast<int8_t>(h[12]);
  ctx->qp = ctx->headerQp;
  ctx->loopFilterMode = static_cast<int8_t>(h[13]);
  ctx->payloadLength = Le32(h + 16);
  if (ctx->loopFilterMode > 7) return 0;
  switch (type) {
    case VTR264_PIC_I: ctx->headerType = kVtr264I; break;
    case VTR264_PIC_P: ctx->headerType = kVtr264P; break;
    case VTR264_PIC_B: ctx->headerType = kVtr264B; break;
    default: return 0;
  }
  if (ctx->headerType == kVtr264I) {
    if (check > 7) return 0;
    ctx->syntax = (ctx->flags & 0x10) ? 90 : 20;
    ctx->keyMode = 0;
    if (ctx->flags & 0x40) {
      ctx->keyMode = 1;
      ctx->keyState = 1;
    }
  } else if (ctx->headerType == kVtr264P && (ctx->flags & 0x40) && ctx->keyMode) {
    if (ctx->keyState == 2) {
      ctx->keyMode = 0;
      ctx->keyState = 0;
    } else {
      ctx->keyState = 1;
    }
  }
  // Both sides are reduced to truth values because interlace may hold any nonzero number. A header
  // that disagrees with the stream's field setting is rejected.
  if (((ctx->flags & 0x20) != 0) != (ctx->interlace != 0)) return 0;
  return 1;
}

int32_t Vtr264_ParseSliceHeader(Vtr264DecContext* ctx) {
  NalBits* b = &ctx->bits;
  NalBits_Skip(b, 1);  // first_mb_in_slice, always code number 0
  uint32_t sliceType = NalBits_ReadUE(b);
  if (sliceType > 4) sliceType -= 5;
  switch (sliceType) {
    case 0: ctx->picType = kVtr264P; break;
    case 1: ctx->picType = kVtr264B; break;
    case 2: ctx->picType = kVtr264I; break;
    default: return 0;
  }
  NalBits_Skip(b, 1);  // pic_parameter_set_id 0
  const uint32_t frameNum = NalBits_ReadBits(b, 11);
  // Inferred from the fields, not from a NAL type. It decides whether idr_pic_id is present and
  // how many marking bits follow, so a wrong value would misalign all later reads.
  const bool idr = frameNum == 0 && ctx->picType == kVtr264I;
  ctx->secondField = 0;
  if (ctx->interlace && NalBits_ReadBit(b)) ctx->secondField = static_cast<int32_t>(NalBits_ReadBit(b));
  if (idr) NalBits_ReadUE(b);  // idr_pic_id
  // Dropping the low bit gives both fields of a frame one number: 6 and 7 both become 3.
  ctx->orderNumber = static_cast<int32_t>(NalBits_ReadBits(b, 14) >> 1);
  if (ctx->secondField == 0) {
    if (ctx->picType == kVtr264I || (ctx->picType == kVtr264P && ctx->orderNumber >= ctx->lastRefOrder)) {
      // The distance must be taken before lastRefOrder is overwritten. Second fields skip this
      // block and keep the first field's values.
      ctx->refDistance = ctx->orderNumber - ctx->lastRefOrder;
      ctx->lastRefOrder = ctx->orderNumber;
    } else if (ctx->picType == kVtr264P) {
      return 0;
    }
  }
  if (ctx->picType == kVtr264I) {
    ctx->refDistance = 1;
    // Bit 0x04 makes Vtr264_SetupQuantiser use the H.264 scales, whatever the picture header said.
    ctx->flags |= 0x05;
    ctx->loopFilterMode = 2;
  }
  ctx->chromaFieldOffset = (ctx->interlace && ctx->headerType == kVtr264I && ctx->picType == kVtr264P) ? 2 : 0;
  if (ctx->picType == kVtr264B) {
    NalBits_Skip(b, 1);  // direct_spatial_mv_pred_flag: direct prediction is always temporal
    const int32_t td = ctx->refDistance;
    // Guards the division below.
    if (td == 0) return 0;
    const int32_t tx = (16384 + std::abs(td / 2)) / td;
    // Distance from the older reference to this picture. With references at 3 and 6 and this
    // picture at 5, td = 3, tb = 2 and tx = 5461, so the scale is 171, about 2/3 of 256.
    const int32_t tb = td + ctx->orderNumber - ctx->lastRefOrder;
    int32_t dsf = (tb * tx + 32) >> 6;
    ctx->distScale = dsf < -1024 ? -1024 : dsf > 1023 ? 1023 : dsf;
  }
  if (ctx->picType != kVtr264I) NalBits_Skip(b, 2);  // override flag, reordering flag l0
  if (ctx->picType == kVtr264B) {
    NalBits_Skip(b, 1);  // reordering flag l1
  } else {
    NalBits_Skip(b, idr ? 2 : 1);  // reference marking
  }
  ctx->qp = 26 + NalBits_ReadSE(b);
  return 1;
}

// Call after the headers are parsed, as it depends on flags, syntax and QP. On failure it returns
// 0 and leaves ctx->qp and the row pointers unchanged.
int32_t Vtr264_SetupQuantiser(Vtr264DecContext* ctx) {
  int32_t qp = ctx->qp;
  if (ctx->flags & 0x04) {
    if (ctx->syntax == 20) qp = ctx->headerQp + 12;
    if (qp < 0 || qp > 51) return 0;
    if (ctx->flags & 0x08) {
      // Below 12 the shift qp / 6 - 2 would be negative.
      if (qp < 12) return 0;
      for (int k = 0; k < 3; ++k) {
        const int u = k;  // representative horizontal frequency of the row class
        for (int v = 0; v < 8; ++v) {
          ctx->lumaDqBuf[8 * k + v] = static_cast<int16_t>(kNorm8[qp % 6][Class8(u, v)] << (qp / 6 - 2));
        }
      }
    } else {
      const int16_t* n = kNorm4[qp % 6];
      // kNorm4 stores (a, c, b), hence the swapped indices. QP 26 takes row 2 times 16: a = 208, b
      // = 256, c = 320.
      FillRow4(ctx->lumaDqBuf, n[0], n[2], n[1], 1 << (qp / 6));
    }
    const int32_t qpc = Vtr264_StdChromaQp(qp);
    if (qpc < 6) return 0;
    const int16_t* n = kNorm4[qpc % 6];
    FillRow4(ctx->chromaDqBuf, n[0], n[2], n[1], 1 << (qpc / 6));
  } else {
    if (qp < 0 || qp > 39) return 0;
    // The older scale is indexed 8 steps up: QP 10 gives 18, so row 0 times 8 and a = 128.
    const int32_t li = qp + 8;
    FillRow4(ctx->lumaDqBuf, kOld4[li % 6][0], kOld4[li % 6][1], kOld4[li % 6][2], 1 << (li / 6));
    const int32_t ci = kOldChroma[qp] + 8;
    FillRow4(ctx->chromaDqBuf, kOld4[ci % 6][0], kOld4[ci % 6][1], kOld4[ci % 6][2], 1 << (ci / 6));
  }
  ctx->qp = qp;
  // These point into this same context, so a byte copy of it would still refer to the original's
  // buffers.
  ctx->lumaDq = ctx->lumaDqBuf;
  ctx->chromaDq = ctx->chromaDqBuf;
  return 1;
}
