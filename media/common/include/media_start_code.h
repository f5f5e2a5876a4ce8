// The start-code scanner of the media layer. H.264, H.265, MPEG video and
// SVAC byte streams begin each unit with the three bytes 00 00 01 (H.264 and
// H.265 often with one more zero in front); every search for unit
// boundaries in such a stream, in the layer and in the libraries above it,
// calls this one.
#ifndef MEDIA_COMMON_MEDIA_START_CODE_H
#define MEDIA_COMMON_MEDIA_START_CODE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// The offset of the first 00 00 01 at or after `from` that lies wholly in
// data[0, length): the offset of its first zero byte. `length` when there is
// none. Whether a unit byte follows the code (offset + 3 < length) is the
// caller's to check.
inline size_t MediaStartCode_Find(const uint8_t* data, size_t length, size_t from) {
  size_t i = from;
  while (i + 2 < length) {
    const void* hit = std::memchr(data + i + 2, 0x01, length - i - 2);
    if (!hit) break;
    const size_t one = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    if (data[one - 1] == 0 && data[one - 2] == 0) return one - 2;
    i = one - 1;  // the next code's 01 lies at least two bytes further
  }
  return length;
}

#endif  // MEDIA_COMMON_MEDIA_START_CODE_H
