/*
 * Quomp: the music player library. A player decodes a whole MP3 file through
 * Gorvel into a raw PCM file in a temporary folder when the file is opened,
 * then plays that file block by block on a thread of its own through the
 * audio output layer.
 *
 * A handle is the address of a player. Every function takes the handle first
 * and returns QUOMP_OK (1) on success, QUOMP_ERR_ARGUMENT (2) for a null or
 * unknown handle (never made, or released) or a bad argument, QUOMP_ERR_FAILED
 * (5) when QUOMP_SetTempFilePath or QUOMP_OpenFile failed: the player is then
 * destroyed and the handle names nothing any more. QUOMP_StartPlay answers
 * QUOMP_NOT_STARTED (0) when it could not start playing.
 *
 * Paths and folders are UTF-8 byte strings and are copied. Calls on one handle
 * are serialised; they are meant for one controlling thread (the program's GUI
 * thread). The play-end callback runs on the player's play thread.
 */
#ifndef QUOMP_H
#define QUOMP_H

#if defined(__GNUC__)
#define QUOMP_API __attribute__((visibility("default")))
#else
#define QUOMP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A player made by QUOMP_CreateQuompHandle; null stands for none. */
typedef struct QUOMP_Player* QUOMP_HANDLE;

/* The result of every QUOMP_ function: one of the codes below. */
typedef int QUOMP_RESULT;

#define QUOMP_NOT_STARTED 0
#define QUOMP_OK 1
#define QUOMP_ERR_ARGUMENT 2
#define QUOMP_ERR_FAILED 5

/* Reason of the play-end callback: the PCM file has been played to its end. */
#define QUOMP_END_OF_MUSIC 1u

/* Called on the play thread once each time playing reaches the end of the
 * music (again only after a seek, a QUOMP_StartPlay or a new open). It must
 * only store values or post a message; the result is ignored. */
typedef int (*QUOMP_PlayEndCallback)(void* user, unsigned reason);

/* Makes a player with no file open and stores it in *out (null first):
 * QUOMP_OK; QUOMP_ERR_ARGUMENT for a null out; QUOMP_ERR_FAILED when memory
 * is short. Release it with QUOMP_ReleaseQuompHandle. */
QUOMP_API QUOMP_RESULT QUOMP_CreateQuompHandle(QUOMP_HANDLE* out);

/* Closes the open file as QUOMP_CloseFile does and frees the player. */
QUOMP_API QUOMP_RESULT QUOMP_ReleaseQuompHandle(QUOMP_HANDLE player);

/* Keeps folder (at most 510 bytes; a '/' is added) for the PCM files of later
 * opens. Without it they are made next to this library. A longer folder, or
 * no memory, destroys the player: QUOMP_ERR_FAILED. */
QUOMP_API QUOMP_RESULT QUOMP_SetTempFilePath(QUOMP_HANDLE player, const char* folder);

/* Closes the open file, then decodes the MP3 file at path into a new PCM file
 * (on the calling thread, for as long as the whole decode takes) and opens it
 * for playing at its start. Any failure (not an MP3 file, a decode or write
 * failure such as a full disk, no memory) removes the PCM file and destroys
 * the player: QUOMP_ERR_FAILED. */
QUOMP_API QUOMP_RESULT QUOMP_OpenFile(QUOMP_HANDLE player, const char* path);

/* Stops and joins the play thread, closes and deletes the PCM file. The temp
 * folder, the callback and the pause state stay. QUOMP_OK also without a file. */
QUOMP_API QUOMP_RESULT QUOMP_CloseFile(QUOMP_HANDLE player);

/* Starts the play thread and the audio output if they are not there, then
 * plays on from the current position: QUOMP_OK, or QUOMP_NOT_STARTED when
 * either could not be made (the open file is then closed). Without an open
 * file the thread ends at once. */
QUOMP_API QUOMP_RESULT QUOMP_StartPlay(QUOMP_HANDLE player);

/* Both hold playing at the current position; QUOMP_StartPlay goes on there. */
QUOMP_API QUOMP_RESULT QUOMP_PausePlay(QUOMP_HANDLE player);
QUOMP_API QUOMP_RESULT QUOMP_StopPlay(QUOMP_HANDLE player);

/* Moves the play position to the given second, on a whole sample frame;
 * QUOMP_ERR_ARGUMENT when seconds x 1000 passes the duration. */
QUOMP_API QUOMP_RESULT QUOMP_SetLocation(QUOMP_HANDLE player, unsigned seconds);

/* The play position in whole seconds (0 without a file or for an empty one). */
QUOMP_API QUOMP_RESULT QUOMP_GetLocation(QUOMP_HANDLE player, int* seconds);

/* The duration of the open file in whole seconds, truncated (0 without a file). */
QUOMP_API QUOMP_RESULT QUOMP_GetTotalTime(QUOMP_HANDLE player, int* seconds);

/* Keeps the play-end callback and its user value (a null fn clears it). */
QUOMP_API QUOMP_RESULT QUOMP_RegisterPlayEndCallback(QUOMP_HANDLE player, QUOMP_PlayEndCallback fn, void* user);

#ifdef __cplusplus
}
#endif

#endif /* QUOMP_H */
