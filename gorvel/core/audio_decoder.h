// The audio decoder facade: compressed audio frames to interleaved 16-bit PCM
// for the decode sessions. A handle stands for one IABaseDecoder wrapper that
// owns its codec, the codec's memory and an 8192-byte PCM buffer; each Decode
// call decodes as many frames of its input as that buffer holds, and the PCM
// stays readable until the next call on the handle. Handles are released with
// VDEC_Destroy.
//
// Internal to the library. A handle is used by one thread at a time.
#ifndef GORVEL_CORE_AUDIO_DECODER_H
#define GORVEL_CORE_AUDIO_DECODER_H

#include <cstdint>

#include "core/codec_handle.h"

// Codec ids.
enum : uint32_t {
  ADEC_CODEC_MPA = 0x2000,       // MPEG audio, whole frames per call
  ADEC_CODEC_AAC = 0x2001,       // AAC in ADTS or ADIF framing
  ADEC_CODEC_MP3_FILE = 0x2002,  // MPEG audio of an MP3 file, in byte chunks
  ADEC_CODEC_G711U = 0x7110,
  ADEC_CODEC_G711A = 0x7111,
  ADEC_CODEC_G7221 = 0x7220,     // G.722.1 (16 kHz) at the bit rate given to ADEC_Open
  ADEC_CODEC_G726 = 0x7260,      // G.726 at the bit rate given to ADEC_Open
  ADEC_CODEC_G726_16K = 0x7261,  // G.726 at 16000 bit/s whatever ADEC_Open is given
};

// Results of the facade and wrapper operations.
enum : int32_t {
  ADEC_OK = 0,
  ADEC_ERR_ARGUMENT = static_cast<int32_t>(0x80000001),  // missing record or data; ADEC_Create: no
                                                         // decoder for the codec id in this build
  ADEC_ERR_MEMORY = static_cast<int32_t>(0x80000002),    // memory cannot be had; the chunk buffer of
                                                         // ADEC_CODEC_MP3_FILE would overflow
  ADEC_ERR_NOT_OPEN = static_cast<int32_t>(0x80000003),  // handle without an audio wrapper
  ADEC_ERR_HANDLE = static_cast<int32_t>(0x80000004),    // null handle; handle record cannot be had
  ADEC_ERR_CODEC = static_cast<int32_t>(0x80000006),     // the codec failed (or was not opened)
  ADEC_NO_PCM_YET = static_cast<int32_t>(0x80000007),    // ADEC_CODEC_MP3_FILE: input taken, no PCM
};

// Size of the PCM buffer, the most one Decode call makes.
constexpr int32_t kAdecPcmBytes = 8192;

struct ADEC_INPUT {
  const uint8_t* data;
  int32_t length;
};

struct ADEC_OUTPUT {
  const uint8_t* pcm;  // the wrapper's PCM buffer, valid until the next call on the handle
  int32_t pcmLength;   // bytes made by this call
  int32_t sampleRate;  // of the last frame (AAC and MPEG audio; others leave the caller's value)
  int32_t channels;    // likewise
};

class IABaseDecoder : public ICodecWrapper {
 public:
  // Creates the codec (bit rate: for codecs that need one). ADEC_OK or an error.
  virtual int32_t Open(int32_t bitrate) = 0;
  virtual int32_t Decode(const ADEC_INPUT* input, ADEC_OUTPUT* output) = 0;
};

// Creates a handle: ADEC_OK with *out set; ADEC_ERR_HANDLE when the record
// cannot be had or out is null; ADEC_ERR_ARGUMENT when this build has no
// decoder for the codec id; ADEC_ERR_MEMORY when the wrapper cannot be had.
int32_t ADEC_Create(uint32_t codecId, CodecHandle** out);

// Forward to the wrapper; ADEC_ERR_HANDLE for a null handle,
// ADEC_ERR_NOT_OPEN for a handle without an audio wrapper.
int32_t ADEC_Open(CodecHandle* handle, int32_t bitrate);

// Decodes the frames of input. AAC, G.711 and whole-frame MPEG audio: every
// frame of the input that fits the PCM buffer (frames that do not fit are
// dropped); when the codec fails on a frame after others were decoded, the
// call reports those. G.711 input is at most 4096 bytes.
// ADEC_CODEC_MP3_FILE gathers byte chunks (a frame each, as the MP3 session
// reads them; at most 16384 bytes are held) and decodes one frame per call,
// two calls behind its input (the first two calls give ADEC_NO_PCM_YET); an
// empty input (length 0) asks for the frames it still holds, one per call,
// and gives ADEC_NO_PCM_YET when none is left.
int32_t ADEC_Decode(CodecHandle* handle, const ADEC_INPUT* input, ADEC_OUTPUT* output);

#endif  // GORVEL_CORE_AUDIO_DECODER_H
