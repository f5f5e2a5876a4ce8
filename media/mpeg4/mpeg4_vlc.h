// Variable-length code lookups of the MPEG-4 decoder.
#ifndef MEDIA_MPEG4_VLC_H
#define MEDIA_MPEG4_VLC_H

#include <stdint.h>

#include "mpeg4/mpeg4_context.h"

// A direct lookup on the next `bits` bits: symbol << 4 | length, 0 for no code.
struct Mpeg4Vlc {
  int bits;
  uint16_t entry[1 << 12];
};

struct Mpeg4VlcSet {
  Mpeg4Vlc intraTcoef, interTcoef;  // symbol: table index, 102 the escape
  Mpeg4Vlc mcbpcI, mcbpcP;          // symbol: type << 2 | cbpc, 0xff stuffing
  Mpeg4Vlc cbpy;                    // symbol: the intra value
  Mpeg4Vlc mv;                      // symbol: |motion_code|
  Mpeg4Vlc dcLuma, dcChroma;        // symbol: dct_dc_size
  uint8_t intraMaxLevel[2][64], interMaxLevel[2][64];  // by last, run
  uint8_t intraMaxRun[2][64], interMaxRun[2][64];      // by last, level
  // The texture codes as events, by the next 12 bits: code length (bits
  // 0..3), level magnitude (4..8), run (9..14), last (15); the escape has
  // the magnitude 0, a pattern that is no code the entry 0.
  uint16_t intraEvent[1 << 12], interEvent[1 << 12];
};

const Mpeg4VlcSet& Mpeg4_Vlc();
// The symbol of the next code (and the reader moved past it), or -1.
inline int Mpeg4_ReadVlc(Mpeg4BitReader* br, const Mpeg4Vlc& vlc) {
  const uint16_t e = vlc.entry[Mpeg4_PeekBits(br, vlc.bits)];
  if (!e) return -1;
  Mpeg4_SkipBits(br, e & 15);
  return e >> 4;
}

#endif  // MEDIA_MPEG4_VLC_H
