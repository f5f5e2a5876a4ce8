// MSB-first bit writer into a bounded byte buffer, and a counter with the same
// interface so one routine can both measure and write a frame.
#ifndef TANSOQ_AUDIO_BIT_WRITER_H
#define TANSOQ_AUDIO_BIT_WRITER_H

#include <cstddef>
#include <cstdint>

namespace audio {

class BitCounter {
 public:
  void Put(uint32_t, int bits) { count_ += static_cast<uint32_t>(bits); }
  uint32_t Bits() const { return count_; }

 private:
  uint32_t count_ = 0;
};

// Collects bits in a 32-bit word, most significant first, and stores whole
// words big-endian. Writes never pass the capacity; overflowed() tells.
class BitWriter {
 public:
  BitWriter(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

  void Put(uint32_t value, int bits) {
    count_ += static_cast<uint32_t>(bits);
    if (bits < 32) value &= (1u << bits) - 1u;
    const int free = 32 - used_;
    if (bits < free) {
      word_ = (word_ << bits) | value;
      used_ += bits;
      return;
    }
    const int rest = bits - free;
    word_ = free == 32 ? value >> rest : (word_ << free) | (value >> rest);
    Store(word_, 4);
    word_ = rest ? value & ((1u << rest) - 1u) : 0;
    used_ = rest;
  }

  // Pads with zero bits to a byte boundary and stores the remaining bytes.
  void Finish() {
    const int pad = (8 - (used_ & 7)) & 7;
    if (pad) Put(0, pad);
    const int bytes = used_ / 8;
    if (bytes) Store(word_ << (32 - used_), bytes);
    used_ = 0;
    word_ = 0;
  }

  uint32_t Bits() const { return count_; }
  size_t Bytes() const { return pos_; }
  bool overflowed() const { return overflow_; }

 private:
  void Store(uint32_t w, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      if (pos_ >= capacity_) {
        overflow_ = true;
        return;
      }
      out_[pos_++] = static_cast<uint8_t>(w >> (24 - 8 * i));
    }
  }

  uint8_t* out_;
  size_t capacity_;
  size_t pos_ = 0;
  uint32_t word_ = 0;
  int used_ = 0;
  uint32_t count_ = 0;
  bool overflow_ = false;
};

}  // namespace audio

#endif
