// The audio wrappers behind the audio decoder facade: AAC, G.711 and G.726 over the
// audio codec library, MPEG audio over the MPEG audio decoder.
#ifndef GORVEL_CORE_AUDIO_WRAPPERS_H
#define GORVEL_CORE_AUDIO_WRAPPERS_H

#include <cstddef>
#include <cstdint>

#include "audio_codecs.h"
#include "core/aligned_buffer.h"
#include "core/audio_decoder.h"

// Memory a codec asked for, with the alignment it asked for.
class AudioCodecMemory {
 public:
  ~AudioCodecMemory() { Plat_AlignedFree(base_); }
  // Queries nothing; releases the old block and makes one from mem's size
  // and alignment, storing it in mem->base. False when memory cannot be had.
  bool Make(CodecMemRecord* mem);
  void* base() const { return base_; }

 private:
  void* base_ = nullptr;
};

// Shared loop of the wrappers that decode every frame of their input.
class CFrameLoopDecoder : public IABaseDecoder {
 public:
  int32_t Decode(const ADEC_INPUT* input, ADEC_OUTPUT* output) override;

 protected:
  // Decodes one frame of io into io->output (capacity kAdecPcmBytes); the
  // codec's own result (1 for success).
  virtual int32_t DecodeOne(AudioDecIo* io) = 0;
  // Checks the input before the loop; ADEC_OK to go on.
  virtual int32_t CheckInput(const ADEC_INPUT*) { return ADEC_OK; }
  // Input as the codec reads it (a padded copy where the codec wants one)
  // and the number of bytes the codec may read past the input's length.
  virtual const uint8_t* PrepareInput(const ADEC_INPUT* input, int32_t* guard) {
    *guard = 0;
    return input->data;
  }
  virtual bool ReportsFormat() const { return true; }

  AlignedBuffer pcm_;

 private:
  int16_t frame_[kAdecPcmBytes / 2];
};

class CAACDecoder : public CFrameLoopDecoder {
 public:
  int32_t Open(int32_t bitrate) override;

 protected:
  int32_t DecodeOne(AudioDecIo* io) override { return AacDec_DecodeFrame(handle_, io); }

 private:
  void* handle_ = nullptr;
  AudioCodecMemory memory_;
};

class CG711Decoder : public CFrameLoopDecoder {
 public:
  explicit CG711Decoder(uint32_t codecId) : codecId_(codecId) {}
  int32_t Open(int32_t bitrate) override;

 protected:
  int32_t DecodeOne(AudioDecIo* io) override;
  int32_t CheckInput(const ADEC_INPUT* input) override;
  bool ReportsFormat() const override { return false; }

 private:
  uint32_t codecId_;
};

// G.722.1: frames of 320 samples at 16000, 24000 or 32000 bit/s (the rate
// given to Open; any other rate is taken as 16000).
class CG722Decoder : public CFrameLoopDecoder {
 public:
  int32_t Open(int32_t bitrate) override;

 protected:
  int32_t DecodeOne(AudioDecIo* io) override;
  bool ReportsFormat() const override { return false; }

 private:
  void* handle_ = nullptr;
  AudioCodecMemory memory_;
};

// G.726: blocks of 320 samples; the first block after Open starts from the
// codec's reset state.
class CG726Decoder : public CFrameLoopDecoder {
 public:
  explicit CG726Decoder(uint32_t codecId) : codecId_(codecId) {}
  int32_t Open(int32_t bitrate) override;

 protected:
  int32_t DecodeOne(AudioDecIo* io) override;
  bool ReportsFormat() const override { return false; }

 private:
  uint32_t codecId_;
  void* handle_ = nullptr;
  AudioCodecMemory memory_;
  bool reset_ = false;
};

// MPEG audio: ADEC_CODEC_MPA decodes the whole frames of each call;
// ADEC_CODEC_MP3_FILE gathers byte chunks and decodes one frame per call.
class CMP2L2Decoder : public CFrameLoopDecoder {
 public:
  explicit CMP2L2Decoder(uint32_t codecId) : codecId_(codecId) {}
  int32_t Open(int32_t bitrate) override;
  int32_t Decode(const ADEC_INPUT* input, ADEC_OUTPUT* output) override;

  static constexpr int32_t kChunkBufferBytes = 16384;

 protected:
  int32_t DecodeOne(AudioDecIo* io) override;
  const uint8_t* PrepareInput(const ADEC_INPUT* input, int32_t* guard) override;

 private:
  int32_t DecodeChunk(const ADEC_INPUT* input, ADEC_OUTPUT* output);

  uint32_t codecId_;
  void* handle_ = nullptr;
  AudioCodecMemory memory_;
  AlignedBuffer chunks_;  // ADEC_CODEC_MP3_FILE: the bytes not yet decoded
  int32_t held_ = 0;
  int32_t calls_ = 0;
  AlignedBuffer input_;   // ADEC_CODEC_MPA: padded copy of the input
};

#endif  // GORVEL_CORE_AUDIO_WRAPPERS_H
