/*
 * Gorvel: the demux-and-decode library.
 *
 * A caller creates a handle for one kind of session, hands it a GRV_INPUT_PARAM
 * naming a file, a time range and a frame callback, and receives decoded
 * pictures (planar 4:2:0, Y, V, U) and sound (interleaved 16-bit PCM) through
 * the callback. A handle can also probe a file for its media information.
 *
 * Every function may be called from any thread. Calls on one handle are
 * serialised by that handle's own lock, held for the whole call; calls on
 * different handles are independent.
 */
#ifndef GORVEL_H
#define GORVEL_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define GRV_API __attribute__((visibility("default")))
#else
#define GRV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A session handle made by GRV_CreateHandle; null stands for none. */
typedef struct GRV_Session* GRV_HANDLE;

/* The result of every GRV_ call that returns one: GRV_OK (0) is success, every
 * other value is one of the GRV_ERR_ failures below. GRV_ResultText names
 * each of them. */
typedef int GRV_RESULT;

#define GRV_OK 0
#define GRV_ERR_ARGUMENT 2   /* null record or path, path over GRV_MAX_PATH bytes, missing output */
#define GRV_ERR_NO_SESSION 3 /* the handle's session does not do this call */
#define GRV_ERR_NO_MEMORY 4  /* out of memory in the decode path */
#define GRV_ERR_FILE 5       /* cannot open or read, not the expected container, no frame */
#define GRV_ERR_RESOURCE 6   /* allocation, thread, decoder or reader creation failed */
#define GRV_ERR_FAILED 7     /* probe failed, MP4 without key frames, unsupported codec */
#define GRV_ERR_HANDLE 8     /* unknown handle */
#define GRV_ERR_DECODER 9    /* decoder failure */

/* Session kinds of GRV_CreateHandle. Every handle also probes files
 * (GRV_GetSourceMediaInfor); a caller that only probes makes a
 * GRV_SESSION_VIDEO_FILE handle, whose session costs nothing until
 * GRV_InputParam. Any other kind (0, 4, 5, ...) makes no handle. */
enum {
  GRV_SESSION_VIDEO_FILE = 1, /* MP4 video file; decodes on a worker thread */
  GRV_SESSION_MP3_FILE = 2,   /* MP3 file; decodes inside GRV_InputParam */
  GRV_SESSION_PICTURE = 3     /* JPEG picture, still or as a pan/zoom clip */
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
  uint16_t height;     /* picture height, or bits per sample (16). A picture has its shown
                          size: H.264 and H.265 pictures without the rows and columns their
                          stream crops off (right, top and bottom crops of H.264; a left
                          crop refuses the stream, see GRV_VIDEO_NOT_DECODED), each side an
                          even count */
  union {
    float frameRate;     /* pictures (0 for a picture session) */
    uint32_t sampleRate; /* sound, Hz */
  } rate;
  uint32_t frameType;  /* GRV_PICTURE_x (1 for a picture session); sound: bit rate in bit/s */
  uint32_t interlaced; /* 1 when the source picture is interlaced */
} GRV_FRAME_INFOR;

/*
 * Receives one frame. *data points to the frame's bytes in a buffer the
 * library owns and reuses for the next frame; *length is their count.
 * A picture is S = width x height x 3 / 2 bytes, planar 4:2:0 without row
 * padding, in YV12 order: the luma plane (width x height) at 0, then the Cr
 * (V) plane at S x 2 / 3, then the Cb (U) plane at S x 5 / 6, each chroma
 * plane (width / 2) x (height / 2).
 * Copy what you keep before returning. The result is ignored.
 * A video-file session ends each run with one more call: info null, *data
 * null, *length 0; GRV_GetRunResult then tells how the run ended.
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
  uint16_t audio;             /* non-zero: also deliver the sound of a video file. Delivered:
                                 AAC and MPEG audio of MP4 (and QuickTime), program and
                                 transport streams; MPEG audio, 16-bit PCM and G.711
                                 A-law/u-law (format tags 6 and 7) of AVI. Not delivered (the
                                 pictures still are): G.711 of MP4, program and transport
                                 streams, PCM of MP4 and QuickTime, G.722.1 and G.726 in any
                                 container, and any other sound coding. */
  uint16_t keyFramesOnly;     /* non-zero: only I pictures, the first one and then each at
                                 least 600 ms after the last one taken, each at the time it is
                                 shown in a run through every picture; no sound */
  uint32_t motion;            /* picture session: 0 still picture, 1..5 pan/zoom clip */
} GRV_INPUT_PARAM;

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
/* Or'd into the first video stream's reserved1 of a file whose video stream
 * the video file session does not decode, as the headers of its first video
 * frame (and the container's size) tell; GRV_InputParam refuses such a file
 * with GRV_ERR_FAILED. Those streams are:
 * - H.265 other than 4:2:0 of 8 to 10 bits, or with coding tree blocks
 *   other than 16 to 64 samples wide;
 * - MPEG-4 Visual other than 4:2:0 rectangular 8-bit video, or with data
 *   partitioning, global motion or sprites, overlapped block motion,
 *   complexity estimation, new prediction, reduced resolution or
 *   scalability, or wider or higher than 4096 (in its own header or the
 *   container's);
 * - MPEG-2 other than 4:2:0 (4:2:2, 4:4:4), or wider than 4096 or higher
 *   than 2048, and MPEG-1 video (a sequence header without the MPEG-2
 *   sequence extension), in program and transport streams as in MP4;
 * - SVAC wider or higher than 4096;
 * - H.264 of a profile the decoder does not know, other than 8-bit 4:2:0
 *   (High 10, High 4:2:2, High 4:4:4), lossless (transform bypass), with
 *   macroblock-adaptive frame and field coding, with a left crop, or of more
 *   reference pictures or a larger size than the decoder is made for;
 * - in an AVI file, a video stream whose bitmap header gives a size over
 *   65535. */
