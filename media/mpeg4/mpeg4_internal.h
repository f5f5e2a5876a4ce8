// Internal functions shared by the MPEG-4 decoder's sources.
#ifndef MEDIA_MPEG4_INTERNAL_H
#define MEDIA_MPEG4_INTERNAL_H

#include "mpeg4/mpeg4_context.h"
#include "mpeg4_dec.h"

int Mpeg4_BitLength(uint32_t v);
int32_t Mpeg4_ParseVisualObject(Mpeg4BitReader* br);
// *coded receives vop_coded.
int32_t Mpeg4_ParseVopHeader(Mpeg4DecContext* ctx, Mpeg4BitReader* br, int* coded);
int Mpeg4_ReadVideoPacketHeader(Mpeg4DecContext* ctx, Mpeg4BitReader* br);
// Decodes the macroblocks of the VOP whose header was just read into the
// current store.
int32_t Mpeg4_DecodeVop(Mpeg4DecContext* ctx, Mpeg4BitReader* br);

#endif  // MEDIA_MPEG4_INTERNAL_H
