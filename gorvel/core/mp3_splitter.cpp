// The MP3 reader and the frame reader of the MP3 file session.
#include "core/mp3_splitter.h"

#include <cstring>
#include <new>

#include "container/media_file.h"
#include "container/mp3_frame.h"
#include "formats/media_codes.h"
#include "plat.h"

namespace {

// The reader state, made in the caller's memory by Mp3_Open.
struct Mp3Reader {
  uint32_t words[2];
  media::CMediaFile file;
  char path[kMp3ReaderPathBytes];
  media::Mp3ReadState frames;  // the frame walk: file, frame counter, current frame, end flag
  uint64_t soundStart;          // where the first frame of sound begins the search
  media::Mp3Header stream;     // the first frame of sound: version, layer and sample rate of all
  bool haveStream;
  media::Mp3InfoFrame info;    // what the frame describing the stream tells, when there is one
  uint32_t targetFrame;
  uint32_t targetTimeMs;
  uint32_t lastFrameSize;
  MP3_FRAME_DESC desc;
};

// True when a frame of the stream h begins at pos or the file ends there.
bool FollowedByFrame(media::CMediaFile& file, uint64_t pos, const media::Mp3Header& h) {
  uint8_t b[4];
  media::Mp3Header next;
  if (!file.ReadAt(pos, b, 4)) return file.Size() >= 0 && pos >= static_cast<uint64_t>(file.Size());
  return media::ParseMp3Header(b, &next) && media::SameMp3Stream(h, next);
}

// Where the frames of sound begin: at the first header that another of its
// stream follows (stray sync bytes are passed over), and after the frame that
// describes the stream when the first frame is one. Its header is the
// stream's.
uint64_t FindSoundStart(Mp3Reader* r, uint64_t tagLength) {
  uint64_t start = tagLength;
  uint8_t header[4];
  for (;;) {
    while (media::Mp3_FindSync(&r->frames, header) != 0) {
    }
    if (r->frames.endOfFile) break;
    media::Mp3Header h;
    media::ParseMp3Header(header, &h);
    const uint64_t frameStart = r->file.Tell() - 4;
    if (!FollowedByFrame(r->file, frameStart + h.frameLength, h)) {
      r->file.Seek(frameStart + 1);
      continue;
    }
    r->stream = h;
    r->haveStream = true;
    start = frameStart;
    uint8_t head[media::kMp3InfoFrameBytes];
    const size_t n = h.frameLength < sizeof head ? h.frameLength : sizeof head;
    if (r->file.ReadAt(frameStart, head, n) && media::IsMp3InfoFrame(head, n, h, &r->info)) {
      start = frameStart + h.frameLength;
    }
    break;
  }
  r->frames.endOfFile = 0;
  r->file.Seek(start);
  return start;
}

// Back to the first frame of sound, frame number 0.
void Rewind(Mp3Reader* r) {
  r->file.Seek(r->soundStart);
  r->frames.frameCount = 0;
  r->frames.endOfFile = 0;
}

// The next frame of the stream: headers of another version, layer or sample
// rate are sync bytes inside damaged data, passed over without a number. A
// frame that the file cuts short is no frame: the file ends before it.
int32_t ReadNext(Mp3Reader* r, media::Mp3FrameRequest* request) {
  for (;;) {
    const int32_t result = media::Mp3_ReadNextFrame(request, &r->frames);
    if (result != 0 || r->frames.endOfFile) return result;
    r->lastFrameSize = r->frames.frame.length;
    media::Mp3Header h;
    media::ParseMp3Header(r->frames.frame.data, &h);
    if (r->frames.frame.length < h.frameLength) {
      --r->frames.frameCount;
      r->frames.frame.length = 0;
      r->frames.endOfFile = 1;
      return 0;
    }
    if (!r->haveStream || media::SameMp3Stream(r->stream, h)) return 0;
    --r->frames.frameCount;
    r->file.Seek(r->file.Tell() - r->frames.frame.length + 1);
  }
}

// Leaves the file at the kMp3LeadFrames-th frame before the first frame at or
// after timeMs (or at the first frame of sound), with its frame number. A
// file that ends first is left at its end.
int32_t PositionAtTime(Mp3Reader* r, media::Mp3FrameRequest* request, uint32_t timeMs) {
  Rewind(r);
  constexpr uint32_t kRing = kMp3LeadFrames + 1;
  uint64_t offsets[kRing];
  for (;;) {
    const int32_t result = ReadNext(r, request);
    if (result != 0) return result;
    if (r->frames.endOfFile) return 0;
    const uint32_t number = r->frames.frameCount - 1;
    offsets[number % kRing] = r->file.Tell() - r->frames.frame.length;
    if (r->frames.frame.timeMs >= timeMs) {
      const uint32_t first = number > kMp3LeadFrames ? number - kMp3LeadFrames : 0;
      r->file.Seek(offsets[first % kRing]);
      r->frames.frameCount = first;
      return 0;
    }
  }
}

}  // namespace