#define GRV_VIDEO_NOT_DECODED 2
/* Or'd into the first video stream's reserved1 of an MP4 (or QuickTime)
 * file whose sound track the video file session does not deliver (see
 * GRV_INPUT_PARAM.audio: 16-bit PCM, G.711, any other coding than AAC and
 * MPEG audio): its pictures play, its sound is not heard. The stream
 * counts do not change: such PCM is no audio stream of the record, G.711
 * is. */
#define GRV_VIDEO_SOUND_NOT_DELIVERED 4

/* One video stream of GRV_MEDIA_INFOR (28 bytes). */
typedef struct GRV_VIDEO_STREAM_INFOR {
  uint32_t codec;     /* 0x100 H.264, 2 MPEG-2, 3 MPEG-4 Visual, 4 MJPEG, 5 HEVC, ...; 0 unknown */
  uint16_t width;     /* pixels; 0 when the container does not tell */
  uint16_t height;
  float frameRate;    /* frames per second, measured from the frame count and duration and
                         reported as a nominal rate: a measured rate in (8,11] reads 10,
                         (11,13] 12, (13,17] 15, (17,22] 20, (22,27] 25 (so 23.976 and 24
                         read 25), (27,32] 30 (29.97 reads 30), (53,65] 60 (59.94 reads 60),
                         (110,130] 120, (230,250] 240; any other rate stays as measured. 30
                         when the container gives no duration. The pictures keep their own
                         time stamps: only this reported rate is rounded */
  uint16_t reserved1; /* GRV_VIDEO_CUT_SHORT, GRV_VIDEO_NOT_DECODED and
                         GRV_VIDEO_SOUND_NOT_DELIVERED or'd, or 0 */
  uint16_t rotation;  /* how far the decoded picture is turned clockwise for display: 0, 90, 180 or
                         270 (MP4 track header matrix; 0 otherwise). width and height are the
                         decoded picture's: a turn of 90 or 270 shows height x width */
  uint32_t duration;  /* ms; MP4 (where the track ends: the empty edits in front of it and what
                         its edit list shows), MPEG-2 transport and program streams (from the
                         first picture's time stamp, or the sound's where it starts 100 ms to
                         10 s earlier, to the last picture's, plus one picture), AVI (its
                         picture chunks at the stream's rate), the own container (its picture
                         count at the rate its groups state); 0 for ASF and JPEG */
  uint32_t frames;    /* frame count: MP4, MPEG-2 transport and program streams (from the time
                         span, as duration), AVI (its picture chunks), the own container (from
                         the frame numbers of its first and last picture groups); 0 for the
                         other containers */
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
  uint32_t duration;      /* ms; MP4 (where the track ends, as for video), MP3 (its frames),
                             MPEG-2 transport and program streams (the sound's time stamps),
                             AVI (its sound chunks); 0 for ASF and the own container */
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

/* Returns the library version, 0x01000001. */
GRV_API uint32_t GRV_GetVersion(void);

/* Creates a handle for a session of the given kind (GRV_SESSION_x). Returns
 * null for any other kind or when 1000 handles are alive. Release it with
 * GRV_DestroyHandle. */
GRV_API GRV_HANDLE GRV_CreateHandle(int type);

/* Opens the file of param (first call, or first after GRV_Stop) and starts
 * decoding. Returns GRV_OK; GRV_ERR_HANDLE for an unknown handle,
 * GRV_ERR_ARGUMENT for a null record or a null or too long path; otherwise the session's failure
 * (GRV_ERR_FILE, GRV_ERR_FAILED, GRV_ERR_RESOURCE, GRV_ERR_NO_MEMORY or
 * GRV_ERR_DECODER). GRV_ERR_FILE is the file's fault: it cannot be opened
 * (missing, a folder, a pipe or a device), is empty, is not of the kind the
 * session reads (an MP4 file of movie fragments among them) or holds no frame
 * of the range. A video file session answers GRV_ERR_FAILED for a video stream
 * its decoders do not take (see GRV_VIDEO_NOT_DECODED); the way its run
 * ends, on its worker, GRV_GetRunResult tells. An MP3 session's run is this
 * call: GRV_OK once sound was handed over, GRV_ERR_FILE when the range held
 * no frame of sound, GRV_ERR_DECODER when none of its frames decoded. */
GRV_API GRV_RESULT GRV_InputParam(GRV_HANDLE handle, const GRV_INPUT_PARAM* param);

/* Non-zero pauses a running session, 0 resumes it. Returns GRV_OK,
 * GRV_ERR_NO_SESSION or GRV_ERR_HANDLE. An MP3 session answers
 * GRV_ERR_NO_SESSION: its whole run happens inside GRV_InputParam, so there
 * is nothing to pause. */
GRV_API GRV_RESULT GRV_Pause(GRV_HANDLE handle, int flag);

/* Picture sessions: lets later pictures be decoded at 1/2, 1/4 or 1/8 of
 * their size straight from the JPEG data, for a caller that brings them down
 * to width x height or less anyway. A picture is decoded at the smallest of
 * these scales (as far as its sampling layout allows) that divides both its
 * sides into whole even numbers and still leaves it at least width wide and
 * height high; the frame delivered has the decoded size. 0 x 0, the default,
 * decodes every picture whole. The setting lasts for the handle's life.
 * Returns GRV_OK, GRV_ERR_ARGUMENT when only one of width and height is 0,
 * GRV_ERR_NO_SESSION for a handle of another kind, GRV_ERR_HANDLE for an
 * unknown handle. */
GRV_API GRV_RESULT GRV_SetPictureCover(GRV_HANDLE handle, uint32_t width, uint32_t height);

/* Tells a video file session how far its caller has fallen behind: before
 * it decodes each picture, the session asks need(user) for the earliest
 * presentation time (ms, the file's) whose pictures the caller still takes;
 * 0 means every picture. A picture shown before that time that no other
 * picture refers to is not decoded, and not handed over. An H.264 session
 * whose caller is further behind than the next key frame (its time in the
 * file's index at or before the time asked for) decodes no picture at all up
 * to the IDR picture there: the pictures in between are not handed over. A
 * caller half a second or more behind the picture at hand, with no key frame
 * up to the time it asked for, is taken to the next key frame after that
 * picture likewise.
 * Pictures from the start of the range that are decoded are handed over as
 * before, also those shown before the time asked for (the caller decides).
 * need runs on the session's worker before each picture and must answer at
 * once without calling GRV_ functions. The setting takes effect at the next
 * GRV_InputParam and lasts until changed; a null need ends it. Returns
 * GRV_OK, GRV_ERR_NO_SESSION for a handle of another kind, GRV_ERR_HANDLE
 * for an unknown handle. */
typedef uint32_t (*GRV_NeedCallback)(void* user);
GRV_API GRV_RESULT GRV_SetNeedCallback(GRV_HANDLE handle, GRV_NeedCallback need, void* user);

/* Ends the session's work, waits for its worker and releases what it opened;
 * a later GRV_InputParam opens the file again. Returns GRV_OK,
 * GRV_ERR_NO_SESSION or GRV_ERR_HANDLE. */
GRV_API GRV_RESULT GRV_Stop(GRV_HANDLE handle);

/* How the last run of a video file session ended, once its end-of-stream
 * call has been made (GRV_OK before the first run and while one is under
 * way; GRV_Stop keeps it, the next GRV_InputParam clears it). GRV_OK: the run
 * reached the end of its range or of the file, or was stopped. Otherwise the
 * failure that ended it: GRV_ERR_FILE when a frame could not be read or the
 * file's tables break off, or when the range holds no picture of the file
 * (and no sound either, for a file without video); GRV_ERR_FAILED for a frame
 * of a video coding the session does not decode; GRV_ERR_DECODER (or
 * GRV_ERR_NO_MEMORY) when the video decoder failed and no later picture let
 * it go on, or when the run read pictures and decoded none. A run that ends
 * by itself without handing a picture over never ends GRV_OK. Damaged
 * pictures are handed over as the decoder made them: damage costs no
 * picture after it (an H.264 decoder that cannot go on past it starts again
 * at the next IDR picture or recovery point). Returns that result,
 * GRV_ERR_NO_SESSION for a handle of another kind (MP3 files and pictures
 * are decoded inside GRV_InputParam, which answers for them), GRV_ERR_HANDLE
 * for an unknown handle. Any thread may call it, but not the callback on a
 * worker thread. */
GRV_API GRV_RESULT GRV_GetRunResult(GRV_HANDLE handle);

/* Probes path and fills *out; for an MP4 file also counts the key frames of
 * its video track. Returns GRV_OK; GRV_ERR_ARGUMENT for a null path or
 * output; GRV_ERR_FAILED
 * when the file cannot be read or is of no known container, or is an MP4 file
 * without a video track or key frames, or one written as movie fragments (its
 * samples listed in fragments, not in the movie's tables), which no session
 * reads either, or one whose times cannot be known or held (a track's media
 * timescale of 0, a movie timescale of 0 under edit lists, a video edit
 * that starts past its media, empty edits that put a track's start more than one
 * hour, 3,600,000 ms, after the movie's, a track that ends past 2^32-1 ms),
 * which the video file session refuses with GRV_ERR_FILE;
 * GRV_ERR_HANDLE for an unknown handle.
 * Clear *out before the call (see GRV_MEDIA_INFOR); it is left untouched on
 * failure. */
GRV_API GRV_RESULT GRV_GetSourceMediaInfor(GRV_HANDLE handle, const char* path, GRV_MEDIA_INFOR* out);

/* A static English text for a result code (GRV_OK, GRV_ERR_x), never null;
 * "unknown result code" for any other value. */
GRV_API const char* GRV_ResultText(GRV_RESULT code);

/* Stops the session (its worker ends at the next frame), then releases the
 * handle. A null or unknown handle is ignored. */
GRV_API void GRV_DestroyHandle(GRV_HANDLE handle);

#ifdef __cplusplus
}
#define GRV_LAYOUT_CHECK(what, text) static_assert(what, text)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define GRV_LAYOUT_CHECK(what, text) _Static_assert(what, text)
#else
/* C99: a negative array size stops the build instead. */
#define GRV_LAYOUT_CHECK_NAME2(line) grv_layout_check_##line
#define GRV_LAYOUT_CHECK_NAME(line) GRV_LAYOUT_CHECK_NAME2(line)
#define GRV_LAYOUT_CHECK(what, text) typedef char GRV_LAYOUT_CHECK_NAME(__LINE__)[(what) ? 1 : -1]
#endif

