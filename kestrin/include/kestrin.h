/*
 * Kestrin: the editing engine.
 *
 * A caller creates an engine handle, probes source files and fills its slice
 * tracks (video, music, text and picture slices on one timeline). Times are
 * milliseconds; paths and texts are NUL-terminated UTF-8 strings.
 *
 * The engine decodes the timeline through Gorvel, composes its pictures and
 * sound, plays them into a native window with sound (preview), makes key-frame
 * thumbnails, and exports the movie as MP4 through Tansoq; it also turns a
 * series of pictures into a clip.
 *
 * Results: every function but KST_Sys_GetSDKVersion, KST_Sys_CreateHandle,
 * KST_ResultText and KST_Edt_GetSliceCount returns one of the KST_ result
 * codes below. Success is KST_OK, which is 0; every failure has the top bit
 * set. KST_ResultText names any code.
 *
 * Every function may be called from any thread. Calls on one handle run one at
 * a time under that handle's own lock, held for the whole call; the one
 * exception is KST_Mux_Stop, which never waits for that lock. Calls on
 * different handles are independent. Records passed in belong to the caller
 * and are copied before the call returns; records and buffers handed to a
 * callback belong to the engine and are valid only during the callback, which
 * runs on one of the engine's threads.
 */
#ifndef KESTRIN_H
#define KESTRIN_H

#include <stdint.h>

#if defined(__GNUC__)
#define KST_API __attribute__((visibility("default")))
#else
#define KST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An engine handle made by KST_Sys_CreateHandle; null stands for none. */
typedef struct KST_Engine* KST_HANDLE;

/* The result of the KST_ calls: one of the codes below. KST_OK (0) is
 * success; KST_Edt_GetSliceCount answers a count instead. */
typedef uint32_t KST_RESULT;

/* Result codes (fixed numbers). */
#define KST_OK 0x00000000u               /* success */
#define KST_ERR_HANDLE 0x80000000u       /* handle never created, destroyed, or destroyed while waiting */
#define KST_ERR_SUPPORT 0x80000001u      /* probe failed; file, stream format or position mode not supported */
#define KST_ERR_BUFOVER 0x80000002u      /* a buffer is too small or full */
#define KST_ERR_CALLORDER 0x80000003u    /* wrong play state, or the part of the engine the call needs is missing */
#define KST_ERR_PARAMETER 0x80000004u    /* null pointer; kind, index, mode, size or time out of range */
#define KST_ERR_NEEDMOREDATA 0x80000005u /* more input needed */
#define KST_ERR_RESOURCE 0x80000006u     /* memory allocation failed; the engine could not be built; a temporary file could not be written */
#define KST_ERR_STREAM 0x80000007u       /* stream error */
#define KST_ERR_DEMUXER 0x80000008u      /* no slice at the asked time; a slice's file cannot be opened */
#define KST_ERR_MUXER 0x80000009u        /* multiplexing error */
#define KST_ERR_DECODER 0x8000000Au      /* decoding failed, or a worker thread did not start */
#define KST_ERR_ENCODER 0x8000000Bu      /* no frame to encode, or JPEG encoding failed */
#define KST_ERR_POSTPROC 0x8000000Cu     /* picture scaling or text measuring failed */
#define KST_ERR_RENDER 0x8000000Du       /* the video or audio renderer failed */
#define KST_ERR_NOSPACE 0x8000000Eu      /* the movie could not be written: its disk is full (or the file may
                                            grow no larger: the library's threads write with SIGXFSZ
                                            blocked, so a file size limit fails the write instead of
                                            ending the process; the host's handling is unchanged) */
#define KST_ERR_ACCESS 0x8000000Fu       /* the movie's folder may not be written (permissions, a read-only disk) */
#define KST_ERR_FAIL 0x800000FFu         /* slice not found, a slice operation failed, no shown frame */

/* Slice kinds of KST_SLICE_INFOR.kind and KST_Edt_GetSliceCount. */
#define KST_SLICE_VIDEO 1u
#define KST_SLICE_MUSIC 2u
#define KST_SLICE_TEXT 3u
#define KST_SLICE_PICTURE 4u

/* Transitions into the next video slice. */
#define KST_TRANSITION_NONE 0u
#define KST_TRANSITION_FADE 1u
#define KST_TRANSITION_DISSOLVE 2u

