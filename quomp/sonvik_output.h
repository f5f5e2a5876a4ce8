// CSonvik: the player's audio output adapter over the Sonvik layer. It opens
// the output with the format of the first block it is given and feeds blocks
// to it, waiting in 1 ms steps while the layer's queue is full: that wait is
// what paces the music to real time. Used by one play thread only.
#ifndef QUOMP_SONVIK_OUTPUT_H
#define QUOMP_SONVIK_OUTPUT_H

#include <atomic>
#include <cstdint>

#include "pcm_format.h"
#include "sonvik.h"

namespace quomp {

class CSonvik {
 public:
  // cancel, when given, is the owner's stop flag: a block waiting for room is
  // given up once it is set, so closing never waits on a stalled device.
  explicit CSonvik(const std::atomic<int32_t>* cancel = nullptr);
  virtual ~CSonvik();
  CSonvik(const CSonvik&) = delete;
  CSonvik& operator=(const CSonvik&) = delete;

  // Hands one block to the output, opening it first when it is not open yet
  // (a failed open is tried again with the next block). True when the layer
  // took the block; false for null data, zero length or a null format, when
  // the output cannot be opened, on a layer error or when cancelled.
  bool InputData(const void* data, uint32_t length, const PcmFormat* format);

 private:
  bool OpenOutput();

  SVK_HANDLE handle_ = nullptr;
  int32_t needsOpen_ = 1;
  PcmFormat format_{};
  const std::atomic<int32_t>* cancel_;
};

}  // namespace quomp

#endif
