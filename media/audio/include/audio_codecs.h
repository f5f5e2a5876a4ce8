/*
 * Audio codec libraries: AAC (decoder and encoder), G.711 (both laws), G.726,
 * G.722.1 (decoder and encoder), the G.729 decoder, G.723.1 (decoder and encoder),
 * the AMR narrow-band speech decoder, the MPEG audio Layer II encoder and the
 * sample-rate converter.
 *
 * Every codec has the same calling shape:
 *   1. GetMemSize fills a CodecMemRecord with the bytes and alignment it needs;
 *   2. the caller allocates that block (with that alignment) and stores it in
 *      the record's base;
 *   3. Create builds the codec state inside the block and hands out a handle
 *      (the address of the state inside the block);
 *   4. one EncodeFrame / DecodeFrame call per frame;
 *   5. the caller frees the block. There is no destroy call.
 *
 * A handle is untyped (the AAC encoder's own calls, Flush and GetDelay, take
 * it typed as AACENC_HANDLE), but every codec that keeps a state checks that
 * the handle is one its Create built: a null handle, or one of another codec,
 * answers the code the call names for a null handle. (G.711 keeps no state
 * and reads no handle.)
 *
 * The libraries allocate nothing, start no thread, take no lock and keep no
 * global state beyond read-only tables. A handle is driven by one thread at a
 * time; different handles may run on different threads at once. Records passed
 * in are read during the call only; input and output buffers belong to the
 * caller and are touched only during a call.
 *
 * PCM is interleaved signed 16-bit in host byte order.
 *
 * Result codes: the codec calls answer AUDIO_OK, which is 1, on success (their
 * interface fixes it), or one of the AUDIO_ codes (audio_codec_records.h) or
 * AACDEC_ or MPAENC_ codes below. The sample-rate converter alone answers RESAMPLER_OK,
 * which is 0, on success (see its section). AudioCodec_ResultText names every
 * AUDIO_, AACDEC_ and MPAENC_ code.
 */
#ifndef TANSOQ_AUDIO_CODECS_H
#define TANSOQ_AUDIO_CODECS_H

#include <stdint.h>

#include "audio_codec_records.h"
#include "media_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stream errors of the AAC decoder. After any of them the decoder stays usable:
 * the next call starts at the next raw data block (after a new sync search when
 * the ADTS frame has no blocks left). */
enum {
  AACDEC_ERR_NO_DATA = (int32_t)0x81000000,       /* too little input, no ADTS sync, block truncated */
  AACDEC_ERR_NO_STATE = (int32_t)0x81000001,      /* no decoder state */
  AACDEC_ERR_ADTS_HEADER = (int32_t)0x81000002,   /* invalid ADTS header (or not Low Complexity) */
  AACDEC_ERR_ADIF_HEADER = (int32_t)0x81000003,   /* invalid ADIF header or program config element */
  AACDEC_ERR_NO_CHANNEL = (int32_t)0x81000006,    /* channel configuration 0 and no channel found */
  AACDEC_ERR_ELEMENT = (int32_t)0x81000007,       /* an element failed to parse (coupling element) */
  AACDEC_ERR_DEQUANT = (int32_t)0x81000008,       /* scale factor out of range */
  AACDEC_ERR_STEREO = (int32_t)0x81000009,        /* stereo processing failed */
  AACDEC_ERR_NOISE = (int32_t)0x8100000A,         /* noise substitution failed */
  AACDEC_ERR_GAIN_CONTROL = (int32_t)0x8100000B,  /* gain control failed */
  AACDEC_ERR_TNS = (int32_t)0x8100000C,           /* TNS data out of range */
  AACDEC_ERR_FILTERBANK = (int32_t)0x8100000D,    /* filterbank failed */
  AACDEC_ERR_CHANNELS = (int32_t)0x8100000E,      /* more than two channels, or count outside 1..2 */
  AACDEC_ERR_SYNTAX = (int32_t)0x81000017         /* section, band, pulse or Huffman data inconsistent */
};

/* ------------------------------------------------------------------------ */
/* AAC decoder: AAC Low Complexity in ADTS or ADIF framing, mono or stereo.  */

/* Bytes of PCM one DecodeFrame call can write: 1024 samples of two channels. */
#define AACDEC_MAX_OUTPUT_BYTES 4096

/* Fills mem (size, alignment 128); param is not read but must not be null. */
MEDIA_API int32_t AacDec_GetMemSize(const AudioCodecParam* param, CodecMemRecord* mem);
/* Clears mem->size bytes at mem->base (at least the queried size, else
 * AUDIO_ERR_MEMORY_SIZE) and writes the handle. */
