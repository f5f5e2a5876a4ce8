/*
 * The SVAC video decoder: I and P slices, frame and field pictures, two
 * spatial layers, regions of interest, variable-length and arithmetic entropy
 * coding, one access unit per call, delivered as a planar 4:2:0 picture.
 *
 * Life of a decoder: SVACDEC_GetStreamInfo on a sequence parameter set (to
 * learn the size), SVACDEC_GetMemSize, the caller allocates one block of that
 * size, SVACDEC_Create lays the decoder out inside it, then SVACDEC_Decode
 * once per access unit. There is no destroy call; the decoder keeps no
 * threads and allocates nothing. The caller frees the block. One decoder is
 * used by one thread at a time; decoders share nothing but the kernel table.
 *
 * Success is SVACDEC_OK, which is 1; failures are the negative codes below.
 * The decoder prints its messages to standard output.
 */
#ifndef MEDIA_SVAC_SVACDEC_H
#define MEDIA_SVAC_SVACDEC_H

#include <stdint.h>

#include "media_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SVACDEC_OK 1
#define SVACDEC_E_ARGUMENT ((int32_t)0x80000001u)    /* a missing (null) argument */
#define SVACDEC_E_MEMORY ((int32_t)0x80000002u)      /* missing or too small block, missing or misaligned plane */
#define SVACDEC_E_SIZE ((int32_t)0x80000003u)        /* a width or height out of range */
#define SVACDEC_E_LAYER ((int32_t)0x80000004u)       /* an enhancement-layer slice while the stream is not scalable */
#define SVACDEC_E_STREAM ((int32_t)0x80000005u)      /* stream error, incomplete picture, or no IDR met yet */
#define SVACDEC_E_UNSUPPORTED ((int32_t)0x80000006u) /* nothing decodable, or a coding table this decoder lacks */

/* Largest luma width or height (of the enhancement layer when scalable). */
#define SVACDEC_MAX_DIMENSION 4096

typedef struct SVACDEC_PARAM {
  uint8_t* memory;   /* the caller's block (Create only; GetMemSize ignores it) */
  uint32_t size;     /* out of GetMemSize: bytes needed; in to Create: bytes in the block */
  int32_t width;     /* luma width of the largest picture (the enhancement layer when scalable) */
  int32_t height;    /* luma height of the largest picture, both fields together */
  int32_t* scalable; /* nonzero word: the stream has two spatial layers (null: not scalable) */
} SVACDEC_PARAM;

typedef struct SVACDEC_IO {
  uint8_t* plane[3][3];  /* slot 0: Y, Cb, Cr, each non-null and 16-byte aligned; slots 1 and 2 unused */
  int32_t widthOut;      /* written: width of the picture written */
  int32_t heightOut;     /* written: height of the picture written */
  uint8_t* data;         /* the access unit: NAL units, each behind a start code; the decoder
                            removes the units' emulation-prevention bytes in place */
  int32_t length;        /* bytes at data */
  int32_t* fieldFlag;    /* written: 1 when the picture holds two fields one above the other */
  int32_t reserved[7];   /* not used */
  int32_t interleaved;   /* nonzero: Cb and Cr interleaved (Cb first) into plane[0][1] only */
} SVACDEC_IO;

typedef struct SVACDEC_SEQ_INFO {
  int32_t frameOnly; /* 1: the sequence has no field pictures */
  int32_t frameRate; /* time_scale / num_units_in_tick, truncated; 0 without timing */
  int32_t scalable;  /* 1: two spatial layers */
} SVACDEC_SEQ_INFO;

typedef struct SVACDEC_STREAM_INFO {
  int32_t width;               /* out: luma width (doubled when scalable) */
  int32_t height;              /* out: luma height (doubled when scalable) */
  SVACDEC_SEQ_INFO* sequence;  /* in: the caller's record that receives the sequence facts */
} SVACDEC_STREAM_INFO;

/* Filled by the surveillance extension unit; fields the stream does not
 * supply keep what the caller stored. */
typedef struct SVACDEC_SURVEILLANCE_INFO {
  int32_t entryCount;      /* entries of the extension of kind 1 (0 to 15) */
  int32_t entry[4][16];    /* byte j of entry i at entry[j][i] */
  int32_t year, month, day;
  int32_t hour, minute, second, fraction;
} SVACDEC_SURVEILLANCE_INFO;

/* The decoder: it lives in the caller's block (SVACDEC_Create). */
typedef struct SvacDecContext SvacDecContext;

/* Writes the bytes a block needs for param's size and layers to param->size;
 * SVACDEC_OK, SVACDEC_E_ARGUMENT (null param), SVACDEC_E_SIZE (a width or
 * height not in 1..SVACDEC_MAX_DIMENSION) or SVACDEC_E_MEMORY (too large). */
MEDIA_API int32_t SVACDEC_GetMemSize(SVACDEC_PARAM* param);
/* Lays a decoder out in param->memory (param->size bytes, cleared first) and
 * sets *handle to it (null on failure). The block stays the caller's. */
MEDIA_API int32_t SVACDEC_Create(SVACDEC_PARAM* param, SvacDecContext** handle);
/* Decodes one access unit into io's slot 0 planes (io->data is rewritten in
 * place, see SVACDEC_IO).
 * SVACDEC_OK with a complete picture; SVACDEC_E_STREAM with a picture written
 * that is damaged or incomplete, or with nothing written before an IDR unit;
 * SVACDEC_E_LAYER, SVACDEC_E_UNSUPPORTED with nothing written. */
MEDIA_API int32_t SVACDEC_Decode(SvacDecContext* handle, SVACDEC_IO* io, SVACDEC_SURVEILLANCE_INFO* info);
/* Reads the size and sequence facts from a sequence parameter set's payload
 * (data: the first byte after the NAL unit header, length bytes, only read).
 * SVACDEC_OK, 0 when the set carries HRD parameters (size already stored),
 * SVACDEC_E_MEMORY (null data), SVACDEC_E_ARGUMENT (null info or record),
 * SVACDEC_E_SIZE (the set ends before its size fields). */
MEDIA_API int32_t SVACDEC_GetStreamInfo(const uint8_t* data, int32_t length, SVACDEC_STREAM_INFO* info);

#ifdef __cplusplus
}
#endif

#endif /* MEDIA_SVAC_SVACDEC_H */
