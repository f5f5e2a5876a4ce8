// The MP4 file muxer: one MP4 file per session with its index in front. While
// frames arrive their media bytes go to a temporary file beside the target;
// finishing writes ftyp, moov and the mdat header and then the media bytes
// into a second temporary file beside the target, flushes it to the disk and
// renames it onto the target. Both temporary files are made exclusively
// under unique names (never through a link that was planted there), so the
// target is either the complete movie or left as it was: a failed or
// unfinished run leaves no file behind. MP4 targets are never split.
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
  // Stores the target path (its name must have an extension) and makes the
  // media data's temporary file in the target's folder: TSQ_IE_WRITE_DENIED
  // when that folder or its disk may not be written, TSQ_IE_NO_SPACE when
  // the disk is full, TSQ_IE_BAD_ARG when the folder is missing or takes no
  // file for another reason.
  TsqResult OpenTarget(const TsqMediaInfo* target, const char* path) override;
  // Writes the index and the media data to the target. A failure (no picture
  // came, no space for the index, a failed write or rename) is returned as
  // TSQ_IE_NO_MUXER, a write that found the disk full or was not permitted
  // as TSQ_IE_NO_SPACE or TSQ_IE_WRITE_DENIED (as InputFrame answers for the
  // media data); the target is then left as it was. The temporary files are
  // gone either way.
  TsqResult FinishTarget() override;
  // The temporary files go; nothing is written to the target.
  void DiscardTarget() override { DropFiles(); }
  TsqResult SetSwitchLimits(uint32_t sizeBytes, uint32_t timeMs) override;

  const std::string& TempPath() const { return tempPath_; }

 private:
  TsqResult Initialise(const TsqMuxFrame& frame);
  void ReleaseWriter();
  // Closes and deletes the temporary files.
  void DropFiles();
  void ReleaseAll();
  TsqResult WriteTarget();
  bool ReserveBuffer(uint64_t size);

  bool pending_ = true;
  std::string targetPath_;
  std::string tempPath_;
  Mp4WriterParam param_{};
  void* contextMemory_ = nullptr;
  Mp4WriterContext* context_ = nullptr;
  uint8_t* buffer_ = nullptr;
  uint64_t bufferCapacity_ = 0;
  std::FILE* temp_ = nullptr;
  std::string outPath_;  // the complete movie until it is renamed onto the target
  // The first failed write of the media data (TsqWriteFailure's code):
  // every later frame and the finish answer it.
  TsqResult writeFailure_ = TSQ_IE_OK;
  uint32_t timeBase_ = 0;
  uint32_t pictures_ = 0;  // pictures in the index
  // Frames timed on the source's clock (TsqMuxFrame::sourceClock): the
  // earliest picture's time after timeBase_ (0 or less) and the first sound
  // sample's time place each track against the other.
  bool sourceClock_ = false;
  int64_t earliestPicture_ = 0;
  bool soundTimed_ = false;
  uint32_t soundStart_ = 0;
};

#endif  // TANSOQ_MUX_ISO_MUXER_H