MEDIA_API int32_t AacDec_Create(const AudioCodecParam* param, const CodecMemRecord* mem, void** handle);
/* Decodes one raw data block at io->input (the first call decides between ADIF,
 * when the input starts with "ADIF", and ADTS). On success writes
 * 1024 x channels samples (refusing with AUDIO_ERR_OUTPUT_SPACE when
 * io->outputCapacity is smaller), sets consumed, produced, channels, sampleRate
 * and profile, and returns AUDIO_OK; otherwise an AUDIO_ or AACDEC_ code. */
MEDIA_API int32_t AacDec_DecodeFrame(void* handle, AudioDecIo* io);

/* ------------------------------------------------------------------------ */
/* AAC encoder: AAC Low Complexity in ADTS frames of 1024 samples per channel. */

/* Largest frame EncodeFrame or Flush writes, in bytes. */
#define AACENC_MAX_OUTPUT_BYTES 8192

/* Writes the PCM bytes one call takes per channel (2048). */
MEDIA_API int32_t AacEnc_GetFrameBytes(uint32_t* bytes);
/* Checks channels (1..2), bitrate (8000..128000), sampleRate (8000..48000) and
 * mode (1..3) in that order and fills mem (exact size, alignment 128). */
MEDIA_API int32_t AacEnc_GetMemSize(const AudioCodecParam* param, CodecMemRecord* mem);
/* Builds the encoder; mem->size must equal the queried size and base lie on
 * the queried alignment (AUDIO_ERR_MEMORY_SIZE). Unlisted combinations of
 * channels, rate and bit rate give AUDIO_ERR_SAMPLE_RATE or AUDIO_ERR_BITRATE. */
MEDIA_API int32_t AacEnc_Create(const AudioCodecParam* param, const CodecMemRecord* mem, void** handle);
/* Encodes 1024 x channels samples from io->pcm into one ADTS frame at
 * io->output (at least AACENC_MAX_OUTPUT_BYTES) and sets io->outputLength.
 * Returns AUDIO_OK, or AUDIO_ERR_OUTPUT_SPACE (outputLength 0, nothing written)
 * when the frame would exceed the encoder's frame budget. */
MEDIA_API int32_t AacEnc_EncodeFrame(void* handle, AudioEncIo* io);
/* The encoder AacEnc_Create hands out, as the calls below take it (the same
 * address: static_cast<AACENC_HANDLE>(handle) in C++). */
typedef struct AacEncoder* AACENC_HANDLE;
/* Codes the sound still held by the encoder (the last 1024 samples per
 * channel) into one final frame. A second Flush, or a Flush before any
 * EncodeFrame, writes nothing (outputLength 0) and returns AUDIO_OK. */
MEDIA_API int32_t AacEnc_Flush(AACENC_HANDLE handle, AudioEncIo* io);
/* Writes the encoder's priming delay in samples per channel: the decoded sound
 * starts with this many samples of silence before the first input sample. */
MEDIA_API int32_t AacEnc_GetDelay(AACENC_HANDLE handle, uint32_t* samples);

/* ------------------------------------------------------------------------ */
/* G.711 u-law and A-law. Stateless; no memory.                              */

#define G711_MAX_SAMPLES 320

MEDIA_API int32_t G711Enc_GetFrameBytes(uint32_t* bytes); /* 640 */
MEDIA_API int32_t G711Enc_GetMemSize(const AudioCodecParam* param, CodecMemRecord* mem);
/* Accepts 1 channel at 8000 Hz only. The codec keeps no state: the handle,
 * when given, is set to null. */
MEDIA_API int32_t G711Enc_Create(const AudioCodecParam* param, const CodecMemRecord* mem, void** handle);
/* Codes io->samples samples (0 or less: 320; above 320: AUDIO_ERR_SAMPLES) by
 * io->law into as many bytes; the handle is not used. */
MEDIA_API int32_t G711Enc_EncodeFrame(void* handle, AudioEncIo* io);

MEDIA_API int32_t G711Dec_GetMemSize(const AudioCodecParam* param, CodecMemRecord* mem);
/* The codec keeps no state: the handle, when given, is set to null. */
MEDIA_API int32_t G711Dec_Create(const AudioCodecParam* param, const CodecMemRecord* mem, void** handle);
/* Expands input bytes into 16-bit samples by io->law: as many bytes as the
 * output capacity holds (all of them when it holds all); consumed and produced
 * say how many. AUDIO_ERR_EMPTY_INPUT for no input, AUDIO_ERR_OUTPUT_SPACE when
 * not even one sample fits. The handle is not used. */
