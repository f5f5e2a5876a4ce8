// Internal functions shared by the MPEG-4 decoder's sources.
#ifndef MEDIA_MPEG4_INTERNAL_H
#define MEDIA_MPEG4_INTERNAL_H

#include "media_result.h"
#include "mpeg4/mpeg4_context.h"
#include "mpeg4_dec.h"

int Mpeg4_BitLength(uint32_t v);
media::Result Mpeg4_ParseVisualObject(Mpeg4BitReader* br);
// *coded receives vop_coded.
media::Result Mpeg4_ParseVopHeader(Mpeg4DecContext* ctx, Mpeg4BitReader* br, int* coded);
int Mpeg4_ReadVideoPacketHeader(Mpeg4DecContext* ctx, Mpeg4BitReader* br);
// Decodes the macroblocks of the VOP whose header was just read into the
// current store: media::kOk, or media::kErrStream for a damaged VOP.
int32_t Mpeg4_DecodeVop(Mpeg4DecContext* ctx, Mpeg4BitReader* br);

// MPEG4DEC_Decode with the media layer's results: kOk when the unit was
// decoded (io->picture tells whether a picture left), kNoPicture when it held
// no VOP (nor the end of the sequence), an error otherwise.
media::Result Mpeg4_Decode(Mpeg4DecContext* ctx, MPEG4DEC_IO* io);
// The code of the C interface that stands for a result: the one place the
// two are mapped.
int32_t Mpeg4_ExportedCode(media::Result result);

#endif  // MEDIA_MPEG4_INTERNAL_H
