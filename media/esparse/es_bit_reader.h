// The header parsers' view of the media layer's bounded bit reader
// (avc/avc_bits.h) over const bytes: MSB first, zero bits past the end, and
// a record of running over. For H.264 and H.265 network abstraction layer
// units it reads a private copy of the first kMaxBytes bytes with the
// emulation-prevention bytes (the 0x03 after two zero bytes) dropped, so the
// caller's bytes are never changed; the headers it reads lie well inside them.
#ifndef MEDIA_ESPARSE_ES_BIT_READER_H
#define MEDIA_ESPARSE_ES_BIT_READER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "avc/avc_bits.h"

namespace esparse {

class EsBitReader {
 public:
  static constexpr size_t kMaxBytes = 4096;

  EsBitReader(const uint8_t* data, size_t size, bool dropEmulationPrevention) {
    size_t bytes = size;
    const uint8_t* from = data;
    if (dropEmulationPrevention) {
      bytes = std::min(size, kMaxBytes);
      std::memcpy(copy_, data, bytes);
      bytes = NalBits_RemoveEmulationBytes(copy_, bytes);
      from = copy_;
    }
    bytes = std::min<size_t>(bytes, 0x0FFFFFFF);
    NalBits_Init(&b_, from, static_cast<uint32_t>(bytes));
    b_.endBits = static_cast<int32_t>(8 * bytes);
  }

  // n bits (0..32) as an unsigned value.
  uint32_t Bits(int n) { return n > 0 ? NalBits_ReadBits(&b_, n) : 0; }

  uint32_t Bit() { return NalBits_ReadBit(&b_); }

  bool Flag() { return Bit() != 0; }

  void Skip(int n) {
    if (n > 0) NalBits_Skip(&b_, static_cast<uint32_t>(n));
  }

  // Exp-Golomb ue(v). More than 31 leading zero bits is not a valid code here:
  // the reader is marked failed and 0 returned.
  uint32_t Ue() {
    const uint32_t v = NalBits_ReadUE(&b_);
    if (v == 0xFFFFFFFFu) {
      failed_ = true;
      return 0;
    }
    return v;
  }

  // Exp-Golomb se(v).
  int32_t Se() {
    const uint32_t k = Ue();
    const int64_t magnitude = (static_cast<int64_t>(k) + 1) / 2;
    return static_cast<int32_t>((k & 1) ? magnitude : -magnitude);
  }

  // True once a read needed bytes beyond the end.
  bool Overrun() const { return NalBits_Overrun(&b_); }
  // True after an overrun or an invalid code.
  bool Failed() const { return failed_ || Overrun(); }

 private:
  NalBits b_{};
  bool failed_ = false;
  uint8_t copy_[kMaxBytes];
};

}  // namespace esparse

#endif  // MEDIA_ESPARSE_ES_BIT_READER_H