MEDIA_API int32_t G711Dec_DecodeFrame(void* handle, AudioDecIo* io);

/* ------------------------------------------------------------------------ */
/* MPEG audio Layer II encoder: mono or two channels, 1152 samples per       */
/* channel per frame, constant bit rate, no CRC. MPEG-1 rates 32000, 44100,  */
/* 48000 Hz; the lower sampling frequencies 16000, 22050, 24000 Hz.          */

enum {
  MPAENC_ERR_ALLOCATION = (int32_t)0x83000001, /* the frame cannot hold its fixed part */
  MPAENC_ERR_FORMAT = (int32_t)0x83000002      /* a value did not fit its field */
};

/* Largest frame EncodeFrame writes, in bytes. */
#define MPAENC_MAX_OUTPUT_BYTES 1792

MEDIA_API int32_t MpaEnc_GetFrameBytes(uint32_t* bytes); /* 2304 */
/* Fills mem (27984 bytes, alignment 128). */
MEDIA_API int32_t MpaEnc_GetMemSize(const AudioCodecParam* param, CodecMemRecord* mem);
/* Null base: AUDIO_ERR_MEMORY; a block below the queried size or not aligned
 * for the state: AUDIO_ERR_MEMORY_SIZE. Clears the block, then checks channels
 * (1..2), sampleRate and bitrate (bit/s; its kbit/s must be a Layer II rate of
 * the version, so below 1000 bit/s is refused): AUDIO_ERR_CHANNELS,
 * AUDIO_ERR_SAMPLE_RATE, AUDIO_ERR_BITRATE, the handle null on any failure. */
MEDIA_API int32_t MpaEnc_Create(const AudioCodecParam* param, const CodecMemRecord* mem, void** handle);
/* Reads 1152 x channels interleaved samples, writes one frame (at most
 * MPAENC_MAX_OUTPUT_BYTES) and its length to io->outputLength. Null handle
 * AUDIO_ERR_NULL, null io AUDIO_ERR_HANDLE, null pcm or output AUDIO_ERR_MEMORY. */
MEDIA_API int32_t MpaEnc_EncodeFrame(void* handle, AudioEncIo* io);

/* ------------------------------------------------------------------------ */
/* G.726 ADPCM, 8 kHz mono, 16/24/32/40 kbit/s (2..5 bits per sample), code  */
/* words packed most significant bit first. Decoded samples are 16-bit full  */
/* scale (the 14-bit reconstruction times four).                             */

#define G726DEC_MAX_BLOCK_SAMPLES 2560
#define G726ENC_MAX_BLOCK_SAMPLES 320

/* Fills mem (248 bytes, alignment 128); null pointers give AUDIO_ERR_NULL. */
MEDIA_API int32_t G726Dec_GetMemSize(const AudioCodecParam* param, CodecMemRecord* mem);
/* param->sampleRate carries the stream's bit rate (16000, 24000, 32000 or
 * 40000, else AUDIO_ERR_BITRATE), param->channels the samples per call (0:
 * 320; above 2560 AUDIO_ERR_SAMPLES). The block must hold at least 120 bytes
 * (AUDIO_ERR_MEMORY_SIZE); it is cleared. */
MEDIA_API int32_t G726Dec_Create(const AudioCodecParam* param, const CodecMemRecord* mem, void** handle);
/* Decodes one call's samples from ceil(bits x samples / 8) input bytes.
 * AUDIO_NEED_MORE_INPUT when fewer bytes are given, AUDIO_ERR_OUTPUT_SPACE when
 * io->outputCapacity cannot hold the samples (nothing consumed either way).
 * io->reset bit 0 restarts the state first. */
MEDIA_API int32_t G726Dec_DecodeFrame(void* handle, AudioDecIo* io);

MEDIA_API int32_t G726Enc_GetFrameBytes(uint32_t* bytes); /* 640 */
/* Fills mem (260 bytes, alignment 128). */
MEDIA_API int32_t G726Enc_GetMemSize(const AudioCodecParam* param, CodecMemRecord* mem);
/* Checks bitrate (16000, 24000, 32000 or 40000), sampleRate (8000) and
 * channels (1) in that order; the block must hold at least 132 bytes. */
