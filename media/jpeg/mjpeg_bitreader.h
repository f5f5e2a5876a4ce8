// The scan bit reader and Huffman symbol decoding of the MJPEG decoder,
// inline for the block decoders.
#ifndef MEDIA_JPEG_MJPEG_BITREADER_H
#define MEDIA_JPEG_MJPEG_BITREADER_H

#include <cstdint>
#include <cstring>

#include "jpeg/mjpeg_context.h"

inline void MjpegDec_InitReader(MjpegBitReader* br, const uint8_t* p, const uint8_t* end) {
  br->cur = p;
  br->end = end;
  br->buf = 0;
  br->bits = 0;
  br->fill = 0;
  br->stopped = 0;
}

// Loads bytes until more than 56 bits are buffered (at least 32 on the fast
// path), turning FF 00 into FF and feeding zeros once a marker or the end of
// the data is reached.
inline void MjpegDec_Refill(MjpegBitReader* br) {
  if (!br->stopped && br->end - br->cur >= 8 && br->bits < 32) {
    uint64_t w;
    std::memcpy(&w, br->cur, 8);
    uint64_t inv = ~w;  // a 0xFF byte becomes a zero byte
    if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
      w = __builtin_bswap64(w);
      int n = (63 - br->bits) >> 3;  // whole bytes that fit: 4..7
      br->buf |= (w >> (64 - 8 * n)) << (64 - br->bits - 8 * n);
      br->bits += 8 * n;
      br->cur += n;
      return;
    }
  }
  while (br->bits <= 56) {
    uint64_t b = 0;
    if (!br->stopped) {
      if (br->cur < br->end && *br->cur != 0xFF) {
        b = *br->cur++;
      } else if (br->end - br->cur >= 2 && br->cur[1] == 0x00) {
        b = 0xFF;
        br->cur += 2;
      } else {
        br->stopped = 1;
      }
    }
    if (br->stopped) br->fill++;
    br->buf |= b << (56 - br->bits);
    br->bits += 8;
  }
}

// At least n (up to 32) bits buffered.
inline void MjpegDec_Need(MjpegBitReader* br, int n) {
  if (br->bits < n) MjpegDec_Refill(br);
}

// The next n bits (1..16); they must be buffered.
inline uint32_t MjpegDec_GetBits(MjpegBitReader* br, int n) {
  uint32_t v = static_cast<uint32_t>(br->buf >> (64 - n));
  br->buf <<= n;
  br->bits -= n;
  return v;
}

// True when the decoder used bits beyond the end of the scan's data.
inline bool MjpegDec_Overrun(const MjpegBitReader* br) { return br->bits < 8 * br->fill; }

// The end of a restart interval: the rest of the current byte is padding and
// the RST marker follows; decoding goes on behind it. Fill bytes (FF) before
// the marker are passed over. Without an RST marker there the reader stays
// where it is, and a scan that reads on finds the data exhausted.
inline void MjpegDec_Restart(MjpegBitReader* br) {
  br->buf = 0;
  br->bits = 0;
  br->fill = 0;
  const uint8_t* p = br->cur;
  while (br->end - p >= 2 && p[0] == 0xFF && p[1] == 0xFF) ++p;
  if (br->end - p >= 2 && p[0] == 0xFF && p[1] >= 0xD0 && p[1] <= 0xD7) {
    br->cur = p + 2;
    br->stopped = 0;
  }
}

// The value of an s-bit magnitude category (T.81 EXTEND).
inline int32_t MjpegDec_Extend(uint32_t v, int s) {
  return v < (1u << (s - 1)) ? static_cast<int32_t>(v) - static_cast<int32_t>((1u << s) - 1)
                             : static_cast<int32_t>(v);
}

// A code longer than the look-ahead at the top of bits: its symbol, and its
// length in *length; -1 when no code matches. (The reader stays out of it,
// so that the decoders can keep theirs in registers.)
int MjpegDec_DecodeSymbolSlow(uint64_t bits, const MjpegHuffTable* t, int* length);

// The next symbol of table t, -1 for a code that is not in the table. At
// least 16 bits must be buffered.
inline int MjpegDec_DecodeSymbol(MjpegBitReader* br, const MjpegHuffTable* t) {
  uint32_t e = t->lookup[br->buf >> 55];
  int n;
  int symbol;
  if (e) {
    n = static_cast<int>(e >> 8);
    symbol = static_cast<int>(e & 0xFF);
  } else {
    symbol = MjpegDec_DecodeSymbolSlow(br->buf, t, &n);
    if (symbol < 0) return -1;
  }
  br->buf <<= n;
  br->bits -= n;
  return symbol;
}

// A DC difference: its category from table t, then the extra bits. At least
// 32 bits must be buffered. Returns 0 or -1 for a code not in the table.
inline int MjpegDec_DecodeDcDiff(MjpegBitReader* br, const MjpegHuffTable* t, int32_t* diff) {
  int s = MjpegDec_DecodeSymbol(br, t);
  if (s < 0) return -1;
  *diff = s ? MjpegDec_Extend(MjpegDec_GetBits(br, s), s) : 0;
  return 0;
}

#endif  // MEDIA_JPEG_MJPEG_BITREADER_H
