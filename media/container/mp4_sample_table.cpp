/*
 * Walks the samples of one MP4 track in decode order, reading the raw tables of a moov box held in
 * memory, and turns their times into presentation ticks and milliseconds. Init only binds the
 * cursor to the bytes and the track record; both are kept by pointer, so they must outlive its
 * use, and the table positions in the record must count from the start of those bytes. Seek works
 * out a sample from the table starts and leaves a position in each table, from which Next steps on
 * without searching again.
 */
#include "container/mp4_sample_table.h"

#include <limits>

#include "formats/byte_order.h"

namespace media {

namespace {

// Decode times are kept below this bound, so that adding composition offsets
// and edit shifts never overflows.
constexpr uint64_t kMaxTicks = uint64_t{1} << 62;

int64_t ClampTicks(uint64_t ticks) { return static_cast<int64_t>(ticks < kMaxTicks ? ticks : kMaxTicks); }

}  // namespace

void Mp4SampleCursor::Init(const uint8_t* moov, size_t size, const Mp4Track& track) {
  moov_ = moov;
  size_ = size;
  track_ = &track;
  valid_ = false;
  sample_ = Mp4Sample();
}

// Runs that cover no samples are passed over, since their offset applies to nothing. A track
// without composition offsets gives true.
bool Mp4SampleCursor::OffsetsNeverNegative() const {
  if (!track_) return true;
  for (uint32_t e = 0; e < track_->ctts.count; ++e) {
    if (Load32(track_->ctts.pos + 8ull * e) != 0 && static_cast<int32_t>(Load32(track_->ctts.pos + 8ull * e + 4)) < 0) {
      return false;
    }
  }
  return true;
}

// A read that does not fit gives 0, which callers handle like any stored value. Testing pos first
// keeps size_ - pos from wrapping.
uint32_t Mp4SampleCursor::Load32(uint64_t pos) const {
  // The parser checked that every table lies inside its box; this guards the
  // cursor against a track record that does not belong to this moov copy.
  if (pos > size_ || size_ - pos < 4) return 0;
  return formats::LoadBE32(moov_ + pos);
}

// A non-zero default size holds for the whole track; the per-sample table is consulted only
// without one.
uint32_t Mp4SampleCursor::SizeOf(uint32_t n) const {
  if (track_->defaultSampleSize) return track_->defaultSampleSize;
  return n < track_->stsz.count ? Load32(track_->stsz.pos + 4ull * n) : 0;
}

// Binary search for the first entry not below sample n, so the table must ascend. Entries count
// samples from 1 and n from 0: with entries 1, 31, 61, n = 30 gives index 1 (a match) and n = 31
// gives 2 (none). The sum n + 1 is 64-bit so that it cannot wrap.
uint32_t Mp4SampleCursor::StssLowerBound(uint32_t n) const {
  uint32_t lo = 0, hi = track_->stss.count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (Load32(track_->stss.pos + 4ull * mid) < n + 1ull) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

bool Mp4SampleCursor::SyncAt(uint32_t entry, uint32_t n) const {
  return entry < track_->stss.count && Load32(track_->stss.pos + 4ull * entry) == n + 1ull;
}

// Chunks are numbered from 1, so 0 is refused along with numbers past the table.
bool Mp4SampleCursor::ChunkOffset(uint32_t chunk, uint64_t* offset) const {
  const Mp4Table& t = track_->stco;
  if (!t.present || chunk == 0 || chunk > t.count) return false;
  if (track_->co64) {
    *offset = uint64_t{Load32(t.pos + 8ull * (chunk - 1))} << 32 | Load32(t.pos + 8ull * (chunk - 1) + 4);
  } else {
    *offset = Load32(t.pos + 4ull * (chunk - 1));
  }
  return true;
}

void Mp4SampleCursor::StscEntry(uint32_t i, uint32_t* firstChunk, uint32_t* perChunk,
                                uint32_t* description) const {
  const uint64_t at = track_->stsc.pos + 12ull * i;
  *firstChunk = Load32(at);
  *perChunk = Load32(at + 4);
  *description = Load32(at + 8);
}

// The first chunk after run i: where the next entry begins or, for the last entry, one past the
// final chunk. With runs starting at chunks 1 and 5 and 10 chunks in all, the ends are 5 and 11.
uint32_t Mp4SampleCursor::StscEnd(uint32_t i) const {
  if (i + 1 < track_->stsc.count) return Load32(track_->stsc.pos + 12ull * (i + 1));
  const uint32_t chunks = track_->stco.count;
  return chunks == UINT32_MAX ? chunks : chunks + 1;
}

// Makes the first usable run from stsc entry `entry` on the current one: a
// run covers at least one chunk and one sample per chunk.
bool Mp4SampleCursor::StartChunkRun(uint32_t entry) {
  for (uint32_t e = entry; e < track_->stsc.count; ++e) {
    uint32_t first, perChunk, description;
    StscEntry(e, &first, &perChunk, &description);
    // Seek and Next rely on this test: it keeps the run length from wrapping, the division by
    // perChunk_ from hitting zero and perChunk_ - 1 from wrapping.
    if (first == 0 || StscEnd(e) <= first || perChunk == 0) continue;
    stscEntry_ = e;
    chunk_ = first;
    perChunk_ = perChunk;
    sample_.description = description;
    return true;
  }
  return false;
}

bool Mp4SampleCursor::Seek(uint32_t n) {
  // Set again only at the very end, so that after a failed Seek, Next refuses to go on from
  // half-filled state.
  valid_ = false;
  if (!track_ || n >= track_->sampleCount || !track_->stts.present || !track_->stsc.present) return false;
  sample_ = Mp4Sample();
  sample_.index = n;

  // Decode time: the deltas of the samples before n.
  uint64_t ticks = 0;
  uint32_t start = 0;
  bool found = false;
  for (uint32_t e = 0; e < track_->stts.count && !found; ++e) {
    const uint32_t count = Load32(track_->stts.pos + 8ull * e);
    const uint32_t delta = Load32(track_->stts.pos + 8ull * e + 4);
    // start never passes n, so the subtraction cannot wrap. For runs of 3 samples at 1000 and 2 at
    // 500, n = 4 adds 3000, then 1 * 500: decode time 3500, with no samples left in the run.
    if (n - start < count) {
      ticks += uint64_t{n - start} * delta;
      sttsEntry_ = e;
      sttsLeft_ = count - (n - start) - 1;
      sample_.delta = delta;
      found = true;
    } else {
      ticks += uint64_t{count} * delta;  // count <= n here: the sum stays below 2^64
      start += count;
    }
  }
  if (!found) return false;
  sample_.decodeTime = ClampTicks(ticks);

  // Composition offset; a table that ends early leaves 0 for the rest.
  cttsEntry_ = track_->ctts.count;
  cttsLeft_ = 0;
  start = 0;
  // If no run covers n, cttsEntry_ stays at the table's count, which makes Next leave the offset
  // at 0.
  for (uint32_t e = 0; e < track_->ctts.count; ++e) {
    const uint32_t count = Load32(track_->ctts.pos + 8ull * e);
    if (n - start < count) {
      sample_.compositionOffset = static_cast<int32_t>(Load32(track_->ctts.pos + 8ull * e + 4));
      cttsEntry_ = e;
      cttsLeft_ = count - (n - start) - 1;
      break;
    }
    start += count;
  }

  // Chunk: the runs of stsc, each some chunks of a fixed sample count.
  start = 0;
  found = false;
  for (uint32_t e = 0; !found && StartChunkRun(e); e = stscEntry_ + 1) {
    const uint64_t samples = uint64_t{StscEnd(stscEntry_) - chunk_} * perChunk_;
    if (n - start < samples) {
      // Samples lie back to back in a chunk, so the offset is the chunk's plus the sizes of the
      // samples before n in it. For a run from chunk 1 with 3 per chunk, n = 7 lands in chunk 3
      // behind one sample, with one more to follow.
      const uint32_t inRun = n - start;
      chunk_ += inRun / perChunk_;
      const uint32_t inChunk = inRun % perChunk_;
      chunkLeft_ = perChunk_ - inChunk - 1;
      if (!ChunkOffset(chunk_, &sample_.offset)) return false;
      for (uint32_t k = n - inChunk; k < n; ++k) sample_.offset += SizeOf(k);
      found = true;
    } else {
      start += static_cast<uint32_t>(samples);  // samples <= n - start here
    }
  }
  if (!found) return false;

  sample_.size = SizeOf(n);
  // Without a sync-sample table every sample is a sync sample.
  stssEntry_ = track_->stss.present ? StssLowerBound(n) : 0;
  sample_.sync = !track_->stss.present || SyncAt(stssEntry_, n);
  valid_ = true;
  return true;
}

// Moves to the following sample, or returns false at the end or when a table runs out; after that
// only a new Seek makes the cursor usable.
bool Mp4SampleCursor::Next() {
  if (!valid_) return false;
  valid_ = false;
  const uint32_t n = sample_.index + 1;
  if (n >= track_->sampleCount) return false;
  // Saved because the offset step needs it to move past the current sample.
  const uint32_t previousSize = sample_.size;

  // Decode time.
  uint64_t ticks = static_cast<uint64_t>(sample_.decodeTime) + sample_.delta;
  if (sttsLeft_ > 0) {
    --sttsLeft_;
  } else {
    // Empty runs are skipped, or the count less one would wrap.
    uint32_t e = sttsEntry_ + 1;
    while (e < track_->stts.count && Load32(track_->stts.pos + 8ull * e) == 0) ++e;
    if (e >= track_->stts.count) return false;
    sttsEntry_ = e;
    sttsLeft_ = Load32(track_->stts.pos + 8ull * e) - 1;
    sample_.delta = Load32(track_->stts.pos + 8ull * e + 4);
  }
  sample_.decodeTime = ClampTicks(ticks);

  // Composition offset.
  if (cttsEntry_ < track_->ctts.count) {
    if (cttsLeft_ > 0) {
      --cttsLeft_;
    } else {
      uint32_t e = cttsEntry_ + 1;
      while (e < track_->ctts.count && Load32(track_->ctts.pos + 8ull * e) == 0) ++e;
      cttsEntry_ = e;
      if (e < track_->ctts.count) {
        cttsLeft_ = Load32(track_->ctts.pos + 8ull * e) - 1;
        sample_.compositionOffset = static_cast<int32_t>(Load32(track_->ctts.pos + 8ull * e + 4));
      } else {
        sample_.compositionOffset = 0;
      }
    }
  }

  // Chunk and offset.
  if (chunkLeft_ > 0) {
    --chunkLeft_;
    sample_.offset += previousSize;
  } else {
    // A new chunk takes its offset from the table, as chunks need not follow one another in the
    // file.
    if (chunk_ + 1 < StscEnd(stscEntry_)) {
      ++chunk_;
    } else if (!StartChunkRun(stscEntry_ + 1)) {
      return false;
    }
    chunkLeft_ = perChunk_ - 1;
    if (!ChunkOffset(chunk_, &sample_.offset)) return false;
  }

  sample_.index = n;
  sample_.size = SizeOf(n);
  // Samples advance by one, so moving the entry forward reaches the same place StssLowerBound
  // would find.
  if (track_->stss.present) {
    while (stssEntry_ < track_->stss.count && Load32(track_->stss.pos + 4ull * stssEntry_) < n + 1ull) ++stssEntry_;
  }
  sample_.sync = !track_->stss.present || SyncAt(stssEntry_, n);
  valid_ = true;
  return true;
}

// Rounds down for negative times too: -1 tick at 90000 becomes q = -1, r = 89999, giving -1000 +
// 999 = -1 ms. Splitting off whole seconds keeps the products within 64 bits, and results too
// large are capped.
int64_t Mp4TicksToMs(int64_t ticks, uint32_t timescale) {
  if (timescale == 0) return 0;
  int64_t q = ticks / timescale, r = ticks % timescale;
  if (r < 0) {
    --q;
    r += timescale;
  }
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000 - 1000;
  if (q > kLimit) return kLimit * 1000;
  if (q < -kLimit) return -kLimit * 1000;
  return q * 1000 + r * 1000 / timescale;
}

int64_t Mp4PresentationTicks(const Mp4Track& track, uint32_t movieTimescale, const Mp4Sample& s) {
  __int128 pts = static_cast<__int128>(s.decodeTime) + s.compositionOffset - track.editMediaTime;
  if (track.editEmptyDuration && movieTimescale) {
    // Empty edits count in the movie timescale and are converted to track ticks: 500 at 1000
    // becomes 45000 for a track at 90000.
    pts += static_cast<__int128>(track.editEmptyDuration) * track.timescale / movieTimescale;
  }
  const __int128 limit = static_cast<__int128>(kMaxTicks);
  if (pts > limit) return static_cast<int64_t>(kMaxTicks);
  if (pts < -limit) return -static_cast<int64_t>(kMaxTicks);
  return static_cast<int64_t>(pts);
}

// Moves the edit's start forward to the earliest sample shown at or after it, so that sample gets
// time 0 before any empty edit. With a start of 1000 and composition times 900, 1300 and 1200, the
// start becomes 1200.
void Mp4StartAtFirstShownPicture(const uint8_t* moov, size_t size, Mp4Track* track) {
  if (track->editMediaTime == 0 && track->editShownDuration == 0) return;
  Mp4SampleCursor cursor;
  cursor.Init(moov, size, *track);
  bool found = false;
  __int128 first = 0;
  // The whole track is scanned because composition offsets can put a later sample on screen first.
  // The track is changed only after the loop, as the cursor reads from the same record.
  for (bool ok = cursor.Seek(0); ok; ok = cursor.Next()) {
    const Mp4Sample& s = cursor.sample();
    const __int128 pts = static_cast<__int128>(s.decodeTime) + s.compositionOffset - track->editMediaTime;
    if (pts >= 0 && (!found || pts < first)) {
      first = pts;
      found = true;
    }
  }
  if (found && first > 0 && first < static_cast<__int128>(kMaxTicks)) track->editMediaTime += static_cast<int64_t>(first);
}

}  // namespace media