/* Longest path a slice keeps, in bytes without the terminator; longest subtitle text. */
#define KST_MAX_PATH 1024u
#define KST_MAX_TEXT 128u

/* One slice record of the kind named by kind. */
typedef struct KST_SLICE_INFOR {
  uint32_t kind;  /* KST_SLICE_x */
  void* slice;    /* KST_VIDEO_SLICE_INFOR*, KST_MUSIC_SLICE_INFOR*, KST_TEXT_SLICE_INFOR* or
                     KST_PICTURE_SLICE_INFOR* */
} KST_SLICE_INFOR;

typedef struct KST_VIDEO_SLICE_INFOR {
  char* path;          /* insert: the source file; read back: buffer that receives the path */
  uint32_t pathLength; /* read back: in, the buffer's capacity (at most 1024); out, the path's length */
  uint32_t fileLength; /* read back: length of the source file */
  uint32_t start;      /* read back: timeline time where the slice's own pictures begin */
  uint32_t inPoint;    /* where the slice starts in the source file */
  uint32_t duration;   /* source time taken from the file, before speed */
  uint32_t volume;     /* volume of the clip's own sound, 0-128 (low byte) */
  float speed;         /* playback speed, above 0.1 and at most 2.0; 0 means 1.0 */
  uint32_t transition; /* into the next slice, low byte: KST_TRANSITION_x */
  uint8_t reserved1[16];
  uint8_t motion;      /* modify only: the slice's picture motion mode */
  uint8_t reserved2[19];
} KST_VIDEO_SLICE_INFOR;

typedef struct KST_MUSIC_SLICE_INFOR {
  char* path;          /* insert: the music file; read back: buffer for the path */
  uint32_t pathLength; /* read back: in, buffer capacity (at most 1024); out, path length */
  uint32_t fileLength; /* read back: length of the file */
  uint32_t start;      /* start on the timeline */
  uint32_t inPoint;    /* in-point in the file */
  uint32_t volume;     /* 0-128 (low byte) */
  uint32_t duration;   /* taken from the file */
  uint32_t fade;       /* low byte: non-zero fades the music out over the last 5 s of its own slice,
                          0 over the last 5 s of the video track; the fade starts exactly 5 s before
                          that end and the level falls smoothly, as the square of the time left, to
                          silence at the end */
  uint8_t reserved[16];
} KST_MUSIC_SLICE_INFOR;

typedef struct KST_TEXT_STYLE {
  char* text;         /* insert, modify: the text; read back: buffer for the text */
  uint16_t length;    /* insert, modify: text length in bytes, at most 128; read back: buffer capacity */
  uint16_t fontSize;  /* pixels; lowered, never raised, until the text fits the picture */
  uint16_t x;         /* horizontal position, percent of the picture width */
  uint16_t y;         /* vertical position, percent of the picture height */
  uint32_t opacity;   /* 0-255 (low byte) */
  uint32_t font;      /* font index (low byte) */
  uint32_t colour;    /* colour code (low byte) */
  uint32_t effect;    /* low byte; 4 fades */
  uint16_t maxWidth;  /* widest text, percent of the picture width (0: the whole width) */
  uint16_t kept;      /* kept with the slice */
  uint8_t reserved[16];
} KST_TEXT_STYLE;

typedef struct KST_TEXT_SLICE_INFOR {
  uint32_t start;        /* start on the timeline */
  uint32_t duration;
  KST_TEXT_STYLE* style;
  uint8_t reserved[16];
} KST_TEXT_SLICE_INFOR;

/* A picture slice is drawn over the video with its top-left corner at
 * options[0] percent of the output's width and options[1] percent of its
 * height. It keeps its own size when it fits inside the output picture; a
 * larger one is scaled down, keeping its shape, to the largest size the
 * output holds. What lies past the output's right or bottom edge is cut. */
typedef struct KST_PICTURE_SLICE_INFOR {
  char* path;          /* insert: a JPEG picture; read back: buffer for the path */
  uint32_t pathLength; /* read back: the buffer's capacity (at most 1024); not updated */
  uint32_t start;      /* start on the timeline */
  uint32_t duration;
  uint8_t options[4];  /* kept and read back; the first two place the picture (percent) */
} KST_PICTURE_SLICE_INFOR;

/* Container kinds of KST_MEDIA_INFOR.container. */
#define KST_MEDIA_VIDEO_FILE 5u
#define KST_MEDIA_JPEG 8u
#define KST_MEDIA_MP3 9u