int32_t Mp3_GetMemSize(MP3_OPEN_PARAM* param) {
  if (!param) return MP3_ERR_ARGUMENT;
  param->memorySize = sizeof(Mp3Reader);
  return MP3_OK;
}

int32_t Mp3_Open(const MP3_OPEN_PARAM* param, void** reader) {
  if (!param || !reader || !param->memory || param->memorySize < sizeof(Mp3Reader) || !param->path ||
      std::strlen(param->path) >= kMp3ReaderPathBytes) {
    return MP3_ERR_ARGUMENT;
  }
  std::memset(param->memory, 0, sizeof(Mp3Reader));
  Mp3Reader* r = new (param->memory) Mp3Reader();
  r->words[0] = param->reserved[0];
  r->words[1] = param->reserved[1];
  std::strcpy(r->path, param->path);
  if (!r->file.Open(r->path)) {
    r->~Mp3Reader();
    return MP3_ERR_ARGUMENT;
  }
  r->frames.file = &r->file;
  // A file without a tag starts with its frames.
  r->soundStart = FindSoundStart(r, media::Mp3_GetId3v2Size(r->file));
  *reader = r;
  return MP3_OK;
}

int32_t Mp3_ReadFrame(MP3_READ_PARAM* param, void* reader) {
  if (!param || !reader || !param->buffer) return MP3_ERR_ARGUMENT;
  Mp3Reader* r = static_cast<Mp3Reader*>(reader);
  media::Mp3Frame* frame = nullptr;
  media::Mp3FrameRequest request{param->buffer, param->bufferSize, &frame};
  int32_t result = 0;
  if (param->seek && param->targetFrame != 0) {
    // Frames are counted from 1 here: the frame after the targetFrame-th
    // comes next.
    Rewind(r);
    while (result == 0 && !r->frames.endOfFile && r->frames.frameCount < param->targetFrame) {
      result = ReadNext(r, &request);
    }
    param->targetFrame = 0;
  } else if (param->seek && param->targetTimeMs != 0) {
    result = PositionAtTime(r, &request, param->targetTimeMs);
    param->targetTimeMs = 0;
  }
  if (result == 0 && !r->frames.endOfFile) result = ReadNext(r, &request);
  if (result != 0) return MP3_ERR_ARGUMENT;  // the frame reader refused the request or the buffer
  r->desc.data = r->frames.frame.data;
  r->desc.length = r->frames.endOfFile ? 0 : r->frames.frame.length;
  r->desc.timeMs = r->frames.frame.timeMs;
  r->desc.end = r->frames.endOfFile ? 1 : 0;
  r->desc.number = r->frames.frameCount > 0 ? r->frames.frameCount - 1 : 0;
  param->frame = &r->desc;
  return MP3_OK;
}

void Mp3_Close(void* reader) {
  if (reader) static_cast<Mp3Reader*>(reader)->~Mp3Reader();
}

int32_t Mp3_GetSoundWindow(void* reader, MP3_SOUND_WINDOW* window) {
  if (!reader || !window) return MP3_ERR_ARGUMENT;
  const Mp3Reader* r = static_cast<const Mp3Reader*>(reader);
  if (!r->haveStream || !r->info.hasDelays) return MP3_ERR_ARGUMENT;
  const uint64_t frame = r->stream.samplesPerFrame;
  window->samplesPerFrame = r->stream.samplesPerFrame;
  window->first = uint64_t{r->info.encoderDelay} + media::kMp3DecoderDelay;
  // As the encoder counted: its frames of sound, less the padding at the
  // end, moved on by the decoder's delay.
  const uint64_t total = r->info.frames * frame + media::kMp3DecoderDelay;
  window->end = r->info.frames == 0 ? UINT64_MAX : total > r->info.padding ? total - r->info.padding : 0;
  return MP3_OK;
}

