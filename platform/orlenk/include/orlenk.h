/*
 * Orlenk: the studio's small file player. A caller takes a numbered port,
 * opens an MP4 video file on it and plays it into a native window (an X11
 * window id passed as a pointer-sized value): pictures are decoded by
 * Gorvel's video file session, paced by a clock that starts at the first
 * picture, drawn through the display layer Glimra, and the sound goes to the
 * audio output layer Sonvik while the port's shared sound is on. With no
 * window the file is decoded as fast as it comes, without sound, and the
 * callbacks still run (thumbnails and snapshots).
 *
 * Pictures are turned the way the file's display rotation asks (a quarter
 * turn of an MP4 track header) before anything sees them: the callbacks, the
 * shown picture, its size and the window all get the picture as it is meant
 * to be shown. The window shows it whole, with black bands where its shape
 * differs from the window's.
 *
 * Results: the calls return non-zero for success and 0 for failure, except
 * where a number is returned; Pemba_GetLastError(port) then tells why
 * (PEMBA_ERR_x). Calls on a port may come from any thread, except that a
 * callback must not stop, close or free its own port.
 *
 * A file that cannot be opened changes nothing on the port: it stays held,
 * the file open before stays open, and the caller may open another file on
 * it or free it with Pemba_FreePort.
 */
#ifndef PLATFORM_ORLENK_H
#define PLATFORM_ORLENK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes of Pemba_GetLastError. */
#define PEMBA_ERR_NONE 0u
#define PEMBA_ERR_ARGUMENT 1u  /* null pointer, bad value, buffer too small */
#define PEMBA_ERR_ORDER 2u     /* the call does not fit the port's state (no file, not playing) */
#define PEMBA_ERR_PORT 3u      /* no such port, or every port is taken */
#define PEMBA_ERR_FILE 4u      /* the file cannot be read or is not a movie with pictures */
#define PEMBA_ERR_SUPPORT 5u   /* the call is not supported (reverse play) */
#define PEMBA_ERR_MEMORY 6u
#define PEMBA_ERR_DECODE 7u    /* the decoder failed or could not start */
#define PEMBA_ERR_DISPLAY 8u   /* the display layer refused the window */
#define PEMBA_ERR_PICTURE 9u   /* no picture shown yet, or it could not be converted */

/* How many ports exist at once. */
#define PEMBA_MAX_PORTS 32

/* Frame types of PEMBA_FRAME_INFO.type. */
#define PEMBA_FRAME_YUV420 3   /* planar 4:2:0: Y, then U, then V, width x height x 3/2 bytes */
#define PEMBA_FRAME_PCM16 101  /* interleaved signed 16-bit PCM */

/* Decode types of Pemba_SetDecodeFrameType. */
#define PEMBA_DECODE_ALL 0
#define PEMBA_DECODE_KEY_FRAMES 1

/* A decoded frame handed to the decode callback. For sound, width is the
 * channel count, height the bits per sample (16) and frameRate the sample
 * rate. */
typedef struct PEMBA_FRAME_INFO {
  int32_t width;
  int32_t height;
  int32_t stamp;     /* presentation time in the file, ms */
  int32_t type;      /* PEMBA_FRAME_x */
  int32_t frameRate; /* pictures per second (rounded), or the sample rate */
  int32_t frameNum;  /* the picture's number in the file; sound: 0 */
} PEMBA_FRAME_INFO;

/* A picture about to be shown, handed to the display callback. */
typedef struct PEMBA_DISPLAY_INFO {
  int32_t port;
  const uint8_t* picture; /* planar 4:2:0, valid only during the call */
  int32_t size;
  int32_t width;
  int32_t height;
  int32_t stamp;          /* ms */
  int32_t type;           /* PEMBA_FRAME_YUV420 */
  void* user;
} PEMBA_DISPLAY_INFO;

/* Callbacks run on the port's decoding thread, except the file-index
 * callback, which runs inside Pemba_OpenFile. */
typedef void (*PEMBA_FileRefCallback)(int32_t port, void* user);
typedef void (*PEMBA_FileEndCallback)(int32_t port, void* user);
typedef void (*PEMBA_DisplayCallback)(PEMBA_DISPLAY_INFO* info);
typedef void (*PEMBA_DecodeCallback)(int32_t port, const char* data, int32_t size, PEMBA_FRAME_INFO* info,
                                     void* user, int32_t reserved);

/* ---- ports -------------------------------------------------------------- */

/* A free port into *port (-1 on failure). */
int Pemba_GetPort(int32_t* port);
/* Closes the port's file and gives the port back. */
int Pemba_FreePort(int32_t port);
/* Why the port's last call failed (PEMBA_ERR_PORT for a port not held). */
uint32_t Pemba_GetLastError(int32_t port);

