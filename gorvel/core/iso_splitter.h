// The frame reader of the video file session: checks that a file is an MP4
// file, builds its key-frame index through the file manager, positions the ISO
// demultiplexer on the key frame at or before the start time and then returns
// one frame per call with a GRV_FRAME_INFOR record whose first field holds the
// frame's codec (3 MPEG-4 Part 2, 0x100 H.264, 4 MJPEG, 0x2001 AAC, 0x2000
// MPEG audio).
#ifndef GORVEL_CORE_ISO_SPLITTER_H
#define GORVEL_CORE_ISO_SPLITTER_H

#include <cstdint>
#include <memory>

#include "container/key_frame_list.h"
#include "container/media_info_probe.h"
#include "es_parse.h"
#include "gorvel.h"

// Codecs in the first field of the splitter's records.
constexpr uint32_t kSplitMpeg4 = 3;
constexpr uint32_t kSplitH264 = 0x100;
constexpr uint32_t kSplitAac = 0x2001;
constexpr uint32_t kSplitMjpeg = 4;
constexpr uint32_t kSplitMp3 = 0x2000;

// What a frame says beyond its record.
struct SplitFrameInfo {
  uint32_t decodeTime;  // ms
  bool sync;            // a sync sample of the file
  bool preroll;         // sound that the edit list puts before the start: decode, do not play
  bool composition;     // the file has composition offsets (B pictures)
  // Sound: samples per channel to drop at the front of the decoded frame,
  // so that the sound starts where the edit list does.
  uint32_t trimFront;
  // Video: the presentation time before it is clamped at 0 (negative before
  // the edit list's start), and how far before the start pictures can lie.
  int64_t presentationMs;
  uint32_t leadMs;
};

class ISOSplitter {
 public:
  static constexpr uint32_t kReadBufferSize = 0x200000;

  ISOSplitter() = default;
  ~ISOSplitter() { Close(); }
  ISOSplitter(const ISOSplitter&) = delete;
  ISOSplitter& operator=(const ISOSplitter&) = delete;

  // Opens the file of param for its range. GRV_OK (also when already open);
  // GRV_ERR_ARGUMENT for a null record or path or a path over GRV_MAX_PATH;
  // GRV_ERR_NO_SESSION when there is no key frame to start from;
  // GRV_ERR_NO_MEMORY when the key-frame tables cannot be had; GRV_ERR_FILE
  // for a file that is not an MP4 file, cannot be indexed (no duration, no
  // samples, no key frames) or read; GRV_ERR_RESOURCE when the buffers cannot
  // be had.
  int Open(const GRV_INPUT_PARAM* param);

  // The next frame in file order (the first one is the start key frame):
  // *data points into the splitter's read buffer until the next call. GRV_OK;
  // GRV_ERR_ARGUMENT for a null record; GRV_ERR_FILE at the end of the file or
  // when a frame cannot be read (AtEnd tells which); GRV_ERR_FAILED for a
  // sample of another codec.
  int ReadFrame(GRV_FRAME_INFOR* record, uint8_t** data, int* length, SplitFrameInfo* info = nullptr);

  void Close();

  // True when the last ReadFrame failed because the video track has ended.
  bool AtEnd() const { return atEnd_; }
  // The end of the range: the caller's, lowered to the video duration.
  uint32_t EndTime() const { return end_; }
  // The key-frame index: count, and each key frame's sample number and time.
  uint32_t KeyFrameCount() const { return keyFrameCount_; }
  const gorvel::KeyFrameEntry* KeyFrames() const { return keyFrames_.get(); }
  // Index (from 0) of the video sample the reading starts from.
  uint32_t StartFrameIndex() const { return startIndex_; }

 private:
  int BuildIndex(const char* path);

  bool open_ = false;
  uint32_t startIndex_ = 0;
  uint32_t start_ = 0, end_ = 0;
  uint8_t* readBuffer_ = nullptr;    // kReadBufferSize bytes, 64-byte aligned
  bool seekPending_ = true;
  bool atEnd_ = false;
  std::unique_ptr<gorvel::CMediaInfoProbe> probe_;
  uint32_t keyFrameCount_ = 0;
  std::unique_ptr<gorvel::KeyFrameEntry[]> keyFrames_;
  std::unique_ptr<gorvel::KeyFrameTime[]> keyFrameTimes_;
  void* demux_ = nullptr;            // the demultiplexer, in demuxMemory_
  void* demuxMemory_ = nullptr;
  GRV_MEDIA_INFOR media_{};
  bool probed_ = false;
  ES_FRAME_INFO sequence_{};         // of the last key frame that carried a sequence parameter set
};

#endif  // GORVEL_CORE_ISO_SPLITTER_H