bool MP3Splitter::SoundWindow(MP3_SOUND_WINDOW* window) const {
  return reader_ && Mp3_GetSoundWindow(reader_, window) == MP3_OK;
}

// ---------------------------------------------------------------------------

void MP3Splitter::Close() {
  Mp3_Close(reader_);
  reader_ = nullptr;
  Plat_AlignedFree(readerMemory_);
  readerMemory_ = nullptr;
  Plat_AlignedFree(readBuffer_);
  readBuffer_ = nullptr;
  delete[] path_;
  path_ = nullptr;
  delete probe_;
  probe_ = nullptr;
  read_ = MP3_READ_PARAM{};
  start_ = end_ = 0;
  seekPending_ = 0;
  channels_ = bitsPerSample_ = 0;
  sampleRate_ = bitRate_ = 0;
  openNeeded_ = true;
}

int MP3Splitter::Open(const GRV_INPUT_PARAM* param) {
  if (!param) return GRV_ERR_ARGUMENT;
  if (!openNeeded_) return GRV_OK;
  Close();
  if (!param->path) return GRV_ERR_ARGUMENT;
  const size_t pathLength = strnlen(param->path, GRV_MAX_PATH + 1);
  if (pathLength > GRV_MAX_PATH) return GRV_ERR_ARGUMENT;
  path_ = new (std::nothrow) char[GRV_MAX_PATH + 1];
  readBuffer_ = static_cast<uint8_t*>(Plat_AlignedAlloc(kReadBufferSize, 64));
  probe_ = new (std::nothrow) media::CMediaInfoProbe;
  if (!path_ || !readBuffer_ || !probe_) {
    Close();
    return GRV_ERR_RESOURCE;
  }
  std::memcpy(path_, param->path, pathLength + 1);
  start_ = param->start;
  end_ = param->end;

  // What the probe says; a file it cannot read is left to the reader.
  media::MediaInfo media;
  if (probe_->GetMediaInfo(path_, &media) == media::kOk) {
    if (media.container != formats::kContainerMp3) {
      Close();
      return GRV_ERR_FILE;
    }
    const media::MediaAudioInfo& a = media.audio[0];
    bitRate_ = a.bitRate * 1000;
    bitsPerSample_ = a.bitsPerSample;
    channels_ = a.channels;
    sampleRate_ = a.sampleRate;
    if (a.duration < end_) end_ = a.duration;
  }

  MP3_OPEN_PARAM open{};
  open.path = path_;
  if (Mp3_GetMemSize(&open) != MP3_OK || !(readerMemory_ = Plat_AlignedAlloc(open.memorySize, 64))) {
    Close();
    return GRV_ERR_RESOURCE;
  }
  open.memory = readerMemory_;
  // The record and memory are in order: what the reader refuses is the file.
  if (Mp3_Open(&open, &reader_) != MP3_OK) {
    reader_ = nullptr;
    Close();
    return GRV_ERR_FILE;
  }
  seekPending_ = 1;
  openNeeded_ = false;
  return GRV_OK;
}

int MP3Splitter::ReadFrame(GRV_FRAME_INFOR* record, uint8_t** data, int* length) {
  if (!record || !data || !length) return GRV_ERR_ARGUMENT;
  *record = GRV_FRAME_INFOR{};
  *data = nullptr;
  *length = 0;
  if (!reader_) return GRV_ERR_FILE;
  read_.buffer = readBuffer_;
  read_.bufferSize = kReadBufferSize;
  read_.frame = nullptr;
  read_.seek = seekPending_;
  if (seekPending_) {
    read_.targetTimeMs = start_;
    seekPending_ = 0;
  }
  if (Mp3_ReadFrame(&read_, reader_) != MP3_OK || !read_.frame) return GRV_ERR_FILE;
  const MP3_FRAME_DESC& f = *read_.frame;
  record->kind = GRV_FRAME_PCM16;
  record->time = f.timeMs;
  record->last = (f.end || f.timeMs >= end_) ? 1 : 0;
  record->width = channels_;
  record->height = bitsPerSample_;
  record->rate.sampleRate = sampleRate_;
  record->frameType = bitRate_;
  *data = const_cast<uint8_t*>(f.data);
  *length = static_cast<int>(f.length);
  return GRV_OK;
}
