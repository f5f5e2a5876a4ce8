// The sample tables of one MP4 track, read in place from a copy of the moov
// box: for each sample its decode time, composition offset, size, file
// offset, sample description and whether it is a sync sample. A cursor walks
// the tables forward one sample at a time and can be set to any sample.
#ifndef MEDIA_CONTAINER_MP4_SAMPLE_TABLE_H
#define MEDIA_CONTAINER_MP4_SAMPLE_TABLE_H

#include <cstddef>
#include <cstdint>

#include "container/mp4_movie.h"

namespace media {

// What the tables say of one sample.
struct Mp4Sample {
  uint32_t index = 0;        // from 0
  int64_t decodeTime = 0;    // ticks of the media timescale from the track's start
  uint32_t delta = 0;        // ticks to the next sample's decode time
  int32_t compositionOffset = 0;
  uint32_t size = 0;
  uint64_t offset = 0;       // in the file
  uint32_t description = 0;  // sample description index, from 1
  bool sync = false;
};

class Mp4SampleCursor {
 public:
  // Reads the tables of track, whose positions point into moov (size bytes).
  // Both stay the caller's and must outlive the cursor's use.
  void Init(const uint8_t* moov, size_t size, const Mp4Track& track);

  // Positions on sample n. False when n is not below the track's sample count
  // or the tables do not reach it (the cursor is then invalid).
  bool Seek(uint32_t n);
  // The sample after the current one; false as Seek.
  bool Next();

  // True when no composition offset of the track is negative: no sample is
  // shown before its own decode time.
  bool OffsetsNeverNegative() const;

  bool valid() const { return valid_; }
  const Mp4Sample& sample() const { return sample_; }
  uint32_t sampleCount() const { return track_ ? track_->sampleCount : 0; }

 private:
  uint32_t Load32(uint64_t pos) const;
  uint32_t SizeOf(uint32_t n) const;
  // The first stss entry whose sample number is not below n + 1.
  uint32_t StssLowerBound(uint32_t n) const;
  bool SyncAt(uint32_t entry, uint32_t n) const;
  bool ChunkOffset(uint32_t chunk, uint64_t* offset) const;
  // stsc entry i: first chunk, samples per chunk, description index.
  void StscEntry(uint32_t i, uint32_t* firstChunk, uint32_t* perChunk, uint32_t* description) const;
  // First chunk of stsc entry i + 1, or one past the last chunk.
  uint32_t StscEnd(uint32_t i) const;
  bool StartChunkRun(uint32_t entry);

  const uint8_t* moov_ = nullptr;
  size_t size_ = 0;
  const Mp4Track* track_ = nullptr;
  bool valid_ = false;
  Mp4Sample sample_;

  // stts: current entry and samples left in it after the current sample.
  uint32_t sttsEntry_ = 0, sttsLeft_ = 0;
  // ctts: likewise; past its end the offset is 0.
  uint32_t cttsEntry_ = 0, cttsLeft_ = 0;
  // stsc: current entry, chunk (from 1), samples per chunk of the entry and
  // samples left in the chunk after the current sample.
  uint32_t stscEntry_ = 0, chunk_ = 0, perChunk_ = 0, chunkLeft_ = 0;
  // stss: index of the first entry not below the current sample number.
  uint32_t stssEntry_ = 0;
};

// ticks / timescale in milliseconds, rounded toward minus infinity; 0 for a
// zero timescale.
int64_t Mp4TicksToMs(int64_t ticks, uint32_t timescale);

// The presentation time of a sample in the track's media ticks: decode time
// plus composition offset, moved by the edit list (the media time of its first
// edit comes out at the time of the empty edits in front of it).
int64_t Mp4PresentationTicks(const Mp4Track& track, uint32_t movieTimescale, const Mp4Sample& s);

// A video track's presentation starts with the first picture its edit list
// shows: where that picture lies after the edit's start (a cut between two
// pictures), the edit's media time moves to it. Walks the track's tables in
// moov (size bytes); a track without an edit list is left as it is.
void Mp4StartAtFirstShownPicture(const uint8_t* moov, size_t size, Mp4Track* track);

}  // namespace media

#endif  // MEDIA_CONTAINER_MP4_SAMPLE_TABLE_H
