/*
 * MPEG audio decoder (MPEG-1, MPEG-2 and MPEG-2.5, Layers I, II and III) over
 * libmad, with the calling shape of the audio codec libraries: a memory
 * query, create inside the caller's block, one DecodeFrame call per frame.
 * Layer II single-channel frames above 192 kbit/s, which encoders write though
 * the format leaves them out and libmad alone refuses them, decode too.
 *
 * The decoder allocates nothing: libmad's stream, frame and synthesis state,
 * its Layer III overlap buffer and main-data reservoir all live in the
 * caller's block, which the caller frees (there is no destroy call). A handle
 * is driven by one thread at a time; different handles are independent.
 * Records and the AUDIO_ codes are the audio codecs' shared ones
 * (audio_codec_records.h). Success is 1 (MPADEC_FRAME, which equals AUDIO_OK),
 * as the codecs' interface fixes it.
 */
#ifndef MEDIA_MPADEC_MPA_DECODER_H
#define MEDIA_MPADEC_MPA_DECODER_H

#include <stdint.h>

#include "audio_codec_records.h"
#include "media_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MPADEC_MEMORY_SIZE 30112u
#define MPADEC_MEMORY_ALIGNMENT 128u
/* PCM bytes one frame can make: 1152 samples of two channels. */
#define MPADEC_MAX_OUTPUT_BYTES 4608
/* Bytes libmad must see after a frame, inside the input length, before it
 * decodes that frame: the end of a stream is decoded by appending this many
 * zero bytes. */
#define MPADEC_INPUT_GUARD 8

/* Results of MpaDec_DecodeFrame besides the AUDIO_ codes. */
#define MPADEC_FRAME 1           /* a frame was decoded */
#define MPADEC_NEED_MORE_INPUT 2 /* the input ends before a whole frame (and its guard bytes) */
#define MPADEC_STREAM_ERROR 0    /* an unrecoverable stream error */

/* Writes size MPADEC_MEMORY_SIZE and alignment MPADEC_MEMORY_ALIGNMENT into
 * mem (base untouched); param is not read. AUDIO_OK, or AUDIO_ERR_NULL for a
 * null mem. */
MEDIA_API int32_t MpaDec_GetMemSize(const AudioCodecParam* param, CodecMemRecord* mem);

/* Initialises the decoder in mem->base and writes handle = mem->base.
 * AUDIO_OK; AUDIO_ERR_NULL for a null param, mem or base; AUDIO_ERR_EMPTY_INPUT
 * for a block below MPADEC_MEMORY_SIZE; AUDIO_ERR_MEMORY for a
 * base that is not 16-byte aligned. Running it again on the block starts afresh. */
MEDIA_API int32_t MpaDec_Create(const AudioCodecParam* param, const CodecMemRecord* mem, void** handle);

/*
 * Decodes the first frame of io->input (inputLength bytes), skipping bytes
 * that are not a valid frame, into interleaved 16-bit PCM at io->output
 * (outputCapacity must be at least MPADEC_MAX_OUTPUT_BYTES). Sets consumed
 * (bytes up to the end of the frame, or the bytes skipped when no frame was
 * decoded) and, for a frame, produced, channels and sampleRate.
 * Returns MPADEC_FRAME, MPADEC_NEED_MORE_INPUT (keep the bytes after consumed
 * and call again with more), MPADEC_STREAM_ERROR, AUDIO_ERR_HANDLE for a null
 * handle or one MpaDec_Create did not make (another codec's), AUDIO_ERR_NULL
 * for a null io, input or output, or AUDIO_ERR_OUTPUT_SPACE for too small an
 * output.
 * The state carried from call to call is libmad's: the Layer III main-data
 * reservoir, the synthesis filter and the overlap; frames may come one per
 * call (the last with MPADEC_INPUT_GUARD bytes after it).
 */
MEDIA_API int32_t MpaDec_DecodeFrame(void* handle, AudioDecIo* io);

/* libmad's fixed-point sample (28 fraction bits) to 16 bits: triangular
 * dither from the generator *seed (advanced), rounding, clipping. */
int16_t MpaDec_ScaleSample(int32_t sample, uint32_t* seed);

#ifdef __cplusplus
}
#endif

#endif /* MEDIA_MPADEC_MPA_DECODER_H */
