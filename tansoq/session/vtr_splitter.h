// The splitter of the own block stream (system format 1): groups of a 48-byte
// group header and up to six blocks, each a 20-byte block header and its
// payload, behind an optional 40-byte file or media header. One group is taken
// per InputData; GetFrame hands out a video group as one frame and an audio
// group block by block. Damaged bytes are skipped up to the next group start.
#ifndef TANSOQ_SESSION_VTR_SPLITTER_H
#define TANSOQ_SESSION_VTR_SPLITTER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "session/source_reader.h"
#include "session/tsq_records.h"

// The largest group taken: what the source reader can hold at once. A group
// header that announces more is taken as damage, not waited for.
constexpr size_t kVtrMaxGroupBytes = kSourceBufferBytes;

class CVTRSplitter final : public ISplitter {
 public:
  CVTRSplitter() = default;
  ~CVTRSplitter() override = default;
  CVTRSplitter(const CVTRSplitter&) = delete;
  CVTRSplitter& operator=(const CVTRSplitter&) = delete;

  // Takes the next whole group out of data (*remainder: the bytes behind it).
  // TSQ_IE_MORE_DATA when no whole group is there yet (*remainder: the bytes
  // from the incomplete group on, or 0 when no group start was found);
  // TSQ_IE_BAD_ARG for null arguments; TSQ_IE_NO_MEMORY. While blocks of the
  // group taken are still to be handed out, nothing is consumed.
  uint32_t InputData(const TsqStreamDesc* desc, const uint8_t* data, int len, int* remainder) override;
  // One frame of the group taken: 0; TSQ_IE_NOT_READY when every block is
  // out; TSQ_IE_UNSUPPORTED for a codec of the stream description that the
  // format does not carry, or an audio group of the wrong kind (the block is
  // passed over).
  uint32_t GetFrame(TsqSplitFrame* frame, uint8_t** data, int* len) override;

 private:
  enum class Parse { kGroup, kIncomplete, kDamaged };
  struct Group {
    size_t length = 0;
    uint32_t blocks = 0;
    uint32_t missing = 0;
    uint32_t width = 0, height = 0;
  };

  Parse ParseGroup(const uint8_t* p, size_t avail, Group* g);
  bool HeaderValid(const uint8_t* p, uint32_t* width, uint32_t* height) const;
  uint32_t VideoStandard() const;
  uint32_t GroupTimeMs() const;
  uint32_t VideoFrame(TsqSplitFrame* frame, uint8_t** data, int* len);
  uint32_t AudioFrame(TsqSplitFrame* frame, uint8_t** data, int* len);

  TsqStreamDesc desc_{};
  uint8_t fileHeader_[40] = {};
  bool haveHeader_ = false;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t fill_ = 0;
  uint32_t blocks_ = 0, returned_ = 0, missing_ = 0;
  size_t nextBlock_ = 0;
  uint32_t width_ = 0, height_ = 0;  // the last video resolution that passed
  uint16_t field_ = 0;
  uint32_t flavour_ = TSQ_VIDEO_H264_OLD;
  bool flavourKnown_ = false;
  bool haveFirstFrame_ = false;
  uint32_t firstFrame_ = 0;
};

#endif  // TANSOQ_SESSION_VTR_SPLITTER_H
