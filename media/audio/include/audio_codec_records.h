/*
 * The records and result codes that every codec with the audio codecs'
 * calling shape shares: the memory record, the parameter record, the per-call
 * decoder and encoder records, and the AUDIO_ result codes. The audio codecs
 * (audio_codecs.h) and the MPEG audio decoder (mpa_decoder.h) both use them.
 *
 * Success is AUDIO_OK, which is 1: the codecs' interface fixes it (0 is not
 * success here).
 */
#ifndef AUDIO_CODEC_RECORDS_H
#define AUDIO_CODEC_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Result codes shared by the codecs.                                        */

enum {
  AUDIO_OK = 1,                          /* success (codecs) */
  AUDIO_NEED_MORE_INPUT = 2,             /* input shorter than one call needs; nothing consumed */
  AUDIO_ERR_NULL = (int32_t)0x80000000,  /* a required pointer is null */
  AUDIO_ERR_HANDLE = (int32_t)0x80000001,       /* no handle / io record; converter type out of range */
  AUDIO_ERR_MEMORY = (int32_t)0x80000002,       /* memory block missing; converter rate not positive */
  AUDIO_ERR_CHANNELS = (int32_t)0x80000003,     /* channel count not accepted; converter buffers missing */
  AUDIO_ERR_SAMPLE_RATE = (int32_t)0x80000004,  /* sample rate (or rate pair) not accepted */
  AUDIO_ERR_OUTPUT_SPACE = (int32_t)0x80000005, /* frame does not fit the output (capacity or
                                                   encoder budget); converter record missing */
  AUDIO_ERR_MODE = (int32_t)0x80000006,         /* AAC encoder mode; converter block size */
  AUDIO_ERR_BITRATE = (int32_t)0x80000007,      /* bit rate not accepted; converter handle missing */
  AUDIO_ERR_SAMPLES = (int32_t)0x80000008,      /* samples per call above the codec's limit */
  AUDIO_ERR_MEMORY_SIZE = (int32_t)0x80000009,  /* memory block of the wrong size */
  AUDIO_ERR_EMPTY_INPUT = (int32_t)0x8000000A   /* empty input; G.723.1 memory block below its size */
};

/* ------------------------------------------------------------------------ */
/* Records.                                                                  */

/* Memory record. GetMemSize writes base = null, size and alignment; the caller
 * allocates size bytes aligned to alignment (0: any) and stores the address in
 * base before Create. */
typedef struct CodecMemRecord {
  void* base;
  uint32_t size;
  uint32_t alignment;
  uint32_t reserved[2];
} CodecMemRecord;

/* Parameter record; the caller clears it and fills what the codec reads.
 * Encoders read sampleRate, channels, bitrate and (AAC) mode. */
typedef struct AudioCodecParam {
  uint32_t sampleRate; /* encoders: input rate in Hz; some decoders: stream bit rate */
  uint32_t channels;
  uint32_t bitrate;    /* target bit rate in bit/s */
  uint32_t flag;
  uint32_t mode;       /* AAC encoder mode, 1..3 */
  uint32_t reserved[12];
} AudioCodecParam;

/* Per-call record of the decoders; the caller clears it before the first call.
 * consumed and produced are cleared by every call (and stay 0 on failure). */
typedef struct AudioDecIo {
  const uint8_t* input;    /* compressed bytes */
  int16_t* output;         /* PCM output */
  int32_t inputLength;     /* bytes at input */
  int32_t consumed;        /* result: bytes of input used */
  int32_t produced;        /* result: bytes of PCM written */
  int32_t channels;        /* result (AAC): channel count */
  int32_t sampleRate;      /* result (AAC): sample rate in Hz */
  int32_t profile;         /* result (AAC): ADTS profile or ADIF object type */
  uint32_t outputCapacity; /* bytes available at output; a decoder never writes past it */
  uint32_t reserved[15];
  uint32_t reset;          /* codecs with state restart: the state restarts when bit 0 is set */
  uint32_t law;            /* G.711: non-zero A-law, 0 u-law */
  uint32_t reserved2[16];
} AudioDecIo;

/* Per-call record of the encoders; the caller clears it before the first call. */
typedef struct AudioEncIo {
  const int16_t* pcm;      /* PCM input, one frame (interleaved for two channels) */
  uint8_t* output;         /* compressed output */
  int32_t outputLength;    /* result: bytes written (0 on failure) */
  uint32_t reset;          /* codecs with state restart: the state restarts when bit 0 is set */
  uint32_t law;            /* G.711: non-zero A-law, 0 u-law */
  uint32_t reserved0;
  int32_t samples;         /* G.711: samples per call (0 or less: 320) */
  int32_t blockSamples;
  int32_t oneFrame;
  uint32_t reserved[13];
} AudioEncIo;

/* The two views of one call record. */
typedef union AudioCodecIo {
  AudioDecIo dec;
  AudioEncIo enc;
} AudioCodecIo;

#ifdef __cplusplus
}
#endif

#endif /* AUDIO_CODEC_RECORDS_H */
