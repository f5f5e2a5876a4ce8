/*
 * The deinterlacer: turns an interlaced planar 4:2:0 picture, given as its two
 * fields, into a progressive picture of the same size.
 *
 * Life of a deinterlacer: DEINTERLACE_GetMemSize with the picture size, the
 * caller allocates one block of that size (64-byte alignment is best),
 * DEINTERLACE_Create lays the deinterlacer out inside it, then
 * DEINTERLACE_Process once per picture. There is no destroy call: the
 * deinterlacer lives in the caller's block and ends when the caller frees it.
 * A new picture size needs a new Create. No threads, no allocation.
 *
 * Modes:
 *   0  motion adaptive: the previous picture's bottom field, kept in the block,
 *      decides per sample how much vertical detail is restored. Until a mode-0
 *      picture has filled that store (the first picture after Create, or the
 *      first mode-0 picture after mode-1 ones), the luma is filtered like
 *      mode 1. The chroma is the top field's, each line doubled.
 *   1  intra field: every picture on its own; the chroma fields are woven.
 *
 * Threads: one deinterlacer is used by one thread at a time.
 *
 * Processor tiers: a deinterlacer picks its kernels when it is created, from
 * the common processor probe and tier mask (StudioCpu_Features). Every kernel
 * set gives the same bytes.
 *
 * Success is DEINTERLACE_OK, which is 1 (not 0).
 */
#ifndef MEDIA_DEINTERLACE_H
#define MEDIA_DEINTERLACE_H

#include <stdint.h>

#include "media_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DEINTERLACE_OK 1
#define DEINTERLACE_E_ARGUMENT ((int32_t)0x80000001u) /* a missing record, handle, block or plane */
#define DEINTERLACE_E_SIZE ((int32_t)0x80000002u)     /* Create: picture size refused, or block too small */
#define DEINTERLACE_E_PARAMETER ((int32_t)0x80000003u) /* size too large for a block; pitch or strength refused */
#define DEINTERLACE_E_MODE ((int32_t)0x80000004u)     /* Process: a mode other than 0 or 1 */

/* Accepted picture sizes: width at least 704 and a multiple of 16, height at
 * least 480 and even, and a memory size that fits in 32 bits. */
#define DEINTERLACE_MIN_WIDTH 704
#define DEINTERLACE_MIN_HEIGHT 480

typedef struct DEINTERLACE_PARAM {
  uint32_t width;
  uint32_t height;
  void* memory;  /* Create: the caller's block */
  uint32_t size; /* GetMemSize writes it; Create refuses a block smaller than it */
} DEINTERLACE_PARAM;

/* One picture. The top field is frame lines 0, 2, 4, ... and the bottom field
 * lines 1, 3, 5, ...; each field pointer is the field's first line. C1 and C2
 * are the two chroma planes in either order. The fields may be interleaved in
 * one frame (field pitches 2 x width and width, bottom fields one frame line
 * in) or stored one after the other (pitches width and width / 2). */
typedef struct DEINTERLACE_IO {
  const uint8_t* topY;
  const uint8_t* topC1;
  const uint8_t* topC2;
  const uint8_t* bottomY;
  const uint8_t* bottomC1;
  const uint8_t* bottomC2;
  uint8_t* dstY;
  uint8_t* dstC1;
  uint8_t* dstC2;
  int32_t fieldPitch;       /* luma: bytes from a field line to the next line of that field; at most 2 x width */
  int32_t chromaFieldPitch; /* the same for the chroma fields */
  int32_t dstStride;        /* luma output stride */
  int32_t dstChromaStride;  /* chroma output stride */
  int32_t mode;             /* 0 or 1 */
  int32_t strength;         /* mode 0: 2 to 6; higher keeps more detail where things move */
} DEINTERLACE_IO;

typedef struct DeinterlaceContext DeinterlaceContext;

/* size = (height / 2) x width x 2 + 1068. DEINTERLACE_E_ARGUMENT for a null
 * param; DEINTERLACE_E_PARAMETER when the size does not fit in 32 bits. */
MEDIA_API int32_t DEINTERLACE_GetMemSize(DEINTERLACE_PARAM* param);

/* DEINTERLACE_E_ARGUMENT when param, handle or the block is null;
 * DEINTERLACE_E_SIZE for a refused picture size (see above) or a block
 * smaller than GetMemSize asks. The block is not cleared. */
MEDIA_API int32_t DEINTERLACE_Create(const DEINTERLACE_PARAM* param, DeinterlaceContext** handle);

/* DEINTERLACE_E_ARGUMENT when handle, io or any plane is null;
 * DEINTERLACE_E_PARAMETER when the field pitch exceeds 2 x width or a mode-0
 * strength lies outside 2..6; DEINTERLACE_E_MODE for another mode. A refused
 * call writes no picture data and keeps the stored field. */
MEDIA_API int32_t DEINTERLACE_Process(DeinterlaceContext* handle, const DEINTERLACE_IO* io);

#ifdef __cplusplus
}
#endif

#endif /* MEDIA_DEINTERLACE_H */
