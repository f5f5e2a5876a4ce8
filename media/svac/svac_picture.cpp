// The SVAC picture stores' borders (side borders right after a picture is
// decoded, top and bottom borders lazily before a later picture refers to
// it) and the copy of a decoded picture into the caller's planes.
#include <cstring>

#include "svac/svac_internal.h"

namespace media {
namespace svac {

namespace {

// Size and stride of a layer's planes.
void LayerDims(const SvacDecContext* ctx, int layer, int* w, int* h) {
  *w = layer ? ctx->W : ctx->baseW;
  *h = layer ? ctx->H : ctx->baseH;
}

uint8_t* LumaOf(const PictureStore& s, int layer) { return layer ? s.enhLuma : s.luma; }
uint8_t* ChromaOf(const PictureStore& s, int layer) { return layer ? s.enhChroma : s.chroma; }

// Offsets of the bottom field's planes from the store's planes.
size_t BottomLumaOffset(int stride, int height) { return size_t(stride) * size_t(height / 2 + 40); }
// Both offsets follow from the field layout: each field lies in the store with its own border rows
// above and below, 20 + 20 for luma and 10 + 10 for chroma. With a height of 576 the bottom
// field's luma starts 288 + 40 = 328 rows down and its chroma 144 + 20 = 164.
size_t BottomChromaOffset(int stride, int height) { return size_t(stride) * size_t(height / 4 + 20); }

// h counts the luma rows of what is padded, so for a field the caller has already halved it; the
// chroma has half as many rows.
void PadStoreRows(uint8_t* luma, uint8_t* chroma, int w, int h, int stride, int field) {
  PadRowsLuma(luma, w, h, stride, field);
  PadRowsChroma(chroma, w, h / 2, stride, field);
}

}  // namespace

// Copies whole strides, side borders included, so the corners come out right only if the columns
// were padded first. height is the row count of the frame or of the single field.
void PadRowsLuma(uint8_t* plane, int /*width*/, int height, int stride, int field) {
  // A frame has 40 rows above its first sample row, of which the nearest 20 (rows 20 to 39) are
  // filled. PredictBlock passes the same 20 as its vertical limit when it clamps a vector.
  const int top = field ? 20 : 40;
  const uint8_t* first = plane + size_t(top) * stride;
  const uint8_t* last = plane + size_t(top + height - 1) * stride;
  for (int r = 0; r < 20; ++r) {
    std::memcpy(plane + size_t(top - 20 + r) * stride, first, size_t(stride));
    std::memcpy(plane + size_t(top + height + r) * stride, last, size_t(stride));
  }
}

void PadRowsChroma(uint8_t* plane, int /*width*/, int height, int stride, int field) {
  const int top = field ? 10 : 20;
  const uint8_t* first = plane + size_t(top) * stride;
  const uint8_t* last = plane + size_t(top + height - 1) * stride;
  for (int r = 0; r < 10; ++r) {
    std::memcpy(plane + size_t(top - 10 + r) * stride, first, size_t(stride));
    std::memcpy(plane + size_t(top + height + r) * stride, last, size_t(stride));
  }
}

// Unlike in PadRowsLuma, height is the frame's height even for a field: shift halves it here.
void PadColumnsLuma(uint8_t* plane, int width, int height, int stride, int shift) {
  const int top = shift ? 20 : 40;
  for (int r = 0; r < (height >> shift); ++r) {
    uint8_t* row = plane + size_t(top + r) * stride + 32;
    std::memset(row - 32, row[0], 32);
    std::memset(row + width, row[width - 1], 32);
  }
}

// width is the luma width, which is also the byte width of a row of U/V pairs.
void PadColumnsChroma(uint8_t* plane, int width, int height, int stride, int shift) {
  const int top = shift ? 10 : 20;
  const int pairs = width / 2;
  for (int r = 0; r < (height >> shift); ++r) {
    uint8_t* row = plane + size_t(top + r) * stride + 32;
    // The two components alternate, so a plain memset would mix them; 16 copies of the edge pair
    // fill the 32 border bytes on each side.
    for (int i = 0; i < 16; ++i) {
      row[-32 + 2 * i] = row[0];
      row[-31 + 2 * i] = row[1];
      row[2 * pairs + 2 * i] = row[2 * pairs - 2];
      row[2 * pairs + 2 * i + 1] = row[2 * pairs - 1];
    }
  }
}

void PadCurrentColumns(SvacDecContext* ctx) {
  int w, h;
  LayerDims(ctx, ctx->layer, &w, &h);
  const int stride = w + 64;
  const PictureStore& s = ctx->store[ctx->cur];
  uint8_t* luma = LumaOf(s, ctx->layer);
  uint8_t* chroma = ChromaOf(s, ctx->layer);
  if (ctx->field && ctx->bottom) {
    luma += BottomLumaOffset(stride, h);
    chroma += BottomChromaOffset(stride, h);
  }
  const int shift = ctx->field ? 1 : 0;
  PadColumnsLuma(luma, w, h, stride, shift);
  PadColumnsChroma(chroma, w, h / 2, stride, shift);
}

// Relies on SetupReferences' rule that an intra picture refers to nothing but its own first field.
// A store's padded value remembers what was done: 4 for the frame layout, bits 1 and 2 for the top
// and bottom field.
void PadReferences(SvacDecContext* ctx) {
  const int shift = ctx->field ? 1 : 0;
  const bool second = ctx->field && ctx->bottom;
  const bool scalable = ctx->scalable != 0;
  const bool enh = ctx->layer == 1;
  auto padBase = [&]() {
    // Store 0's base-layer planes at half size.
    const int w = ctx->baseW, h = ctx->baseH, stride = w + 64;
    uint8_t* luma = ctx->store[0].luma;
    uint8_t* chroma = ctx->store[0].chroma;
    if (ctx->field && second) {
      luma += BottomLumaOffset(stride, h);
      chroma += BottomChromaOffset(stride, h);
    }
    PadStoreRows(luma, chroma, w, h >> shift, stride, ctx->field);
  };
  // An intra frame or first field has no reference pictures; its enhancement layer still reads the
  // base layer. An intra second field goes on, because it predicts from the first.
  if (ctx->pictureIsIntra && !second) {
    if (scalable && enh) padBase();
    return;
  }
  if (scalable && !enh) return;
  int w, h;
  LayerDims(ctx, ctx->layer, &w, &h);
  const int stride = w + 64;
  const int hs = h >> shift;
  for (int i = 0; i < 3; ++i) {
    PictureStore& s = ctx->store[i];
    uint8_t* luma = LumaOf(s, ctx->layer);
    uint8_t* chroma = ChromaOf(s, ctx->layer);
    if (!ctx->field) {
      // A frame needs both fields' decoded bits. Storing 4 drops the field bits, so a later field
      // picture pads this store again in its own layout.
      if (s.padded != 4 && s.decoded == 3) {
        PadStoreRows(luma, chroma, w, hs, stride, 0);
        s.padded = 4;
      }
    } else {
      // The fields are tested one by one, so a picture's top field can be padded for its bottom
      // field before that one is decoded.
      if ((s.decoded & 1) && !(s.padded & 1)) {
        PadStoreRows(luma, chroma, w, hs, stride, 1);
        s.padded |= 1;
      }
      if ((s.decoded & 2) && !(s.padded & 2)) {
        PadStoreRows(luma + BottomLumaOffset(stride, h), chroma + BottomChromaOffset(stride, h), w, hs, stride, 1);
        s.padded |= 2;
      }
      // Clears the frame mark, since the field borders have overwritten rows of the frame layout.
      s.padded &= 3;
    }
  }
  if (scalable) padBase();
}

void OutputPicture(SvacDecContext* ctx, SVACDEC_IO* io) {
  const PictureStore& s = ctx->store[ctx->cur];
  const int layer = (ctx->scalable && ctx->layer == 1) ? 1 : 0;
  int w, h;
  LayerDims(ctx, layer, &w, &h);
  // Source rows step by the coded width plus borders, while the output rows are packed at outW,
  // which may be smaller.
  const int stride = w + 64;
  // The output has the creation size (half of it for a base layer of a
  // scalable stream), which the planes hold.
  const int outW = layer || !ctx->scalableWord ? ctx->width : ctx->width / 2;
  const int outH = layer || !ctx->scalableWord ? ctx->height : ctx->height / 2;
  *io->fieldFlag = ctx->field;
  io->widthOut = outW;
  io->heightOut = outH;
  const uint8_t* luma = LumaOf(s, layer);
  const uint8_t* chroma = ChromaOf(s, layer);
  uint8_t* y = io->plane[0][0];
  uint8_t* u = io->plane[0][1];
  uint8_t* v = io->plane[0][2];
  const int cw = outW / 2;
  // Monochrome pictures get chroma of 128, the neutral value, in place of whatever the store
  // holds.
  const bool grey = ctx->activeSps && ctx->activeSps->chromaFormat == 0;
  // Moves y, u and v on as it writes, so a second call continues where the first stopped.
  auto copyPart = [&](const uint8_t* lp, const uint8_t* cp, int lumaTop, int chromaTop, int lumaRows, int chromaRows) {
    for (int r = 0; r < lumaRows; ++r) std::memcpy(y + size_t(r) * outW, lp + size_t(lumaTop + r) * stride + 32, size_t(outW));
    y += size_t(lumaRows) * outW;
    for (int r = 0; r < chromaRows; ++r) {
      const uint8_t* src = cp + size_t(chromaTop + r) * stride + 32;
      if (grey) {
        std::memset(u, 128, size_t(io->interleaved ? 2 * cw : cw));
        if (!io->interleaved) std::memset(v, 128, size_t(cw));
      } else if (io->interleaved) {
        std::memcpy(u, src, size_t(2 * cw));
      } else {
        ctx->dsp->chromaSplit(src, u, v, cw, 1, stride);
      }
      u += io->interleaved ? 2 * cw : cw;
      if (!io->interleaved) v += cw;
    }
  };
  if (!ctx->field) {
    copyPart(luma, chroma, 40, 20, outH, outH / 2);
  } else {
    // The fields are written one after the other, not woven together: for 720 x 576, 288 luma rows
    // of the top field and then 288 of the bottom. The bottom offset uses the coded height h,
    // which sets the layout of the store, not outH.
    copyPart(luma, chroma, 20, 10, outH / 2, outH / 4);
    copyPart(luma + BottomLumaOffset(stride, h), chroma + BottomChromaOffset(stride, h), 20, 10, outH / 2, outH / 4);
  }
}

}  // namespace svac
}  // namespace media
