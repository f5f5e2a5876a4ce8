// The MJPEG decoder's context and the functions its parts share. Everything
// lives in the caller's memory block: the context at the block's first 64-byte
// boundary, then the work areas that MJPEGDEC_Create carves behind it.
#ifndef MEDIA_JPEG_MJPEG_CONTEXT_H
#define MEDIA_JPEG_MJPEG_CONTEXT_H

#include <cstddef>
#include <cstdint>

#include "dsp/jpeg_idct.h"
#include "media_result.h"
#include "mjpeg_dec.h"

// Region reserved for the context at the start of the block.
constexpr uint32_t kMjpegContextRegion = 14592;
// Private data bytes one picture may deliver, and the region reserved for them.
constexpr uint32_t kMjpegPrivateCapacity = 1000000;
constexpr uint32_t kMjpegPrivateRegion = 1001024;

// Position k of the zig-zag sequence -> index in a row-major 8x8 block.
extern const uint8_t kMjpegZigzag[64];

// One Huffman table as a DHT segment defines it, with the arrays the symbol
// decoder uses. The arrays are rebuilt before a scan when the table changed.
struct MjpegHuffTable {
  uint8_t bits[17];      // bits[L]: number of codes of length L (1..16)
  uint8_t defined;       // a DHT segment (or the defaults) defined the table
  uint8_t built;         // the arrays below match bits and vals
  uint8_t valid;         // the last build found a usable table
  uint8_t vals[256];     // symbols in code order
  int32_t maxcode[18];   // largest code of length L, -1 when none; [17] is a sentinel
  int32_t valoffset[17]; // index in vals of the first code of length L, minus that code
  // Look-ahead on the next 9 bits: (length << 8) | symbol for a code of up to
  // 9 bits starting there, 0 when the code is longer.
  uint16_t lookup[512];
};

// A component of the frame header.
struct MjpegComponent {
  uint8_t id;       // identifier as coded
  uint8_t h, v;     // sampling factors
  uint8_t tq;       // quantisation table
  uint8_t hf, vf;   // halve horizontally / vertically on the way to 4:2:0
  uint8_t plane;    // output plane; 3 for a fourth component, decoded and dropped
  uint8_t scanned;  // some scan of this picture carried it
  uint8_t stored;   // progressive: its blocks went to the plane in this picture
  uint8_t dirty;    // progressive: its buffer holds coefficients not yet stored
  uint8_t pad[2];
  uint64_t coverage;      // progressive: bit k when position k arrived at full precision
  int16_t* coef;          // progressive: coefficient blocks, row after row
  uint8_t* lastPos;       // progressive: per block, highest zig-zag position in use
  uint32_t blocksPerRow;  // progressive: blocks per row of coef
  uint32_t blockRows;
  // Progressive: block rows below this hold zeros or this picture's
  // coefficients; rows from here on hold whatever the memory held and are
  // cleared just before a scan first reaches them.
  uint32_t zeroedRows;
};

// A component of the current scan.
struct MjpegScanEntry {
  uint8_t comp;    // index in the frame's components
  uint8_t td, ta;  // DC and AC table selectors
  uint8_t blocks;  // blocks per MCU
  uint8_t h, v;    // blocks across and down in an MCU
  uint8_t pad[2];
  int32_t pred;    // DC predictor, level shift included
};

// The word a context starts with: the calls take an untyped handle and
// refuse one that does not point at a context Create built.
constexpr uint32_t kMjpegContextTag = 0x4D4A5047;  // "MJPG"

struct MjpegDecContext {
  uint32_t tag;                   // kMjpegContextTag
  alignas(64) int16_t block[64];  // the coefficient block of the sequential decoders
  uint16_t quant[4][64];          // dequantisation tables, natural order
  MjpegHuffTable dc[4];
  MjpegHuffTable ac[4];

  // Set at Create.
  int32_t width, height;      // picture size given to Create
  int32_t paddedW, paddedH;   // rounded up to the MCU size
  uint32_t scale;             // output at 1 / 2^scale of the picture's size
  uint32_t scaledW, scaledH;  // the padded size at that scale: the luma plane's
  uint32_t outW, outH;        // the scaled picture size rounded down to even: the caller's planes
  uint32_t code;              // sampling code
  uint32_t progressive;       // created for progressive pictures
  uint8_t* internal[3];       // rows past directRows go here (null: none needed)
  uint32_t directRows[3];     // rows of each plane decoded straight into the caller's planes
  uint32_t stride[3];         // row pitch of each plane, in the caller's and internal planes
  MjpegKernels kernels;
  uint8_t* userBuf;           // private data

  // The current picture.
  uint8_t* plane[3];          // the caller's planes
  uint32_t frameSeen;
  uint32_t scanDecoded;
  int32_t adobeTransform;     // -1 without an Adobe segment
  uint32_t ncomp;
  uint32_t h1, v1;            // factors of the first component: the MCU of interleaved scans
  MjpegComponent comp[4];
  uint32_t restartInterval;
  uint32_t userDataOn;
  uint32_t userOverflow;
  uint32_t userLen;

