/*
 * Sonvik: the PCM audio output layer of the editing engine. It plays
 * interleaved signed 16-bit PCM in host byte order and answers "full" (1)
 * when its queue holds more than a quarter of a second, so the caller waits
 * and is paced by the device.
 *
 * Two backends, chosen for the whole process with SVK_SetBackend before
 * handles are made: SDL2 audio in queue mode (the default; without a sound
 * device run it with SDL_AUDIODRIVER=dummy), and a recording backend for
 * tests whose queue the test drains (SVK_RecordDrain) or lets play in real
 * time (SVK_RecordPlayInRealTime), and whose blocks it reads back with the
 * time each was played.
 *
 * Results: 0 for success; SVK_InputData answers 1 when the queue is full
 * (nothing taken; try again); every failure is SVK_ERR_x. A handle serves
 * one thread at a time; the recording calls may come from any thread.
 */
#ifndef PLATFORM_SONVIK_H
#define PLATFORM_SONVIK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* SVK_HANDLE;

#define SVK_OK 0u
#define SVK_FULL 1u            /* SVK_InputData: the queue is full, nothing taken */
#define SVK_ERR_ARGUMENT 2u    /* null handle or pointer, format not taken */
#define SVK_ERR_DEVICE 3u      /* no output device, or it failed */
#define SVK_ERR_STATE 4u       /* no format set yet */
#define SVK_ERR_MEMORY 5u

enum { SVK_BACKEND_SDL = 0, SVK_BACKEND_RECORDING = 1 };

/* The PCM format, laid out as the Windows WAVEFORMATEX record (18 bytes). */
#pragma pack(push, 2)
typedef struct SVK_PCM_FORMAT {
  uint16_t formatTag;      /* 1: PCM */
  uint16_t channels;       /* 1 .. 8 */
  uint32_t sampleRate;     /* 8000 .. 192000 */
  uint32_t bytesPerSecond; /* not read: the layer computes it */
  uint16_t blockAlign;     /* channels x bits / 8 */
  uint16_t bitsPerSample;  /* 16 */
  uint16_t extraSize;      /* 0 */
} SVK_PCM_FORMAT;
#pragma pack(pop)

/* Selects the backend of handles made afterwards. */
void SVK_SetBackend(int backend);

/* Makes a handle into *handle (the two values are not used). */
uint32_t SVK_CreateHandle(SVK_HANDLE* handle, uint32_t a, uint32_t b);
/* SVK_OK when an output device can be used; *devices receives the count the
 * system lists (0 when it cannot tell), *reserved 0. */
uint32_t SVK_QueryDevice(SVK_HANDLE* handle, uint32_t* devices, uint32_t* reserved);
/* Opens the output for the format (copied); an output already open is closed. */
uint32_t SVK_SetParam(SVK_HANDLE handle, const SVK_PCM_FORMAT* format, uint32_t flags);
/* Starts playing what is queued and what comes. */
uint32_t SVK_Play(SVK_HANDLE handle);
/* Queues length bytes (whole sample frames): SVK_OK, SVK_FULL, or a failure. */
uint32_t SVK_InputData(SVK_HANDLE handle, const uint8_t* data, uint32_t length);
/* *bytes receives what has been queued and is not yet played (for SDL, the
 * queue and about half of the device's own buffer; for the recording
 * backend, what the test has not drained). The played position of a stream
 * is what was queued in all minus this. */
uint32_t SVK_GetQueued(SVK_HANDLE handle, uint32_t* bytes);
/* Closes the output, frees the handle and clears *handle; null is ignored. */
uint32_t SVK_DestroyHandle(SVK_HANDLE* handle);

/* ---- recording backend, for tests ------------------------------------- */

typedef struct SVK_RECORD_STATS {
  uint32_t opens;        /* SVK_SetParam successes */
  uint32_t blocks;       /* blocks taken */
  uint32_t fullAnswers;  /* SVK_FULL answers */
  uint32_t queued;       /* bytes taken and not yet drained */
  uint64_t bytes;        /* bytes taken in all */
  SVK_PCM_FORMAT format; /* of the last SVK_SetParam */
  uint32_t refused;      /* SVK_ERR_DEVICE answers of SVK_QueryDevice and SVK_SetParam */
} SVK_RECORD_STATS;

/* Forgets everything (and goes back to draining by hand); capacity is the
 * queue size in bytes above which the queue answers full (0: a quarter of a
 * second of the format). noDevice 1 makes SVK_QueryDevice fail. */
void SVK_RecordReset(uint32_t capacity, uint32_t noDevice);
/* on 1: the queue plays itself as a device would, at the format's rate on
 * the monotonic clock from SVK_Play on, without gaps while it holds sound
 * (when it runs dry the device waits for the next block); destroying the
 * handle drops what is left. on 0 (the default): the test drains it with
 * SVK_RecordDrain. */
void SVK_RecordPlayInRealTime(uint32_t on);
void SVK_RecordStats(SVK_RECORD_STATS* stats);
/* Takes up to bytes out of the queue, as a device playing them would. */
void SVK_RecordDrain(uint32_t bytes);
/* Copies up to capacity bytes of everything taken so far (the first 64 MiB
 * are kept); returns the count copied. */
uint32_t SVK_RecordedData(uint8_t* out, uint32_t capacity);

/* One block taken, stamped with the time its first sample was played. */
typedef struct SVK_RECORD_BLOCK {
  int64_t playedAt; /* ns on CLOCK_MONOTONIC (std::chrono::steady_clock); -1 while not
                       played, or when the block was dropped unplayed (a new format, or the
                       handle destroyed while playing in real time) */
  uint64_t offset;  /* where the block starts in everything taken (SVK_RecordedData) */
  uint32_t length;  /* bytes */
  uint32_t reserved;
} SVK_RECORD_BLOCK;

/* Copies up to capacity records of the blocks taken so far, oldest first;
 * returns the count copied. Stamps: by hand, the time of the SVK_RecordDrain
 * that reached the block's first byte; in real time, the time the device
 * reached it. */
uint32_t SVK_RecordedBlocks(SVK_RECORD_BLOCK* out, uint32_t capacity);

#ifdef __cplusplus
}
#endif

#endif
