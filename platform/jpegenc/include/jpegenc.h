/*
 * Picture to JPEG over libjpeg-turbo: the engine's snapshots and key-frame
 * thumbnails.
 */
#ifndef PLATFORM_JPEGENC_H
#define PLATFORM_JPEGENC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The one picture format taken: planar 4:2:0, width x height luma bytes, then
 * the U (Cb) plane, then the V (Cr) plane, each (width/2) x (height/2), rows
 * packed, studio range (luma 16-235, chroma 16-240); stored full range as
 * JFIF readers expect. */
#define JPEGENC_YUV420 3u

/* Encodes the picture as a baseline JFIF file of quality 95 with 4:2:0
 * sampling into out, which holds capacity bytes; *outLength receives the
 * file's length. Returns 1 on success; 0 for a bad argument (null pointer,
 * a format other than JPEGENC_YUV420, an odd or zero side, a length shorter
 * than the picture) or when the file does not fit in capacity. Nothing is
 * written past capacity; after a failure out may hold part of a file and
 * *outLength is 0. Any thread; calls share nothing. */
uint32_t Pemba_ConvertToJpeg(const uint8_t* picture, uint32_t length, uint16_t width, uint16_t height,
                             uint32_t format, uint8_t* out, uint32_t capacity, uint32_t* outLength);

#ifdef __cplusplus
}
#endif

#endif
