// What every video wrapper shares: the picture layout of the facade, the
// codec memory blocks, the argument checks of Decode, the private picture
// data block, and the crop of the rows and columns that a sequence header
// marks as lying outside the picture.
#ifndef GORVEL_CORE_VIDEO_WRAPPER_SUPPORT_H
#define GORVEL_CORE_VIDEO_WRAPPER_SUPPORT_H

#include <cstddef>
#include <cstdint>

#include "core/aligned_buffer.h"
#include "core/video_decoder.h"
#include "deinterlace.h"

// The three planes of a picture buffer of size bytes: Y at 0, U (Cb) at
// size * 2 / 3, V (Cr) at size * 5 / 6. Codecs take them in this order.
struct PicturePlanes {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
};
PicturePlanes PlanesOf(uint8_t* picture, int32_t size);

// True when a picture buffer of size bytes holds a width x height picture in
// the layout above (each plane fits before the next one begins).
bool PictureFits(int32_t size, int32_t width, int32_t height);

// VDEC_ERR_ARGUMENT when a record, the count, the data or the picture buffer
// is missing or a length is not positive; VDEC_OK otherwise.
int32_t CheckDecodeArguments(const VDEC_DECODE_INPUT* input, const DECODE_OUTPUT_INFO* info,
                             const int32_t* pictures);

// The memory a codec asks for: one block, or a table of up to kMaxBlocks.
// Blocks are 64-byte aligned and filled with 0xC9 before the codec sees them,
// unless the codec touches its memory only as it needs it (AllocateTable's
// fill off): then the pages it never uses are never committed.
class CodecMemory {
 public:
  static constexpr int kMaxBlocks = 50;

  CodecMemory() = default;
  ~CodecMemory() { Release(); }
  CodecMemory(const CodecMemory&) = delete;
  CodecMemory& operator=(const CodecMemory&) = delete;

  // Releases every block and makes one of size bytes in entry 0.
  // VDEC_OK, or VDEC_ERR_MEMORY with the entry left null.
  int32_t AllocateOne(size_t size, bool fill = true);

  // Releases every block, then gives each nonzero entry of sizes() a block
  // (zero sizes stay null). On a failed allocation the blocks made so far
  // stay, the failed entry is null and the result is VDEC_ERR_MEMORY.
  int32_t AllocateTable(bool fill = true);

  void Release();

  // Exchanges the blocks and sizes with another table.
  void Swap(CodecMemory& other);

  void* Block(int i) const { return blocks_[i]; }
  void** Pointers() { return blocks_; }
  // The size table a codec's memory query fills (kMaxBlocks entries).
  uint32_t* Sizes() { return sizes_; }

 private:
  void* blocks_[kMaxBlocks] = {};
  uint32_t sizes_[kMaxBlocks] = {};
};

// Codec memory that a closing wrapper leaves for the next decoder of its
// kind. The studio opens a decoder for every clip at each seek and slice
// change, and decodes photos and thumbnails one after another; a decoder
// over memory used before starts without page faults. One table per kind is
// kept for the whole process.
enum class ParkedKind { kAvc, kMjpeg, kCount };

// Takes memory's blocks (memory is left empty); the table parked before for
// this kind is freed.
void ParkCodecMemory(ParkedKind kind, CodecMemory& memory);

// Gives memory the parked table of this kind when it serves the sizes that
// memory.Sizes() asks for: every size equal, or with atLeast a parked block 0
// at least as large and no other blocks (memory's sizes then become the
// parked ones). Otherwise the parked table is freed. True when taken.
bool TakeParkedCodecMemory(ParkedKind kind, CodecMemory& memory, bool atLeast);

// The payload of a private picture data block as the decoders return it: a
// four-byte tag "RIZE" or "RARU", a 16-bit little-endian length, the payload.
// A block of at least 7 bytes with one of these tags gives block + 6 and
// length - 6; anything else gives null and 0.
void ExtractWatermark(const uint8_t* block, int32_t length, const uint8_t** payload, int32_t* payloadLength);

// The deinterlacing step of the wrappers of interlaced codecs. One per
// wrapper: it keeps the deinterlacer (made again only when the picture size
// changes, so the motion-adaptive mode sees every picture of a stream) and a
// scratch picture. Used by one thread at a time.
class PictureDeinterlacer {
 public:
  // True for open sizes that are deinterlaced: at least 704 x 480.
  static bool Applies(int32_t width, int32_t height) { return width >= 704 && height >= 480; }

  // Deinterlaces the width x height picture in the buffer (facade layout,
  // size bytes, rows packed) in place, motion adaptive with strength 3.
  // interleaved: the fields alternate by rows; otherwise each plane holds its
  // top field and then its bottom field. VDEC_OK; VDEC_ERR_ARGUMENT when the
  // buffer does not hold such a picture; VDEC_ERR_MEMORY when memory cannot be
  // had (the next picture tries again); VDEC_ERR_CODEC when the deinterlacer
  // refuses the size or the picture. On failure the picture is left as it was.
  int32_t Run(uint8_t* picture, int32_t size, int32_t width, int32_t height, bool interleaved);

  // Deinterlaces a width x height frame whose fields alternate by rows, read
  // from planes of its own (Y, Cb, Cr, rows stride[i] bytes apart), into the
  // buffer (facade layout, size bytes): the bytes Run gives for the frame
  // copied into the buffer, without that copy. The results are Run's, and
  // VDEC_ERR_ARGUMENT for strides other than width and width / 2 (the rows
  // must be packed). On failure the buffer is not written.
  int32_t RunFrom(const uint8_t* const plane[3], const int32_t stride[3], uint8_t* picture, int32_t size,
                  int32_t width, int32_t height);

 private:
  // Makes the deinterlacer again when the size changed. VDEC_OK, or Run's errors.
  int32_t Prepare(int32_t width, int32_t height);

  AlignedBuffer scratch_, memory_;
  DeinterlaceContext* handle_ = nullptr;
  int32_t width_ = 0, height_ = 0;
};

// Crop of the bottom rows and right columns that lie outside the visible
// picture. The codec wrote a picture of the open size into the buffer (frame
// pictures as one picture, field pairs field-separated: each plane's top field
// in its first half, bottom field in its second). Rows to drop =
// cropBottom - (codedHeight - openHeight) when the coded height is at least
// the open height (columns likewise from the right crop), so a picture opened
// at its visible size is left alone. The kept part is packed in place into a
// picture of the new size (same layout, no row padding). Nothing is done when
// the top or left crop is not zero or the buffer does not hold a picture of
// the open size.
struct CropGeometry {
  int32_t openWidth, openHeight;
  int32_t codedWidth, codedHeight;
  int32_t cropLeft, cropRight, cropTop, cropBottom;
  bool fieldSeparated;
};
struct CropResult {
  bool cropped;
  int32_t width;   // after the crop
  int32_t height;
};
CropResult CropPicture(uint8_t* picture, int32_t pictureSize, const CropGeometry& g);

#endif  // GORVEL_CORE_VIDEO_WRAPPER_SUPPORT_H
