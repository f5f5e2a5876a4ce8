/*
 * Gorvel: the demux-and-decode library.
 *
 * A caller creates a handle for one kind of session, hands it a GRV_INPUT_PARAM
 * naming a file, a time range and a frame callback, and receives decoded
 * pictures (planar 4:2:0) and sound (interleaved 16-bit PCM) through the
 * callback. A handle can also probe a file for its media information.
 *
 * Every function may be called from any thread. Calls on one handle are
 * serialised by that handle's own lock, held for the whole call; calls on
 * different handles are independent.
 */
#ifndef GORVEL_H
#define GORVEL_H

#include <stdint.h>

#include "formats/media_info.h"

#if defined(__GNUC__)
#define GRV_API __attribute__((visibility("default")))
#else
#define GRV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of every GRV_ call that returns one. GRV_OK (0) is success;
 * every other value is a failure. The codes the media probe shares with the
 * container library are defined in formats/media_info.h:
 *   GRV_OK            0  success
 *   GRV_ERR_ARGUMENT  2  null record or path, path over GRV_MAX_PATH bytes, missing output
 *   GRV_ERR_NO_MEMORY 4  out of memory in the decode path
 *   GRV_ERR_FILE      5  cannot open or read, not the expected container, no frame
 *   GRV_ERR_FAILED    7  probe failed, MP4 without key frames, unsupported codec
 * and the others here. GRV_ResultText names each of them. */
#define GRV_ERR_NO_SESSION 3 /* the handle has no session for this call: a GRV_SESSION_PROBE
                                handle, or a session kind this build does not support */
#define GRV_ERR_RESOURCE 6   /* allocation, thread, decoder or reader creation failed */
#define GRV_ERR_HANDLE 8     /* unknown handle */
#define GRV_ERR_DECODER 9    /* decoder failure */

/* Session kinds of GRV_CreateHandle; this build has all four. A kind a build
 * does not support still gets a handle, without a session: its
 * GRV_InputParam, GRV_Pause and GRV_Stop answer GRV_ERR_NO_SESSION, the
 * "not supported" code. */
enum {
  GRV_SESSION_VIDEO_FILE = 1, /* MP4 video file; decodes on a worker thread */
  GRV_SESSION_MP3_FILE = 2,   /* MP3 file; decodes inside GRV_InputParam */
  GRV_SESSION_PICTURE = 3,    /* JPEG picture, still or as a pan/zoom clip */
  GRV_SESSION_PROBE = 4       /* no session: only GRV_GetSourceMediaInfor */
};

/* Longest path GRV_InputParam accepts, in bytes without the terminator. */
#define GRV_MAX_PATH 1024

/* Frame kinds in GRV_FRAME_INFOR.kind. */
#define GRV_FRAME_YUV420 3
#define GRV_FRAME_PCM16 101

/* Picture types in GRV_FRAME_INFOR.frameType. */
#define GRV_PICTURE_I 0x1001
#define GRV_PICTURE_P 0x1003
#define GRV_PICTURE_B 0x1008

/* Describes one delivered frame; valid only during the callback. */
typedef struct GRV_FRAME_INFOR {
  uint32_t kind;       /* GRV_FRAME_YUV420 or GRV_FRAME_PCM16 */
  uint32_t time;       /* picture: presentation time, ms; sound: time of the source frame, ms */
  uint32_t last;       /* 1 on the last frame of the range */
  uint16_t width;      /* picture width, or channel count */
  uint16_t height;     /* picture height, or bits per sample (16) */
  union {
    float frameRate;     /* pictures (0 for a picture session) */
    uint32_t sampleRate; /* sound, Hz */
  } rate;
  uint32_t frameType;  /* GRV_PICTURE_x (1 for a picture session); sound: bit rate in bit/s */
  uint32_t interlaced; /* 1 when the source picture is interlaced */
} GRV_FRAME_INFOR;

