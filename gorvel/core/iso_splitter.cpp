#include "core/iso_splitter.h"

#include <cstring>
#include <new>

#include "container/container_result.h"
#include "container/file_manager.h"
#include "container/iso_demux.h"
#include "plat.h"

namespace {

// A four-byte start code followed by a sequence parameter set.
bool HasSequenceParameterSet(const uint8_t* d, int n) {
  for (int p = 0; p + 4 < n; ++p) {
    if (d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 0 && d[p + 3] == 1 && (d[p + 4] & 0x1F) == 7) return true;
  }
  return false;
}

}  // namespace

void ISOSplitter::Close() {
  if (demux_) ISODEMUX_Destroy(demux_);
  demux_ = nullptr;
  Plat_AlignedFree(demuxMemory_);
  demuxMemory_ = nullptr;
  Plat_AlignedFree(readBuffer_);
  readBuffer_ = nullptr;
  keyFrames_.reset();
  keyFrameTimes_.reset();
  keyFrameCount_ = 0;
  probe_.reset();
  open_ = false;
  seekPending_ = true;
  atEnd_ = false;
  startIndex_ = start_ = end_ = 0;
  media_ = GRV_MEDIA_INFOR{};
  probed_ = false;
  sequence_ = ES_FRAME_INFO{};
}

// The key frames of the file, through the file manager, with their times
// from the sample tables.
int ISOSplitter::BuildIndex(const char* path) {
  gorvel::CFileManager* manager = nullptr;
  if (gorvel::FileMgr_Create(&manager) != 0) return GRV_ERR_FILE;
  int result = GRV_OK;
  gorvel::SourceStreamInfo stream{};
  gorvel::KeyFrameEntry first{};
  int count = 0;
  if (gorvel::FileMgr_Open(manager, path, &stream) != 0 || !stream.video[0]) {
    result = GRV_ERR_FILE;
  } else if (stream.video[0]->endMs == 0 || stream.video[0]->lastFrame == 0) {
    result = GRV_ERR_FILE;  // no duration or no samples
  } else if (gorvel::FileMgr_GetKeyFrameList(manager, &first, &count) != 0 || count <= 0) {
    result = GRV_ERR_FILE;
  } else {
    keyFrames_.reset(new (std::nothrow) gorvel::KeyFrameEntry[count]);
    keyFrameTimes_.reset(new (std::nothrow) gorvel::KeyFrameTime[count]);
    if (!keyFrames_ || !keyFrameTimes_) {
      result = GRV_ERR_NO_MEMORY;
    } else {
      const gorvel::KeyFrameEntry* e = &first;
      for (int i = 0; i < count && e; ++i, e = e->next) {
        keyFrames_[i] = *e;
        keyFrameTimes_[i] = e->absTime ? *e->absTime : gorvel::KeyFrameTime{};
        keyFrames_[i].absTime = &keyFrameTimes_[i];
        keyFrames_[i].prev = i > 0 ? &keyFrames_[i - 1] : nullptr;
        keyFrames_[i].next = nullptr;
        if (i > 0) keyFrames_[i - 1].next = &keyFrames_[i];
        keyFrameCount_ = static_cast<uint32_t>(i + 1);
      }
    }
  }
  if (result != GRV_OK) {
    keyFrames_.reset();
    keyFrameTimes_.reset();
    keyFrameCount_ = 0;
  }
  gorvel::FileMgr_Destroy(manager);
  return result;
}

int ISOSplitter::Open(const GRV_INPUT_PARAM* param) {
  if (!param) return GRV_ERR_ARGUMENT;
  if (open_) return GRV_OK;
  Close();
  if (!param->path || strnlen(param->path, GRV_MAX_PATH + 1) > GRV_MAX_PATH) return GRV_ERR_ARGUMENT;
  probe_.reset(new (std::nothrow) gorvel::CMediaInfoProbe);
  readBuffer_ = static_cast<uint8_t*>(Plat_AlignedAlloc(kReadBufferSize, 64));
  if (!probe_ || !readBuffer_) {
    Close();
    return GRV_ERR_RESOURCE;
  }
  start_ = param->start;
  end_ = param->end;

  // What the container says; a file the probe cannot read is left to the index.
  if (probe_->GetMediaInfo(param->path, &media_) == GRV_OK) {
    probed_ = true;
    if (media_.videoCount > 0 && media_.video[0].duration < end_) end_ = media_.video[0].duration;
    if (media_.container != GRV_CONTAINER_MP4) {
      Close();
      return GRV_ERR_FILE;
    }
  }
  int r = BuildIndex(param->path);
  if (r != GRV_OK) {
    Close();
    return r;
  }
  if (keyFrameCount_ == 0) {
    Close();
    return GRV_ERR_NO_SESSION;
  }
  // The last key frame at or before the start (the first when the start
  // comes before it).
  uint32_t chosen = 0;
  for (uint32_t i = 1; i < keyFrameCount_; ++i) {
    if (keyFrames_[i].timeMs <= start_) chosen = i;
  }
  startIndex_ = keyFrames_[chosen].frame - 1;

  ISODEMUX_PARAM p{};
  p.mode = 0;
  p.path = param->path;
  if (ISODEMUX_GetMemSize(&p) != ISODEMUX_OK || !(demuxMemory_ = Plat_AlignedAlloc(p.memorySize, 64))) {
    Close();
    return GRV_ERR_FILE;
  }
  p.memory = demuxMemory_;
  if (ISODEMUX_Create(&p, &demux_) != ISODEMUX_OK) {
    demux_ = nullptr;
    Close();
    return GRV_ERR_FILE;
  }
  open_ = true;
  return GRV_OK;
}

int ISOSplitter::ReadFrame(GRV_FRAME_INFOR* record, uint8_t** data, int* length, SplitFrameInfo* info) {
  if (!record) return GRV_ERR_ARGUMENT;
  *record = GRV_FRAME_INFOR{};
  if (!demux_ || !data || !length) return GRV_ERR_FILE;
  ISODEMUX_FRAME request{};
  request.buffer = readBuffer_;
  request.capacity = kReadBufferSize;
  if (seekPending_) {
    request.seekMode = ISODEMUX_SEEK_INDEX;
    request.seekIndex = startIndex_;
    seekPending_ = false;
  }
  const int32_t r = ISODEMUX_GetFrame(&request, demux_);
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
                           s.trimFront,  s.presentationMs, s.leadMs};
  }
  return GRV_OK;
}
