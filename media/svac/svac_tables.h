// Constant tables of the SVAC decoder's macroblock layer: the dequantisation
// factors, the coded-block-pattern mappings, and the shape of the 2D-VLC
// residual table sets.
#ifndef MEDIA_SVAC_SVAC_TABLES_H
#define MEDIA_SVAC_SVAC_TABLES_H

#include <cstdint>

namespace media {
namespace svac {

// One 2D-VLC table: 59 entries of (level, 0 ending the block; run + 1;
// tables to move on), the reference level per run of the escape codes, the
// Exp-Golomb order of its code numbers, the level threshold for moving on
// after an escape and the largest run with a reference level.
struct VlcTable {
  int8_t entry[59][3];
  int8_t refLevel[27];
  int8_t order;
  int32_t threshold;
  int8_t maxRun;
};

// A decoder's coding tables of the variable-length mode. The mapping from
// code number to coded block pattern (intra and inter column) of chroma
// format 1 is known for its first cbpKnown code numbers; the residual table
// sets are present when hasResidual is set. A stream that needs an entry
// that is not there is refused (the access unit answers "not supported").
struct VlcTableSet {
  int32_t cbpKnown;
  uint8_t cbp64[64][2];
  int32_t hasResidual;
  VlcTable intra[7], inter[7], chroma[5];
};

// The tables this decoder carries.
extern const VlcTableSet kBuiltinVlcTables;
// Code number to pattern for chroma format 0 (and the intra 4x4 sub-pattern):
// [code][0] intra, [code][1] inter.
extern const uint8_t kCbp16[16][2];
// Dequantisation, [q mod 7][4 * (column mod 4) + (row mod 4)].
extern const uint8_t kDq8[7][16];
extern const uint8_t kDq4[7][16];

}  // namespace svac
}  // namespace media

#endif  // MEDIA_SVAC_SVAC_TABLES_H
