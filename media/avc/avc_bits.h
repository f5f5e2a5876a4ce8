// NAL unit scanning, emulation-prevention removal and the bit reader over a
// NAL unit payload. The reader is bounded: bytes past its limit read as zero,
// so a truncated or hostile unit can never make it read outside its buffer;
// callers compare the position with the payload end to see an overrun.
#ifndef MEDIA_AVC_AVC_BITS_H
#define MEDIA_AVC_AVC_BITS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "media_api.h"
#include "media_result.h"

// The bit reader. Fields in this order: payload end in bits (counted from
// data; set by the caller, not by NalBits_Init), data pointer, bit position,
// and the number of bytes that may be fetched from data.
struct NalBits {
  int32_t endBits;
  const uint8_t* data;
  uint32_t pos;
  uint32_t limit;
};

// Points the reader at data with position 0; bytes at data[limit] and beyond
// read as zero. The payload end is left as it was.
inline void NalBits_Init(NalBits* b, const uint8_t* data, uint32_t limit) {
  b->data = data;
  b->pos = 0;
  b->limit = limit;
}

// Advances the position by count bits, without any check.
inline void NalBits_Skip(NalBits* b, uint32_t count) { b->pos += count; }

// The 64 bits that start at the byte holding the current position, big-endian.
inline uint64_t NalBits_Fetch64(const NalBits* b) {
  const size_t at = b->pos >> 3;
  if (at + 8 <= b->limit) {
    uint64_t w;
    std::memcpy(&w, b->data + at, 8);
    return __builtin_bswap64(w);
  }
  uint64_t w = 0;
  for (size_t i = 0; i < 8; ++i) {
    w <<= 8;
    if (at + i < b->limit) w |= b->data[at + i];
  }
  return w;
}

// The next n bits (1..32) without advancing.
inline uint32_t NalBits_PeekBits(const NalBits* b, int n) {
  const uint64_t w = NalBits_Fetch64(b) << (b->pos & 7);
  return static_cast<uint32_t>(w >> (64 - n));
}

// The next n bits (1..32).
inline uint32_t NalBits_ReadBits(NalBits* b, int n) {
  const uint32_t v = NalBits_PeekBits(b, n);
  b->pos += static_cast<uint32_t>(n);
  return v;
}

inline uint32_t NalBits_ReadBit(NalBits* b) { return NalBits_ReadBits(b, 1); }

// ue(v). A code with 32 or more leading zeros is not a valid code: the reader
// skips 32 bits and the result is 0xFFFFFFFF, which every caller's range check
// refuses.
inline uint32_t NalBits_ReadUE(NalBits* b) {
  const uint32_t w = NalBits_PeekBits(b, 32);
  if (w == 0) {
    b->pos += 32;
    return 0xFFFFFFFFu;
  }
  const int zeros = __builtin_clz(w);
  b->pos += static_cast<uint32_t>(zeros);
  return NalBits_ReadBits(b, zeros + 1) - 1;
}

// se(v): code number c maps to (c + 1) / 2 for odd c and -(c / 2) for even c.
inline int32_t NalBits_ReadSE(NalBits* b) {
  const uint32_t c = NalBits_ReadUE(b);
  const uint32_t k = (c >> 1) + (c & 1);
  return (c & 1) ? static_cast<int32_t>(k) : -static_cast<int32_t>(k);
}

// me(v) of coded_block_pattern for 4:2:0: column 0 intra, 1 inter; -1 for a
// code number above 47.
int32_t NalBits_ReadME(NalBits* b, int column);

// Moves to the next byte boundary; returns how many bits were past the
// previous one (0 when already aligned).
inline uint32_t NalBits_ByteAlign(NalBits* b) {
  const uint32_t r = b->pos & 7;
  if (r) b->pos += 8 - r;
  return r;
}

// more_rbsp_data(): the position is before the payload end.
inline bool NalBits_MoreData(const NalBits* b) {
  return static_cast<int64_t>(b->pos) < b->endBits;
}

// The reader has read past the payload end.
inline bool NalBits_Overrun(const NalBits* b) {
  return static_cast<int64_t>(b->pos) > b->endBits;
}

// Removes every 0x03 that follows two zero bytes, in place, and returns the
// new length. The bytes after the new length are left as they were.
// Exported for the byte-stream decoder of tests and tools (avc/filedec).
MEDIA_API size_t NalBits_RemoveEmulationBytes(uint8_t* data, size_t length);

// The same, and where it removed bytes: positions[k] is the offset, in the
// shortened data, of the zero byte before the k-th removed byte (a reader of
// the shortened data maps its offsets back to the bytes as sent with them).
// Returns how many were removed, or media::kErrRange when there are more
// than maxPositions (the data is then partly shortened).
int32_t NalBits_RemoveEmulationBytesAt(uint8_t* data, size_t length, int32_t* positions, int32_t maxPositions);

// The payload length in bits of an RBSP of length bytes: everything before
// the stop bit (trailing zero bytes and the bits from the last one bit on are
// not payload). 0 when every byte is zero.
int32_t NalBits_PayloadEndBits(const uint8_t* data, size_t length);

// One NAL unit of a byte stream: the header byte and the bytes up to the next
// start code (a zero byte right before the next 00 00 01 belongs to it).
struct AvcNalUnit {
  uint8_t* nal;       // the header byte
  size_t length;      // from the header byte on
  int type;           // nal_unit_type
  int refIdc;         // nal_ref_idc
};

// Finds the first NAL unit at or after *offset in data[0, length) and moves
// *offset past it. Returns false when no start code with a header byte
// follows. Exported for the byte-stream decoder of tests and tools.
MEDIA_API bool AvcNal_Next(uint8_t* data, size_t length, size_t* offset, AvcNalUnit* unit);

#endif  // MEDIA_AVC_AVC_BITS_H
