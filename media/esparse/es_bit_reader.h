// Bounded MSB-first bit reader over const bytes. Past the end it supplies zero
// bits and remembers that it ran over. For H.264 and H.265 network abstraction
// layer units it can drop emulation-prevention bytes (the 0x03 after two zero
// bytes) as it reads, so the caller's bytes are never changed.
#ifndef MEDIA_ESPARSE_ES_BIT_READER_H
#define MEDIA_ESPARSE_ES_BIT_READER_H

#include <cstddef>
#include <cstdint>

namespace esparse {

class EsBitReader {
 public:
  EsBitReader(const uint8_t* data, size_t size, bool dropEmulationPrevention)
      : data_(data), size_(size), dropEpb_(dropEmulationPrevention) {}

  // n bits (0..32) as an unsigned value.
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }

  uint32_t Bit() {
    if (bitsLeft_ == 0) {
      cur_ = NextByte();
      bitsLeft_ = 8;
    }
    --bitsLeft_;
    return (cur_ >> bitsLeft_) & 1u;
  }

  bool Flag() { return Bit() != 0; }

  void Skip(int n) {
    for (int i = 0; i < n; ++i) Bit();
  }

  // Exp-Golomb ue(v). More than 31 leading zero bits is not a valid code here:
  // the reader is marked failed and 0 returned.
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0) {
      if (++zeros > 31 || overrun_) {
        failed_ = true;
        return 0;
      }
    }
    if (zeros == 0) return 0;
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
  }

  // Exp-Golomb se(v).
  int32_t Se() {
    const uint32_t k = Ue();
    const int64_t magnitude = (static_cast<int64_t>(k) + 1) / 2;
    return static_cast<int32_t>((k & 1) ? magnitude : -magnitude);
  }

  // True once a read needed bytes beyond the end.
  bool Overrun() const { return overrun_; }
  // True after an overrun or an invalid code.
  bool Failed() const { return failed_ || overrun_; }

 private:
  uint32_t NextByte() {
    if (pos_ >= size_) {
      overrun_ = true;
      return 0;
    }
    uint8_t b = data_[pos_++];
    if (dropEpb_) {
      if (zeros_ >= 2 && b == 0x03) {
        zeros_ = 0;
        if (pos_ >= size_) {
          overrun_ = true;
          return 0;
        }
        b = data_[pos_++];
      }
      zeros_ = b == 0 ? zeros_ + 1 : 0;
    }
    return b;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool dropEpb_;
  int zeros_ = 0;
  uint32_t cur_ = 0;
  int bitsLeft_ = 0;
  bool overrun_ = false;
  bool failed_ = false;
};

}  // namespace esparse

#endif  // MEDIA_ESPARSE_ES_BIT_READER_H
