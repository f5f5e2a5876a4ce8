/*
 * The MPEG-2 video decoder: 4:2:0 elementary streams (I, P and B pictures,
 * frame and field pictures, every prediction mode) into planar 4:2:0 pictures
 * of 8-bit samples.
 *
 * Life of a decoder: MPEG2DEC_GetMemSize with the picture size, the caller
 * allocates one block of that size (64-byte aligned is best), MPEG2DEC_Create
 * lays the decoder out inside it, then MPEG2DEC_Decode once per access unit
 * and MPEG2DEC_Flush at the end of the stream or before a jump to another
 * place in it. There is no destroy call: the decoder lives in the caller's
 * block and ends when the caller frees it. It keeps no threads and allocates
 * nothing.
 *
 * Pictures leave in display order: a B picture in the call that decodes it,
 * an I or P picture in the call that completes the next I or P picture, or in
 * MPEG2DEC_Flush. The first field of a field pair gives no picture; the call
 * that completes the second field gives the frame (both fields interleaved).
 *
 * Threads: one decoder is used by one thread at a time; separate decoders
 * share only read-only tables and the kernel table, which every Create fills
 * with the same entries.
 *
 * Success is MPEG2DEC_OK, which is 1; failures are the negative codes below.
 * MPEG2DEC_E_STREAM stands both for a damaged stream and for a call that
 * gives no picture; C++ callers inside the tree that must tell the two apart
 * call media::Mpeg2Dec_Decode and media::Mpeg2Dec_Flush (below), whose
 * results keep them apart, or their view forms. The media library exports
 * the view forms, which the decode library's MPEG-2 wrapper calls (the
 * other decode calls serve the decoder's own tests and the benchmark tool,
 * which link it statically).
 */
#ifndef MEDIA_MPEG2DEC_H
#define MEDIA_MPEG2DEC_H

#include <stdint.h>

#include "media_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MPEG2DEC_OK 1
#define MPEG2DEC_E_ARGUMENT ((int32_t)0x80000001)    /* null handle or io record */
#define MPEG2DEC_E_MEMORY ((int32_t)0x80000002)      /* block, input or plane pointer unusable */
#define MPEG2DEC_E_SIZE ((int32_t)0x80000003)        /* picture size out of range */
#define MPEG2DEC_E_STREAM ((int32_t)0x80000005)      /* stream error, or no picture in this call */
#define MPEG2DEC_E_UNSUPPORTED ((int32_t)0x80000006) /* a stream feature this decoder refuses */

typedef struct MPEG2DEC_PARAM {
  uint8_t* memory;     /* the caller's block (Create) */
  int32_t memorySize;  /* written by GetMemSize; the block's size for Create */
  int32_t width;       /* 0..4096 */
  int32_t height;      /* 0..2048 */
} MPEG2DEC_PARAM;

typedef struct MPEG2DEC_IO {
  uint8_t* picture[3][3];  /* slot 0: Y, Cb, Cr destinations, 16-byte aligned; slots 1, 2 unused */
  int32_t width;           /* out: the creation width */
  int32_t height;          /* out: the creation height */
  const uint8_t* input;    /* the elementary-stream bytes of this call */
  int32_t inputLength;
} MPEG2DEC_IO;

/* The decoder: it lives in the caller's block (MPEG2DEC_Create). */
typedef struct Mpeg2DecContext Mpeg2DecContext;

/* Writes the block size for param's width and height into memorySize. */
MEDIA_API int32_t MPEG2DEC_GetMemSize(MPEG2DEC_PARAM* param);
/* Lays a decoder out in param->memory; *out receives the handle. */
MEDIA_API int32_t MPEG2DEC_Create(MPEG2DEC_PARAM* param, Mpeg2DecContext** out);
/* Decodes the access unit in io and writes the picture it gives, rows packed
 * (Y at width, Cb and Cr at width / 2), into slot 0. MPEG2DEC_OK when a
 * picture was written, MPEG2DEC_E_STREAM when none was. */
int32_t MPEG2DEC_Decode(Mpeg2DecContext* handle, MPEG2DEC_IO* io);
/* Writes the I or P picture still held for display order into slot 0
 * (MPEG2DEC_OK), or answers MPEG2DEC_E_STREAM when none is held. Forgets a
 * first field still waiting for its second. io->input is not read. */
int32_t MPEG2DEC_Flush(Mpeg2DecContext* handle, MPEG2DEC_IO* io);

#ifdef __cplusplus
}

#include "media_result.h"

namespace media {

/* MPEG2DEC_Decode and MPEG2DEC_Flush with the media layer's results:
 * kOk when a picture was written to slot 0, kNoPicture when the call was
 * handled and gives none (headers only, a first field, an I or P picture held
 * for display order, nothing held at the flush), kErrStream when the stream
 * is damaged and no picture was written, and the other errors for the
 * arguments and refused streams. */
Result Mpeg2Dec_Decode(Mpeg2DecContext* handle, MPEG2DEC_IO* io);
Result Mpeg2Dec_Flush(Mpeg2DecContext* handle, MPEG2DEC_IO* io);

/* The planes of a picture a call gives, rows stride[i] bytes apart: Y rows
 * of width samples, Cb and Cr rows of width / 2, height and height / 2
 * rows. */
struct Mpeg2DecView {
  const uint8_t* plane[3];
  int32_t stride[3];
};

/* Mpeg2Dec_Decode and Mpeg2Dec_Flush that give the picture without copying
 * it: on kOk *view points into the decoder's own picture buffers, which hold
 * it until the next call on the decoder. A picture whose buffer the same call
 * decodes another picture into (an access unit of more than one picture) is
 * copied into io's slot 0 first and *view points there. io is checked as for
 * the copying calls; on any other result *view is all null. The caller
 * reads the picture before its next call on the decoder and keeps no
 * pointer of the view past it. */
MEDIA_API Result Mpeg2Dec_DecodeView(Mpeg2DecContext* handle, MPEG2DEC_IO* io, Mpeg2DecView* view);
MEDIA_API Result Mpeg2Dec_FlushView(Mpeg2DecContext* handle, MPEG2DEC_IO* io, Mpeg2DecView* view);

}  // namespace media
#endif

#endif /* MEDIA_MPEG2DEC_H */
