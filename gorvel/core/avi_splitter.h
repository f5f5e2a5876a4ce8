// The frame reader of the video file session for AVI files: MPEG-4 Part 2
// or MJPEG pictures and MPEG audio or 16-bit PCM sound, one frame per call in file order
// from the key picture at or before the start, with the same records as the
// MP4 reader. AVI carries no composition times: a picture takes the time of
// the chunk whose decoding gives it (SplitFrameInfo::frameMs tells the
// session so), which also places the pictures of packed B-VOP chunks.
#ifndef GORVEL_CORE_AVI_SPLITTER_H
#define GORVEL_CORE_AVI_SPLITTER_H

#include <cstdint>
#include <string>
#include <vector>

#include "container/avi_demux.h"
#include "gorvel.h"

struct SplitFrameInfo;

class AviSplitter {
 public:
  // True when the file at path begins as an AVI file.
  static bool IsAvi(const char* path);

  // GRV_OK; GRV_ERR_ARGUMENT for a null record or path; GRV_ERR_FILE for a
  // file that cannot be read, holds no pictures or pictures of a codec the
  // session does not decode; GRV_ERR_FAILED for pictures of a size (the
  // stream's bitmap header) that no decoder takes; GRV_ERR_RESOURCE when the
  // buffer cannot be had.
  int Open(const GRV_INPUT_PARAM* param);
  // The open file again for param's range: true when param names the same
  // path and the file there is unchanged.
  bool Restart(const GRV_INPUT_PARAM* param);
  // As ISOSplitter::ReadFrame; chunks of no bytes (dropped pictures) and
  // sound the session does not decode are passed over.
  int ReadFrame(GRV_FRAME_INFOR* record, uint8_t** data, int* length, SplitFrameInfo* info);
  void Close();

  bool AtEnd() const { return atEnd_; }
  uint32_t EndTime() const { return end_; }

 private:
  void SetRange(const GRV_INPUT_PARAM* param);

  media::CAviDemux demux_;
  media::FileIdentity identity_;
  std::string path_;
  bool open_ = false;
  uint32_t kind_ = 0;       // kSplitMpeg4 or kSplitMjpeg
  uint32_t sound_ = 0;      // kSplitMp3 or kSplitPcm16: the sound stream is delivered
  uint32_t frameMs_ = 0;
  size_t next_ = 0;         // the next chunk to read
  size_t lastVideo_ = 0;    // the list's last video chunk
  bool first_ = true;       // the next picture is the first of the range
  bool atEnd_ = false;
  uint32_t start_ = 0, end_ = 0;
  std::vector<uint8_t> config_;  // the stream headers in front of the first VOP (MPEG-4)
  std::vector<uint8_t> buffer_;
};

#endif  // GORVEL_CORE_AVI_SPLITTER_H
