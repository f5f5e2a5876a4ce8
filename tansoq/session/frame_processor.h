// The frame processor of the push side: drops pictures to lower the frame
// rate, shrinks pictures to the target size, and converts 16-bit PCM to the
// target sample rate in mono. Used by one thread; buffers only grow.
#ifndef TANSOQ_SESSION_FRAME_PROCESSOR_H
#define TANSOQ_SESSION_FRAME_PROCESSOR_H

#include <cstdint>

#include "session/tsq_records.h"

// Packs a picture size (width low, height high) or an audio format (channels
// low, bits per sample high) into one word.
inline uint32_t TsqPack16(uint32_t low, uint32_t high) { return (low & 0xFFFF) | (high << 16); }

enum : uint32_t {
  TSQ_PROC_NONE = 0,
  TSQ_PROC_VIDEO = 1,
  TSQ_PROC_AUDIO = 2,
};

// The request of Process. Video: source and target size. Audio: source and
// target format and sample rate.
struct FrameProcParam {
  uint32_t unused;
  uint32_t kind;
  union {
    struct {
      uint32_t sourceSize;
      uint32_t targetSize;
    } video;
    struct {
      uint32_t sourceFormat;
      uint32_t sourceRate;
      uint32_t targetFormat;
      uint32_t targetRate;
    } audio;
  };
};

struct FrameProcOut {
  uint32_t unused;
  uint32_t kind;  // the kind the caller expects
};

class CFrameProcessor {
 public:
  CFrameProcessor() = default;
  ~CFrameProcessor() { Release(); }
  CFrameProcessor(const CFrameProcessor&) = delete;
  CFrameProcessor& operator=(const CFrameProcessor&) = delete;

  // Video: one planar 4:2:0 picture (length at least w x h x 3 / 2) reduced or
  // copied to the target size; widths and heights multiples of 8 on the source
  // side. Audio: one PCM block converted to mono at the target rate;
  // TSQ_IE_MORE_DATA when the converter waits for more input.
  TsqResult Process(const FrameProcParam* param, const uint8_t* data, uint32_t length);
  // The result of the last Process of the expected kind; valid until the next
  // Process.
  TsqResult GetOutput(const FrameProcOut* out, const uint8_t** data, uint32_t* length);
  // At the end of the sound: converts what the converter still holds (it
  // looks ahead of its input by about one block) and what waits for a whole
  // block. The result, trimmed to the samples that stand for real input, is
  // the audio output (GetOutput kind 2). TSQ_IE_MORE_DATA when nothing is left.
  TsqResult FlushAudio();
  // The frame-rate reduction decision for the next frame: 1 drop, 0 keep.
  int ShouldDropFrame(uint32_t sourceRate, float targetRate);
  // Frees every buffer and forgets the converter.
  void Release();

 private:
  TsqResult ProcessVideo(const FrameProcParam& p, const uint8_t* data, uint32_t length);
  TsqResult ProcessAudio(const FrameProcParam& p, const uint8_t* data, uint32_t length);
  TsqResult OpenConverter(const FrameProcParam& p, uint32_t length);
  bool ReserveOutput(uint32_t samples);
  // Appends mono samples to the staged block and converts every whole block.
  TsqResult Convert(const int16_t* in, uint32_t step, uint32_t samples);

  uint8_t* picture_ = nullptr;
  uint32_t pictureCapacity_ = 0;
  uint32_t pictureLength_ = 0;
  uint32_t kind_ = TSQ_PROC_NONE;
  uint32_t dropCounter_ = 0;
  uint8_t* work_ = nullptr;
  uint32_t workCapacity_ = 0;

  // Sample-rate converter, made on the first audio block.
  void* converter_ = nullptr;
  void* converterMemory_ = nullptr;
  int16_t* staging_ = nullptr;    // one block of mono input
  uint32_t stagedSamples_ = 0;
  uint32_t blockSamples_ = 0;     // fixed by the first block
  int16_t* converted_ = nullptr;  // output of the last Process
  uint32_t convertedSamples_ = 0;
  uint32_t convertedCapacity_ = 0;
  uint32_t callOutputSamples_ = 0;  // most one converter call writes
  uint32_t inRate_ = 0;
  uint32_t outRate_ = 0;
  uint64_t samplesIn_ = 0;   // real input samples given to the converter
  uint64_t samplesOut_ = 0;  // converted samples handed out
  uint32_t channelMode_ = 0;  // 0 mono in, 3 stereo in (left channel taken)
};

#endif  // TANSOQ_SESSION_FRAME_PROCESSOR_H
