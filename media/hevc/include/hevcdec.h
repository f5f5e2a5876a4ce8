/* The H.265 decoder: a C interface over memory that the caller owns.
 *
 * Calling order: HEVCDEC_ParseSps / HEVCDEC_ParsePps (optional, any time, no
 * handle) -> HEVCDEC_GetMemSize -> the caller allocates every buffer of
 * non-zero size (any alignment; the decoder touches a picture's memory only
 * when a picture first needs it) -> HEVCDEC_Create -> HEVCDEC_SetOutputCallback
 * -> HEVCDEC_Decode once per access unit -> HEVCDEC_Drain at the end of the
 * stream (optionally HEVCDEC_Flush, HEVCDEC_Abort) -> HEVCDEC_Destroy.
 * HEVCDEC_GetMemSize and HEVCDEC_Create take the same HEVCDEC_PARAM values.
 *
 * Output: pictures leave in output order (picture order count within each
 * coded video sequence), as the stream's reorder and latency limits and the
 * fullness of the picture store let them go. Each picture that leaves is
 * copied into the planes of the access unit being handled at that moment (or,
 * when that record asks for a view, shown in place: see HEVCDEC_IO's view) and
 * reported through the callback with HEVCDEC_OK; an access unit with which no
 * picture leaves (the first ones of a reordered stream, an access unit of
 * parameter sets only, skipped leading pictures) is reported once with
 * HEVCDEC_NO_OUTPUT; a failed access unit once with HEVCDEC_ERR_DECODE. The
 * planes are valid only during the callback. HEVCDEC_Drain lets every held
 * picture leave, through the planes of the record it is given.
 *
 * Threads: HEVCDEC_Decode, HEVCDEC_Drain, HEVCDEC_Flush, HEVCDEC_Abort and
 * HEVCDEC_Destroy are called from one caller thread (HEVCDEC_Abort also from
 * inside the callback). With one thread (or thread_mode 1 and 2..4 threads)
 * the callback runs inside HEVCDEC_Decode on the caller's thread; with frame
 * workers it runs on a worker thread, one call at a time, in submission order.
 */
#ifndef MEDIA_HEVC_HEVCDEC_H
#define MEDIA_HEVC_HEVCDEC_H

#include <stdint.h>

#include "media_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The interface's fixed codes. Inside, the decoder follows the media layer's
 * results (0 success, negative errors) and maps them to these in one place. */
#define HEVCDEC_OK 1
#define HEVCDEC_REFUSED 2     /* HEVCDEC_Decode: aborting or destroyed, or the access unit failed */
#define HEVCDEC_NO_OUTPUT 3   /* callback: the access unit was handled; no picture leaves with it */
#define HEVCDEC_NONE 0        /* HEVCDEC_Create: a thread did not start; HEVCDEC_ParseSps: unsupported */
#define HEVCDEC_ERR_POINTER ((int32_t)0x80000001)
#define HEVCDEC_ERR_MEMORY ((int32_t)0x80000002)
#define HEVCDEC_ERR_RANGE ((int32_t)0x80000003)
#define HEVCDEC_ERR_DECODE ((int32_t)0x80000004) /* callback: the access unit failed; ParseSps: window */
#define HEVCDEC_ERR_BUDGET ((int32_t)0x80000009) /* the buffers would exceed the memory budget */
#define HEVCDEC_ERR_INVALID (-11)                /* HEVCDEC_ParsePps: a value out of range */

#define HEVCDEC_MAX_BUFFERS 50
/* The memory budget when memory_limit_mib is 0. */
#define HEVCDEC_DEFAULT_MEMORY_MIB 1024

typedef struct HEVCDEC_CODING_INFO {
  int32_t ref_pic_count;   /* pictures the stream keeps (HEVCDEC_SEQ_INFO); at most 32 */
  int32_t high_bit_depth;  /* 0: 8-bit samples; 1: 9 or 10 bits in 16-bit words */
  int32_t ctb_log2_size;   /* the smallest coding tree block accepted, log2; 3..6 */
} HEVCDEC_CODING_INFO;

/* Thirteen words in a fixed order: the reserved words are not read and keep
 * the places of the others. */
typedef struct HEVCDEC_PARAM {
  uint32_t memory_limit_mib;  /* the most the buffers may take together; 0: the default */
  int32_t reserved1;
  int32_t width;              /* luma samples */
  int32_t height;
  HEVCDEC_CODING_INFO* coding_info;
  void* reserved5;
  void* reserved6;
  void** buffers;             /* HEVCDEC_MAX_BUFFERS pointers (HEVCDEC_Create) */
  uint32_t* buffer_sizes;     /* HEVCDEC_MAX_BUFFERS sizes (written by HEVCDEC_GetMemSize) */
  int32_t reserved9;
  int32_t reserved10;
  int32_t thread_count;       /* 1..8 */
  int32_t thread_mode;        /* 0: frame workers; 1: wavefront rows (see the modes) */
} HEVCDEC_PARAM;