/* ---- callbacks (stored per port; a file opened later keeps them) -------- */

int Pemba_SetFileRefCallBack(int32_t port, PEMBA_FileRefCallback callback, void* user);
/* Called once per run that reaches the end of the file. */
int Pemba_SetFileEndCallback(int32_t port, PEMBA_FileEndCallback callback, void* user);
/* Called for every picture before it is shown (also with no window). */
int Pemba_SetDisplayCallBackEx(int32_t port, PEMBA_DisplayCallback callback, void* user);
/* Called for every decoded picture and sound block. reserved and
 * reservedSize are not used. */
int Pemba_SetDecCallBackExMend(int32_t port, PEMBA_DecodeCallback callback, void* reserved,
                               int32_t reservedSize, void* user);

/* ---- the file ------------------------------------------------------------ */

/* Opens an MP4 video file (UTF-8 path); once the file is found good, a file
 * open on the port is closed. Calls the file-index callback before it returns. */
int Pemba_OpenFile(int32_t port, const char* path);
int Pemba_CloseFile(int32_t port);
/* Starts playing from the current position into window (null: decode only),
 * or resumes a paused port. */
int Pemba_Play(int32_t port, void* window);
/* 1 pauses, 0 resumes. */
int Pemba_Pause(int32_t port, uint32_t pause);
/* Ends playing; the position goes back to the start of the file. */
int Pemba_Stop(int32_t port);
/* Not supported: 0 with PEMBA_ERR_SUPPORT. */
int Pemba_ReversePlay(int32_t port);
/* Speed steps, each doubling or halving the speed, from 1/16 to 16 times. */
int Pemba_Fast(int32_t port);
int Pemba_Slow(int32_t port);
/* While paused, shows the next picture. */
int Pemba_OneByOne(int32_t port);
/* Not supported: 0 with PEMBA_ERR_SUPPORT. */
int Pemba_OneByOneBack(int32_t port);
/* Draws the shown picture again. */
int Pemba_RefreshPlay(int32_t port);
/* PEMBA_DECODE_x; takes effect at the next start or seek. */
int Pemba_SetDecodeFrameType(int32_t port, int32_t type);

/* ---- position ------------------------------------------------------------ */

/* Time of the shown picture: whole seconds, milliseconds. */
uint32_t Pemba_GetPlayedTime(int32_t port);
uint32_t Pemba_GetPlayedTimeEx(int32_t port);
/* Length of the file in whole seconds, its picture count, the shown picture's number. */
uint32_t Pemba_GetFileTime(int32_t port);
uint32_t Pemba_GetFileTotalFrames(int32_t port);
uint32_t Pemba_GetCurrentFrameNum(int32_t port);
/* Seeks to the picture, or to the time in ms (at most the file's length).
 * A playing or paused port goes on from the first picture at or after that
 * time (a paused one shows it), and its position becomes that picture's time
 * when it is shown; otherwise the position is the time asked for. */
int Pemba_SetCurrentFrameNum(int32_t port, uint32_t frame);
int Pemba_SetPlayedTimeEx(int32_t port, uint32_t ms);

/* ---- sound ------------------------------------------------------------- */

/* Switches the port's sound on or off. */
int Pemba_PlaySoundShare(int32_t port);
int Pemba_StopSoundShare(int32_t port);
/* 0 .. 0xFFFF (full, the start value). */
int Pemba_SetVolume(int32_t port, uint16_t volume);
uint32_t Pemba_GetVolume(int32_t port);

/* ---- pictures ------------------------------------------------------------ */

/* The shown picture's size, before the first picture the file's (both as shown). */
int Pemba_GetPictureSize(int32_t port, int32_t* width, int32_t* height);
/* The shown picture as a JPEG file's bytes into buffer (size bytes); the
 * length into *jpegSize. */
int Pemba_GetJPEG(int32_t port, uint8_t* buffer, uint32_t size, uint32_t* jpegSize);
/* A PEMBA_FRAME_YUV420 picture of size bytes to a JPEG file (created or
 * replaced, mode 0600), or to a 24-bit BMP file's bytes in out (outSize bytes;
 * the length into *written). No port; any thread. */
int Pemba_ConvertToJpegFile(const char* data, int32_t size, int32_t width, int32_t height, int32_t type,
                            const char* fileName);
int Pemba_ConvertToBmp(const char* data, int32_t size, int32_t width, int32_t height, int32_t type,
                       char* out, int32_t outSize, int32_t* written);

#ifdef __cplusplus
}
#endif

#endif
