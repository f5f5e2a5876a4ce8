// Reader of the timed text track of an MP4 movie (ISO base media file format).
//
// The caller asks for the memory size, allocates that block, creates the
// reader in it, reads text samples one call at a time and closes it. The
// reader allocates nothing itself: its state and a copy of the movie's
// `moov` box payload live in the caller's block. Every function returns 0 on
// success or one of the MP4READER_E codes; box fields are big-endian.
#ifndef STUDIO_IMPORT_MP4_BOX_READER_H
#define STUDIO_IMPORT_MP4_BOX_READER_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MP4READER_E_PARAM ((int)0x80000001u)        // bad parameter or a table larger than its box
#define MP4READER_E_FILE ((int)0x80000002u)         // file unreadable, no usable moov, bad track layout
#define MP4READER_E_UNSUPPORTED ((int)0x80000003u)  // in-memory source read, second handler, wrong track
#define MP4READER_E_BUFFER ((int)0x80000004u)       // the caller's buffer is too small for the sample
#define MP4READER_E_TABLES ((int)0x80000005u)       // the sample tables do not cover the sample
#define MP4READER_E_END ((int)0x80000006u)          // no (more) text samples

#define MP4READER_MAX_TRACKS 4
#define MP4READER_SAMPLE_KIND 0x49494949u

typedef struct MP4ReaderParam {
  uint32_t callerWord[2];
  uint32_t sourceMode;  // 0 file, 1 in-memory source (size query and create only)
  const char* path;     // 8-bit text, at most 255 characters
  uint32_t moovSize;    // in-memory: from the caller; file: written by the size query
  uint32_t secondSize;  // in-memory: from the caller; file: set to 0 by the size query
  void* contextMemory;  // the caller's block, set before create
  uint32_t contextSize; // written by the size query
} MP4ReaderParam;

typedef struct MP4ReaderSampleInfo {
  uint32_t sampleKind;  // MP4READER_SAMPLE_KIND after every successful read
  int32_t word1;        // -1
  uint32_t word2;       // 0
  int32_t word3;        // -1
  uint8_t* data;        // the sample (the text alone for a text sample)
  uint32_t length;
  uint32_t one[3];
  uint32_t endOfStream; // 1 once the text track has no more samples
  uint32_t zero;
  uint32_t channels, bitsPerSample, sampleRate;  // sound descriptions only
} MP4ReaderSampleInfo;

typedef struct MP4ReaderSampleRequest {
  uint8_t* buffer;
  uint32_t bufferSize;
  uint32_t unused[3];
  MP4ReaderSampleInfo* info;  // written by the read
} MP4ReaderSampleRequest;

// One track's record; the tables point into the copy of the moov box and
// every entry count has been checked against the bytes of its box.
typedef struct MP4ReaderTrack {
  uint32_t handlerType;
  uint32_t timeScale, duration;
  uint32_t constantSampleSize;
  uint32_t stsdCount, stsdBytes;
  const uint8_t* stsd;
  uint32_t sttsCount;
  const uint8_t* stts;
  uint32_t cttsCount;
  const uint8_t* ctts;
  uint32_t stssCount;
  const uint8_t* stss;
  uint32_t stscCount;
  const uint8_t* stsc;
  uint32_t stcoCount;
  const uint8_t* stco;
  uint32_t sampleCount;
  const uint8_t* stszSizes;  // null when the size is constant
} MP4ReaderTrack;

typedef struct MP4ReaderContext {
  uint32_t callerWord[2];
  int32_t trackCount;
  int32_t videoTrack, soundTrack;  // -1 when absent
  int32_t textTrack, hintTrack;    // 0 when absent
  int32_t hasCompositionOffsets;
  uint32_t sourceMode;
  uint64_t moovOffset;
  uint8_t* moov;        // the copy of the moov payload, behind the fixed part
  uint32_t moovCapacity;  // bytes of the block left for the copy
  FILE* file;
  char path[256];
  MP4ReaderSampleInfo sampleInfo;
  uint32_t samplesRead;
  MP4ReaderTrack tracks[MP4READER_MAX_TRACKS];
} MP4ReaderContext;

// Bytes of the context in front of the copy of the moov box.
#define MP4READER_FIXED_SIZE ((uint32_t)sizeof(MP4ReaderContext))

int MP4Reader_GetMemSize(MP4ReaderParam* param);
int MP4Reader_Create(MP4ReaderParam* param, MP4ReaderContext** out);
int MP4Reader_ReadSample(MP4ReaderSampleRequest* request, MP4ReaderContext* ctx);
int MP4Reader_Close(MP4ReaderContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
