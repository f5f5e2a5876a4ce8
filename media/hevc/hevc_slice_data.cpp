// The slice data seam. Until slice data decoding (the coding tree, entropy
// decoding, prediction, residuals and loop filters) is built, a picture holds
// mid-grey samples: every slice segment counts as covering the picture from
// its address to the end, so pictures are set up, referenced and leave in
// output order exactly as they will once their samples are decoded.
#include <cstring>

#include "hevc/hevc_decoder.h"

void HevcSlice_PreparePicture(HevcContext* ctx, HevcPicture* pic) {
  const int32_t bitDepth = ctx->sps->bitDepth;
  const int32_t b = ctx->highBitDepth ? 2 : 1;
  const uint16_t grey = static_cast<uint16_t>(1 << (bitDepth - 1));
  for (int plane = 0; plane < 3; ++plane) {
    const int32_t rows = plane == 0 ? ctx->h8 : ctx->h8 / 2;
    uint8_t* p = pic->planes.plane[plane];
    const size_t bytes = static_cast<size_t>(pic->planes.stride[plane]) * rows;
    if (b == 1) {
      memset(p, grey, bytes);
    } else {
      for (size_t i = 0; i + 1 < bytes; i += 2) {
        p[i] = static_cast<uint8_t>(grey & 0xFF);
        p[i + 1] = static_cast<uint8_t>(grey >> 8);
      }
    }
  }
}

int32_t HevcSlice_DecodeData(HevcContext* ctx, const uint8_t* data, int64_t sizeBits) {
  (void)data;
  (void)sizeBits;
  const int32_t address = ctx->sh.segmentAddress;
  ctx->ctbSliceAddr[address] = ctx->sh.sliceAddrRs;
  return ctx->sps->picSizeCtbs;
}