MEDIA_API int32_t G726Enc_Create(const AudioCodecParam* param, const CodecMemRecord* mem, void** handle);
/* Codes io->blockSamples samples (0 or less: 320; above 320 AUDIO_ERR_SAMPLES)
 * into ceil(bits x samples / 8) bytes, the last one padded with zero bits.
 * io->reset bit 0 restarts the state first. */
MEDIA_API int32_t G726Enc_EncodeFrame(void* handle, AudioEncIo* io);

/* ------------------------------------------------------------------------ */
/* G.722.1 (7 kHz mode): 16 kHz mono, 320 samples per frame; 16000, 24000   */
/* and 32000 bit/s give frames of 40, 60 and 80 bytes (16-bit words, most   */
/* significant bit first, each word stored low byte first). One or two      */
/* frames per call.                                                         */

#define G7221_FRAME_SAMPLES 320
#define G7221_MAX_FRAME_BYTES 80

/* Fills mem (4328 bytes, alignment 128); null mem gives AUDIO_ERR_NULL. */
MEDIA_API int32_t G7221Dec_GetMemSize(const AudioCodecParam* param, CodecMemRecord* mem);
/* A block below 4328 bytes gives AUDIO_ERR_MEMORY_SIZE (checked first); null
 * param, base or handle AUDIO_ERR_NULL; a base not aligned for the state
 * AUDIO_ERR_MEMORY_SIZE. param->sampleRate carries the stream's bit rate
 * (16000, 24000 or 32000, else AUDIO_ERR_BITRATE); param->bitrate equal to 1
 * selects one frame per call, anything else two. Clears the block. */
MEDIA_API int32_t G7221Dec_Create(const AudioCodecParam* param, const CodecMemRecord* mem, void** handle);
/* Decodes one or two frames into 320 samples each (every sample a multiple
 * of 4). AUDIO_NEED_MORE_INPUT when inputLength is below one call's bytes,
 * AUDIO_ERR_OUTPUT_SPACE when io->outputCapacity cannot hold the samples
 * (nothing consumed either way). A frame whose bits are inconsistent repeats
 * the previous good frame's spectrum (once; then silence) and is no failure.
 * Null handle, io, input or output give AUDIO_ERR_NULL. */
MEDIA_API int32_t G7221Dec_DecodeFrame(void* handle, AudioDecIo* io);

MEDIA_API int32_t G7221Enc_GetFrameBytes(uint32_t* bytes); /* 1280: two frames */
/* Fills mem (4544 bytes, alignment 128). */
MEDIA_API int32_t G7221Enc_GetMemSize(const AudioCodecParam* param, CodecMemRecord* mem);
/* Null param, mem, base or handle give AUDIO_ERR_NULL; then bitrate (16000,
 * 24000 or 32000, else AUDIO_ERR_BITRATE), channels (1, else
 * AUDIO_ERR_CHANNELS), sampleRate (16000, else AUDIO_ERR_SAMPLE_RATE); a
 * block below 4544 bytes or not aligned for the state AUDIO_ERR_MEMORY_SIZE. */
MEDIA_API int32_t G7221Enc_Create(const AudioCodecParam* param, const CodecMemRecord* mem, void** handle);
/* Encodes 640 samples into two frames, or 320 into one when io->oneFrame is
 * 1; io->output needs room for 2 x G7221_MAX_FRAME_BYTES. Sets outputLength
 * to frames x bitrate / 400. Null handle, io, pcm or output give
 * AUDIO_ERR_NULL. */
MEDIA_API int32_t G7221Enc_EncodeFrame(void* handle, AudioEncIo* io);

/* ------------------------------------------------------------------------ */
/* G.729 decoder (8 kbit/s, with silence description frames and comfort     */
/* noise): one frame per call, 80 samples of 8 kHz mono.                    */

#define G729DEC_FRAME_SAMPLES 80
#define G729DEC_OUTPUT_BYTES 160

/* Fills mem (2048 bytes, alignment 0: any); null pointers give AUDIO_ERR_NULL. */
MEDIA_API int32_t G729Dec_GetMemSize(const AudioCodecParam* param, CodecMemRecord* mem);
/* param is not read. A block below 2048 bytes gives AUDIO_ERR_MEMORY_SIZE.
 * Builds the decoder's starting state in the block and writes the handle. */
