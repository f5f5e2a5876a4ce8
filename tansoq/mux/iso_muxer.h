// The MP4 file muxer: one MP4 file per session with its index in front. While
// frames arrive their media bytes go to a temporary file beside the target;
// finishing writes ftyp, moov and the mdat header to the target and appends
// the temporary file, which is then deleted. MP4 targets are never split.
#ifndef TANSOQ_MUX_ISO_MUXER_H
#define TANSOQ_MUX_ISO_MUXER_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "mux/mp4_writer.h"
#include "mux/muxer.h"

class CISOMuxer : public IMuxer {
 public:
  static constexpr uint32_t kBufferBytes = 2097152;  // grows for a larger frame or index

  CISOMuxer() = default;
  ~CISOMuxer() override;
  CISOMuxer(const CISOMuxer&) = delete;
  CISOMuxer& operator=(const CISOMuxer&) = delete;

  TsqResult InputFrame(const TsqMuxFrame* frame, const uint8_t* data, uint32_t len) override;
  TsqResult GetOutput(TsqMuxOutput* out, const uint8_t** data, uint32_t* len) override;
  // Stores the target path and derives the temporary path (the target's name
  // up to its extension, then "temp.tmp"). The file opens with the first frame.
  TsqResult OpenTarget(const TsqMediaInfo* target, const char* path) override;
  // Writes the index and the media data to the target and deletes the
  // temporary file. A failure (no space for the index, a failed write) is
  // returned; the target is then not a complete movie.
  TsqResult FinishTarget() override;
  TsqResult SetSwitchLimits(uint32_t sizeBytes, uint32_t timeMs) override;
  TsqResult SetFileNameCallback(TsqFileNameCallback callback, void* user) override;

  const std::string& TempPath() const { return tempPath_; }

 private:
  TsqResult Initialise(const TsqMuxFrame& frame);
  void ReleaseAll();
  bool ReserveBuffer(uint64_t size);

  bool pending_ = true;
  std::string targetPath_;
  std::string tempPath_;
  Mp4WriterParam param_{};
  void* contextMemory_ = nullptr;
  Mp4WriterContext* context_ = nullptr;
  uint8_t* buffer_ = nullptr;
  uint64_t bufferCapacity_ = 0;
  std::FILE* target_ = nullptr;
  std::FILE* temp_ = nullptr;
  bool writeFailed_ = false;
  uint32_t timeBase_ = 0;
};

#endif  // TANSOQ_MUX_ISO_MUXER_H
