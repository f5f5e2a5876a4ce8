// The frame reader of the video file session: opens the file once, takes its
// index (probe findings, sample tables, key frames) from the movie index
// cache or builds it from the open file, runs the ISO demultiplexer on the
// open file and the index's tables, positions it on the key frame at or
// before the start time and then returns one frame per call with a
// GRV_FRAME_INFOR record whose first field holds the frame's codec (2 MPEG-1/2
// video, 3 MPEG-4 Part 2, 0x100 H.264, 5 H.265, 4 MJPEG, 0x2001 AAC, 0x2000
// MPEG audio). A new range on the same unchanged file is read by the open
// demultiplexer (Restart).
#ifndef GORVEL_CORE_ISO_SPLITTER_H
#define GORVEL_CORE_ISO_SPLITTER_H

#include <cstdint>
#include <memory>

#include <string>

#include "container/iso_demux.h"
#include "container/iso_source.h"
#include "core/avi_splitter.h"
#include "container/media_info.h"
#include "core/movie_index.h"
#include "es_parse.h"
#include "gorvel.h"

// Codecs in the first field of the splitter's records.
constexpr uint32_t kSplitMpeg2 = 2;  // MPEG-1 or MPEG-2 video
constexpr uint32_t kSplitMpeg4 = 3;
constexpr uint32_t kSplitH264 = 0x100;
constexpr uint32_t kSplitHevc = 5;
constexpr uint32_t kSplitSvac = 6;  // SVAC video of transport streams
constexpr uint32_t kSplitAac = 0x2001;
constexpr uint32_t kSplitMjpeg = 4;
constexpr uint32_t kSplitMp3 = 0x2000;
constexpr uint32_t kSplitPcm16 = 0x1000;  // 16-bit little-endian PCM (AVI), delivered as it is
constexpr uint32_t kSplitG711U = 0x7110;  // G.711 u-law (AVI format tag 7), a byte per sample
constexpr uint32_t kSplitG711A = 0x7111;  // G.711 A-law (AVI format tag 6), a byte per sample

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
  // Video without composition times (AVI): when nonzero, the picture
  // period in ms; a picture then takes the time of the frame whose decoding
  // gives it, and the one the end of the stream gives a period later.
  uint32_t frameMs;
  // Video with composition times: no picture after this one is shown before
  // this one's decode time (the file has no negative composition offset).
  bool shownAfterDecode;
  // A key picture of a key-frames-only range without composition times
  // (AVI MPEG-4): the time it is shown at when the decoder holds it back for
  // the B-VOPs shown before it, that of the later frame whose decoding lets
  // it out in a run through every picture; 0 when not known.
  uint32_t heldShownMs;
};

class ISOSplitter {
 public:
  // The read buffer holds a frame in the decoder's form: at least this, and
  // more for files whose largest sample needs it (up to kMaxReadBufferSize).
  static constexpr uint32_t kReadBufferSize = 0x200000;
  static constexpr uint32_t kMaxReadBufferSize = 0x10000000;

  ISOSplitter() = default;
  ~ISOSplitter() { Close(); }
  ISOSplitter(const ISOSplitter&) = delete;
  ISOSplitter& operator=(const ISOSplitter&) = delete;

  // Opens the file of param for its range. GRV_OK (also when already open);
  // GRV_ERR_ARGUMENT for a null record or path or a path over GRV_MAX_PATH;
  // GRV_ERR_NO_MEMORY when the key-frame tables cannot be had; GRV_ERR_FILE
  // for a file that is not an MP4 file, cannot be indexed (no duration, no
  // samples, no key frames) or read; GRV_ERR_RESOURCE when the buffers cannot
  // be had. An AVI file is read by an AviSplitter, with its answers.
  int Open(const GRV_INPUT_PARAM* param);
  // Opens the MP4 file that file holds open, with its index (as
  // movie_index_cache::Get hands them back for param's path), without
  // opening it again: the demultiplexer takes the open file over. Open's
  // results (GRV_ERR_ARGUMENT also for a closed file or a null index).
  int OpenOn(const GRV_INPUT_PARAM* param, media::CMediaFile* file, std::shared_ptr<const CMovieIndex> index);
  // The open file again for param's range, without opening or reading
  // anything but the frames: true when param names the same path and the
  // file there is unchanged; false (nothing changed) otherwise, or when the
  // splitter is not open.
  bool Restart(const GRV_INPUT_PARAM* param);

  // The next frame in file order (the first one is the start key frame):
  // *data points into the splitter's read buffer until the next call. GRV_OK;
  // GRV_ERR_ARGUMENT for a null record; GRV_ERR_FILE at the end of the file or
  // when a frame cannot be read (AtEnd tells which); GRV_ERR_FAILED for a
  // video sample of another codec. Sound samples of another codec are passed
  // over.
  int ReadFrame(GRV_FRAME_INFOR* record, uint8_t** data, int* length, SplitFrameInfo* info = nullptr);

  void Close();

  // True when the last ReadFrame failed because the video track has ended.
  bool AtEnd() const { return avi_ ? avi_->AtEnd() : atEnd_; }
  // The end of the range: the caller's, lowered to the video duration.
  uint32_t EndTime() const { return avi_ ? avi_->EndTime() : end_; }
  // The key-frame index: count, and each key frame's sample number (from 1)
  // and time.
  uint32_t KeyFrameCount() const { return index_ ? static_cast<uint32_t>(index_->KeyFrames().size()) : 0; }
  // True when the index lists every video sample as a key frame (the track
  // has no sync-sample table): the list then tells nothing of the pictures.
  bool EverySampleKey() const { return index_ && index_->EverySampleKey(); }
  const media::Mp4KeyFrame* KeyFrames() const { return index_ ? index_->KeyFrames().data() : nullptr; }
  // Index (from 0) of the video sample the reading starts from.
  uint32_t StartFrameIndex() const { return startIndex_; }

 private:
  // Sets the range and the start key frame.
  void SetRange(const GRV_INPUT_PARAM* param);
  // Closes what was open and keeps the file's path (too long: GRV_ERR_ARGUMENT).
  int TakePath(const GRV_INPUT_PARAM* param);
  // The rest of an open on file with index_ set.
  int OpenMovie(const GRV_INPUT_PARAM* param, media::CMediaFile* file);

  bool open_ = false;
  std::string path_;
  uint32_t startIndex_ = 0;
  uint32_t start_ = 0, end_ = 0;
  uint8_t* readBuffer_ = nullptr;    // readBufferSize_ bytes, 64-byte aligned
  uint32_t readBufferSize_ = 0;
  bool seekPending_ = true;
  bool atEnd_ = false;
  std::shared_ptr<const CMovieIndex> index_;  // outlives demux_, which reads its tables
  ISODEMUX_HANDLE demux_ = nullptr;  // the demultiplexer, in demuxMemory_
  void* demuxMemory_ = nullptr;
  media::MediaInfo media_;
  bool probed_ = false;
  ES_FRAME_INFO sequence_{};         // of the last key frame that carried a sequence parameter set
  std::unique_ptr<AviSplitter> avi_;  // an AVI file is read by it
};

#endif  // GORVEL_CORE_ISO_SPLITTER_H
