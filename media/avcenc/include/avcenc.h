// The own H.264 encoder: Baseline pictures coded with CAVLC, one slice per
// frame or field, with rate control and the in-loop deblocking filter.
//
// Calling order: AvcEnc_GetMemSize says how many bytes an encoder with the
// given parameters needs; the caller allocates them (any alignment) and
// AvcEnc_Create builds the encoder inside that block; AvcEnc_EncodeFrame then
// codes one picture per call into the caller's output buffer. There is no
// destroy call: the caller frees its block when it no longer needs the encoder.
// The library allocates nothing, starts no thread and never writes into the
// caller's pictures or parameter records.
//
// Threads: an encoder is driven by one thread at a time; different encoders
// may run on different threads.
//
// An IDR request codes an IDR picture (with field coding an I top field and
// a P bottom field predicted from it), a P request a P picture predicted
// from the previous picture (of the same parity with field coding); a P
// request before any picture was coded codes an IDR picture. With layeredRef
// the pictures form a fixed hierarchy of reference and non-reference
// pictures that a receiver may thin out. Slices are coded with CAVLC or,
// when `cabac` is set, with CABAC (Main profile). Parameters this build
// cannot honour (bFrames non-zero) are refused with AVCENC_ERR_PARAM.
#ifndef MEDIA_AVCENC_AVCENC_H
#define MEDIA_AVCENC_AVCENC_H

#include <stdint.h>

#include "media_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result codes.
#define AVCENC_OK 1               // success
#define AVCENC_OVERFLOW 0         // the coded picture did not fit into the output buffer
#define AVCENC_ERR_PARAM ((int32_t)0x80000000)   // null record, invalid or unsupported parameter, bad request
#define AVCENC_ERR_MEMORY ((int32_t)0x80000001)  // no memory block, block too small, size of 1 GiB or more
#define AVCENC_ERR_CPU ((int32_t)0x80000004)     // the processor (or the tier mask) lacks SSE2

// Frame-type requests (AvcEncResult word 31).
#define AVCENC_REQ_IDR 0x1001
#define AVCENC_REQ_P 0x1003
#define AVCENC_REQ_P2 0x1004  // two pictures in the set; only with bFrames 1 (refused here)
#define AVCENC_REQ_P3 0x1005  // three pictures in the set; only with bFrames 2 (refused here)

// The encoder parameters: fifteen 32-bit fields.
typedef struct AvcEncParam {
  uint32_t rateMode;       // 0: QP floor minQp and a rate buffer of at least 8 s; 1: no floor, IDR one QP step more
  uint32_t minQp;          // 1..50 on the internal scale (H.264 QP - 12)
  uint32_t bitRate;        // bit/s, non-zero
  uint32_t bufferSeconds;  // rate buffer length in seconds, clamped to 1..60
  float frameRate;         // pictures per second, above 1.0
  uint32_t idrInterval;    // pictures from one IDR picture to the next (spreads the IDR cost)
  uint32_t bFrames;        // must be 0
  uint32_t fieldCoding;    // non-zero: interlaced input, each picture coded as two fields
  uint32_t adaptiveField;  // stored, no effect
  uint32_t searchRangeX;   // stored, no effect (the search window follows the picture and the level)
  uint32_t searchRangeY;   // stored, no effect
  uint32_t nalFraming;     // 1: the 20-byte private header in front of each NAL unit; else a 4-byte start code
  uint32_t preset;         // 0..6; 4 and more try the plane mode of intra 16x16
  uint32_t layeredRef;     // non-zero: the layered reference mode (not with bFrames)
  uint32_t cabac;          // non-zero: CABAC entropy coding (cabac_init_idc 0), Main profile; 0: CAVLC
} AvcEncParam;

