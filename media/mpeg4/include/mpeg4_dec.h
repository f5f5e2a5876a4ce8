/*
 * The MPEG-4 visual decoder (rectangular video object layers: I-, P- and
 * B-VOPs, H.263 and MPEG quantisation with custom matrices, video packets,
 * four motion vectors, half- and quarter-sample motion compensation, field
 * DCT), one access unit per call, delivered as a planar 4:2:0 picture.
 *
 * Life of a decoder: MPEG4DEC_GetStreamInfo on the stream's configuration (or
 * first access unit), MPEG4DEC_GetMemSize, the caller allocates one block of
 * that size, MPEG4DEC_Create lays the decoder out inside it, optionally
 * MPEG4DEC_EnableUserData, then MPEG4DEC_Decode once per access unit and
 * MPEG4DEC_Flush at the end of the stream. There is no destroy call; the
 * decoder keeps no threads and allocates nothing.
 *
 * Pictures leave in display order. A layer that may hold B-VOPs (its header
 * does not declare low delay) keeps each decoded reference picture back until
 * the next reference arrives, so the first call gives no picture and
 * MPEG4DEC_Flush returns the last one; B-VOPs leave at once. A unit that
 * holds two VOPs (a packed reference and B-VOP) gives one picture; the other
 * leaves with the next call (usually the placeholder VOP that follows). A
 * unit holding the end-of-sequence code gives the picture held back.
 *
 * Success is MPEG4DEC_OK, which is 1; failures are the negative codes below.
 */
#ifndef MEDIA_MPEG4_DEC_H
#define MEDIA_MPEG4_DEC_H

#include <stdint.h>

#include "media_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MPEG4DEC_OK 1
#define MPEG4DEC_E_ARGUMENT ((int32_t)0x80000001u)    /* a missing argument */
#define MPEG4DEC_E_MEMORY ((int32_t)0x80000002u)      /* missing or too small block, missing plane */
#define MPEG4DEC_E_SIZE ((int32_t)0x80000003u)        /* unsupported size, or too little input */
#define MPEG4DEC_E_STREAM ((int32_t)0x80000005u)      /* damaged stream or nothing to decode */
#define MPEG4DEC_E_UNSUPPORTED ((int32_t)0x80000006u) /* a coding tool this decoder does not handle */

/* Largest width or height a decoder is made for. */
#define MPEG4DEC_MAX_DIMENSION 4096

typedef struct MPEG4DEC_PARAM {
  uint8_t* memory; /* the caller's block (Create only) */
  int32_t size;    /* out of GetMemSize: bytes needed; in to Create: bytes in the block */
  int32_t width;   /* picture width as coded in the layer header */
  int32_t height;  /* picture height */
} MPEG4DEC_PARAM;

typedef struct MPEG4DEC_IO {
  uint8_t* plane[3][3];  /* slot 0: Y, Cb, Cr planes that receive a picture; slots 1 and 2 unused */
  int32_t widthOut;      /* written: the width rounded up to a multiple of 16 */
  int32_t heightOut;     /* written: the height rounded up to a multiple of 16 */
  const uint8_t* data;   /* the access unit (one or more start-code units) */
  int32_t length;        /* bytes in the access unit */
  int32_t picture;       /* written: 1 when a picture was written to slot 0, else 0 */
  int32_t vopType;       /* written with a picture: 0 I, 1 P, 2 B */
  int64_t vopTime;       /* written with a picture: its time in units of 1 / timeResolution s */
  int32_t timeResolution;/* written with a picture: the layer's time resolution */
} MPEG4DEC_IO;

typedef struct MPEG4DEC_STREAM_INFO {
  int32_t width;       /* out */
  int32_t height;      /* out */
  int32_t* interlace;  /* in: receives the layer's interlaced flag (may be null) */
} MPEG4DEC_STREAM_INFO;

/* The decoder: it lives in the caller's block (MPEG4DEC_Create). */
typedef struct Mpeg4DecContext Mpeg4DecContext;

/* Reads the first layer header in data: size and interlaced flag. */
MEDIA_API int32_t MPEG4DEC_GetStreamInfo(const uint8_t* data, int32_t length, MPEG4DEC_STREAM_INFO* info);
/* Bytes of the block for param->width x param->height (written to param->size). */
MEDIA_API int32_t MPEG4DEC_GetMemSize(MPEG4DEC_PARAM* param);
/* Lays a decoder out in param->memory; *handle is its address inside the block. */
MEDIA_API int32_t MPEG4DEC_Create(MPEG4DEC_PARAM* param, Mpeg4DecContext** handle);
/* Switches the gathering of the private picture data block on (1) or off (0). */
MEDIA_API int32_t MPEG4DEC_EnableUserData(Mpeg4DecContext* handle, int32_t enable);
/* Decodes one access unit; io->picture tells whether slot 0 received a picture
 * (a call that gives none, a failing one included, may still have written
 * slot 0). */
MEDIA_API int32_t MPEG4DEC_Decode(Mpeg4DecContext* handle, MPEG4DEC_IO* io);
/* At the end of the stream: writes a picture still held back, if any
 * (io->picture tells); call until it gives none. */
MEDIA_API int32_t MPEG4DEC_Flush(Mpeg4DecContext* handle, MPEG4DEC_IO* io);
/* Points *data at the private picture data block (the 4-byte tag "RIZE", a
 * 16-bit little-endian payload length, the payload), gathered from the low
 * bits of the chroma DC levels of the intra macroblocks of I-VOPs, and returns
 * its length, payload + 6, once the whole block has been gathered; else 0. */
MEDIA_API int32_t MPEG4DEC_GetUserData(Mpeg4DecContext* handle, const uint8_t** data);

#ifdef __cplusplus
}
#endif

#endif /* MEDIA_MPEG4_DEC_H */
