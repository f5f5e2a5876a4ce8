#include "hevc/hevc_bits.h"

#include <cstring>

int32_t HevcBits_InitChecked(HevcBitReader* r, const uint8_t* data, int64_t sizeBits) {
  r->data = nullptr;
  r->sizeBits = 0;
  r->pos = 0;
  r->overflow = 0;
  r->trace = nullptr;
  r->traceUser = nullptr;
  if (!data) return media::kErrArgument;
  if (sizeBits < 0 || sizeBits >= 0x7FFFFFF8) return media::kErrRange;
  r->data = data;
  r->sizeBits = sizeBits;
  return 0;
}

uint32_t HevcBits_ReadBits(HevcBitReader* r, int n) {
  if (n <= 0) return 0;
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    uint32_t bit = 0;
    if (r->pos < r->sizeBits) {
      bit = (r->data[r->pos >> 3] >> (7 - (r->pos & 7))) & 1u;
    } else {
      r->overflow = 1;
    }
    ++r->pos;
    v = (v << 1) | bit;
  }
  return v;
}

void HevcBits_Skip(HevcBitReader* r, int64_t n) {
  if (n < 0) return;
  if (n > r->sizeBits - r->pos) {
    r->overflow = 1;
    r->pos = r->sizeBits;
    return;
  }
  r->pos += n;
}

uint32_t HevcBits_ReadUe(HevcBitReader* r) {
  int zeros = 0;
  while (HevcBits_ReadBits(r, 1) == 0) {
    if (r->overflow || ++zeros >= 32) {
      r->overflow = 1;
      return 0xFFFFFFFFu;
    }
  }
  if (zeros == 0) return 0;
  const uint64_t rest = HevcBits_ReadBits(r, zeros);
  return static_cast<uint32_t>(((uint64_t{1} << zeros) - 1) + rest);
}

int32_t HevcBits_ReadSe(HevcBitReader* r) {
  const uint32_t k = HevcBits_ReadUe(r);
  if (k == 0xFFFFFFFFu) return 0;
  const int64_t half = (static_cast<int64_t>(k) + 1) / 2;
  return static_cast<int32_t>((k & 1) ? half : -half);
}

int64_t HevcBits_AlignToByte(HevcBitReader* r) {
  r->pos = (r->pos + 7) & ~int64_t{7};
  if (r->pos > r->sizeBits) r->pos = r->sizeBits;
  return r->pos >> 3;
}

int32_t HevcBits_RemoveEmulation(uint8_t* data, int32_t length, int32_t* positions,
                                 int32_t maxPositions) {
  if (!data || length <= 0) return 0;
  int32_t removed = 0;
  int32_t zeros = 0;
  int32_t out = 0;
  for (int32_t in = 0; in < length; ++in) {
    const uint8_t b = data[in];
    if (zeros >= 2 && b == 0x03) {
      if (maxPositions >= 0) {
        if (removed >= maxPositions) return media::kErrRange;
        if (positions) positions[removed] = out - 1;
      }
      ++removed;
      zeros = 0;
      continue;
    }
    zeros = (b == 0) ? zeros + 1 : 0;
    data[out++] = b;
  }
  return removed;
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
  const int64_t at = r->pos;
  const uint32_t v = HevcBits_ReadBits(r, n);
  if (r->trace) r->trace(r->traceUser, at, name, v);
  return v;
}

uint32_t HevcBits_Ue(HevcBitReader* r, const char* name) {
  const int64_t at = r->pos;
  const uint32_t v = HevcBits_ReadUe(r);
  if (r->trace) r->trace(r->traceUser, at, name, v);
  return v;
}

int32_t HevcBits_Se(HevcBitReader* r, const char* name) {
  const int64_t at = r->pos;
  const int32_t v = HevcBits_ReadSe(r);
  if (r->trace) r->trace(r->traceUser, at, name, v);
  return v;
}