// The set-up record of AvcEnc_GetMemSize and AvcEnc_Create. Neither call
// writes anything but memorySize (GetMemSize) into it.
typedef struct AvcEncSetup {
  uint32_t width;       // luma samples, non-zero
  uint32_t height;      // luma samples, non-zero; with field coding a multiple of 4 (a field
                        // picture is cropped in units of 4 rows), else AVCENC_ERR_PARAM
  void* memory;         // the caller's block (AvcEnc_Create)
  uint32_t memorySize;  // out of AvcEnc_GetMemSize; the size of memory for AvcEnc_Create
  const AvcEncParam* param;
} AvcEncSetup;

// The result record: 32 words.
typedef struct AvcEncResult {
  uint32_t pictureCount;     // word 0: pictures of the request, 0 after an unknown request
  uint32_t totalBytes;       // word 1: bytes of all NAL units of the call, framing included
  uint32_t rateLimited;      // word 2: 1 when the picture was coded at the highest QP its kind may take
                             // and the stream still runs above the bit rate (the rate buffer below
                             // its lower mark): the content needs more bits than the rate gives.
                             // 0 otherwise and after a failed call.
  uint32_t reserved;         // word 3, not written
  uint32_t nalCount[3];      // words 4-6: NAL units of picture 0, 1, 2
  uint32_t nalSize[3][8];    // words 7-30: sizes of the NAL units, framing included
  uint32_t request;          // word 31, in: the frame-type request
} AvcEncResult;

// The record of one AvcEnc_EncodeFrame call. pictures points at picture
// entries of three plane pointers (luma, Cb, Cr); luma W x H with stride W,
// each chroma plane W/2 x H/2 with stride W/2, where W and H are the width and
// height rounded up to multiples of 16 (also with field coding: when the
// fields then have half a macroblock row, the encoder extends each field by
// repeating its last row, in its own block). The planes are only read.
typedef struct AvcEncFrameIo {
  const uint8_t* const* pictures;
  uint8_t* output;
  uint32_t capacity;
  uint32_t bytesWritten;  // out: bytes written into output (0 on every failure)
  AvcEncResult* result;
} AvcEncFrameIo;

typedef struct AvcEncContext* AvcEncHandle;

// Writes the needed block size into setup->memorySize. Returns AVCENC_OK,
// AVCENC_ERR_PARAM (memorySize untouched for a null record or param, else
// set to 0) or AVCENC_ERR_MEMORY (the working size reaches 1 GiB).
MEDIA_API int32_t AvcEnc_GetMemSize(AvcEncSetup* setup);

// Builds an encoder in setup->memory (setup->memorySize bytes, any alignment)
// and stores its handle in *handle. The handle stays valid while the block
// lives. Returns AVCENC_OK, AVCENC_ERR_PARAM, AVCENC_ERR_MEMORY or
// AVCENC_ERR_CPU. The encoder uses the kernels of the processor tier (under
// the layer's tier mask) at its creation.
MEDIA_API int32_t AvcEnc_Create(const AvcEncSetup* setup, AvcEncHandle* handle);

// Codes one picture of io->pictures into io->output. Returns AVCENC_OK,
// AVCENC_OVERFLOW (nothing usable was written, bytesWritten is 0, the encoder's
// reference pictures and counters are unchanged, the next attempt takes a
// higher QP) or AVCENC_ERR_PARAM.
MEDIA_API int32_t AvcEnc_EncodeFrame(AvcEncHandle handle, AvcEncFrameIo* io);

// Test hook: copies the deblocked reconstruction of the last picture coded
// with success (what a decoder shows for it) into the three planes, W x H luma
// and W/2 x H/2 chroma, tightly packed (W, H as for the input planes).
// Returns AVCENC_OK, or AVCENC_ERR_PARAM for a null argument or before the
// first picture.
MEDIA_API int32_t AvcEnc_GetReconstruction(AvcEncHandle handle, uint8_t* luma, uint8_t* cb, uint8_t* cr);

#ifdef __cplusplus
}
#endif

#endif  // MEDIA_AVCENC_AVCENC_H
