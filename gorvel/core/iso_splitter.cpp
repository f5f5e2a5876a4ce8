#include "core/iso_splitter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media_result.h"
#include "container/media_info_probe.h"
#include "container/iso_demux.h"
#include "media_start_code.h"
#include "plat.h"

namespace {

// A four-byte start code followed by a sequence parameter set.
bool HasSequenceParameterSet(const uint8_t* d, int n) {
  const size_t size = n > 0 ? static_cast<size_t>(n) : 0;
  // From offset 1: the four-byte form's last three bytes are a start code
  // with a zero in front.
  for (size_t p = MediaStartCode_Find(d, size, 1); p + 3 < size; p = MediaStartCode_Find(d, size, p + 3)) {
    if (d[p - 1] == 0 && (d[p + 3] & 0x1F) == 7) return true;
  }
  return false;
}

// An H.265 access unit with a slice of a random-access picture (NAL unit
// types 16 to 21). The bytes are only looked at: the stream parser would
// rewrite them.
bool HasRandomAccessSlice(const uint8_t* d, int n) {
  const size_t size = n > 0 ? static_cast<size_t>(n) : 0;
  for (size_t p = MediaStartCode_Find(d, size, 0); p + 3 < size; p = MediaStartCode_Find(d, size, p + 3)) {
    const int type = (d[p + 3] >> 1) & 0x3F;
    if (type >= 16 && type <= 21) return true;
  }
  return false;
}

}  // namespace

void ISOSplitter::Close() {
  avi_.reset();
  if (demux_) ISODEMUX_Destroy(demux_);
  demux_ = nullptr;
  Plat_AlignedFree(demuxMemory_);
  demuxMemory_ = nullptr;
  Plat_AlignedFree(readBuffer_);
  readBuffer_ = nullptr;
  readBufferSize_ = 0;
  index_.reset();
  open_ = false;
  path_.clear();
  seekPending_ = true;
  atEnd_ = false;
  startIndex_ = start_ = end_ = 0;
  media_ = media::MediaInfo();
  probed_ = false;
  sequence_ = ES_FRAME_INFO{};
}

void ISOSplitter::SetRange(const GRV_INPUT_PARAM* param) {
  start_ = param->start;
  end_ = param->end;
  if (media_.videoCount > 0 && media_.video[0].duration < end_) end_ = media_.video[0].duration;
  // The last key frame at or before the start (the first when the start
  // comes before it).
  startIndex_ = index_->KeyFrames()[index_->KeyFrameAtOrBefore(start_)].sample - 1;
  seekPending_ = true;
  atEnd_ = false;
  sequence_ = ES_FRAME_INFO{};
}

int ISOSplitter::TakePath(const GRV_INPUT_PARAM* param) {
  Close();
  if (!param->path || strnlen(param->path, GRV_MAX_PATH + 1) > GRV_MAX_PATH) return GRV_ERR_ARGUMENT;
  try {
    path_ = param->path;
  } catch (const std::bad_alloc&) {
    return GRV_ERR_RESOURCE;
  }
  return GRV_OK;
}

int ISOSplitter::Open(const GRV_INPUT_PARAM* param) {
  if (!param) return GRV_ERR_ARGUMENT;
  if (open_) return GRV_OK;
  if (const int taken = TakePath(param); taken != GRV_OK) return taken;
  // One open of the file: the index comes from the cache or from this file,
  // and the demultiplexer reads the frames from it.
  media::CMediaFile file;
  int r = movie_index_cache::Get(param->path, &file, &index_);
  if (r != GRV_OK && r != GRV_ERR_NO_MEMORY && AviSplitter::IsAvi(param->path)) {
    // Not an MP4 file: an AVI file is read by its own splitter.
    index_.reset();
    avi_.reset(new (std::nothrow) AviSplitter);
    r = avi_ ? avi_->Open(param) : GRV_ERR_RESOURCE;
    if (r != GRV_OK) {
      Close();
      return r;
    }
    open_ = true;
    return GRV_OK;
  }
  if (r == GRV_ERR_FAILED) r = GRV_ERR_FILE;  // not recognised: not an MP4 file
  if (r != GRV_OK) {
    Close();
    return r;
  }
  return OpenMovie(param, &file);
}