MEDIA_API int32_t G729Dec_Create(const AudioCodecParam* param, const CodecMemRecord* mem, void** handle);
/* Decodes exactly one frame: io->inputLength 10 (speech), 2 (silence
 * description; the last of its 16 bits is ignored) or 0 (a frame not
 * transmitted during silence: the comfort noise of the last description
 * continues; io->input may then be null), else AUDIO_ERR_SAMPLES.
 * Writes 80 samples (AUDIO_ERR_OUTPUT_SPACE when io->outputCapacity is below
 * 160 bytes), sets consumed = inputLength and produced = 160. A speech frame
 * whose pitch parity bit is wrong decodes with the previous pitch delay. */
MEDIA_API int32_t G729Dec_DecodeFrame(void* handle, AudioDecIo* io);

/* ------------------------------------------------------------------------ */
/* G.723.1 dual-rate speech, 8 kHz mono: 6.3 kbit/s (24-byte frames) and     */
/* 5.3 kbit/s (20-byte frames), with 4-byte SID and 1-byte untransmitted     */
/* frames for comfort noise. 240 samples per frame.                          */

#define G7231_FRAME_SAMPLES 240
#define G7231_MAX_FRAME_BYTES 24

/* Fills mem (672 bytes, alignment 32); null pointers give AUDIO_ERR_NULL. */
MEDIA_API int32_t G7231Dec_GetMemSize(const AudioCodecParam* param, CodecMemRecord* mem);
/* param->sampleRate carries the stream's bit rate, 5300 or 6300 (else
 * AUDIO_ERR_BITRATE); it is only validated, every frame names its own rate.
 * A block below 672 bytes or not aligned for the state gives
 * AUDIO_ERR_MEMORY_SIZE; null pointers AUDIO_ERR_NULL. Clears the block. */
MEDIA_API int32_t G7231Dec_Create(const AudioCodecParam* param, const CodecMemRecord* mem, void** handle);
/* Decodes the frame at io->input, whose size (24, 20, 4 or 1 bytes) its first
 * two bits give, into 240 samples. AUDIO_NEED_MORE_INPUT when inputLength is
 * shorter than that frame, AUDIO_ERR_OUTPUT_SPACE when io->outputCapacity is
 * below 480 bytes (nothing consumed either way). A frame with an invalid lag
 * or gain index is concealed as an erased frame and is no failure. A null
 * handle gives AUDIO_ERR_HANDLE; a null io, input or output AUDIO_ERR_NULL. */
MEDIA_API int32_t G7231Dec_DecodeFrame(void* handle, AudioDecIo* io);

MEDIA_API int32_t G7231Enc_GetFrameBytes(uint32_t* bytes); /* 480 */
/* Fills mem (1760 bytes, alignment 32); param is not read. */
MEDIA_API int32_t G7231Enc_GetMemSize(const AudioCodecParam* param, CodecMemRecord* mem);
/* Checks sampleRate (8000, else AUDIO_ERR_SAMPLE_RATE), channels (1, else
 * AUDIO_ERR_CHANNELS) and the block (null base AUDIO_ERR_NULL; below 1760
 * bytes or not aligned for the state AUDIO_ERR_MEMORY_SIZE), clears the
 * block, then checks bitrate (5300 or 6300, else AUDIO_ERR_BITRATE). A
 * non-zero flag switches voice activity detection and comfort-noise frames on. */
MEDIA_API int32_t G7231Enc_Create(const AudioCodecParam* param, const CodecMemRecord* mem, void** handle);
/* Encodes the 240 samples at io->pcm (left as they are) into one frame at
 * io->output (room for G7231_MAX_FRAME_BYTES): 24 or 20 bytes for speech, 4
 * for an SID frame, 1 for an untransmitted frame; sets io->outputLength. A
 * null handle gives AUDIO_ERR_HANDLE; a null io, pcm or output AUDIO_ERR_NULL. */
MEDIA_API int32_t G7231Enc_EncodeFrame(void* handle, AudioEncIo* io);

/* ------------------------------------------------------------------------ */
/* Sample-rate converter: mono 16-bit PCM, any ratio within the bounds below, */
/* a fixed number of input samples per call. Success is RESAMPLER_OK, which  */
/* is 0 (unlike the codecs); failures are the AUDIO_ERR_ codes named below.  */

enum {
  RESAMPLER_OK = 0,
  RESAMPLER_NEED_MORE_INPUT = 1 /* the block was only stored; nothing written */
};

#define RESAMPLER_MIN_RATE 1000u
#define RESAMPLER_MAX_RATE 384000u
#define RESAMPLER_MAX_RATIO 48u            /* neither rate may exceed 48 times the other */
#define RESAMPLER_MAX_BLOCK_SAMPLES 65536u