/* Set in video[0].reserved1 of KST_MEDIA_INFOR for a file that ends before
 * the samples its index lists: the duration counts only what lies wholly
 * inside the file, and a slice plays that much. */
#define KST_VIDEO_CUT_SHORT 1u
/* Set in video[0].reserved1 of KST_MEDIA_INFOR for a file whose sound the
 * engine cannot decode (16-bit PCM or G.711 in an MP4 or QuickTime file): its
 * pictures play and export, its own sound is not heard. */
#define KST_VIDEO_SOUND_NOT_HEARD 2u

typedef struct KST_VIDEO_STREAM_INFOR { /* 28 bytes */
  uint32_t codec;     /* video codec code; 0x100 H.264 */
  uint32_t reserved1; /* KST_VIDEO_CUT_SHORT and KST_VIDEO_SOUND_NOT_HEARD or'd, or 0 */
  uint32_t rotation;  /* clockwise turn the file asks for its pictures: 0, 90, 180 or 270. The
                         engine turns them wherever it shows them (preview, export, key-frame
                         pictures) */
  uint32_t keyFrames; /* key-frame count */
  float frameRate;    /* frames per second */
  uint16_t width;     /* the picture as shown: for a turn of 90 or 270 the decoded height */
  uint16_t height;
  uint8_t unused[4];  /* not written */
} KST_VIDEO_STREAM_INFOR;

typedef struct KST_AUDIO_STREAM_INFOR { /* 24 bytes */
  uint32_t codec;     /* audio codec code; 0x2000 MPEG audio, 0x2001 AAC */
  uint32_t present;   /* 1 */
  uint16_t channels;
  uint16_t bitsPerSample;
  uint32_t sampleRate; /* 8000, 16000, 32000, 44100 or 48000 */
  uint32_t bitRate;    /* in the unit the container gives */
  uint8_t unused[4];   /* not written */
} KST_AUDIO_STREAM_INFOR;

/* Media information filled by KST_Edt_GetSourceMediaInfor (516 bytes, no pointers). */
typedef struct KST_MEDIA_INFOR {
  uint32_t container;  /* KST_MEDIA_x */
  uint32_t videoCount; /* at most 8 */
  uint32_t audioCount; /* at most 8 */
  uint32_t reserved;   /* 0 */
  uint32_t duration;   /* of the last video stream, or of the last audio stream without video */
  KST_VIDEO_STREAM_INFOR video[8];
  KST_AUDIO_STREAM_INFOR audio[8];
  uint8_t unused[80];  /* not written */
} KST_MEDIA_INFOR;

/* A place on the timeline (36 bytes, no pointers). */
typedef struct KST_PLAY_POSITION {
  uint32_t mode;       /* KST_Edt_SetPlayPosition accepts only 1: by timeline time */
  uint32_t time;       /* timeline time */
  uint32_t sliceTime;  /* read back: time within the current video slice, source time */
  uint32_t sliceIndex; /* read back: index of the current video slice, from 0 */
  uint32_t total;      /* read back: length of the video track */
  uint8_t reserved[16];
} KST_PLAY_POSITION;

/* Request of KST_Edt_GetJPEG. */
typedef struct KST_JPEG_PARAM {
  uint8_t* buffer;   /* receives the JPEG file */
  uint32_t capacity; /* of buffer */
  uint32_t length;   /* out: length of the JPEG written */
  int16_t width;     /* wanted size; -1: the frame's own size */
  int16_t height;
} KST_JPEG_PARAM;

/* One key-frame picture handed to KST_KeyFrameCallback. */
typedef struct KST_KEYFRAME_JPEG {
  uint32_t reserved1; /* 0 */
  uint16_t height;
  uint16_t width;
  uint8_t* data;      /* JPEG data */
  uint32_t length;
  uint32_t time;      /* of the key frame in the file */
  uint32_t last;      /* 1 for the request's last picture */
  const char* path;   /* of the source file */
  uint8_t reserved2[16];
} KST_KEYFRAME_JPEG;

/* Runs on the snapshot thread, once per picture. */
typedef void (*KST_KeyFrameCallback)(KST_KEYFRAME_JPEG* picture, void* user);

