/*
 * Feeds PCM blocks to one Sonvik handle. InputData stores the format first, because OpenOutput
 * fills the wave header from it, then offers the block until the answer is no longer full. The
 * destructor destroys the handle.
 */
#include "sonvik_output.h"

#include <chrono>
#include <thread>

namespace quomp {

CSonvik::CSonvik(const std::atomic<int32_t>* cancel) : cancel_(cancel) {}

CSonvik::~CSonvik() {
  if (handle_) SVK_DestroyHandle(&handle_);
  handle_ = nullptr;
}

bool CSonvik::OpenOutput() {
  // An attempt that failed after the create leaves its handle here, and needsOpen_ stays set, so
  // the next block comes back through this line.
  if (handle_) SVK_DestroyHandle(&handle_);
  handle_ = nullptr;
  if (SVK_CreateHandle(&handle_, 0, 0) != SVK_OK || !handle_) return false;
  uint32_t devices = 0, reserved = 0;
  if (SVK_QueryDevice(&handle_, &devices, &reserved) != SVK_OK) return false;
  SVK_PCM_FORMAT wave{};
  wave.formatTag = 1;
  wave.channels = format_.channels;
  wave.sampleRate = format_.sampleRate;
  wave.bytesPerSecond = format_.bytesPerSecond;
  // Bytes in one frame: 2 channels of 16 bits give 2 * 16 / 8 = 4.
  wave.blockAlign = static_cast<uint16_t>(format_.channels * format_.bitsPerSample / 8);
  wave.bitsPerSample = format_.bitsPerSample;
  wave.extraSize = 0;
  if (SVK_SetParam(handle_, &wave, 0) != SVK_OK) return false;
  return SVK_Play(handle_) == SVK_OK;
}

bool CSonvik::InputData(const void* data, uint32_t length, const PcmFormat* format) {
  if (!data || length == 0 || !format) return false;
  format_ = *format;
  if (needsOpen_) {
    if (!OpenOutput()) return false;
    needsOpen_ = 0;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint32_t answer = SVK_InputData(handle_, bytes, length);
  while (answer == SVK_FULL) {
    // Checked only after a full answer, so a block taken at once goes through even with the flag
    // set.
    if (cancel_ && cancel_->load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    answer = SVK_InputData(handle_, bytes, length);
  }
  return answer == SVK_OK;
}

}  // namespace quomp
