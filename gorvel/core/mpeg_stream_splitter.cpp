#include "core/mpeg_stream_splitter.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <utility>

namespace {

// The indexes of the files walked last, newest first.
class IndexCache {
 public:
  static constexpr size_t kFiles = 8;

  std::shared_ptr<const CMpegStreamSplitter::Index> Find(const std::string& path, const media::FileIdentity& id) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first != path) continue;
      if (it->second->identity != id) {
        entries_.erase(it);  // the file changed
        return nullptr;
      }
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().second;
    }
    return nullptr;
  }

  void Keep(const std::string& path, std::shared_ptr<const CMpegStreamSplitter::Index> index) {
    std::lock_guard<std::mutex> hold(lock_);
    try {
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == path) {
          entries_.erase(it);
          break;
        }
      }
      entries_.emplace_front(path, std::move(index));
      if (entries_.size() > kFiles) entries_.pop_back();
    } catch (const std::bad_alloc&) {
      // Not kept: the next open walks the file again.
    }
  }

 private:
  std::mutex lock_;
  std::list<std::pair<std::string, std::shared_ptr<const CMpegStreamSplitter::Index>>> entries_;
};

IndexCache& Cache() {
  static IndexCache* cache = new IndexCache;  // lives as long as the process
  return *cache;
}

uint32_t PictureType(int codingType) {
  switch (codingType) {
    case 1:
      return GRV_PICTURE_I;
    case 3:
      return GRV_PICTURE_B;
    default:
      return GRV_PICTURE_P;
  }
}

uint32_t ClampMs(int64_t ms) { return ms <= 0 ? 0 : ms >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms); }

}  // namespace

bool CMpegStreamSplitter::Recognises(const char* path) {
  if (!path) return false;
  media::CMediaFile file;
  if (!file.Open(path)) return false;
  media::CMpegAccessUnitReader reader;
  return reader.Open(&file);
}

int64_t CMpegStreamSplitter::Ms(int64_t pts) const {
  const int64_t d = pts - (index_ ? index_->origin : 0);
  return d >= 0 ? d / 90 : -((-d + 89) / 90);
}

int CMpegStreamSplitter::Walk(std::shared_ptr<Index>* out) {
  std::shared_ptr<Index> index;
  try {
    index = std::make_shared<Index>();
  } catch (const std::bad_alloc&) {
    return GRV_ERR_RESOURCE;
  }
  if (!file_.Identity(&index->identity)) return GRV_ERR_FILE;
  // One walk over the file: the I pictures, the first shown picture and the
  // last one.
  media::MpegAccessUnit unit;
  bool timed = false, keySeen = false, soundTimed = false;
  int64_t first = 0, last = 0, firstSound = 0;
  std::vector<int64_t> times;  // of the pictures, for a stream whose headers give no rate
  while (reader_.Next(&unit)) {
    if (unit.kind != media::MpegUnitKind::kVideo) {
      if (unit.timed && !soundTimed) {
        soundTimed = true;
        firstSound = unit.pts;
      }
      continue;
    }
    if (!keySeen && unit.pictureType != 1) continue;  // nothing to decode them from
    keySeen = true;
    if (!unit.timed) continue;
    ++index->pictures;
    if (!timed || unit.pts < first) first = unit.pts;
    if (!timed || unit.pts > last) last = unit.pts;
    timed = true;
    if (reader_.hevc() || reader_.svac()) {
      try {
        times.push_back(unit.pts);
      } catch (const std::bad_alloc&) {
        return GRV_ERR_RESOURCE;
      }
    }
    if (unit.pictureType == 1) {
      try {
        index->keys.push_back(Index::Key{unit.offset, unit.pts});
      } catch (const std::bad_alloc&) {
        return GRV_ERR_RESOURCE;
      }
    }
  }
  const media::CMpegVideoCutter& video = reader_.video();
  if (!timed || index->keys.empty() || video.width() == 0 || video.height() == 0) return GRV_ERR_FILE;
  // The file's clock starts with its earliest stream: sound that begins
  // before the first picture is kept, and the pictures follow it late, as
  // in an MP4 file whose video track starts with an empty edit. Only the
  // first sound frame counts; a lead of less than 100 ms is the muxer's
  // alignment of sound frames and pictures (the pictures start the clock),
  // and one of more than a few seconds a clock that jumps (a wrap, streams
  // joined), which says nothing about where the sound starts.
  constexpr int64_t kShortestSoundLead = 100 * 90, kLongestSoundLead = 10 * 90000;
  const int64_t lead = soundTimed ? first - firstSound : 0;
  index->origin = lead > kShortestSoundLead && lead <= kLongestSoundLead ? firstSound : first;
  index->newest = last;
  index->width = video.width();
  index->height = video.height();
  // 90 kHz ticks a picture: the sequence header's rate, or without one the
  // shortest step between two shown pictures.
  int64_t ticks = video.frameTicks();
  if (!ticks && times.size() >= 2) {
    std::sort(times.begin(), times.end());
    for (size_t i = 1; i < times.size(); ++i) {
      const int64_t step = times[i] - times[i - 1];
      if (step > 0 && (!ticks || step < ticks)) ticks = step;
    }
  }
  index->frameRate = ticks ? 90000.0f / static_cast<float>(ticks) : 0.0f;
  const int64_t span = (last + ticks - index->origin) / 90;
  index->durationMs = span <= 0 ? 0 : span >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(span);
  *out = std::move(index);
  return GRV_OK;
}

