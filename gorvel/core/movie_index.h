// What the video file session needs of an MP4 file before it reads a frame,
// found in one pass over the open file: the probe's findings, the moov box
// with its sample tables, and the key frames of the video track in an array
// that is searched by halving. An index never changes once built and is
// shared (sessions on the same file, a probe and the slice start after it);
// the cache below keeps the last few, keyed by path and checked against the
// file's identity, so that a file rewritten in place is parsed again.
#ifndef GORVEL_CORE_MOVIE_INDEX_H
#define GORVEL_CORE_MOVIE_INDEX_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/iso_source.h"
#include "container/media_file.h"
#include "container/probe.h"

class CMovieIndex {
 public:
  // Builds the index of the MP4 file open in file (its position is not kept).
  // GRV_OK; GRV_ERR_FAILED when the probe does not recognise the file;
  // GRV_ERR_FILE for a file the probe takes for another container, or one
  // that cannot be indexed (no moov box or a damaged one, no video samples,
  // no key frames); GRV_ERR_NO_MEMORY. *probed (when given) receives what
  // the probe found whenever it recognised the file.
  static int Build(media::CMediaFile& file, const media::FileIdentity& identity,
                   std::shared_ptr<const CMovieIndex>* out, media::ProbeMediaInfo* probed = nullptr);

  const media::FileIdentity& Identity() const { return identity_; }
  // What the probe found.
  const media::ProbeMediaInfo& ProbeInfo() const { return probe_; }

  // The moov box's content; the tables' positions are offsets into it.
  const uint8_t* Moov() const { return image_.moov.get(); }
  size_t MoovSize() const { return image_.size; }
  // The largest sample of the video and sound tracks, in bytes (at most the
  // file's size).
  uint32_t LargestSample() const { return largestSample_; }
  // The movie header's duration.
  uint32_t MovieDurationMs() const;

  // The key frames in file order (at least one).
  const std::vector<media::Mp4KeyFrame>& KeyFrames() const { return keyFrames_; }
  // True when every video sample is a key frame (the track lists no sync
  // samples, or all of them).
  bool EverySampleKey() const { return everySampleKey_; }
  // True when the file's sound track (the last one, which the session reads)
  // is of a coding the session does not deliver: neither AAC nor MPEG audio.
  bool SoundNotDelivered() const;
  // The position in KeyFrames of the last key frame at or before ms; the
  // first one when ms lies before it.
  size_t KeyFrameAtOrBefore(uint32_t ms) const;

 private:
  CMovieIndex() = default;

  media::FileIdentity identity_;
  media::ProbeMediaInfo probe_;
  media::Mp4MovieImage image_;
  std::vector<media::Mp4KeyFrame> keyFrames_;
  bool timesRise_ = true;  // key-frame times never fall (halving applies)
  bool everySampleKey_ = false;
  uint32_t largestSample_ = 0;
};

// The indexes of the last few files, shared by every session of the process.
// Thread safe; an index is built outside the lock.
namespace movie_index_cache {

// Opens path into *file (left open for the caller's reading) and hands back
// the index of the file as it is now: the cached one when its identity
// matches, else one built from the open file. GRV_OK; GRV_ERR_FILE when the
// file cannot be opened (file is then closed); Build's errors. *probed (when
// given) receives what the probe found, also when Get fails on a file the
// probe recognised; *recognised tells whether it did.
int Get(const char* path, media::CMediaFile* file, std::shared_ptr<const CMovieIndex>* out,
        media::ProbeMediaInfo* probed = nullptr, bool* recognised = nullptr);

// How many indexes were built since the start of the process.
uint64_t Builds();
// Drops every cached index (sessions keep theirs).
void Clear();

constexpr size_t kMaxEntries = 8;
// Moov bytes the cache holds at most, beside the newest index.
constexpr size_t kMaxBytes = 64u << 20;

}  // namespace movie_index_cache

#endif  // GORVEL_CORE_MOVIE_INDEX_H
