// The plain kernels of the decoder's own slots: border extension of the padded
// planes, the intra border lines, chroma de-interleaving and the (empty)
// prefetch hints.
#include <cstring>

#include "avc/avc_decoder.h"
#include "avc/avc_dsp.h"
#include "avc/kernels/pad_rows.h"

// `P` counts a whole padded row, both margins included, so the picture's own samples run from
// row[kAvcPadX] to row[P - kAvcPadX - 1]. Both fills read a sample outside the margin they write,
// so neither disturbs its source.
void AvcPad_LumaSides_C(uint8_t* row, int32_t P, int32_t stride) {
  for (int y = 0; y < 16; ++y, row += stride) {
    std::memset(row, row[kAvcPadX], kAvcPadX);
    std::memset(row + P - kAvcPadX, row[P - kAvcPadX - 1], kAvcPadX);
  }
}

void AvcPad_ChromaSides_C(uint8_t* row, int32_t P, int32_t stride) {
  for (int y = 0; y < 8; ++y, row += stride) {
    // Chroma repeats whole Cb/Cr pairs, so two bytes are kept per side. With a margin of 32 and P
    // = 96, the right pair is bytes 62 and 63, and it fills bytes 64 to 95.
    const uint8_t cbL = row[kAvcPadX], crL = row[kAvcPadX + 1];
    const uint8_t cbR = row[P - kAvcPadX - 2], crR = row[P - kAvcPadX - 1];
    for (int i = 0; i < kAvcPadX; i += 2) {
      row[i] = cbL;
      row[i + 1] = crL;
      row[P - kAvcPadX + i] = cbR;
      row[P - kAvcPadX + i + 1] = crR;
    }
  }
}

namespace {

// Gives memcpy the signature PadRows takes as its parameter. The rows must not overlap and n must
// not be negative, since the cast would make it huge.
void CopyRow(uint8_t* dst, const uint8_t* src, int32_t n) { std::memcpy(dst, src, static_cast<size_t>(n)); }

using Pad = avc_kernels::PadRows<CopyRow>;

}  // namespace

void AvcPad_LumaTop_C(uint8_t* dst, int32_t P, int32_t stride, int32_t field) { Pad::LumaTop(dst, P, stride, field); }
void AvcPad_ChromaTop_C(uint8_t* dst, int32_t P, int32_t stride, int32_t field) {
  Pad::ChromaTop(dst, P, stride, field);
}
void AvcPad_LumaBottom_C(uint8_t* dst, int32_t P, int32_t stride) { Pad::LumaBottom(dst, P, stride); }
void AvcPad_ChromaBottom_C(uint8_t* dst, int32_t P, int32_t stride) { Pad::ChromaBottom(dst, P, stride); }

// `left` receives 32 bytes: the 16 luma samples of column 15, then the last Cb/Cr pair of each of
// the 8 chroma rows. Luma and chroma share one stride.
void AvcDsp_SaveMbEdges_C(const uint8_t* luma, const uint8_t* chroma, int32_t stride, uint8_t* lumaTop,
                          uint8_t* chromaTop, uint8_t* left) {
  std::memcpy(lumaTop, luma + 15 * stride, 16);
  std::memcpy(chromaTop, chroma + 7 * stride, 16);
  for (int y = 0; y < 16; ++y) left[y] = luma[y * stride + 15];
  for (int y = 0; y < 8; ++y) {
    left[16 + 2 * y] = chroma[y * stride + 14];
    left[17 + 2 * y] = chroma[y * stride + 15];
  }
}

void AvcDec_SaveIntraBorders_C(AvcDecodeContext* ctx, const uint8_t* luma, const uint8_t* chroma) {
  // One offset serves both lines, because 8 interleaved Cb/Cr pairs also take 16 bytes. Macroblock
  // 3 writes bytes 48 to 63.
  const size_t at = 16 * static_cast<size_t>(ctx->mbX);
  AvcDsp_SaveMbEdges_C(luma, chroma, ctx->pic.lumaStride, ctx->lumaLines[0] + at, ctx->chromaLines[0] + at,
                       ctx->leftColumn);
}

// `n` counts samples per output plane, so each row consumes 2 * n source bytes. The outputs are
// packed with no gap between rows. The SSE2 version falls back to this one when n is not a
// multiple of 16.
void AvcDsp_DeinterleaveChroma_C(const uint8_t* src, uint8_t* planeA, uint8_t* planeB, int n, int rows,
                               int srcStride) {
  for (int y = 0; y < rows; ++y) {
    const uint8_t* s = src + static_cast<intptr_t>(y) * srcStride;
    uint8_t* a = planeA + static_cast<intptr_t>(y) * n;
    uint8_t* b = planeB + static_cast<intptr_t>(y) * n;
    for (int k = 0; k < n; ++k) {
      a[k] = s[2 * k];
      b[k] = s[2 * k + 1];
    }
  }
}

void AvcDsp_PrefetchTarget_C(const uint8_t*, const uint8_t*, int32_t) {}

void AvcDsp_PrefetchReference_C(const uint8_t*, const uint8_t*, int32_t) {}

void AvcDsp_PrefetchLuma4Rows_C(const uint8_t*, int32_t) {}

void AvcDsp_PrefetchChroma2Rows_C(const uint8_t*, int32_t) {}