/* Request of KST_Edt_PickJEPGInFile. */
typedef struct KST_PICK_JPEG_PARAM {
  uint32_t start;    /* start of the range in the file */
  uint32_t end;      /* end of the range; 0xFFFFFFFF: to the end of the file */
  uint32_t reserved; /* passed on with the job */
  KST_KeyFrameCallback callback;
  void* user;
  uint32_t cancel;   /* non-zero cancels every queued request instead of adding one */
  uint16_t width;    /* picture size: pictures are turned as the file asks; one larger than this
                        is scaled down, keeping its shape, into a picture of this size with black
                        bands; a smaller one keeps its size */
  uint16_t height;
} KST_PICK_JPEG_PARAM;

/* Cover picture, opening and closing clips of KST_Mux_SetFileFrontTail. */
#define KST_FRONT_COVER 1u
#define KST_FRONT_OPENING 2u
#define KST_FRONT_CLOSING 3u

typedef struct KST_FRONT_TAIL_PARAM {
  uint32_t kind;     /* KST_FRONT_x */
  uint32_t enable;   /* 0 removes that cover or clip */
  const char* path;  /* cover: a JPEG file, or null for the frame now shown; clips: the clip's file */
  uint32_t duration; /* not used */
} KST_FRONT_TAIL_PARAM;

/* Runs on the pictures-to-clip thread: progress from 0 to 1 (1.0 when finished). */
typedef void (*KST_PicProgressCallback)(float progress, void* user);

/* Parameters of a pictures-to-clip job (KST_Mux_SetPicPara). */
typedef struct KST_PIC_PARA {
  uint32_t frameRate;
  uint32_t duration;  /* of the clip */
  uint32_t count;     /* number of pictures, at least 1 */
  KST_PicProgressCallback callback;
  void* user;
  uint32_t effect;    /* animation of a single picture; 0 none */
  uint8_t reserved[16];
} KST_PIC_PARA;

/* A frame about to be shown, handed to KST_DisplayCallback. */
typedef struct KST_DISPLAY_INFOR {
  uint8_t* data;   /* planar 4:2:0 picture of the output size */
  uint32_t length;
  uint32_t width;
  uint32_t height;
} KST_DISPLAY_INFOR;

/* Run on the preview output thread once the last video slice has been shown. */
typedef void (*KST_PlayEndCallback)(void* user);
/* Run on the decode thread during preview and export; code KST_ERR_DEMUXER
 * when a slice's file cannot be opened or its decoding cannot start,
 * KST_ERR_DECODER when a slice's pictures leave a gap or end before the
 * slice does (a file damaged in the middle). An export fails at once on
 * either (KST_Mux_GetProgress). */
typedef void (*KST_ErrorCallback)(KST_RESULT code, void* user);
/* Run on the preview output thread before each picture is drawn into the play
 * window, while that window exists and is visible: every played frame and
 * every redraw of the frame shown (or of black), so one frame may come more
 * than once. The record says neither the time nor the slice of the picture
 * (KST_Edt_GetPlayPosition does); its data is planar Y, U, V. */
typedef void (*KST_DisplayCallback)(KST_DISPLAY_INFOR* frame, void* user);

/* A static English text for a result code, never null; "unknown result code"
 * for a value that is none of the KST_ codes above. Needs no handle. */
KST_API const char* KST_ResultText(KST_RESULT code);

/* Returns the library version, 0x02000003. Needs no handle. */
KST_API uint32_t KST_Sys_GetSDKVersion(void);
/* Builds an engine with its tracks, pools and stages. Returns its handle, or
 * null when anything could not be made (nothing is then left behind).
 * Release it with KST_Sys_DestroyHandle. */
KST_API KST_HANDLE KST_Sys_CreateHandle(void);
/* Stops the engine's threads and frees everything it owns, its slices'
 * temporary files included. Returns KST_OK or KST_ERR_HANDLE.
 *
 * Every function below answers KST_ERR_HANDLE for a handle that was never
 * created, is destroyed, or was destroyed while the call waited for it. */
KST_API KST_RESULT KST_Sys_DestroyHandle(KST_HANDLE handle);

/* Probes path and fills *info. Returns KST_OK; KST_ERR_SUPPORT when the file cannot
 * be probed, is no video file, JPEG picture or MP3 file, or has a frame rate
 * or sample rate the engine does not take (*info keeps what was written);
 * KST_ERR_PARAMETER for a null argument. An MP4 file cannot be probed when
 * its times cannot be known or held: a track's media timescale of 0, a
 * movie timescale of 0 under edit lists, a video edit that starts past
 * its media, a track whose empty edits put its start more than one hour
 * (3,600,000 ms) after the movie's, or a track that ends past 2^32-1 ms.
 * So no lead a file states makes a slice longer than one hour plus its
 * media. */
