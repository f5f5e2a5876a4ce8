// The H.265 decoder's view of the media layer's bounded bit reader
// (avc/avc_bits.h): most significant bit first, with the Exp-Golomb codes.
// Reads past the RBSP end give zero bits and set a sticky overflow flag that
// the parsers test at syntax boundaries; a trace may follow every element.
// The NAL units it reads have had their emulation-prevention bytes removed by
// the layer's NalBits_RemoveEmulationBytes (or ..At, which records where).
#ifndef MEDIA_HEVC_HEVC_BITS_H
#define MEDIA_HEVC_HEVC_BITS_H

#include <cstddef>
#include <cstdint>

#include "avc/avc_bits.h"
#include "media_result.h"

// A syntax trace: called with the bit position where an element starts (from
// the first bit of the NAL unit header), its name and the value read. Used by
// diagnostics and the tests; null in normal decoding.
typedef void (*HevcTraceFn)(void* user, int64_t pos, const char* name, int64_t value);

struct HevcBitReader {
  NalBits bits;      // endBits is the RBSP size; limit the bytes it covers
  int32_t overflow;  // sticky: a read went past the RBSP end
  HevcTraceFn trace;
  void* traceUser;
};

// Sets the reader over sizeBits bits of data: media::kOk; kErrArgument for a
// null pointer and kErrRange for a size of 0x7FFFFFF8 bits or more (with an
// empty reader).
int32_t HevcBits_InitChecked(HevcBitReader* r, const uint8_t* data, int64_t sizeBits);

// n bits, 0 <= n <= 32; 0 for n = 0.
uint32_t HevcBits_ReadBits(HevcBitReader* r, int n);
inline uint32_t HevcBits_ReadFlag(HevcBitReader* r) { return HevcBits_ReadBits(r, 1); }
void HevcBits_Skip(HevcBitReader* r, int64_t n);

// ue(v), read by the layer's NalBits_ReadUE: 32 or more leading zeros, or a
// leading one behind the RBSP end, give 0xFFFFFFFF and set the overflow flag
// (so does a code with a leading zero once the reader has failed); the bits
// of a code behind the end read as zero. Values, flag and position are those
// of a read bit by bit.
uint32_t HevcBits_ReadUe(HevcBitReader* r);
// se(v): k maps to (-1)^(k+1) * ceil(k / 2).
int32_t HevcBits_ReadSe(HevcBitReader* r);

// The same reads, reported to the reader's trace under the element's name.
uint32_t HevcBits_U(HevcBitReader* r, int n, const char* name);
uint32_t HevcBits_Ue(HevcBitReader* r, const char* name);
int32_t HevcBits_Se(HevcBitReader* r, const char* name);

// Moves to the next byte boundary (unchanged when aligned); the byte position.
int64_t HevcBits_AlignToByte(HevcBitReader* r);
// The bit position, and a move to one (no check).
inline int64_t HevcBits_Pos(const HevcBitReader* r) { return r->bits.pos; }
inline void HevcBits_SetPos(HevcBitReader* r, int64_t pos) { r->bits.pos = static_cast<uint32_t>(pos); }
inline int64_t HevcBits_Size(const HevcBitReader* r) { return r->bits.endBits; }
inline int64_t HevcBits_Left(const HevcBitReader* r) { return HevcBits_Size(r) - HevcBits_Pos(r); }
inline bool HevcBits_Failed(const HevcBitReader* r) { return r->overflow != 0; }

// The RBSP size in bits of a NAL unit payload: up to and excluding the
// rbsp_stop_one_bit of its last non-zero byte; 0 when every byte is zero.
int64_t HevcBits_RbspBits(const uint8_t* data, int32_t length);

#endif
