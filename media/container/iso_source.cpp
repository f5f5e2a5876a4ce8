#include "container/iso_source.h"

#include <new>

#include "media_result.h"
#include "container/mp4_sample_table.h"
#include "formats/byte_order.h"
#include "formats/media_codes.h"

namespace media {

using formats::FourCCBE;

namespace {
constexpr uint32_t kVide = FourCCBE('v', 'i', 'd', 'e');
constexpr uint32_t kSoun = FourCCBE('s', 'o', 'u', 'n');
constexpr uint32_t kHint = FourCCBE('h', 'i', 'n', 't');
}  // namespace

Result CISOSource::Init() {
  Release();
  keyFrames_ = new (std::nothrow) CKeyFrameList();
  records_ = new (std::nothrow) SourceRecordStore();
  if (!keyFrames_ || !records_) {
    Release();
    return kErrMemory;
  }
  records_->Reset();
  return kOk;
}

Result CISOSource::Release() {
  file_.Close();
  moov_.reset();
  moovSize_ = 0;
  movie_ = Mp4Movie();
  videoTrack_ = audioTrack_ = -1;
  listBuilt_ = false;
  delete keyFrames_;
  keyFrames_ = nullptr;
  delete records_;
  records_ = nullptr;
  return kOk;
}

Result CISOSource::Close() {
  file_.Close();
  return kOk;
}

Result CISOSource::Open(const char* path, SourceStreamInfo* out, uint32_t sizeLow, uint32_t sizeHigh) {
  if (!path || !out) return kErrIo;
  if (!file_.Open(path)) return kErrUnsupported;
  const Result r = OpenFile(static_cast<uint64_t>(sizeHigh) << 32 | sizeLow, out);
  if (r) file_.Close();
  return r;
}

Result CISOSource::OpenMemory(const void* data, size_t size, SourceStreamInfo* out) {
  if (!out) return kErrIo;
  file_.OpenMemory(data, size);
  const Result r = OpenFile(size, out);
  if (r) file_.Close();
  return r;
}

Result CISOSource::OpenFile(uint64_t fallbackSize, SourceStreamInfo* out) {
  if (!records_ || !keyFrames_) return kErrBusy;
  if (listBuilt_) {  // opened before: what that file gave is dropped
    CKeyFrameList* empty = new (std::nothrow) CKeyFrameList();
    if (!empty) return kErrMemory;
    delete keyFrames_;
    keyFrames_ = empty;
    listBuilt_ = false;
  }
  movie_ = Mp4Movie();
  videoTrack_ = audioTrack_ = -1;
  int64_t measured = file_.Size();
  uint64_t fileSize = measured >= 0 ? static_cast<uint64_t>(measured) : fallbackSize;
  Mp4MovieImage image;
  const Result r = LoadMp4MovieImage(file_, fileSize, &image);
  if (r == kErrMemory) Release();
  if (r) return r;
  moov_ = std::move(image.moov);
  moovSize_ = image.size;
  movie_ = std::move(image.movie);
  videoTrack_ = image.videoTrack;
  audioTrack_ = image.audioTrack;
  FillStreamInfo();
  *out = records_->info;
  return kOk;
}

Result LoadMp4MovieImage(CMediaFile& file, uint64_t fileSize, Mp4MovieImage* out) {
  Mp4Box moov;
  if (fileSize < 8 || !FindMp4Movie(file, fileSize, &moov)) return kErrUnsupported;
  const uint64_t size = moov.end - moov.contentStart;
  if (size > kMaxMoovSize) return kErrUnsupported;
  out->moov.reset(new (std::nothrow) uint8_t[size ? size : 1]);
  out->size = static_cast<size_t>(size);
  if (!out->moov) return kErrMemory;
  if (!file.ReadAt(moov.contentStart, out->moov.get(), static_cast<size_t>(size))) return kErrUnsupported;

  // Every table stays in the copy and is read from there.
  CMediaFile view;
  view.OpenMemory(out->moov.get(), static_cast<size_t>(size));
  Mp4Movie& movie = out->movie;
  if (ParseMp4Movie(view, 0, size, &movie) != 0) return kErrUnsupported;
  // Track identifiers count from 1, so a movie cannot hold more tracks than
  // its next identifier allows.
  if (movie.hasMovieHeader && movie.nextTrackId != 0 && movie.trakBoxes >= movie.nextTrackId) {
    return kErrUnsupported;
  }
  size_t kept = 0;
  for (size_t i = 0; i < movie.tracks.size(); ++i) {
    uint32_t handler = movie.tracks[i].handler;
    if (handler != kVide && handler != kSoun && handler != kHint) continue;  // text, timecode, metadata
    if (++kept > kMaxIsoTracks) return kErrUnsupported;
    if (handler == kSoun) out->audioTrack = static_cast<int>(i);
  }
  out->videoTrack = PickMp4VideoTrack(movie.tracks, [](const Mp4Track& t) { return t.handler == kVide; });
  if (out->videoTrack >= 0) {
    // Samples of a fixed size lie in the file: their count cannot exceed what
    // the file holds.
    const Mp4Track& v = movie.tracks[out->videoTrack];
    if (v.defaultSampleSize && v.sampleCount > fileSize / v.defaultSampleSize) return kErrUnsupported;
    Mp4StartAtFirstShownPicture(out->moov.get(), out->size, &movie.tracks[out->videoTrack]);
  }
  return kOk;
}

bool ListMp4KeyFrames(const uint8_t* moov, size_t size, const Mp4Track& t, uint32_t movieTimescale,
                      std::vector<Mp4KeyFrame>* out) {
  out->clear();
  // Each key frame's time is its presentation time from the sample tables.
  // A sample the tables do not reach keeps the time before it.
  Mp4SampleCursor cursor;
  cursor.Init(moov, size, t);
  uint32_t timeMs = 0;
  auto append = [&](uint32_t sample) {
    const uint32_t index = sample - 1;
    bool found = cursor.valid() && cursor.sample().index < index;
    while (found && cursor.sample().index < index) found = cursor.Next();
    if (found || cursor.Seek(index)) {
      const int64_t ms = Mp4TicksToMs(Mp4PresentationTicks(t, movieTimescale, cursor.sample()), t.timescale);
      timeMs = ms <= 0 ? 0 : ms >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
    }
    try {
      out->push_back(Mp4KeyFrame{sample, timeMs});
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  };
  if (t.stss.present) {
    // Sample numbers count from 1 and rise; others are damage and dropped.
    uint32_t previous = 0;
    for (uint32_t i = 0; i < t.stss.count; ++i) {
      uint32_t sample = formats::LoadBE32(moov + t.stss.pos + 4ull * i);
      if (sample <= previous || sample > t.sampleCount) continue;
      if (!append(sample)) return false;
      previous = sample;
    }
  } else {
    // Without a sync-sample table every sample is a sync sample.
    for (uint32_t sample = 1; sample <= t.sampleCount && sample != 0; ++sample) {
      if (!append(sample)) return false;
    }
  }
  return true;
}

void CISOSource::FillStreamInfo() {
  records_->Reset();
  SourceStreamInfo& info = records_->info;
  info.one = 1;
  info.systemFormat = formats::kContainerMp4;
  info.videoCount = 1;
  info.audioCount = 1;
  info.privateCount = 0;
  info.dataOffset = 0;
  SourceVideoEntry& v = *info.video[0];
  v.firstFrame = 1;
  v.startMs = 0;
  v.endMs = Mp4DurationMs(movie_.duration, movie_.timescale);
  if (videoTrack_ >= 0) {
    const Mp4Track& t = movie_.tracks[videoTrack_];
    if (t.entry.kind == kMp4KindVideo) {
      v.codec = t.entry.codec;
      info.width = t.entry.width;
      info.height = t.entry.height;
    }
    v.lastFrame = t.sampleCount;
  }
  if (audioTrack_ >= 0) {
    const Mp4SampleEntry& e = movie_.tracks[audioTrack_].entry;
    SourceAudioEntry& a = *info.audio[0];
    if (e.kind == kMp4KindAudio) {
      a.codec = e.codec;
      if (e.codec == formats::kAudioG711U || e.codec == formats::kAudioG711A) {
        a.channels = 1;
        a.sampleRate = 8000;
      } else if (e.hasAudioConfig) {
        a.channels = e.configChannels;
        a.sampleRate = e.configSampleRate;
      } else {
        a.channels = e.channels;
        a.sampleRate = e.sampleRate;
      }
    }
  }
}

Result CISOSource::GetKeyFrameList(KeyFrameEntry* first, int* count) {
  if (!keyFrames_ || videoTrack_ < 0) return kErrNotFound;
  if (!listBuilt_) {
    // Built aside, so that running out of memory leaves no half list behind.
    std::unique_ptr<CKeyFrameList> list(new (std::nothrow) CKeyFrameList());
    if (!list) return kErrNotFound;
    std::vector<Mp4KeyFrame> frames;
    if (!ListMp4KeyFrames(moov_.get(), moovSize_, movie_.tracks[videoTrack_], movie_.timescale, &frames)) {
      return kErrNotFound;
    }
    for (const Mp4KeyFrame& k : frames) {
      KeyFrameEntry* e = CKeyFrameList::NewEntry();
      if (!e) return kErrNotFound;
      e->frame = k.sample;
      e->timeMs = k.timeMs;
      list->Append(e);
    }
    delete keyFrames_;
    keyFrames_ = list.release();
    listBuilt_ = true;
  }
  if (first && keyFrames_->First()) *first = *keyFrames_->First();
  if (count) *count = keyFrames_->Count();
  return kOk;
}

}  // namespace media