KST_API KST_RESULT KST_Edt_GetSourceMediaInfor(KST_HANDLE handle, const char* path, KST_MEDIA_INFOR* info);
/* Inserts a copy of the slice. position: -1 appends, 0 puts it first, n of 1
 * or more puts it before the n-th slice counted from 1 (beyond the count:
 * appends); track must be 0 for video slices. Returns KST_OK;
 * KST_ERR_PARAMETER for a null record or path, an unknown kind, a path over
 * KST_MAX_PATH bytes, a track other than 0 for video, a speed out of range or
 * a range beyond the file; KST_ERR_SUPPORT
 * when the file cannot be probed (see KST_Edt_GetSourceMediaInfor: an MP4
 * track starting more than one hour late among them) or is of a kind or
 * rate the engine does not take, or for a picture slice whose JPEG cannot
 * be converted;
 * KST_ERR_RESOURCE when memory is short, or when the temporary file that a
 * music or picture slice is played from cannot be written. */
KST_API KST_RESULT KST_Edt_InsertSlice(KST_HANDLE handle, uint32_t track, int32_t position, KST_SLICE_INFOR* slice);
/* Returns the number of slices of a kind (not a code), or KST_ERR_PARAMETER for
 * an unknown kind or a track other than 0. */
KST_API uint32_t KST_Edt_GetSliceCount(KST_HANDLE handle, uint32_t track, uint32_t kind);
/* Reads the slice at index position (from 0) back into the caller's record
 * and buffers. KST_OK; KST_ERR_PARAMETER for a null record, an unknown kind
 * or a track other than 0 for video; KST_ERR_FAIL when there is no slice at
 * that index or a buffer is missing.
 * Video slices lie end to end on the timeline, each taking duration / speed,
 * except that a dissolve overlaps two slices by 1000 ms: the next slice's
 * first second shows over the last second of the slice before, and the
 * timeline is 1000 ms shorter per dissolve than the sum of the slices.
 * A video slice reads back its duration as it was given and, as start, the
 * timeline time where its own pictures begin, after the overlap: a slice
 * dissolved into shows from start - 1000, and each slice reaches to the next
 * one's start (the last to KST_PLAY_POSITION.total). A slice shorter than
 * 2000 ms takes no transition: no dissolve is played into it, but the slice
 * before it keeps the transition set on it (read back as it was set), which
 * is played into the next slice long enough to take it. A record read back and
 * written back unchanged with KST_Edt_ModifySliceInfor changes nothing. */
KST_API KST_RESULT KST_Edt_GetSliceInfor(KST_HANDLE handle, uint32_t track, int32_t position, KST_SLICE_INFOR* slice);
/* Deletes the slice at index position of *kind; track must be 0. KST_OK;
 * KST_ERR_PARAMETER for a bad kind, track or index; KST_ERR_FAIL when the
 * slice could not be deleted. */
KST_API KST_RESULT KST_Edt_DeletSlice(KST_HANDLE handle, uint32_t track, int32_t position, uint32_t* kind);
/* Changes the slice at index position from the record (paths are not
 * changed; a video slice's start is computed). KST_OK; KST_ERR_PARAMETER for
 * a bad record, kind, track, index or speed, or a video or music range
 * beyond the file, as KST_Edt_InsertSlice refuses it; KST_ERR_FAIL when the
 * slice could not be changed. */
KST_API KST_RESULT KST_Edt_ModifySliceInfor(KST_HANDLE handle, uint32_t track, int32_t position,
                                            KST_SLICE_INFOR* slice);
/* Key-frame thumbnails of a video file the engine plays (MP4, MPEG-2
 * program or transport stream, M2TS, AVI), handed to param->callback one by
 * one (the last with last = 1): KST_OK once queued; KST_ERR_PARAMETER for a
 * null path or param; KST_ERR_SUPPORT when the file is no such video file
 * (also for a request that only cancels). A set cancel flag drops every
 * request instead. */
KST_API KST_RESULT KST_Edt_PickJEPGInFile(KST_HANDLE handle, const char* path, KST_PICK_JPEG_PARAM* param);
/* The preview's native window (an X11 window id) and the callbacks told when
 * the play reaches the end, when a picture is shown and when a slice's file
 * cannot be decoded. */
