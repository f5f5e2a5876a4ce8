#include "core/movie_index.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <new>
#include <utility>

#include "container/media_info_probe.h"
#include "container/mp4_movie.h"
#include "formats/byte_order.h"
#include "formats/media_codes.h"
#include "gorvel.h"

int CMovieIndex::Build(media::CMediaFile& file, const media::FileIdentity& identity,
                       std::shared_ptr<const CMovieIndex>* out, media::ProbeMediaInfo* probed) {
  std::shared_ptr<CMovieIndex> index(new (std::nothrow) CMovieIndex);
  if (!index) return GRV_ERR_NO_MEMORY;
  index->identity_ = identity;
  // The probe reads the box headers and sample descriptions; the tables are
  // read once, with the moov box, below.
  if (media::CMediaInfoProbe::ProbeOpenFile(file, &index->probe_) != media::kOk) return GRV_ERR_FAILED;
  if (probed) *probed = index->probe_;
  if (index->probe_.container != formats::kContainerMp4) return GRV_ERR_FILE;
  const int64_t size = file.Size();
  if (media::LoadMp4MovieImage(file, size > 0 ? static_cast<uint64_t>(size) : 0, &index->image_) != 0) {
    return GRV_ERR_FILE;
  }
  const media::Mp4MovieImage& image = index->image_;
  if (image.videoTrack < 0) return GRV_ERR_FILE;
  const media::Mp4Track& video = image.movie.tracks[image.videoTrack];
  if (video.sampleCount == 0) return GRV_ERR_FILE;
  if (!media::ListMp4KeyFrames(image.moov.get(), image.size, video, image.movie.timescale, &index->keyFrames_)) {
    return GRV_ERR_NO_MEMORY;
  }
  if (index->keyFrames_.empty()) return GRV_ERR_FILE;
  index->everySampleKey_ = index->keyFrames_.size() >= video.sampleCount;
  for (int t : {image.videoTrack, image.audioTrack}) {
    if (t < 0) continue;
    const media::Mp4Track& track = image.movie.tracks[t];
    uint32_t largest = track.defaultSampleSize;
    if (!largest && track.stsz.pos <= image.size) {
      const uint64_t count = std::min<uint64_t>({track.stsz.count, track.sampleCount, (image.size - track.stsz.pos) / 4});
      for (uint64_t i = 0; i < count; ++i) largest = std::max(largest, formats::LoadBE32(image.moov.get() + track.stsz.pos + 4 * i));
    }
    index->largestSample_ = std::max(index->largestSample_, largest);
  }
  if (size > 0 && index->largestSample_ > static_cast<uint64_t>(size)) {
    index->largestSample_ = static_cast<uint32_t>(size);  // such a sample cannot be read anyway
  }
  const std::vector<media::Mp4KeyFrame>& k = index->keyFrames_;
  index->timesRise_ = std::is_sorted(k.begin(), k.end(), [](const media::Mp4KeyFrame& a, const media::Mp4KeyFrame& b) {
    return a.timeMs < b.timeMs;
  });
  *out = std::move(index);
  return GRV_OK;
}

bool CMovieIndex::SoundNotDelivered() const {
  if (image_.audioTrack < 0) return false;
  const uint32_t codec = image_.movie.tracks[static_cast<size_t>(image_.audioTrack)].entry.codec;
  return codec != formats::kAudioAac && codec != formats::kAudioMpeg;
}

uint32_t CMovieIndex::MovieDurationMs() const {
  return media::Mp4DurationMs(image_.movie.duration, image_.movie.timescale);
}

size_t CMovieIndex::KeyFrameAtOrBefore(uint32_t ms) const {
  const std::vector<media::Mp4KeyFrame>& k = keyFrames_;
  if (timesRise_) {
    const auto after = std::upper_bound(k.begin(), k.end(), ms,
                                        [](uint32_t t, const media::Mp4KeyFrame& e) { return t < e.timeMs; });
    return after == k.begin() ? 0 : static_cast<size_t>(after - k.begin()) - 1;
  }
  // Times that fall somewhere (damaged tables): the last one at or before
  // ms in file order, as a walk would find it.
  size_t chosen = 0;
  for (size_t i = 1; i < k.size(); ++i) {
    if (k[i].timeMs <= ms) chosen = i;
  }
  return chosen;
}

namespace movie_index_cache {
namespace {

struct Entry {
  std::string path;
  std::shared_ptr<const CMovieIndex> index;
};

struct Cache {
  std::mutex lock;
  std::list<Entry> entries;  // the most recently used first
  std::atomic<uint64_t> builds{0};
};

// Never destroyed: sessions that the handle table releases at exit still
// find it.
Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

}  // namespace

int Get(const char* path, media::CMediaFile* file, std::shared_ptr<const CMovieIndex>* out,
        media::ProbeMediaInfo* probed, bool* recognised) {
  if (recognised) *recognised = false;
  media::FileIdentity identity;
  if (!path || !file || !out || !file->Open(path) || !file->Identity(&identity)) {
    if (file) file->Close();
    return GRV_ERR_FILE;
  }
  Cache& cache = TheCache();
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
      if (it->path != path) continue;
      if (it->index->Identity() != identity) {
        cache.entries.erase(it);  // the file changed: built again below
        break;
      }
      cache.entries.splice(cache.entries.begin(), cache.entries, it);
      *out = it->index;
      if (probed) *probed = it->index->ProbeInfo();
      if (recognised) *recognised = true;
      return GRV_OK;
    }
  }
  std::shared_ptr<const CMovieIndex> index;
  media::ProbeMediaInfo found;
  const int r = CMovieIndex::Build(*file, identity, &index, &found);
  if (r != GRV_ERR_FAILED) {
    if (probed) *probed = found;
    if (recognised) *recognised = true;
  }
  if (r != GRV_OK) {
    file->Close();
    return r;
  }
  cache.builds.fetch_add(1, std::memory_order_relaxed);
  try {
    std::lock_guard<std::mutex> hold(cache.lock);
    // Another thread may have built the same file meanwhile: one entry a path.
    cache.entries.remove_if([path](const Entry& e) { return e.path == path; });
    cache.entries.push_front(Entry{path, index});
    size_t bytes = 0;
    size_t kept = 0;
    for (auto it = cache.entries.begin(); it != cache.entries.end();) {
      bytes += it->index->MoovSize();
      ++kept;
      if (kept > 1 && (kept > kMaxEntries || bytes > kMaxBytes)) {
        bytes -= it->index->MoovSize();
        --kept;
        it = cache.entries.erase(it);
      } else {
        ++it;
      }
    }
  } catch (const std::bad_alloc&) {
    // Not cached: the session still has its index.
  }
  *out = std::move(index);
  return GRV_OK;
}

uint64_t Builds() { return TheCache().builds.load(std::memory_order_relaxed); }

void Clear() {
  Cache& cache = TheCache();
  std::list<Entry> dropped;
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    dropped.swap(cache.entries);
  }
}

}  // namespace movie_index_cache
