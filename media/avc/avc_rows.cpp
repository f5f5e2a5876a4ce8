// Finished macroblock rows: border extension of the padded planes, the
// row-progress counters that other decode contexts wait on, and the per-row
// buffers that swap at the start of each row.
//
// A row is final only once the row below it is done (the deblocking of row y
// still changes the bottom samples of row y - 1), so finishing row y extends
// the row above it and publishes y.
#include <utility>

#include "avc/avc_decoder.h"

namespace {

// Publishes that rows 0 .. rows - 1 are final: the counter never decreases,
// and the exchange makes every sample written before it visible to a reader
// that sees the new value.
void Publish(AvcProgress& counter, uint32_t rows) {
  if (counter.load(std::memory_order_acquire) < rows) counter.exchange(rows, std::memory_order_acq_rel);
}

AvcProgress& PictureCounter(AvcDecodeContext* ctx) {
  return ctx->cur->progress[ctx->pic.structure == kAvcBottomField ? 1 : 0];
}

// The offset of the picture's first sample row: 0 for frames and top fields,
// one padded row for bottom fields.
size_t FieldOffset(const AvcDecodeContext* ctx) {
  return ctx->pic.structure == kAvcBottomField ? static_cast<size_t>(ctx->padStride) : 0;
}

void PadSides(AvcDecodeContext* ctx, int32_t row) {
  const size_t P = static_cast<size_t>(ctx->padStride), S = static_cast<size_t>(ctx->pic.lumaStride);
  const size_t o = FieldOffset(ctx);
  const AvcKernelTable* k = ctx->kernels;
  k->AvcPad_LumaSides(ctx->cur->luma + kAvcPadLumaRows * P + o + 16 * static_cast<size_t>(row) * S,
                      ctx->padStride, ctx->pic.lumaStride);
  k->AvcPad_ChromaSides(ctx->cur->chroma + kAvcPadChromaRows * P + o + 8 * static_cast<size_t>(row) * S,
                        ctx->padStride, ctx->pic.lumaStride);
}

}  // namespace

void AvcDec_PadReferenceRow(AvcDecodeContext* ctx, int32_t x, int32_t y) {
  if (x == ctx->mbWidth && y >= 1) {
    PadSides(ctx, y - 1);
    if (y == 1) {
      const size_t P = static_cast<size_t>(ctx->padStride);
      const AvcKernelTable* k = ctx->kernels;
      if (ctx->pic.structure == kAvcFrame) {
        k->AvcPad_LumaTop(ctx->cur->luma + 20 * P, ctx->padStride, ctx->padStride, 0);
        k->AvcPad_ChromaTop(ctx->cur->chroma + 10 * P, ctx->padStride, ctx->padStride, 0);
      } else {
        const size_t o = FieldOffset(ctx);
        k->AvcPad_LumaTop(ctx->cur->luma + o, ctx->padStride, ctx->pic.lumaStride, 1);
        k->AvcPad_ChromaTop(ctx->cur->chroma + o, ctx->padStride, ctx->pic.lumaStride, 1);
      }
    }
  }
  Publish(PictureCounter(ctx), static_cast<uint32_t>(y));
}

void AvcDec_PadReferenceBottom(AvcDecodeContext* ctx) {
  if (!ctx->lastMbDecoded) return;
  const int32_t rows = ctx->pic.mbCount / ctx->mbWidth;
  PadSides(ctx, rows - 1);
  const size_t P = static_cast<size_t>(ctx->padStride);
  const size_t H = static_cast<size_t>(ctx->height);
  const AvcKernelTable* k = ctx->kernels;
  if (ctx->pic.structure == kAvcFrame) {
    k->AvcPad_LumaBottom(ctx->cur->luma + (H + kAvcPadLumaRows) * P, ctx->padStride, ctx->padStride);
    k->AvcPad_ChromaBottom(ctx->cur->chroma + (H / 2 + kAvcPadChromaRows) * P, ctx->padStride, ctx->padStride);
  } else {
    const size_t o = FieldOffset(ctx), fieldHeight = H / 2;
    k->AvcPad_LumaBottom(ctx->cur->luma + o + 2 * P * (fieldHeight + 20), ctx->padStride, ctx->pic.lumaStride);
    k->AvcPad_ChromaBottom(ctx->cur->chroma + o + 2 * P * (fieldHeight / 2 + 10), ctx->padStride,
                           ctx->pic.lumaStride);
  }
  PictureCounter(ctx).exchange(kAvcRowsComplete, std::memory_order_acq_rel);
}

void AvcDec_SwapRowBuffers(AvcDecodeContext* ctx, int32_t x) {
  // The mvd bands change at every row of a slice, so that macroblocks outside
  // the slice read zero differences.
  if (ctx->pps->entropyCodingMode && ctx->slice.type != kAvcSliceI) AvcCabac_SwapMvdBands(ctx);
  // A row that starts in mid-row keeps its arrays: they already hold the
  // macroblocks of the earlier slice in that row.
  if (x != 0) return;
  std::swap(ctx->mbRows[0], ctx->mbRows[1]);
  std::swap(ctx->lumaLines[0], ctx->lumaLines[1]);
  std::swap(ctx->chromaLines[0], ctx->chromaLines[1]);
}

bool AvcDec_WaitColocatedRow(AvcDecodeContext* ctx, const AvcRefSlot* entry) {
  const bool bottom = ctx->pic.structure != kAvcFrame && entry->structure == kAvcBottomField;
  return AvcDec_WaitRows(ctx, &entry->store->progress[bottom ? 1 : 0], static_cast<uint32_t>(ctx->mbY) + 1);
}