GRV_LAYOUT_CHECK(sizeof(GRV_VIDEO_STREAM_INFOR) == 28 && sizeof(GRV_AUDIO_STREAM_INFOR) == 28,
                 "stream entries are 28-byte records");
GRV_LAYOUT_CHECK(offsetof(GRV_VIDEO_STREAM_INFOR, frameRate) == 8 &&
                     offsetof(GRV_VIDEO_STREAM_INFOR, rotation) == 14 &&
                     offsetof(GRV_VIDEO_STREAM_INFOR, duration) == 16 &&
                     offsetof(GRV_VIDEO_STREAM_INFOR, keyFrames) == 24,
                 "GRV_VIDEO_STREAM_INFOR layout");
GRV_LAYOUT_CHECK(offsetof(GRV_AUDIO_STREAM_INFOR, sampleRate) == 8 &&
                     offsetof(GRV_AUDIO_STREAM_INFOR, present) == 16 &&
                     offsetof(GRV_AUDIO_STREAM_INFOR, duration) == 20,
                 "GRV_AUDIO_STREAM_INFOR layout");
GRV_LAYOUT_CHECK(sizeof(GRV_MEDIA_INFOR) == 536, "GRV_MEDIA_INFOR is a 536-byte record");
GRV_LAYOUT_CHECK(offsetof(GRV_MEDIA_INFOR, videoCount) == 8 && offsetof(GRV_MEDIA_INFOR, video) == 24 &&
                     offsetof(GRV_MEDIA_INFOR, audio) == 248 &&
                     offsetof(GRV_MEDIA_INFOR, privateStreams) == 472,
                 "GRV_MEDIA_INFOR layout");

#undef GRV_LAYOUT_CHECK
#undef GRV_LAYOUT_CHECK_NAME
#undef GRV_LAYOUT_CHECK_NAME2

#endif /* GORVEL_H */