typedef struct HEVCDEC_SEQ_INFO {
  int32_t reserved0;
  int32_t reserved1;          /* cleared by HEVCDEC_ParsePps */
  int32_t ref_pic_count;      /* pictures a decoder must hold for the stream */
  int32_t high_bit_depth;
  int32_t ctb_log2_size;
  int32_t conf_left, conf_right, conf_top, conf_bottom;  /* luma samples */
} HEVCDEC_SEQ_INFO;

typedef struct HEVCDEC_STREAM_INFO {
  int32_t width;
  int32_t height;
  HEVCDEC_SEQ_INFO* seq;
} HEVCDEC_STREAM_INFO;

typedef struct HEVCDEC_IO {
  uint8_t* y;                 /* in: luma plane, 16-byte aligned */
  uint8_t* cb;                /* in: Cb plane (or interleaved Cb/Cr), 16-byte aligned */
  uint8_t* cr;                /* in: Cr plane, 16-byte aligned */
  int32_t out_poc;            /* out: picture order count of the picture that left */
  int32_t out_slice_type;     /* out: the slice type of its first slice: 0 B, 1 P, 2 I */
  int32_t out_bit_depth;      /* out: its bits per sample, 8 to 10 (more than 8: 16-bit words) */
  int32_t reserved[3];
  int32_t out_row_bytes;      /* out: bytes per luma row written */
  int32_t out_rows;           /* out: luma rows written */
  uint8_t* data;              /* in: the access unit, Annex B; rewritten in place */
  int32_t length;             /* in: its length in bytes */
  int32_t* tag;               /* in: the caller's word for this access unit; non-null */
  int32_t out_tag;            /* out: the tag word (its value) of the access unit the picture came from */
  int32_t reserved2[6];
  int32_t chroma_interleaved; /* in: nonzero: Cb and Cr interleaved into cb */
  /* in: nonzero: a picture that leaves through this record is not copied;
   * out_plane and out_stride point into the decoder's own picture, which
   * stays unchanged until the callback returns. y, cb, cr and
   * chroma_interleaved are then not read (they may be null). */
  int32_t view;
  /* out: where the picture that left is, rows out_stride bytes apart: Y
   * (out_rows rows of out_row_bytes), Cb and Cr (half as many rows of half
   * as many bytes). Valid only during the callback. When copied, the
   * caller's planes (with interleaved chroma, Cb/Cr in out_plane[1] and
   * out_plane[2] null). */
  const uint8_t* out_plane[3];
  int32_t out_stride[3];
} HEVCDEC_IO;

typedef struct HevcDecoder HevcDecoder;

/* result (HEVCDEC_OK, HEVCDEC_NO_OUTPUT or HEVCDEC_ERR_DECODE), the access
 * unit's record, the handle, the context index (0) and the user pointer. */
typedef int32_t (*HEVCDEC_OutputCallback)(int32_t result, HEVCDEC_IO* io, HevcDecoder* handle,
                                          int32_t context, void* user);

/* Sizes of the buffers. HEVCDEC_ERR_POINTER, HEVCDEC_ERR_RANGE (thread count,
 * mode, reference count, CTB size, or a picture size beyond the highest
 * level), HEVCDEC_ERR_MEMORY (one buffer over 1 GiB), HEVCDEC_ERR_BUDGET. */
MEDIA_API int32_t HEVCDEC_GetMemSize(HEVCDEC_PARAM* param);
/* Lays the decoder out and starts its threads; HEVCDEC_OK, HEVCDEC_NONE (a
 * thread did not start), or the codes of HEVCDEC_GetMemSize. */
MEDIA_API int32_t HEVCDEC_Create(HEVCDEC_PARAM* param, HevcDecoder** handle);
/* nal points at the two-byte header of a sequence (picture) parameter set
 * NAL unit; the bytes are rewritten in place. */
MEDIA_API int32_t HEVCDEC_ParseSps(uint8_t* nal, int32_t length, HEVCDEC_STREAM_INFO* info);
MEDIA_API int32_t HEVCDEC_ParsePps(uint8_t* nal, int32_t length, HEVCDEC_STREAM_INFO* info);
MEDIA_API int32_t HEVCDEC_SetOutputCallback(HevcDecoder* handle, HEVCDEC_OutputCallback callback, void* user);
/* HEVCDEC_OK; HEVCDEC_REFUSED when aborting or destroyed, or (on the caller's
 * thread) when the access unit failed. With frame workers it waits for a free
 * worker; no access unit is ever dropped. */
MEDIA_API int32_t HEVCDEC_Decode(HevcDecoder* handle, HEVCDEC_IO* io);
/* Waits until every submitted access unit is done. */
MEDIA_API int32_t HEVCDEC_Flush(HevcDecoder* handle);
/* Waits like HEVCDEC_Flush, then lets every held picture leave through io's
 * planes (one callback each, in output order). io->data is not read. */
MEDIA_API int32_t HEVCDEC_Drain(HevcDecoder* handle, HEVCDEC_IO* io);
MEDIA_API int32_t HEVCDEC_Abort(HevcDecoder* handle);
MEDIA_API int32_t HEVCDEC_Destroy(HevcDecoder* handle);

#ifdef __cplusplus
}
#endif

#endif
