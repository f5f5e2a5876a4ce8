/*
 * The media information record of a probed file: what a file holds, as the
 * media probe of the container library fills it and Gorvel's exported
 * GRV_GetSourceMediaInfor hands it to callers (gorvel.h includes this header).
 * Pointer-free records of fixed layout; C and C++.
 */
#ifndef STUDIO_FORMATS_MEDIA_INFO_H
#define STUDIO_FORMATS_MEDIA_INFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the media probe. They are Gorvel's result codes of the same
 * names (gorvel.h lists every GRV_ code); 0 is success. */
#define GRV_OK 0
#define GRV_ERR_ARGUMENT 2  /* null record or path, path over 1024 bytes, missing output */
#define GRV_ERR_NO_MEMORY 4 /* out of memory */
#define GRV_ERR_FILE 5      /* cannot open or read, not the expected container, no frame */
#define GRV_ERR_FAILED 7    /* probe failed, MP4 without key frames, unsupported codec */

/* Container types in GRV_MEDIA_INFOR.container. */
#define GRV_CONTAINER_OWN 1      /* the own block stream, with or without its media header */
#define GRV_CONTAINER_MPEG2_PS 2 /* MPEG-2 program stream */
#define GRV_CONTAINER_MPEG2_TS 3 /* MPEG-2 transport stream */
#define GRV_CONTAINER_MP4 5
#define GRV_CONTAINER_AVI 7
#define GRV_CONTAINER_JPEG 8     /* a JPEG picture */
#define GRV_CONTAINER_MP3 9
#define GRV_CONTAINER_ASF 11

/* The first video stream's reserved1 of an MP4 file that ends before the
 * samples its index lists (a clip cut by a full card or a copy stopped half
 * way): its duration and frame count (and the sound's duration) count only
 * the samples that lie wholly inside the file. 0 otherwise. */
#define GRV_VIDEO_CUT_SHORT 1

/* One video stream of GRV_MEDIA_INFOR (28 bytes). */
typedef struct GRV_VIDEO_STREAM_INFOR {
  uint32_t codec;     /* 0x100 H.264, 2 MPEG-2, 3 MPEG-4 Visual, 4 MJPEG, 5 HEVC, ...; 0 unknown */
  uint16_t width;     /* pixels; 0 when the container does not tell */
  uint16_t height;
  float frameRate;    /* frames per second, rounded to a nominal rate; 30 when the container
                         gives no duration */
  uint16_t reserved1; /* GRV_VIDEO_CUT_SHORT or 0 */
  uint16_t rotation;  /* how far the decoded picture is turned clockwise for display: 0, 90, 180 or
                         270 (MP4 track header matrix; 0 otherwise). width and height are the
                         decoded picture's: a turn of 90 or 270 shows height x width */
  uint32_t duration;  /* ms; 0 when the container does not tell (only MP4 does) */
  uint32_t frames;    /* frame count; 0 when the container does not tell */
  uint32_t keyFrames; /* key-frame count: MP4 files, first entry only; otherwise not written */
} GRV_VIDEO_STREAM_INFOR;

/* One audio stream of GRV_MEDIA_INFOR (28 bytes). */
typedef struct GRV_AUDIO_STREAM_INFOR {
  uint32_t codec;         /* 0x2000 MPEG audio, 0x2001 AAC, 0x1000 PCM, 0x7110/0x7111 G.711, ... */
  uint16_t channels;
  uint16_t bitsPerSample;
  uint32_t sampleRate;    /* Hz */
  uint32_t bitRate;       /* in the container's unit: MP3 kbit/s, AVI bytes/s, ASF and MPEG-2
                             streams bit/s, MP4 0 */
  uint16_t present;       /* written 1 */
  uint16_t reserved1;     /* written 0 */
  uint32_t duration;      /* ms; 0 when the container does not tell (MP4 and MP3 do) */
  uint32_t reserved2;     /* not written */
} GRV_AUDIO_STREAM_INFOR;

/* Media information of a file (536 bytes, no pointers). Clear it before it
 * is filled: fields marked "not written" keep what the caller put there, and
 * so do the entries beyond the stream counts. */
typedef struct GRV_MEDIA_INFOR {
  uint32_t container;     /* GRV_CONTAINER_x */
  uint32_t reserved1;     /* not written */
  uint32_t videoCount;    /* 0 or 1 */
  uint32_t audioCount;    /* 0 or 1 */
  uint32_t privateCount;  /* written 0 */
  uint32_t reserved2;     /* not written */
  GRV_VIDEO_STREAM_INFOR video[8];
  GRV_AUDIO_STREAM_INFOR audio[8];
  uint8_t privateStreams[8][8]; /* not written */
} GRV_MEDIA_INFOR;

#ifdef __cplusplus
}
#define STUDIO_FORMATS_LAYOUT_CHECK(what, text) static_assert(what, text)
#else
#define STUDIO_FORMATS_LAYOUT_CHECK(what, text) _Static_assert(what, text)
#endif

STUDIO_FORMATS_LAYOUT_CHECK(sizeof(GRV_VIDEO_STREAM_INFOR) == 28 && sizeof(GRV_AUDIO_STREAM_INFOR) == 28,
                            "stream entries are 28-byte records");
STUDIO_FORMATS_LAYOUT_CHECK(offsetof(GRV_VIDEO_STREAM_INFOR, frameRate) == 8 &&
                                offsetof(GRV_VIDEO_STREAM_INFOR, rotation) == 14 &&
                                offsetof(GRV_VIDEO_STREAM_INFOR, duration) == 16 &&
                                offsetof(GRV_VIDEO_STREAM_INFOR, keyFrames) == 24,
                            "GRV_VIDEO_STREAM_INFOR layout");
STUDIO_FORMATS_LAYOUT_CHECK(offsetof(GRV_AUDIO_STREAM_INFOR, sampleRate) == 8 &&
                                offsetof(GRV_AUDIO_STREAM_INFOR, present) == 16 &&
                                offsetof(GRV_AUDIO_STREAM_INFOR, duration) == 20,
                            "GRV_AUDIO_STREAM_INFOR layout");
STUDIO_FORMATS_LAYOUT_CHECK(sizeof(GRV_MEDIA_INFOR) == 536, "GRV_MEDIA_INFOR is a 536-byte record");
STUDIO_FORMATS_LAYOUT_CHECK(offsetof(GRV_MEDIA_INFOR, videoCount) == 8 && offsetof(GRV_MEDIA_INFOR, video) == 24 &&
                                offsetof(GRV_MEDIA_INFOR, audio) == 248 &&
                                offsetof(GRV_MEDIA_INFOR, privateStreams) == 472,
                            "GRV_MEDIA_INFOR layout");

#undef STUDIO_FORMATS_LAYOUT_CHECK

#endif /* STUDIO_FORMATS_MEDIA_INFO_H */
