/*
 * Glimra: the video display layer of the editing engine. It draws planar
 * 4:2:0 pictures into a native window (an X11 window id, passed as a
 * pointer-sized value), scaled to fit the window and keeping their shape.
 *
 * Two backends, chosen for the whole process with GLM_SetBackend before
 * handles are made: SDL2 rendering into the X11 window (the default), and a
 * recording backend for tests that draws nothing and keeps, per window, the
 * last picture shown and the number of pictures shown. The recording backend
 * also answers the window questions from a table the test fills
 * (GLM_RecordWindow) instead of asking the X server.
 *
 * Results: GLM_CreateHandle returns a handle or null; every other call returns
 * a non-zero value for success and 0 for failure. A handle serves one thread
 * at a time; the window questions and the recording calls may come from any
 * thread.
 */
#ifndef PLATFORM_GLIMRA_H
#define PLATFORM_GLIMRA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* GLM_HANDLE;

enum { GLM_BACKEND_SDL = 0, GLM_BACKEND_RECORDING = 1 };

/* Selects the backend of handles made afterwards and of the window questions. */
void GLM_SetBackend(int backend);
int GLM_Backend(void);

/* A new handle, or null when memory is short. */
GLM_HANDLE GLM_CreateHandle(void);
/* Prepares the handle for display (the SDL backend connects to the display
 * system here). The three values are accepted and not used. */
uint32_t GLM_Init(GLM_HANDLE handle, uint32_t a, uint32_t b, uint32_t c);
/* Opens sub-port 0, the only one (other ports fail). */
uint32_t GLM_AddSubPort(GLM_HANDLE handle, uint32_t port, uint32_t flags);
/* Accepted for an open port; pictures are shown when GLM_Display is called. */
uint32_t GLM_SetVerticalSyncPeriod(GLM_HANDLE handle, uint32_t port, uint32_t period);
/* Copies a picture of width x height (even, at most 8192 each): width x
 * height luma bytes, then the U (Cb) plane, then the V (Cr) plane, each
 * chroma plane (width/2) x (height/2), rows packed. The port must be open. */
uint32_t GLM_UpdateFrameData(GLM_HANDLE handle, const uint8_t* picture, uint32_t width, uint32_t height,
                             uint32_t port);
/* Where a picture of width x height is drawn in a window of windowWidth x
 * windowHeight: the largest rectangle of the picture's shape that fits,
 * centred, the rest of the window black. The whole window for a zero size. */
typedef struct GLM_RECT {
  int32_t x, y, width, height;
} GLM_RECT;
GLM_RECT GLM_FitRect(uint32_t width, uint32_t height, uint32_t windowWidth, uint32_t windowHeight);
/* Shows the last updated picture in window, scaled to fit it whole with
 * black bands where the shapes differ (GLM_FitRect). */
uint32_t GLM_Display(GLM_HANDLE handle, uint32_t port, void* window);
/* Closes the port and what it drew with. */
uint32_t GLM_DelSubPort(GLM_HANDLE handle, uint32_t port);
/* Frees the handle; null is ignored. */
uint32_t GLM_DestroyHandle(GLM_HANDLE handle);

/* 1 when window names an existing window, else 0. */
uint32_t GLM_IsWindow(void* window);
/* 1 when the window exists and is shown on the screen (it and every parent
 * mapped), else 0. */
uint32_t GLM_IsWindowVisible(void* window);

/* ---- recording backend, for tests ------------------------------------- */

/* Sets what the window questions answer for window (exists, visible). */
void GLM_RecordWindow(void* window, uint32_t exists, uint32_t visible);
/* Forgets every window, picture and count. */
void GLM_RecordReset(void);
/* Pictures shown in window so far. */
uint32_t GLM_RecordedDraws(void* window);
/* Copies the last picture shown in window into out (capacity bytes) and its
 * size into *width and *height; returns its length in bytes, 0 when none was
 * shown or it does not fit. */
uint32_t GLM_RecordedPicture(void* window, uint8_t* out, uint32_t capacity, uint32_t* width,
                             uint32_t* height);

/* One picture shown in a window, stamped with the time it was shown. */
typedef struct GLM_RECORD_DRAW {
  int64_t shownAt;   /* ns on CLOCK_MONOTONIC (std::chrono::steady_clock), when GLM_Display showed it */
  uint32_t width, height;
  uint32_t meanLuma; /* mean of the luma plane (every fourth row and column), 0 .. 255 */
  uint32_t reserved;
} GLM_RECORD_DRAW;

/* Copies up to capacity records of the pictures shown in window, oldest
 * first (the first 2^20 are kept); returns the count copied. */
uint32_t GLM_RecordedDrawLog(void* window, GLM_RECORD_DRAW* out, uint32_t capacity);

#ifdef __cplusplus
}
#endif

#endif
