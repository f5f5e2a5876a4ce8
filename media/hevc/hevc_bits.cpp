#include "hevc/hevc_bits.h"

#include <cstring>

int32_t HevcBits_InitChecked(HevcBitReader* r, const uint8_t* data, int64_t sizeBits) {
  NalBits_Init(&r->bits, nullptr, 0);
  r->bits.endBits = 0;
  r->overflow = 0;
  r->trace = nullptr;
  r->traceUser = nullptr;
  if (!data) return media::kErrArgument;
  if (sizeBits < 0 || sizeBits >= 0x7FFFFFF8) return media::kErrRange;
  NalBits_Init(&r->bits, data, static_cast<uint32_t>((sizeBits + 7) >> 3));
  r->bits.endBits = static_cast<int32_t>(sizeBits);
  return 0;
}

uint32_t HevcBits_ReadBits(HevcBitReader* r, int n) {
  if (n <= 0) return 0;
  const int64_t past = HevcBits_Pos(r) + n - HevcBits_Size(r);
  uint32_t v = NalBits_ReadBits(&r->bits, n);
  if (past > 0) {  // the bits behind the RBSP end read as zero
    r->overflow = 1;
    v = past >= n ? 0 : v & ~((1u << past) - 1);
  }
  return v;
}

void HevcBits_Skip(HevcBitReader* r, int64_t n) {
  if (n < 0) return;
  if (n > HevcBits_Left(r)) {
    r->overflow = 1;
    HevcBits_SetPos(r, HevcBits_Size(r));
    return;
  }
  HevcBits_SetPos(r, HevcBits_Pos(r) + n);
}

uint32_t HevcBits_ReadUe(HevcBitReader* r) {
  const int64_t start = HevcBits_Pos(r);
  const int64_t left = HevcBits_Left(r);
  const bool failedBefore = r->overflow != 0;
  uint32_t v = NalBits_ReadUE(&r->bits);
  const int64_t past = HevcBits_Pos(r) - HevcBits_Size(r);
  const int64_t zeros = (HevcBits_Pos(r) - start - 1) / 2;
  // The bits behind the RBSP end read as zero: 32 zeros, or a leading one
  // behind the end, are no code; so is, for a reader that failed before, a
  // code that starts with a zero. The position stays where a bit-by-bit read
  // gives up: one bit on in a failed reader, else one bit past the end or
  // after the 32 zeros.
  if (v == 0xFFFFFFFFu || past > zeros || (failedBefore && v != 0)) {
    r->overflow = 1;
    const int64_t size = HevcBits_Size(r);
    HevcBits_SetPos(r, failedBefore ? start + 1 : left < 32 ? (start > size ? start : size) + 1 : start + 32);
    return 0xFFFFFFFFu;
  }
  if (past > 0) {  // the end cuts the code: its last bits are zeros
    r->overflow = 1;
    v = ((v + 1) & ~((1u << past) - 1)) - 1;
  }
  return v;
}

int32_t HevcBits_ReadSe(HevcBitReader* r) {
  const uint32_t k = HevcBits_ReadUe(r);
  if (k == 0xFFFFFFFFu) return 0;
  const int64_t half = (static_cast<int64_t>(k) + 1) / 2;
  return static_cast<int32_t>((k & 1) ? half : -half);
}

int64_t HevcBits_AlignToByte(HevcBitReader* r) {
  int64_t pos = (HevcBits_Pos(r) + 7) & ~int64_t{7};
  if (pos > HevcBits_Size(r)) pos = HevcBits_Size(r);
  HevcBits_SetPos(r, pos);
  return pos >> 3;
}

int64_t HevcBits_RbspBits(const uint8_t* data, int32_t length) {
  int32_t last = length - 1;
  while (last >= 0 && data[last] == 0) --last;
  if (last < 0) return 0;
  int trailing = 0;
  while (((data[last] >> trailing) & 1) == 0) ++trailing;
  return static_cast<int64_t>(last) * 8 + (7 - trailing);
}

uint32_t HevcBits_U(HevcBitReader* r, int n, const char* name) {
  const int64_t at = HevcBits_Pos(r);
  const uint32_t v = HevcBits_ReadBits(r, n);
  if (r->trace) r->trace(r->traceUser, at, name, v);
  return v;
}

uint32_t HevcBits_Ue(HevcBitReader* r, const char* name) {
  const int64_t at = HevcBits_Pos(r);
  const uint32_t v = HevcBits_ReadUe(r);
  if (r->trace) r->trace(r->traceUser, at, name, v);
  return v;
}

int32_t HevcBits_Se(HevcBitReader* r, const char* name) {
  const int64_t at = HevcBits_Pos(r);
  const int32_t v = HevcBits_ReadSe(r);
  if (r->trace) r->trace(r->traceUser, at, name, v);
  return v;
}
