// Drives Tansoq's inner pipeline the way a session does, on the caller's
// thread: raw YV12 pictures and 16-bit PCM through the frame processor and the
// frame queue, then the encoder host, the audio hold list and the muxer host
// into an MP4 file. Used by the end-to-end tests and the benchmark.
#ifndef TANSOQ_TESTKIT_PIPELINE_DRIVER_H
#define TANSOQ_TESTKIT_PIPELINE_DRIVER_H

#include <cstdint>
#include <memory>
#include <string>

#include "session/tsq_records.h"

struct PipelineSettings {
  // Target video.
  uint32_t width = 352;
  uint32_t height = 288;
  float frameRate = 25.0f;
  uint32_t videoBitrate = 2048;  // kbit/s
  uint32_t optionMode = 1;
  uint32_t quality = 10;
  uint32_t videoMode = 2;         // the video encoder's mode: 2 x264, 0 the own H.264 encoder
  // Source pictures; 0 means the target size.
  uint32_t sourceWidth = 0;
  uint32_t sourceHeight = 0;
  // Target audio (no audio when channels is 0) and its source.
  uint32_t channels = 1;
  uint32_t sampleRate = 44100;
  uint32_t audioBitrate = 64000;  // bit/s
  uint32_t audioCodec = TSQ_AUDIO_AAC;
  uint32_t sourceChannels = 0;    // 0: as the target
  uint32_t sourceRate = 0;
};

class PipelineDriver {
 public:
  PipelineDriver();
  ~PipelineDriver();
  PipelineDriver(const PipelineDriver&) = delete;
  PipelineDriver& operator=(const PipelineDriver&) = delete;

  TsqResult Open(const PipelineSettings& settings, const std::string& path);
  // One YV12 picture of the source size.
  TsqResult PushVideo(const uint8_t* picture, uint32_t length, uint32_t timeStampMs);
  // A block of interleaved PCM of the source format.
  TsqResult PushAudio(const uint8_t* pcm, uint32_t length, uint32_t timeStampMs);
  // Flushes the encoders, multiplexes what is held and finishes the file.
  TsqResult Finish();

  uint32_t VideoFramesMuxed() const;
  uint32_t AudioFramesMuxed() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> p_;
};

#endif  // TANSOQ_TESTKIT_PIPELINE_DRIVER_H
