// The audio output adapter over the Sonvik layer.
#include "sonvik_output.h"

#include <chrono>

namespace sonvik {

namespace {

// Works the rate out from the format and ignores its bytesPerSecond field; a bit depth of 0 counts
// as 16. Stereo at 22050 Hz gives 22050 * 2 * 16 / 8 = 88200.
uint32_t BytesPerSecond(const PcmFormat& f) {
  return f.sampleRate * f.channels * (f.bitsPerSample ? f.bitsPerSample : 16u) / 8;
}

}  // namespace

Output::~Output() { Close(); }

bool Output::Open(const PcmFormat& format) {
  Close();
  format_ = format;
  // Kept local until every step has passed, so a failed open leaves handle_ null.
  SVK_HANDLE handle = nullptr;
  if (SVK_CreateHandle(&handle, 0, 0) != SVK_OK || !handle) return false;
  SVK_PCM_FORMAT pcm{};
  pcm.formatTag = 1;
  pcm.channels = format.channels;
  pcm.sampleRate = format.sampleRate;
  pcm.bytesPerSecond = format.bytesPerSecond;
  pcm.blockAlign = static_cast<uint16_t>(format.channels * format.bitsPerSample / 8);
  pcm.bitsPerSample = format.bitsPerSample;
  pcm.extraSize = 0;
  uint32_t devices = 0, reserved = 0;
  // The order matters: SVK_Play answers SVK_ERR_STATE until SVK_SetParam has opened the output.
  if (SVK_QueryDevice(&handle, &devices, &reserved) != SVK_OK || SVK_SetParam(handle, &pcm, 0) != SVK_OK ||
      SVK_Play(handle) != SVK_OK) {
    SVK_DestroyHandle(&handle);
    return false;
  }
  handle_ = handle;
  return true;
}

void Output::Close() {
  if (handle_) SVK_DestroyHandle(&handle_);
  handle_ = nullptr;
}

WriteResult Output::Write(const void* data, uint32_t length) {
  // The layer answers SVK_OK to an empty block, so length 0 is refused here.
  if (!handle_ || !data || length == 0) return WriteResult::kFailed;
  const uint32_t r = SVK_InputData(handle_, static_cast<const uint8_t*>(data), length);
  if (r == SVK_FULL) return WriteResult::kFull;
  return r == SVK_OK ? WriteResult::kTaken : WriteResult::kFailed;
}

WriteResult Output::WriteWaiting(const void* data, uint32_t length) {
  // SDL's queue tells nobody when it has played some: the wait lasts what
  // the device takes to play a block of this length, and then asks again.
  const uint32_t rate = BytesPerSecond(format_);
  // 1280 bytes at 88200 bytes a second wait 14512 + 500 us. The 64-bit product matters from 4295
  // bytes on, where 32 bits would overflow.
  const auto wait = std::chrono::microseconds(rate ? uint64_t{length} * 1000000u / rate : 1000u) +
                    std::chrono::microseconds(500);
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(cancelLock_);
      if (cancel_) return WriteResult::kCancelled;
    }
    const WriteResult r = Write(data, length);
    if (r != WriteResult::kFull) return r;
    std::unique_lock<std::mutex> hold(cancelLock_);
    // The predicate is tested under the lock before sleeping, so a Cancel that came during Write
    // is not missed; the next pass returns kCancelled.
    cancelled_.wait_for(hold, wait, [this] { return cancel_; });
  }
}

void Output::Cancel() {
  {
    std::lock_guard<std::mutex> hold(cancelLock_);
    cancel_ = true;
  }
  cancelled_.notify_all();
}

bool Output::Queued(uint32_t* bytes, uint32_t* bytesPerSecond) const {
  if (!handle_ || !bytes || !bytesPerSecond) return false;
  // On failure *bytesPerSecond is left as it was.
  if (SVK_GetQueued(handle_, bytes) != SVK_OK) return false;
  *bytesPerSecond = BytesPerSecond(format_);
  return true;
}

}  // namespace sonvik
