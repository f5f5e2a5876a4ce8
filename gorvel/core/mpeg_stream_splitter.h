// The frame reader of the video file session for MPEG-2 program and
// transport streams (.mpg, .vob, .ts, .m2ts): MPEG-1/2 video pictures (H.265
// or SVAC access units in transport streams) and MPEG audio or AAC frames as
// the access-unit reader cuts them, with records like the MP4 frame reader's
// (codec 2 for MPEG-1/2 pictures, 5 for H.265, 6 for SVAC). Open walks the file
// once: it lists every I picture (where it begins and its time) and finds the
// first shown picture, whose time is 0 for the session; every frame's time is
// its presentation time from there. A range that starts later reads from the
// last I picture at or before its start. A new range on the same unchanged
// file reuses the list (Restart), and the lists of the files walked last are
// kept for the whole process, so that another session on one of them (the
// preview's next seek, an export) opens it without walking it again.
#ifndef GORVEL_CORE_MPEG_STREAM_SPLITTER_H
#define GORVEL_CORE_MPEG_STREAM_SPLITTER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/media_file.h"
#include "container/mpeg_access_units.h"
#include "core/iso_splitter.h"
#include "gorvel.h"

class CMpegStreamSplitter {
 public:
  // True when path names a program or transport stream.
  static bool Recognises(const char* path);

  // GRV_OK; GRV_ERR_ARGUMENT for a null record or path or a path over
  // GRV_MAX_PATH; GRV_ERR_FILE for a file that is no program or transport
  // stream, or holds no MPEG-1/2, H.265 or SVAC picture with a time.
  int Open(const GRV_INPUT_PARAM* param);
  // The open file again for param's range: true when param names the same
  // path and the file is unchanged.
  bool Restart(const GRV_INPUT_PARAM* param);
  // The next frame in file order (from the start I picture on): *data is
  // valid until the next call. GRV_OK; GRV_ERR_ARGUMENT for a null record;
  // GRV_ERR_FILE at the end of the file.
  int ReadFrame(GRV_FRAME_INFOR* record, uint8_t** data, int* length, SplitFrameInfo* info = nullptr);

  bool AtEnd() const { return atEnd_; }
  uint32_t EndTime() const { return end_; }
  // Every picture of the file counted by Open, and its duration in ms.
  uint32_t PictureCount() const { return index_ ? index_->pictures : 0; }
  uint32_t DurationMs() const { return index_ ? index_->durationMs : 0; }

  // What the walk of Open finds in a file.
  struct Index {
    struct Key {
      uint64_t offset;
      int64_t pts;
    };
    media::FileIdentity identity;
    std::vector<Key> keys;  // the I pictures, in file order
    int64_t origin = 0;     // where the file's clock starts: the first shown picture, or sound ahead of it (90 kHz)
    int64_t newest = 0;     // the last shown picture's time, 90 kHz
    uint32_t pictures = 0, durationMs = 0;
    uint32_t width = 0, height = 0;
    float frameRate = 0;
  };

 private:
  // Walks the open file: GRV_OK with *out, or GRV_ERR_FILE.
  int Walk(std::shared_ptr<Index>* out);
  void SetRange(const GRV_INPUT_PARAM* param);
  int64_t Ms(int64_t pts) const;

  std::string path_;
  media::CMediaFile file_;
  media::CMpegAccessUnitReader reader_;
  bool open_ = false, atEnd_ = false, waitKey_ = true;
  std::shared_ptr<const Index> index_;
  uint32_t start_ = 0, end_ = 0;
  bool refSeen_ = false;
  int64_t lastRefMs_ = 0;
};

#endif  // GORVEL_CORE_MPEG_STREAM_SPLITTER_H
