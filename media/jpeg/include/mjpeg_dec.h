/*
 * The MJPEG decoder: one JPEG picture (baseline, extended sequential or
 * progressive Huffman coding, 8-bit samples, grey or Y/Cb/Cr in seven sampling
 * layouts) per call, delivered as a planar 4:2:0 picture. It decodes the
 * frames of MJPEG video and JPEG photos.
 *
 * Life of a decoder: MJPEGDEC_GetStreamInfo on the first picture,
 * MJPEGDEC_GetMemSize, the caller allocates one block of that size,
 * MJPEGDEC_Create lays the decoder out inside it, optionally
 * MJPEGDEC_EnableUserData, then MJPEGDEC_Decode once per picture. There is no
 * destroy call: the decoder lives in the caller's block and ends when the
 * caller frees it. The decoder keeps no threads and allocates nothing.
 * A caller decoding pictures one after another may keep its block and call
 * MJPEGDEC_Create in it again for the next picture (of any size and layout
 * the block is large enough for): Create writes only the decoder's context,
 * and a picture touches only the parts of the block it uses, so a kept block
 * costs no clearing pass and no fresh memory.
 *
 * Threads: one decoder is used by one thread at a time; separate decoders are
 * independent and share only read-only tables.
 *
 * Success is MJPEGDEC_OK, which is 1 (not 0): the interface fixes it. Failures
 * are the negative MJPEGDEC_E_x codes; MJPEGDEC_ResultText names each one.
 *
 * Processor tiers: a decoder picks its kernels when it is created, from the
 * common processor probe and tier mask (StudioCpu_Features: the environment
 * setting STUDIO_CPU_TIER or StudioCpu_SetMask). Every kernel set gives the
 * same bytes.
 */
#ifndef MEDIA_JPEG_MJPEG_DEC_H
#define MEDIA_JPEG_MJPEG_DEC_H

#include <stdint.h>

#include "media_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of every MJPEGDEC_ call (MJPEGDEC_GetUserData returns a length). */
#define MJPEGDEC_OK 1
#define MJPEGDEC_E_ARGUMENT ((int32_t)0x80000001u)    /* a missing argument, or length <= 0 */
#define MJPEGDEC_E_MEMORY ((int32_t)0x80000002u)      /* missing memory block, data or plane */
#define MJPEGDEC_E_SIZE ((int32_t)0x80000003u)        /* size or layout unsupported, or not the one created for */
#define MJPEGDEC_E_STREAM ((int32_t)0x80000005u)      /* damaged or incomplete picture */
#define MJPEGDEC_E_UNSUPPORTED ((int32_t)0x80000006u) /* a coding feature this decoder does not handle */

/* Sampling codes: the H and V factors of the first three components, a
 * nibble each from the top (H1 V1 H2 V2 H3 V3, then 8 zero bits), halved
 * while all H (then all V) are even. Only these are decoded. */
#define MJPEGDEC_SAMPLING_GREY 0x11000000u
#define MJPEGDEC_SAMPLING_444 0x11111100u
#define MJPEGDEC_SAMPLING_440 0x12111100u
#define MJPEGDEC_SAMPLING_422 0x21111100u
#define MJPEGDEC_SAMPLING_420 0x22111100u
#define MJPEGDEC_SAMPLING_420_CB12 0x22122100u /* Y 2x2, Cb 1x2, Cr 2x1 */
#define MJPEGDEC_SAMPLING_420_CB21 0x22211200u /* Y 2x2, Cb 2x1, Cr 1x2 */

/* Largest padded width or height a decoder is made for. */
#define MJPEGDEC_MAX_DIMENSION 16000

typedef struct MJPEGDEC_SAMPLING_INFO {
  uint32_t code;        /* MJPEGDEC_SAMPLING_x */
  uint32_t components;  /* components in the frame header (1, 3 or 4) */
  uint32_t progressive; /* 1 for a progressive (SOF2) picture, else 0 */
} MJPEGDEC_SAMPLING_INFO;

typedef struct MJPEGDEC_STREAM_INFO {
  uint32_t width;                   /* samples per line of the frame header */
  uint32_t height;                  /* lines of the frame header */
  MJPEGDEC_SAMPLING_INFO* sampling; /* caller's record, filled too */
} MJPEGDEC_STREAM_INFO;

typedef struct MJPEGDEC_PARAM {
  uint8_t* memory;                  /* the caller's block (MJPEGDEC_Create) */
  uint32_t size;                    /* written by MJPEGDEC_GetMemSize; the block's size for Create */
  int32_t width;                    /* picture width from the stream information */
  int32_t height;                   /* picture height from the stream information */
  MJPEGDEC_SAMPLING_INFO* sampling; /* as MJPEGDEC_GetStreamInfo filled it */
} MJPEGDEC_PARAM;

typedef struct MJPEGDEC_IO {
  uint8_t* plane[3];     /* Y, Cb, Cr output planes, rows packed at width and width / 2 */
  uint32_t reserved[6];  /* not read or written by the decoder */
  int32_t widthOut;      /* written: the created (scaled) width rounded down to even */
  int32_t heightOut;     /* written: the created (scaled) height rounded down to even */
  const uint8_t* data;   /* the picture from its SOI marker; never written */
  int32_t length;        /* its length in bytes */
} MJPEGDEC_IO;

/* Walks the markers of the picture at data up to its first frame header and
 * fills info (width, height) and *info->sampling. Returns MJPEGDEC_OK,
 * E_ARGUMENT (null info or sampling, length <= 0), E_MEMORY (null data),
 * E_STREAM (no frame header, or one that is damaged or that this decoder
 * cannot take: other sample precision, sampling or component count) or
 * E_UNSUPPORTED (lossless coding). Reads only the length bytes given. */