KST_API KST_RESULT KST_Edt_SetPlayWindow(KST_HANDLE handle, uint32_t reserved, void* window);
KST_API KST_RESULT KST_Edt_SetPlayEndCallback(KST_HANDLE handle, KST_PlayEndCallback callback, void* user);
KST_API KST_RESULT KST_Edt_SetDisplayCallback(KST_HANDLE handle, KST_DisplayCallback callback, void* user);
KST_API KST_RESULT KST_Edt_SetErrorInforCallback(KST_HANDLE handle, KST_ErrorCallback callback, void* user);
/* Puts the engine into the playing state (KST_OK, also when already playing).
 * KST_ERR_CALLORDER with an empty video track or while exporting. */
KST_API KST_RESULT KST_Edt_Play(KST_HANDLE handle);
/* flag 1 pauses, 0 resumes: KST_OK; KST_ERR_CALLORDER while exporting, with an
 * empty video track, when already paused (1) or already playing (0);
 * KST_ERR_PARAMETER for another flag. */
KST_API KST_RESULT KST_Edt_Pause(KST_HANDLE handle, uint32_t flag);
/* Puts the engine into the stopped state: KST_OK; KST_ERR_CALLORDER while
 * exporting (KST_Mux_Stop ends an export). */
KST_API KST_RESULT KST_Edt_Stop(KST_HANDLE handle);
/* Moves the play position to position->time (mode 1). The picture shown
 * there is the one nearest position->time (at most half a frame away), not
 * always the one whose display interval holds the time: a picture due less
 * than half a frame after the time wins over the one before it. While paused,
 * the call returns once that picture has been shown (after at most 2 s), the
 * preview paused again. KST_OK;
 * KST_ERR_PARAMETER for a null position; KST_ERR_CALLORDER while exporting or
 * with an empty video track; KST_ERR_SUPPORT for another mode;
 * KST_ERR_DECODER, the preview left as it was, for a time at or past the end
 * of the video track (no slice holds it). */
KST_API KST_RESULT KST_Edt_SetPlayPosition(KST_HANDLE handle, KST_PLAY_POSITION* position);
/* The place of the frame now shown: time, sliceTime, sliceIndex and total
 * (KST_OK); zeros but total while stopped; the target of a seek until the
 * preview has come within a second of it or played on past it. total, the
 * video track's length, is filled in for every answer but KST_ERR_PARAMETER. KST_ERR_PARAMETER for a null position,
 * KST_ERR_CALLORDER before any frame was shown, KST_ERR_DEMUXER when no
 * slice holds the time. */
KST_API KST_RESULT KST_Edt_GetPlayPosition(KST_HANDLE handle, KST_PLAY_POSITION* position);
/* The frame now shown as a JPEG file in param->buffer (param->length bytes):
 * at the output size when width or height is -1 or the wanted area is not
 * smaller, else scaled to width x height. KST_ERR_PARAMETER for a null param
 * or a wanted side above the output's; KST_ERR_ENCODER when nothing was shown
 * or the file does not fit; KST_ERR_POSTPROC when scaling fails. */
KST_API KST_RESULT KST_Edt_GetJPEG(KST_HANDLE handle, KST_JPEG_PARAM* param);
/* The folder for the engine's temporary files, checked with a probe file it
 * creates and removes: KST_OK; KST_ERR_PARAMETER for a null or too long folder;
 * KST_ERR_SUPPORT when the folder cannot be written (the default is then
 * used). Without this call the files go to the engine's private folder
 * (mode 0700) "kestrin" in the user's cache folder ($XDG_CACHE_HOME, else
 * ~/.cache), or else to a new private folder under $TMPDIR or /tmp; never to
 * the library's own folder. */
KST_API KST_RESULT KST_Edt_SetTempFilePath(KST_HANDLE handle, const char* folder);
/* Width and height in pixels that a subtitle text (UTF-8) takes at fontSize
 * in the face subtitles are drawn with: KST_OK; KST_ERR_PARAMETER for a null
 * text or out-parameter; KST_ERR_RESOURCE for a text that is not UTF-8 or
 * longer than 255 UTF-16 units; KST_ERR_POSTPROC when measuring fails. */
KST_API KST_RESULT KST_Edt_GetTextRect(KST_HANDLE handle, const char* text, uint32_t fontSize, uint32_t* width,
                                       uint32_t* height);
