#include "container/stream_source.h"

#include <cstring>
#include <new>

#include "container/container_result.h"
#include "formats/byte_order.h"

namespace media {

void CFileWalk::Begin(CMediaFile* file, uint8_t* buffer, uint64_t offset) {
  file_ = file;
  buffer_ = buffer;
  base_ = offset;
  pos_ = fill_ = 0;
  file_->Seek(offset);
}

bool CFileWalk::Refill() {
  size_t rest = fill_ - pos_;
  if (rest == kSourceWorkSize) rest = 0;  // a full buffer that parses as nothing is dropped
  if (rest) std::memmove(buffer_, buffer_ + fill_ - rest, rest);
  base_ += fill_ - rest;
  pos_ = 0;
  fill_ = rest;
  const size_t n = file_->Read(buffer_ + fill_, kSourceWorkSize - fill_);
  fill_ += n;
  return n != 0;
}

void CFileWalk::ResyncTo(uint8_t value) {
  Skip(1);
  const void* next = avail() ? std::memchr(at(), value, avail()) : nullptr;
  pos_ = next ? static_cast<size_t>(static_cast<const uint8_t*>(next) - buffer_) : fill_;
}

void CFileWalk::ResyncToPattern(const uint8_t* pattern, size_t size) {
  Skip(1);
  for (size_t i = pos_; i + size <= fill_; ++i) {
    if (std::memcmp(buffer_ + i, pattern, size) == 0) {
      pos_ = i;
      return;
    }
  }
  if (fill_ - pos_ >= size) pos_ = fill_ - (size - 1);
}

int CStreamSource::Init() {
  Release();
  work_.reset(new (std::nothrow) uint8_t[kSourceWorkSize]);
  chunk_.reset(new (std::nothrow) uint8_t[kSourceChunkSize]);
  keyFrames_ = new (std::nothrow) CKeyFrameList();
  records_ = new (std::nothrow) SourceRecordStore();
  if (!work_ || !chunk_ || !keyFrames_ || !records_) {
    Release();
    return kCntNoMemory;
  }
  records_->Reset();
  return 0;
}

int CStreamSource::Release() {
  Close();
  work_.reset();
  chunk_.reset();
  delete keyFrames_;
  keyFrames_ = nullptr;
  delete records_;
  records_ = nullptr;
  return 0;
}

int CStreamSource::SetMediaHeader(const void* header) {
  if (!header) return kCntIo;
  std::memcpy(header_, header, sizeof header_);
  return 0;
}

int CStreamSource::Close() {
  stop_.store(1);
  if (thread_) {
    Plat_WaitThread(thread_);
    Plat_CloseThreadHandle(thread_);
    thread_ = nullptr;
  }
  file_.Close();
  memory_ = nullptr;
  memorySize_ = 0;
  return 0;
}

int CStreamSource::Open(const char* path, SourceStreamInfo* out, uint32_t, uint32_t) {
  if (!path || !out) return kCntIo;
  Close();
  if (!file_.Open(path)) return kCntRefused;
  path_ = path;
  const int r = OpenOpened(out);
  if (r) Close();
  return r;
}

int CStreamSource::OpenMemory(const void* data, size_t size, SourceStreamInfo* out) {
  if (!data || !out) return kCntIo;
  Close();
  file_.OpenMemory(data, size);
  path_.clear();
  memory_ = data;
  memorySize_ = size;
  const int r = OpenOpened(out);
  if (r) Close();
  return r;
}

int CStreamSource::OpenOpened(SourceStreamInfo* out) {
  if (!work_ || !keyFrames_ || !records_) return kCntRefused;
  stop_.store(0);
  indexDone_.store(false);
  indexPos_.store(0);
  const int64_t size = file_.Size();
  if (size < static_cast<int64_t>(kSourceMinFileSize) || static_cast<uint64_t>(size) >= kSourceMaxFileSize) {
    return kCntRefused;
  }
  fileSize_ = static_cast<uint64_t>(size);
  // What an earlier file gave is dropped.
  if (keyFrames_->Count()) {
    CKeyFrameList* empty = new (std::nothrow) CKeyFrameList();
    if (!empty) return kCntNoMemory;
    delete keyFrames_;
    keyFrames_ = empty;
  }
  records_->Reset();
  audioPresent_ = false;
  width_ = height_ = 0;
  dataStart_ = 0;
  startMs_ = endMs_ = 0;
  if (ReadHeader() != 0) return kCntRefused;
  *out = records_->info;
  file_.Seek(0);
  return 0;
}

int CStreamSource::GetKeyFrameList(KeyFrameEntry* first, int* count) {
  if (!indexDone_.load() || !keyFrames_) return kCntFailed;
  if (first && keyFrames_->First()) *first = *keyFrames_->First();
  if (count) *count = keyFrames_->Count();
  return 0;
}

unsigned CStreamSource::IndexThread(void* arg) {
  static_cast<CStreamSource*>(arg)->RunIndex();
  return 0;
}

void CStreamSource::RunIndex() {
  // The index thread reads through its own handle: the caller's reads and
  // seeks on file_ do not disturb it.
  CMediaFile file;
  if (memory_) {
    file.OpenMemory(memory_, memorySize_);
  } else if (!file.Open(path_.c_str())) {
    return;
  }
  IndexWalk(file);
}

int CStreamSource::StartIndexing(void* user, SourceIndexCallback callback, uint32_t tag) {
  user_ = user;
  callback_ = callback;
  tag_ = tag;
  if (!callback) return 0;
  // One index thread per open file: a second one would walk the same list.
  if (thread_ || indexDone_.load() || !file_.IsOpen()) return kCntRefused;
  thread_ = Plat_CreateThread(nullptr, &CStreamSource::IndexThread, this);
  return thread_ ? 0 : kCntNoMemory;
}

SourceVideoEntry& CStreamSource::FillFromMediaHeader() {
  SourceStreamInfo& info = records_->info;
  info.one = 1;
  info.systemFormat = formats::LoadLE16(header_ + 8);
  info.videoCount = 1;
  info.audioCount = 1;
  SourceVideoEntry& v = *info.video[0];
  v.codec = formats::LoadLE16(header_ + 10);
  v.firstFrame = v.lastFrame = kSourceUnknown;
  v.startMs = startMs_;
  v.endMs = endMs_;
  if (audioPresent_) {
    SourceAudioEntry& a = *info.audio[0];
    a.codec = formats::LoadLE16(header_ + 12);
    a.channels = header_[14];
    a.bitsPerSample = header_[15];
    a.sampleRate = formats::LoadLE32(header_ + 16);
    a.bitRate = formats::LoadLE32(header_ + 20);
  }
  return v;
}

int CStreamSource::AnswerIndexState(int* a, int* b, int* c, int* d, int first, int third) {
  if (!a || !b || !c || !d) return kCntIo;
  *a = first;
  *b = 0;
  *c = third;
  *d = 0;
  return 0;
}

int CStreamSource::SetIndexOption(uint32_t a, uint32_t b, uint32_t c) {
  indexOption_[0] = a;
  indexOption_[1] = b;
  indexOption_[2] = c;
  return 0;
}

int CStreamSource::Locate(int kind, const KeyFrameTime* when, uint32_t, uint32_t frame, uint32_t, uint32_t timeMs,
                          KeyFrameEntry* out) {
  if (kind < 0 || kind > 2) return kCntIo;
  if (kind != 1 && !LocatesByFrameAndDate()) return kCntUnsupported;
  if (!indexDone_.load() || !keyFrames_) return kCntFailed;
  KeyFrameEntry* e = nullptr;
  if (kind == 0) e = keyFrames_->FindByFrame(0, frame);
  if (kind == 1) e = keyFrames_->FindByTime(0, timeMs);
  if (kind == 2) e = when ? keyFrames_->FindByAbsTime(when) : nullptr;
  if (!e) return kCntFailed;
  if (out) *out = *e;
  SeekFile(e->offset);
  return 0;
}

int CStreamSource::SeekToKeyFrame(uint32_t timeMs, KeyFrameEntry* out) {
  return Locate(1, nullptr, 0, 0, 0, timeMs, out);
}

int CStreamSource::ReadNextChunk() {
  if (!file_.IsOpen() || !chunk_) return kCntRefused;
  const size_t n = file_.Read(chunk_.get(), kSourceChunkSize);
  if (!n) return kCntFailed;
  const int r = demux_ ? demux_->InputData(chunk_.get(), static_cast<uint32_t>(n)) : 0;
  // Bytes the demultiplexer refused are read again by the next call.
  if (r != 0) file_.Seek(file_.Tell() - n);
  return r;
}

int CStreamSource::GetIndexProgress(float* percent) {
  const int r = GetReadProgress(percent);
  if (r == 0 && indexDone_.load()) *percent = 100.0f;
  return r;
}

int CStreamSource::GetReadProgress(float* percent) {
  if (!percent) return kCntIo;
  if (fileSize_ < kSourceMinFileSize || fileSize_ >= kSourceMaxFileSize) return kCntRefused;
  *percent = static_cast<float>(static_cast<double>(indexPos_.load()) / static_cast<double>(fileSize_) * 100.0);
  return 0;
}

int64_t CStreamSource::Seek(uint32_t low, uint32_t high, uint32_t origin) {
  if (!file_.IsOpen()) return static_cast<int64_t>(static_cast<uint64_t>(0xFFFFFFFFu) << 32 | 0x80000003u);
  const int64_t offset = static_cast<int64_t>(static_cast<uint64_t>(high) << 32 | low);
  int64_t base = 0;
  if (origin == 1) base = static_cast<int64_t>(file_.Tell());
  if (origin == 2) base = static_cast<int64_t>(fileSize_);
  const int64_t target = base + offset;
  if (target < 0 || !file_.Seek(static_cast<uint64_t>(target))) return -1;
  return target;
}

}  // namespace media
