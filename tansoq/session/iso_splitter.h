// The splitter of MP4 source files. It is not fed with bytes: every InputData
// names the file, which it opens through Gorvel's ISO demultiplexer core and
// reads sample by sample (H.264 and MPEG-4 Part 2 video, AAC sound; other
// samples are skipped). No seeking. Times are the file's presentation times,
// as its edit lists set them (empty edits in front of a track included):
// sound the edit list hides is marked to be left out, and video times run
// VideoLeadMs ahead, so that pictures before the start can be told apart.
#ifndef TANSOQ_SESSION_ISO_SPLITTER_H
#define TANSOQ_SESSION_ISO_SPLITTER_H

#include <cstdint>

#include "container/iso_demux.h"
#include "session/source_reader.h"

// GetFrame's answer when no frame comes out of this call: the end of the file,
// a sample that was skipped (unsupported format, larger than the read buffer)
// or a read failure; GetStatus tells them apart.
constexpr uint32_t kSplitNoFrame = 0x80000008u;
// GetFrame's answer for a video frame that was dropped (does not parse, or lies
// before the first I picture).
constexpr uint32_t kSplitDropped = 0x80000003u;
// Bytes of the read buffer and of the frame buffer: the largest sample taken.
constexpr uint32_t kIsoSplitBuffer = 0x200000u;

class CISOSplitter final : public ISplitter {
 public:
  CISOSplitter() = default;
  ~CISOSplitter() override;
  CISOSplitter(const CISOSplitter&) = delete;
  CISOSplitter& operator=(const CISOSplitter&) = delete;

  // data is the file's path (len bytes, up to its terminator). The same path
  // keeps reading; another one starts the new file from its beginning.
  // TSQ_IE_BAD_ARG for a null path; TSQ_IE_NO_MEMORY; TSQ_IE_DEMUX when the
  // file cannot be opened or its tables are damaged (nothing then stays
  // open). The demultiplexer's own codes never pass through.
  uint32_t InputData(const TsqStreamDesc* desc, const uint8_t* data, int len, int* remainder) override;
  uint32_t GetFrame(TsqSplitFrame* frame, uint8_t** data, int* len) override;
  void GetStatus(TsqSplitterStatus* status) const override;
  uint32_t VideoLeadMs() const override { return videoLead_; }

 private:
  void CloseFile();

  char* path_ = nullptr;                  // kTsqPathBytes, the open file's path
  ISODEMUX_PARAM param_{};
  void* memory_ = nullptr;                // the demultiplexer's block
  void* handle_ = nullptr;                // null while no file is open
  uint8_t* readBuffer_ = nullptr;
  uint8_t* frameBuffer_ = nullptr;
  uint32_t frameLength_ = 0;
  bool lastSample_ = false;
  bool keySeen_ = false;
  bool ended_ = false;
  uint32_t failure_ = 0;
  uint32_t skipped_ = 0;
  uint16_t width_ = 0, height_ = 0, interlaced_ = 0;
  uint32_t videoLead_ = 0;  // ms, of the open file's edit list
};

#endif  // TANSOQ_SESSION_ISO_SPLITTER_H