/* Export (mode 0) and pictures-to-clip jobs (mode 1). KST_Mux_Start checks
 * the play state (mode 0 needs the preview stopped and a video slice on the
 * timeline: KST_ERR_CALLORDER) and the mode (KST_ERR_PARAMETER) first, then
 * makes "<path>.part": a new file, never written through a link; a leftover
 * regular file of this user there is replaced, anything else there refuses
 * the start. When that file cannot be made: KST_ERR_ACCESS when the folder
 * may not be written, KST_ERR_NOSPACE when its disk is full,
 * KST_ERR_PARAMETER otherwise (a missing folder, a link or a folder there).
 * The movie is written under that name, flushed to the disk and renamed onto
 * path only once complete, so a refused, failed or stopped job leaves an
 * existing file at path as it was and no ".part" of its own behind.
 * The exported movie is MP4: H.264 video at 30 frames per second, as wide as
 * the narrowest and as high as the lowest video slice when a slice has that
 * size, else the size of the smallest slice by area (the first of equal ones),
 * so slices of different shapes (portrait and landscape) never make a shape
 * none of them has; at most 1920 x 1080, or 1080 x 1920 for a movie higher
 * than wide (each side limited on its own), each side rounded down to a
 * multiple of 8 (854 x 480 gives 848 x 480); every slice is fitted in keeping its
 * shape, black bands filling the rest; at about 5 Mbit/s from 1920 x 1080 up and 3.5 Mbit/s below; AAC sound,
 * mono, 64 kbit/s (32 kbit/s at 8000 Hz), at the lowest sample rate of the
 * video and music slices (44100 Hz when none has sound). The cover picture
 * comes first, then the opening clip, the timeline and the closing clip.
 * KST_Mux_GetProgress: 0 to 0.99 while running, 1.0 once the movie is complete
 * under its name, and -1.0 with a code that names the cause once the export
 * failed (every later poll answers the same until KST_Mux_Stop; the failed
 * export has left no file of its own behind): KST_ERR_DEMUXER when an opening
 * or closing clip cannot be opened; KST_ERR_DECODER when a slice of the
 * timeline could not be decoded (at once, see KST_ErrorCallback), the
 * timeline stopped short of its length or a clip's pictures ended before the
 * length its file gives (a damaged clip); KST_ERR_NOSPACE when the disk of
 * the movie is full; KST_ERR_ACCESS when its folder may no longer be
 * written; KST_ERR_RESOURCE when memory ran short; KST_ERR_MUXER when
 * encoding or writing failed otherwise. A paused export
 * (KST_Mux_Pause 1) can be polled, resumed (KST_Mux_Pause 0) and stopped. A
 * cover (KST_FRONT_COVER) needs the preview paused: the frame shown, or a
 * JPEG picture. Without an export, KST_Mux_GetProgress answers a
 * pictures-to-clip job (mode 1) from its start to its KST_Mux_Stop: 0 to 0.99
 * by the frames made, 1.0 once the clip is complete; with neither it answers
 * KST_ERR_CALLORDER. */
KST_API KST_RESULT KST_Mux_SetFileFrontTail(KST_HANDLE handle, KST_FRONT_TAIL_PARAM* param);
KST_API KST_RESULT KST_Mux_Start(KST_HANDLE handle, const char* path, uint32_t mode);
KST_API KST_RESULT KST_Mux_GetProgress(KST_HANDLE handle, float* progress);
KST_API KST_RESULT KST_Mux_Pause(KST_HANDLE handle, uint32_t flag);
KST_API KST_RESULT KST_Mux_SetPicPara(KST_HANDLE handle, KST_PIC_PARA* param);
KST_API KST_RESULT KST_Mux_InputPicPath(KST_HANDLE handle, const char* path);
/* Ends an export (mode 0) or a pictures-to-clip job (mode 1): KST_OK;
 * KST_ERR_CALLORDER for mode 0 when no export runs or is paused; KST_ERR_PARAMETER for
 * another mode. Never waits for another call on the same handle; safe while
 * the handle is being destroyed (then KST_ERR_HANDLE). A pictures-to-clip
 * call in progress on another thread stops at its next frame, removes the
 * partial clip and returns KST_ERR_CALLORDER. */
KST_API KST_RESULT KST_Mux_Stop(KST_HANDLE handle, uint32_t mode);

#ifdef __cplusplus
}
#endif

#endif /* KESTRIN_H */
