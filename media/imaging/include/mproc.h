/*
 * Media processing: per-frame picture and sound work of the editing engine.
 *
 * Pictures are 4:2:0 planar (luma, then two chroma planes of half width and
 * half height, rows packed). Where colours are written, a picture's
 * chromaOrder says which chroma plane comes first (MPROC_CR_FIRST, the
 * default, or MPROC_CB_FIRST). Sound is interleaved signed 16-bit
 * PCM in host byte order.
 *
 * Every operation takes a handle made by MPROC_Create first and returns a
 * 32-bit result code (MPROC_ codes below): success is MPROC_OK, which is 0;
 * every failure is negative (top bit set). The operations after MPROC_Destroy
 * answer MPROC_ERR_HANDLE for a null handle; MPROC_ResultText names any
 * code. A handle serves one thread at a time; handles share nothing. Records passed in belong to the
 * caller and are read or written only during the call. The handle keeps its
 * buffers, font and audio processors between calls and grows buffers as
 * needed; they are freed by MPROC_Destroy.
 */
#ifndef KESTRIN_MPROC_H
#define KESTRIN_MPROC_H

#include <stdint.h>

#include "media_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes (fixed numbers). */
enum {
  MPROC_OK = 0,                              /* success */
  MPROC_ERR_MEMORY = (int32_t)0x80000001,    /* memory cannot be allocated */
  MPROC_ERR_HANDLE = (int32_t)0x80000002,    /* the handle is null */
  MPROC_ERR_ARGUMENT = (int32_t)0x80000003,  /* null pointer, bad record, value out of range */
  MPROC_ERR_FONT = (int32_t)0x80000005,      /* the font file cannot be loaded or sized */
  MPROC_ERR_SIZE = (int32_t)0x80000006,      /* a dimension below 1, or a region larger than its picture */
  MPROC_ERR_PROCESSOR = (int32_t)0x80000007  /* an audio processor refused its format or failed */
};

/* A static English text for a result code, never null; "unknown result code"
 * for a value that is none of the codes above. */
const char* MPROC_ResultText(int32_t code);

typedef struct MPROC_CONTEXT MPROC_CONTEXT;

/* A picture owned by the caller. data holds width x height luma bytes, then
 * two chroma planes of (width/2) x (height/2); size is the bytes available. */
typedef struct MPROC_PICTURE {
  uint8_t* data;
  int32_t size;
  int32_t width;   /* even, not negative */
  int32_t height;  /* even, not negative */
  int32_t boxX;    /* crop origin or placement */
  int32_t boxY;
  int32_t boxWidth;  /* crop size or wanted size */
  int32_t boxHeight;
  uint32_t chromaOrder; /* MPROC_CR_FIRST (0) or MPROC_CB_FIRST; read where colours are written */
} MPROC_PICTURE;

/* Chroma plane orders of a picture. */
#define MPROC_CR_FIRST 0u /* luma, Cr (V), Cb (U) */
#define MPROC_CB_FIRST 1u /* luma, Cb (U), Cr (V) */

/* A block of PCM owned by the caller. */
typedef struct MPROC_AUDIO {
  uint8_t* data;
  int32_t length;      /* bytes */
  int32_t sampleRate;  /* per channel */
  int32_t channels;    /* 1 or 2 */
  int32_t bitsPerSample; /* 16 */
  uint32_t reserved;
} MPROC_AUDIO;

/* One subtitle text. y is the top of the line; the baseline lies fontSize
 * rows below it. colour: red, green, blue, opacity from the lowest byte. */
typedef struct MPROC_TEXT_ITEM {
  const uint16_t* text; /* UTF-16, NUL-terminated */
  const char* fontPath; /* at most 259 bytes */
  int32_t x;
  int32_t y;
  int32_t fontSize;     /* pixels */
  uint32_t colour;
  uint32_t fontFace;    /* the face of a font collection file (0 for a file of one face) */
  uint32_t reserved[2];
} MPROC_TEXT_ITEM;

#define MPROC_MAX_ITEMS 19

typedef struct MPROC_TEXT_LIST {
  int32_t count; /* 1 .. MPROC_MAX_ITEMS */
  MPROC_TEXT_ITEM items[20];
} MPROC_TEXT_LIST;

typedef struct MPROC_PICTURE_LIST {
  int32_t count; /* 1 .. MPROC_MAX_ITEMS; boxX, boxY of each item place it */
  MPROC_PICTURE items[20];
} MPROC_PICTURE_LIST;

/* Makes an empty handle into *out. MPROC_ERR_MEMORY (nothing stored) when the
 * object cannot be allocated, MPROC_ERR_ARGUMENT for a null out. */
MEDIA_API int32_t MPROC_Create(MPROC_CONTEXT** out);
/* Frees the handle and all it holds; a null handle is ignored. Returns MPROC_OK. */
MEDIA_API int32_t MPROC_Destroy(MPROC_CONTEXT* handle);

/* ---- pictures --------------------------------------------------------- */

/* Resizes the picture in place to boxWidth x boxHeight (even) with a
 * triangle filter; data must have room for the new picture (checked against
 * size). On success (MPROC_OK) width, height and size describe the new
 * picture. MPROC_ERR_ARGUMENT (bad picture, no room), MPROC_ERR_SIZE (a
 * dimension below 1, or the scaler refuses the sizes), MPROC_ERR_MEMORY. */