/*
 * Receives one frame. *data points to the frame's bytes in a buffer the
 * library owns and reuses for the next frame; *length is their count (a
 * picture is width x height x 3 / 2 bytes: Y, then U, then V, no row padding).
 * Copy what you keep before returning. The result is ignored.
 * A video-file session ends each run with one more call: info null, *data
 * null, *length 0.
 * The callback runs on a library worker or decoder thread (video file,
 * picture clip) or on the thread inside GRV_InputParam (MP3, still picture).
 * It must not call GRV_ functions on its own handle from a worker thread.
 */
typedef int (*GRV_FrameCallback)(GRV_FRAME_INFOR* info, void** data, int* length, void* user);

/* What to decode; copied by GRV_InputParam (path only needs to live for the call). */
typedef struct GRV_INPUT_PARAM {
  const char* path;           /* NUL-terminated UTF-8 path, at most GRV_MAX_PATH bytes */
  uint32_t start;             /* start of the range, ms */
  uint32_t end;               /* end of the range, ms */
  GRV_FrameCallback callback; /* may be null: frames are decoded and dropped */
  void* user;                 /* passed back to the callback */
  uint16_t audio;             /* non-zero: also deliver the sound of a video file */
  uint16_t keyFramesOnly;     /* non-zero: only I pictures, at least 600 ms apart */
  uint32_t motion;            /* picture session: 0 still picture, 1..5 pan/zoom clip */
} GRV_INPUT_PARAM;

/* GRV_MEDIA_INFOR, its stream records and the GRV_CONTAINER_x codes are
 * defined in formats/media_info.h (included above). */

/* Returns the library version, 0x01000001. */
GRV_API uint32_t GRV_GetVersion(void);

/* Creates a handle for a session of the given kind (GRV_SESSION_x). Returns
 * null for an unknown kind or when 1000 handles are alive. Release it with
 * GRV_DestroyHandle. */
GRV_API void* GRV_CreateHandle(int type);

/* Opens the file of param (first call, or first after GRV_Stop) and starts
 * decoding. Returns GRV_OK; GRV_ERR_HANDLE for an unknown handle,
 * GRV_ERR_NO_SESSION for a handle without a session, GRV_ERR_ARGUMENT for a
 * null record or a null or too long path; otherwise the session's failure
 * (GRV_ERR_FILE, GRV_ERR_FAILED, GRV_ERR_RESOURCE, GRV_ERR_NO_MEMORY or
 * GRV_ERR_DECODER). */
GRV_API int GRV_InputParam(void* handle, const GRV_INPUT_PARAM* param);

/* Non-zero pauses a running session, 0 resumes it. Returns GRV_OK,
 * GRV_ERR_NO_SESSION or GRV_ERR_HANDLE. */
GRV_API int GRV_Pause(void* handle, int flag);

/* Ends the session's work, waits for its worker and releases what it opened;
 * a later GRV_InputParam opens the file again. Returns GRV_OK,
 * GRV_ERR_NO_SESSION or GRV_ERR_HANDLE. */
GRV_API int GRV_Stop(void* handle);

/* Probes path and fills *out; for an MP4 file also counts the key frames of
 * its video track. Returns GRV_OK; GRV_ERR_ARGUMENT for a null path or
 * output; GRV_ERR_NO_SESSION when the handle has no probe; GRV_ERR_FAILED
 * when the file cannot be read or is of no known container, or is an MP4 file
 * without a video track or key frames; GRV_ERR_HANDLE for an unknown handle.
 * Clear *out before the call (see GRV_MEDIA_INFOR); it is left untouched on
 * failure. */
GRV_API int GRV_GetSourceMediaInfor(void* handle, const char* path, GRV_MEDIA_INFOR* out);

/* A static English text for a result code (GRV_OK, GRV_ERR_x), never null;
 * "unknown result code" for any other value. */
GRV_API const char* GRV_ResultText(int code);

/* Stops the session (its worker ends at the next frame), then releases the
 * handle. A null or unknown handle is ignored. */
GRV_API void GRV_DestroyHandle(void* handle);

#ifdef __cplusplus
}
#endif

#endif /* GORVEL_H */
