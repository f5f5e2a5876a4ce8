/*
 * Elementary-stream header parsers: what kind of picture one compressed video
 * frame holds (I, P or B) and, when the frame carries a sequence-level header,
 * the picture size, whether the stream is field-coded and its frame rate.
 *
 * The parsers are stateless and never write into the frame's bytes; any number
 * of threads may call them at once. Bit readers stay inside the given bytes
 * (bits past the end read as zero and make a header that needs them fail).
 */
#ifndef MEDIA_ESPARSE_ES_PARSE_H
#define MEDIA_ESPARSE_ES_PARSE_H

#include <stdint.h>

#include "media_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Video codec types understood by ESParse_GetFrameInfo. */
#define ES_CODEC_VTR264 1    /* the older H.264 format: a little-endian u16 frame code first */
#define ES_CODEC_MPEG2 2     /* MPEG-2 video */
#define ES_CODEC_MPEG4 3     /* MPEG-4 Part 2 video */
#define ES_CODEC_MJPEG 4     /* MJPEG: every frame is an I picture */
#define ES_CODEC_HEVC 5      /* H.265 byte stream */
#define ES_CODEC_SVAC 6      /* SVAC byte stream */
#define ES_CODEC_H264 0x100  /* H.264 byte stream (Annex B) */

/* Picture types. */
#define ES_FRAME_I 0x1001
#define ES_FRAME_P 0x1003
#define ES_FRAME_B 0x1008

/* Results. Success is ES_OK, which is 0; the failures are negative. */
#define ES_OK 0
#define ES_ERR_NOT_FOUND ((int32_t)0x80000004) /* unknown codec, or no usable picture header */
#define ES_ERR_DATA ((int32_t)0x80000008)      /* null data or output, empty, too short, wrong start */

/* What a frame says about itself. The parser writes only the fields it finds;
 * every other field keeps the caller's value (callers clear it first). */
typedef struct ES_FRAME_INFO {
  uint16_t width;      /* pixels; written when a sequence-level header was parsed */
  uint16_t height;     /* pixels; same condition */
  uint16_t frameType;  /* ES_FRAME_I, ES_FRAME_P or ES_FRAME_B */
  uint16_t interlaced; /* 1 when the sequence header says the stream is field-coded */
  uint8_t reserved;    /* written 0 with an H.264 sequence parameter set */
  float frameRate;     /* frames per second, where the sequence header gives timing */
} ES_FRAME_INFO;

/*
 * Looks into one frame of the given codec type and fills *out as described
 * above. Returns ES_OK, ES_ERR_DATA or ES_ERR_NOT_FOUND. The bytes are only
 * read, during the call; out belongs to the caller.
 *
 * Sizes: H.264 reports whole macroblocks (frame cropping is not applied; a
 * 1080-line stream reports 1088, field-coded streams the frame height), H.265
 * the coded luma size (the conformance window is not applied), MPEG-2 and
 * MPEG-4 the sizes their sequence headers state.
 */
MEDIA_API int32_t ESParse_GetFrameInfo(uint32_t codec, const uint8_t* data, uint32_t length, ES_FRAME_INFO* out);

/*
 * The size of the pictures as a decoder shows them: for H.264 the size of
 * the first sequence parameter set in the data less its frame cropping (a
 * 1080-line stream gives 1080), for the other codecs the size that
 * ESParse_GetFrameInfo reports. ES_OK with *width and *height written, or
 * ES_ERR_DATA, ES_ERR_NOT_FOUND (no sequence-level header in the data).
 */
MEDIA_API int32_t ESParse_GetShownSize(uint32_t codec, const uint8_t* data, uint32_t length, uint16_t* width,
                                       uint16_t* height);

/* One VOP of an MPEG-4 Part 2 frame, as ESParse_Mpeg4Vops finds it. */
typedef struct ES_MPEG4_VOP {
  uint32_t offset;    /* of the VOP's start code in the frame */
  uint16_t frameType; /* ES_FRAME_I, ES_FRAME_B, or ES_FRAME_P (also for a sprite VOP) */
  uint16_t coded;     /* 0 for a VOP that codes nothing: the picture before it stands */
} ES_MPEG4_VOP;

/*
 * The VOPs of one MPEG-4 Part 2 frame, in order: the first capacity of them
 * into vops, and how many the frame holds into *count. A frame of a packed
 * stream holds a reference VOP with the B-VOP shown before it, or a
 * placeholder VOP that codes nothing. How long a VOP header's time field is
 * comes from the stream's video object layer header: the frame's own, else
 * the one in layer (the headers in front of the stream's first VOP; may be
 * null). A VOP cut off before its coded flag ends the list. ES_OK;
 * ES_ERR_DATA for null data, count or vops (with a capacity), or empty data;
 * ES_ERR_NOT_FOUND when there is no usable layer header or no VOP.
 */
MEDIA_API int32_t ESParse_Mpeg4Vops(const uint8_t* layer, uint32_t layerLength, const uint8_t* data, uint32_t length,
                                    ES_MPEG4_VOP* vops, uint32_t capacity, uint32_t* count);

/* What the picture order count of H.264 pictures depends on, kept by the
 * caller from one picture of a stream to the next (zeroed before the first). */
typedef struct ES_H264_ORDER {
  uint8_t spsSeen;
  uint8_t pocType;         /* pic_order_cnt_type of the last sequence parameter set */
  uint8_t frameMbsOnly;
  uint8_t log2MaxFrameNum;
  uint8_t log2MaxPocLsb;
  int32_t prevPocMsb;      /* of the last reference picture */
  int32_t prevPocLsb;
} ES_H264_ORDER;

/*
 * The picture order count (ITU-T H.264 clause 8.2.1.1; of the top field or
 * frame) of one H.264 picture in decoding order, from its first slice header,
 * and in *idr whether it is an IDR picture. A sequence parameter set in the
 * data is taken into *state first. ES_OK, or ES_ERR_NOT_FOUND when the data
 * holds no slice, no sequence parameter set was seen yet, or the stream's
 * pic_order_cnt_type is not 0 (type 2 shows pictures in decoding order;
 * type 1 is not read). Memory management operation 5 is not followed.
 */
int32_t ESParse_H264PictureOrder(const uint8_t* data, uint32_t length, ES_H264_ORDER* state, int32_t* poc,
                                 int32_t* idr);

/* A static English text for a result code (ES_OK, ES_ERR_x), never null;
 * "unknown result code" for any other value. */
const char* ESParse_ResultText(int32_t code);

#ifdef __cplusplus
}
#endif

#endif /* MEDIA_ESPARSE_ES_PARSE_H */