MEDIA_API int32_t MPROC_ScalePicture(MPROC_CONTEXT* handle, MPROC_PICTURE* picture);
/* Cuts the centred region of aspect 1 (4:3) or 2 (16:9) in place; both sides
 * of the cut are even. MPROC_OK, also when the picture already has that
 * shape (it is then unchanged); MPROC_ERR_ARGUMENT (bad picture or aspect),
 * MPROC_ERR_SIZE, MPROC_ERR_MEMORY. */
MEDIA_API int32_t MPROC_CropToAspect(MPROC_CONTEXT* handle, int32_t aspect, MPROC_PICTURE* picture);
/* Copies source's box (boxX, boxY, boxWidth, boxHeight) into target's data
 * and resizes it there to target's boxWidth x boxHeight unless it already has
 * that size. target's data must hold the box and the result. When the resize
 * fails, target's data holds the unscaled box and its fields are unchanged.
 * MPROC_OK; MPROC_ERR_ARGUMENT (bad picture, box outside source, no room),
 * MPROC_ERR_SIZE (a box side below 1), MPROC_ERR_MEMORY. */
MEDIA_API int32_t MPROC_CropScale(MPROC_CONTEXT* handle, MPROC_PICTURE* source, MPROC_PICTURE* target);

/* ---- overlay and tint ------------------------------------------------- */

/* Converts a colour to Y, Cb, Cr (each 0 .. 255). */
void MPROC_RgbToYuv(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* cb, uint8_t* cr);
/* Copies 1..19 pictures opaquely into picture at their (boxX, boxY); parts
 * outside the picture are left out. MPROC_OK; stops at the first bad item
 * with MPROC_ERR_ARGUMENT, the items before it staying drawn. */
MEDIA_API int32_t MPROC_OverlayPictures(MPROC_CONTEXT* handle, const MPROC_PICTURE_LIST* list,
                                        MPROC_PICTURE* picture);
/* Blends top over picture from the top-left corner with opacity (low byte;
 * 0 invisible, 255 opaque). MPROC_OK or MPROC_ERR_ARGUMENT. */
MEDIA_API int32_t MPROC_BlendPicture(MPROC_CONTEXT* handle, uint32_t opacity, MPROC_PICTURE* top,
                                     MPROC_PICTURE* picture);
/* Blends the whole picture toward the colour rgb[0..2] with opacity (low
 * byte); 255 fills it. MPROC_OK or MPROC_ERR_ARGUMENT. */
MEDIA_API int32_t MPROC_TintPicture(MPROC_CONTEXT* handle, uint32_t opacity, const uint8_t* rgb,
                                    MPROC_PICTURE* picture);

/* ---- text ------------------------------------------------------------- */

/* Loads face 0 of the font file at pixel size; kept while path and size stay
 * the same. MPROC_OK; MPROC_ERR_ARGUMENT (null path, size below 1, path too
 * long), MPROC_ERR_FONT (no font is then loaded). */
int32_t MPROC_SetFont(MPROC_CONTEXT* handle, const char* path, int32_t size);
/* Width and height in pixels that item's text takes (text, fontPath,
 * fontFace and fontSize are read). MPROC_OK; MPROC_ERR_ARGUMENT, or MPROC_SetFont's codes. */
MEDIA_API int32_t MPROC_GetTextSize(MPROC_CONTEXT* handle, const MPROC_TEXT_ITEM* item, int32_t* width,
                                    int32_t* height);
/* Draws 1..19 texts into picture. A text is cut at the first glyph that would
 * cross the right or bottom edge. The first failing item ends the call with
 * its code (MPROC_ERR_ARGUMENT, MPROC_ERR_FONT), the items before it staying
 * drawn. MPROC_OK when every item is drawn. */
MEDIA_API int32_t MPROC_DrawText(MPROC_CONTEXT* handle, const MPROC_TEXT_LIST* list, MPROC_PICTURE* picture);

/* ---- sound ------------------------------------------------------------ */

/* Makes the block mono at sampleRate (not above its rate; channels must be
 * 1), in place. Stereo is mixed down: (left + right) / 2; a block at
 * sampleRate is then done. A block at a higher rate goes through the
 * converter, which keeps its history between calls of the same format (the
 * same block size too); while it gathers input a call may return MPROC_OK
 * with an empty block (length, channels and sampleRate 0).
 * MPROC_ERR_ARGUMENT (bad block or format), MPROC_ERR_MEMORY,
 * MPROC_ERR_PROCESSOR (the converter refused the format or failed). */
MEDIA_API int32_t MPROC_ConvertAudio(MPROC_CONTEXT* handle, int32_t channels, int32_t sampleRate,
                                     MPROC_AUDIO* audio);
/* Applies volume (low byte, 128 unchanged) to a mono block of 128 .. 1152
 * samples in place; the gain moves by 3 % per 128 samples and never drives a
 * block's peak past full scale. MPROC_OK; MPROC_ERR_ARGUMENT (bad block),
 * MPROC_ERR_MEMORY, MPROC_ERR_PROCESSOR. */
MEDIA_API int32_t MPROC_AdjustVolume(MPROC_CONTEXT* handle, uint32_t volume, MPROC_AUDIO* audio);
/* Mixes first into second (mono blocks of equal length, 80 .. 4096 samples);
 * first is unchanged. MPROC_OK; MPROC_ERR_ARGUMENT (bad block),
 * MPROC_ERR_PROCESSOR (lengths differ or out of range, or the mixer failed),
 * MPROC_ERR_MEMORY. */
MEDIA_API int32_t MPROC_MixAudio(MPROC_CONTEXT* handle, MPROC_AUDIO* first, MPROC_AUDIO* second);

#ifdef __cplusplus
}
#endif

#endif