int CMpegStreamSplitter::Open(const GRV_INPUT_PARAM* param) {
  if (!param || !param->path || strnlen(param->path, GRV_MAX_PATH + 1) > GRV_MAX_PATH) return GRV_ERR_ARGUMENT;
  open_ = false;
  index_.reset();
  try {
    path_ = param->path;
  } catch (const std::bad_alloc&) {
    return GRV_ERR_RESOURCE;
  }
  media::FileIdentity identity;
  if (!file_.Open(param->path) || !file_.Identity(&identity) || !reader_.Open(&file_)) return GRV_ERR_FILE;
  index_ = Cache().Find(path_, identity);
  if (index_) {
    // The reader learns the file's streams from its first picture.
    media::MpegAccessUnit unit;
    while (reader_.Next(&unit) && unit.kind != media::MpegUnitKind::kVideo) {
    }
  } else {
    std::shared_ptr<Index> walked;
    const int r = Walk(&walked);
    if (r != GRV_OK) return r;
    index_ = walked;
    Cache().Keep(path_, index_);
  }
  open_ = true;
  SetRange(param);
  return GRV_OK;
}

bool CMpegStreamSplitter::Restart(const GRV_INPUT_PARAM* param) {
  if (!open_ || !param || !param->path || path_ != param->path) return false;
  media::FileIdentity now;
  if (!media::IdentityOfPath(param->path, &now) || now != index_->identity) return false;
  SetRange(param);
  return true;
}

void CMpegStreamSplitter::SetRange(const GRV_INPUT_PARAM* param) {
  start_ = param->start;
  end_ = std::min(param->end, index_->durationMs);
  // The last I picture shown at or before the start; the keys are in file
  // order, which a jump in the clock may leave out of time order.
  const std::vector<Index::Key>& keys = index_->keys;
  size_t pick = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (Ms(keys[i].pts) <= static_cast<int64_t>(start_) && Ms(keys[i].pts) >= Ms(keys[pick].pts)) pick = i;
  }
  // A range that starts before the first picture reads from the file's
  // start: the sound ahead of that picture lies before it in the file.
  const bool fromStart = pick == 0 && static_cast<int64_t>(start_) < Ms(keys[0].pts);
  reader_.SeekTo(fromStart ? 0 : keys[pick].offset, true, keys[pick].pts);
  waitKey_ = true;
  atEnd_ = false;
  refSeen_ = false;
  lastRefMs_ = 0;
}

int CMpegStreamSplitter::ReadFrame(GRV_FRAME_INFOR* record, uint8_t** data, int* length, SplitFrameInfo* info) {
  if (!record) return GRV_ERR_ARGUMENT;
  *record = GRV_FRAME_INFOR{};
  if (!open_ || !data || !length) return GRV_ERR_FILE;
  media::MpegAccessUnit unit;
  for (;;) {
    if (!reader_.Next(&unit)) {
      atEnd_ = true;
      return GRV_ERR_FILE;
    }
    if (!unit.timed) continue;
    const int64_t ms = Ms(unit.pts);
    SplitFrameInfo frame{};
    frame.presentationMs = ms;
    frame.sync = unit.kind != media::MpegUnitKind::kVideo || unit.pictureType == 1;
    if (unit.kind == media::MpegUnitKind::kVideo) {
      // Decoding starts at an I picture.
      if (waitKey_ && unit.pictureType != 1) continue;
      waitKey_ = false;
      record->kind = reader_.hevc() ? kSplitHevc : reader_.svac() ? kSplitSvac : kSplitMpeg2;
      record->width = static_cast<uint16_t>(index_->width);
      record->height = static_cast<uint16_t>(index_->height);
      record->rate.frameRate = index_->frameRate;
      record->frameType = PictureType(unit.pictureType);
      // A B picture is decoded at its own time; an I or P picture at the time
      // of the reference before it, which it follows on the screen.
      int64_t decodeMs = ms;
      if (reader_.hevc() && unit.decodeTimed) {
        // H.265 references may come in any order: the PES header's
        // decoding time.
        decodeMs = Ms(unit.dts);
      } else if (reader_.svac()) {
        // SVAC has no B pictures: pictures are shown in decoding order.
      } else if (unit.pictureType != 3) {
        decodeMs = refSeen_ ? lastRefMs_ : ms;
        lastRefMs_ = ms;
        refSeen_ = true;
      }
      frame.decodeTime = ClampMs(decodeMs);
      frame.composition = true;
    } else {
      record->kind = unit.kind == media::MpegUnitKind::kAac ? kSplitAac : kSplitMp3;
      record->width = static_cast<uint16_t>(unit.channels);
      record->height = 16;
      record->rate.sampleRate = unit.sampleRate;
      // Sound that ends before the first picture primes the decoder only;
      // the frame that the first picture falls in starts the sound (at time
      // 0, whole). Sound before the range's start is left out by the
      // session.
      if (unit.samples && unit.sampleRate) {
        const int64_t ahead = index_->origin - unit.pts;  // 90 kHz ticks before the first picture
        frame.preroll = ahead * unit.sampleRate >= int64_t{unit.samples} * 90000;
      } else {
        frame.preroll = ms < 0;
      }
      frame.decodeTime = ClampMs(ms);
    }
    record->time = ClampMs(ms);
    record->last = record->time > end_ ? 1 : 0;
    // SVAC pictures are shown in decoding order: the one shown last is the
    // last of the file. (The session marks the last picture of the streams
    // whose decoders hold pictures back.)
    if (unit.kind == media::MpegUnitKind::kVideo && reader_.svac() && unit.pts == index_->newest) record->last = 1;
    *data = const_cast<uint8_t*>(unit.data);
    *length = static_cast<int>(unit.length);
    if (info) *info = frame;
    return GRV_OK;
  }
}