enum {
  RESAMPLER_LINEAR = 0,
  RESAMPLER_SMALL = 1,
  RESAMPLER_SMALL_INTERPOLATED = 2,
  RESAMPLER_LARGE = 3,
  RESAMPLER_LARGE_INTERPOLATED = 4
};

typedef struct ResamplerParam {
  uint32_t type;         /* RESAMPLER_LINEAR .. RESAMPLER_LARGE_INTERPOLATED */
  uint32_t blockSamples; /* input samples per call */
  uint32_t inRate;       /* Hz */
  uint32_t outRate;      /* Hz */
  uint32_t inputBytes;   /* result of GetMemSize: bytes of one input block */
  uint32_t outputBytes;  /* result of GetMemSize: output bytes one call may write */
} ResamplerParam;

typedef struct ResamplerIo {
  const int16_t* input;  /* blockSamples samples */
  int16_t* output;       /* at least param.outputBytes bytes */
  int32_t outputSamples; /* result: samples written */
} ResamplerIo;

/* Fills mem (size, alignment 128) and the byte counts of param. Returns
 * RESAMPLER_OK, or
 * AUDIO_ERR_OUTPUT_SPACE (null param), AUDIO_ERR_HANDLE (type), AUDIO_ERR_MEMORY
 * (rate 0), AUDIO_ERR_MODE (block size 0 or above RESAMPLER_MAX_BLOCK_SAMPLES),
 * AUDIO_ERR_SAMPLE_RATE (a rate or the ratio outside the bounds). */
MEDIA_API int32_t Resampler_GetMemSize(ResamplerParam* param, CodecMemRecord* mem);
/* Builds the converter in mem->base (at least the queried size, else
 * AUDIO_ERR_MEMORY_SIZE); the same parameter checks as GetMemSize. */
MEDIA_API int32_t Resampler_Create(const ResamplerParam* param, const CodecMemRecord* mem, void** handle);
/* Takes blockSamples samples from io->input. Returns RESAMPLER_OK with
 * io->outputSamples set, or RESAMPLER_NEED_MORE_INPUT when the block was only
 * stored. Output sample j stands at input time j x inRate / outRate exactly
 * (no drift over any length). */
MEDIA_API int32_t Resampler_Process(void* handle, ResamplerIo* io);

/* ------------------------------------------------------------------------ */
/* Result texts.                                                            */

/* A short English text for an AUDIO_ or AACDEC_ code ("success" for AUDIO_OK),
 * never null; "unknown result code" for any other value. The converter's
 * RESAMPLER_ codes share their numbers with AUDIO_OK and AUDIO_NEED_MORE_INPUT
 * and are not looked up here. */
const char* AudioCodec_ResultText(int32_t code);

/* ------------------------------------------------------------------------ */
/* Narrow-band speech (AMR) decoder, audio type 0x3000: frames of the AMR     */
/* storage format (one header byte, then the packed payload; no file magic),  */
/* all eight modes, comfort noise (SID) and no-data frames, to 160 samples of */
/* 13-bit speech (the three low bits clear) at 8000 Hz per call.              */

#define AMRDEC_FRAME_SAMPLES 160

/* Fills mem (base null, size 2384; alignment untouched: any block
 * serves). Null param or mem give AUDIO_ERR_NULL. */
MEDIA_API int32_t AmrDec_GetMemSize(const AudioCodecParam* param, CodecMemRecord* mem);
/* Builds the decoder in mem->base (the parameters are not read). Null mem or
 * handle AUDIO_ERR_NULL, null base AUDIO_ERR_MEMORY, a block smaller than
 * GetMemSize's answer AUDIO_ERR_MEMORY_SIZE. */
MEDIA_API int32_t AmrDec_Create(const AudioCodecParam* param, const CodecMemRecord* mem, void** handle);
/* Decodes the one frame at io->input into 160 samples at io->output and sets
 * io->consumed (the frame's bytes, header included) and io->produced (320).
 * Null handle AUDIO_ERR_HANDLE, null io AUDIO_ERR_NULL, null input or output
 * AUDIO_ERR_MEMORY; input shorter than the frame its header announces, or
 * io->outputCapacity below 320 bytes, AUDIO_ERR_OUTPUT_SPACE (nothing consumed,
 * state unchanged). A frame marked bad is concealed and is no failure. */
MEDIA_API int32_t AmrDec_DecodeFrame(void* handle, AudioDecIo* io);

#ifdef __cplusplus
}
#endif

#endif
