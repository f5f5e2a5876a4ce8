// The AVI file muxer: RIFF AVI files with one video stream and at most one
// sound stream, a fixed 8192-byte header area, the chunks in "movi" as they
// come and an "idx1" index at the end. A file is started anew at a key
// picture when it grows past the size limit, runs past the time limit or the
// picture size changes; split files are named after the target path with the
// time name and a count (TsqSplitFileName). A file that reaches the AVI size
// cap between key pictures is closed, and the next frame starts the next
// split file: a finished file is never opened for writing again.
#ifndef TANSOQ_MUX_AVI_MUXER_H
#define TANSOQ_MUX_AVI_MUXER_H

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "mux/muxer.h"
#include "plat.h"

class CAVIMuxer : public IMuxer {
 public:
  static constexpr uint32_t kHeaderBytes = 8192;
  static constexpr uint32_t kWriteBufferBytes = 1048576;
  static constexpr uint32_t kMaxFileBytes = 0x76C00000u;  // the default size limit and the cap
  static constexpr uint32_t kIndexStartBytes = 3u << 20;
  static constexpr uint32_t kIndexStepBytes = 102400;
  static constexpr uint32_t kIndexMaxBytes = 0xA00000;

  // capBytes: the size of "movi" at which a file is closed between key
  // pictures (tests choose a small one).
  explicit CAVIMuxer(uint32_t capBytes = kMaxFileBytes) : capBytes_(capBytes) {}
  ~CAVIMuxer() override;
  CAVIMuxer(const CAVIMuxer&) = delete;
  CAVIMuxer& operator=(const CAVIMuxer&) = delete;

  // TSQ_IE_BAD_ARG for null arguments, TSQ_IE_UNSUPPORTED when the video
  // codec has no AVI code. No file is made yet, but a folder that takes no
  // file is refused now: TsqCheckFolderTakesFile's code.
  TsqResult OpenTarget(const TsqMediaInfo* target, const char* path) override;
  // Writes one frame as a chunk: video types 0x1001 to 0x1005 and 0x1008,
  // audio 0x1006 and 0x1007 (dropped, 0, when the sound codec has no AVI
  // code). TSQ_IE_FULL for a frame of 1 MiB - 8 bytes or more,
  // TSQ_IE_OPEN_FILE (or TsqWriteFailure's code) when a file cannot be made
  // or written (the file is then removed and every later frame answers the
  // same code), TSQ_IE_NO_MEMORY for an index past 10 MiB.
  TsqResult InputFrame(const TsqMuxFrame* frame, const uint8_t* data, uint32_t len) override;
  TsqResult GetOutput(TsqMuxOutput* out, const uint8_t** data, uint32_t* len) override;
  // Completes and closes the current file (0 when none is open). A target
  // that no picture reached answers TSQ_IE_NO_MUXER and keeps no file. A write
  // that failed on the way (TsqWriteFailure's code) is answered here too:
  // the file it was writing was removed then, so no partial file stays.
  TsqResult FinishTarget() override;
  // Removes the file being written; split files finished before stay.
  void DiscardTarget() override;
  // A size in 1 MiB .. 0x76C00000 - 1 bytes and a time in 8000 .. 7199999 ms
  // (kept as whole seconds) are taken; others are ignored. 0.
  TsqResult SetSwitchLimits(uint32_t sizeBytes, uint32_t timeMs) override;
  void SetFileNameCallback(TsqFileNameCallback callback, void* user) override;

  // The clock that names split files (local time when none is set).
  void SetClock(std::function<std::tm()> clock) { clock_ = std::move(clock); }
  const std::string& CurrentPath() const { return currentPath_; }
  uint32_t SizeLimit() const { return sizeLimit_; }
  uint32_t TimeLimitSeconds() const { return timeLimit_; }

  // The AVI code of a codec: a FourCC for video, a format tag for sound; 0
  // for a codec that AVI files here do not carry.
  static uint32_t AviCodeOfCodec(uint32_t codec);

 private:
  TsqResult OpenFile(const std::string& path);
  TsqResult SwitchFile();
  TsqResult Finalise();
  // A write that failed: the file being written is closed and removed, and
  // the failure answers every later frame and the finish.
  TsqResult Failed(TsqResult r);
  void ResetFile();
  TsqResult WriteFrame(const TsqMuxFrame& frame, const uint8_t* data, uint32_t len);
  void BuildHeader(uint8_t* area) const;
  bool AudioInAvi() const { return AviCodeOfCodec(audioCodec_) != 0; }

  const uint32_t capBytes_;
  uint32_t videoCodec_ = 0;
  uint32_t audioCodec_ = 0;
  uint32_t channels_ = 0;
  uint32_t bitsPerSample_ = 0;
  uint32_t sampleRate_ = 0;
  uint32_t bitrate_ = 0;
  bool targetSet_ = false;
  std::string sourcePath_;
  std::string currentPath_;
  std::string lastTimeName_;
  uint32_t sequence_ = 0;
  TsqFileNameCallback nameCallback_ = nullptr;
  void* nameUser_ = nullptr;
  std::function<std::tm()> clock_;
  uint32_t sizeLimit_ = kMaxFileBytes;
  uint32_t timeLimit_ = 7200;  // seconds

  PlatFile file_ = nullptr;
  bool fileMade_ = false;  // a file of this target was made before
  uint32_t filesMade_ = 0;
  TsqResult writeFailure_ = TSQ_IE_OK;
  std::vector<uint8_t> write_;
  std::vector<uint8_t> index_;

  // Per file.
  uint64_t moviBytes_ = 12;
  uint32_t indexBytes_ = 0;
  uint32_t videoFrames_ = 0;
  uint32_t audioChunks_ = 0;
  uint64_t audioBytes_ = 0;
  bool headersWritten_ = false;
  uint32_t lastOffset_ = 0;
  uint32_t lastSize_ = 0;
  uint32_t lastPad_ = 0;

  // Video parameters from the key pictures.
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  float frameRate_ = 0.0f;
  bool videoKnown_ = false;
};

#endif  // TANSOQ_MUX_AVI_MUXER_H
