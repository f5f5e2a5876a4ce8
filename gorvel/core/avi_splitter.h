// The frame reader of the video file session for AVI files: MPEG-4 Part 2
// or MJPEG pictures and MPEG audio or 16-bit PCM sound, one frame per call in file order
// from the key picture at or before the start, with the same records as the
// MP4 reader. AVI carries no composition times: a picture takes the time of
// the chunk whose decoding gives it (SplitFrameInfo::frameMs tells the
// session so), which also places the pictures of packed B-VOP chunks.
// A key-frames-only range reads the key pictures alone: chunks that hold an
// I-VOP (a packed stream's placeholders, flagged key too, code nothing), each
// without the B-VOP packed behind it.
#ifndef GORVEL_CORE_AVI_SPLITTER_H
#define GORVEL_CORE_AVI_SPLITTER_H

#include <cstdint>
#include <string>
#include <vector>

#include "container/avi_demux.h"
#include "es_parse.h"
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
  // sound the session does not decode are passed over, and in a
  // key-frames-only range every chunk but a key picture.
  int ReadFrame(GRV_FRAME_INFOR* record, uint8_t** data, int* length, SplitFrameInfo* info);
  void Close();

  bool AtEnd() const { return atEnd_; }
  uint32_t EndTime() const { return end_; }

 private:
  void SetRange(const GRV_INPUT_PARAM* param);
  // The VOPs at the front of video chunk i (up to two); false when it cannot
  // be read or told.
  bool VopsOf(size_t i, ES_MPEG4_VOP* vops, uint32_t* count);
  // Whether video chunk i (bytes its data, when already read) holds a picture
  // that decoding starts from: every MJPEG picture; an MPEG-4 chunk whose
  // first VOP is a coded I-VOP (one that cannot be told counts as its index
  // says). *keyBytes receives the bytes of its I-VOP and what is in front of
  // it (0 for the whole chunk).
  bool StartsDecoding(size_t i, const uint8_t* bytes, uint32_t size, uint32_t* keyBytes);
  // The time of the chunk after video chunk i whose decoding lets the
  // reference picture of chunk i out of a decoder that holds it back for
  // the B-VOPs shown before it (the next chunk with a coded reference VOP);
  // a picture period after the last picture's chunk when none comes.
  uint32_t HeldShownMs(size_t i);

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
  bool keysOnly_ = false;   // a key-frames-only range
  bool atEnd_ = false;
  uint32_t start_ = 0, end_ = 0;
  std::vector<uint8_t> config_;  // the stream headers in front of the first VOP (MPEG-4)
  std::vector<uint8_t> buffer_;
};

#endif  // GORVEL_CORE_AVI_SPLITTER_H
