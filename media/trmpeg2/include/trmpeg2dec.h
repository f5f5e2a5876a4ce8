/*
 * Tansoq's MPEG-2 video decoder: 4:2:0 elementary streams (I, P and B
 * pictures, frame and field pictures) into planar 4:2:0 pictures, one coded
 * picture per call, in decoding order.
 *
 * Life of a decoder: TrMpeg2Dec_GetMemSize with the picture size, the caller
 * allocates one block of that size, TrMpeg2Dec_Create lays the decoder out
 * inside it (the context at the block's first 64-byte boundary), then
 * TrMpeg2Dec_Decode once per coded picture (or field). There is no close
 * call: the decoder holds nothing outside the block, and creating again over
 * the same block is the one way to reset it.
 *
 * Pictures leave in decoding order: each I, P or B frame picture in the call
 * that decodes it; a frame of two field pictures in the call that decodes its
 * second field (the call with the first field gives none). The caller puts
 * them into display order.
 *
 * The slice, macroblock and block layers, the variable-length codes and the
 * kernel table are shared with the media layer's other MPEG-2 decoder
 * (media/mpeg2).
 *
 * Threads: one decoder is used by one thread at a time.
 *
 * Success is TRMPEG2DEC_OK (1); failures are the codes below.
 */
#ifndef MEDIA_TRMPEG2DEC_H
#define MEDIA_TRMPEG2DEC_H

#include <stdint.h>

#include "media_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TRMPEG2DEC_OK 1
#define TRMPEG2DEC_E_ARGUMENT ((int32_t)0x80000001)    /* Decode: null handle or io record */
#define TRMPEG2DEC_E_MEMORY ((int32_t)0x80000002)      /* null record, block, handle pointer or data; block too
                                                          small; an output plane null or not 16-byte aligned */
#define TRMPEG2DEC_E_SIZE ((int32_t)0x80000003)        /* Create: width outside 0..4096 or height outside 0..2048 */
#define TRMPEG2DEC_E_STREAM ((int32_t)0x80000005)      /* damaged or foreign data, another picture size, a
                                                          missing reference, or no picture in this call */
#define TRMPEG2DEC_E_UNSUPPORTED ((int32_t)0x80000006) /* chroma other than 4:2:0, scalable extensions */

#define TRMPEG2DEC_MAX_WIDTH 4096
#define TRMPEG2DEC_MAX_HEIGHT 2048

typedef struct TrMpeg2DecParam {
  void* memory;        /* the caller's block (Create), any alignment */
  uint32_t memorySize; /* GetMemSize writes the required size; Create reads the block's size */
  int32_t width;       /* luma width, 0..4096 */
  int32_t height;      /* luma height, 0..2048 */
} TrMpeg2DecParam;

typedef struct TrMpeg2DecIo {
  uint8_t* plane[3][3]; /* set 0: Y, Cb, Cr destinations, 16-byte aligned, rows packed (Y at width, chroma at
                           width / 2); sets 1 and 2 are neither read nor written */
  int32_t widthOut;     /* out: the created width */
  int32_t heightOut;    /* out: the created height */
  const uint8_t* data;  /* the elementary-stream bytes of this call */
  int32_t length;
} TrMpeg2DecIo;

/* The decoder: it lives in the caller's block. */
typedef struct TrMpeg2DecContext TrMpeg2DecContext;

/* Writes the block size for param's width and height into memorySize and
 * returns TRMPEG2DEC_OK (TRMPEG2DEC_E_MEMORY for a null param). Sizes outside
 * the limits count as the nearest limit. Any thread. */
MEDIA_API int32_t TrMpeg2Dec_GetMemSize(TrMpeg2DecParam* param);
/* Clears param->memory (memorySize bytes) and lays a decoder out in it;
 * *handle receives the decoder, which lives in the caller's block until the
 * caller frees it. Returns TRMPEG2DEC_OK, TRMPEG2DEC_E_MEMORY for a missing
 * pointer or a block below TrMpeg2Dec_GetMemSize's size, TRMPEG2DEC_E_SIZE
 * for a size outside the limits. param is not kept. */
MEDIA_API int32_t TrMpeg2Dec_Create(TrMpeg2DecParam* param, TrMpeg2DecContext** handle);
/* Decodes the headers and at most one picture of io->data (read during the
 * call only) and writes the picture into plane set 0 (the caller's):
 * TRMPEG2DEC_OK when a picture was written, TRMPEG2DEC_E_STREAM when the call
 * gives none (headers only, a first field, a damaged picture, a P or B
 * picture whose references were never decoded), the other codes for refused
 * arguments and streams. One thread at a time per handle. */
MEDIA_API int32_t TrMpeg2Dec_Decode(TrMpeg2DecContext* handle, TrMpeg2DecIo* io);

#ifdef __cplusplus
}
#endif

#endif /* MEDIA_TRMPEG2DEC_H */
