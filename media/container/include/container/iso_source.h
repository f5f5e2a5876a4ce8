// The source of MP4 files: reads the moov box once, publishes the streams of
// the movie and builds the key-frame list of its video track. Media data is
// not read here.
#ifndef MEDIA_CONTAINER_ISO_SOURCE_H
#define MEDIA_CONTAINER_ISO_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_result.h"
#include "container/media_file.h"
#include "container/mp4_movie.h"
#include "container/source.h"
#include "media_api.h"

namespace media {

// The largest moov box the source loads into memory.
constexpr uint64_t kMaxMoovSize = 256ull * 1024 * 1024;
// The most video, sound and hint tracks a movie may hold.
constexpr size_t kMaxIsoTracks = 14;

// A movie's moov box in memory with its box tree; the tables' positions are
// offsets into the copy. The video track starts at its first shown picture.
struct Mp4MovieImage {
  std::unique_ptr<uint8_t[]> moov;  // content of the moov box
  size_t size = 0;
  Mp4Movie movie;
  int videoTrack = -1;  // index into movie.tracks: the shown video track (PickMp4VideoTrack)
  int audioTrack = -1;  // the last sound track
};

// Reads and checks the moov box of the file (fileSize bytes, when the file
// cannot be measured). 0; kErrUnsupported when it is missing, above
// kMaxMoovSize, damaged or lists more tracks than the movie allows;
// kErrMemory when it cannot be held.
MEDIA_API Result LoadMp4MovieImage(CMediaFile& file, uint64_t fileSize, Mp4MovieImage* out);

// One key frame of a video track: its sample number (from 1) and its
// presentation time.
struct Mp4KeyFrame {
  uint32_t sample;
  uint32_t timeMs;
};

// The sync samples of track (every sample when it has no sync-sample table)
// in rising order, each with its presentation time from the tables in moov;
// a sample the tables do not reach keeps the time before it. False when
// memory is short.
MEDIA_API bool ListMp4KeyFrames(const uint8_t* moov, size_t size, const Mp4Track& track, uint32_t movieTimescale,
                                std::vector<Mp4KeyFrame>* out);

class CISOSource : public ISource {
 public:
  CISOSource() = default;
  ~CISOSource() override { Release(); }
  CISOSource(const CISOSource&) = delete;
  CISOSource& operator=(const CISOSource&) = delete;

  Result Init() override;
  Result Release() override;
  // The movie describes its streams itself: the media header is not kept.
  // kErrIo for null.
  Result SetMediaHeader(const void* header) override { return header ? kOk : kErrIo; }
  // Media data is not read here, so no demultiplexer is fed: the one given
  // (or null) is accepted and not used.
  Result SetDemux(IFileDemux*) override { return kOk; }
  // kErrIo for a null path or receiver; kErrUnsupported when the file cannot
  // be opened, holds no moov box (or one above kMaxMoovSize) or a damaged
  // one; kErrMemory when the moov box cannot be held in memory.
  Result Open(const char* path, SourceStreamInfo* out, uint32_t sizeLow, uint32_t sizeHigh) override;
  // Closes the file; the stream record and the key-frame list stay until
  // Release or the next Open.
  Result Close() override;
  // The sync samples of the video track (every sample when the track has no
  // sync-sample table), each with its presentation time. kErrNotFound without a
  // video track or when memory is short.
  Result GetKeyFrameList(KeyFrameEntry* first, int* count) override;
  // The key-frame list is built from the moov box when it is first asked for:
  // there is no index thread, no chunk reading and no file position to move.
  // These answer kErrUnsupported and write nothing.
  Result StartIndexing(void*, SourceIndexCallback, uint32_t) override { return kErrUnsupported; }
  Result SetIndexOption(uint32_t, uint32_t, uint32_t) override { return kErrUnsupported; }
  Result Locate(int, const KeyFrameTime*, uint32_t, uint32_t, uint32_t, uint32_t, KeyFrameEntry*) override {
    return kErrUnsupported;
  }
  Result ReadNextChunk() override { return kErrUnsupported; }
  Result SeekToKeyFrame(uint32_t, KeyFrameEntry*) override { return kErrUnsupported; }
  Result GetIndexProgress(float*) override { return kErrUnsupported; }
  Result GetReadProgress(float*) override { return kErrUnsupported; }
  int64_t Seek(uint32_t, uint32_t, uint32_t) override { return kErrUnsupported; }
  Result GetIndexState(int*, int*, int*, int*) override { return kErrUnsupported; }

  // Open on size bytes in memory, which stay the caller's while the source is
  // open.
  Result OpenMemory(const void* data, size_t size, SourceStreamInfo* out);

 private:
  Result OpenFile(uint64_t fallbackSize, SourceStreamInfo* out);
  void FillStreamInfo();

  CMediaFile file_;
  std::unique_ptr<uint8_t[]> moov_;  // content of the moov box
  size_t moovSize_ = 0;
  Mp4Movie movie_;
  int videoTrack_ = -1;  // index into movie_.tracks
  int audioTrack_ = -1;
  bool listBuilt_ = false;
  CKeyFrameList* keyFrames_ = nullptr;
  SourceRecordStore* records_ = nullptr;
};

// The demultiplexer of MP4 files holds nothing: their frames are read by the
// ISO demultiplexer core, so it takes no data and gives no frames
// (kErrUnsupported).
class CISODemux : public IFileDemux {
 public:
  Result Init() override { return Release(); }
  Result Release() override { return kOk; }
  // kErrIo for null; the header is not kept.
  Result SetMediaHeader(const void* header) override { return header ? kOk : kErrIo; }
  Result InputData(const void*, uint32_t) override { return kErrUnsupported; }
  Result GetFrame(DEMUX_FRAME_INFO*) override { return kErrUnsupported; }
  Result Reset() override { return kOk; }
};

}  // namespace media

#endif  // MEDIA_CONTAINER_ISO_SOURCE_H