int ISOSplitter::OpenOn(const GRV_INPUT_PARAM* param, media::CMediaFile* file,
                        std::shared_ptr<const CMovieIndex> index) {
  if (!param || !file || !file->IsOpen() || !index) return GRV_ERR_ARGUMENT;
  if (open_) return GRV_OK;
  if (const int taken = TakePath(param); taken != GRV_OK) return taken;
  index_ = std::move(index);
  return OpenMovie(param, file);
}

int ISOSplitter::OpenMovie(const GRV_INPUT_PARAM* param, media::CMediaFile* file) {
  if (index_->MovieDurationMs() == 0) {  // nothing to play
    Close();
    return GRV_ERR_FILE;
  }
  // Room for the largest sample twice (a field joined by the next one),
  // with the parameter sets and start codes in front of its units.
  const uint64_t needed = (2ull * index_->LargestSample() + 0x10000 + 0xFFFF) & ~uint64_t{0xFFFF};
  readBufferSize_ = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(needed, kReadBufferSize), kMaxReadBufferSize));
  readBuffer_ = static_cast<uint8_t*>(Plat_AlignedAlloc(readBufferSize_, 64));
  if (!readBuffer_) {
    Close();
    return GRV_ERR_RESOURCE;
  }
  media::CMediaInfoProbe::FillMediaInfo(index_->ProbeInfo(), &media_);
  probed_ = true;
  SetRange(param);

  ISODEMUX_PARAM p{};
  p.mode = 0;
  p.memorySize = kIsoDemuxFixedSize;
  if (!(demuxMemory_ = Plat_AlignedAlloc(p.memorySize, 64))) {
    Close();
    return GRV_ERR_FILE;
  }
  p.memory = demuxMemory_;
  if (ISODEMUX_CreateOnMovie(&p, file, index_->Moov(), index_->MoovSize(), &demux_) != ISODEMUX_OK) {
    demux_ = nullptr;
    Close();
    return GRV_ERR_FILE;
  }
  open_ = true;
  return GRV_OK;
}

bool ISOSplitter::Restart(const GRV_INPUT_PARAM* param) {
  if (avi_) return open_ && avi_->Restart(param);
  if (!open_ || !demux_ || !param || !param->path || path_ != param->path) return false;
  media::FileIdentity now;
  if (!media::IdentityOfPath(param->path, &now) || now != index_->Identity()) return false;
  if (ISODEMUX_Rewind(demux_) != ISODEMUX_OK) return false;
  SetRange(param);
  return true;
}