MEDIA_API int32_t MJPEGDEC_GetStreamInfo(const uint8_t* data, int32_t length, MJPEGDEC_STREAM_INFO* info);

/* Writes into param->size the bytes a decoder for param's width, height and
 * sampling needs. Returns MJPEGDEC_OK, E_ARGUMENT (null param or sampling),
 * E_SIZE (unknown sampling code, width or height <= 0) or E_UNSUPPORTED (the
 * padded width or height exceeds MJPEGDEC_MAX_DIMENSION). */
MEDIA_API int32_t MJPEGDEC_GetMemSize(MJPEGDEC_PARAM* param);

/* Lays a decoder out in param->memory (param->size bytes, at least what
 * MJPEGDEC_GetMemSize answered) and writes its handle, which stays valid
 * while the block lives. Returns MJPEGDEC_OK, E_ARGUMENT (null param,
 * sampling or handle), E_MEMORY (null or too small block), E_SIZE (width or
 * height <= 0) or E_UNSUPPORTED (unknown sampling code, padded size over the
 * limit). */
MEDIA_API int32_t MJPEGDEC_Create(MJPEGDEC_PARAM* param, void** handle);

/* Scaled decoding: a decoder made by MJPEGDEC_CreateScaled with shift s
 * (1, 2 or 3) delivers every picture at 1 / 2^s of its size, each 8x8 block
 * inverse transformed from its lowest frequencies straight to (8 >> s) x
 * (8 >> s) samples: a picture of W x H becomes ceil(W / 2^s) x
 * ceil(H / 2^s), of which widthOut x heightOut (each rounded down to even)
 * are written, packed at that width. Shift 0 is the whole picture. The
 * largest shift a sampling code takes is MJPEGDEC_ScaleLimit's answer: 3,
 * or 2 when a chroma component must be halved on the way to 4:2:0 (4:4:4,
 * 4:2:2, 4:4:0 and the mixed 4:2:0 layouts), whose 1/8 block would be half a
 * sample. */

/* The largest shift for a sampling code, or E_SIZE for an unknown code. */
MEDIA_API int32_t MJPEGDEC_ScaleLimit(uint32_t code);

/* MJPEGDEC_GetMemSize for a decoder made with the given shift. E_ARGUMENT
 * also for a shift outside 0..MJPEGDEC_ScaleLimit. */
MEDIA_API int32_t MJPEGDEC_GetMemSizeScaled(MJPEGDEC_PARAM* param, int32_t shift);

/* The decoder: it lives in the caller's block. The calls that take an
 * untyped handle take this one as it is. */
typedef struct MjpegDecContext* MJPEGDEC_HANDLE;

/* MJPEGDEC_Create for a decoder that delivers pictures at 1 / 2^shift of
 * their size; the block must hold what MJPEGDEC_GetMemSizeScaled answered
 * for that shift. E_ARGUMENT also for a shift outside
 * 0..MJPEGDEC_ScaleLimit. */
MEDIA_API int32_t MJPEGDEC_CreateScaled(MJPEGDEC_PARAM* param, int32_t shift, MJPEGDEC_HANDLE* handle);

/* Non-zero makes every later picture collect its private data block.
 * Returns MJPEGDEC_OK or E_ARGUMENT (null handle). */
MEDIA_API int32_t MJPEGDEC_EnableUserData(void* handle, int32_t on);

/* Decodes the picture io->data into io's planes and writes io->widthOut and
 * io->heightOut. The picture must have the sampling, coding mode and padded
 * size the decoder was created for. The input is only read. Returns
 * MJPEGDEC_OK, E_ARGUMENT (null handle, length <= 0), E_MEMORY (null data or
 * plane), E_SIZE (a picture of another size, sampling or coding mode),
 * E_STREAM (damaged or incomplete picture) or E_UNSUPPORTED. After a failure
 * the planes hold whatever was decoded before it. */
MEDIA_API int32_t MJPEGDEC_Decode(void* handle, MJPEGDEC_IO* io);

/* Points *data at the private data block of the last decoded picture (a
 * 4-byte tag, a 16-bit little-endian payload length, the payload) and returns
 * its length, payload + 6; 0 when extraction is off or the picture has no
 * complete block. The block lives in the decoder's memory until the next
 * MJPEGDEC_Decode. E_ARGUMENT for a null handle or data. */
MEDIA_API int32_t MJPEGDEC_GetUserData(void* handle, const uint8_t** data);

/* The four Huffman tables of T.81 Annex K (luminance DC, chrominance DC,
 * luminance AC, chrominance AC: the tables an MJPEG frame without tables of
 * its own is decoded with) as four DHT segments, markers included, into out
 * (at least MJPEGDEC_DEFAULT_DHT_BYTES); returns the bytes written. */
#define MJPEGDEC_DEFAULT_DHT_BYTES 432u
MEDIA_API uint32_t MJPEGDEC_WriteDefaultHuffmanTables(uint8_t* out);

/* The quantisation tables of T.81 Annex K (luminance into luma, chrominance
 * into chroma, 64 entries each in zigzag order) scaled to a quality of 1 to
 * 100 (clamped) by the common rule, which RTP's JPEG payload uses as well:
 * a scale of 5000 / quality percent below 50, else 200 - 2 x quality; each
 * value (value x scale + 50) / 100, kept in 1..255. */
MEDIA_API void MJPEGDEC_ScaledQuantTables(int32_t quality, uint8_t* luma, uint8_t* chroma);

/* A static English text for a result code (MJPEGDEC_OK, MJPEGDEC_E_x), never
 * null; "unknown result code" for any other value. */
const char* MjpegDec_ResultText(int32_t code);

#ifdef __cplusplus
}
#endif

#endif /* MEDIA_JPEG_MJPEG_DEC_H */
