// Bounded MSB-first bit reader: past the end of its bytes it supplies zero
// bits and remembers that it ran over, which the caller checks.
#ifndef TANSOQ_AUDIO_BIT_READER_H
#define TANSOQ_AUDIO_BIT_READER_H

#include <cstddef>
#include <cstdint>

namespace audio {

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t bytes) : data_(data), bits_(bytes * 8) {}

  // Up to 32 bits without advancing.
  uint32_t Peek(int n) const {
    if (n == 0) return 0;
    uint64_t v = 0;
    size_t byte = pos_ >> 3;
    for (int i = 0; i < 5; ++i, ++byte) v = (v << 8) | (byte < (bits_ >> 3) ? data_[byte] : 0u);
    const int shift = 40 - static_cast<int>(pos_ & 7) - n;
    return static_cast<uint32_t>((v >> shift) & ((uint64_t{1} << n) - 1));
  }
  uint32_t Get(int n) {
    const uint32_t v = Peek(n);
    pos_ += static_cast<size_t>(n);
    return v;
  }
  bool Bit() { return Get(1) != 0; }
  void Skip(size_t n) { pos_ += n; }
  void AlignToByte() { pos_ = (pos_ + 7) & ~size_t{7}; }

  size_t Position() const { return pos_; }
  size_t BitsLeft() const { return pos_ < bits_ ? bits_ - pos_ : 0; }
  bool Overrun() const { return pos_ > bits_; }

 private:
  const uint8_t* data_;
  size_t bits_;
  size_t pos_ = 0;
};

}  // namespace audio

#endif