int ISOSplitter::ReadFrame(GRV_FRAME_INFOR* record, uint8_t** data, int* length, SplitFrameInfo* info) {
  if (!record) return GRV_ERR_ARGUMENT;
  if (avi_) return avi_->ReadFrame(record, data, length, info);
  *record = GRV_FRAME_INFOR{};
  if (!demux_ || !data || !length) return GRV_ERR_FILE;
  ISODEMUX_FRAME request{};
  request.buffer = readBuffer_;
  request.capacity = readBufferSize_;
  if (seekPending_) {
    request.seekMode = ISODEMUX_SEEK_INDEX;
    request.seekIndex = startIndex_;
    seekPending_ = false;
  }
  int32_t r = ISODEMUX_GetFrame(&request, demux_);
  // Sound of a coding the session does not decode (PCM of a .mov file, ...)
  // is passed over: the pictures still come.
  while (r == ISODEMUX_OK && request.sample && request.sample->codec == kIsoCodecUnknown && !request.sample->video) {
    request.seekMode = ISODEMUX_SEEK_NONE;
    r = ISODEMUX_GetFrame(&request, demux_);
  }
  atEnd_ = r == ISODEMUX_END;
  if (r != ISODEMUX_OK || !request.sample) return GRV_ERR_FILE;
  const ISODEMUX_SAMPLE& s = *request.sample;
  record->time = s.time;
  record->last = s.last || s.time > end_ ? 1 : 0;
  const uint8_t* bytes = s.data;
  switch (s.codec) {
    case kIsoCodecAac:
    case kIsoCodecMp3:
      record->kind = s.codec == kIsoCodecAac ? kSplitAac : kSplitMp3;
      record->width = static_cast<uint16_t>(s.channels);
      record->height = 16;
      record->rate.sampleRate = s.sampleRate;
      record->frameType = s.zero2;
      break;
    case kIsoCodecMpeg4:
    case kIsoCodecH264: {
      const bool h264 = s.codec == kIsoCodecH264;
      record->kind = h264 ? kSplitH264 : kSplitMpeg4;
      if (probed_ && media_.videoCount > 0) {
        record->width = media_.video[0].width;
        record->height = media_.video[0].height;
        record->rate.frameRate = media_.video[0].frameRate;
      }
      record->interlaced = 0;
      ES_FRAME_INFO es{};
      if (ESParse_GetFrameInfo(h264 ? ES_CODEC_H264 : ES_CODEC_MPEG4, bytes, s.length, &es) == ES_OK) {
        record->frameType = es.frameType;
      }
      if (h264) {
        // A key frame carries the parameter sets; an I picture without them
        // is not one to start decoding from.
        if (record->frameType == GRV_PICTURE_I) {
          if (HasSequenceParameterSet(bytes, static_cast<int>(s.length))) {
            sequence_ = es;
          } else {
            record->frameType = GRV_PICTURE_P;
          }
        }
        if (sequence_.width && sequence_.height) {
          record->width = sequence_.width;
          record->height = sequence_.height;
          record->interlaced = sequence_.interlaced;
        }
      }
      break;
    }
    case kIsoCodecMpeg2: {
      // MPEG-1/2 video in an mp4v entry: the decoder's codec 2.
      record->kind = kSplitMpeg2;
      if (probed_ && media_.videoCount > 0) {
        record->width = media_.video[0].width;
        record->height = media_.video[0].height;
        record->rate.frameRate = media_.video[0].frameRate;
      }
      ES_FRAME_INFO es{};
      if (ESParse_GetFrameInfo(ES_CODEC_MPEG2, bytes, s.length, &es) == ES_OK) record->frameType = es.frameType;
      break;
    }
    case kIsoCodecHevc:
      record->kind = kSplitHevc;
      if (probed_ && media_.videoCount > 0) {
        record->width = media_.video[0].width;
        record->height = media_.video[0].height;
        record->rate.frameRate = media_.video[0].frameRate;
      }
      record->interlaced = 0;
      // Random-access pictures are the key frames; the decoder needs no
      // other picture type.
      record->frameType = HasRandomAccessSlice(bytes, static_cast<int>(s.length)) ? GRV_PICTURE_I : GRV_PICTURE_P;
      break;
    case kIsoCodecMjpeg:
      // Every picture stands alone.
      record->kind = kSplitMjpeg;
      if (probed_ && media_.videoCount > 0) {
        record->width = media_.video[0].width;
        record->height = media_.video[0].height;
        record->rate.frameRate = media_.video[0].frameRate;
      }
      record->frameType = GRV_PICTURE_I;
      break;
    default:
      return GRV_ERR_FAILED;
  }
  *data = s.data;
  *length = static_cast<int>(s.length);
  if (info) {
    *info = SplitFrameInfo{s.decodeTime, s.sync != 0,       s.preroll != 0, s.composition != 0,
                           s.trimFront,  s.presentationMs, s.leadMs,       0,
                           s.shownAfterDecode != 0, 0};
  }
  return GRV_OK;
}
