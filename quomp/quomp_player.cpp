#include "quomp_player.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace quomp {

CQuompPlayer::CQuompPlayer() { Plat_InitLock(&fileLock_); }

CQuompPlayer::~CQuompPlayer() {
  CloseFile();
  Plat_AlignedFree(tempFolder_);
  Plat_DeleteLock(&fileLock_);
}

bool CQuompPlayer::SetTempFilePath(const char* folder) {
  const size_t n = std::strlen(folder);
  if (n > kLongestFolder) return false;
  if (!tempFolder_) tempFolder_ = static_cast<char*>(Plat_AlignedAlloc(CPcmFileWriter::kTextSize, 64));
  if (!tempFolder_) return false;
  Plat_ZeroMem(tempFolder_, CPcmFileWriter::kTextSize);
  Plat_MemCopy(tempFolder_, folder, n);
  tempFolder_[n] = '/';
  return true;
}

bool CQuompPlayer::OpenFile(const char* path) {
  CloseFile();
  if (!decoder_) decoder_ = new (std::nothrow) CPcmFileWriter;
  if (!decoder_) return false;
  if (!probe_) probe_ = GRV_CreateHandle(GRV_SESSION_MP3_FILE);
  if (!probe_) return false;
  GRV_MEDIA_INFOR info;
  Plat_ZeroMem(&info, sizeof info);
  if (GRV_GetSourceMediaInfor(probe_, path, &info) != GRV_OK || info.container != GRV_CONTAINER_MP3) return false;
  const uint32_t duration = info.audio[0].duration;
  // The whole file is decoded here, on the caller's thread.
  pcmPath_ = decoder_->DecodeToFile(path, tempFolder_);
  if (!pcmPath_) return false;
  decoder_->GetPcmFormat(&format_);
  pcm_ = Plat_OpenFile(pcmPath_, PLAT_FILE_READ);
  const int64_t size = pcm_ ? Plat_GetFileSize(pcm_) : -1;
  if (size < 0) return false;
  duration_ = duration;
  fileSize_ = static_cast<uint64_t>(size);
  seekOffset_ = bytesPlayed_ = 0;
  endReported_ = false;
  stop_ = 0;
  return true;
}

void CQuompPlayer::CloseFile() {
  stop_ = 1;
  wake_.Notify();
  // A block waiting for room in the device queue gives up at once.
  if (adapter_) adapter_->Cancel();
  if (thread_) {
    Plat_WaitThread(thread_);
    Plat_CloseThreadHandle(thread_);
    thread_ = nullptr;
  }
  if (pcm_) Plat_CloseFile(pcm_);
  pcm_ = nullptr;
  if (pcmPath_) std::remove(pcmPath_);
  pcmPath_ = nullptr;
  delete decoder_;
  decoder_ = nullptr;
  if (probe_) GRV_DestroyHandle(probe_);
  probe_ = nullptr;
  Plat_AlignedFree(block_);
  block_ = nullptr;
  delete adapter_;
  adapter_ = nullptr;
  // Without a file there is no duration, size or position.
  duration_ = 0;
  fileSize_ = seekOffset_ = bytesPlayed_ = 0;
  format_ = PcmFormat{};
}

bool CQuompPlayer::StartPlay() {
  if (!adapter_ && !thread_) {
    adapter_ = new (std::nothrow) sonvik::Output;
    if (!block_) block_ = static_cast<uint8_t*>(Plat_AlignedAlloc(kBlockSize, 64));
    const int priority = PLAT_PRIORITY_HIGHEST;
    if (adapter_ && block_) thread_ = Plat_CreateThread(&priority, &CQuompPlayer::PlayMain, this);
    if (!thread_) {
      CloseFile();
      return false;
    }
  }
  {
    // Starting again at the end reaches the end again: it is reported anew.
    PlatScopedLock hold(&fileLock_);
    endReported_ = false;
  }
  pause_ = 0;
  wake_.Notify();
  return true;
}

bool CQuompPlayer::SetLocation(uint32_t seconds) {
  if (static_cast<uint64_t>(seconds) * 1000u > duration_) return false;
  PlatScopedLock hold(&fileLock_);
  bytesPlayed_ = 0;
  // The same share of the file as of the whole seconds; a file shorter than
  // one second only takes second 0, its start.
  const uint64_t wholeSeconds = duration_ / 1000u;
  uint64_t offset = wholeSeconds ? fileSize_ / wholeSeconds * seconds : 0;
  // On to the next whole sample frame, so the channels keep their order.
  const uint64_t frame = format_.FrameBytes() ? format_.FrameBytes() : 2u;
  offset = (offset + frame - 1) / frame * frame;
  const uint64_t lastFrame = fileSize_ / frame * frame;
  if (offset > lastFrame) offset = lastFrame;
  seekOffset_ = offset;
  endReported_ = false;
  if (pcm_) Plat_SeekFile(pcm_, static_cast<uint32_t>(offset), static_cast<int32_t>(offset >> 32), 0);
  wake_.Notify();
  return true;
}

int CQuompPlayer::GetLocation() {
  PlatScopedLock hold(&fileLock_);
  if (fileSize_ == 0) return 0;
  const float share = static_cast<float>(seekOffset_ + bytesPlayed_) / static_cast<float>(fileSize_);
  return static_cast<int>(static_cast<double>(duration_) * static_cast<double>(share) / 1000.0);
}

void CQuompPlayer::RegisterPlayEndCallback(QUOMP_PlayEndCallback fn, void* user) {
  PlatScopedLock hold(&fileLock_);
  endCallback_ = fn;
  endUser_ = user;
}

unsigned CQuompPlayer::PlayMain(void* self) {
  static_cast<CQuompPlayer*>(self)->PlayLoop();
  return 0;
}

bool CQuompPlayer::ReadBlock() {
  QUOMP_PlayEndCallback fn = nullptr;
  void* user = nullptr;
  {
    PlatScopedLock hold(&fileLock_);
    if (Plat_ReadFile(pcm_, kBlockSize, block_) == kBlockSize) {
      bytesPlayed_ += kBlockSize;
      return true;
    }
    // The end (a last piece shorter than a block is not played): reported
    // once, until a seek, a start or a new open.
    if (!endReported_) {
      endReported_ = true;
      fn = endCallback_;
      user = endUser_;
    }
  }
  if (fn) fn(user, QUOMP_END_OF_MUSIC);
  return false;
}

void CQuompPlayer::PlayLoop() {
  for (;;) {
    // Taken before the flags and the file are looked at: a start, seek or
    // close after the look ends the wait below.
    const uint64_t mark = wake_.Mark();
    if (stop_) break;
    if (pause_) {
      wake_.WaitFrom(mark);
      continue;
    }
    // At the end of the file there is nothing to play until a seek or a start.
    if (!ReadBlock()) {
      wake_.WaitFrom(mark);
      continue;
    }
    // Blocks the output cannot take (no device) are dropped and reading goes
    // on; the open is tried again with the next block. The output keeps the
    // format it was opened with: the file's, which does not change.
    if (!adapter_->IsOpen()) {
      sonvik::PcmFormat pcm;
      pcm.channels = format_.channels;
      pcm.bitsPerSample = format_.bitsPerSample;
      pcm.sampleRate = format_.sampleRate;
      pcm.bytesPerSecond = format_.bytesPerSecond;
      if (!adapter_->Open(pcm)) continue;
    }
    // Waiting for room in the device queue is what paces the music to real time.
    adapter_->WriteWaiting(block_, kBlockSize);
  }
}

}  // namespace quomp
