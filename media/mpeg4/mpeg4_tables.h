// Code tables and scans of the MPEG-4 visual decoder, written from the
// standard's tables.
#ifndef MEDIA_MPEG4_TABLES_H
#define MEDIA_MPEG4_TABLES_H

#include <stdint.h>

// A variable-length code: value bits (MSB first), length, and what it means.
struct Mpeg4Code {
  uint16_t code;
  uint8_t len;
  uint8_t last, run, level;
};

extern const Mpeg4Code kMpeg4IntraTcoef[102];
extern const Mpeg4Code kMpeg4InterTcoef[102];
extern const uint8_t kMpeg4Scan[3][64];       // zigzag, alternate horizontal, alternate vertical
extern const uint8_t kMpeg4DefaultIntraMatrix[64];  // raster order
extern const uint8_t kMpeg4DefaultInterMatrix[64];

// Motion vector codes for |motion_code| 0..32 (sign bit follows when nonzero).
extern const uint8_t kMpeg4MvCode[33][2];

#endif  // MEDIA_MPEG4_TABLES_H
