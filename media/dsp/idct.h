// The 8x8 inverse DCTs of the media layer and their block reconstruction
// kernels.
//
// Two integer transforms serve the MPEG video decoders:
// - the Chen-Wang factorisation with 11-bit fixed-point constants (rows, then
//   columns, with a shortcut for rows and columns whose AC values are all 0),
//   the portable transform of MPEG-2 and MPEG-4;
// - the row/column fixed-point form of the vector tiers: a row pass of 32-bit
//   multiply-adds with per-row constant groups and rounders (shifted right by
//   11, saturated to 16 bits), then a column pass in saturating 16-bit
//   arithmetic with the high halves of the products. Its plain C++ form and
//   its MMX and SSE2 members give the same bytes on any input.
// A decoder picks the members that give the bytes it must reproduce and keeps
// them in its own kernel table; nothing here is process-wide state.
//
// Block-list kernels: (blocks, dst, pitch, count). blocks holds count
// consecutive blocks of 64 signed 16-bit coefficients in raster order
// (8 x row + column); block b goes to the 8 x 8 samples at dst[b], rows
// pitch[b] bytes apart. put stores the residual clipped to 0..255, add adds it
// to what dst holds and clips the sum to 0..255, and the mid-grey put stores
// each output plus 128 clipped to 0..255 (the bytes an add onto samples of 128
// gives: intra blocks whose samples sit around mid-grey); all clear every
// block they transform, and count 0 writes nothing.
#ifndef MEDIA_DSP_IDCT_H
#define MEDIA_DSP_IDCT_H

#include <cstddef>
#include <cstdint>

namespace media {

// Chen-Wang transform of one block in place: the results are residual
// samples in -256..255. Products that no valid stream makes overflow 32 bits
// are formed at full width and then clipped like any other.
void MpegIdct8x8(int16_t* block);
// The row/column form in place (results saturated to 16 bits, not clipped).
void MpegIdctRowColumn8x8(int16_t* block);

using IdctBlocksFn = void (*)(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count);

void IdctPutBlocksChenWang(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count);
void IdctAddBlocksChenWang(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count);
void IdctPutMidGreyBlocksChenWang(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count);
void IdctAddBlocksRowColumn(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count);
void IdctPutMidGreyBlocksRowColumn(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count);
// The SSE2 members of the row/column form; null where the compiler has no
// SSE2 (callers then keep the plain form).
extern const IdctBlocksFn kIdctPutBlocksRowColumnSse2;
extern const IdctBlocksFn kIdctAddBlocksRowColumnSse2;
// The SSE2 mid-grey put; null without SSE2.
extern const IdctBlocksFn kIdctPutMidGreyBlocksRowColumnSse2;
// The MMX members of the row/column form's add and mid-grey put (the same
// bytes; they leave the MMX state empty).
void IdctAddBlocksRowColumnMmx(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count);
void IdctPutMidGreyBlocksRowColumnMmx(int16_t* blocks, uint8_t* const* dst, const ptrdiff_t* pitch, int count);

}  // namespace media

#endif  // MEDIA_DSP_IDCT_H