  // The current scan.
  uint32_t nscan;
  MjpegScanEntry scan[4];
  uint32_t mcuCols, mcuRows;
  uint32_t ss, se, ah, al;
  uint8_t parity[32];          // parities of the first AC coefficients of an MCU's luma blocks
};

static_assert(sizeof(MjpegDecContext) <= kMjpegContextRegion, "context outgrew its region");
static_assert(offsetof(MjpegDecContext, block) % 64 == 0, "coefficient block alignment");

// The scan's bit reader over the caller's bytes: removes byte stuffing as it
// reads, stops in front of the marker that ends the entropy-coded data and
// from there on feeds zero bytes, counting them so that a scan that used more
// bits than the data holds can be told from one that did not.
struct MjpegBitReader {
  const uint8_t* cur;  // next byte to load
  const uint8_t* end;  // end of the picture data
  uint64_t buf;        // loaded bits, most significant first; unused bits are zero
  int32_t bits;        // bits in buf
  int32_t fill;        // zero bytes fed after the data ended
  int32_t stopped;     // cur is at a marker (or the end): only zeros follow
};

// The row of plane p at pixel row y: the caller's plane for the rows that fit
// there, the internal picture for the rest.
inline uint8_t* MjpegDec_PlaneRow(const MjpegDecContext* c, int p, uint32_t y) {
  if (y < c->directRows[p]) return c->plane[p] + size_t(y) * c->stride[p];
  return c->internal[p] + size_t(y - c->directRows[p]) * c->stride[p];
}

// Picture loop and segments.
media::Result MjpegDec_DecodePicture(MjpegDecContext* c, const uint8_t* data, int32_t length);
int MjpegDec_FindMarker(const uint8_t** cursor, const uint8_t* end);
// Reads the frame header behind an SOF marker without storing anything:
// width, height, sampling code and component count. kOk or an error.
media::Result MjpegDec_ParseFrameHeaderInfo(const uint8_t* p, const uint8_t* end, uint32_t* width,
                                      uint32_t* height, uint32_t* code, uint32_t* count,
                                      int progressive);

// Sampling codes.
// The normalised code of up to three components' factors (missing ones 0).
uint32_t MjpegDec_SamplingCode(const uint8_t* h, const uint8_t* v, uint32_t n);
// Index of a code in the table of accepted codes, -1 when not accepted.
int MjpegDec_SamplingIndex(uint32_t code);
// MCU size in pixels of an accepted code.
void MjpegDec_McuSize(uint32_t code, uint32_t* w, uint32_t* h);
// Sampling factors and halving flags of component i (0..2) of an accepted code.
void MjpegDec_ComponentLayout(uint32_t code, int i, uint8_t* h, uint8_t* v, uint8_t* hf,
                              uint8_t* vf);

// Huffman tables.
void MjpegDec_InstallDefaultTables(MjpegDecContext* c);
int MjpegDec_BuildHuffmanTable(MjpegHuffTable* t, int isDc);
int MjpegDec_BuildHuffmanTables(MjpegDecContext* c);
// For a valid AC table: per kMjpegFastAcBits-bit look-ahead, a code and its
// value bits that fit in them as value x 256 + run x 16 + total length; 0
// otherwise. fast has 1 << kMjpegFastAcBits entries.
constexpr int kMjpegFastAcBits = 11;
void MjpegDec_BuildFastAc(const MjpegHuffTable* t, int16_t* fast);

// Scans. Each returns 0, or -1 when the scan is damaged.
int MjpegDec_ParseScanHeader(MjpegDecContext* c, const uint8_t** cursor, const uint8_t* end);
int MjpegDec_DecodeSequentialScan(MjpegDecContext* c, MjpegBitReader* br);
int MjpegDec_ProgressiveDcScan(MjpegDecContext* c, MjpegBitReader* br);
int MjpegDec_ProgressiveAcScan(MjpegDecContext* c, MjpegBitReader* br);
// Start and end of a progressive picture: clears what an earlier picture left
// in the buffers; stores components whose coefficients never completed.
void MjpegDec_StartProgressivePicture(MjpegDecContext* c);
// Clears the block rows of comp below rows that no scan of this picture has
// reached yet (progressive).
void MjpegDec_ZeroRowsBelow(MjpegComponent& comp, uint32_t rows);
void MjpegDec_FinishProgressivePicture(MjpegDecContext* c);

// Stores a block of the plane of component comp at block position (bx, by)
// of that component (before halving), through the kernel its halving and the
// decoder's scale need.
// DC-only blocks (dcOnly set) take the flat fill, which gives the same bytes.
void MjpegDec_StoreBlock(MjpegDecContext* c, const MjpegComponent& comp, uint32_t bx,
                         uint32_t by, int16_t* block, bool dcOnly);

#endif  // MEDIA_JPEG_MJPEG_CONTEXT_H
