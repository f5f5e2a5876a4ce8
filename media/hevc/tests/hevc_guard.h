// Guarded memory for the H.265 kernel tests: n bytes with an inaccessible
// page right before the first byte or right after the last, so that a kernel
// reading or writing one byte too far faults at once.
#ifndef MEDIA_HEVC_TESTS_HEVC_GUARD_H
#define MEDIA_HEVC_TESTS_HEVC_GUARD_H

#include <cstddef>
#include <cstdint>

namespace hevc_test {

class GuardedBytes {
 public:
  enum Side { kBefore, kAfter };
  GuardedBytes(size_t n, Side side);
  ~GuardedBytes();
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }
  template <class T>
  T* as() {
    return reinterpret_cast<T*>(data_);
  }

 private:
  uint8_t* map_ = nullptr;
  size_t mapSize_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace hevc_test

#endif
