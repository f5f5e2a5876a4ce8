// sonvik::Output: the audio output adapter over the Sonvik layer that the
// engine's sound renderer and the music player share. It opens an output for
// a PCM format (handle, device query, format, play, in one step), hands it
// blocks, and tells how much of what it was handed the device has yet to
// play: the played-sample position that paces a preview is what was handed
// over in all minus that.
//
// When to open again (a new format, a failed open) is the caller's choice:
// Write never opens. A Write never waits; WriteWaiting waits for room while
// the device plays, and gives up when Cancel is called.
//
// One thread writes; Cancel may come from any thread.
#ifndef PLATFORM_SONVIK_OUTPUT_H
#define PLATFORM_SONVIK_OUTPUT_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "sonvik.h"

namespace sonvik {

// Interleaved signed 16-bit PCM.
struct PcmFormat {
  uint16_t channels = 0;
  uint16_t bitsPerSample = 16;
  uint32_t sampleRate = 0;
  uint32_t bytesPerSecond = 0;  // handed to the layer as it stands (the layer computes its own)
};

enum class WriteResult {
  kTaken,      // the block is queued
  kFull,       // the device queue is full: nothing taken, try again once it has played some
  kFailed,     // no output open, a bad block, or the device failed
  kCancelled,  // WriteWaiting gave up: Cancel was called
};

class Output {
 public:
  Output() = default;
  ~Output();  // closes the output
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Closes an open output, then opens one for format and starts it playing.
  // False when the layer has no device or refuses the format: nothing is
  // open then.
  bool Open(const PcmFormat& format);
  bool IsOpen() const { return handle_ != nullptr; }
  // The format of the last Open, also of one that failed.
  const PcmFormat& Format() const { return format_; }
  void Close();

  // Queues length bytes (whole sample frames) without waiting.
  WriteResult Write(const void* data, uint32_t length);
  // Queues length bytes, waiting while the queue is full: each wait lasts
  // about as long as the device takes to play a block of that length, and
  // Cancel ends it at once.
  WriteResult WriteWaiting(const void* data, uint32_t length);
  // Any thread: a WriteWaiting now waiting, and every later one, gives up
  // with kCancelled (an owner that stops cancels its adapter for good).
  void Cancel();

  // *bytes: handed over and not yet played; *bytesPerSecond: the device's
  // rate for the open format. False while nothing is open.
  bool Queued(uint32_t* bytes, uint32_t* bytesPerSecond) const;

 private:
  SVK_HANDLE handle_ = nullptr;
  PcmFormat format_{};
  std::mutex cancelLock_;
  std::condition_variable cancelled_;
  bool cancel_ = false;
};

}  // namespace sonvik

#endif
