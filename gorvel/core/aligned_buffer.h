// A heap block with a chosen alignment (64 bytes unless told), owned by its
// holder and made through the system layer; and the padded copies of input
// that decoders read.
#ifndef GORVEL_CORE_ALIGNED_BUFFER_H
#define GORVEL_CORE_ALIGNED_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <utility>

#include "plat.h"

// Zero bytes that follow every copy of input handed to a decoder, so that a
// bit reader that looks ahead never reads past its block.
constexpr size_t kInputPadding = 64;

class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  ~AlignedBuffer() { Release(); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;

  // Makes sure the block holds at least size bytes: a smaller block is
  // released and a new one made (contents are not kept). False when memory
  // cannot be had; the block is then absent.
  bool Reserve(size_t size, size_t alignment = 64) {
    if (data_ && size_ >= size && alignment_ == alignment) return true;
    Release();
    data_ = static_cast<uint8_t*>(Plat_AlignedAlloc(size ? size : 1, alignment));
    if (!data_) return false;
    size_ = size;
    alignment_ = alignment;
    return true;
  }

  // Copies n bytes to the start of the block and clears kInputPadding bytes
  // after them. Returns the copy, or null when memory cannot be had.
  const uint8_t* CopyPadded(const uint8_t* src, size_t n) {
    if (n > SIZE_MAX - kInputPadding || !Reserve(n + kInputPadding)) return nullptr;
    Plat_MemCopy(data_, src, n);
    Plat_ZeroMem(data_ + n, kInputPadding);
    return data_;
  }

  void Release() {
    Plat_AlignedFree(data_);
    data_ = nullptr;
    size_ = 0;
  }

  // Trades blocks with other: a picture moves without a copy.
  void Swap(AlignedBuffer& other) {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(alignment_, other.alignment_);
  }

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t alignment_ = 64;
};

#endif  // GORVEL_CORE_ALIGNED_BUFFER_H
