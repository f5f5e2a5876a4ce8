// CQuompPlayer: the object behind a Quomp handle. An open decodes the whole
// MP3 into a PCM file (CPcmFileWriter); a play thread then reads the file in
// 1280-byte blocks and hands them to the audio output adapter (sonvik::Output).
//
// The exports call it from one controlling thread, serialised by the handle's
// lock. The play thread shares the pause and stop flags (atomics read on each
// turn) and the file position with them; fileLock_ keeps a block read and a
// seek apart, and is never held while a block waits for the output. A paused
// play thread, or one at the end of the file, sleeps on wake_ until a start,
// a seek or a close notifies it.
#ifndef QUOMP_PLAYER_H
#define QUOMP_PLAYER_H

#include <atomic>
#include <cstdint>

#include "gorvel.h"
#include "pcm_file_writer.h"
#include "pcm_format.h"
#include "plat.h"
#include "plat_signal.h"
#include "quomp.h"
#include "sonvik_output.h"  // platform/sonvik

namespace quomp {

class CQuompPlayer {
 public:
  static constexpr uint32_t kBlockSize = 1280;        // 640 16-bit samples
  static constexpr uint32_t kLongestFolder = 510;     // bytes, before the added '/'

  CQuompPlayer();
  ~CQuompPlayer();  // closes the open file
  CQuompPlayer(const CQuompPlayer&) = delete;
  CQuompPlayer& operator=(const CQuompPlayer&) = delete;

  // False when the folder is too long or memory is short (the caller then
  // destroys the player).
  bool SetTempFilePath(const char* folder);
  // False on any failure; the file state is then closed.
  bool OpenFile(const char* path);
  void CloseFile();
  // False when the adapter or the thread could not be made (the file is
  // closed then).
  bool StartPlay();
  void Pause() { pause_ = 1; }
  // False when seconds lie past the duration.
  bool SetLocation(uint32_t seconds);
  int GetLocation();
  int GetTotalTime() const { return static_cast<int>(duration_ / 1000); }
  void RegisterPlayEndCallback(QUOMP_PlayEndCallback fn, void* user);

  // For tests: the PCM file's offset of the last seek and its size.
  uint64_t SeekOffset() const { return seekOffset_; }
  uint64_t FileSize() const { return fileSize_; }

 private:
  static unsigned PlayMain(void* self);
  void PlayLoop();
  // Reads the next block; false when fewer than kBlockSize bytes were left,
  // the end then reported once until a seek, a start or a new open.
  bool ReadBlock();

  CPcmFileWriter* decoder_ = nullptr;
  const char* pcmPath_ = nullptr;  // owned by decoder_
  GRV_HANDLE probe_ = nullptr;
  PlatFile pcm_ = nullptr;
  uint32_t duration_ = 0;  // ms
  uint64_t fileSize_ = 0;
  PlatThread thread_ = nullptr;
  uint8_t* block_ = nullptr;
  PcmFormat format_{};
  sonvik::Output* adapter_ = nullptr;
  std::atomic<int32_t> pause_{0};
  std::atomic<int32_t> stop_{1};
  // Notified when the play thread may have something to do again: a start, a
  // seek, a close.
  PlatSignal wake_;
  // Guarded by fileLock_ while a play thread runs.
  uint64_t seekOffset_ = 0;
  uint64_t bytesPlayed_ = 0;
  bool endReported_ = false;
  QUOMP_PlayEndCallback endCallback_ = nullptr;
  void* endUser_ = nullptr;
  PlatLock fileLock_;
  char* tempFolder_ = nullptr;
};

}  // namespace quomp

#endif
